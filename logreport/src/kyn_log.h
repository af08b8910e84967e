// The tool's own log: to the system log (ident "kynpureport") or to standard
// output with a local-time prefix, filtered by a threshold of system-log
// priority numbers.
#ifndef LOGREPORT_KYN_LOG_H
#define LOGREPORT_KYN_LOG_H

#include <cstdint>

constexpr int32_t KYN_LEVEL_ERROR = 3;
constexpr int32_t KYN_LEVEL_WARNING = 4;
constexpr int32_t KYN_LEVEL_INFO = 6;
constexpr int32_t KYN_LEVEL_DEBUG = 7;

constexpr int32_t KYN_PRINT_SYSLOG = 0;
constexpr int32_t KYN_PRINT_STDOUT = 1;

struct KynLogConfig {
    int32_t level;
    int32_t printMode;
};

// Set once by the entry before any thread starts.
extern KynLogConfig g_kynLogConfig;

void KynPrintSetLogLevel(int32_t level);
int32_t KynPrintGetLogLevel();
// Mode 0 opens the system log.
void KynSetLogPrintMode(int32_t mode);
int32_t KynGetLogPrintMode();

// "YYYY-MM-DD hh:mm:ss.mmm" of now, in a buffer of the calling thread; the
// previous text (or "") when the clock or calendar fails.
const char *KynpuGetLocalTimeForLog();

// One log line of a log site at `level`, subject to the threshold and mode.
void KynLogWrite(int32_t level, const char *file, int line, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
// One line on standard output with the local-time prefix, whatever the
// settings (allocation failures, log-level requests, the legacy options).
void KynPrintOut(int32_t level, const char *format, ...) __attribute__((format(printf, 2, 3)));

// One line to the system log with the "[tid:n] file:line: " lead, whatever
// the settings (the device file fetch logs only there).
void KynSyslogWrite(int32_t level, const char *file, int line, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

// "<local time> <text>" and a line feed on standard output, flushed: the
// export's progress lines, printed whatever the log settings.
void KynConsoleLine(const char *format, ...) __attribute__((format(printf, 1, 2)));

// "ERROR: <text>" and a line feed on standard output: the refusals of the
// command line, printed whatever the log settings.
void KynConsoleError(const char *format, ...) __attribute__((format(printf, 1, 2)));

#define KYN_LOG_ERR(...) KynLogWrite(KYN_LEVEL_ERROR, __FILE__, __LINE__, __VA_ARGS__)
#define KYN_LOG_WARN(...) KynLogWrite(KYN_LEVEL_WARNING, __FILE__, __LINE__, __VA_ARGS__)
#define KYN_LOG_INFO(...) KynLogWrite(KYN_LEVEL_INFO, __FILE__, __LINE__, __VA_ARGS__)
#define KYN_LOG_DEBUG(...) KynLogWrite(KYN_LEVEL_DEBUG, __FILE__, __LINE__, __VA_ARGS__)
#define KYN_SYSLOG_ERR(...) KynSyslogWrite(KYN_LEVEL_ERROR, __FILE__, __LINE__, __VA_ARGS__)
#define KYN_SYSLOG_WARN(...) KynSyslogWrite(KYN_LEVEL_WARNING, __FILE__, __LINE__, __VA_ARGS__)

#endif
