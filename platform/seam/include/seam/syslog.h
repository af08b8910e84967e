// The system log through the seam. A build against the real driver libraries
// hands every line to syslog(3). In a simulated-platform build with a sysroot
// (ZENTRA_SYSROOT) the lines are appended to <sysroot>/var/log/syslog instead,
// one line per message: "<priority> <ident>[<pid>]: <text>", so tests read
// what a program logged and never write to the host's log.
#ifndef SEAM_SYSLOG_H
#define SEAM_SYSLOG_H

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

void zentra_openlog(const char *ident, int option, int facility);
void zentra_syslog(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));
void zentra_vsyslog(int priority, const char *format, va_list args);

#ifdef __cplusplus
}
#endif

#endif
