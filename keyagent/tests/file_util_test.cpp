/*
 * Exercises path checks, file copying, hashing, secure erasing and the allocation helpers against
 * real files in a scratch tree that each file test creates for itself. Results are checked on disk
 * through stat, access and a fresh read, not just by return code. The erase test also installs a
 * process-wide hook that snapshots the file after each overwrite pass into a global list; the list
 * has to be cleared before an erase and the hook removed after it.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "erase_hook.h"
#include "ka_test_tree.h"
#include "keyagent/ka_file.h"

namespace {

using katest::TestTree;

TEST(AgentPaths, SymlinksAnywhereAreRefused)
{
    TestTree t;
    t.Write("real/ks.dat", "x");
    ASSERT_EQ(symlink(t.Path("real").c_str(), t.Path("link").c_str()), 0);
    EXPECT_TRUE(IsPathValid(t.Path("real/ks.dat").c_str(), KA_PATH_FILE, KA_PATH_MUST_EXIST));
    // The same file as in the line above, reached through a linked directory, so a link in the
    // middle of the path is enough for a refusal.
    EXPECT_FALSE(IsPathValid(t.Path("link/ks.dat").c_str(), KA_PATH_FILE, KA_PATH_MUST_EXIST));

    ASSERT_EQ(symlink(t.Path("real/ks.dat").c_str(), t.Path("real/alias").c_str()), 0);
    FILE *f = nullptr;
    EXPECT_FALSE(OpenFileNoFollow(t.Path("real/alias").c_str(), "w", &f));
    EXPECT_EQ(f, nullptr);
    // Opening with "w" through the link would have emptied the target.
    EXPECT_EQ(TestTree::Read(t.Path("real/ks.dat")), "x");
}

TEST(AgentPaths, MissingFileNeedsItsDirectory)
{
    TestTree t;
    EXPECT_TRUE(IsPathValid(t.Path("new.dat").c_str(), KA_PATH_FILE, KA_PATH_MAY_BE_MISSING));
    // Only the last component may be missing, not its directory.
    EXPECT_FALSE(IsPathValid(t.Path("nodir/new.dat").c_str(), KA_PATH_FILE, KA_PATH_MAY_BE_MISSING));
    EXPECT_FALSE(IsPathValid(t.Path("new.dat").c_str(), KA_PATH_FILE, KA_PATH_MUST_EXIST));
    t.MakeDir("d");
    EXPECT_TRUE(IsPathValid(t.Path("d").c_str(), KA_PATH_DIR, KA_PATH_MUST_EXIST));
    EXPECT_FALSE(IsPathValid(t.Path("d").c_str(), KA_PATH_FILE, KA_PATH_MUST_EXIST));
}

TEST(AgentPaths, LengthLimit)
{
    // The limit is inclusive: 4096 characters pass and 4097 do not.
    EXPECT_EQ(CheckPathLength(std::string(4096, 'a').c_str()), 0);
    EXPECT_EQ(CheckPathLength(std::string(4097, 'a').c_str()), 1);
    EXPECT_EQ(CheckPathLength(""), 1);
    EXPECT_EQ(CheckPathLength(nullptr), 1);
}

TEST(AgentPaths, BackupKeyStoreNames)
{
    struct Case {
        std::string in;
        uint32_t outSize;
        int ret;
        std::string out;
    };
    // The prefix backup_ adds 7 characters. A slash and 248 letters become 256, which leaves no
    // room for the terminator in 256 bytes; with 247 letters the result is 255 and just fits.
    const std::vector<Case> cases = {
        {"/etc/keys/ks.dat", 4096, 0, "/etc/keys/backup_ks.dat"},
        {"ks.dat", 4096, 0, "backup_ks.dat"},
        {"/" + std::string(248, 'k'), 256, 1, ""},
        {"/" + std::string(247, 'k'), 256, 0, "/backup_" + std::string(247, 'k')},
        {"", 4096, 1, ""},
    };
    for (const Case &c : cases) {
        std::vector<char> out(c.outSize, 0);
        EXPECT_EQ(GenerateBackupKsfPath(out.data(), c.outSize, c.in.c_str()), c.ret) << c.in.size();
        if (c.ret == 0) {
            EXPECT_EQ(std::string(out.data()), c.out);
        }
    }
}

TEST(AgentPaths, SameFile)
{
    TestTree t;
    t.Write("a", "1");
    EXPECT_TRUE(IsTwoFilePathSame(t.Path("a").c_str(), (t.Root() + "/./a").c_str()));
    EXPECT_FALSE(IsTwoFilePathSame(t.Path("new1").c_str(), t.Path("new2").c_str()));
    // Neither spelling exists on disk, yet both must resolve to the same place.
    EXPECT_TRUE(IsTwoFilePathSame(t.Path("new1").c_str(), (t.Root() + "/./new1").c_str()));
}

TEST(AgentFiles, CopyRefusesEmptyAndOversizedSources)
{
    TestTree t;
    std::string empty = t.Write("empty", "");
    std::string src = t.Write("src", std::string(3000, 'z'));
    EXPECT_EQ(CopyFile(empty.c_str(), t.Path("dst").c_str(), 0400, 4096), 111);
    // One byte below the source size is refused, while the exact size is accepted further down.
    EXPECT_EQ(CopyFile(src.c_str(), t.Path("dst").c_str(), 0400, 2999), 111);
    // Neither refused copy may leave a destination behind.
    EXPECT_EQ(access(t.Path("dst").c_str(), F_OK), -1);
    ASSERT_EQ(CopyFile(src.c_str(), t.Path("dst").c_str(), 0400, 3000), 0);
    EXPECT_EQ(TestTree::Read(t.Path("dst")), std::string(3000, 'z'));
    struct stat st {};
    ASSERT_EQ(stat(t.Path("dst").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0400u);
    // A read-only destination is replaced too.
    std::string other = t.Write("other", "short");
    ASSERT_EQ(CopyFile(other.c_str(), t.Path("dst").c_str(), 0600, 3000), 0);
    // Five bytes where 3000 were before: nothing of the old content remains.
    EXPECT_EQ(TestTree::Read(t.Path("dst")), "short");
}

TEST(AgentFiles, DigestsOfEachKind)
{
    TestTree t;
    std::string content(5000, 'q');
    std::string path = t.Write("f", content);
    struct Case {
        int type;
        const EVP_MD *md;
        uint32_t len;
    };
    for (const Case &c : {Case{0, EVP_sha256(), 32}, Case{1, EVP_sha384(), 48}, Case{2, EVP_sha512(), 64}}) {
        ByteBuf digest{nullptr, 0};
        ASSERT_TRUE(ComputeFileHash(c.type, path.c_str(), &digest)) << c.type;
        unsigned char expected[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_Digest(content.data(), content.size(), expected, &n, c.md, nullptr);
        ASSERT_EQ(digest.len, c.len);
        EXPECT_EQ(memcmp(digest.data, expected, n), 0);
        FreeBytes(&digest);
    }
    ByteBuf digest{nullptr, 0};
    // An unknown digest type fails without allocating, so there is nothing to free.
    EXPECT_FALSE(ComputeFileHash(3, path.c_str(), &digest));
    EXPECT_EQ(digest.data, nullptr);
    EXPECT_FALSE(ComputeFileHash(0, t.Write("empty", "").c_str(), &digest));
}

// State of the file after one overwrite pass. Despite its name, head holds the whole content.
struct PassSeen {
    ino_t inode = 0;
    off_t size = -1;
    std::string head;
};
// Global because the hook is a plain function without a context argument.
std::vector<PassSeen> g_passes;

// Looks the file up by path, so a pass that wrote a new file instead of overwriting the old one
// would show another inode.
void RecordPass(const char *path, int)
{
    struct stat st {};
    stat(path, &st);
    std::string bytes = TestTree::Read(path);
    g_passes.push_back({st.st_ino, st.st_size, bytes});
}

TEST(AgentFiles, SecureEraseOverwritesInPlace)
{
    // The first limit is above the 10000 bytes of the file, so all of it is overwritten; the
    // second overwrites 100 bytes and leaves 9900.
    for (uint32_t maxLen : {2097152u, 100u}) {
        TestTree t;
        std::string original(10000, 'S');
        std::string path = t.Write("ks.dat", original, 0600);
        struct stat before {};
        ASSERT_EQ(stat(path.c_str(), &before), 0);
        g_passes.clear();
        keyagent::SetErasePassHook(RecordPass);
        ASSERT_EQ(SecureEraseFile(path.c_str(), maxLen), 0);
        keyagent::SetErasePassHook(nullptr);
        EXPECT_EQ(access(path.c_str(), F_OK), -1);
        ASSERT_EQ(g_passes.size(), 7u);
        size_t n = maxLen < original.size() ? maxLen : original.size();
        for (size_t i = 0; i < g_passes.size(); ++i) {
            const PassSeen &p = g_passes[i];
            EXPECT_EQ(p.inode, before.st_ino) << "pass " << i + 1;
            EXPECT_EQ(p.size, 10000) << "pass " << i + 1;
            std::string written = p.head.substr(0, n);
            if (i == 0) {
                EXPECT_EQ(written, std::string(n, '\0'));
            } else if (i == 1) {
                EXPECT_EQ(written, std::string(n, '\xFF'));
            } else {
                // Passes three to seven have no fixed expected content; each must differ from all
                // 0xFF and from the pass before it.
                EXPECT_NE(written, std::string(n, '\xFF'));
                EXPECT_NE(written, g_passes[i - 1].head.substr(0, n)) << "pass " << i + 1;
            }
            // Bytes beyond the limit keep their original content until the file is removed.
            EXPECT_EQ(p.head.substr(n), original.substr(n)) << "pass " << i + 1;
        }
    }
}

TEST(AgentFiles, KeyStorePairErase)
{
    TestTree t;
    std::string mainKs = t.Write("ks.dat", "main", 0600);
    // A missing backup does not make the pair erase fail, although erasing a single missing file
    // returns 11.
    EXPECT_EQ(SecureEraseKsfFile(mainKs.c_str(), t.Path("backup_ks.dat").c_str()), 0);
    EXPECT_EQ(access(mainKs.c_str(), F_OK), -1);
    EXPECT_EQ(SecureEraseFile(t.Path("none").c_str(), 0), 11);
}

TEST(AgentMemory, AllocationHelpers)
{
    void *p = nullptr;
    ASSERT_TRUE(MemAllocate(&p, 16, 0x5A));
    EXPECT_EQ(static_cast<unsigned char *>(p)[15], 0x5A);
    // Refused because p still holds the first block, whose address would otherwise be lost.
    EXPECT_FALSE(MemAllocate(&p, 16, 0));
    FreePtr(&p);
    EXPECT_EQ(p, nullptr);
    EXPECT_FALSE(MemAllocate(&p, 0, 0));
    ByteBuf b{nullptr, 0};
    ASSERT_TRUE(MallocBytes(&b, 8));
    EXPECT_EQ(b.len, 8u);
    SecureFreeBytes(&b);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.len, 0u);
}

}  // namespace
