// The host test client (ztrace_host_client) running beside a test: commands
// written to its standard input, its answer lines read back with a time
// limit. It ends when the test closes its input.
#ifndef ZTRACE_SERVER_TESTS_HOST_CLIENT_PROCESS_H
#define ZTRACE_SERVER_TESTS_HOST_CLIENT_PROCESS_H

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

class HostClientProcess {
public:
    HostClientProcess()
    {
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const std::string path = testsupport::BuiltProgram("ztrace_host_client");
        char *argv[] = {const_cast<char *>(path.c_str()), nullptr};
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
    }
    ~HostClientProcess()
    {
        close(toChild_);
        close(fromChild_);
        if (pid_ <= 0) {
            return;
        }
        // It leaves when its input ends; a client stuck in a read is killed.
        for (int i = 0; i < 500; i++) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    HostClientProcess(const HostClientProcess &) = delete;
    HostClientProcess &operator=(const HostClientProcess &) = delete;

    pid_t Pid() const { return pid_; }

    // One command and its one answer line ("" when none came in time).
    std::string Ask(const std::string &command, int waitMs = 10000)
    {
        Send(command);
        return ReadLine(waitMs);
    }

    // A short-link command: every reply line up to the one that ends it.
    std::vector<std::string> AskShort(const std::string &command, int waitMs = 10000)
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

private:
    void Send(const std::string &command)
    {
        const std::string line = command + "\n";
        (void)!write(toChild_, line.data(), line.size());
    }

    std::string ReadLine(int waitMs)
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

    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string pending_;
};

}  // namespace ztrace_test

#endif
