// Crash-capture preparation: the signal table, the dumper's callback slot and
// the stack monitor thread.
#ifndef ZTRACE_TRACE_SIGNAL_H
#define ZTRACE_TRACE_SIGNAL_H

#include <cstdint>

#include "trace_types.h"

typedef TraStatus (*TracerCallbackFunc)(void *arg, uint64_t timeStamp);

TraStatus TraceSignalInit(void);
void TraceSignalExit(void);
TraStatus TraceDumperSetCallback(TracerCallbackFunc func, void *arg);

#endif
