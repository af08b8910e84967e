// Tracer objects: 100 slots of the schedule tracer's manager, each with its
// ring-buffer log; saves of a whole tracer or one object; logs kept for the
// save at unload.
#ifndef ZTRACE_TRACER_MGR_H
#define ZTRACE_TRACER_MGR_H

#include <cstdint>

#include "trace_rb_log.h"
#include "trace_types.h"
#include "zdiag_list.h"
#include "ztrace.h"

constexpr uint32_t kTracerObjNum = 100;
constexpr uint32_t kTracerObjNameSize = 32;
constexpr uint32_t kTracerObjEventMax = 64;

enum ObjStatus : int32_t {
    OBJ_STATUS_INIT = 0,
    OBJ_STATUS_WORKING = 1,
    OBJ_STATUS_IDLE = 2,
};

struct TracerObject {
    char name[kTracerObjNameSize];
    int32_t status;
    int32_t pid;
    RbLog *data;
    bool exitSave;
    uint8_t tracerType;
    uint8_t relatedEventNum;
    TraEventHandle relatedEvent[kTracerObjEventMax];
};

struct Tracer;
struct TracerMgr;

struct TracerOperate {
    TraStatus (*tracerInitFunc)(Tracer *tracer);
    TraStatus (*tracerExitFunc)(Tracer *tracer);
    TraStatus (*tracerSaveFunc)(Tracer *tracer, TracerObject *obj);
    TraStatus (*tracerReportFunc)(Tracer *tracer, TracerObject *obj);
    TraHandle (*tracerCreateFunc)(Tracer *tracer, const char *name, const TraceAttr *attr);
    TraHandle (*tracerGetFunc)(Tracer *tracer, const char *name);
    TraStatus (*tracerSubmitFunc)(Tracer *tracer, TraHandle handle, uint8_t bufferType, const void *buffer,
                                  uint32_t size);
    void (*tracerDestroyFunc)(Tracer *tracer, TraHandle handle);
};

struct TracerMgr {
    int32_t rbType;
    int32_t ouputType;
    TraEventHandle innerEvent;
    ZdiagLock lock;  // guards obj, deleteList and exitList (not submits)
    TracerObject obj[kTracerObjNum];
    ZdiagList deleteList;
    ZdiagList exitList;
    TracerOperate op;
};

struct Tracer {
    char name[16];
    TraStatus (*tracerRegisterFunc)(Tracer *tracer);
    TraStatus (*tracerUnregisterFunc)(Tracer *tracer);
    TracerMgr *mgr;
};

TraStatus TracerInit(void);
void TracerExit(void);
TraHandle TracerObjCreate(int32_t type, const char *name, const TraceAttr *attr);
TraHandle TracerObjGet(int32_t type, const char *name);
TraStatus TracerObjSubmit(TraHandle handle, uint8_t bufferType, const void *buffer, uint32_t size);
void TracerObjDestroy(TraHandle handle);
TraStatus TracerSave(int32_t type, bool syncFlag);
TraStatus TracerSaveTracer(Tracer *tracer);
TraStatus TracerSaveObj(TracerObject *obj);
// The object of a handle, or null when the handle names no slot.
TracerObject *TracerObjFromHandle(TraHandle handle);
TraStatus TraceBindEvent(TraHandle handle, TraEventHandle event);
TraStatus TraceUnbindEvent(TraHandle handle, TraEventHandle event);

// The schedule tracer's operations.
TraStatus TracerScheduleRegister(Tracer *tracer);
TraStatus TracerScheduleUnregister(Tracer *tracer);

#endif
