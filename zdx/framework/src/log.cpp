/*
 * Formats a message into a fixed buffer, cutting it at 1023 characters, and records it with file
 * name, line and thread id. Levels from DLOG_ERROR up bypass the level check and are flushed at
 * once.
 */
#include "zdx_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "portos.h"

namespace Zdx {

void LogLine(int module, int level, const char *file, int line, const char *fmt, ...)
{
    if (level < DLOG_ERROR && CheckLogLevel(module, level) == 0) {
        return;
    }
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    if (n < 0) {
        return;
    }
    const char *base = std::strrchr(file, '/');
    DlogRecord(module, level, "[%s:%d][tid:%d] %s", base != nullptr ? base + 1 : file, line,
               static_cast<int>(mmGetTid()), text);
    if (level >= DLOG_ERROR) {
        DlogFlush();
    }
}

}  // namespace Zdx
