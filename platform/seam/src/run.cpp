#include "seam/run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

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

void ReadOutput(int fd, size_t maxOutput, std::string &output)
{
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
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
    if (opts.capture) {
        ReadOutput(fds.outRead, opts.maxOutput, r.output);
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) {
            r.started = false;
            return r;
        }
    }
    if (WIFSIGNALED(st)) {
        r.signaled = true;
    } else if (WIFEXITED(st)) {
        r.status = WEXITSTATUS(st);
    }
    return r;
}

}  // namespace zentra
