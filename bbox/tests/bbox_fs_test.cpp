// Dump files and folders in a temporary tree.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bbox_fs.h"
#include "bbox_log_fixture.h"

namespace {

namespace fs = std::filesystem;

// Fixture of the file tests. Each test gets its own log_, which supplies both the temporary tree
// and the captured log text, so a result can be checked by return value, by what is on disk and by
// the message logged.
class BboxFs : public ::testing::Test {
protected:
    // Joins with a plain slash and keeps rel as given: P("") ends in a slash, and P("x/y/") keeps
    // its trailing one.
    std::string P(const std::string &rel) const { return log_.root.Root() + "/" + rel; }
    // lstat reports a link itself rather than its target. The mask drops the file type bits, so
    // results compare directly with values such as 0600u.
    mode_t ModeOf(const std::string &rel) const
    {
        struct stat st;
        EXPECT_EQ(lstat(P(rel).c_str(), &st), 0) << rel;
        return st.st_mode & 07777;
    }

    bbox_test::LogCapture log_;
};

TEST_F(BboxFs, MkdirRecurCreatesEveryParentOnce)
{
    // The working directory belongs to the whole process, so it is saved here and restored before
    // the checks; otherwise later tests would run inside this test's tree.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(chdir(log_.root.Root().c_str()), 0);
    EXPECT_EQ(BboxMkdirRecur("a/b/c"), 0);
    // Repeating the call on an existing tree is a success, not an error.
    EXPECT_EQ(BboxMkdirRecur("a/b/c"), 0);
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_TRUE(fs::is_directory(P("a/b/c")));
    // The intermediate folder is checked because created parents must be as private as the last
    // component.
    EXPECT_EQ(ModeOf("a/b"), 0700u);

    EXPECT_EQ(BboxMkdirRecur(P("x/y/").c_str()), 0);
    EXPECT_TRUE(fs::is_directory(P("x/y")));
    EXPECT_EQ(log_.Text(), "") << "an absolute path never asks for the root or an empty path";
}

TEST_F(BboxFs, MkdirRecurTakesAtMost255Characters)
{
    std::string base = P("");
    // Fills the path to exactly 255 characters with one component: a root of 20 characters makes
    // base 21 long, leaving 234 times 'd'.
    std::string fits = base + std::string(255 - base.size(), 'd');
    ASSERT_EQ(fits.size(), 255u);
    EXPECT_EQ(BboxMkdirRecur(fits.c_str()), 0);
    EXPECT_TRUE(fs::is_directory(fits));
    std::string tooLong = fits + "e";
    EXPECT_EQ(BboxMkdirRecur(tooLong.c_str()), -1);
    // The message shows that the length check refused the 256 characters, rather than a failing
    // mkdir.
    EXPECT_TRUE(log_.Has("path name(e) too long."));
    EXPECT_EQ(BboxMkdirRecur(nullptr), -1);
}

TEST_F(BboxFs, AFileWhereADirectoryIsWantedCountsAsPresent)
{
    log_.root.WriteFile("/plain", "x");
    // A file as the last component passes here, so the error only surfaces in the save below,
    // which cannot put "f" under a plain file. A file in the middle of a path is refused at once,
    // as the link test shows.
    EXPECT_EQ(BboxMkdirRecur(P("plain").c_str()), 0);
    const char data[] = "abc";
    EXPECT_EQ(BboxSaveBuf2Fs(P("plain").c_str(), "f", data, 3, 0), -1);
}

TEST_F(BboxFs, MkdirRecurRefusesALinkAnywhereBeforeCreatingBehindIt)
{
    // Each row puts the link at another depth. The refused path is the prefix where the walk has
    // to stop, and it differs in each row, so a message left in the log by an earlier row cannot
    // satisfy a later one.
    struct Case {
        const char *what;
        const char *link;  // below the root, to the folder "target"
        const char *path;  // asked for, below the root
        const char *refused;
    } cases[] = {
        {"link in the middle", "dump/device-0", "dump/device-0/event/bin", "dump/device-0"},
        {"link as the last component", "dump/device-1", "dump/device-1", "dump/device-1"},
        {"link as the first component", "linked", "linked/a/b", "linked"},
    };
    for (const Case &c : cases) {
        // The target is emptied for each row, so the emptiness checks speak for that row alone.
        fs::remove_all(P("target"));
        fs::create_directories(P("target"));
        fs::create_directories(fs::path(P(c.link)).parent_path());
        fs::create_symlink(P("target"), P(c.link));
        EXPECT_EQ(BboxMkdirRecur(P(c.path).c_str()), -1) << c.what;
        EXPECT_TRUE(log_.Has("path(" + P(c.refused) + ") is a link, refused.")) << c.what << "\n" << log_.Text();
        // Following the link would leave traces here: in the first row, event/bin would appear
        // inside target.
        EXPECT_TRUE(fs::is_empty(P("target"))) << c.what;

        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        ASSERT_EQ(chdir(log_.root.Root().c_str()), 0);
        // The same path without the root in front, to cover the walk that starts from the working
        // directory.
        EXPECT_EQ(BboxMkdirRecur(c.path), -1) << c.what << " (relative)";
        ASSERT_EQ(chdir(cwd), 0);
        EXPECT_TRUE(fs::is_empty(P("target"))) << c.what << " (relative)";
    }
    // The joins that add a folder refuse the same way.
    char sub[BBOX_PATH_LEN];
    fs::create_directories(P("out"));
    fs::create_symlink(P("target"), P("out/bbox"));
    // The function appends "bbox" itself, so it is the joined path, not the argument, that is a
    // link.
    EXPECT_EQ(BboxCreateBboxSubPath(sub, sizeof(sub), P("out").c_str()), -1);
    EXPECT_TRUE(fs::is_empty(P("target")));
    log_.root.WriteFile("/file", "x");
    EXPECT_EQ(BboxMkdirRecur(P("file/below").c_str()), -1) << "a file on the way is no folder";
    EXPECT_FALSE(fs::exists(P("file/below")));
}

TEST_F(BboxFs, SubPathsAndJoins)
{
    char sub[BBOX_PATH_LEN];
    ASSERT_EQ(BboxCreateBboxSubPath(sub, sizeof(sub), P("d").c_str()), 0);
    EXPECT_EQ(std::string(sub), P("d/bbox"));
    ASSERT_EQ(BboxCreateMntnSubPath(sub, sizeof(sub), P("d").c_str()), 0);
    ASSERT_EQ(BboxCreateLogSubPath(sub, sizeof(sub), P("d").c_str()), 0);
    EXPECT_TRUE(fs::is_directory(P("d/mntn")));
    EXPECT_TRUE(fs::is_directory(P("d/log")));

    EXPECT_EQ(BboxAgeAddFolder(P("d").c_str(), "x", sub, 0), -1);
    EXPECT_TRUE(log_.Has("Invalid parameter [len](0)."));
    // Four bytes cannot hold the joined path, so the join fails before a folder is made.
    EXPECT_EQ(BboxAgeAddFolder(P("d").c_str(), "x", sub, 4), -1);
    EXPECT_TRUE(log_.Has("BboxFormatPath [" + P("d") + "][x] failed."));

    // Twelve bytes are exactly enough for "/a/device-7", 11 characters and the terminator. Device
    // 17 needs one more and must fail rather than be cut to another device's name. The joins
    // return the length without the terminator, hence 4 for "/a/b".
    char path[12];
    EXPECT_EQ(BboxFormatPath(path, sizeof(path), "/a", "b"), 4);
    EXPECT_EQ(BboxFormatDevicePath(path, sizeof(path), "/a", 7), 11);
    EXPECT_STREQ(path, "/a/device-7");
    EXPECT_EQ(BboxFormatDevicePath(path, sizeof(path), "/a", 17), -1);
}

TEST_F(BboxFs, SaveAppendsOrReplaces)
{
    const std::string dir = log_.root.Root();
    // The last argument selects append (1) or replace (0); the return value is the number of bytes
    // saved.
    EXPECT_EQ(BboxSaveBuf2Fs(dir.c_str(), "history.log", "one\n", 4, 1), 4);
    EXPECT_EQ(ModeOf("history.log"), 0600u);
    ASSERT_EQ(chmod(P("history.log").c_str(), 0400), 0);
    EXPECT_EQ(BboxSaveBuf2Fs(dir.c_str(), "history.log", "two\n", 4, 1), 4);
    EXPECT_EQ(ModeOf("history.log"), 0600u) << "a read-only file of an earlier dump gets write access back";
    EXPECT_EQ(log_.root.ReadFile("/history.log"), "one\ntwo\n");
    // The new text is shorter than the old on purpose: without truncation the file would read
    // "new\ntwo\n".
    EXPECT_EQ(BboxSaveBuf2Fs(dir.c_str(), "history.log", "new", 3, 0), 3);
    EXPECT_EQ(log_.root.ReadFile("/history.log"), "new");

    // This variant saves into the "log" folder below the given one, which nothing in this test has
    // made beforehand.
    EXPECT_EQ(BboxSaveLogBuf2Fs(dir.c_str(), "k.txt", "kernel", 6, 0), 6);
    EXPECT_EQ(log_.root.ReadFile("/log/k.txt"), "kernel");

    // A folder another writer took back as empty after it was made is made
    // again by the save that needs it.
    ASSERT_EQ(BboxMkdirRecur(P("event/bin").c_str()), 0);
    fs::remove_all(P("event"));
    EXPECT_EQ(BboxSaveBuf2Fs(P("event/bin").c_str(), "ddr.bin", "dd", 2, 0), 2);
    EXPECT_EQ(log_.root.ReadFile("/event/bin/ddr.bin"), "dd");
    EXPECT_EQ(ModeOf("event/bin"), 0700u);
}

TEST_F(BboxFs, SaveRefusesBadArgumentsAndLinks)
{
    const std::string dir = log_.root.Root();
    EXPECT_EQ(BboxSaveBuf2Fs(nullptr, "f", "x", 1, 0), -1);
    EXPECT_TRUE(log_.Has("Invalid ptr parameter [logPath](NULL)."));
    EXPECT_EQ(BboxSaveBuf2Fs(dir.c_str(), "f", "x", 0, 0), -1);
    EXPECT_TRUE(log_.Has("Invalid parameter [len](0)."));
    EXPECT_EQ(BboxSaveBuf2Fs(dir.c_str(), std::string(300, 'f').c_str(), "x", 1, 0), -1);
    EXPECT_TRUE(log_.Has("format path with dir("));

    log_.root.WriteFile("/target", "keep");
    // The read-only mode makes a chmod through the link visible, since a save gives its own file
    // write access back.
    ASSERT_EQ(chmod(P("target").c_str(), 0400), 0);
    fs::create_symlink(P("target"), P("link"));
    EXPECT_EQ(BboxSaveBuf2Fs(dir.c_str(), "link", "evil", 4, 0), -1);
    EXPECT_EQ(log_.root.ReadFile("/target"), "keep");
    EXPECT_EQ(ModeOf("target"), 0400u);
    EXPECT_TRUE(log_.Has("[open]" + P("link") + ":("));

    // Nor is a link on the way to the file's folder followed.
    fs::create_directories(P("elsewhere"));
    fs::create_symlink(P("elsewhere"), P("linkdir"));
    // The link is tried as a middle component and then as the folder itself; both must be refused
    // before anything is created in elsewhere.
    EXPECT_EQ(BboxSaveBuf2Fs(P("linkdir/bin").c_str(), "f", "evil", 4, 0), -1);
    EXPECT_EQ(BboxSaveBuf2Fs(P("linkdir").c_str(), "f", "evil", 4, 0), -1);
    EXPECT_TRUE(fs::is_empty(P("elsewhere")));
    EXPECT_TRUE(log_.Has("path(" + P("linkdir") + ") is a link, refused."));
}

TEST_F(BboxFs, SaveWritesOnlyAPlainFileOfItsOwn)
{
    // Whatever stands at the file's place and is no plain file with one
    // name is left as it is, replaced or appended to alike.
    const std::string dir = log_.root.Root();
    fs::create_directories(P("outside"));
    struct Row {
        const char *what;
        // A plain function pointer is enough because the lambdas capture nothing. They return
        // void, which ASSERT_EQ requires of the function it is used in.
        void (*plant)(const std::string &at, const std::string &outside);
    } rows[] = {
        {"FIFO", [](const std::string &at, const std::string &) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
        {"folder", [](const std::string &at, const std::string &) { fs::create_directory(at); }},
        {"second name of a file elsewhere",
         [](const std::string &at, const std::string &outside) { ASSERT_EQ(link(outside.c_str(), at.c_str()), 0); }},
    };
    // Numbers the names across both loops: 0 and 1 are FIFOs, 2 and 3 folders, 4 and 5 hard links,
    // the even ones for replace.
    int n = 0;
    for (const auto &row : rows) {
        for (uint32_t append : {0u, 1u}) {
            SCOPED_TRACE(std::string(row.what) + (append == 1 ? " (append)" : " (replace)"));
            const std::string name = "planted-" + std::to_string(n++);
            const std::string outside = P("outside/" + name);
            log_.root.WriteFile("/outside/" + name, "keep");
            // A hard link shares mode and content with the outside file, so the checks below catch
            // a chmod as well as a write made through the second name.
            ASSERT_EQ(chmod(outside.c_str(), 0400), 0);
            row.plant(P(name), outside);
            // For the FIFO the call must also return: a blocking open for writing would wait for a
            // reader, and there is none.
            EXPECT_EQ(BboxSaveBuf2Fs(dir.c_str(), name.c_str(), "evil", 4, append), -1);
            EXPECT_TRUE(log_.Has("[open]" + P(name) + ":("));
            EXPECT_EQ(log_.root.ReadFile("/outside/" + name), "keep");
            EXPECT_EQ(ModeOf("outside/" + name), 0400u);
        }
    }
    // planted-2 is the folder of the replace round; no file may have been put inside it.
    EXPECT_TRUE(fs::is_empty(P("planted-2")));
}

TEST_F(BboxFs, AShortWriteIsAFailure)
{
    const std::string dir = log_.root.Root();
    // The size limit and the ignored signal would affect everything that runs afterwards, so they
    // are set in a child process only.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The file size limit cuts the write short after 10 bytes (and keeps
        // the child's log lines out of the log file).
        signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, writing past the limit gives an error instead of killing the
        // child, so the save gets to report it.
        struct rlimit lim = {10, 10};
        setrlimit(RLIMIT_FSIZE, &lim);
        int32_t ret = BboxSaveBuf2Fs(dir.c_str(), "cut", "0123456789abcdef", 16, 0);
        // _exit skips the cleanup handlers inherited from the parent. The verdict travels in the
        // exit status, as a failed EXPECT in the child would not reach the parent.
        _exit(ret == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a cut file must not be reported as saved";
    // The 10 bytes that fitted stay on disk; only the return value tells that the file is
    // incomplete.
    EXPECT_EQ(log_.root.ReadFile("/cut"), "0123456789");
}

TEST_F(BboxFs, DoneFileHoldsTheStateText)
{
    const std::string dir = log_.root.Root();
    // Indexed by state, so the order must follow the STORE_ values.
    const char *texts[] = {"STARTING\n", "COMPLETE\n", "FILEDONE\n", "PROCFAIL\n"};
    for (int32_t state = STORE_STARTING; state < STORE_MAX; ++state) {
        ASSERT_EQ(BboxWriteDoneFile(dir.c_str(), state), 0);
        EXPECT_EQ(log_.root.ReadFile("/DONE"), texts[state]);
    }
    // Removes the file of the last valid state, so that its absence below proves that a refused
    // state writes nothing.
    log_.root.Remove("/DONE");
    EXPECT_EQ(BboxWriteDoneFile(dir.c_str(), STORE_MAX), -1);
    EXPECT_EQ(BboxWriteDoneFile(dir.c_str(), -1), -1);
    EXPECT_FALSE(log_.root.Exists("/DONE"));
    EXPECT_TRUE(log_.Has("Invalid parameter [stat](-1)."));
    // The table has an entry at STORE_MAX, a null that ends the texts.
    EXPECT_EQ(g_doneFileStr[STORE_MAX], nullptr);
}

TEST_F(BboxFs, DirChmodStopsTenLevelsDownAndSkipsLinks)
{
    // root/l1/.../l12, a file in each level.
    std::string rel = "dump";
    fs::create_directories(P(rel));
    for (int level = 1; level <= 12; ++level) {
        rel += "/l" + std::to_string(level);
        fs::create_directories(P(rel));
        log_.root.WriteFile("/" + rel + "/f", "x");
        // Sets the mode explicitly so that the umask cannot change the starting point; 0755 later
        // marks a folder that was not reached.
        ASSERT_EQ(chmod(P(rel).c_str(), 0755), 0);
    }
    log_.root.WriteFile("/dump/top", "x");
    log_.root.WriteFile("/outside", "x");
    ASSERT_EQ(chmod(P("outside").c_str(), 0644), 0);
    fs::create_symlink(P("outside"), P("dump/link"));
    ASSERT_EQ(chmod(P("dump").c_str(), 0755), 0);

    // The mode 0400 is for files; folders get 0700 instead, so they can still be entered.
    EXPECT_EQ(BboxDirChmod(P("dump").c_str(), 0400, 10), 0);
    EXPECT_EQ(ModeOf("dump"), 0755u) << "the root keeps its own mode";
    EXPECT_EQ(ModeOf("dump/top"), 0400u);
    EXPECT_EQ(ModeOf("outside"), 0644u) << "a link's target is left alone";
    std::string path = "dump";
    for (int level = 1; level <= 12; ++level) {
        path += "/l" + std::to_string(level);
        // Ten folders are listed, dump and l1 to l9, and listing one changes its entries. So l10
        // still gets 0700 as an entry of l9, while its file f and everything deeper keep their
        // modes.
        EXPECT_EQ(ModeOf(path), level <= 10 ? 0700u : 0755u) << path;
        EXPECT_EQ(ModeOf(path + "/f"), level <= 9 ? 0400u : 0644u) << path;
    }
    std::string text = log_.Text();
    size_t warnings = 0;
    // Counts every occurrence of the warning. Only l10 is reached with no depth left, so one is
    // expected.
    for (size_t at = text.find("Dir chmod reached the number of recursions."); at != std::string::npos;
         at = text.find("Dir chmod reached the number of recursions.", at + 1)) {
        ++warnings;
    }
    EXPECT_EQ(warnings, 1u) << "one per directory of the tenth level";

    EXPECT_EQ(BboxDirChmod(P("missing").c_str(), 0400, 10), -1);
    EXPECT_TRUE(log_.Has("[scandir]" + P("missing") + ":("));
}

}  // namespace
