// The real keyagent program run by a test as an unprivileged user on an
// AgentTree: plug-ins installed where it looks for them, configurations
// signed with the tree's key store, a background start and a SIGTERM stop.
#ifndef KEYAGENT_TESTS_DAEMON_FIXTURE_H
#define KEYAGENT_TESTS_DAEMON_FIXTURE_H

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent_fixture.h"
#include "testsupport/run_program.h"

namespace katest {

class DaemonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!CanSwitchUser()) {
            GTEST_SKIP() << "needs root and setpriv to run the agent as an unprivileged user";
        }
        program_ = testsupport::BuiltProgram("keyagent");
        env_ = {"HOME=" + agent_.Path("home"), "ZENTRA_SYSROOT=" + agent_.Tree().Root(), "ZENTRA_SLEEP_SCALE=0.05",
                "KEYAGENT_TEST_PLUGIN_LOG=" + agent_.Path("home/plugin.log")};
    }

    void TearDown() override
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Puts a built plug-in where the agent looks for its scenario library.
    void InstallPlugin(const std::string &built, const std::string &as)
    {
        std::string libDir = std::filesystem::canonical(std::filesystem::path(program_).parent_path() / "../lib");
        std::string target = agent_.Tree().Root() + libDir + "/" + as;
        std::filesystem::create_directories(std::filesystem::path(target).parent_path());
        std::filesystem::copy_file(testsupport::BuiltLibrary(built), target,
                                   std::filesystem::copy_options::overwrite_existing);
    }

    // Writes the configuration, signs it with the key store as the agent's
    // user and hands the tree over.
    std::string WriteSigned(const std::string &text, const std::string &rel = "conf.ini")
    {
        std::string conf = agent_.Tree().Write(rel, text);
        agent_.GiveToAgentUser();
        testsupport::ProgramOptions opts;
        opts.env = env_;
        testsupport::ProgramResult r = testsupport::RunProgram(
            AsAgentUser({testsupport::BuiltProgram("keyagent_conf_signer"), conf, agent_.KsfPath()}), opts);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        return conf;
    }

    testsupport::ProgramResult Run(const std::vector<std::string> &args, bool asAgent = true)
    {
        std::vector<std::string> argv = {program_};
        argv.insert(argv.end(), args.begin(), args.end());
        testsupport::ProgramOptions opts;
        opts.env = env_;
        return testsupport::RunProgram(asAgent ? AsAgentUser(argv) : argv, opts);
    }

    // Starts the daemon on a signed configuration in the background and
    // waits until its main loop runs.
    bool Start(const std::string &confText)
    {
        std::string conf = WriteSigned(confText);
        const size_t startedBefore = Count(RunLog(), "keyagent started.");
        std::vector<std::string> argv = AsAgentUser({program_, conf, agent_.KsfPath()});
        pid_ = fork();
        if (pid_ == 0) {
            if (fdLimit_ != 0) {
                struct rlimit limit {fdLimit_, fdLimit_};
                setrlimit(RLIMIT_NOFILE, &limit);
            }
            for (const std::string &e : env_) {
                putenv(strdup(e.c_str()));
            }
            std::vector<char *> raw;
            for (std::string &a : argv) {
                raw.push_back(a.data());
            }
            raw.push_back(nullptr);
            testsupport::ExecProgram(raw.data());
            _exit(127);
        }
        return pid_ > 0 && WaitFor([&] { return Count(RunLog(), "keyagent started.") > startedBefore; });
    }

    // Sends SIGTERM and returns the exit status (-1 unless it exited).
    int Stop()
    {
        if (pid_ <= 0) {
            return -1;
        }
        kill(pid_, SIGTERM);
        return Wait();
    }

    int Wait()
    {
        int status = 0;
        pid_t got = waitpid(pid_, &status, 0);
        pid_ = -1;
        return got > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    static bool Contains(const std::string &text, const std::string &part)
    {
        return text.find(part) != std::string::npos;
    }

    static size_t Count(const std::string &text, const std::string &part)
    {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
            ++n;
        }
        return n;
    }

    static bool WaitFor(const std::function<bool()> &done, int timeoutMs = 30000)
    {
        for (int waited = 0; waited < timeoutMs; waited += 20) {
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return done();
    }

    std::string RunLog() const { return TestTree::Read(agent_.Path("logs/keyagent_run.log")); }
    std::string SecLog() const { return TestTree::Read(agent_.Path("logs/keyagent_security.log")); }
    std::string OpLog() const { return TestTree::Read(agent_.Path("logs/keyagent_operation.log")); }

    AgentTree agent_;
    std::string program_;
    std::vector<std::string> env_;
    pid_t pid_ = -1;
    // Descriptor limit of the next Start (0: the test's own).
    rlim_t fdLimit_ = 0;
};

}  // namespace katest

#endif
