// Type dispatch of tracer objects and the object side of event binding.
#include <cinttypes>
#include <cstring>

#include "trace_event.h"
#include "trace_log.h"
#include "tracer_mgr.h"

namespace {

// Routes calls on tracer objects to the operations of their tracer type. The table has one row per
// type and is indexed by the type number; a row works only once its register function has set mgr,
// and here only the schedule row has such a function. TracerInit registers and starts the rows,
// TracerExit undoes that, and the calls in between refuse a row whose mgr is null. Handles are
// slot addresses that TracerObjFromHandle checks before they are used. The bind functions at the
// end keep each object's own list of related events.
Tracer g_tracers[TRACER_TYPE_MAX] = {
    {"schedule", TracerScheduleRegister, TracerScheduleUnregister, nullptr},
    {"progress", nullptr, nullptr, nullptr},
    {"statistics", nullptr, nullptr, nullptr},
};

constexpr const char *kNotReady = "tracer manager has not been initialized or has been finalized";

bool TypeValid(int32_t type)
{
    if (type < 0 || type >= TRACER_TYPE_MAX) {
        TRACE_LOGE("tracer type %d is invalid.", type);
        return false;
    }
    return true;
}

}  // namespace

// Tests the address only, not the slot's status, so a free slot resolves too; a caller that needs
// a live object must check status, as TracerObjSubmit does.
TracerObject *TracerObjFromHandle(TraHandle handle)
{
    if (handle <= 0) {
        return nullptr;
    }
    // A handle is the address of a slot of a live manager; anything else is
    // refused instead of followed.
    for (const Tracer &tracer : g_tracers) {
        if (tracer.mgr == nullptr) {
            continue;
        }
        auto first = reinterpret_cast<uintptr_t>(&tracer.mgr->obj[0]);
        auto addr = static_cast<uintptr_t>(handle);
        // The address must lie inside the slot array and on a slot boundary. With slots of S
        // bytes, first + 2*S yields slot 2, while first + 2*S + 8 leaves a remainder of 8 and is
        // refused.
        if (addr >= first && addr < first + sizeof tracer.mgr->obj &&
            (addr - first) % sizeof(TracerObject) == 0) {
            return reinterpret_cast<TracerObject *>(addr);
        }
    }
    return nullptr;
}

// Registering comes first because it allocates the manager and fills in op, where the init
// function is then looked up. The first failure ends the loop with -1.
TraStatus TracerInit(void)
{
    for (Tracer &tracer : g_tracers) {
        if (tracer.tracerRegisterFunc != nullptr && tracer.tracerRegisterFunc(&tracer) != 0) {
            TRACE_LOGE("%s tracer register failed.", tracer.name);
            return -1;
        }
        if (tracer.mgr != nullptr && tracer.mgr->op.tracerInitFunc != nullptr &&
            tracer.mgr->op.tracerInitFunc(&tracer) != 0) {
            TRACE_LOGE("%s tracer init failed.", tracer.name);
            return -1;
        }
    }
    return 0;
}

// The exit function must run before unregistering, which frees the manager and the op table with
// it. A failure is only logged, so the remaining steps and rows still get their turn.
void TracerExit(void)
{
    for (Tracer &tracer : g_tracers) {
        if (tracer.mgr != nullptr && tracer.mgr->op.tracerExitFunc != nullptr &&
            tracer.mgr->op.tracerExitFunc(&tracer) != 0) {
            TRACE_LOGE("%s tracer exit failed.", tracer.name);
        }
        if (tracer.tracerUnregisterFunc != nullptr && tracer.tracerUnregisterFunc(&tracer) != 0) {
            TRACE_LOGE("%s tracer unregister failed.", tracer.name);
        }
    }
}

TraHandle TracerObjCreate(int32_t type, const char *name, const TraceAttr *attr)
{
    if (!TypeValid(type)) {
        return -1;
    }
    if (name == nullptr) {
        TRACE_LOG_NULL("objName");
        return -1;
    }
    if (attr == nullptr) {
        TRACE_LOG_NULL("attr");
        return -1;
    }
    Tracer &tracer = g_tracers[type];
    // The types without a register function keep a null mgr, so creating a "progress" object ends
    // here with -1.
    if (tracer.mgr == nullptr || tracer.mgr->op.tracerCreateFunc == nullptr) {
        TRACE_LOGE("%d, g_tracers[tracerType].mgr %p", type, static_cast<void *>(tracer.mgr));
        return -1;
    }
    return tracer.mgr->op.tracerCreateFunc(&tracer, name, attr);
}

TraHandle TracerObjGet(int32_t type, const char *name)
{
    if (!TypeValid(type)) {
        return -1;
    }
    if (name == nullptr) {
        TRACE_LOG_NULL("objName");
        return -1;
    }
    Tracer &tracer = g_tracers[type];
    if (tracer.mgr == nullptr || tracer.mgr->op.tracerGetFunc == nullptr) {
        return -1;
    }
    return tracer.mgr->op.tracerGetFunc(&tracer, name);
}

TraStatus TracerObjSubmit(TraHandle handle, uint8_t bufferType, const void *buffer, uint32_t size)
{
    // A failed create's negative result may be passed straight in; it is refused without a log
    // line.
    if (handle <= 0) {
        return -1;
    }
    TracerObject *obj = TracerObjFromHandle(handle);
    if (obj == nullptr) {
        TRACE_LOGE("handle %" PRIdPTR " is invalid.", handle);
        return -1;
    }
    // Read once, so that the log line shows the same value that was tested.
    int32_t status = obj->status;
    if (status != OBJ_STATUS_WORKING || obj->data == nullptr) {
        TRACE_LOGE("object[%s] is not working, status=%d.", obj->name, status);
        return -1;
    }
    return TraceRbLogWriteRbMsg(obj->data, bufferType, buffer, size);
}

void TracerObjDestroy(TraHandle handle)
{
    if (handle < 0) {
        return;
    }
    if (handle == 0) {
        TRACE_LOGE("handle is null.");
        return;
    }
    TracerObject *obj = TracerObjFromHandle(handle);
    if (obj == nullptr || obj->tracerType >= TRACER_TYPE_MAX) {
        TRACE_LOGE("handle %" PRIdPTR " is invalid.", handle);
        return;
    }
    for (uint32_t i = 0; i < obj->relatedEventNum; i++) {
        (void)TraceEventUnbindTrace(obj->relatedEvent[i], handle);
    }
    // The results of the unbind calls are dropped, so the count is cleared here whatever they
    // returned.
    obj->relatedEventNum = 0;
    Tracer &tracer = g_tracers[obj->tracerType];
    if (tracer.mgr != nullptr && tracer.mgr->op.tracerDestroyFunc != nullptr) {
        tracer.mgr->op.tracerDestroyFunc(&tracer, handle);
    }
}

// Returns -2 for a bad type and -1 when the manager is not ready. The save function is only
// checked for presence: the save is started by reporting the inner event, which was bound to this
// tracer at init.
TraStatus TracerSave(int32_t type, bool syncFlag)
{
    (void)syncFlag;  // every save runs to its end in the caller's thread
    if (type < 0 || type >= TRACER_TYPE_MAX) {
        TRACE_LOGE("tracer type %d is invalid.", type);
        return -2;
    }
    TracerMgr *mgr = g_tracers[type].mgr;
    if (mgr == nullptr || mgr->op.tracerSaveFunc == nullptr || mgr->op.tracerReportFunc == nullptr) {
        TRACE_LOGE("%s", kNotReady);
        return -1;
    }
    return TraceEventReport(mgr->innerEvent);
}

TraStatus TracerSaveTracer(Tracer *tracer)
{
    if (tracer == nullptr || tracer->mgr == nullptr || tracer->mgr->op.tracerSaveFunc == nullptr) {
        TRACE_LOGE("%s", kNotReady);
        return -1;
    }
    // A null object stands for the whole tracer; ScheduleSave then walks all slots.
    return tracer->mgr->op.tracerSaveFunc(tracer, nullptr);
}

TraStatus TracerSaveObj(TracerObject *obj)
{
    if (obj == nullptr) {
        TRACE_LOG_NULL("obj");
        return -1;
    }
    // The type comes from the slot, so its range is checked before it is used as an index.
    Tracer *tracer = obj->tracerType < TRACER_TYPE_MAX ? &g_tracers[obj->tracerType] : nullptr;
    if (tracer == nullptr || tracer->mgr == nullptr || tracer->mgr->op.tracerSaveFunc == nullptr) {
        TRACE_LOGE("%s", kNotReady);
        return -1;
    }
    return tracer->mgr->op.tracerSaveFunc(tracer, obj);
}

// Changes the object's side only. Returns -2 for an unknown handle and -1 when all 64 entries are
// taken. Duplicates are not looked for: an event bound twice takes two entries and needs two
// unbinds.
TraStatus TraceBindEvent(TraHandle handle, TraEventHandle event)
{
    TracerObject *obj = TracerObjFromHandle(handle);
    if (obj == nullptr) {
        TRACE_LOGE("invalid handle %lld", static_cast<long long>(handle));
        TRACE_LOGE("trace bind event failed");
        return -2;
    }
    if (obj->relatedEventNum >= kTracerObjEventMax) {
        TRACE_LOGE("event bound to tracer exceeds the upper limit %u", kTracerObjEventMax);
        return -1;
    }
    obj->relatedEvent[obj->relatedEventNum++] = event;
    return 0;
}

TraStatus TraceUnbindEvent(TraHandle handle, TraEventHandle event)
{
    TracerObject *obj = TracerObjFromHandle(handle);
    if (obj == nullptr) {
        TRACE_LOGE("invalid handle %lld", static_cast<long long>(handle));
        return -2;
    }
    if (obj->relatedEventNum == 0) {
        TRACE_LOGE("tracer has no related event");
        return -1;
    }
    for (uint32_t i = 0; i < obj->relatedEventNum; i++) {
        if (obj->relatedEvent[i] == event) {
            // The last entry fills the gap, so order is not kept: removing A from A, B, C leaves
            // C, B with a count of 2. If the match is the last entry, it is copied onto itself.
            obj->relatedEvent[i] = obj->relatedEvent[obj->relatedEventNum - 1];
            obj->relatedEventNum--;
            return 0;
        }
    }
    TRACE_LOGE("event %lld has not been bound to handle %lld", static_cast<long long>(event),
               static_cast<long long>(handle));
    return -1;
}
