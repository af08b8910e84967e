// What a test reads of another process in this machine's process table. The
// process may end and vanish while its file is read: that reads as gone,
// never as an error (a stream would throw from its read of such a file).
#ifndef TESTSUPPORT_PROC_STAT_H
#define TESTSUPPORT_PROC_STAT_H

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace testsupport {

// The text of /proc/<name>/stat ("<pid> (<command>) <state> <parent>
// <group> ..."), empty when the process is gone.
inline std::string ProcStat(const std::string &name)
{
    std::string text;
    const int fd = open(("/proc/" + name + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return text;
    }
    char buf[1024];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof(buf));
        if (n > 0) {
            text.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    (void)close(fd);
    return text;
}

inline std::string ProcStat(pid_t pid) { return ProcStat(std::to_string(pid)); }

// The state letter of a stat text (after the command, which may hold
// blanks and parentheses), or 0 when there is none.
inline char ProcState(const std::string &stat)
{
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '\0';
}

// Whether process `pid` still runs: neither gone nor ended (a zombie).
inline bool ProcRuns(pid_t pid)
{
    const char state = ProcState(ProcStat(pid));
    return state != '\0' && state != 'Z' && state != 'X';
}

}  // namespace testsupport

#endif
