// Another process that wants a lock file while the library holds it:
//   vcmi_lock_taker <lock file> <watched file> <text> <count> <hold ms> <mark file>
// waits until <text> occurs <count> times in <watched file>, then waits for
// the whole-file write lock of <lock file>, appends "other process took the
// lock" to <mark file>, keeps the lock <hold ms> milliseconds, appends "other
// process released the lock" and exits. It gives up (exit 2) after a minute.
// As the superuser it waits for the lock at a real-time priority.
#include <fcntl.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "testsupport/helper_cli.h"

namespace {

size_t Occurrences(const std::string &path, const std::string &text)
{
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    std::string body = all.str();
    size_t count = 0;
    for (size_t at = body.find(text); at != std::string::npos; at = body.find(text, at + text.size())) {
        ++count;
    }
    return count;
}

void SleepMs(long ms)
{
    struct timespec t{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
}

bool Mark(const char *path, const char *line)
{
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    std::string text = std::string(line) + "\n";
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

void Usage(FILE *to)
{
    std::fprintf(to,
                 "usage: vcmi_lock_taker LOCK-FILE WATCHED-FILE TEXT COUNT HOLD-MS MARK-FILE\n"
                 "Waits until WATCHED-FILE holds TEXT COUNT times, takes the lock of LOCK-FILE for\n"
                 "HOLD-MS milliseconds and notes both steps in MARK-FILE.\n");
}

}  // namespace

int main(int argc, char **argv)
{
    if (testsupport::WantsHelp(argc, argv)) {
        return testsupport::Help(Usage);
    }
    long count = 0;
    long holdMs = 0;
    if (argc != 7 || !testsupport::ParseCount(argv[4], 60000L, &count) ||
        !testsupport::ParseCount(argv[5], 60000L, &holdMs)) {
        return testsupport::BadCommandLine(Usage);
    }
    for (int waited = 0; Occurrences(argv[2], argv[3]) < static_cast<size_t>(count); ++waited) {
        if (waited > 60000) {
            std::fprintf(stderr, "vcmi_lock_taker: %s did not hold \"%s\" %ld times within a minute\n", argv[2],
                         argv[3], count);
            return 1;
        }
        SleepMs(1);
    }
    int fd = open(argv[1], O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "vcmi_lock_taker: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    // Woken when the holder lets the lock go, it has to run before the
    // holder takes it back (the card library yields it for 10 ms). Where it
    // may (as the superuser), it waits at a real-time priority, whose wake-up
    // comes before any other work even on a loaded machine; elsewhere it
    // waits as it is.
    struct sched_param prio{};
    prio.sched_priority = 1;
    (void)sched_setscheduler(0, SCHED_FIFO, &prio);
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fcntl(fd, F_SETLKW, &fl) != 0 || !Mark(argv[6], "other process took the lock")) {
        return 1;
    }
    SleepMs(holdMs);
    bool ok = Mark(argv[6], "other process released the lock");
    fl.l_type = F_UNLCK;
    (void)fcntl(fd, F_SETLK, &fl);
    close(fd);
    return ok ? 0 : 1;
}
