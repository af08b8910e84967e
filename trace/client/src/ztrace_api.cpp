// The library's exports. All but the stack-core parser are weak, so a
// process may put its own definitions in front of them.
#include "trace_attr.h"
#include "trace_event.h"
#include "trace_log.h"
#include "trace_struct.h"
#include "tracer_mgr.h"
#include "ztrace.h"

// Forwards the library's C interface to the internal tracer, event and structure functions. The
// calls that create, find, destroy, bind, save or report objects and events first pass through
// Supported; when it refuses, those returning a handle give -2, those returning a status give -5,
// and the destroy calls just return. Submits, structure descriptions and the global attributes go
// straight through. Arguments are passed on unchecked, so null and range checks are left to the
// functions behind.
#define ZTRACE_EXPORT extern "C" __attribute__((weak, visibility("default")))

namespace {

// Asks again on every call and keeps no result. The name passed in serves only the warning.
bool Supported(const char *exportName)
{
    if (!ZtraceCheckSupported()) {
        TRACE_LOGW("%s is not supported on device side", exportName);
        return false;
    }
    return true;
}

}  // namespace

ZTRACE_EXPORT TraHandle ZtraceCreate(TracerType tracerType, const char *objName)
{
    if (!Supported("ZtraceCreate")) {
        return -2;
    }
    TRACE_LOGI("ZtraceCreate start.");
    // Objects made this way get the default attributes; a caller who wants others, such as
    // exitSave, uses ZtraceCreateWithAttr.
    const TraceAttr attr{};
    TraHandle handle = TracerObjCreate(tracerType, objName, &attr);
    TRACE_LOGI("ZtraceCreate end.");
    return handle;
}

// A null attr does not mean defaults: TracerObjCreate refuses it with -1, which differs from the
// -2 for an unsupported side.
ZTRACE_EXPORT TraHandle ZtraceCreateWithAttr(TracerType tracerType, const char *objName, const TraceAttr *attr)
{
    if (!Supported("ZtraceCreate")) {
        return -2;
    }
    TRACE_LOGI("ZtraceCreateWithAttr start.");
    TraHandle handle = TracerObjCreate(tracerType, objName, attr);
    TRACE_LOGI("ZtraceCreateWithAttr end.");
    return handle;
}

// Gives -1 when no working object has the name, so callers should test for a negative value rather
// than for one code.
ZTRACE_EXPORT TraHandle ZtraceGetHandle(TracerType tracerType, const char *objName)
{
    if (!Supported("ZtraceGetHandle")) {
        return -2;
    }
    return TracerObjGet(tracerType, objName);
}

// Plain submits are records of buffer type 0, the same as ZtraceSubmitByType with 0. Neither asks
// Supported nor logs start and end; a handle that names no slot is refused with -1.
ZTRACE_EXPORT TraStatus ZtraceSubmit(TraHandle handle, const void *buffer, uint32_t bufSize)
{
    return TracerObjSubmit(handle, 0, buffer, bufSize);
}

ZTRACE_EXPORT TraStatus ZtraceSubmitByType(TraHandle handle, uint8_t bufferType, const void *buffer,
                                           uint32_t bufSize)
{
    return TracerObjSubmit(handle, bufferType, buffer, bufSize);
}

// May be given the result of a failed create: TracerObjDestroy ignores negative handles and logs a
// handle of 0.
ZTRACE_EXPORT void ZtraceDestroy(TraHandle handle)
{
    if (!Supported("ZtraceDestroy")) {
        return;
    }
    TRACE_LOGI("ZtraceDestroy start.");
    TracerObjDestroy(handle);
    TRACE_LOGI("ZtraceDestroy end.");
}

// Returns -5 when unsupported, -2 for a type out of range, -1 when the tracer is not ready, and
// otherwise the result of reporting the inner event. syncFlag has no effect beyond the log line.
ZTRACE_EXPORT TraStatus ZtraceSave(TracerType tracerType, bool syncFlag)
{
    if (!Supported("ZtraceSave")) {
        return -5;
    }
    TRACE_LOGI("ZtraceSave start, tracerType: %d, syncFlag: %d", tracerType, syncFlag ? 1 : 0);
    TraStatus ret = TracerSave(tracerType, syncFlag);
    TRACE_LOGI("ZtraceSave end, ret=%d.", ret);
    return ret;
}

ZTRACE_EXPORT void *ZtraceStructEntryListInit(void)
{
    return TracerStructEntryListInit();
}

ZTRACE_EXPORT void ZtraceStructEntryName(TraceStructEntry *entry, const char *name)
{
    TracerStructEntryName(entry, name);
}

ZTRACE_EXPORT void ZtraceStructItemSet(TraceStructEntry *entry, const char *name, uint8_t type, uint8_t mode,
                                       uint16_t length)
{
    TracerStructItemSet(entry, name, type, mode, length);
}

ZTRACE_EXPORT void ZtraceStructEntryExit(TraceStructEntry *entry)
{
    TracerStructEntryExit(entry);
}

ZTRACE_EXPORT TraceStructEntry *ZtraceStructEntryCreate(const char *name)
{
    return TraceStructEntryCreate(name);
}

ZTRACE_EXPORT void ZtraceStructEntryDestroy(TraceStructEntry *entry)
{
    TraceStructEntryDestroy(entry);
}

// Ends in the same call as ZtraceStructItemSet and ZtraceStructItemArraySet, so the choice among
// the three changes nothing; type, mode and len alone describe the item.
ZTRACE_EXPORT void ZtraceStructItemFieldSet(TraceStructEntry *entry, const char *item, uint8_t type, uint8_t mode,
                                            uint16_t len)
{
    TracerStructItemSet(entry, item, type, mode, len);
}

ZTRACE_EXPORT void ZtraceStructItemArraySet(TraceStructEntry *entry, const char *item, uint8_t type, uint8_t mode,
                                            uint16_t len)
{
    TracerStructItemSet(entry, item, type, mode, len);
}

ZTRACE_EXPORT void ZtraceStructSetAttr(TraceStructEntry *entry, uint8_t bufferType, TraceAttr *attr)
{
    TraceStructSetAttr(entry, bufferType, attr);
}

ZTRACE_EXPORT TraEventHandle ZtraceEventCreate(const char *eventName)
{
    if (!Supported("ZtraceEventCreate")) {
        return -2;
    }
    return TraceEventCreate(eventName);
}

ZTRACE_EXPORT TraEventHandle ZtraceEventGetHandle(const char *eventName)
{
    if (!Supported("ZtraceEventGetHandle")) {
        return -2;
    }
    return TraceEventGetHandle(eventName);
}

ZTRACE_EXPORT void ZtraceEventDestroy(TraEventHandle eventHandle)
{
    if (!Supported("ZtraceEventDestroy")) {
        return;
    }
    TraceEventDestroy(eventHandle);
}

// Takes the event first and the object second, the reverse of the internal TraceBindEvent.
ZTRACE_EXPORT TraStatus ZtraceEventBindTrace(TraEventHandle eventHandle, TraHandle objHandle)
{
    if (!Supported("ZtraceEventBindTrace")) {
        return -5;
    }
    return TraceEventBindTrace(eventHandle, objHandle);
}

ZTRACE_EXPORT TraStatus ZtraceEventSetAttr(TraEventHandle eventHandle, const TraceEventAttr *attr)
{
    if (!Supported("ZtraceEventSetAttr")) {
        return -5;
    }
    return TraceEventSetAttr(eventHandle, attr);
}

ZTRACE_EXPORT TraStatus ZtraceEventReport(TraEventHandle eventHandle)
{
    if (!Supported("ZtraceEventReport")) {
        return -5;
    }
    TraStatus ret = TraceEventReport(eventHandle);
    TRACE_LOGI("ZtraceEventReport end, ret=%d.", ret);
    return ret;
}

// Does not ask Supported, unlike ZtraceEventSetAttr, so -5 is not added here and the caller sees
// the inner function's own status.
ZTRACE_EXPORT TraStatus ZtraceSetGlobalAttr(const TraceGlobalAttr *attr)
{
    return TraceSetGlobalAttr(attr);
}
