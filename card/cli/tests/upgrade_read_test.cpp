// Reading an upgrade file once, in pieces, and checking a package while it
// arrives: the pieces cover the file in order across their boundaries, a
// file that changes size while read is refused, and a changed payload byte
// in any piece (or a file list longer than the first piece) is caught.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "npu_cms_api.h"
#include "npu_errcode.h"
#include "testsupport/sysroot.h"
#include "upgrade_fixture.h"

namespace {

using upgrade_test::CrlBlock;
using upgrade_test::Firmware;
using upgrade_test::PackageMaker;

class UpgradeReadTest : public ::testing::Test {
protected:
    UpgradeReadTest() { root.WriteFile("/etc/.keep", ""); }  // the local CRL store goes under it

    // Each call replaces the one file at this path, so a path returned earlier then leads to the
    // new content.
    std::string Put(const std::string &bytes)
    {
        root.WriteFile("/pkg/file", bytes);
        return root.Path("/pkg/file");
    }
    // A log that was never written reads as empty text, which lets callers search it or print it
    // without checking first.
    std::string ErrLog() const
    {
        return root.Exists("/var/log/cardtools_LOG_ERR.log") ? root.ReadFile("/var/log/cardtools_LOG_ERR.log") : "";
    }

    // Declared before maker, which keeps a reference to it and so must be built after it and
    // destroyed before it.
    testsupport::Sysroot root;
    PackageMaker maker{root};
};

std::string Text(const npu_file_bytes &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

TEST_F(UpgradeReadTest, PiecesCoverTheFileInOrder)
{
    const size_t first = kUpgradeFirstPiece;
    // Sizes sit on, just below and just above the piece boundaries, and end with the largest
    // package allowed; RefusedFilesAreNotRead tries one byte more.
    const size_t sizes[] = {0,         1,         56,        first - 1,         first,
                            first + 1, first + kUpgradePiece, first + kUpgradePiece + 1,
                            static_cast<size_t>(hpm::kMaxPackageSize)};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string content = Firmware(size, static_cast<int>(size % 7));
        const std::string path = Put(content);
        npu_file_bytes bytes;
        std::vector<uint64_t> seen;
        bool inPlace = true;
        // filled is the total read so far, so the new piece runs from the previous total up to
        // filled. The bound is tested first, since the iterators must not pass the end of the
        // buffer.
        int ret = npu_read_upgrade_file(path.c_str(), &bytes, [&](uint64_t filled) {
            const uint64_t from = seen.empty() ? 0 : seen.back();
            inPlace = inPlace && filled <= bytes.size() &&
                      std::string(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(filled)) ==
                          content.substr(from, filled - from);
            seen.push_back(filled);
        });
        ASSERT_EQ(ret, NPU_OK);
        EXPECT_TRUE(Text(bytes) == content);
        EXPECT_TRUE(inPlace) << "each piece is in the buffer when announced";
        // An empty file is read successfully without any announcement; going on would call back()
        // on an empty vector.
        if (size == 0) {
            EXPECT_TRUE(seen.empty());
            continue;
        }
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), size);
        EXPECT_LE(seen.front(), first);
        // Totals must grow strictly, by at most kUpgradePiece each time. Shorter pieces are
        // accepted, so the number of calls is not fixed.
        for (size_t i = 1; i < seen.size(); ++i) {
            EXPECT_GT(seen[i], seen[i - 1]);
            EXPECT_LE(seen[i] - seen[i - 1], kUpgradePiece);
        }
    }
}

TEST_F(UpgradeReadTest, RefusedFilesAreNotRead)
{
    root.WriteFile("/pkg/dir/.keep", "");
    // A plain blocking open of a FIFO for reading waits for a writer. None ever comes here, so a
    // reader that blocked would hang the test instead of failing it. The folder file written above
    // also makes /pkg exist.
    ASSERT_EQ(mkfifo(root.Path("/pkg/fifo").c_str(), 0600), 0);
    struct Row {
        const char *name;
        std::string path;
        int ret;
    };
    // Only the first row goes through Put, so no other row overwrites the oversized file before
    // the loop reads it.
    const Row rows[] = {
        {"one byte over 8 MiB", Put(std::string(hpm::kMaxPackageSize + 1, 'x')), NPU_ERR_PARAM},
        {"a folder", root.Path("/pkg/dir"), NPU_ERR_FILE},
        {"a FIFO without a writer", root.Path("/pkg/fifo"), NPU_ERR_FILE},
        {"missing", root.Path("/pkg/missing"), NPU_ERR_PARAM},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        npu_file_bytes bytes;
        bool called = false;
        EXPECT_EQ(npu_read_upgrade_file(row.path.c_str(), &bytes, [&](uint64_t) { called = true; }), row.ret);
        EXPECT_FALSE(called);
    }
}

// The file is cut or extended by someone else once the first piece is in.
TEST_F(UpgradeReadTest, FileThatChangesSizeWhileReadIsRefused)
{
    // One first piece and two full later ones, so reading is still under way when the first
    // callback changes the file.
    const size_t size = kUpgradeFirstPiece + 2 * kUpgradePiece;
    struct Row {
        const char *name;
        off_t newSize;
    };
    // The cuts leave fewer bytes than the size seen at the start: the first ends 10 bytes into the
    // third piece, the second leaves nothing after the first piece. The grown file still delivers
    // every expected byte, so only the extra one gives it away.
    const Row rows[] = {
        {"cut inside a later piece", static_cast<off_t>(kUpgradeFirstPiece + kUpgradePiece + 10)},
        {"cut at the end of the first piece", static_cast<off_t>(kUpgradeFirstPiece)},
        {"cut by one byte", static_cast<off_t>(size - 1)},
        {"grown by one byte", static_cast<off_t>(size + 1)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = Put(Firmware(size));
        npu_file_bytes bytes;
        int calls = 0;
        int ret = npu_read_upgrade_file(path.c_str(), &bytes, [&](uint64_t) {
            // Only the first call changes the file; later calls must leave it alone and are merely
            // counted. A failed ASSERT leaves just this lambda, not the test.
            if (calls++ == 0) {
                ASSERT_EQ(truncate(path.c_str(), row.newSize), 0);
            }
        });
        EXPECT_EQ(ret, NPU_ERR_FILE);
        EXPECT_NE(ErrLog().find("upgrade file changed while read"), std::string::npos) << ErrLog();
    }
}

// A package of three pieces: the payload is hashed across both hand-offs,
// and a byte changed in any piece is caught.
TEST_F(UpgradeReadTest, PayloadChangedInAnyPieceIsCaught)
{
    const std::string good = maker.Sign(Firmware(kUpgradeFirstPiece + kUpgradePiece + 777), CrlBlock("A"));
    ASSERT_GT(good.size(), kUpgradeFirstPiece + kUpgradePiece);
    struct Row {
        const char *name;
        // 0 is free to mean none because offset 0 lies in the head, before the payload these rows
        // aim at.
        size_t at;  // the byte flipped; 0: none
        int ret;
    };
    // The payload ends the file, so its first byte is at the package size less the payload size.
    // The rows in the middle use file offsets instead, to hit the bytes on either side of a
    // hand-off.
    const Row rows[] = {
        {"unchanged", 0, NPU_OK},
        {"first payload byte", good.size() - (kUpgradeFirstPiece + kUpgradePiece + 777), NPU_ERR_INTERNAL},
        {"last byte of the first piece", kUpgradeFirstPiece - 1, NPU_ERR_INTERNAL},
        {"first byte of the second piece", kUpgradeFirstPiece, NPU_ERR_INTERNAL},
        {"first byte of the last piece", kUpgradeFirstPiece + kUpgradePiece, NPU_ERR_INTERNAL},
        {"last byte", good.size() - 1, NPU_ERR_INTERNAL},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::string package = good;
        // Flipping a bit changes the byte whatever it held, which writing a fixed value would not
        // guarantee.
        if (row.at != 0) {
            package[row.at] ^= 0x20;
        }
        const std::string path = Put(package);
        npu_verified_file file;
        EXPECT_EQ(npu_validate_file(path.c_str(), &file), row.ret) << ErrLog();
        if (row.ret == NPU_OK) {
            EXPECT_TRUE(Text(file.bytes) == package) << "the checked bytes are handed back";
            // The payload view points into file.bytes itself and ends exactly where the file does,
            // so it is usable only as long as those bytes are kept.
            EXPECT_EQ(file.layout.payload.Data() + file.layout.payload.Size(), file.bytes.data() + file.bytes.size());
        }
    }
}

// The head and signed blocks need more than the first piece: hashing waits
// for the second.
TEST_F(UpgradeReadTest, FileListLongerThanTheFirstPiece)
{
    std::string lines;
    // Lines of 71 bytes or a little more are added until they alone exceed the first piece, so the
    // payload cannot start inside it whatever the size of the other blocks.
    for (int i = 0; lines.size() <= kUpgradeFirstPiece; ++i) {
        lines += "X-Note-" + std::to_string(i) + ": " + std::string(60, 'n') + "\n";
    }
    const std::string payload = Firmware(kUpgradePiece + 5);
    const std::string good = maker.Sign(payload, CrlBlock("A"), "A", "sha256", lines);
    std::string changed = good;
    // Counted back from the end, this is the fourth payload byte, so the long list itself stays as
    // signed.
    changed[good.size() - payload.size() + 3] ^= 0x01;
    struct Row {
        const char *name;
        // A reference, so the rows copy neither package; good and changed must outlive them.
        const std::string &package;
        int ret;
    };
    const Row rows[] = {{"as signed", good, NPU_OK}, {"payload byte changed", changed, NPU_ERR_INTERNAL}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        npu_verified_file file;
        EXPECT_EQ(npu_validate_file(Put(row.package).c_str(), &file), row.ret) << ErrLog();
        // Checked for the changed package too: the layout is filled in even when the verdict is a
        // refusal.
        EXPECT_GT(file.layout.payloadOffset, kUpgradeFirstPiece);
    }
}

}  // namespace
