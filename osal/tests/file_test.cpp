// Descriptor, file and directory functions of the OS layer.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "portos.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;
using osaltest::ReadText;
using osaltest::ScratchDir;
using osaltest::WriteText;

namespace {

// One row of the open table. The text in what labels a failure, and the mode is given in each row
// although no valid row creates a file, because the layer checks it anyway.
struct OpenCase {
    const char *what;
    int32_t flags;
    mmMode_t mode;
    bool opens;  // passes the layer's check (and the file exists)
};

// Covers the check that mmOpen2 makes before it calls the system. Among these rows the mode passes
// with an owner read or write bit, which need not match the access asked for: 0400 is enough for
// read-write, while 0070 and 0 are refused. Non-blocking and close-on-exec are refused too.
TEST(FileTest, Open2FlagAndModeTable)
{
    const OpenCase cases[] = {
        {"plain read-only", O_RDONLY, 0640, true},
        {"read-only with non-blocking", O_RDONLY | O_NONBLOCK, 0640, false},
        {"read-only with close-on-exec", O_RDONLY | O_CLOEXEC, 0640, false},
        {"append without a write bit", O_APPEND, 0640, false},
        {"write-only, owner write", O_WRONLY, 0200, true},
        {"read-write, owner read", O_RDWR, 0400, true},
        {"truncate alone", O_TRUNC, 0600, true},
        {"write-only, group bits only", O_WRONLY, 0070, false},
        {"read-write, no bits", O_RDWR, 0, false},
        {"negative flags", -1, 0640, false},
    };
    ScratchDir dir;
    const std::string file = dir / "f";
    for (const OpenCase &c : cases) {
        // The file is written afresh for each row, so it exists for the rows that open it and the
        // truncating row leaves nothing behind for the next.
        WriteText(file, "data");
        int32_t fd = mmOpen2(file.c_str(), c.flags, c.mode);
        if (c.opens) {
            EXPECT_GE(fd, 0) << c.what;
            EXPECT_EQ(mmClose(fd), MM_OK) << c.what;
        } else {
            EXPECT_EQ(fd, MM_INVALID_PARAM) << c.what;
        }
    }
    EXPECT_EQ(mmOpen2(nullptr, O_RDONLY, 0640), MM_INVALID_PARAM);
    // These arguments pass the layer's check, so the failure comes from the system: MM_FAILED with
    // ENOENT, not MM_INVALID_PARAM.
    errno = 0;
    EXPECT_EQ(mmOpen2((dir / "missing").c_str(), O_WRONLY, 0600), MM_FAILED);
    EXPECT_EQ(mmGetErrorCode(), ENOENT);
}

TEST(FileTest, CreatedFilesGetTheGivenMode)
{
    ScratchDir dir;
    // The mask decides the modes expected below, so it is fixed at 022 instead of depending on the
    // environment.
    mmMode_t old = mmUmask(022);
    int32_t fd = mmOpen2((dir / "created").c_str(), O_CREAT | O_WRONLY, 0600);
    int32_t fd2 = mmOpen((dir / "default").c_str(), O_CREAT | O_WRONLY);
    // Setting a mask returns the one it replaces, hence 022. The mask belongs to the whole
    // process, so it is restored before the assertions, which may leave the test early.
    EXPECT_EQ(mmUmask(old), 022u);
    ASSERT_GE(fd, 0);
    ASSERT_GE(fd2, 0);
    struct stat st {};
    ASSERT_EQ(mmFStatGet(fd, &st), MM_OK);
    // 0600 has no bits in common with the mask 022 and comes through whole.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(mmStatGet((dir / "default").c_str(), &st), MM_OK);
    EXPECT_EQ(st.st_mode & 0777, 0750u);  // 0770 less the mask
    mmClose(fd);
    mmClose(fd2);
}

TEST(FileTest, WriteSeekReadTruncateRoundTrip)
{
    ScratchDir dir;
    const std::string file = dir / "rw";
    int32_t fd = mmOpen2(file.c_str(), O_CREAT | O_RDWR, 0600);
    // Zero would be a valid descriptor for the system, but mmLseek, mmFsync and mmFtruncate refuse
    // it, so the test needs one above it.
    ASSERT_GT(fd, 0);
    EXPECT_EQ(mmWrite(fd, "hello world", 11), 11);
    EXPECT_EQ(mmFsync(fd), MM_OK);
    EXPECT_EQ(mmFsync2(fd), MM_OK);
    EXPECT_EQ(mmLseek(fd, 6, SEEK_SET), 6);
    char buf[16] = {};
    // From offset 6 only the 5 bytes of "world" remain, so the read returns 5 although 15 were
    // asked for. The zeroed buffer supplies the terminator.
    EXPECT_EQ(mmReadFile(fd, buf, sizeof(buf) - 1), 5);
    EXPECT_STREQ(buf, "world");
    // Cuts "hello world" to "hello" and leaves the file offset at 11.
    EXPECT_EQ(mmFtruncate(fd, 5), 0);
    unsigned long long size = 0;
    ASSERT_EQ(mmGetFileSize(file.c_str(), &size), MM_OK);
    EXPECT_EQ(size, 5u);

    // mmDup2 answers 0, not the descriptor.
    int32_t copy = mmDup(fd);
    ASSERT_GT(copy, 0);
    // The target is already open here, so it is closed and made a duplicate of fd again.
    EXPECT_EQ(mmDup2(fd, copy), MM_OK);
    // Duplicates share one offset, still 11 from the read. Without this seek the write would land
    // beyond the end and grow the file to 16 bytes instead of replacing "hello".
    EXPECT_EQ(mmLseek(copy, 0, SEEK_SET), 0);
    EXPECT_EQ(mmWriteFile(copy, "HELLO", 5), 5);
    EXPECT_EQ(mmCloseFile(copy), MM_OK);
    EXPECT_EQ(mmClose(fd), MM_OK);
    EXPECT_EQ(ReadText(file), "HELLO");

    FILE *fp = fopen(file.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(mmFileno(fp), fileno(fp));
    fclose(fp);
}

TEST(FileTest, DescriptorArgumentChecks)
{
    char buf[4];
    // Descriptor 0 is refused only by these.
    EXPECT_EQ(mmLseek(0, 0, SEEK_SET), MM_INVALID_PARAM);
    EXPECT_EQ(mmFtruncate(0, 0), MM_INVALID_PARAM);
    EXPECT_EQ(mmDup2(0, 9), MM_INVALID_PARAM);
    EXPECT_EQ(mmFsync(0), MM_INVALID_PARAM);
    EXPECT_EQ(mmFsync2(0), MM_INVALID_PARAM);
    // Negative descriptors and null buffers.
    EXPECT_EQ(mmClose(-1), MM_INVALID_PARAM);
    EXPECT_EQ(mmRead(-1, buf, 1), MM_INVALID_PARAM);
    EXPECT_EQ(mmWrite(-1, buf, 1), MM_INVALID_PARAM);
    EXPECT_EQ(mmRead(1, nullptr, 1), MM_INVALID_PARAM);
    EXPECT_EQ(mmDup(-1), MM_INVALID_PARAM);
    EXPECT_EQ(mmDup2(3, -1), MM_INVALID_PARAM);
    // 0x80000000 is one more than the largest int32_t, 2147483647. It has to be refused before the
    // system sees it, since the buffer holds only 4 bytes.
    EXPECT_EQ(mmReadFile(1, buf, 0x80000000U), MM_INVALID_PARAM);
    EXPECT_EQ(mmWriteFile(1, buf, 0xFFFFFFFFU), MM_INVALID_PARAM);
    EXPECT_EQ(mmFileno(nullptr), MM_INVALID_PARAM);
    EXPECT_EQ(mmFStatGet(1, nullptr), MM_INVALID_PARAM);
    // A negative descriptor reaches fsync and fails there.
    errno = 0;
    // Here only 0 is caught as a parameter error, so -1 gives MM_FAILED and the system's own
    // errno.
    EXPECT_EQ(mmFsync(-1), MM_FAILED);
    EXPECT_EQ(errno, EBADF);
    // Not on this system.
    EXPECT_EQ(mmOpenFile("x", 0, 0), MM_FAILED);
    EXPECT_EQ(mmShmOpen("/x", O_RDONLY, 0600), MM_FAILED);
    EXPECT_EQ(mmShmUnlink("/x"), MM_FAILED);
}

// FIONREAD stores the number of unread bytes through the pointer it receives. The count must
// arrive in pending, which shows that inbuf was passed on and not the address of the argument
// block.
TEST(FileTest, IoctlHandsTheFirstMemberToTheDevice)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "abc", 3), 3);
    // Starting at -1 shows that the 3 expected below was really written by the call.
    int pending = -1;
    mmIoctlArgs args {};
    args.inbuf = &pending;
    EXPECT_EQ(mmIoctl(fds[0], FIONREAD, &args), 0);
    EXPECT_EQ(pending, 3);
    EXPECT_EQ(mmIoctl(fds[0], FIONREAD, nullptr), MM_INVALID_PARAM);
    args.inbuf = nullptr;
    EXPECT_EQ(mmIoctl(fds[0], FIONREAD, &args), MM_INVALID_PARAM);
    // The buffer is put back so that the descriptor is the only bad argument in the next call.
    args.inbuf = &pending;
    EXPECT_EQ(mmIoctl(-1, FIONREAD, &args), MM_INVALID_PARAM);
    close(fds[0]);
    close(fds[1]);
}

TEST(FileTest, MmapMapsAFile)
{
    ScratchDir dir;
    WriteText(dir / "m", "mapped text");
    int32_t fd = mmOpen2((dir / "m").c_str(), O_RDONLY, 0600);
    ASSERT_GE(fd, 0);
    // An empty mapping is refused and gives null, the same answer as a mapping the system turns
    // down.
    EXPECT_EQ(mmMmap(fd, 0, 0, nullptr, PROT_READ, MAP_SHARED), nullptr);
    void *data = mmMmap(fd, 11, 0, nullptr, PROT_READ, MAP_SHARED);
    ASSERT_NE(data, nullptr);
    // The mapped file has no terminator, so the text is built with its length of 11.
    EXPECT_EQ(std::string(static_cast<const char *>(data), 11), "mapped text");
    EXPECT_EQ(mmMunMap(data, 0), MM_INVALID_PARAM);
    EXPECT_EQ(mmMunMap(nullptr, 11), MM_INVALID_PARAM);
    // The two refused calls above must leave the mapping in place, so it can still be released
    // here.
    EXPECT_EQ(mmMunMap(data, 11), MM_OK);
    // A mapping the system refuses is null, not MAP_FAILED.
    EXPECT_EQ(mmMmap(fd, 11, 0, nullptr, PROT_READ | PROT_WRITE, MAP_SHARED), nullptr);
    mmClose(fd);
}

// Size and directory checks look at a link itself, while mmStat64Get and mmAccess go through it to
// the target. Callers that mix them get different answers for the same path.
TEST(DirTest, LinksAreJudgedByThemselves)
{
    ScratchDir dir;
    fs::create_directory(dir / "d");
    WriteText(dir / "big", std::string(1000, 'x'));
    fs::create_symlink(dir / "big", dir / "big-link");
    fs::create_directory_symlink(dir / "d", dir / "d-link");

    unsigned long long size = 0;
    ASSERT_EQ(mmGetFileSize((dir / "big").c_str(), &size), MM_OK);
    EXPECT_EQ(size, 1000u);
    ASSERT_EQ(mmGetFileSize((dir / "big-link").c_str(), &size), MM_OK);
    // The size of a symbolic link is the length of the path stored in it, here the path of the big
    // file, and not the 1000 bytes behind it.
    EXPECT_EQ(size, (dir / "big").size());  // the link's own length
    EXPECT_EQ(mmGetFileSize((dir / "none").c_str(), &size), MM_FAILED);
    EXPECT_EQ(mmGetFileSize(nullptr, &size), MM_INVALID_PARAM);
    EXPECT_EQ(mmGetFileSize("x", nullptr), MM_INVALID_PARAM);

    EXPECT_EQ(mmIsDir((dir / "d").c_str()), MM_OK);
    // The same link passes as a directory in the mmStat64Get check further down.
    EXPECT_EQ(mmIsDir((dir / "d-link").c_str()), MM_FAILED);
    EXPECT_EQ(mmIsDir((dir / "big").c_str()), MM_FAILED);
    EXPECT_EQ(mmIsDir((dir / "none").c_str()), MM_FAILED);
    EXPECT_EQ(mmIsDir(nullptr), MM_INVALID_PARAM);

    // stat follows links.
    mmStat64_t st {};
    ASSERT_EQ(mmStat64Get((dir / "d-link").c_str(), &st), MM_OK);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(mmStat64Get(nullptr, &st), MM_INVALID_PARAM);

    EXPECT_EQ(mmAccess((dir / "big-link").c_str()), MM_OK);
    EXPECT_EQ(mmAccess((dir / "none").c_str()), MM_FAILED);
    EXPECT_EQ(mmAccess2((dir / "big").c_str(), R_OK | W_OK), MM_OK);
    EXPECT_EQ(mmAccess(nullptr), MM_INVALID_PARAM);
}

TEST(DirTest, PathBuffersHaveALowerBound)
{
    ScratchDir dir;
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "alias");
    std::vector<char> buf(PATH_MAX);
    // The buffer size is judged by itself: one byte under PATH_MAX is refused although the
    // resolved path is much shorter.
    EXPECT_EQ(mmRealPath((dir / "alias").c_str(), buf.data(), PATH_MAX - 1), MM_INVALID_PARAM);
    ASSERT_EQ(mmRealPath((dir / "alias").c_str(), buf.data(), PATH_MAX), MM_OK);
    // The expected path is resolved too, since the scratch directory may itself lie below a link.
    EXPECT_EQ(std::string(buf.data()), fs::canonical(dir / "real").string());
    EXPECT_EQ(mmRealPath((dir / "none").c_str(), buf.data(), PATH_MAX), MM_FAILED);
    EXPECT_EQ(mmRealPath(nullptr, buf.data(), PATH_MAX), MM_INVALID_PARAM);
    std::string alias = dir / "alias";
    // This form takes no length, so the caller must bring a buffer of PATH_MAX bytes.
    EXPECT_EQ(mmGetRealPath(alias.data(), buf.data()), MM_OK);
    EXPECT_EQ(std::string(buf.data()), fs::canonical(dir / "real").string());

    EXPECT_EQ(mmGetCwd(nullptr, 10), MM_INVALID_PARAM);
    EXPECT_EQ(mmGetCwd(buf.data(), -1), MM_INVALID_PARAM);
    // Even the shortest path, "/", needs 2 bytes with its terminator. The size is positive, so
    // this counts as a failure and not as a bad parameter.
    EXPECT_EQ(mmGetCwd(buf.data(), 1), MM_FAILED);  // does not fit
    ASSERT_EQ(mmGetCwd(buf.data(), PATH_MAX), MM_OK);
    EXPECT_EQ(std::string(buf.data()), fs::current_path().string());
}

TEST(DirTest, MkdirChdirChmodUnlink)
{
    ScratchDir dir;
    const std::string sub = dir / "sub";
    EXPECT_EQ(mmMkdir(sub.c_str(), 0750), MM_OK);
    // Cleared so that EEXIST below can only come from the second mmMkdir.
    errno = 0;
    EXPECT_EQ(mmMkdir(sub.c_str(), 0750), MM_FAILED);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(mmMkdir(nullptr, 0750), MM_INVALID_PARAM);

    WriteText(sub + "/f", "x");
    EXPECT_EQ(mmChmod((sub + "/f").c_str(), 0604), 0);
    // 0604 is read and write for the owner and read for others. A change of mode is not reduced by
    // the process mask.
    EXPECT_EQ(fs::status(sub + "/f").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    EXPECT_EQ(mmUnlink((sub + "/f").c_str()), 0);
    EXPECT_EQ(mmUnlink((sub + "/f").c_str()), -1);
    EXPECT_EQ(mmChmod(nullptr, 0600), MM_INVALID_PARAM);
    EXPECT_EQ(mmUnlink(nullptr), MM_INVALID_PARAM);

    // The working directory belongs to the whole process, so it is remembered here and restored
    // before the scratch directory goes out of use.
    fs::path before = fs::current_path();
    ASSERT_EQ(mmChdir(sub.c_str()), 0);
    EXPECT_EQ(fs::current_path(), fs::canonical(sub));
    fs::current_path(before);
    EXPECT_EQ(mmChdir(nullptr), MM_INVALID_PARAM);
}

// The tree holds links to a directory and a file outside it; removing the
// tree removes the links and leaves what they point at alone.
TEST(DirTest, RmdirUnlinksLinksAndNeverFollowsThem)
{
    ScratchDir dir;
    const std::string outside = dir / "outside";
    fs::create_directories(outside + "/keep");
    WriteText(outside + "/keep/precious", "keep me");
    WriteText(outside + "/file", "keep me too");

    const std::string tree = dir / "tree";
    fs::create_directories(tree + "/a/b/c");
    WriteText(tree + "/top", "1");
    WriteText(tree + "/a/b/c/deep", "2");
    // A walk that skipped names starting with a dot would leave this file behind, and its
    // directory could then not be removed.
    WriteText(tree + "/a/.hidden", "3");
    fs::create_directory_symlink(outside, tree + "/dir-link");
    fs::create_directory_symlink(outside, tree + "/a/b/nested-link");
    fs::create_symlink(outside + "/file", tree + "/file-link");
    // The target does not exist, so the link can be removed only if it is handled as a link and
    // not looked up through its target.
    fs::create_symlink(dir / "nowhere", tree + "/dangling");

    EXPECT_EQ(mmRmdir(tree.c_str()), MM_OK);
    // symlink_status does not follow links, so even a dangling link left at this path would fail
    // the check.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(ReadText(outside + "/keep/precious"), "keep me");
    EXPECT_EQ(ReadText(outside + "/file"), "keep me too");
}

TEST(DirTest, RmdirRefusesWhatIsNotADirectory)
{
    ScratchDir dir;
    const std::string target = dir / "target";
    fs::create_directory(target);
    WriteText(target + "/precious", "keep");
    fs::create_directory_symlink(target, dir / "link");
    WriteText(dir / "plain", "x");

    // A link given as the tree is not followed into its target.
    EXPECT_EQ(mmRmdir((dir / "link").c_str()), MM_INVALID_PARAM);
    EXPECT_EQ(ReadText(target + "/precious"), "keep");
    EXPECT_TRUE(fs::is_symlink(dir / "link"));

    EXPECT_EQ(mmRmdir((dir / "plain").c_str()), MM_INVALID_PARAM);
    // A missing path is a parameter error here too, unlike mmIsDir, which answers MM_FAILED for
    // one.
    EXPECT_EQ(mmRmdir((dir / "none").c_str()), MM_INVALID_PARAM);
    EXPECT_EQ(mmRmdir(nullptr), MM_INVALID_PARAM);
}

// Filter for mmScandir: a non-zero result keeps the entry, so names that start with a dot are
// dropped, "." and ".." among them.
int SkipDots(const mmDirent *entry) { return entry->d_name[0] != '.'; }

TEST(DirTest, ScandirFiltersAndSorts)
{
    ScratchDir dir;
    for (const char *name : {"b", "a", "c.txt", ".hidden"}) {
        WriteText(dir / name, "");
    }
    mmDirent **list = nullptr;
    int32_t n = mmScandir(dir.Path().c_str(), &list, SkipDots, alphasort);
    // Four files exist and the filter drops .hidden, which leaves 3. The assertion stops the test
    // before the list is indexed with a wrong count.
    ASSERT_EQ(n, 3);
    std::vector<std::string> names;
    for (int32_t i = 0; i < n; ++i) {
        names.emplace_back(list[i]->d_name);
    }
    EXPECT_EQ(names, (std::vector<std::string> {"a", "b", "c.txt"}));
    // The list came from mmScandir and is handed back with its count, so the names are copied out
    // beforehand.
    mmScandirFree(list, n);

    n = mmScandir2(dir.Path().c_str(), &list, nullptr, nullptr);
    // Without a filter the 4 files are joined by the two directory entries. No order is asked for,
    // so only the count is compared.
    EXPECT_EQ(n, 6);  // with "." and ".."
    mmScandirFree2(list, n);
    // A null list must be accepted even with a count that is not zero.
    mmScandirFree(nullptr, 3);

    EXPECT_EQ(mmScandir((dir / "none").c_str(), &list, nullptr, nullptr), MM_FAILED);
    EXPECT_EQ(mmScandir(nullptr, &list, nullptr, nullptr), MM_INVALID_PARAM);
    EXPECT_EQ(mmScandir(dir.Path().c_str(), nullptr, nullptr, nullptr), MM_INVALID_PARAM);
}

TEST(DirTest, DirNameAndBaseNameArePosix)
{
    struct Row {
        const char *path;
        const char *dir;
        const char *base;
    };
    const Row rows[] = {
        {"/usr/lib", "/usr", "lib"},
        {"/usr/", "/", "usr"},  // a trailing slash does not make an empty name
        {"usr", ".", "usr"},
        {"/", "/", "/"},
    };
    for (const Row &r : rows) {
        // The POSIX functions may change the path they are given and return a pointer into it, so
        // each call gets a writable copy of its own that lives until the comparison is done.
        std::string a = r.path;
        std::string b = r.path;
        EXPECT_STREQ(mmDirName(a.data()), r.dir) << r.path;
        EXPECT_STREQ(mmBaseName(b.data()), r.base) << r.path;
    }
    // A null path gives null, whereas the C library's dirname would answer ".".
    EXPECT_EQ(mmDirName(nullptr), nullptr);
    EXPECT_EQ(mmBaseName(nullptr), nullptr);
}

}  // namespace
