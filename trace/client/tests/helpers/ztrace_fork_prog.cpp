// Threads that fork in a loop while another keeps asking the stack monitor
// for module refreshes; every child checks it runs a monitor of its own.
// Exits 0 when every child did (with a third argument "parent", when the
// parent's own monitor still runs, whatever the children did). Linked with
// the library's objects.
#include <sys/wait.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "trace_monitor.h"
#include "testsupport/helper_cli.h"

namespace {

// Waits for a child; with `bounded`, a child still running after 10 s is
// killed and counts as failed. Under ThreadSanitizer a child of a threaded
// process can hang in the sanitizer's own fork handling, and a signal to the
// parent is not delivered while it waits, so only the wait itself can end it.
bool ChildSucceeded(pid_t pid, bool bounded)
{
    int status = 0;
    if (bounded) {
        for (int waited = 0; waited < 10000; ++waited) {
            pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                return WIFEXITED(status) && WEXITSTATUS(status) == 0;
            }
            if (r < 0) {
                return false;
            }
            struct timespec ms {0, 1000000};
            nanosleep(&ms, nullptr);
        }
        kill(pid, SIGKILL);
    }
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Usage(FILE *to)
{
    std::fprintf(to,
                 "usage: ztrace_fork_prog [THREADS [FORKS [parent]]]\n"
                 "THREADS threads (4, at most 64) each fork FORKS times (10, at most 1000) while the\n"
                 "stack monitor refreshes; prints failures=, parent= and modules=.\n");
}

// A count of the command line: 1 to `max`.
bool ParsePositive(const char *text, int max, int *out)
{
    return testsupport::ParseCount(text, max, out) && *out >= 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (testsupport::WantsHelp(argc, argv)) {
        return testsupport::Help(Usage);
    }
    int threads = 4;
    int forks = 10;
    if (argc > 4 || (argc > 1 && !ParsePositive(argv[1], 64, &threads)) || (argc > 2 && !ParsePositive(argv[2], 1000, &forks)) ||
        (argc > 3 && std::string(argv[3]) != "parent")) {
        return testsupport::BadCommandLine(Usage);
    }
    const bool parentOnly = argc > 3;
    alarm(120);  // a hang fails the run instead of blocking it
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread refresher([&] {
        while (!done.load()) {
            StacktraceMonitorStartUpdate();
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> forkers;
    for (int t = 0; t < threads; t++) {
        forkers.emplace_back([&] {
            for (int i = 0; i < forks; i++) {
                pid_t pid = fork();
                if (pid == 0) {
                    bool own = StacktraceMonitorRunning();
                    StacktraceMonitorExit();
                    _exit(own ? 0 : 1);
                }
                if (pid < 0 || !ChildSucceeded(pid, parentOnly)) {
                    failures++;
                }
            }
        });
    }
    for (auto &f : forkers) {
        f.join();
    }
    done = true;
    refresher.join();
    const bool parentRuns = StacktraceMonitorRunning();
    std::printf("failures=%d parent=%d modules=%u\n", failures.load(), parentRuns ? 1 : 0,
                StacktraceMonitorTable()->shareLibNum);
    return (failures.load() == 0 || parentOnly) && parentRuns ? 0 : 1;
}
