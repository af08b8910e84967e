// What the framework's tests share: a temporary host tree (which also keeps
// the HDC channels of one test apart from every other test's), a machine
// description, the device log file, and peer processes started in the
// background.
#ifndef ZDX_TESTS_FIXTURE_H
#define ZDX_TESTS_FIXTURE_H

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <utility>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/run_program.h"
#include "testsupport/sysroot.h"
#include "testsupport/wait.h"

namespace zdxtest {

// A program running beside the test; killed and reaped at the end of scope
// unless it was waited for.
class Peer {
public:
    explicit Peer(const std::vector<std::string> &argv)
    {
        std::vector<char *> args;
        for (const auto &a : argv) {
            args.push_back(const_cast<char *>(a.c_str()));
        }
        args.push_back(nullptr);
        pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // Goes with the test, also when the test dies.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) {
                _exit(127);
            }
            testsupport::ExecProgram(args.data());
            _exit(127);
        }
    }
    ~Peer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    pid_t Pid() const { return pid_; }
    // Exit status, or -1 when it did not end within the time.
    int Wait(int seconds = 30)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
            int status = 0;
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
};

class ZdxTest : public ::testing::Test {
protected:
    ZdxTest()
        : machineEnv_("ZENTRA_SIM_MACHINE", root_.Path("/machine")),
          logEnv_("ZENTRA_SIM_YLOG", root_.Path("/ylog.txt")),
          levelEnv_("ZENTRA_SIM_YLOG_LEVEL", "0")
    {
        WriteMachine("");
    }

    // Two chips (0 and 1) and the [hdc] keys given.
    void WriteMachine(const std::string &hdcKeys, const std::string &more = "")
    {
        // The stand-in notices a rewrite by size and time: write a fresh file.
        std::string tmp = root_.Path("/machine.tmp");
        std::ofstream(tmp) << "[machine]\n[chip 0]\n[chip 1]\n[hdc]\n" << hdcKeys << "\n" << more << "\n";
        std::rename(tmp.c_str(), root_.Path("/machine").c_str());
    }

    std::string Log() const
    {
        std::ifstream in(root_.Path("/ylog.txt"));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool Logged(const std::string &text) const { return Log().find(text) != std::string::npos; }

    std::string Program(const std::string &name) const { return testsupport::BuiltProgram(name); }

    testsupport::Sysroot root_;
    testsupport::ScopedEnv machineEnv_;
    testsupport::ScopedEnv logEnv_;
    testsupport::ScopedEnv levelEnv_;
};

// Retries until the callable gives true or the time is over.
template <typename Fn>
bool Eventually(Fn &&fn, int ms = 10000)
{
    return testsupport::WaitUntil(std::forward<Fn>(fn), std::chrono::milliseconds(ms));
}

}  // namespace zdxtest

#endif
