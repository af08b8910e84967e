// Path, folder, file, process and clock helpers of the profiling runtime,
// all inside a temporary tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "prof_log_fixture.h"
#include "utils.h"

namespace {

using analysis::vtvp::common::utils::ExecCmdParams;
using analysis::vtvp::common::utils::Utils;
namespace fs = std::filesystem;

// `shape` spells the text: '#' a digit, '@' a letter A to R, anything else itself.
bool HasShape(const std::string &text, const std::string &shape)
{
    // The loop indexes shape by positions of text, so equal lengths must be settled first.
    if (text.size() != shape.size()) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // '#' and '@' are always read as classes, so a shape can not ask for either character
        // itself.
        const bool ok = shape[i] == '#'   ? (c >= '0' && c <= '9')
                        : shape[i] == '@' ? (c >= 'A' && c <= 'R')
                                          : c == shape[i];
        if (!ok) {
            return false;
        }
    }
    return true;
}

class UtilsFilesTest : public devproftest::ProfLogTest {
protected:
    // P adds the slash itself, so rel starts without one, while the tree_ helpers called directly
    // take paths that start with a slash.
    std::string P(const std::string &rel) const { return tree_.Path("/" + rel); }
    static mode_t Mode(const std::string &path)
    {
        // The zeroed struct makes a failed stat come out as mode 0, which matches none of the
        // expected modes. The mask drops the file type bits and keeps the permission, setuid,
        // setgid and sticky bits.
        struct stat st {};
        stat(path.c_str(), &st);
        return st.st_mode & 07777;
    }
};

TEST_F(UtilsFilesTest, CreateDirMakesEachLevel0750)
{
    // Under this umask a plain mkdir with 0750 would give 0700, so the check below passes only if
    // the mode holds whatever the umask is. The old mask is put back before any expectation on the
    // modes runs.
    mode_t old = umask(077);
    EXPECT_EQ(Utils::CreateDir(P("a/b/c")), 0);
    umask(old);
    for (const char *dir : {"a", "a/b", "a/b/c"}) {
        EXPECT_EQ(Mode(P(dir)), 0750u) << dir;
    }
    EXPECT_EQ(LogWith("Success to mkdir, FilePath : c, FileMode : 750").size(), 1u);
    ClearLog();
    EXPECT_EQ(Utils::CreateDir(P("a/b/c")), 0);
    auto lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    // rfind with start position 0 can match only at the very beginning, which makes this a prefix
    // test.
    EXPECT_EQ(lines[0].rfind("31 0 ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("The file already exists"), std::string::npos);
    tree_.WriteFile("/plain", "x");
    // An existing plain file counts as success too, so a 0 from CreateDir does not prove that the
    // path is a folder.
    EXPECT_EQ(Utils::CreateDir(P("plain")), 0);
    EXPECT_EQ(Utils::CreateDir(""), -1);
}

TEST_F(UtilsFilesTest, WalksStopAfterElevenLevels)
{
    std::string deep = P("t");
    // Twelve nested levels are one more than the walk reports: counting from depth 0 it lists d1
    // to d11 and leaves out d12.
    for (int i = 1; i <= 12; ++i) {
        deep += "/d" + std::to_string(i);
    }
    fs::create_directories(deep);
    tree_.WriteFile("/t/d1/file", "x");
    std::vector<std::string> dirs;
    Utils::GetChildDirs(P("t"), true, dirs, 0);
    ASSERT_EQ(dirs.size(), 11u);
    EXPECT_EQ(dirs[0], P("t/d1"));
    EXPECT_EQ(dirs.back().substr(dirs.back().rfind('/')), "/d11");
    std::vector<std::string> files;
    Utils::GetFiles(P("t"), true, files, 0);
    EXPECT_EQ(files, (std::vector<std::string>{P("t/d1/file")}));
    std::vector<std::string> names;
    Utils::GetChildFilenames(P("t/d1"), names);
    // Folder entries come in no fixed order, so the names are sorted before they are compared.
    // Unlike GetFiles, this call gives bare names and includes folders.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"d2", "file"}));
}

TEST_F(UtilsFilesTest, RemoveDirRefusesTheRootAndNeverFollowsLinks)
{
    fs::create_directories(P("keep"));
    tree_.WriteFile("/keep/precious", "x");
    symlink("/", P("rootlink").c_str());
    // Apart from the empty text, each entry ends up at the root once resolved: "/tmp/.." by
    // stepping up, rootlink by following the link. A comparison with "/" alone would miss them.
    const std::string refused[] = {"", "/", "//", "/.", "/tmp/..", P("rootlink")};
    for (const auto &path : refused) {
        ClearLog();
        Utils::RemoveDir(path, false);
        Utils::RemoveDir(path, true);
        // One line comes from each of the two calls. Clearing the log per path keeps the count at
        // 2 instead of letting it grow over the loop.
        EXPECT_EQ(LogWith("empty compare failed.").size(), 2u) << path;
    }
    EXPECT_TRUE(fs::exists(P("rootlink")));

    fs::create_directories(P("work/sub/inner"));
    tree_.WriteFile("/work/file", "x");
    tree_.WriteFile("/work/sub/inner/f", "x");
    // The link sits inside the folder to be emptied and leads out of it. Removal has to delete the
    // link itself; descending through it would take keep/precious along.
    symlink(P("keep").c_str(), P("work/link").c_str());
    // With false the folder is emptied but stays; with true, further down, the folder goes as
    // well.
    Utils::RemoveDir(P("work"), false);
    EXPECT_TRUE(fs::is_directory(P("work")));
    EXPECT_TRUE(fs::is_empty(P("work")));
    EXPECT_TRUE(fs::exists(P("keep/precious")));
    Utils::RemoveDir(P("work"), true);
    EXPECT_FALSE(fs::exists(P("work")));
}

TEST_F(UtilsFilesTest, PathTexts)
{
    std::string rel;
    // The base ends in a slash here, and the result still starts with no slash.
    EXPECT_EQ(Utils::RelativePath("/home/u/data/x", "/home/u/", rel), 0);
    EXPECT_EQ(rel, "data/x");
    EXPECT_EQ(Utils::RelativePath("/home/u/data/x", "/tmp", rel), -1);
    EXPECT_EQ(LogWith("Failed to find \"/tmp\" from \"/home/u/data/x\"").size(), 1u);
    EXPECT_EQ(Utils::JoinPath({"a", "b", "c"}), "a/b/c");
    // Parts are joined with a slash without a look at their ends, so "/a/" keeps its own slash and
    // the result has two.
    EXPECT_EQ(Utils::JoinPath({"/a/", "b"}), "/a//b");
    EXPECT_EQ(Utils::BaseName("/a/b/"), "b");
    EXPECT_EQ(Utils::DirName("/a/b"), "/a");
    // A path that does not exist is reported as a link, so a caller that turns links away turns a
    // missing file away too.
    EXPECT_TRUE(Utils::IsSoftLink(P("missing")));
    symlink(P("keep").c_str(), P("l").c_str());
    EXPECT_TRUE(Utils::IsSoftLink(P("l")));
    EXPECT_FALSE(Utils::IsSoftLink(tree_.Root()));
    EXPECT_EQ(Utils::CanonicalizePath(P("missing")), "");
    EXPECT_EQ(Utils::IdeReplaceWaveWithHomedir("~"), "~");

    // The home folder comes from the password database in the tree.
    tree_.WriteFile("/etc/passwd", "probe:x:" + std::to_string(getuid()) + ":0::" + P("home") + "/:/bin/sh\n");
    fs::create_directories(P("home/x"));
    // The home entry written above ends in a slash, which the result must not carry.
    EXPECT_EQ(Utils::IdeGetHomedir(), P("home"));
    EXPECT_EQ(Utils::CanonicalizePath("~/x"), fs::canonical(P("home/x")).string());
}

TEST_F(UtilsFilesTest, CheckBinValidOnTheConsole)
{
    tree_.WriteFile("/bin/tool", "#!/bin/sh\n", 0755);
    tree_.WriteFile("/bin/data", "x", 0644);
    symlink(P("bin/tool").c_str(), P("bin/link").c_str());
    // The messages differ in the path they show: a missing file or a link is named as the caller
    // gave it, a folder or a file without execute permission by its canonical path. Those two
    // expectations need the resolved folder in case the temporary tree itself lies behind a link.
    const std::string canonBin = fs::canonical(P("bin")).string();
    struct Case {
        std::string path;
        bool ok;
        std::string line;
    } cases[] = {
        {P("bin/tool"), true, ""},
        {P("bin/none"), false, "[ERROR] The file " + P("bin/none") + " does not exist or permission denied.\n"},
        {P("bin/link"), false, "[ERROR] The file " + P("bin/link") + " is soft link, not support!\n"},
        {P("bin"), false, "[ERROR] The file " + canonBin + " is a directory, please enter the executable file path.\n"},
        {P("bin/data"), false, "[ERROR] The file " + canonBin + "/data has no executable permission.\n"},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(Utils::CheckBinValid(c.path), c.ok) << c.path;
        // Capturing ends before the comparison, so each case sees only its own output and a valid
        // file must print nothing.
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, c.ok ? "" : c.line) << c.path;
    }
}

TEST_F(UtilsFilesTest, FilesAreAppendedAndLinksRefused)
{
    EXPECT_EQ(Utils::DumpFile(P("out.bin"), "ab", 2), 0);
    EXPECT_EQ(Utils::DumpFile(P("out.bin"), "cd", 2), 0);
    EXPECT_EQ(tree_.ReadFile("/out.bin"), "abcd");
    EXPECT_EQ(Mode(P("out.bin")), 0600u);
    tree_.WriteFile("/victim", "v");
    symlink(P("victim").c_str(), P("planted").c_str());
    // The refusal has to come before anything is written, which the unchanged content of the
    // target shows.
    EXPECT_EQ(Utils::DumpFile(P("planted"), "x", 1), -1);
    EXPECT_EQ(tree_.ReadFile("/victim"), "v");
    Utils::GenTimeLineJsonFile(P("t.json"), "{\"a\":1}");
    // The text is wrapped in brackets, so one object becomes a JSON array with one element.
    EXPECT_EQ(tree_.ReadFile("/t.json"), "[{\"a\":1}]");
    EXPECT_EQ(analysis::vtvp::common::utils::WriteFile(P("w.txt"), "w", "text"), 0);
    EXPECT_EQ(tree_.ReadFile("/w.txt"), "text");
}

TEST_F(UtilsFilesTest, ExecCmdRunsWithoutAShell)
{
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof(before)), nullptr);
    int exitCode = 0;
    int pid = 0;
    ExecCmdParams sync("/bin/sh", false, P("out.txt"));
    // These 40 bytes outlast the child's output, which is 16 bytes where /bin resolves to
    // /usr/bin. Without truncation the old tail would show up in the comparison.
    tree_.WriteFile("/out.txt", "old text that is longer than the output\n");
    // The whole script is a single argument, so its semicolons and redirection are handled by the
    // /bin/sh named as the program, not by ExecCmd. Standard error lands in the same file, as
    // "err" shows.
    ASSERT_EQ(Utils::ExecCmd(sync, {"-c", "echo hi; echo err >&2; pwd; exit 3"}, {"PATH=/bin:/usr/bin"}, exitCode, pid),
              0);
    EXPECT_EQ(exitCode, 3);
    // Written from the start of a truncated file; the child ran in the program's folder.
    EXPECT_EQ(tree_.ReadFile("/out.txt"), "hi\nerr\n" + fs::canonical("/bin").string() + "\n");
    char after[4096];
    ASSERT_NE(getcwd(after, sizeof(after)), nullptr);
    // The child changes folder, but the calling process must stay where it was.
    EXPECT_STREQ(before, after);
    EXPECT_EQ(LogWith("Execute cmd:\"/bin/sh -c echo hi; echo err >&2; pwd; exit 3\", stdoutRedirectFile=" +
                      P("out.txt"))
                  .size(),
              1u);

    exitCode = 0;
    ExecCmdParams missing(P("no-such-program"), false, "");
    // A program that is missing still gives 0 from ExecCmd; the failure shows only in exitCode,
    // which becomes 1. Callers have to look at both.
    EXPECT_EQ(Utils::ExecCmd(missing, {}, {}, exitCode, pid), 0);
    EXPECT_EQ(exitCode, 1);

    // exitCode is read on entry as well: with -1 in it the call fails and the command never runs,
    // which the absent marker file proves. That is why it is set back to 0 before the next call.
    exitCode = -1;
    EXPECT_EQ(Utils::ExecCmd(sync, {"-c", "echo ran > " + P("marker")}, {}, exitCode, pid), -1);
    EXPECT_FALSE(tree_.Exists("/marker"));

    // The redirect file is never reached through a link.
    tree_.WriteFile("/victim", "v");
    symlink(P("victim").c_str(), P("planted").c_str());
    exitCode = 0;
    ExecCmdParams planted("/bin/sh", false, P("planted"));
    EXPECT_EQ(Utils::ExecCmd(planted, {"-c", "echo owned"}, {}, exitCode, pid), 0);
    EXPECT_EQ(exitCode, 1);
    EXPECT_EQ(tree_.ReadFile("/victim"), "v");

    // An asynchronous start does not wait for a result, so the value put in here must come back
    // untouched.
    exitCode = 42;
    ExecCmdParams async("/bin/sh", true, "");
    // exec lets sleep take over the shell's process, so pid is sleep itself and the signal below
    // ends it directly.
    ASSERT_EQ(Utils::ExecCmd(async, {"-c", "exec sleep 30"}, {"PATH=/bin:/usr/bin"}, exitCode, pid), 0);
    EXPECT_EQ(exitCode, 42);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(Utils::ProcessIsRuning(pid));
    bool exited = false;
    int code = -1;
    kill(pid, SIGTERM);
    // The last argument makes the call wait for the end of the child; a mere poll right after kill
    // could still find it running.
    ASSERT_EQ(Utils::WaitProcess(pid, exited, code, true), 0);
    EXPECT_TRUE(exited);
    // For a child ended by a signal the code is the signal number, not an exit status.
    EXPECT_EQ(code, SIGTERM);
}

TEST_F(UtilsFilesTest, EnvironmentAndMemory)
{
    testsupport::ScopedEnv mode("PROFILING_MODE", std::nullopt);
    EXPECT_EQ(Utils::GetEnvString("PROFILING_MODE"), "");
    EXPECT_FALSE(Utils::IsDynProfMode());
    {
        testsupport::ScopedEnv dyn("PROFILING_MODE", std::string("delay_or_duration"));
        EXPECT_TRUE(Utils::IsDynProfMode());
    }
    EXPECT_FALSE(Utils::IsAppName("/bin/sh"));
    // The interpreter is recognised with its version suffix too, so "python3.11" is no more an
    // application name than "sh".
    EXPECT_FALSE(Utils::IsAppName("/usr/bin/python3.11"));
    EXPECT_TRUE(Utils::IsAppName("/usr/bin/perf"));
    const char *longArgs[] = {"prog", nullptr};
    testing::internal::CaptureStdout();
    // The count is far larger than the two entries in longArgs, so the check has to refuse on the
    // count alone, before it reads the array.
    EXPECT_FALSE(Utils::CheckInputArgsLength(513, longArgs));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[ERROR] input data is invalid"), std::string::npos);
    EXPECT_TRUE(Utils::CheckInputArgsLength(1, longArgs));
    EXPECT_EQ(Utils::ProfMalloc(0), nullptr);
    void *block = Utils::ProfMalloc(64);
    ASSERT_NE(block, nullptr);
    // The last of the 64 bytes is looked at to show that the block is zeroed to its end.
    EXPECT_EQ(static_cast<unsigned char *>(block)[63], 0);
    Utils::ProfFree(block);
    // ProfFree sets the caller's pointer to null, which is what lets the second call below run
    // without freeing the block twice.
    EXPECT_EQ(block, nullptr);
    Utils::ProfFree(block);
}

TEST_F(UtilsFilesTest, ClocksNamesAndSignatures)
{
    auto sig = [](const std::string &s) {
        return Utils::GenerateSignature(reinterpret_cast<const uint8_t *>(s.data()), s.size());
    };
    EXPECT_EQ(sig("abc"), 0xC9B4C048u);
    EXPECT_EQ(sig("123456789"), 0x1CF96D7Cu);
    EXPECT_EQ(sig(""), 0xFFFFFFFFu);
    // Null input gives the same value as empty input, and the length of 5 must not lead to a read.
    EXPECT_EQ(Utils::GenerateSignature(nullptr, 5), 0xFFFFFFFFu);

    testsupport::ScopedEnv tz("TZ", std::string("UTC"));
    // A changed TZ is only sure to reach the local time conversion after tzset; with UTC in force
    // the expected text is the same on every machine.
    tzset();
    // The second argument is the number of ticks per second: 1000000123456 / 1000000 gives 1000000
    // s and a rest of 123456. That is 11 days and 49600 s, so 12 January at 13:46:40.
    EXPECT_EQ(Utils::TimestampToTime("1000000123456", 1000000), "1970-01-12 13:46:40.123456");
    EXPECT_EQ(Utils::TimestampToTime("", 1000000), "0");
    EXPECT_EQ(Utils::TimestampToTime("12a", 1000000), "0");
    EXPECT_EQ(Utils::TimestampToTime("12", 0), "0");
    // Twenty nines do not fit into 64 bits, and the overflow gives "0" just like empty text, a
    // non-digit or a zero divisor.
    EXPECT_EQ(Utils::TimestampToTime("99999999999999999999", 1), "0");

    const std::string stamp17(17, '#');
    const std::string digits8(8, '#');
    // The index is raised by one and padded to six digits, 41 becoming 000042. The second argument
    // goes in front and the first at the end. Time and id change from run to run, so only their
    // widths are checked.
    EXPECT_TRUE(HasShape(Utils::CreateProfDirSuffix(41, "S", "P"), "P000042_" + stamp17 + "_" + digits8 + "S"));
    // 999999 plus one would need seven digits, so the number starts again at 000001, the same as
    // for index 0.
    EXPECT_EQ(Utils::CreateProfDirSuffix(999999, "", "").substr(0, 7), "000001_");
    EXPECT_EQ(Utils::CreateProfDirSuffix(0, "", "").substr(0, 7), "000001_");
    EXPECT_TRUE(HasShape(Utils::CreateProfDir(1, "x"), "x000002_" + stamp17 + "_" + digits8 + std::string(8, '@')));
    EXPECT_TRUE(HasShape(Utils::ProfCreateId(7), "trace" + std::string(27, '#')));
    EXPECT_EQ(Utils::CreatePidStr("123"), "00000123");
    // Padding fills up to eight characters only; a longer text comes back uncut and leaves the log
    // line checked next.
    EXPECT_EQ(Utils::CreatePidStr("123456789"), "123456789");
    EXPECT_EQ(LogWith("The length of input pid str is bigger than 8.").size(), 1u);
    EXPECT_EQ(Utils::CreateResultPath("64"), "host");
    EXPECT_EQ(Utils::CreateResultPath("0"), "device_0");
    const uint64_t a = Utils::GetCPUCycleCounter();
    const uint64_t b = Utils::GetCPUCycleCounter();
    EXPECT_GT(b, a);
    EXPECT_GT(Utils::GetClockMonotonicRaw(), 0u);
}

}  // namespace
