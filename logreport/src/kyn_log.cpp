/*
 * Formats log lines and sends them to standard output or the system log. KynLogWrite filters by
 * the shared g_kynLogConfig and then picks PrintLine or SyslogLine, while the other writers skip
 * the threshold and go straight to one output. Level and mode are plain globals without a lock, so
 * they have to be set before several threads log.
 */
#include "kyn_log.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "seam/syslog.h"

// These defaults hold until KynOptions applies the command line, so lines logged through
// KynLogWrite during parsing go to the system log at INFO or more urgent.
KynLogConfig g_kynLogConfig = {KYN_LEVEL_INFO, KYN_PRINT_SYSLOG};

namespace {

constexpr size_t kTimeTextSize = 32;

const char *LevelTag(int32_t level)
{
    switch (level) {
        case KYN_LEVEL_ERROR:
            return "ERROR";
        case KYN_LEVEL_WARNING:
            return "WARNING";
        case KYN_LEVEL_INFO:
            return "INFO";
        default:
            return "DEBUG";
    }
}

int SyslogPriority(int32_t level)
{
    switch (level) {
        case KYN_LEVEL_ERROR:
            return LOG_ERR;
        case KYN_LEVEL_WARNING:
            return LOG_WARNING;
        case KYN_LEVEL_INFO:
            return LOG_INFO;
        default:
            return LOG_DEBUG;
    }
}

const char *BaseName(const char *file)
{
    const char *slash = std::strrchr(file, '/');
    return slash != nullptr ? slash + 1 : file;
}

void PrintLine(int32_t level, const char *format, va_list args)
{
    // One fprintf per line keeps lines of several threads whole.
    char text[1024];
    // vsnprintf cuts the text at 1023 characters and terminates it, so a longer message loses its
    // tail.
    std::vsnprintf(text, sizeof(text), format, args);
    std::fprintf(stdout, "%s [KYNPUREPORT][%s] %s\n", KynpuGetLocalTimeForLog(), LevelTag(level), text);
    std::fflush(stdout);
}

void SyslogLine(int32_t level, const char *file, int line, const char *format, va_list args)
{
    char text[1024];
    std::vsnprintf(text, sizeof(text), format, args);
    // A null file becomes an empty string because BaseName hands it to strrchr, which needs a real
    // string. A path such as /a/b/x.cpp is logged as x.cpp.
    zentra_syslog(SyslogPriority(level), "[tid:%ld] %s:%d: %s", static_cast<long>(syscall(SYS_gettid)),
                  BaseName(file != nullptr ? file : ""), line, text);
}

}  // namespace

void KynPrintSetLogLevel(int32_t level)
{
    g_kynLogConfig.level = level;
}

int32_t KynPrintGetLogLevel()
{
    return g_kynLogConfig.level;
}

void KynSetLogPrintMode(int32_t mode)
{
    g_kynLogConfig.printMode = mode;
    if (mode == KYN_PRINT_SYSLOG) {
        zentra_openlog("kynpureport", LOG_PID, LOG_USER);
    }
}

int32_t KynGetLogPrintMode()
{
    return g_kynLogConfig.printMode;
}

const char *KynpuGetLocalTimeForLog()
{
    // Lines of the export threads carry their own time.
    thread_local char text[kTimeTextSize] = "";
    struct timeval tv {};
    struct tm cal {};
    if (gettimeofday(&tv, nullptr) != 0) {
        return text;
    }
    time_t sec = tv.tv_sec;
    if (localtime_r(&sec, &cal) == nullptr) {
        return text;
    }
    // Fields the calendar guarantees are small; the casts say so to the
    // compiler, which would otherwise size each for a full int.
    unsigned ms = (tv.tv_usec >= 0 && tv.tv_usec <= 999999) ? static_cast<unsigned>(tv.tv_usec / 1000) : 0U;
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01. 45678
    // microseconds print as .045.
    std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u.%03u",
                  static_cast<uint16_t>(cal.tm_year + 1900), static_cast<uint8_t>(cal.tm_mon + 1),
                  static_cast<uint8_t>(cal.tm_mday), static_cast<uint8_t>(cal.tm_hour),
                  static_cast<uint8_t>(cal.tm_min), static_cast<uint8_t>(cal.tm_sec), static_cast<uint16_t>(ms));
    return text;
}

void KynLogWrite(int32_t level, const char *file, int line, const char *format, ...)
{
    // Lower numbers are more urgent: with the threshold at INFO (6), an ERROR (3) passes and a
    // DEBUG (7) is dropped before any formatting.
    if (g_kynLogConfig.level < level || format == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    // Every mode value except KYN_PRINT_STDOUT ends up in the system log.
    if (g_kynLogConfig.printMode == KYN_PRINT_STDOUT) {
        PrintLine(level, format, args);
    } else {
        SyslogLine(level, file, line, format, args);
    }
    va_end(args);
}

void KynSyslogWrite(int32_t level, const char *file, int line, const char *format, ...)
{
    if (format == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    SyslogLine(level, file, line, format, args);
    va_end(args);
}

// The format must not be null here, unlike in KynLogWrite and KynSyslogWrite, which return early
// on null.
void KynPrintOut(int32_t level, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    PrintLine(level, format, args);
    va_end(args);
}

void KynConsoleLine(const char *format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    std::fprintf(stdout, "%s %s\n", KynpuGetLocalTimeForLog(), text);
    std::fflush(stdout);
}

void KynConsoleError(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::fputs("ERROR: ", stdout);
    std::vfprintf(stdout, format, args);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    va_end(args);
}
