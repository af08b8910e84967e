#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "seam/process_group.h"
#include "seam/run.h"
#include "seam/sleep.h"
#include "seam/spawn.h"
#include "seam/sysroot.h"
#include "testsupport/run_program.h"
#include "testsupport/proc_stat.h"
#include "testsupport/sysroot.h"
#include "testsupport/wait.h"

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

// Whether process `pid` still runs (a zombie does not).
bool Runs(pid_t pid)
{
    return testsupport::ProcRuns(pid);
}

// A captured run asks a tool a question: once the tool is reaped, whatever it
// left running in its group is ended (SIGTERM, SIGKILL), so a background
// child holding the output never holds the caller. A run that is not
// captured keeps what its program started (a service, say).
TEST(RunProgram, CapturedRunEndsWhatItsChildLeftRunning)
{
    ScopedEnv fast("ZENTRA_SLEEP_SCALE", std::string("0.01"));
    Sysroot tree;
    const std::string pidFile = tree.Path("/child.pid");
    struct Case {
        const char *what;
        std::string script;  // prints the child's pid, or writes it to pidFile
        bool capture;
    };
    const Case cases[] = {
        {"a background child holding the output", "sleep 600 & echo $!", true},
        {"one that ignores SIGTERM", "trap '' TERM; sleep 600 & echo $!", true},
        {"a double-forked child", "( sleep 600 & echo $! )", true},
        {"one that let go of the output", "sleep 600 >/dev/null 2>&1 & echo $!", true},
        {"a run not captured", "sleep 600 >/dev/null 2>&1 & echo $! > '" + pidFile + "'", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        zentra::RunOptions opts;
        opts.capture = c.capture;
        opts.silent = true;
        const auto begin = std::chrono::steady_clock::now();
        zentra::RunResult r = zentra::Run({"/bin/sh", "-c", c.script}, opts);
        // Far from the child's own 600 s: the run did not wait for it.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(120));
        EXPECT_TRUE(r.Succeeded());
        const pid_t child = std::atoi((c.capture ? r.output : tree.ReadFile("/child.pid")).c_str());
        ASSERT_GT(child, 1) << r.output;
        EXPECT_EQ(Runs(child), !c.capture);
        (void)kill(child, SIGKILL);
    }
}

// A captured run's child is reaped only once what it left in its group has
// ended: until then its id, the group's, is no other process's. What it
// left tells on SIGTERM whether its leader's id is still held.
TEST(RunProgram, CapturedRunKeepsItsChildsIdWhileItsGroupIsEnded)
{
    // The full wait after SIGTERM: a loaded machine may take a while to run
    // the trap, and the run ends as soon as the group has.
    Sysroot tree;
    const std::string told = tree.Path("/told");
    zentra::RunOptions opts;
    opts.capture = true;
    const std::string script = "leader=$$; ( trap 'if test -e /proc/$leader; then echo held; else echo free; fi > \"" +
                               told + "\"; exit 0' TERM; : > \"" + told + ".ready\"; while :; do sleep 0.05; done ) & while [ ! -e \"" + told + ".ready\" ]; do sleep 0.01; done; exit 0";
    zentra::RunResult r = zentra::Run({"/bin/sh", "-c", script}, opts);
    EXPECT_TRUE(r.Succeeded());
    EXPECT_EQ(tree.ReadFile("/told"), "held\n");
}

// A process that left the child's group (a session of its own) is out of
// its group's end; what it writes is read on as long as it keeps writing,
// pauses shorter than a second in between, and up to its end.
TEST(RunProgram, CapturedRunReadsWhatLeftTheGroupUntilItIsQuiet)
{
    // The child ends once the first line is out, however late the process
    // that left its group starts: the quiet second counts from its end.
    Sysroot tree;
    const std::string started = tree.Path("/started");
    zentra::RunOptions opts;
    opts.capture = true;
    zentra::RunResult r = zentra::Run(
        {"/bin/sh", "-c",
         "setsid sh -c 'echo 1; : > \"$0\"; for i in 2 3 4 5; do sleep 0.3; echo $i; done' \"" + started +
             "\" & while [ ! -e \"" + started + "\" ]; do sleep 0.01; done; exit 0"},
        opts);
    EXPECT_TRUE(r.Succeeded());
    EXPECT_EQ(r.output, "1\n2\n3\n4\n5\n");
}

// EndGroup on groups that need more or less of it; the group is the one a
// spawned shell leads, and only the shell's own end is waited for here.
TEST(ProcessGroup, EndGroupSaysWhatItDid)
{
    Sysroot tree;
    const std::string ready = tree.Path("/ready");
    struct Case {
        const char *what;
        std::string script;
        uint64_t termWaitUs;  // generous where SIGTERM is meant to do
        zentra::GroupEnd end;
        std::vector<int> signals;
    };
    const Case cases[] = {
        {"nothing runs", "exit 0", 20000000, zentra::GroupEnd::NothingLeft, {}},
        {"ends on SIGTERM", ": > '" + ready + "'; exec sleep 60", 20000000, zentra::GroupEnd::Ended, {SIGTERM}},
        {"ignores SIGTERM", "trap '' TERM; : > '" + ready + "'; exec sleep 60", 100000, zentra::GroupEnd::Ended,
         {SIGTERM, SIGKILL}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        tree.Remove("/ready");
        char *argv[] = {const_cast<char *>("/bin/sh"), const_cast<char *>("-c"), const_cast<char *>(c.script.c_str()),
                        nullptr};
        zentra::SpawnRequest req;
        req.program = argv[0];
        req.argv = argv;
        req.newGroup = true;
        pid_t pid = -1;
        ASSERT_EQ(zentra::Spawn(req, &pid), 0);
        if (c.signals.empty()) {
            siginfo_t info{};
            ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
        } else {
            ASSERT_TRUE(testsupport::WaitUntil([&] { return tree.Exists("/ready") && getpgid(pid) == pid; }));
        }
        std::vector<int> sent;
        EXPECT_EQ(zentra::EndGroup(pid, c.termWaitUs, 20000000,
                                   [&](int sig, int err) {
                                       EXPECT_EQ(err, 0);
                                       sent.push_back(sig);
                                   }),
                  c.end);
        EXPECT_EQ(sent, c.signals);
        EXPECT_FALSE(zentra::GroupRuns(pid));
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
    }
}

// Descriptors the caller left open without close-on-exec, one of them far up.
class LeakedDescriptors : public ::testing::Test {
protected:
    void SetUp() override
    {
        low_ = open("/dev/null", O_RDONLY);
        high_ = fcntl(low_, F_DUPFD, 900);
        ASSERT_GE(low_, 3);
        ASSERT_GE(high_, 900);
    }
    void TearDown() override
    {
        close(low_);
        close(high_);
    }
    int low_ = -1;
    int high_ = -1;
};

TEST_F(LeakedDescriptors, AProgramRunGetsOnlyItsStandardThree)
{
    const std::string lister = testsupport::BuiltProgram("platform_fd_list");
    struct Case {
        const char *what;
        bool keepStdin;
        const char *input;
    } cases[] = {
        {"standard input from /dev/null", false, ""},
        {"the caller's standard input", true, ""},
        {"input text through a pipe", false, "text\n"},
    };
    for (const Case &c : cases) {
        zentra::RunOptions opts;
        opts.capture = true;
        opts.keepStdin = c.keepStdin;
        opts.input = c.input;
        zentra::RunResult r = zentra::Run({lister}, opts);
        EXPECT_TRUE(r.Succeeded()) << c.what;
        EXPECT_EQ(r.output, "0 1 2\n") << c.what;
    }
}

TEST(Spawn, ReportsAProgramThatCannotBeExecuted)
{
    char *argv[] = {const_cast<char *>("/nonexistent/program"), nullptr};
    zentra::SpawnRequest req;
    req.program = argv[0];
    req.argv = argv;
    pid_t pid = -1;
    int err = zentra::Spawn(req, &pid);
    EXPECT_EQ(err, ENOENT);
    EXPECT_FALSE(zentra::SpawnCouldNotCreate(err));
    req.argv = nullptr;
    EXPECT_EQ(zentra::Spawn(req, &pid), EINVAL);
}

// A working folder given as a descriptor is the folder that was opened,
// whatever its path names by the time the child starts; the descriptor
// itself is not left open in the child.
TEST(Spawn, WorkingFolderDescriptorIsEnteredAsOpened)
{
    Sysroot root;
    root.WriteFile("/opened/.keep", "");
    root.WriteFile("/elsewhere/.keep", "");
    const int opened = open(root.Path("/opened").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(opened, 0);
    // A number no descriptor of the child's own listing takes.
    const int dir = fcntl(opened, F_DUPFD_CLOEXEC, 100);
    (void)close(opened);
    ASSERT_GE(dir, 100);
    // The path now names a link to another folder.
    ASSERT_EQ(rename(root.Path("/opened").c_str(), root.Path("/moved").c_str()), 0);
    ASSERT_EQ(symlink(root.Path("/elsewhere").c_str(), root.Path("/opened").c_str()), 0);
    const int out = open(root.Path("/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    const std::string script = "pwd -P; ls /proc/self/fd";
    char *argv[] = {const_cast<char *>("/bin/sh"), const_cast<char *>("-c"), const_cast<char *>(script.c_str()),
                    nullptr};
    for (const char *workDir : {static_cast<const char *>(nullptr), "/"}) {
        SCOPED_TRACE(workDir == nullptr ? "descriptor only" : "descriptor and a path");
        ASSERT_EQ(ftruncate(out, 0), 0);
        ASSERT_EQ(lseek(out, 0, SEEK_SET), 0);
        zentra::SpawnRequest req;
        req.program = argv[0];
        req.argv = argv;
        req.stdoutFd = out;
        req.workDirFd = dir;
        req.workDir = workDir;
        pid_t pid = -1;
        ASSERT_EQ(zentra::Spawn(req, &pid), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const std::string text = root.ReadFile("/out");
        EXPECT_EQ(text.substr(0, text.find('\n')), root.Path("/moved"));
        EXPECT_EQ(text.find("\n" + std::to_string(dir) + "\n"), std::string::npos) << text;
    }
    (void)close(out);
    (void)close(dir);
}

// A child started in a group or session of its own leads it (so a signal to
// that group reaches whatever it starts); otherwise it stays in the caller's.
TEST(Spawn, NewGroupOrSessionMakesTheChildItsLeader)
{
    struct Case {
        bool newGroup;
        bool newSession;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        char *argv[] = {const_cast<char *>("/bin/sh"), const_cast<char *>("-c"),
                        const_cast<char *>("exec sleep 60"), nullptr};
        zentra::SpawnRequest req;
        req.program = argv[0];
        req.argv = argv;
        req.newGroup = c.newGroup;
        req.newSession = c.newSession;
        pid_t pid = -1;
        ASSERT_EQ(zentra::Spawn(req, &pid), 0);
        const bool leads = c.newGroup || c.newSession;
        EXPECT_EQ(getpgid(pid) == pid, leads) << c.newGroup << c.newSession;
        EXPECT_EQ(getsid(pid) == pid, c.newSession) << c.newGroup << c.newSession;
        if (leads) {
            EXPECT_EQ(kill(-pid, SIGKILL), 0);
        }
        // The child itself in any case, so a failed check never leaves the
        // wait below on a sleeping child.
        (void)kill(pid, SIGKILL);
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status));
    }
}

// The sweep used where the C library cannot close descriptors for the child:
// run in a forked child, as it would be, through /proc/self/fd and through
// close_range.
TEST_F(LeakedDescriptors, CloseFromSweepClosesEveryDescriptorUpwards)
{
    for (bool useCloseRange : {false, true}) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int extra[40];
            for (int &fd : extra) {
                fd = open("/dev/null", O_RDONLY);
            }
            zentra::internal::CloseDescriptorsFrom(3, useCloseRange);
            bool anyOpen = fcntl(low_, F_GETFD) >= 0 || fcntl(high_, F_GETFD) >= 0;
            for (int fd : extra) {
                anyOpen = anyOpen || fcntl(fd, F_GETFD) >= 0;
            }
            bool stdOpen = fcntl(0, F_GETFD) >= 0 && fcntl(1, F_GETFD) >= 0 && fcntl(2, F_GETFD) >= 0;
            _exit(anyOpen ? 1 : (stdOpen ? 0 : 2));
        }
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        EXPECT_TRUE(WIFEXITED(st));
        EXPECT_EQ(WEXITSTATUS(st), 0) << "close_range " << useCloseRange;
    }
}

}  // namespace
