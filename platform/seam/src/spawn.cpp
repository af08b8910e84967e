#include "seam/spawn.h"

#include "seam/emulator.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
#define ZENTRA_SPAWN_CLOSEFROM 1
#endif

namespace zentra {

namespace internal {

namespace {

// Parses a /proc/self/fd entry name; -1 for "." and "..".
int DescriptorOf(const char *name)
{
    int fd = 0;
    if (*name == '\0') {
        return -1;
    }
    for (; *name != '\0'; ++name) {
        if (*name < '0' || *name > '9' || fd > (INT32_MAX - 9) / 10) {
            return -1;
        }
        fd = fd * 10 + (*name - '0');
    }
    return fd;
}

// Closes the listed descriptors from `first` up; true when it closed any.
// The listing is read with getdents64, which neither allocates nor locks.
bool CloseListed(int dir, int first)
{
    alignas(8) char buf[4096];
    bool closed = false;
    for (;;) {
        long n = syscall(SYS_getdents64, dir, buf, sizeof(buf));
        if (n <= 0) {
            return closed;
        }
        for (long off = 0; off < n;) {
            const auto *entry = reinterpret_cast<const struct dirent64 *>(buf + off);
            int fd = DescriptorOf(entry->d_name);
            if (fd >= first && fd != dir) {
                (void)close(fd);
                closed = true;
            }
            off += entry->d_reclen;
        }
    }
}

}  // namespace

void CloseDescriptorsFrom(int first, bool useCloseRange)
{
#ifdef SYS_close_range
    if (useCloseRange && syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, 0) == 0) {
        return;
    }
#else
    (void)useCloseRange;
#endif
    int dir = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        // Closing entries while listing them may skip some; list again from
        // the start until a pass finds nothing left.
        while (CloseListed(dir, first)) {
            (void)lseek(dir, 0, SEEK_SET);
        }
        (void)close(dir);
        return;
    }
    // Neither close_range nor /proc: the slow sweep is all that is left.
    struct rlimit lim;
    long top = (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
                   ? static_cast<long>(lim.rlim_cur)
                   : 1024;
    for (long fd = first; fd < top; ++fd) {
        (void)close(static_cast<int>(fd));
    }
}

}  // namespace internal

namespace {

char *const *EnvOf(const SpawnRequest &req)
{
    return req.envp != nullptr ? req.envp : environ;
}

#ifdef ZENTRA_SPAWN_CLOSEFROM

int SpawnProgram(const SpawnRequest &req, pid_t *pid)
{
    posix_spawn_file_actions_t actions;
    int err = posix_spawn_file_actions_init(&actions);
    if (err != 0) {
        return err;
    }
    // The folder's descriptor is entered first, before a standard
    // descriptor is put in its place or the close-from action closes it.
    if (req.workDirFd >= 0) {
        err = posix_spawn_file_actions_addfchdir_np(&actions, req.workDirFd);
    }
    const int sources[] = {req.stdinFd, req.stdoutFd, req.stderrFd};
    for (int target = 0; target < 3 && err == 0; ++target) {
        if (sources[target] >= 0) {
            err = posix_spawn_file_actions_adddup2(&actions, sources[target], target);
        }
    }
    if (err == 0) {
        err = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    }
    if (err == 0 && req.workDirFd < 0 && req.workDir != nullptr) {
        err = posix_spawn_file_actions_addchdir_np(&actions, req.workDir);
    }
    posix_spawnattr_t attr;
    bool haveAttr = false;
    if (err == 0 && (req.newSession || req.newGroup)) {
        err = posix_spawnattr_init(&attr);
        haveAttr = err == 0;
        if (err == 0 && req.newSession) {
            err = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
        } else if (err == 0) {
            err = posix_spawnattr_setpgroup(&attr, 0);
            if (err == 0) {
                err = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
            }
        }
    }
    if (err == 0) {
        auto start = req.searchPath ? posix_spawnp : posix_spawn;
        err = start(pid, req.program, &actions, haveAttr ? &attr : nullptr, req.argv, EnvOf(req));
    }
    if (haveAttr) {
        posix_spawnattr_destroy(&attr);
    }
    posix_spawn_file_actions_destroy(&actions);
    return err;
}

#else

// A C library without the close-from file action: fork, set the standard
// descriptors, close the rest, execute. The child reports a failed exec
// through a close-on-exec pipe, so the caller learns it as posix_spawn tells.
int SpawnProgram(const SpawnRequest &req, pid_t *pid)
{
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        return errno;
    }
    pid_t child = fork();
    if (child < 0) {
        int err = errno;
        (void)close(report[0]);
        (void)close(report[1]);
        return err;
    }
    if (child == 0) {
        // Entered first: the folder's descriptor may be one of those
        // replaced or closed below.
        if (req.workDirFd >= 0 && fchdir(req.workDirFd) != 0) {
            int err = errno;
            (void)write(report[1], &err, sizeof(err));
            _exit(127);
        }
        const int sources[] = {req.stdinFd, req.stdoutFd, req.stderrFd};
        for (int target = 0; target < 3; ++target) {
            if (sources[target] >= 0) {
                (void)dup2(sources[target], target);
            }
        }
        // Keep the report pipe: it closes itself on a successful exec.
        int keep = report[1];
        if (keep != 3 && dup2(keep, 3) == 3) {
            (void)fcntl(3, F_SETFD, FD_CLOEXEC);
            keep = 3;
        }
        internal::CloseDescriptorsFrom(keep + 1, true);
        if ((req.newSession && setsid() < 0) || (!req.newSession && req.newGroup && setpgid(0, 0) != 0) ||
            (req.workDirFd < 0 && req.workDir != nullptr && chdir(req.workDir) != 0)) {
            int err = errno;
            (void)write(keep, &err, sizeof(err));
            _exit(127);
        }
        if (req.searchPath) {
            (void)execvpe(req.program, req.argv, EnvOf(req));
        } else {
            (void)execve(req.program, req.argv, EnvOf(req));
        }
        int err = errno;
        (void)write(keep, &err, sizeof(err));
        _exit(127);
    }
    (void)close(report[1]);
    int err = 0;
    ssize_t n;
    do {
        n = read(report[0], &err, sizeof(err));
    } while (n < 0 && errno == EINTR);
    (void)close(report[0]);
    if (n == static_cast<ssize_t>(sizeof(err))) {
        (void)waitpid(child, nullptr, 0);
        return err;
    }
    *pid = child;
    return 0;
}

#endif

}  // namespace

int Spawn(const SpawnRequest &req, pid_t *pid)
{
    if (req.program == nullptr || req.argv == nullptr || req.argv[0] == nullptr || pid == nullptr) {
        return EINVAL;
    }
    std::vector<std::string> command;
    // A path (with a '/') is never looked up in PATH, searchPath or not.
    if (EmulatedCommand(req.program, req.argv, &command)) {
        std::vector<char *> args;
        for (std::string &a : command) {
            args.push_back(a.data());
        }
        args.push_back(nullptr);
        SpawnRequest emulated = req;
        emulated.program = args[0];
        emulated.argv = args.data();
        emulated.searchPath = std::strchr(args[0], '/') == nullptr;
        return SpawnProgram(emulated, pid);
    }
    return SpawnProgram(req, pid);
}

bool SpawnCouldNotCreate(int err)
{
    return err == EAGAIN || err == ENOMEM;
}

}  // namespace zentra
