// Process attributes recorded at start-up, the caller's global attributes and
// the outside driver library loaded by name.
#ifndef ZTRACE_TRACE_ATTR_H
#define ZTRACE_TRACE_ATTR_H

#include <cstdint>

#include "trace_types.h"
#include "ztrace.h"

constexpr uint32_t kTracePlatformUnknown = 10000;
constexpr int32_t kTraceFlushTimeoutMax = 180000;

struct TraceCoreAttr {
    uint32_t platform;
    int32_t pid;
    int32_t pgid;
    uint32_t uid;
    uint32_t gid;
    char timeStamp[kTraceTimeStrSize];
    int32_t envTimeout;
};

bool ZtraceCheckSupported(void);
TraStatus TraceAttrInit(void);
TraStatus TraceSetGlobalAttr(const TraceGlobalAttr *attr);
int32_t TraceAttrGetPid(void);
uint8_t TraceAttrGetSaveMode(void);
uint8_t TraceAttrGetGlobalDevId(void);
uint32_t TraceAttrGetGlobalPid(void);
const TraceCoreAttr *TraceAttrGetCore(void);

// Driver library: one symbol table row per function looked up by name.
struct TraceFuncRow {
    const char *name;
    void *func;
};
void *TraceOpenLibrary(const char *path);
TraStatus TraceCloseLibrary(void *handle);
TraStatus TraceLoadFunc(void *handle, TraceFuncRow *table, uint32_t count);
TraStatus TraceDriverInit(void);
void TraceDriverExit(void);
TraStatus TraceDrvGetPlatformInfo(uint32_t *info);
TraStatus TraceDrvGetDevNum(uint32_t *num);

#endif
