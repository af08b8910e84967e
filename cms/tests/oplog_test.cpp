// imgcheck's operation log and its memory, string and file services.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "cms_fixture.h"
#include "cmsvk/cmsvk_callbacks.h"

namespace {

namespace fs = std::filesystem;

class OpLogTest : public cmstest::CmsTest {
protected:
    // The log's place inside the test's own tree, for the tests that call the file system
    // directly.
    std::string LogPath() const
    {
        return root_.Path(IMGCHECK_LOG_FILE);
    }
    mode_t ModeOf(const std::string &abs) const
    {
        // The struct starts zeroed, so a failed stat reports the path and yields mode 0. stat
        // follows links, so a link would give its target's mode.
        struct stat st {};
        EXPECT_EQ(stat(root_.Path(abs).c_str(), &st), 0) << abs;
        return st.st_mode & 0777;
    }
    // A log just below the rotation size, by `below` bytes.
    void FillLog(size_t below)
    {
        // The subtraction is unsigned, so below must not exceed IMGCHECK_LOG_ROTATE_AT. Earlier
        // log content is replaced.
        root_.WriteFile(IMGCHECK_LOG_FILE, std::string(IMGCHECK_LOG_ROTATE_AT - below, 'o'), 0600);
    }
};

TEST_F(OpLogTest, EntriesCarryTheHeadAndAnEmptyLine)
{
    OpLog(OPLOG_MINOR, "first %d\n\n", 1);
    // The code is logged in decimal: 0x88000001 is 2281701377, the number searched for below.
    // Level 2 of the next call comes out as SUGGESTION.
    CmsvkLogPrint(0, "cmsvk_log.log", 77, "CmsvkDoSomething", 0x88000001u, "library says");
    CmsvkLogPrint(2, "cmsvk_log.log", 78, "CmsvkDoSomething", 5, "a suggestion");
    std::string log = Log();
    // "CRL MINOR root YYYY-MM-DD hh:mm:ss 127.0.0.1 CHECK_TOOL: first 1"
    const std::string head = "CRL MINOR root ";
    // The later offsets count from the end of this 15-character head, so a mismatch ends the test
    // here. The stamp takes the next 19 characters and the tail starts at 34.
    ASSERT_EQ(log.compare(0, head.size(), head), 0) << log;
    std::string stamp = log.substr(head.size(), 19);
    for (size_t i = 0; i < stamp.size(); i++) {
        // In the pattern a 0 stands for any digit, while the dashes, the space and the colons must
        // match themselves.
        char want = std::string("0000-00-00 00:00:00")[i];
        EXPECT_TRUE(want == '0' ? isdigit(static_cast<unsigned char>(stamp[i])) != 0 : stamp[i] == want) << stamp;
    }
    const std::string tail = " 127.0.0.1 CHECK_TOOL: first 1\n\n";
    EXPECT_EQ(log.substr(head.size() + 19, tail.size()), tail) << log;
    EXPECT_NE(log.find(" CHECK_TOOL: [cmsvk][CmsvkDoSomething:77]: errcode=2281701377, message:library says\n\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("CRL SUGGESTION root "), std::string::npos) << log;
    EXPECT_EQ(ModeOf(IMGCHECK_LOG_FILE), 0600u);
}

// The limit is 1024 characters. One more and the entry is dropped whole, not cut short, with a
// notice on standard output in place of the log.
TEST_F(OpLogTest, DropsEntriesOverTheLimit)
{
    PrintLog("%s", std::string(1024, 'a').c_str());
    EXPECT_EQ(Log(), std::string(1024, 'a'));
    // The log must be empty before the second call, or the 1024 characters of the first would hide
    // whether anything was written.
    ClearLog();
    testing::internal::CaptureStdout();
    PrintLog("%s", std::string(1025, 'b').c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "copy format to msg failed\n");
    EXPECT_EQ(Log(), "");
}

TEST_F(OpLogTest, NeverWritesThroughALink)
{
    std::string target = root_.Path("/elsewhere");
    root_.WriteFile("/elsewhere", "keep", 0600);
    // symlink fails when something already exists at the log path, so ASSERT makes sure that the
    // link is really there before the two ways of writing are tried.
    ASSERT_EQ(symlink(target.c_str(), LogPath().c_str()), 0);
    OpLog(OPLOG_MAJOR, "secret\n\n");
    PrintLog("plain\n");
    EXPECT_EQ(root_.ReadFile("/elsewhere"), "keep");
    // A dangling link is not followed into a new file either.
    fs::remove(target);
    OpLog(OPLOG_MAJOR, "secret\n\n");
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(OpLogTest, RotatesNearTheLimit)
{
    // The log is 100 bytes short and the entry has 300, so it would end 200 over. The old content
    // moves to .old first, and the new log holds the entry alone.
    FillLog(100);
    std::string msg(300, 'm');
    PrintLog("%s", msg.c_str());
    EXPECT_EQ(Log(), msg);
    ASSERT_TRUE(root_.Exists(IMGCHECK_LOG_FILE ".old"));
    EXPECT_EQ(fs::file_size(root_.Path(IMGCHECK_LOG_FILE ".old")), IMGCHECK_LOG_ROTATE_AT - 100);
    // The rotated log is left read-only, for owner and group.
    EXPECT_EQ(ModeOf(IMGCHECK_LOG_FILE ".old"), 0440u);
    EXPECT_FALSE(root_.Exists(IMGCHECK_LOG_LOCK));

    // From the same starting size a 50-byte entry still fits, ending 50 short, and is appended.
    // The entry's length therefore counts in the decision, not just the size of the log.
    FillLog(100);
    PrintLog("%s", std::string(50, 'n').c_str());
    EXPECT_EQ(fs::file_size(LogPath()), IMGCHECK_LOG_ROTATE_AT - 100 + 50);
}

TEST_F(OpLogTest, AppendsWhenAnotherRunHoldsTheRotation)
{
    FillLog(10);
    int lock = open(root_.Path(IMGCHECK_LOG_LOCK).c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(lock, 0);
    // An flock lock belongs to the open file description, so the logger's own open of the lock
    // file meets this lock even though both are in one process.
    ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
    PrintLog("%s", std::string(40, 'k').c_str());
    // The entry matters more than the limit: the log grows 30 bytes past it rather than lose the
    // text or wait for the lock.
    EXPECT_EQ(fs::file_size(LogPath()), IMGCHECK_LOG_ROTATE_AT - 10 + 40);
    EXPECT_FALSE(root_.Exists(IMGCHECK_LOG_FILE ".old"));
    close(lock);
}

// Two runs must never rotate at once. The rotating run removes the lock file
// before it unlocks it, so a run that opened the file earlier can lock it
// afterwards while a third run locks a new file at the path: a lock counts
// only while the path still names the locked file.
TEST_F(OpLogTest, RotationLockCountsOnlyWhileThePathNamesIt)
{
    const std::string lockPath = root_.Path(IMGCHECK_LOG_LOCK);
    int stale = open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(stale, 0);
    ASSERT_EQ(flock(stale, LOCK_EX | LOCK_NB), 0);
    EXPECT_TRUE(LockStillNamed(stale, lockPath.c_str()));
    EXPECT_FALSE(LockStillNamed(stale, nullptr));

    // The rotating run is done: the file is gone.
    ASSERT_EQ(unlink(lockPath.c_str()), 0);
    // After unlink the descriptor stays open and its lock stays held, but the path names nothing,
    // so the lock stops counting.
    EXPECT_FALSE(LockStillNamed(stale, lockPath.c_str()));

    // A third run has created and locked a new one: the old lock still
    // does not count, and that run rotates while the stale holder does not
    // block it.
    int fresh = open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fresh, 0);
    // stale is still open, so the file system cannot give its inode to the new file. The path is
    // the same, but the files are sure to differ.
    EXPECT_FALSE(LockStillNamed(stale, lockPath.c_str()));
    EXPECT_TRUE(LockStillNamed(fresh, lockPath.c_str()));
    close(fresh);
    close(stale);
    // Both descriptors are closed, so a lock file lies at the path with no holder. Such a leftover
    // does not stop the rotation, which the entry triggers by going 30 bytes over, and the
    // rotation removes it.
    FillLog(10);
    PrintLog("%s", std::string(40, 'r').c_str());
    EXPECT_TRUE(root_.Exists(IMGCHECK_LOG_FILE ".old"));
    EXPECT_FALSE(root_.Exists(IMGCHECK_LOG_LOCK));
}

TEST_F(OpLogTest, CreatesTheFolderWhenMissing)
{
    fs::remove_all(root_.Path(IMGCHECK_LOG_DIR));
    EXPECT_EQ(MkdirLogPath(), 0);
    EXPECT_EQ(ModeOf(IMGCHECK_LOG_DIR), 0750u);
    // A folder that already exists counts as success, so the call can be repeated.
    EXPECT_EQ(MkdirLogPath(), 0);
    OpLog(OPLOG_MAJOR, "hello\n\n");
    EXPECT_NE(Log().find("hello"), std::string::npos);
}

TEST_F(OpLogTest, JoinsTextsOnlyWhenTheyFit)
{
    // Three and four characters plus the terminator fill the eight bytes exactly. One more
    // character would need nine, and the join is refused.
    char buf[8] = {0};
    EXPECT_EQ(CatStr("abc", 3, ".old", 4, buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "abc.old");
    EXPECT_EQ(CatStr("abcd", 4, ".old", 4, buf, sizeof(buf)), -1);
}

TEST_F(OpLogTest, StringServicesAnswerEqualityAndRefuseNull)
{
    std::string a = "same text";
    std::string b = "same text";
    EXPECT_EQ(CmsvkStrCmp(a.c_str(), b.c_str()), 0);
    // strcmp would answer with a positive number here. The service gives -1 for a difference in
    // either direction, so its result tells equality but cannot sort.
    EXPECT_EQ(CmsvkStrCmp(a.c_str(), "same"), -1);
    EXPECT_EQ(CmsvkStrCmp(a.c_str(), nullptr), -1);
    EXPECT_EQ(CmsvkMemCmp(nullptr, a.data(), 1), -1);
    EXPECT_EQ(CmsvkStrlen(nullptr), 0u);
    EXPECT_EQ(CmsvkStrStr(a.c_str(), "text"), a.c_str() + 5);
    // The character arrives as an int and is cut to its low eight bits, as strchr does, so the
    // added 0x100 changes nothing.
    EXPECT_EQ(CmsvkStrChr(a.c_str(), 't' + 0x100), a.c_str() + 5);
    void *p = nullptr;
    EXPECT_EQ(CmsvkMalloc(&p, 0), CMSVK_ERR_NO_MEMORY);
    EXPECT_EQ(CmsvkMalloc(nullptr, 4), CMSVK_ERR_PARAM);
    std::string log = Log();
    // Refusals leave a trace in the log besides their return value, each kind with its own text.
    for (const char *text : {"input string is null.", "input buffer is null.", "input size is 0.",
                             "input ppByte is null."}) {
        EXPECT_NE(log.find(text), std::string::npos) << text;
    }
}

TEST_F(OpLogTest, FilesOpenOnlyByTheirRealPath)
{
    root_.WriteFile("/data/f.bin", "0123456789");
    // The path reaches the file by way of a parent step and must first be resolved to its real
    // form.
    void *f = CmsvkFileOpen(root_.Path("/data/../data/f.bin").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[4];
    EXPECT_EQ(CmsvkFileRead(buf, 3, f), 3u);
    EXPECT_EQ(CmsvkFileGetSize(f), 10u);
    // Asking for the size must not move the read position: it is still 3 after the answer of 10.
    EXPECT_EQ(ftell(static_cast<FILE *>(f)), 3);
    EXPECT_EQ(CmsvkFileClose(f), 0);
    EXPECT_EQ(CmsvkFileClose(nullptr), -1);
    EXPECT_EQ(CmsvkFileGetSize(nullptr), 0u);

    // Resolving needs an existing file, so even the write mode creates nothing at a missing path.
    EXPECT_EQ(CmsvkFileOpen(root_.Path("/data/missing").c_str(), "wb"), nullptr);
    EXPECT_EQ(CmsvkFileOpen(nullptr, "rb"), nullptr);
    EXPECT_EQ(CmsvkFileOpen(std::string(5000, 'p').c_str(), "rb"), nullptr);
    std::string log = Log();
    EXPECT_NE(log.find("realpath fail"), std::string::npos);
    EXPECT_NE(log.find("Parameter is invalid. (path_is_null=1; modeis_is_null=0)"), std::string::npos);
    EXPECT_NE(log.find("path length is invalid"), std::string::npos);
}

}  // namespace
