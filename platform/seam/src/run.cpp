#include "seam/run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace zentra {

namespace {

void CloseFrom(int first)
{
    struct rlimit lim;
    long top = 1024;
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
        top = static_cast<long>(lim.rlim_cur);
    }
    for (long fd = first; fd < top; ++fd) {
        close(static_cast<int>(fd));
    }
}

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void Child(const char *program, char *const argv[], const RunOptions &opts, int inFd, int outFd)
{
    int devNull = open("/dev/null", O_RDWR);
    if (inFd >= 0) {
        dup2(inFd, STDIN_FILENO);
    } else if (!opts.keepStdin && devNull >= 0) {
        dup2(devNull, STDIN_FILENO);
    }
    if (outFd >= 0) {
        dup2(outFd, STDOUT_FILENO);
        dup2(outFd, STDERR_FILENO);
    } else if (opts.silent && devNull >= 0) {
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
    }
    CloseFrom(3);
    if (opts.searchPath) {
        execvp(program, argv);
    } else {
        execv(program, argv);
    }
    _exit(opts.execFailStatus < 0 ? (errno & 0xff) : opts.execFailStatus);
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

    // The input is written before the child exists: a pipe holds PIPE_BUF
    // bytes without a reader, and a child that never reads cannot make the
    // write fail with SIGPIPE.
    int inFds[2] = {-1, -1};
    if (!opts.input.empty()) {
        if (opts.input.size() > PIPE_BUF || pipe2(inFds, O_CLOEXEC) != 0) {
            return r;
        }
        ssize_t n = write(inFds[1], opts.input.data(), opts.input.size());
        close(inFds[1]);
        if (n != static_cast<ssize_t>(opts.input.size())) {
            close(inFds[0]);
            return r;
        }
    }
    int pipeFds[2] = {-1, -1};
    if (opts.capture && pipe2(pipeFds, O_CLOEXEC) != 0) {
        if (inFds[0] >= 0) {
            close(inFds[0]);
        }
        return r;
    }
    pid_t pid = fork();
    if (pid < 0) {
        if (opts.capture) {
            close(pipeFds[0]);
            close(pipeFds[1]);
        }
        if (inFds[0] >= 0) {
            close(inFds[0]);
        }
        return r;
    }
    if (pid == 0) {
        Child(program.c_str(), args.data(), opts, inFds[0], opts.capture ? pipeFds[1] : -1);
    }
    if (inFds[0] >= 0) {
        close(inFds[0]);
    }
    r.started = true;
    if (opts.capture) {
        close(pipeFds[1]);
        char buf[4096];
        for (;;) {
            ssize_t n = read(pipeFds[0], buf, sizeof(buf));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            size_t room = opts.maxOutput > r.output.size() ? opts.maxOutput - r.output.size() : 0;
            r.output.append(buf, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
        }
        close(pipeFds[0]);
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
