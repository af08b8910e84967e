/*
 * Prints printf-style messages to standard output, one flushed line each; the macro-made methods
 * differ only in prefix and share PrintLine.
 */
#include "cmd_log.h"

#include <cstdarg>
#include <iostream>

#include "boundsafe.h"

namespace analysis::vtvp::common::cmdlog {

namespace {

// Room for 1024 characters and the terminating null.
constexpr size_t kLineBuffer = 1025;

void PrintLine(const char *prefix, const char *format, va_list ap)
{
    if (format == nullptr) {
        return;
    }
    char buf[kLineBuffer] = {};
    int n = vsnprintf_truncated_s(buf, sizeof(buf), format, ap);
    // An empty or failed result prints nothing, not even the prefix.
    if (n <= 0) {
        return;
    }
    std::cout << prefix << buf << std::endl;
}

}  // namespace

// Variadic arguments cannot be passed on directly, so each method hands over a va_list.
#define CMDLOG_PRINTER(name, prefix)       \
    void CmdLog::name(const char *format, ...) \
    {                                          \
        va_list ap;                            \
        va_start(ap, format);                  \
        PrintLine(prefix, format, ap);         \
        va_end(ap);                            \
    }

CMDLOG_PRINTER(CmdLogNoLevel, "")
CMDLOG_PRINTER(CmdErrorLog, "[ERROR] ")
CMDLOG_PRINTER(CmdInfoLog, "[INFO] ")
CMDLOG_PRINTER(CmdWarningLog, "[WARNING] ")

#undef CMDLOG_PRINTER

}  // namespace analysis::vtvp::common::cmdlog
