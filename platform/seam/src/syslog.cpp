/*
 * Routes log messages to the C library's logger or, while a sysroot is set, to var/log/syslog
 * below it; the choice is made anew for each message. The variadic entry point hands its arguments
 * to the va_list one, which tries the sysroot file first. The identity is kept as a bare pointer,
 * so its string must outlive later logging.
 */
#include "seam/syslog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "seam/sysroot.h"

namespace {

// openlog keeps the caller's pointer; so does the file form.
std::atomic<const char *> g_ident{nullptr};

// False means that no sysroot is set and `args` is untouched, so the caller may still use it. True
// also covers a line that could not be written, which keeps it out of the host's log.
bool WriteToSysrootLog(int priority, const char *format, va_list args)
{
    if (zentra_sysroot() == nullptr) {
        return false;
    }
    char text[2048];
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(text, sizeof(text), format, copy);
    va_end(copy);
    if (n < 0) {
        text[0] = '\0';
    }
    const char *ident = g_ident.load();
    char line[2300];
    // The mask drops the facility: LOG_USER | LOG_ERR is 11 and is written as 3.
    int len = std::snprintf(line, sizeof(line), "%d %s[%d]: %s\n", priority & LOG_PRIMASK,
                            ident != nullptr ? ident : "", static_cast<int>(getpid()), text);
    if (len < 0) {
        return true;
    }
    if (static_cast<size_t>(len) >= sizeof(line)) {
        // snprintf returns the untruncated length, so a cut line is set to 2299 bytes and its last
        // one becomes the newline.
        len = sizeof(line) - 1;
        line[len - 1] = '\n';
    }
    // A fresh test tree may not have the folder yet.
    mkdir(zentra::SysPath("/var").c_str(), 0755);
    mkdir(zentra::SysPath("/var/log").c_str(), 0755);
    std::string path = zentra::SysPath("/var/log/syslog");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        // One write per line keeps lines of several threads whole.
        ssize_t ignored = write(fd, line, static_cast<size_t>(len));
        (void)ignored;
        close(fd);
    }
    return true;
}

}  // namespace

extern "C" {

void zentra_openlog(const char *ident, int option, int facility)
{
    g_ident.store(ident);
    if (zentra_sysroot() == nullptr) {
        openlog(ident, option, facility);
    }
}

void zentra_vsyslog(int priority, const char *format, va_list args)
{
    if (format == nullptr || WriteToSysrootLog(priority, format, args)) {
        return;
    }
    vsyslog(priority, format, args);
}

void zentra_syslog(int priority, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    zentra_vsyslog(priority, format, args);
    va_end(args);
}

}  // extern "C"
