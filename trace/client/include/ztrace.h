/*
 * libztrace: trace records of a device process, kept in ring buffers and
 * saved to the device's trace server on request.
 *
 * The library sets itself up when it is loaded; no initialisation call is
 * needed. Results: 0 success, negative failure.
 */
#ifndef ZTRACE_H
#define ZTRACE_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t TraStatus;
/* Handle of a tracer object; non-positive on failure. */
typedef intptr_t TraHandle;
/* Handle of an event; -1 on failure. */
typedef intptr_t TraEventHandle;

typedef enum {
    TRACER_TYPE_SCHEDULE = 0,
    TRACER_TYPE_PROGRESS = 1,
    TRACER_TYPE_STATISTICS = 2,
    TRACER_TYPE_MAX = 3,
} TracerType;

/* Buffer types 0..9 each may carry one struct description. */
#define ZTRACE_STRUCT_ENTRY_NUM 10

/* A struct description: a name and an ordered list of fields. */
typedef struct {
    char name[32];
    void *list;
} TraceStructEntry;

/* Creation attributes of a tracer object (all zero: 1024 slots of 112 bytes). */
typedef struct {
    bool exitSave;     /* save the log once more when the library unloads */
    uint16_t msgNum;   /* slots, 1..1024, rounded up to a power of two; 0 = 1024 */
    uint16_t msgSize;  /* text bytes per slot, 64..1024; 0 = 112 */
    TraceStructEntry *handle[ZTRACE_STRUCT_ENTRY_NUM];
    uint8_t reserve[32];
} TraceAttr;

typedef struct {
    uint16_t limitedNum; /* 0: unlimited, else the most reports that save */
    uint8_t processType; /* 0..2 */
    uint8_t reserve[29];
} TraceEventAttr;

typedef struct {
    uint8_t saveMode;  /* 1: saves go to the trace server; else nothing is sent */
    uint8_t deviceId;  /* 0..31: the device's server; 32..63: a virtual function's */
    uint32_t pid;      /* host process id written into every save */
    uint8_t reserve[32];
} TraceGlobalAttr;

TraHandle ZtraceCreate(TracerType tracerType, const char *objName);
TraHandle ZtraceCreateWithAttr(TracerType tracerType, const char *objName, const TraceAttr *attr);
TraHandle ZtraceGetHandle(TracerType tracerType, const char *objName);
TraStatus ZtraceSubmit(TraHandle handle, const void *buffer, uint32_t bufSize);
TraStatus ZtraceSubmitByType(TraHandle handle, uint8_t bufferType, const void *buffer, uint32_t bufSize);
void ZtraceDestroy(TraHandle handle);
TraStatus ZtraceSave(TracerType tracerType, bool syncFlag);

void *ZtraceStructEntryListInit(void);
void ZtraceStructEntryName(TraceStructEntry *entry, const char *name);
void ZtraceStructItemSet(TraceStructEntry *entry, const char *name, uint8_t type, uint8_t mode, uint16_t length);
void ZtraceStructEntryExit(TraceStructEntry *entry);
TraceStructEntry *ZtraceStructEntryCreate(const char *name);
void ZtraceStructEntryDestroy(TraceStructEntry *entry);
void ZtraceStructItemFieldSet(TraceStructEntry *entry, const char *item, uint8_t type, uint8_t mode, uint16_t len);
void ZtraceStructItemArraySet(TraceStructEntry *entry, const char *item, uint8_t type, uint8_t mode, uint16_t len);
void ZtraceStructSetAttr(TraceStructEntry *entry, uint8_t bufferType, TraceAttr *attr);

TraEventHandle ZtraceEventCreate(const char *eventName);
TraEventHandle ZtraceEventGetHandle(const char *eventName);
void ZtraceEventDestroy(TraEventHandle eventHandle);
TraStatus ZtraceEventBindTrace(TraEventHandle eventHandle, TraHandle objHandle);
TraStatus ZtraceEventSetAttr(TraEventHandle eventHandle, const TraceEventAttr *attr);
TraStatus ZtraceEventReport(TraEventHandle eventHandle);

TraStatus ZtraceSetGlobalAttr(const TraceGlobalAttr *attr);

/* Turns a stack-core file "<name>.bin" into the report "<name>.txt". */
TraStatus ZtraceStackcoreParse(const char *filePath, uint32_t len);

#ifdef __cplusplus
}
#endif

#endif
