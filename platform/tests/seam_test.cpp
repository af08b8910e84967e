#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "seam/run.h"
#include "seam/sleep.h"
#include "seam/sysroot.h"
#include "testsupport/sysroot.h"

using testsupport::ScopedEnv;
using testsupport::Sysroot;

namespace {

std::string Resolve(const char *path)
{
    char out[PATH_MAX];
    return zentra_sysroot_path(path, out, sizeof(out)) == 0 ? std::string(out) : std::string("<fail>");
}

TEST(SysrootPath, FixedPathsGoUnderTheRootOnlyWhenOneIsSet)
{
    struct Case {
        const char *root;  // nullptr: unset
        const char *path;
        const char *expected;
    } cases[] = {
        {nullptr, "/run/board_cfg.ini", "/run/board_cfg.ini"},
        {"", "/run/board_cfg.ini", "/run/board_cfg.ini"},
        {"/tmp/r", "/run/board_cfg.ini", "/tmp/r/run/board_cfg.ini"},
        {"/tmp/r/", "/.dockerenv", "/tmp/r/.dockerenv"},
        {"/tmp/r", "relative/file", "relative/file"},
        {"/tmp/r", "/", "/tmp/r/"},
    };
    for (const Case &c : cases) {
        ScopedEnv env("ZENTRA_SYSROOT", c.root ? std::optional<std::string>(c.root) : std::nullopt);
        EXPECT_EQ(Resolve(c.path), c.expected) << (c.root ? c.root : "(unset)") << " " << c.path;
        EXPECT_EQ(zentra::SysPath(c.path), c.expected);
    }
}

TEST(SysrootPath, ResultThatDoesNotFitIsRefusedAndLeavesAnEmptyString)
{
    ScopedEnv env("ZENTRA_SYSROOT", std::string("/tmp/root"));
    char out[16] = "garbage";
    EXPECT_EQ(zentra_sysroot_path("/etc/passwd", out, sizeof(out)), -1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(zentra_sysroot_path("/etc/x", out, sizeof(out)), 0);  // 15 characters fit
    EXPECT_STREQ(out, "/tmp/root/etc/x");
    EXPECT_EQ(zentra_sysroot_path(nullptr, out, sizeof(out)), -1);
    EXPECT_EQ(zentra::SysPath(std::string(PATH_MAX, 'a').insert(0, "/")), "");
}

TEST(SysrootIdentity, SimulatedUidAndPasswordDatabaseOfTheTree)
{
    Sysroot root;
    root.WriteFile("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\nu:x:1000:1000::/home/u:/bin/sh\n");
    {
        ScopedEnv uid("ZENTRA_SIM_UID", std::string("1000"));
        EXPECT_EQ(zentra_getuid(), 1000u);
        EXPECT_EQ(zentra_geteuid(), 1000u);
    }
    {
        ScopedEnv uid("ZENTRA_SIM_UID", std::string("not-a-number"));
        EXPECT_EQ(zentra_getuid(), getuid());
    }
    struct passwd pw;
    struct passwd *found = nullptr;
    char buf[1024];
    ASSERT_EQ(zentra_getpwuid_r(1000, &pw, buf, sizeof(buf), &found), 0);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->pw_name, "u");
    EXPECT_STREQ(found->pw_dir, "/home/u");
    EXPECT_EQ(zentra_getpwuid_r(4242, &pw, buf, sizeof(buf), &found), 0);
    EXPECT_EQ(found, nullptr);

    root.Remove("/etc/passwd");
    EXPECT_EQ(zentra_getpwuid_r(0, &pw, buf, sizeof(buf), &found), 0);
    EXPECT_EQ(found, nullptr) << "a tree without a password database has no users";
}

TEST(SleepScale, OnlyShortensWaits)
{
    struct Case {
        const char *scale;
        unsigned long long us;
        unsigned long long expected;
    } cases[] = {
        {nullptr, 1000, 1000}, {"", 1000, 1000},   {"0", 1000, 0},      {"0.01", 100000, 1000},
        {"0.5", 1000, 500},    {"1", 1000, 1000},  {"2", 1000, 1000},   {"-1", 1000, 1000},
        {"abc", 1000, 1000},   {"0.5x", 1000, 1000}, {"nan", 1000, 1000},
    };
    for (const Case &c : cases) {
        ScopedEnv env("ZENTRA_SLEEP_SCALE", c.scale ? std::optional<std::string>(c.scale) : std::nullopt);
        EXPECT_EQ(zentra_scaled_us(c.us), c.expected) << (c.scale ? c.scale : "(unset)");
    }
    ScopedEnv env("ZENTRA_SLEEP_SCALE", std::string("0"));
    zentra_sleep_ms(60000);  // returns at once
}

TEST(RunProgram, CapturesOutputAndReportsHowTheProgramEnded)
{
    zentra::RunOptions capture;
    capture.capture = true;
    zentra::RunResult r = zentra::Run({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, capture);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.signaled);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output, "out\nerr\n");
    EXPECT_FALSE(r.Succeeded());

    r = zentra::Run({"/bin/sh", "-c", "kill -9 $$"});
    EXPECT_TRUE(r.signaled);
    EXPECT_FALSE(r.Succeeded());

    r = zentra::Run({"/nonexistent/program"});
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.status, 127);

    zentra::RunOptions errnoStatus;
    errnoStatus.execFailStatus = -1;
    r = zentra::Run({"/nonexistent/program"}, errnoStatus);
    EXPECT_EQ(r.status, ENOENT);

    // Arguments reach the program as they are: no shell sees them.
    r = zentra::Run({"/bin/echo", "a;b", "$(x)", "'q'"}, capture);
    EXPECT_EQ(r.output, "a;b $(x) 'q'\n");

    zentra::RunOptions named = capture;
    named.program = "/bin/sh";
    r = zentra::Run({"shown-name", "-c", "echo $0"}, named);
    EXPECT_EQ(r.output, "shown-name\n");

    zentra::RunOptions path = capture;
    path.searchPath = true;
    r = zentra::Run({"sh", "-c", "echo found"}, path);
    EXPECT_EQ(r.output, "found\n");

    EXPECT_FALSE(zentra::Run({}).started);
}

TEST(RunProgram, FeedsInputText)
{
    zentra::RunOptions opts;
    opts.capture = true;
    opts.input = "y\n";
    zentra::RunResult r = zentra::Run({"/bin/sh", "-c", "read a; echo got $a"}, opts);
    EXPECT_EQ(r.output, "got y\n");
    // A child that never reads its input does not hurt the caller.
    r = zentra::Run({"/bin/true"}, opts);
    EXPECT_TRUE(r.Succeeded());
    opts.input.assign(PIPE_BUF + 1, 'x');
    EXPECT_FALSE(zentra::Run({"/bin/cat"}, opts).started);
}

TEST(RunProgram, KeepsOnlyTheLimitOfOutput)
{
    zentra::RunOptions opts;
    opts.capture = true;
    opts.maxOutput = 10;
    zentra::RunResult r = zentra::Run({"/bin/sh", "-c", "yes | head -c 100000"}, opts);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output.size(), 10u);
}

}  // namespace
