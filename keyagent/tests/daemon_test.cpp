#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent_fixture.h"
#include "testsupport/run_program.h"

namespace {

using katest::AgentTree;
using katest::AsAgentUser;
using katest::SetKey;
using katest::TestTree;

std::string Replace(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

class Daemon : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!katest::CanSwitchUser()) {
            GTEST_SKIP() << "needs root and setpriv to run the agent as an unprivileged user";
        }
        program_ = testsupport::BuiltProgram("keyagent");
        env_ = {"HOME=" + agent_.Path("home"), "ZENTRA_SYSROOT=" + agent_.Tree().Root(), "ZENTRA_SLEEP_SCALE=0.05",
                "KEYAGENT_TEST_PLUGIN_LOG=" + agent_.Path("home/plugin.log")};
    }

    // Puts a test plug-in where the agent looks for its scenario library.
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
    std::string WriteSigned(const std::string &text)
    {
        std::string conf = agent_.Tree().Write("conf.ini", text);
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

    std::string RunLog() const { return TestTree::Read(agent_.Path("logs/keyagent_run.log")); }
    std::string OpLog() const { return TestTree::Read(agent_.Path("logs/keyagent_operation.log")); }

    AgentTree agent_;
    std::string program_;
    std::vector<std::string> env_;
};

TEST_F(Daemon, StartsLoadsThePluginAndStopsOnSigterm)
{
    for (const char *plugin : {"libkeyagent_test_plugin.so", "libkeyvault.so"}) {
        InstallPlugin(plugin, "libkeyvault.so");
        std::filesystem::remove(agent_.Path("logs/keyagent_run.log"));
        std::string conf = WriteSigned(agent_.ConfText());
        std::vector<std::string> argv = AsAgentUser({program_, conf, agent_.KsfPath()});
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (const std::string &e : env_) {
                putenv(strdup(e.c_str()));
            }
            std::vector<char *> raw;
            for (std::string &a : argv) {
                raw.push_back(a.data());
            }
            raw.push_back(nullptr);
            execv(raw[0], raw.data());
            _exit(127);
        }
        bool started = false;
        for (int i = 0; i < 300 && !started; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            started = RunLog().find("keyagent started.") != std::string::npos;
        }
        EXPECT_TRUE(started) << plugin << "\n" << RunLog();
        if (std::string(plugin) == "libkeyagent_test_plugin.so") {
            EXPECT_NE(RunLog().find("[test plug-in loaded]"), std::string::npos);
        }
        ASSERT_EQ(kill(pid, SIGTERM), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << plugin;
        EXPECT_NE(OpLog().find("keyagent will exit."), std::string::npos) << OpLog();
    }
}

TEST_F(Daemon, Dispatch)
{
    agent_.GiveToAgentUser();
    std::string usage = TestTree::Read(testsupport::SourcePath("keyagent/tests/golden/usage.txt"));
    std::string expectedUsage = Replace(usage, "PROGRAM", program_);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    std::vector<std::string> sixteen(16, "x");
    const std::vector<Case> cases = {
        {{"-V"}, 255, "KeyGuard keyagent version: 24.1.0\n"},
        {{"--version"}, 255, "KeyGuard keyagent version: 24.1.0\n"},
        {{"-h"}, 255, expectedUsage},
        {{"--help"}, 255, expectedUsage},
        {{"conf.ini"}, 255, expectedUsage},
        {sixteen, 255, expectedUsage},
        {{}, 255, expectedUsage},
    };
    for (const Case &c : cases) {
        testsupport::ProgramResult r = Run(c.args);
        EXPECT_EQ(r.exitStatus, c.status) << c.args.size();
        EXPECT_EQ(r.out, c.out) << (c.args.empty() ? "" : c.args[0]);
    }
    testsupport::ProgramResult editor = Run({"a", "b", "c"});
    EXPECT_EQ(editor.exitStatus, 111);
    EXPECT_NE(editor.out.find("Usage2:"), std::string::npos);

    testsupport::ProgramResult root = Run({"-V"}, false);
    EXPECT_EQ(root.exitStatus, 255);
    EXPECT_EQ(root.out, "root user is not allowed to run keyagent.\n");
}

TEST_F(Daemon, StartRefusals)
{
    InstallPlugin("libkeyagent_test_plugin.so", "libkeyvaulttee.so");
    struct Case {
        const char *what;
        std::string text;
        const char *logged;
    };
    std::string base = agent_.ConfText();
    const Case cases[] = {
        {"tee without ProcRegisterMsg", SetKey(base, "SCENARIO", "Position", "keyvaulttee"),
         "Can't find ProcRegisterMsg in libkeyvaulttee.so."},
        {"no plug-in", base, "Open libkeyvault.so failed"},
        {"Position with a blank", SetKey(base, "SCENARIO", "Position", "keyvault "), "Get scenario info failed."},
    };
    for (const Case &c : cases) {
        std::filesystem::remove(agent_.Path("logs/keyagent_run.log"));
        std::string conf = WriteSigned(c.text);
        testsupport::ProgramResult r = Run({conf, agent_.KsfPath()});
        EXPECT_EQ(r.exitStatus, 255) << c.what;
        EXPECT_NE(RunLog().find(c.logged), std::string::npos) << c.what << "\n" << RunLog();
    }
    // A refused Position loads nothing.
    EXPECT_EQ(RunLog().find("test plug-in loaded"), std::string::npos);

    std::string conf = WriteSigned(base);
    std::string text = TestTree::Read(conf);
    text[text.find("1024")] = '2';
    agent_.Tree().Write("conf.ini", text);
    agent_.GiveToAgentUser();
    testsupport::ProgramResult tampered = Run({conf, agent_.KsfPath()});
    EXPECT_EQ(tampered.exitStatus, 255);
    EXPECT_NE(RunLog().find("Verify config failed 92"), std::string::npos) << RunLog();
}

TEST_F(Daemon, LongKeyStorePathFailsTheBackupStep)
{
    std::string dir = agent_.Path("ks/");
    std::string name(250 - dir.size(), 'k');
    std::string ksf = dir + name;
    ASSERT_EQ(ksf.size(), 250u);
    std::string conf = WriteSigned(agent_.ConfText());
    agent_.Tree().Write("ks/" + name, "x");
    agent_.GiveToAgentUser();
    testsupport::ProgramResult r = Run({conf, ksf});
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_NE(r.out.find("Generate backup ksf path failed."), std::string::npos) << r.out;
}

}  // namespace

namespace {

TEST(AgentExports, SharedLayerIsExportedToPlugins)
{
    std::set<std::string> names = testsupport::DefinedDynamicSymbols(testsupport::BuiltProgram("keyagent"));
    for (const char *name : {"LogMsg", "SecLogMsg", "OpLogMsg", "g_logWrapper", "g_defaultConf", "InitTlvBaseList",
                             "SetData2Tlv", "SetInt2Tlv", "TlvSerialization", "FreeList", "MallocBytes",
                             "GetRandomNum", "GetKeyagentState", "QuillEncryptData"}) {
        EXPECT_EQ(names.count(name), 1u) << name;
    }
    EXPECT_EQ(names.count("main"), 0u);
    std::set<std::string> plugin = testsupport::DefinedDynamicSymbols(testsupport::BuiltLibrary("libkeyvault.so"));
    EXPECT_EQ(plugin.count("ProcCfsMsg"), 1u);
    // The shared layer stays the agent's: one set of log files and state.
    EXPECT_EQ(plugin.count("LogMsg"), 0u);
    EXPECT_EQ(plugin.count("g_logWrapper"), 0u);
}

}  // namespace
