// Events: named triggers that save the objects (or the tracer) bound to them.
#ifndef ZTRACE_TRACE_EVENT_H
#define ZTRACE_TRACE_EVENT_H

#include <cstdint>

#include "trace_types.h"
#include "ztrace.h"

// Forward declaration only: the functions below handle a Tracer by pointer, so its full definition
// is not needed here.
struct Tracer;

constexpr uint32_t kEventNameSize = 32;
constexpr uint32_t kEventObjMax = 5;
constexpr uint8_t kEventProcessTypeMax = 2;

// Pins the size of both attribute structs. A member change that alters either size stops the build
// here, rather than shifting the layout that TraceEventSetAttr receives by pointer.
static_assert(sizeof(TraceEventAttr) == 32);
static_assert(sizeof(TraceGlobalAttr) == 40);

TraStatus TraceEventInit(void);
void TraceEventExit(void);
TraEventHandle TraceEventCreate(const char *name);
TraEventHandle TraceEventGetHandle(const char *name);
void TraceEventDestroy(TraEventHandle event);
TraStatus TraceEventBindTrace(TraEventHandle event, TraHandle object);
TraStatus TraceEventUnbindTrace(TraEventHandle event, TraHandle object);
TraStatus TraceEventBindTracer(TraEventHandle event, Tracer *tracer);
TraStatus TraceEventUnbindTracer(TraEventHandle event, Tracer *tracer);
TraStatus TraceEventSetAttr(TraEventHandle event, const TraceEventAttr *attr);
TraStatus TraceEventReport(TraEventHandle event);

#endif
