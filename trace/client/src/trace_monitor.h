// The stack monitor: a thread that rebuilds the table of loaded modules and
// their unwind sections when asked, safely across fork.
#ifndef ZTRACE_TRACE_MONITOR_H
#define ZTRACE_TRACE_MONITOR_H

#include <cstdint>

#include "trace_types.h"

constexpr uint32_t kShareLibMax = 500;
constexpr uint32_t kCodeSegMax = 100;
constexpr uint32_t kModuleNameSize = 200;

struct TraceLoadProgSegInfo {
    uintptr_t loadProgSegAddr;
    uint32_t segSize;
};

struct TraceUnwindMapInfo {
    uintptr_t loadBase;
    uintptr_t unwindSegStart;
    uint64_t size;
    char objName[kModuleNameSize];
    TraceLoadProgSegInfo codeList[kCodeSegMax];
    uint32_t codeListNum;
    uint64_t count;
};

struct ShareLibInfo {
    uint32_t shareLibNum;
    TraceUnwindMapInfo unwindMapInfo[kShareLibMax];
};

enum MonitorStatus : int { kMonitorIdle = 0, kMonitorRunning = 1, kMonitorStopping = 2 };
enum UpdateStatus : int { kUpdateIdle = 0, kUpdateRequested = 1, kUpdateDone = 2 };

void StacktraceMonitorInit(void);
void StacktraceMonitorExit(void);
void StacktraceMonitorStartUpdate(void);
int StacktraceMonitorUpdateStatus(void);
bool StacktraceMonitorRunning(void);
// The module table readers use (never written by a refresh).
const ShareLibInfo *StacktraceMonitorTable(void);

#endif
