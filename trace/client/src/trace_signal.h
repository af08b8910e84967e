// Crash-capture preparation: the signal table (prepared, never installed),
// the dumper's callback slot and the stack monitor thread.
#ifndef ZTRACE_TRACE_SIGNAL_H
#define ZTRACE_TRACE_SIGNAL_H

#include <csignal>
#include <cstdint>

#include "trace_types.h"

constexpr uint32_t kTraceSignalNum = 13;

struct TraceSignalInfo {
    int32_t signo;
    siginfo_t *siginfo;
    void *ucontext;
    uint64_t timeStamp;
};

typedef TraStatus (*TraceSignalCallback)(const TraceSignalInfo *info);
typedef TraStatus (*TracerCallbackFunc)(void *arg, uint64_t timeStamp);

TraStatus TraceSignalInit(void);
void TraceSignalExit(void);
void TraceSignalSetHandleFlag(bool value);
TraStatus TraceDumperSetCallback(TracerCallbackFunc func, void *arg);
// The signal of table row `index` (rows in capture order).
int TraceSignalAt(uint32_t index);

#endif
