// Log lines of the framework: device log library, module 1 (lifecycle lines
// 0x1000001), each line led by "[<file>:<line>][tid:<thread id>] ". Error
// lines are flushed at once; lower levels are formatted only when wanted.
#ifndef ZDX_LOG_H
#define ZDX_LOG_H

#include "ylog.h"

namespace Zdx {

constexpr int ZDX_LOG_MODULE = 1;
constexpr int ZDX_RUN_LOG_MODULE = 0x1000001;

void LogLine(int module, int level, const char *file, int line, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));

}  // namespace Zdx

#define ZDX_LOG_AT(module, level, fmt, ...) Zdx::LogLine(module, level, __FILE__, __LINE__, fmt, ##__VA_ARGS__)
#define ZDX_LOGD(fmt, ...) ZDX_LOG_AT(Zdx::ZDX_LOG_MODULE, DLOG_DEBUG, fmt, ##__VA_ARGS__)
#define ZDX_LOGI(fmt, ...) ZDX_LOG_AT(Zdx::ZDX_LOG_MODULE, DLOG_INFO, fmt, ##__VA_ARGS__)
#define ZDX_LOGW(fmt, ...) ZDX_LOG_AT(Zdx::ZDX_LOG_MODULE, DLOG_WARN, fmt, ##__VA_ARGS__)
#define ZDX_LOGE(fmt, ...) ZDX_LOG_AT(Zdx::ZDX_LOG_MODULE, DLOG_ERROR, fmt, ##__VA_ARGS__)
#define ZDX_RUN_LOGI(fmt, ...) ZDX_LOG_AT(Zdx::ZDX_RUN_LOG_MODULE, DLOG_INFO, fmt, ##__VA_ARGS__)

#endif
