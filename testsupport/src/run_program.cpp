/*
 * Starts programs for tests and captures what they print, and builds paths into the build and
 * source trees. RunProgram passes its arguments through CommandFor, forks, and serves the three
 * pipes from one poll loop until they are closed; only then does it collect the exit status.
 * DefinedDynamicSymbols runs nm through it, and WithoutSanitizerBuildExports filters a set of
 * names such as that one. ExecProgram makes the same emulator choice as CommandFor, but replaces
 * the calling process.
 */
#include "testsupport/run_program.h"

#include "seam/emulator.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace {

// Only an unset variable takes the fallback; one set to empty text is returned as it is.
std::string EnvOr(const char *name, const char *fallback)
{
    const char *v = std::getenv(name);
    return v != nullptr ? v : fallback;
}

}  // namespace

std::string BuiltPath(const std::string &relative)
{
    return EnvOr("ZENTRA_BUILD_DIR", ZENTRA_BUILD_DIR_DEFAULT) + "/" + relative;
}

std::string BuiltProgram(const std::string &name)
{
    return BuiltPath("bin/" + name);
}

std::string BuiltLibrary(const std::string &name)
{
    return BuiltPath("lib/" + name);
}

std::string SourcePath(const std::string &relative)
{
    return EnvOr("ZENTRA_SOURCE_DIR", ZENTRA_SOURCE_DIR_DEFAULT) + "/" + relative;
}

std::set<std::string> DefinedDynamicSymbols(const std::string &path)
{
    ProgramResult r = RunProgram({"/usr/bin/nm", "-D", "--defined-only", path});
    std::set<std::string> names;
    if (r.exitStatus != 0) {
        return names;
    }
    std::istringstream lines(r.out);
    std::string addr, type, name;
    // Reads three words at a time, so it relies on each line of nm holding address, type and name.
    while (lines >> addr >> type >> name) {
        names.insert(name);
    }
    return names;
}

bool SanitizerBuildExport(const std::string &name)
{
#ifdef ZENTRA_SANITIZER_EXPORTS_MAP
    // Built on the first call and kept for the process; a map that cannot be opened leaves the
    // list empty.
    static const std::vector<std::string> patterns = [] {
        // The map's global patterns: "__asan_*;" (a prefix) or an exact name.
        std::vector<std::string> found;
        std::ifstream map(ZENTRA_SANITIZER_EXPORTS_MAP);
        std::string word;
        bool global = false;
        while (map >> word) {
            if (word == "global:") {
                global = true;
            } else if (word == "local:" || word == "};") {
                global = false;
            } else if (global && word.size() > 1 && word.back() == ';') {
                found.push_back(word.substr(0, word.size() - 1));
            }
        }
        return found;
    }();
    for (const std::string &pattern : patterns) {
        // A trailing star compares only what stands before it: "__asan_*" has 8 characters, so the
        // first 7 must match and "__asan_init" passes.
        if (!pattern.empty() && pattern.back() == '*'
                ? name.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0
                : name == pattern) {
            return true;
        }
    }
    return name.rfind("_ZTIF", 0) == 0 || name.rfind("_ZTSF", 0) == 0;
#else
    (void)name;
    return false;
#endif
}

std::set<std::string> WithoutSanitizerBuildExports(const std::set<std::string> &names)
{
    std::set<std::string> kept;
    for (const std::string &name : names) {
        if (!SanitizerBuildExport(name)) {
            kept.insert(name);
        }
    }
    return kept;
}

int ExecProgram(char *const argv[])
{
    std::vector<std::string> emulated;
    if (argv != nullptr && argv[0] != nullptr && zentra::EmulatedCommand(argv[0], argv, &emulated)) {
        // The pointers lead into the strings of `emulated`, which must stay unchanged until execv
        // has read them.
        std::vector<char *> args;
        for (auto &a : emulated) {
            args.push_back(a.data());
        }
        args.push_back(nullptr);
        return execv(args[0], args.data());
    }
    return execv(argv[0], argv);
}

std::vector<std::string> CommandFor(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    for (const auto &a : argv) {
        args.push_back(const_cast<char *>(a.c_str()));
    }
    args.push_back(nullptr);
    std::vector<std::string> emulated;
    if (!argv.empty() && zentra::EmulatedCommand(argv[0].c_str(), args.data(), &emulated)) {
        return emulated;
    }
    return argv;
}

ProgramResult RunProgram(const std::vector<std::string> &argv, const ProgramOptions &opts)
{
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // A program of the build's own processor in a cross build's emulated
    // test run starts through the emulator (seam/emulator.h).
    std::vector<std::string> command = CommandFor(argv);
    std::vector<char *> args;
    for (auto &a : command) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        // dup2 leaves close-on-exec off on the copies, while the original pipe ends close at the
        // exec. The program therefore holds no write end of its own input and can see it end.
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        for (const auto &e : opts.env) {
            // putenv keeps the pointer itself; the child's copy of `opts` lives until the exec, so
            // the string stays valid.
            putenv(const_cast<char *>(e.c_str()));
        }
        if (!opts.workDir.empty() && chdir(opts.workDir.c_str()) != 0) {
            _exit(126);
        }
        execv(args[0], args.data());
        dprintf(STDERR_FILENO, "exec %s: %s\n", args[0], strerror(errno));
        _exit(127);
    }
    close(in[0]);
    // While the parent held a write end open, its reads would never report end of file and the
    // loop below would not finish.
    close(out[1]);
    close(err[1]);

    // Feed standard input and drain both outputs together so neither side
    // can block the other on a full pipe.
    ProgramResult r;
    size_t written = 0;
    int inFd = in[1];
    if (opts.stdinText.empty()) {
        // Closing at once gives the program end of file on its input; poll skips an entry whose
        // descriptor is -1.
        close(inFd);
        inFd = -1;
    } else {
        // Room in the pipe may be less than the text left, and a blocking write would then stop
        // the draining of the outputs.
        fcntl(inFd, F_SETFL, O_NONBLOCK);
    }
    // A program may end without reading its input; the write then fails with an error instead of
    // killing the test.
    signal(SIGPIPE, SIG_IGN);
    const bool stoppable = !opts.stopWhenOutputHas.empty();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(opts.stopDeadlineMs);
    bool termSent = false;
    bool killSent = false;
    int open = 2;
    while (open > 0 || inFd >= 0) {
        // Searches all output so far, so a text split over two reads is still found.
        if (stoppable && !termSent && r.out.find(opts.stopWhenOutputHas) != std::string::npos) {
            kill(pid, SIGTERM);
            termSent = true;
        }
        if (stoppable && !killSent && std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            killSent = true;
        }
        pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
        // The 50 ms limit lets a silent program's deadline be noticed; without a stop text, or
        // once SIGKILL is sent, the wait has no limit.
        if (poll(fds, 3, stoppable && !killSent ? 50 : -1) < 0 && errno != EINTR) {
            break;
        }
        char buf[4096];
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
                } else {
                    close(fds[i].fd);
                    (i == 0 ? out[0] : err[0]) = -1;
                    --open;
                }
            }
        }
        if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            // Goes on after a partial write: with 4096 of 10000 bytes taken, the next one starts
            // at offset 4096 with 5904 left.
            ssize_t n = write(inFd, opts.stdinText.data() + written, opts.stdinText.size() - written);
            if (n > 0) {
                written += static_cast<size_t>(n);
            }
            if (n <= 0 || written == opts.stdinText.size()) {
                close(inFd);
                inFd = -1;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A program ended by SIGTERM (15) gives 143, by SIGKILL (9) 137; the child's own 126 and 127
    // mean a failed chdir or exec.
    r.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

}  // namespace testsupport
