/*
 * Runs the built keyagent program from outside and judges it by exit status, output, log files and
 * exported symbols. The Daemon tests build a tree with DaemonTest, install a plug-in where one is
 * wanted, write a signed configuration and then either Start and Stop the agent in the background
 * or Run it to its end as the unprivileged user. The order matters: a test that tampers with a
 * configuration does so after WriteSigned and gives the tree to the agent's user again before
 * running. These tests are skipped where the user cannot be switched, while the symbol test at the
 * end needs no such setup.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent_fixture.h"
#include "daemon_fixture.h"
#include "testsupport/run_program.h"

namespace {

using katest::AgentTree;
using katest::AsAgentUser;
using katest::SetKey;
using katest::TestTree;

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. from must not be empty, since an empty string is found at every position and
// the loop would not end.
std::string Replace(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

using Daemon = katest::DaemonTest;

TEST_F(Daemon, StartsLoadsThePluginAndStopsOnSigterm)
{
    for (const char *plugin : {"libkeyagent_test_plugin.so", "libkeyvault.so"}) {
        // Both libraries are installed under the one name the agent opens for Position keyvault;
        // the second round overwrites the first.
        InstallPlugin(plugin, "libkeyvault.so");
        // With the old log gone, the plug-in's line searched for below must come from this start.
        std::filesystem::remove(agent_.Path("logs/keyagent_run.log"));
        EXPECT_TRUE(Start(agent_.ConfText())) << plugin << "\n" << RunLog();
        if (std::string(plugin) == "libkeyagent_test_plugin.so") {
            EXPECT_NE(RunLog().find("[test plug-in loaded]"), std::string::npos);
        }
        EXPECT_EQ(Stop(), 0) << plugin;
        EXPECT_NE(OpLog().find("keyagent will exit."), std::string::npos) << OpLog();
    }
}

TEST_F(Daemon, Dispatch)
{
    // No configuration is written here, so WriteSigned does not hand over the tree and the test
    // has to do it.
    agent_.GiveToAgentUser();
    std::string usage = TestTree::Read(testsupport::SourcePath("keyagent/tests/golden/usage.txt"));
    // The golden text has PROGRAM where the usage names the program, because the build path
    // differs between machines.
    std::string expectedUsage = Replace(usage, "PROGRAM", program_);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    std::vector<std::string> sixteen(16, "x");
    // Help and version also end with 255, as wrong arguments do, so the output is what tells these
    // cases apart.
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
    // Three arguments that fit no command reach the configuration editor, which answers with its
    // own usage text and 111 in place of 255.
    testsupport::ProgramResult editor = Run({"a", "b", "c"});
    EXPECT_EQ(editor.exitStatus, 111);
    EXPECT_NE(editor.out.find("Usage2:"), std::string::npos);

    // Run directly as root, without the switch of user. The status equals that of a normal -V, so
    // only the message proves the refusal, and it comes before the version is printed.
    testsupport::ProgramResult root = Run({"-V"}, false);
    EXPECT_EQ(root.exitStatus, 255);
    EXPECT_EQ(root.out, "root user is not allowed to run keyagent.\n");
}

TEST_F(Daemon, StartRefusals)
{
    // Only the tee name is installed. The first case therefore finds a library that lacks a
    // function, and the second, with Position keyvault, finds no library.
    InstallPlugin("libkeyagent_test_plugin.so", "libkeyvaulttee.so");
    struct Case {
        const char *what;
        std::string text;
        const char *logged;
    };
    std::string base = agent_.ConfText();
    // The refused Position has to stay last, because the check after the loop reads the log of the
    // final round.
    const Case cases[] = {
        {"tee without ProcRegisterMsg", SetKey(base, "SCENARIO", "Position", "keyvaulttee"),
         "Can't find ProcRegisterMsg in libkeyvaulttee.so."},
        {"no plug-in", base, "Open libkeyvault.so failed"},
        {"Position with a blank", SetKey(base, "SCENARIO", "Position", "keyvault "), "Get scenario info failed."},
    };
    for (const Case &c : cases) {
        // Each round starts without a run log, so a message left by an earlier case cannot satisfy
        // this one.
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
    // Changes 1024 to 2024 after signing, so the stored HMAC no longer matches.
    text[text.find("1024")] = '2';
    agent_.Tree().Write("conf.ini", text);
    agent_.GiveToAgentUser();
    testsupport::ProgramResult tampered = Run({conf, agent_.KsfPath()});
    EXPECT_EQ(tampered.exitStatus, 255);
    // A refused file never chose the logs: the refusal is in the default ones.
    std::string defaultRunLog = TestTree::Read(agent_.Path("home/.keyagent_log/keyagent_run.log"));
    EXPECT_NE(defaultRunLog.find("Verify config failed 92"), std::string::npos) << defaultRunLog;
}

// Every file below a folder with its bytes.
std::map<std::string, std::string> Contents(const std::string &dir)
{
    std::map<std::string, std::string> files;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir)) {
        // Entries that are not regular files get a fixed text, so a folder that appears or
        // vanishes also makes two results differ.
        files[e.path().string()] = e.is_regular_file() ? TestTree::Read(e.path().string()) : "(not a file)";
    }
    return files;
}

// A configuration changed after signing names other log folders and limits
// that would rotate and prune at once. Each personality refuses it before
// it touches either folder.
TEST_F(Daemon, UnverifiedConfigurationLeavesTheLogFoldersAlone)
{
    InstallPlugin("libkeyagent_test_plugin.so", "libkeyvault.so");
    std::string conf = WriteSigned(agent_.ConfText());
    std::string other = agent_.Tree().MakeDir("other");
    for (const std::string &dir : {std::string("logs"), std::string("other")}) {
        // 600 characters and a newline are 601 bytes, above the MaxLogSize of 512 set below, and
        // three dated logs exceed a MaxLogFileNum of 1. Had the new limits been applied, the
        // folders would have changed.
        agent_.Tree().Write(dir + "/keyagent_run.log", std::string(600, 'x') + "\n", 0600);
        for (int day = 1; day <= 3; ++day) {
            agent_.Tree().Write(dir + "/keyagent_run.2020-01-0" + std::to_string(day) + "-00-00-00.log",
                                "old " + std::to_string(day) + "\n", 0400);
        }
    }
    // Starts from the signed text and keeps its FileCheckData, which no longer fits the edited
    // keys.
    std::string tampered = SetKey(SetKey(TestTree::Read(conf), "KEYAGENT_LOG", "MaxLogSize", "512"), "KEYAGENT_LOG",
                                  "MaxLogFileNum", "1");
    for (const char *key : {"RunLogPath", "SecLogPath", "OpLogPath"}) {
        tampered = SetKey(tampered, "KEYAGENT_LOG", key, other);
    }
    // Guards the test itself: if the edits had changed nothing, the file would still be valid and
    // the test would prove nothing.
    ASSERT_NE(tampered, TestTree::Read(conf));
    agent_.Tree().Write("conf.ini", tampered, 0600);
    agent_.GiveToAgentUser();
    // Taken after the folders are filled and handed over, so any later difference comes from the
    // runs below.
    const auto logsBefore = Contents(agent_.Path("logs"));
    const auto otherBefore = Contents(other);
    struct Case {
        const char *who;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"daemon", {conf, agent_.KsfPath()}},
        {"editor", {"-c", conf, "-k", agent_.KsfPath(), "-s", "KEYAGENT_LOG", "-n", "MaxLogFileNum", "-v", "5"}},
        {"certificate command", {"tls-cfs", "cert-info", conf, agent_.KsfPath()}},
    };
    for (const Case &c : cases) {
        testsupport::ProgramResult r = Run(c.args);
        EXPECT_NE(r.exitStatus, 0) << c.who << "\n" << r.out;
        EXPECT_EQ(Contents(agent_.Path("logs")), logsBefore) << c.who;
        EXPECT_EQ(Contents(other), otherBefore) << c.who;
        // The editor must not have saved its new value or signed the file again. The unchanged
        // file also means that the next case meets the same input.
        EXPECT_EQ(TestTree::Read(conf), tampered) << c.who;
    }
    std::string defaultRunLog = TestTree::Read(agent_.Path("home/.keyagent_log/keyagent_run.log"));
    EXPECT_NE(defaultRunLog.find("Verify config failed 92"), std::string::npos) << defaultRunLog;
}

TEST_F(Daemon, LongKeyStorePathFailsTheBackupStep)
{
    std::string dir = agent_.Path("ks/");
    // Fills the path up to exactly 250 characters; with a folder part of 40, the name gets 210.
    std::string name(250 - dir.size(), 'k');
    std::string ksf = dir + name;
    ASSERT_EQ(ksf.size(), 250u);
    std::string conf = WriteSigned(agent_.ConfText());
    // The key store file exists, so the failure is not due to a missing file but to the step that
    // forms the backup path. That message goes to the program's output, where the test looks for
    // it.
    agent_.Tree().Write("ks/" + name, "x");
    agent_.GiveToAgentUser();
    testsupport::ProgramResult r = Run({conf, ksf});
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_NE(r.out.find("Generate backup ksf path failed."), std::string::npos) << r.out;
}

}  // namespace

namespace {

// Plug-ins use these functions and variables from the running program, so they must be in its
// dynamic symbol table; a name dropped from there would fail to resolve when a plug-in needs it.
TEST(AgentExports, SharedLayerIsExportedToPlugins)
{
    std::set<std::string> names = testsupport::DefinedDynamicSymbols(testsupport::BuiltProgram("keyagent"));
    for (const char *name : {"LogMsg", "SecLogMsg", "OpLogMsg", "g_logWrapper", "g_defaultConf", "InitTlvBaseList",
                             "SetData2Tlv", "SetInt2Tlv", "TlvSerialization", "FreeList", "MallocBytes",
                             "GetRandomNum", "GetKeyagentState", "QuillEncryptData"}) {
        EXPECT_EQ(names.count(name), 1u) << name;
    }
    // main stays out of the table, which shows that the program exports a selection and not all of
    // its global symbols.
    EXPECT_EQ(names.count("main"), 0u);
    std::set<std::string> plugin = testsupport::DefinedDynamicSymbols(testsupport::BuiltLibrary("libkeyvault.so"));
    // The plug-in has to define its own entry point, ProcCfsMsg, for the agent to find it by name.
    EXPECT_EQ(plugin.count("ProcCfsMsg"), 1u);
    // The shared layer stays the agent's: one set of log files and state.
    EXPECT_EQ(plugin.count("LogMsg"), 0u);
    EXPECT_EQ(plugin.count("g_logWrapper"), 0u);
}

}  // namespace
