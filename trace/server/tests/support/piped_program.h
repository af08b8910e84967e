// Programs running beside a test and driven through their standard input:
// the host test client (ztrace_host_client) and the server harness.
#ifndef ZTRACE_SERVER_TESTS_PIPED_PROGRAM_H
#define ZTRACE_SERVER_TESTS_PIPED_PROGRAM_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/run_program.h"

extern char **environ;

namespace ztrace_test {

// How long a test waits for an answer line. The programs here bound every
// wait of their own and always answer, so this only catches one that hangs:
// it must outlast their waits on a loaded machine. A read given up before
// the answer came leaves that answer in the pipe, where the next command
// would take it for its own.
constexpr int kAnswerWaitMs = 60000;

// A program running beside a test with its standard input and output on
// pipes: commands written, answer lines read back with a time limit.
class PipedProgram {
public:
    explicit PipedProgram(const std::vector<std::string> &argv)
    {
        int in[2];
        int out[2];
        if (argv.empty() || pipe2(in, O_CLOEXEC) != 0) {
            return;
        }
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const std::vector<std::string> command = testsupport::CommandFor(argv);
        std::vector<char *> args;
        for (const std::string &a : command) {
            args.push_back(const_cast<char *>(a.c_str()));
        }
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
    }
    ~PipedProgram()
    {
        if (Wait(5000) < 0 && pid_ > 0) {
            kill(pid_, SIGKILL);  // stuck: the test has failed already
            waitpid(pid_, nullptr, 0);
        }
        if (fromChild_ >= 0) {
            close(fromChild_);
        }
    }
    PipedProgram(const PipedProgram &) = delete;
    PipedProgram &operator=(const PipedProgram &) = delete;

    pid_t Pid() const { return pid_; }

    void Send(const std::string &command)
    {
        const std::string line = command + "\n";
        (void)!write(toChild_, line.data(), line.size());
    }

    // One command and its one answer line ("" when none came in time).
    std::string Ask(const std::string &command, int waitMs = kAnswerWaitMs)
    {
        Send(command);
        return ReadLine(waitMs);
    }

    std::string ReadLine(int waitMs = kAnswerWaitMs)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        for (;;) {
            size_t nl = pending_.find('\n');
            if (nl != std::string::npos) {
                std::string line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{fromChild_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return "";
            }
            char buf[4096];
            ssize_t n = read(fromChild_, buf, sizeof buf);
            if (n <= 0) {
                return "";
            }
            pending_.append(buf, static_cast<size_t>(n));
        }
    }

    // Ends its input (the programs here stop on that) and waits: the exit
    // status, 128 + signal, or -1 when it did not end in time.
    int Wait(int waitMs = 10000)
    {
        if (toChild_ >= 0) {
            close(toChild_);
            toChild_ = -1;
        }
        if (pid_ <= 0) {
            return status_;
        }
        for (int i = 0; i < waitMs / 10; i++) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return status_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string pending_;
};

// The host test client; its commands are listed in ztrace_host_client.cpp.
class HostClientProcess : public PipedProgram {
public:
    HostClientProcess() : PipedProgram({testsupport::BuiltProgram("ztrace_host_client")}) {}

    // A short-link command: every reply line up to the one that ends it.
    std::vector<std::string> AskShort(const std::string &command, int waitMs = kAnswerWaitMs)
    {
        Send(command);
        std::vector<std::string> lines;
        for (;;) {
            std::string line = ReadLine(waitMs);
            lines.push_back(line);
            if (line.empty() || line == "marker" || line == "closed" || line == "timeout" ||
                line.rfind("rc ", 0) == 0 || line.find("failed") != std::string::npos) {
                return lines;
            }
        }
    }

    // Says hello to `dev` until a server answers (it starts in the background).
    bool WaitForServer(int dev)
    {
        for (int i = 0; i < 200; i++) {
            std::vector<std::string> lines = AskShort("hello " + std::to_string(dev));
            if (lines.back() == "marker") {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};

}  // namespace ztrace_test

#endif
