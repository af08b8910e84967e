// std::regex trips a false maybe-uninitialized warning in GCC 12's headers
// (clang has no such warning).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ka_test_tree.h"
#include "keyagent/ka_log.h"
#include "testsupport/run_program.h"
#include "testsupport/sysroot.h"

namespace {

using katest::TestTree;

// The dot does not match a line break, and the tests match whole lines, so a message that spilled
// onto a second line would fail.
const char *const kLinePattern =
    R"(\[\d{4}-\d{2}-\d{2}-\d{2}:\d{2}:\d{2}\] \[(CRITICAL|ERROR|WARN|INFO|DEBUG)\] \[keyagent\] \[.*\])";

// The extra settings go inside the section, ahead of the paths, and must bring their own final
// newline.
std::string LogConf(const std::string &dir, const std::string &extra = "")
{
    return "[KEYAGENT_LOG]\n" + extra + "RunLogPath = " + dir + "\nSecLogPath = " + dir + "\nOpLogPath = " + dir +
           "\n";
}

// A missing file gives an empty list, the same as an empty one.
std::vector<std::string> Lines(const std::string &path)
{
    std::vector<std::string> lines;
    std::istringstream in(TestTree::Read(path));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Finds the files with the run log's prefix except the current log. Sorting by name puts them in
// order of time, since the timestamp runs from year to second. Within one second the plain name
// comes before one with a suffix such as _001, because a dot sorts before an underscore.
std::vector<std::string> RotatedFiles(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    while (struct dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n.rfind("keyagent_run.", 0) == 0 && n != "keyagent_run.log") {
            names.push_back(n);
        }
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Log state is process-wide; every case starts from the built-in one.
class AgentLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_maxLogSize = KA_DEFAULT_MAX_LOG_SIZE;
        g_maxLogFileNum = KA_DEFAULT_MAX_LOG_FILE_NUM;
        g_logWrapper = {KA_LOG_INFO, KA_LOG_TYPE_KEYGUARD, DefaultLogMsg, DefaultLogMsg, DefaultOpLogMsg};
    }
    // The same reset again, so that no later test logs into a directory that has been removed.
    void TearDown() override { SetUp(); }

    // Starts the agent's logs with all three paths in one directory and returns that directory.
    // The extra text is passed on to LogConf.
    std::string InitIn(const std::string &extra = "")
    {
        std::string dir = tree_.MakeDir("logs");
        std::string conf = tree_.Write("conf.ini", LogConf(dir, extra));
        EXPECT_EQ(InitLog(KA_LOG_TYPE_KEYAGENT, KA_LOG_INFO, conf.c_str()), 0);
        return dir;
    }

    TestTree tree_;
};

TEST_F(AgentLog, LevelFilterAndLineShape)
{
    std::string dir = InitIn();
    LogMsg(KA_LOG_DEBUG, "hidden");
    // The trailing newlines must be cut, or the log would gain empty lines; the size check below
    // expects exactly one.
    LogMsg(KA_LOG_INFO, "shown %d\n\n", 7);
    SecLogMsg(KA_LOG_ERROR, "security");
    OpLogMsg(KA_LOG_WARN, "operation");
    std::vector<std::string> run = Lines(dir + "/keyagent_run.log");
    ASSERT_EQ(run.size(), 1u);
    EXPECT_TRUE(std::regex_match(run[0], std::regex(kLinePattern))) << run[0];
    EXPECT_NE(run[0].find("[INFO] [keyagent] [shown 7]"), std::string::npos) << run[0];
    EXPECT_EQ(TestTree::Read(dir + "/keyagent_run.log").back(), '\n');
    EXPECT_EQ(Lines(dir + "/keyagent_security.log").size(), 1u);
    std::vector<std::string> op = Lines(dir + "/keyagent_operation.log");
    ASSERT_EQ(op.size(), 1u);
    // Operation lines carry one more field than run lines, between level and program name: text
    // with a number in parentheses, then two parts each led by an at sign.
    EXPECT_TRUE(std::regex_search(op[0], std::regex(R"(\[WARN\] \[[^\]]*\(\d+\)@[^@]*@[^\]]*\] \[keyagent\] \[operation\])")))
        << op[0];
    struct stat st {};
    ASSERT_EQ(stat((dir + "/keyagent_run.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Whatever a message carries (a name from the command line, a peer's text),
// it stays one line and shows its control bytes.
TEST_F(AgentLog, ControlBytesInAMessageAreWrittenVisibly)
{
    std::string dir = InitIn();
    const std::string forged = "[2030-01-01-00:00:00] [ERROR] [keyagent] [forged]";
    LogMsg(KA_LOG_INFO, "name [%s] does not exist.", ("x\n" + forged + "\r\x1b[2J\x7f").c_str());
    // A message of control bytes only grows fourfold; the line still fits.
    LogMsg(KA_LOG_INFO, "%s", std::string(400, '\n').append("end").c_str());
    // Four characters for each tab make 1600 from 400, a case where the escaped text is much
    // longer than the message.
    LogMsg(KA_LOG_INFO, "%s", std::string(400, '\t').c_str());
    std::vector<std::string> run = Lines(dir + "/keyagent_run.log");
    ASSERT_EQ(run.size(), 3u) << TestTree::Read(dir + "/keyagent_run.log");
    // Newline, carriage return, escape and delete become \x0A, \x0D, \x1B and \x7F. The printable
    // [2J after the escape byte stays as it is.
    EXPECT_NE(run[0].find("[name [x\\x0A" + forged + "\\x0D\\x1B[2J\\x7F] does not exist.]"), std::string::npos)
        << run[0];
    for (const std::string &line : run) {
        EXPECT_TRUE(std::regex_match(line, std::regex(kLinePattern))) << line;
        EXPECT_LT(line.size(), static_cast<size_t>(KA_LOG_LINE_MAX));
        // Newline is not in this set because Lines() already splits on it; the count of three
        // lines covers that.
        EXPECT_EQ(line.find_first_of(std::string("\r\t\x1b\x7f", 4)), std::string::npos) << line;
    }
    EXPECT_NE(run[1].find("\\x0A\\x0A"), std::string::npos) << run[1];
    EXPECT_NE(run[2].find("[\\x09\\x09"), std::string::npos) << run[2];
}

TEST_F(AgentLog, LimitsFromTheConfiguration)
{
    struct Case {
        const char *extra;
        uint64_t size;
        uint64_t num;
    };
    // Zero and negative values fall back to the defaults, while values that are too large but
    // still fit are cut to the maximum: 30000000 becomes 0x1400000, which is 20971520, and 30
    // files become 20.
    const Case cases[] = {
        {"MaxLogSize = 0\nMaxLogFileNum = 0\n", KA_DEFAULT_MAX_LOG_SIZE, KA_DEFAULT_MAX_LOG_FILE_NUM},
        {"MaxLogSize = 30000000\nMaxLogFileNum = 30\n", 0x1400000, 20},
        {"MaxLogSize = 512\nMaxLogFileNum = 2\n", 512, 2},
        {"MaxLogSize = -4\n", KA_DEFAULT_MAX_LOG_SIZE, KA_DEFAULT_MAX_LOG_FILE_NUM},
        // Past 32 bits: refused, never wrapped to 512 bytes and one file.
        {"MaxLogSize = 4294967808\nMaxLogFileNum = 4294967297\n", KA_DEFAULT_MAX_LOG_SIZE,
         KA_DEFAULT_MAX_LOG_FILE_NUM},
    };
    for (const Case &c : cases) {
        // Without the reset, limits from the previous case could stay in force and make a setting
        // that was ignored look right.
        SetUp();
        InitIn(c.extra);
        EXPECT_EQ(g_maxLogSize, c.size) << c.extra;
        EXPECT_EQ(g_maxLogFileNum, c.num) << c.extra;
    }
}

TEST_F(AgentLog, RotationKeepsTheNewestFiles)
{
    std::string dir = tree_.MakeDir("logs");
    // Older rotated files than any the run makes, more than the expiry ever
    // looked at in one pass before.
    for (int i = 0; i < 30; ++i) {
        char name[64];
        snprintf(name, sizeof(name), "logs/keyagent_run.2001-01-01-00-00-%02d.log", i);
        tree_.Write(name, "old\n", 0400);
    }
    std::string conf = tree_.Write("conf.ini", LogConf(dir, "MaxLogSize = 512\nMaxLogFileNum = 2\n"));
    ASSERT_EQ(InitLog(KA_LOG_TYPE_KEYAGENT, KA_LOG_INFO, conf.c_str()), 0);
    // Each line takes 93 bytes with its newline, so a 512-byte file holds five, and 60 lines force
    // many rotations.
    for (int i = 0; i < 60; ++i) {
        LogMsg(KA_LOG_INFO, "line number %03d with some padding to fill the file", i);
    }
    std::vector<std::string> rotated = RotatedFiles(dir);
    // The 30 old files and the earlier rotations must all be gone; only the two newest rotated
    // files remain beside the current log.
    ASSERT_EQ(rotated.size(), 2u);
    std::regex name(R"(keyagent_run\.\d{4}-\d{2}-\d{2}-\d{2}-\d{2}-\d{2}(_\d{3})?\.log)");
    for (const std::string &n : rotated) {
        EXPECT_TRUE(std::regex_match(n, name)) << n;
        EXPECT_EQ(n.find("2001-"), std::string::npos) << n;
        struct stat st {};
        ASSERT_EQ(stat((dir + "/" + n).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0400u) << n;
        // The limit may be reached but not passed, so rotation has to happen before the line that
        // would exceed it.
        EXPECT_LE(st.st_size, 512);
    }
    // The kept files and the current one hold the last lines without a gap,
    // also across rotations within one second.
    std::vector<std::string> kept;
    for (const std::string &n : rotated) {
        std::vector<std::string> more = Lines(dir + "/" + n);
        kept.insert(kept.end(), more.begin(), more.end());
    }
    std::vector<std::string> current = Lines(dir + "/keyagent_run.log");
    kept.insert(kept.end(), current.begin(), current.end());
    ASSERT_GT(kept.size(), 3u);
    // Counts back from the last line: if 15 lines were kept, the first must be number 45 and the
    // last 59.
    int expected = 60 - static_cast<int>(kept.size());
    for (const std::string &l : kept) {
        char want[32];
        snprintf(want, sizeof(want), "line number %03d ", expected++);
        EXPECT_NE(l.find(want), std::string::npos) << l;
    }
}

TEST_F(AgentLog, StartRefusals)
{
    {
        // With an empty log path the directory would come from HOME, and without HOME there is
        // nowhere left to log.
        testsupport::ScopedEnv noHome("HOME", std::nullopt);
        std::string conf = tree_.Write("nohome.ini", "[KEYAGENT_LOG]\nRunLogPath = \n");
        EXPECT_EQ(InitLog(KA_LOG_TYPE_KEYAGENT, KA_LOG_INFO, conf.c_str()), 409);
        // A failed start leaves the built-in writer in place.
        EXPECT_EQ(g_logWrapper.runWriter, DefaultLogMsg);
    }
    std::string spaced = tree_.MakeDir("with space");
    std::string conf = tree_.Write("space.ini", LogConf(spaced));
    EXPECT_NE(InitLog(KA_LOG_TYPE_KEYAGENT, KA_LOG_INFO, conf.c_str()), 0);
    // The path is refused before a log file is created in it.
    EXPECT_EQ(access((spaced + "/keyagent_run.log").c_str(), F_OK), -1);
    EXPECT_EQ(InitLog(KA_LOG_TYPE_KEYAGENT, 5, nullptr), -1);
    // Starting without a configuration file works for the agent, as the next test shows, but not
    // for this type.
    EXPECT_EQ(InitLog(KA_LOG_TYPE_KEYPROXY, KA_LOG_INFO, nullptr), 405);
}

TEST_F(AgentLog, DefaultDirectoryUnderHome)
{
    std::string home = tree_.MakeDir("home");
    testsupport::ScopedEnv env("HOME", home);
    ASSERT_EQ(InitLog(KA_LOG_TYPE_KEYAGENT, KA_LOG_INFO, nullptr), 0);
    LogMsg(KA_LOG_ERROR, "to home");
    EXPECT_EQ(Lines(home + "/.keyagent_log/keyagent_run.log").size(), 1u);
    struct stat st {};
    ASSERT_EQ(stat((home + "/.keyagent_log").c_str(), &st), 0);
    // The directory did not exist before; it is created for its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

bool CanSwitchUser()
{
    return geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0;
}

// Puts setpriv in front of the command. Clearing the supplementary groups matters, as root's
// groups would otherwise stay with the process and could still grant access.
std::vector<std::string> AsUser(int uid, std::vector<std::string> argv)
{
    std::vector<std::string> full = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                                     "--regid=" + std::to_string(uid), "--clear-groups"};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

TEST_F(AgentLog, AnotherUsersDirectoryIsRefused)
{
    if (!CanSwitchUser()) {
        GTEST_SKIP() << "needs root and setpriv to act as two users";
    }
    // Open to everyone, so the permission bits would let user 65534 write here; what remains as a
    // ground for refusal is the owner, 65533.
    std::string foreign = tree_.MakeDir("foreign", 0777);
    ASSERT_EQ(chown(foreign.c_str(), 65533, 65533), 0);
    std::string own = tree_.MakeDir("own", 0755);
    ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
    std::string probe = testsupport::BuiltProgram("keyagent_log_probe");
    struct Case {
        std::string dir;
        std::string init;
    };
    for (const Case &c : {Case{foreign, "init=408"}, Case{own, "init=0"}}) {
        // World-readable, because the probe reads it as user 65534.
        std::string conf = tree_.Write("user.ini", LogConf(c.dir), 0644);
        testsupport::ProgramResult r = testsupport::RunProgram(AsUser(65534, {probe, conf, "1", "1", "hello"}));
        // The probe exits with 0 even when the log start fails, so the refusal shows only in the
        // printed code.
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_NE(r.out.find(c.init), std::string::npos) << c.dir << ": " << r.out;
    }
    EXPECT_EQ(Lines(own + "/keyagent_run.log").size(), 1u);
    EXPECT_EQ(access((foreign + "/keyagent_run.log").c_str(), F_OK), -1);
}

TEST_F(AgentLog, TwoProcessesWriteWholeLines)
{
    std::string dir = tree_.MakeDir("logs");
    // About 53 bytes for each of 300 lines is roughly 16000 bytes, or four files of 4096. That
    // forces rotation while staying well below 20 files, so no line is lost to expiry.
    std::string conf = tree_.Write("conf.ini", LogConf(dir, "MaxLogSize = 4096\nMaxLogFileNum = 20\n"));
    std::string probe = testsupport::BuiltProgram("keyagent_log_probe");
    const int perProcess = 150;
    std::vector<std::thread> runners;
    for (const char *who : {"alpha", "beta"}) {
        // Each thread only waits for its own process. who is captured by value because it changes
        // with the loop; the rest is captured by reference and outlives the threads, which are
        // joined below.
        runners.emplace_back([&, who] {
            testsupport::RunProgram({probe, conf, std::to_string(perProcess), "1", who});
        });
    }
    for (std::thread &t : runners) {
        t.join();
    }
    // Collected only after both processes have ended, so no rotation can move lines between the
    // reads. The order of the files does not matter here.
    std::vector<std::string> all = Lines(dir + "/keyagent_run.log");
    for (const std::string &n : RotatedFiles(dir)) {
        std::vector<std::string> more = Lines(dir + "/" + n);
        all.insert(all.end(), more.begin(), more.end());
    }
    // Checks that no line was lost or split when one process rotated the file while the other was
    // writing.
    ASSERT_EQ(all.size(), 2u * perProcess);
    std::regex line(R"(\[[-0-9:]+\] \[ERROR\] \[keyagent\] \[(alpha|beta) \d+\])");
    for (const std::string &l : all) {
        EXPECT_TRUE(std::regex_match(l, line)) << l;
    }
}

}  // namespace
