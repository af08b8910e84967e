// Result type and fixed sizes shared by the trace client and the trace server.
#ifndef ZTRACE_TRACE_TYPES_H
#define ZTRACE_TRACE_TYPES_H

#include <cstdint>

// 0 success, negative failure.
typedef int32_t TraStatus;
typedef int32_t ZdiagStatus;

// Length of a 20-digit save stamp buffer ("YYYYMMDDhhmmss" + ms + us + NUL,
// rounded up to the size every caller passes).
constexpr uint32_t kTraceTimeStrSize = 29;

#endif
