// The one road of every device-log line of the trace client and server:
// module 71 (71 plus the run-log flag for start, stop and life-cycle lines)
// and the prefix "[<file>:<line>](tid:<kernel thread id>) ".
#ifndef ZTRACE_TRACE_LOG_H
#define ZTRACE_TRACE_LOG_H

#include "ylog.h"

constexpr int kTraceLogModule = 71;
constexpr int kTraceRunLogFlag = 0x1000000;
constexpr int kTraceRunLogModule = kTraceRunLogFlag | kTraceLogModule;

void TraceLogWrite(int moduleId, int level, const char *file, int line, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));

#define TRACE_LOG_AT(module, level, fmt, ...) \
    TraceLogWrite((module), (level), __FILE_NAME__, __LINE__, fmt, ##__VA_ARGS__)

#define TRACE_LOGD(fmt, ...) TRACE_LOG_AT(kTraceLogModule, DLOG_DEBUG, fmt, ##__VA_ARGS__)
#define TRACE_LOGI(fmt, ...) TRACE_LOG_AT(kTraceLogModule, DLOG_INFO, fmt, ##__VA_ARGS__)
#define TRACE_LOGW(fmt, ...) TRACE_LOG_AT(kTraceLogModule, DLOG_WARN, fmt, ##__VA_ARGS__)
#define TRACE_LOGE(fmt, ...) TRACE_LOG_AT(kTraceLogModule, DLOG_ERROR, fmt, ##__VA_ARGS__)
#define TRACE_RUN_LOGI(fmt, ...) TRACE_LOG_AT(kTraceRunLogModule, DLOG_INFO, fmt, ##__VA_ARGS__)

// "invalid ptr parameter [name](NULL)." for a null argument.
#define TRACE_LOG_NULL(name) TRACE_LOGE("invalid ptr parameter [%s](NULL).", name)

#endif
