// Starting a command from prepared vectors: SetArgEnv fills the record,
// DoCreateCmdProcess starts the child with its output in the redirect file;
// a reaped child leaves nothing running in its process group.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "prof_log_fixture.h"
#include "testsupport/proc_stat.h"
#include "utils.h"

namespace {

using analysis::vtvp::common::utils::Utils;

class UtilsProcessSpawnTest : public devproftest::ProfLogTest {};

TEST_F(UtilsProcessSpawnTest, SetArgEnvFillsOnlyWithBothVectors)
{
    char arg0[] = "prog";
    char *argv[] = {arg0, nullptr};
    char env0[] = "A=1";
    char *envp[] = {env0, nullptr};
    struct Case {
        char **argv;
        char **envp;
        bool filled;
    } cases[] = {{argv, envp, true}, {nullptr, envp, false}, {argv, nullptr, false}};
    for (const auto &c : cases) {
        mmArgvEnv rec{};
        Utils::SetArgEnv(c.argv, 2, c.envp, 1, rec);
        EXPECT_EQ(rec.argv, c.filled ? argv : nullptr);
        EXPECT_EQ(rec.envp, c.filled ? envp : nullptr);
        EXPECT_EQ(rec.argvCount, c.filled ? 2 : 0);
        EXPECT_EQ(rec.envpCount, c.filled ? 1 : 0);
    }
}

TEST_F(UtilsProcessSpawnTest, ChildWritesIntoTheRedirectFile)
{
    char sh[] = "sh";
    char dashC[] = "-c";
    char script[] = "echo out:$GREETING; echo err >&2; exit 3";
    char *argv[] = {sh, dashC, script, nullptr};
    char env0[] = "GREETING=hello";
    char *envp[] = {env0, nullptr};
    mmArgvEnv rec{};
    Utils::SetArgEnv(argv, 3, envp, 1, rec);
    const std::string out = tree_.Path("/out.txt");
    int pid = -1;
    ASSERT_EQ(Utils::DoCreateCmdProcess(out, "sh", rec, pid), 0);
    ASSERT_GT(pid, 0);
    bool exited = false;
    int status = 0;
    ASSERT_EQ(Utils::WaitProcess(pid, exited, status, true), 0);
    EXPECT_TRUE(exited);
    EXPECT_EQ(tree_.ReadFile("/out.txt"), "out:hello\nerr\n");
}

// Every child started here leads a process group of its own. A child run to
// completion, or found ended by ProcessIsRuning, is reaped, and what it left
// running in its group is ended (SIGTERM, then SIGKILL) and logged.
TEST_F(UtilsProcessSpawnTest, ReapedChildLeavesNothingRunning)
{
    testsupport::ScopedEnv fast("ZENTRA_SLEEP_SCALE", std::string("0.01"));
    using analysis::vtvp::common::utils::ExecCmdParams;
    const std::string group = tree_.Path("/group");
    const std::string child = tree_.Path("/child");
    struct Case {
        const char *what;
        const char *prelude;  // before the background child starts
        bool async;           // started, then found ended by ProcessIsRuning
        const char *logged;
    };
    const Case cases[] = {
        {"run to completion", "", false, "still has processes after its leader ended, sending SIGTERM"},
        {"run to completion, ignoring SIGTERM", "trap '' TERM;", false,
         "still has processes 10 s after SIGTERM, sending SIGKILL"},
        {"found ended", "", true, "still has processes after its leader ended, sending SIGTERM"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ClearLog();
        const std::string script = std::string(c.prelude) + " echo $$ > '" + group +
                                   "'; sleep 60 >/dev/null 2>&1 & echo $! > '" + child + "'";
        int exitCode = 0;
        int pid = -1;
        ExecCmdParams params("/bin/sh", c.async, "");
        ASSERT_EQ(Utils::ExecCmd(params, {"-c", script}, {"PATH=/bin:/usr/bin"}, exitCode, pid), 0);
        if (c.async) {
            ASSERT_GT(pid, 0);
            siginfo_t info{};
            ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
            EXPECT_FALSE(Utils::ProcessIsRuning(pid));
        }
        EXPECT_EQ(exitCode, 0);
        const std::string leader = std::to_string(std::atoi(tree_.ReadFile("/group").c_str()));
        const std::string stat = testsupport::ProcStat(std::atoi(tree_.ReadFile("/child").c_str()));
        EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << stat;
        EXPECT_EQ(LogWith("Process group " + leader + " " + c.logged).size(), 1u);
        EXPECT_EQ(LogWith("Process group " + leader + " ended").size(), 1u);
    }
}

// While what an ended child left in its group is ended, the child is not
// yet reaped: its id, which is the group's, can go to no other process, so
// no signal meant for the group reaches an unrelated one. What it left tells
// on SIGTERM whether its leader's id is still held.
TEST_F(UtilsProcessSpawnTest, EndedChildKeepsItsIdWhileItsGroupIsEnded)
{
    // The full wait after SIGTERM: a loaded machine may take a while to run
    // the trap, and the run ends as soon as the group has.
    using analysis::vtvp::common::utils::ExecCmdParams;
    const std::string told = tree_.Path("/told");
    const std::string script = "leader=$$; ( trap 'if test -e /proc/$leader; then echo held; else echo free; fi > \"" +
                               told + "\"; exit 0' TERM; : > \"" + told + ".ready\"; while :; do sleep 0.05; done ) >/dev/null 2>&1 & while [ ! -e \"" + told + ".ready\" ]; do sleep 0.01; done; exit 0";
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "found ended" : "run to completion");
        tree_.Remove("/told");
        tree_.Remove("/told.ready");
        int exitCode = 0;
        int pid = -1;
        ExecCmdParams params("/bin/sh", async, "");
        ASSERT_EQ(Utils::ExecCmd(params, {"-c", script}, {"PATH=/bin:/usr/bin"}, exitCode, pid), 0);
        if (async) {
            ASSERT_GT(pid, 0);
            siginfo_t info{};
            ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
            EXPECT_FALSE(Utils::ProcessIsRuning(pid));
        }
        EXPECT_EQ(tree_.ReadFile("/told"), "held\n");
    }
}

TEST_F(UtilsProcessSpawnTest, RefusedStarts)
{
    char prog[] = "true";
    char *argv[] = {prog, nullptr};
    char *envp[] = {nullptr};
    mmArgvEnv rec{};
    Utils::SetArgEnv(argv, 1, envp, 0, rec);
    tree_.WriteFile("/kept", "kept");
    ASSERT_EQ(symlink(tree_.Path("/kept").c_str(), tree_.Path("/link").c_str()), 0);
    struct Case {
        std::string redirect;
        std::string cmd;
        bool withVectors;
    } cases[] = {
        {"", "", true},                                   // no command
        {"", "true", false},                              // no vectors
        {"", tree_.Path("/no-such-program"), true},       // nothing to run
        {tree_.Path("/link"), "true", true},              // a link as the redirect file
        {tree_.Path("/no/such/dir/out"), "true", true},   // a redirect file that can not be made
    };
    for (const auto &c : cases) {
        int pid = -1;
        EXPECT_EQ(Utils::DoCreateCmdProcess(c.redirect, c.cmd, c.withVectors ? rec : mmArgvEnv{}, pid), -1)
            << c.cmd << " " << c.redirect;
        EXPECT_EQ(pid, -1);
    }
    EXPECT_EQ(tree_.ReadFile("/kept"), "kept");
}

}  // namespace
