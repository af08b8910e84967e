// The tool's file functions on files in a temporary tree: range and whole
// reads, writes that end with mode 0600 and never follow a planted link,
// directory parts, tree removal, and lock files shared with a second
// process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "npu_file_operate.h"
#include "npuctl_fixture.h"

namespace npuctl_test {
namespace {

// These tests call the file functions directly, in this process, on real paths inside a throwaway
// tree, and then check the result code, the bytes and modes left on disk, and sometimes the error
// log. The codes separate the kinds of refusal: kParam for an argument or path that is turned
// down, kCopy for a path that does not fit its buffer, kInternal for a failed open or a lock not
// obtained, and kFile for a size or range that does not fit or a planted link.
constexpr int kParam = -9001;
constexpr int kCopy = -9004;
constexpr int kInternal = -9005;
constexpr int kFile = -9014;

// Uses lstat, so a link would report its own mode and not its target's. The mask drops the file
// type bits and keeps the permission, setuid, setgid and sticky bits.
mode_t ModeOf(const std::string &path)
{
    struct stat st = {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// GoogleTest builds a new fixture for each test, so no test sees another's files or log. The
// functions under test need the real path from P(), while the methods of root take the path as
// seen inside the tree.
class FileOperate : public ::testing::Test {
protected:
    std::string P(const std::string &abs) const { return root.Path(abs); }
    // A log that was never written reads as empty, so a search for a message fails as an ordinary
    // expectation.
    std::string ErrLog() const
    {
        const std::string log = "/var/log/cardtools_LOG_ERR.log";
        return root.Exists(log) ? root.ReadFile(log) : "";
    }
    // The lock tests need /run beforehand, because npu_create_lock_file makes the last folder but
    // refuses a path whose parent is missing.
    void SetUp() override { std::filesystem::create_directories(P("/run")); }

    testsupport::Sysroot root;
};

TEST_F(FileOperate, RangeReads)
{
    root.WriteFile("/data/f", "0123456789");
    // The file holds 10 bytes, so offset 6 with length 4 ends exactly at its end, while length 5
    // would need 11 bytes and is refused whole, not shortened. An offset of 10 is refused even for
    // a length of 0.
    struct {
        const char *what;
        uint32_t bufLen, offset, len;
        int code;
        const char *data;
    } cases[] = {
        {"middle", 16, 2, 5, 0, "23456"},
        {"to the end", 16, 6, 4, 0, "6789"},
        {"past the end", 16, 6, 5, kFile, ""},
        {"offset at the end, nothing", 16, 10, 0, kFile, ""},
        {"offset beyond the end", 16, 11, 0, kFile, ""},
        {"huge offset does not wrap", 16, 0xFFFFFFF0u, 4, kFile, ""},
        {"longer than the buffer", 4, 0, 5, kFile, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The real buffer is larger than any bufLen in the table and zero filled, so the bytes
        // read end in a terminator and a refused read shows as an empty string.
        std::vector<char> buf(32, '\0');
        EXPECT_EQ(get_file_data(P("/data/f").c_str(), buf.data(), c.bufLen, c.offset, c.len), c.code);
        EXPECT_STREQ(buf.data(), c.data);
    }
    EXPECT_NE(ErrLog().find("readLen(5) is bigger than bufLen(4) or fileLen(10)."), std::string::npos) << ErrLog();
}

TEST_F(FileOperate, ReadsOfBadPaths)
{
    char buf[8];
    // The two read functions print almost the same message: this one starts with a small letter,
    // read_file_to_buf with a capital.
    testing::internal::CaptureStdout();
    EXPECT_EQ(get_file_data(P("/data/missing").c_str(), buf, 8, 0, 1), kParam);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\tMessage                        : file path is illegal.\n");
    EXPECT_EQ(get_file_data(nullptr, buf, 8, 0, 1), kParam);
    EXPECT_EQ(get_file_data(std::string(4097, 'a').c_str(), buf, 8, 0, 1), kParam);

    uint32_t count = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(read_file_to_buf(P("/data/missing").c_str(), buf, 8, &count), kParam);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\tMessage                        : File path is illegal.\n");
    // A folder is refused with the same code as a missing file.
    EXPECT_EQ(read_file_to_buf(P("/").c_str(), buf, 8, nullptr), kParam);
}

TEST_F(FileOperate, WholeReads)
{
    root.WriteFile("/data/cert", "abcdef");
    root.WriteFile("/data/empty", "");
    char buf[8] = {};
    uint32_t count = 0;
    // A buffer of exactly the file's length is enough. No room is left for a terminator, so the
    // text is rebuilt from count.
    EXPECT_EQ(read_file_to_buf(P("/data/cert").c_str(), buf, 6, &count), 0);
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(std::string(buf, count), "abcdef");

    // The value 99 is a marker: it must survive both failures, which shows that count is set only
    // on success.
    count = 99;
    EXPECT_EQ(read_file_to_buf(P("/data/cert").c_str(), buf, 5, &count), kFile);
    EXPECT_EQ(read_file_to_buf(P("/data/empty").c_str(), buf, 5, &count), kFile);
    EXPECT_EQ(count, 99u);
    EXPECT_NE(ErrLog().find("ReadLen(6) is bigger than bufLen(5)."), std::string::npos) << ErrLog();
}

TEST_F(FileOperate, WritesCreateOrTruncateWithMode0600)
{
    const char data[] = "new contents";
    EXPECT_EQ(write_data_to_file(P("/data2/../out").c_str(), data, 12, 3), kInternal);  // no such directory
    root.WriteFile("/out/old", "a much longer old text", 0644);
    // Only the first 3 of the 12 bytes are asked for. The result must be "new" with no tail of the
    // longer old text, and the existing 0644 must become 0600.
    EXPECT_EQ(write_data_to_file(P("/out/old").c_str(), data, 12, 3), 0);
    EXPECT_EQ(root.ReadFile("/out/old"), "new");
    EXPECT_EQ(ModeOf(P("/out/old")), 0600u);

    EXPECT_EQ(write_data_to_file(P("/out/fresh").c_str(), data, 12, 12), 0);
    EXPECT_EQ(root.ReadFile("/out/fresh"), "new contents");
    EXPECT_EQ(ModeOf(P("/out/fresh")), 0600u);

    // Asking for 13 bytes out of 12 is refused before the file is created.
    EXPECT_EQ(write_data_to_file(P("/out/long").c_str(), data, 12, 13), kParam);
    EXPECT_FALSE(root.Exists("/out/long"));
    EXPECT_EQ(write_data_to_file(nullptr, data, 12, 1), kParam);
    EXPECT_EQ(write_data_to_file(P("/out/").c_str(), data, 12, 1), kInternal);
}

// A link planted where the tool writes (a file or a lock file) is refused;
// what it points at keeps its contents and mode.
TEST_F(FileOperate, PlantedLinksAreNeverFollowed)
{
    // Mode 0640 differs from the 0600 that writes leave behind, so a mode change made through the
    // link would show as well as a change of contents.
    root.WriteFile("/etc/shadow", "secret", 0640);
    root.WriteFile("/out/keep", "", 0644);
    ASSERT_EQ(symlink(P("/etc/shadow").c_str(), P("/out/archive").c_str()), 0);
    ASSERT_EQ(symlink(P("/etc/shadow").c_str(), P("/run/reset").c_str()), 0);
    // The target does not exist, so an open that followed this link could create it; the last
    // check rules that out.
    ASSERT_EQ(symlink(P("/etc/nothing").c_str(), P("/run/dangling").c_str()), 0);

    EXPECT_EQ(write_data_to_file(P("/out/archive").c_str(), "x", 1, 1), kFile);
    int fd = -1;
    EXPECT_EQ(npu_create_lock_file(P("/run").c_str(), "reset", &fd), kFile);
    EXPECT_EQ(npu_create_lock_file(P("/run").c_str(), "dangling", &fd), kFile);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(root.ReadFile("/etc/shadow"), "secret");
    EXPECT_EQ(ModeOf(P("/etc/shadow")), 0640u);
    EXPECT_FALSE(root.Exists("/etc/nothing"));
}

TEST_F(FileOperate, DirectoryPart)
{
    root.WriteFile("/pkg/sub/image.hpm", "x");
    char dir[4097];
    // The result is the resolved path, with the ".." step gone and the final slash kept.
    EXPECT_EQ(get_file_directory(P("/pkg/sub/../sub/image.hpm").c_str(), dir, sizeof(dir)), 0);
    EXPECT_EQ(std::string(dir), P("/pkg/sub/"));
    EXPECT_EQ(get_file_directory("/", dir, sizeof(dir)), 0);
    EXPECT_STREQ(dir, "/");
    EXPECT_EQ(get_file_directory(P("/pkg/sub/image.hpm").c_str(), dir, 4), kCopy);
    EXPECT_EQ(get_file_directory(P("/pkg/none").c_str(), dir, sizeof(dir)), kParam);
    EXPECT_EQ(get_file_directory(nullptr, dir, sizeof(dir)), kParam);
}

TEST_F(FileOperate, TreeRemovalStaysInsideTheTree)
{
    root.WriteFile("/keep/target", "kept");
    root.WriteFile("/work/a/b/c/file", "1");
    root.WriteFile("/work/a/top", "2");
    // The link leads to a folder outside the removed tree. Removal must delete the link itself and
    // not descend into it.
    ASSERT_EQ(symlink(P("/keep").c_str(), P("/work/a/b/link").c_str()), 0);
    EXPECT_EQ(remove_directory_tree(P("/work/a").c_str()), 0);
    EXPECT_FALSE(root.Exists("/work/a"));
    EXPECT_TRUE(root.Exists("/work"));
    EXPECT_EQ(root.ReadFile("/keep/target"), "kept");

    EXPECT_NE(remove_directory_tree(P("/work/none").c_str()), 0);
    remove_file(P("/keep/target").c_str());
    EXPECT_FALSE(root.Exists("/keep/target"));
    // The second removal finds nothing, and the failure is checked through the error log.
    remove_file(P("/keep/target").c_str());
    EXPECT_NE(ErrLog().find("call remove file " + P("/keep/target") + " failed."), std::string::npos);
}

TEST_F(FileOperate, LockFileCreation)
{
    int fd = -1;
    ASSERT_EQ(npu_create_lock_file(P("/run/locks").c_str(), "reset", &fd), 0);
    EXPECT_EQ(ModeOf(P("/run/locks")), 0700u);
    EXPECT_EQ(ModeOf(P("/run/locks/reset")), 0400u);
    EXPECT_EQ(npu_set_file_lock(fd, 0), kInternal);  // no rounds, no try
    EXPECT_EQ(npu_set_file_lock(fd, 1), 0);
    npu_set_file_unlock(fd);

    // Root opens its own read-only lock file again; the file stays.
    fd = -1;
    ASSERT_EQ(npu_create_lock_file(P("/run/locks").c_str(), "reset", &fd), 0);
    npu_set_file_unlock(fd);
    EXPECT_TRUE(root.Exists("/run/locks/reset"));

    EXPECT_EQ(npu_create_lock_file(P("/run/locks").c_str(), "reset", nullptr), kParam);
    EXPECT_EQ(npu_create_lock_file(P("/no/such/parent").c_str(), "reset", &fd), kParam);
    // The folder and the 4090-character name together are too long for the path buffer, hence the
    // copy code and not an open failure.
    EXPECT_EQ(npu_create_lock_file(P("/run").c_str(), std::string(4090, 'n').c_str(), &fd), kCopy);
    npu_set_file_unlock(-1);
    EXPECT_NE(ErrLog().find("npu_set_file_unlock:fd invalid. fd = -1"), std::string::npos);
}

// The lock is a record lock between processes: a second process is refused
// while this one holds it and gets it once it is released.
TEST_F(FileOperate, LockIsSharedWithAnotherProcess)
{
    // Record locks belong to a process, so a conflict can only be seen from a second one. The
    // helper's exit status carries the result code cut to 8 bits: -9005 becomes 211.
    const auto other = [&](const char *cycles) {
        return testsupport::RunProgram({testsupport::BuiltProgram("npuctl_lock_try"), P("/run"), "reset", cycles})
            .exitStatus;
    };
    int fd = -1;
    ASSERT_EQ(npu_create_lock_file(P("/run").c_str(), "reset", &fd), 0);
    ASSERT_EQ(npu_set_file_lock(fd, 1), 0);
    EXPECT_EQ(other("1"), ExitOf(kInternal));
    // More rounds do not help while this process keeps the lock.
    EXPECT_EQ(other("3"), ExitOf(kInternal));
    EXPECT_EQ(npu_set_file_lock(fd, 1), 0);  // a holder never waits for itself
    // Record locks are not counted, so one unlock ends both successful lock calls.
    npu_set_file_unlock(fd);
    EXPECT_EQ(other("1"), 0);
}

}  // namespace
}  // namespace npuctl_test
