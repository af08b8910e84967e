/*
 * Prints the source file, line and kernel thread id into a stack buffer, appends the caller's
 * text, and passes the result to DlogRecord if the module's level is on; overlong text is cut.
 */
#include "trace_log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>

#include "boundsafe.h"

namespace {

constexpr size_t kLineSize = 1024;

}  // namespace

void TraceLogWrite(int moduleId, int level, const char *file, int line, const char *fmt, ...)
{
    if (CheckLogLevel(moduleId, level) == 0) {
        return;
    }
    char text[kLineSize];
    int lead = snprintf_truncated_s(text, sizeof text, "[%s:%d](tid:%ld) ", file, line,
                                    static_cast<long>(syscall(SYS_gettid)));
    // Keeps a negative result out of the size subtraction below.
    if (lead < 0) {
        lead = 0;
    }
    va_list args;
    va_start(args, fmt);
    (void)vsnprintf_truncated_s(text + lead, sizeof text - static_cast<size_t>(lead), fmt, args);
    va_end(args);
    DlogRecord(moduleId, level, "%s", text);
}
