// Child processes and command pipes of the OS layer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "portos.h"
#include "scratch_dir.h"
#include "testsupport/run_program.h"

namespace fs = std::filesystem;
using osaltest::ReadText;
using osaltest::ScratchDir;
using osaltest::WriteText;

namespace {

const std::string &ChildPath()
{
    // Looked up on the first call and kept, so the returned reference stays valid until the
    // program ends.
    static const std::string path = testsupport::BuiltProgram("osal_proc_child");
    return path;
}

// Arguments kept alive for the call.
struct Argv {
    // The pointers are taken after both string vectors have their final content, because adding a
    // string later could move the text they point to. A copy of this object would still point into
    // the strings of the first one.
    explicit Argv(std::vector<std::string> args, std::vector<std::string> env = {})
        : args_(std::move(args)), env_(std::move(env))
    {
        for (auto &a : args_) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        for (auto &e : env_) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        record.argv = argv.data();
        // The count leaves out the closing null pointer: "proc_child", "exit", "130" give 3, while
        // argv holds 4 pointers.
        record.argvCount = static_cast<int32_t>(args_.size());
        record.envp = envp.data();
        record.envpCount = static_cast<int32_t>(env_.size());
    }
    std::vector<std::string> args_;
    std::vector<std::string> env_;
    std::vector<char *> argv;
    std::vector<char *> envp;
    mmArgvEnv record {};
};

// Starts the program and waits for it; the status as mmWaitPid gives it.
int32_t RunAndWait(const std::string &program, const Argv *args, const char *redirect)
{
    pid_t pid = -1;
    EXPECT_EQ(mmCreateProcess(program.c_str(), args != nullptr ? &args->record : nullptr,
                              redirect, &pid),
              MM_OK);
    EXPECT_GT(pid, 0);
    int32_t status = -1;
    // The answer 1 means that the child's change of state was collected; the status itself comes
    // back through the pointer.
    EXPECT_EQ(mmWaitPid(pid, &status, 0), 1);
    return status;
}

TEST(ProcessTest, WaitPidReportsExitCodeOrSignal)
{
    struct Row {
        const char *what;
        std::string program;
        std::vector<std::string> args;
        // An exit code or a signal number, already decoded. The raw wait status for exit code 130
        // would be 33280, which is 130 times 256.
        int32_t status;
    };
    const Row rows[] = {
        {"exit code", ChildPath(), {"proc_child", "exit", "130"}, 130},
        {"killed by signal 9", ChildPath(), {"proc_child", "signal", "9"}, 9},
        {"ended by SIGTERM", ChildPath(), {"proc_child", "signal", "15"}, 15},
        // The call itself works; the child reports that the program did not start.
        {"missing program", "/nonexistent/osal-no-such-program", {"x"}, 1},
    };
    for (const Row &r : rows) {
        Argv args(r.args);
        EXPECT_EQ(RunAndWait(r.program, &args, nullptr), r.status) << r.what;
    }
}

TEST(ProcessTest, RedirectFileIsTruncatedAndTakesBothStreams)
{
    ScratchDir dir;
    const std::string out = dir / "out.txt";
    // Much longer than the new output, so without truncation the old tail would still be there
    // behind "short".
    WriteText(out, std::string(200, 'o') + "\nold tail that must go\n");
    Argv print({"proc_child", "print", "short"});
    EXPECT_EQ(RunAndWait(ChildPath(), &print, out.c_str()), 0);
    EXPECT_EQ(ReadText(out), "short\n");

    Argv err({"proc_child", "stderr", "to stderr"});
    EXPECT_EQ(RunAndWait(ChildPath(), &err, out.c_str()), 0);
    EXPECT_EQ(ReadText(out), "to stderr\n");

    // A file it creates is the owner's alone.
    const std::string fresh = dir / "fresh.txt";
    EXPECT_EQ(RunAndWait(ChildPath(), &print, fresh.c_str()), 0);
    // A strict umask can only take bits away, so the check also catches a file created with more
    // than the owner's two.
    EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(ProcessTest, RedirectDoesNotFollowALink)
{
    ScratchDir dir;
    const std::string victim = dir / "victim";
    WriteText(victim, "precious");
    fs::create_symlink(victim, dir / "out-link");
    Argv print({"proc_child", "print", "x"});
    // The program still runs, with the output it inherited.
    EXPECT_EQ(RunAndWait(ChildPath(), &print, (dir / "out-link").c_str()), 0);
    // Had the link been followed, the file behind it would have been emptied even before the child
    // wrote.
    EXPECT_EQ(ReadText(victim), "precious");
}

TEST(ProcessTest, ChildGetsOnlyItsStandardDescriptors)
{
    ScratchDir dir;
    const std::string out = dir / "fds.txt";
    // Left open without close-on-exec, as a careless caller would.
    int leaked = open("/dev/null", O_RDONLY);
    // Below 3 it would be one of the standard descriptors, and its absence from the child's list
    // could not be tested.
    ASSERT_GE(leaked, 3);
    Argv fds({"proc_child", "fds", "-"});
    EXPECT_EQ(RunAndWait(ChildPath(), &fds, out.c_str()), 0);
    // Closed only after the child has ended, so the descriptor was open while the child was
    // created.
    close(leaked);
    // The child leaves out the descriptor it lists the folder with and prints a space after each
    // number, hence the one before the line end. The redirect file may show up only as 1 and 2,
    // not under a further number.
    EXPECT_EQ(ReadText(out), "0 1 2 \n");
}

TEST(ProcessTest, EnvironmentIsTheGivenVector)
{
    ScratchDir dir;
    const std::string out = dir / "env.txt";
    Argv withEnv({"proc_child", "env", "OSAL_PROBE"}, {"OSAL_PROBE=from vector"});
    EXPECT_EQ(RunAndWait(ChildPath(), &withEnv, out.c_str()), 0);
    EXPECT_EQ(ReadText(out), "from vector\n");

    // Set in the parent so that an inherited environment would show: the child would then print
    // "from parent" instead of "(unset)".
    setenv("OSAL_PROBE", "from parent", 1);
    // Without a second list envp holds just the closing null pointer and the count is 0, which
    // means an empty environment and not the parent's.
    Argv noEnv({"proc_child", "env", "OSAL_PROBE"});
    EXPECT_EQ(RunAndWait(ChildPath(), &noEnv, out.c_str()), 0);
    EXPECT_EQ(ReadText(out), "(unset)\n");
    unsetenv("OSAL_PROBE");

    // Without a record the program gets its own name as its only argument.
    EXPECT_EQ(RunAndWait(ChildPath(), nullptr, out.c_str()), 2);
    // A single argument makes the child's count check fail, so it prints its usage and exits with
    // 2. Both streams go to the file, so the text is found whichever one it used.
    EXPECT_NE(ReadText(out).find("usage: osal_proc_child"), std::string::npos);
}

TEST(ProcessTest, WaitPidOptions)
{
    Argv stop({"proc_child", "signal", "19"});  // stops itself
    pid_t pid = -1;
    ASSERT_EQ(mmCreateProcess(ChildPath().c_str(), &stop.record, nullptr, &pid), MM_OK);
    int32_t status = -1;
    // Refused options must not consume the child's state, since the wait with option 2 still has
    // to find the stop.
    EXPECT_EQ(mmWaitPid(pid, &status, 3), MM_INVALID_PARAM);
    EXPECT_EQ(mmWaitPid(pid, &status, -1), MM_INVALID_PARAM);
    // Option 2 reports the stop; the raw status is kept for it.
    ASSERT_EQ(mmWaitPid(pid, &status, 2), 1);
    // The macro needs the raw form: a stop by signal 19 is 0x137f, that is 19 in the high byte and
    // 0x7f in the low one.
    EXPECT_TRUE(WIFSTOPPED(status));
    // Nothing new: a non-blocking wait says "still there".
    EXPECT_EQ(mmWaitPid(pid, &status, 1), 0);
    // SIGKILL also ends a stopped process. Without it the blocking wait on the next line would
    // never return.
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    EXPECT_EQ(mmWaitPid(pid, nullptr, 0), 1);
    EXPECT_EQ(mmWaitPid(pid, &status, 0), MM_FAILED);  // already reaped
}

TEST(ProcessTest, CreateProcessArgumentChecks)
{
    pid_t pid = 0;
    EXPECT_EQ(mmCreateProcess(nullptr, nullptr, nullptr, &pid), MM_INVALID_PARAM);
    EXPECT_EQ(mmCreateProcess(ChildPath().c_str(), nullptr, nullptr, nullptr), MM_INVALID_PARAM);
}

TEST(ProcessTest, PopenTypeIsOneCharacter)
{
    struct Row {
        const char *type;
        bool opens;
    };
    // The type has to be exactly "r" or "w". Even "re", which the C library's own popen accepts on
    // Linux, is refused.
    const Row rows[] = {{"r", true}, {"w", true}, {"rw", false}, {"re", false},
                        {"", false}, {"x", false}, {nullptr, false}};
    for (const Row &r : rows) {
        FILE *fp = mmPopen("true", r.type);
        EXPECT_EQ(fp != nullptr, r.opens) << (r.type != nullptr ? r.type : "(null)");
        if (fp != nullptr) {
            EXPECT_EQ(mmPclose(fp), 0);
        }
    }
    EXPECT_EQ(mmPopen(nullptr, "r"), nullptr);
    EXPECT_EQ(mmPclose(nullptr), MM_INVALID_PARAM);
}

TEST(ProcessTest, PopenReadsOutputAndPcloseGivesTheStatus)
{
    FILE *fp = mmPopen("echo popen-out; exit 3", "r");
    ASSERT_NE(fp, nullptr);
    char line[64] = {};
    // The output is read before mmPclose, because the stream can not be used after it.
    ASSERT_NE(fgets(line, sizeof(line), fp), nullptr);
    EXPECT_STREQ(line, "popen-out\n");
    // Unlike mmWaitPid, this hands back the raw wait status: exit code 3 arrives as 768, so the
    // macros are needed to read it.
    int32_t status = mmPclose(fp);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

}  // namespace
