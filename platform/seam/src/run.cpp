#include "seam/run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>

#include "seam/process_group.h"
#include "seam/sleep.h"
#include "seam/spawn.h"

namespace zentra {

namespace {

// Descriptors of one run, closed when the run ends whichever way it ends.
struct RunFds {
    int devNull = -1;
    int inRead = -1;
    int outRead = -1;
    int outWrite = -1;

    ~RunFds()
    {
        for (int fd : {devNull, inRead, outRead, outWrite}) {
            if (fd >= 0) {
                (void)close(fd);
            }
        }
    }
    static void Drop(int &fd)
    {
        if (fd >= 0) {
            (void)close(fd);
            fd = -1;
        }
    }
};

// The input is written before the child exists: a pipe holds PIPE_BUF bytes
// without a reader, and a child that never reads cannot make the write fail
// with SIGPIPE.
bool PrepareInput(const std::string &input, RunFds &fds)
{
    int p[2];
    if (input.size() > PIPE_BUF || pipe2(p, O_CLOEXEC) != 0) {
        return false;
    }
    fds.inRead = p[0];
    ssize_t n = write(p[1], input.data(), input.size());
    (void)close(p[1]);
    return n == static_cast<ssize_t>(input.size());
}

// What a captured child left running in its group gets to end after
// SIGTERM, and after SIGKILL. Once the child and its group are done, what
// is still in the pipe is read; a process that left the group may still
// hold the pipe open: it is read from until it has been quiet for a
// second, at most 10 s in all.
constexpr unsigned long long kRestTermWaitUs = 2000000;
constexpr unsigned long long kRestKillWaitUs = 2000000;
constexpr auto kQuietAfterEnd = std::chrono::seconds(1);
constexpr auto kReadAfterEnd = std::chrono::seconds(10);
constexpr int kLookMs = 50;

// Waits for `pid` (EINTR retried): true, with `reaped` and the status when
// it was; false when the wait failed.
bool Reap(pid_t pid, int options, int &st, bool &reaped)
{
    for (;;) {
        pid_t w = waitpid(pid, &st, options);
        if (w >= 0) {
            reaped = w == pid;
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

void EndRestOfGroup(pid_t group)
{
    // A killed process goes as soon as the kernel has run its exit: that
    // wait is not shortened.
    (void)EndGroup(group, zentra_scaled_us(kRestTermWaitUs), kRestKillWaitUs);
}

// Reaps `pid` once it has ended (with `hang`, waits for that). A child that
// leads its own group is left unreaped until what it left there is ended:
// its id, the group's, is not free for another process meanwhile. False
// when a wait failed.
bool ReapEndingGroup(pid_t pid, bool hang, bool ownGroup, int &st, bool &reaped)
{
    if (ownGroup) {
        const int ended = ExitedUnreaped(pid, hang);
        if (ended < 0) {
            return false;
        }
        if (ended == 0) {
            reaped = false;
            return true;
        }
        EndRestOfGroup(pid);
    }
    return Reap(pid, ownGroup || hang ? 0 : WNOHANG, st, reaped);
}

// Reads the child's output until every writer has closed it, reaping the
// child meanwhile: once it has ended, what it left in its group (when it
// leads one) is ended, and the pipe is read on only as long as above, so a
// background child holding the pipe never holds the caller. False when the
// wait failed.
bool ReadOutputAndReap(int fd, pid_t pid, bool ownGroup, size_t maxOutput, std::string &output, int &st,
                       bool &reaped)
{
    using Clock = std::chrono::steady_clock;
    char buf[4096];
    Clock::time_point ended{};
    Clock::time_point lastRead{};  // the end, or the last read after it
    for (;;) {
        if (!reaped) {
            if (!ReapEndingGroup(pid, false, ownGroup, st, reaped)) {
                return false;
            }
            if (reaped) {
                ended = Clock::now();
                lastRead = ended;
            }
        } else if (Clock::now() - ended >= kReadAfterEnd) {
            return true;
        }
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, kLookMs);
        if (ready < 0 && errno != EINTR) {
            return true;
        }
        if (ready <= 0) {
            if (reaped && Clock::now() - lastRead >= kQuietAfterEnd) {
                return true;
            }
            continue;
        }
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return true;
        }
        if (reaped) {
            lastRead = Clock::now();
        }
        size_t room = maxOutput > output.size() ? maxOutput - output.size() : 0;
        output.append(buf, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
    }
}

}  // namespace

RunResult Run(const std::vector<std::string> &argv, const RunOptions &opts)
{
    RunResult r;
    const std::string &program = opts.program.empty() ? (argv.empty() ? opts.program : argv[0]) : opts.program;
    if (argv.empty() || program.empty()) {
        return r;
    }
    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (const auto &a : argv) {
        args.push_back(const_cast<char *>(a.c_str()));
    }
    args.push_back(nullptr);

    RunFds fds;
    if (!opts.input.empty() && !PrepareInput(opts.input, fds)) {
        return r;
    }
    if (opts.capture) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) {
            return r;
        }
        fds.outRead = p[0];
        fds.outWrite = p[1];
    }
    bool nullIn = fds.inRead < 0 && !opts.keepStdin;
    bool nullOut = !opts.capture && opts.silent;
    if (nullIn || nullOut) {
        fds.devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    }

    SpawnRequest req;
    req.program = program.c_str();
    req.argv = args.data();
    req.searchPath = opts.searchPath;
    req.stdinFd = fds.inRead >= 0 ? fds.inRead : (nullIn ? fds.devNull : -1);
    req.stdoutFd = opts.capture ? fds.outWrite : (nullOut ? fds.devNull : -1);
    req.stderrFd = req.stdoutFd;
    // A captured run is a question to a tool: its child leads a group of its
    // own, so what it leaves running can be found and ended once it is
    // reaped. Runs that keep the caller's terminal or output stay in the
    // caller's group (job control, and a program they start on purpose,
    // such as a service, is theirs to keep).
    const bool ownGroup = opts.capture && !opts.keepStdin;
    req.newGroup = ownGroup;
    pid_t pid = -1;
    int err = Spawn(req, &pid);
    if (err != 0) {
        // The program could not be executed: report it as its child would
        // have, with the exit status the caller chose.
        r.started = !SpawnCouldNotCreate(err);
        r.status = opts.execFailStatus < 0 ? (err & 0xff) : opts.execFailStatus;
        return r;
    }
    r.started = true;
    RunFds::Drop(fds.inRead);
    RunFds::Drop(fds.outWrite);
    int st = 0;
    bool reaped = false;
    if (opts.capture && !ReadOutputAndReap(fds.outRead, pid, ownGroup, opts.maxOutput, r.output, st, reaped)) {
        r.started = false;
        return r;
    }
    if (!reaped && !ReapEndingGroup(pid, true, ownGroup, st, reaped)) {
        r.started = false;
        return r;
    }
    if (WIFSIGNALED(st)) {
        r.signaled = true;
    } else if (WIFEXITED(st)) {
        r.status = WEXITSTATUS(st);
    }
    return r;
}

}  // namespace zentra
