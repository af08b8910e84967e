// Starting a command from prepared vectors: SetArgEnv fills the record,
// DoCreateCmdProcess starts the child with its output in the redirect file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "prof_log_fixture.h"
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
