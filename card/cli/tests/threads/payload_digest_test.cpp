// The payload digest on its own thread, fed piece by piece from another
// one: it agrees with a digest of the whole, and it gives nothing (and
// does not wait forever) when the payload never arrives whole.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "cmsvk/cmsvk_callbacks.h"
#include "payload_digest.h"
#include "testsupport/sysroot.h"

namespace {

// The tests pass these ids both to PayloadDigest and to the CmsvkMd calls in OneGo, so the two
// results compared come from the same algorithm.
constexpr uint32_t kSha256Aoid = 43;
constexpr uint32_t kSha512Aoid = 45;

// The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte 256
// is 1792 + 1, cut to 1. A piece hashed twice or out of order therefore changes the digest.
std::vector<uint8_t> Bytes(size_t n)
{
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) {
        b[i] = static_cast<uint8_t>(i * 7 + i / 251);
    }
    return b;
}

std::string OneGo(const std::vector<uint8_t> &data, uint32_t aoid)
{
    CmsvkMdCtx *ctx = nullptr;
    EXPECT_EQ(CmsvkMdCreateCtx(&ctx), CMSVK_OK);
    EXPECT_EQ(CmsvkMdInit(ctx, aoid), CMSVK_OK);
    EXPECT_EQ(CmsvkMdUpdate(ctx, data.data(), static_cast<uint32_t>(data.size())), CMSVK_OK);
    // 64 bytes hold a SHA-512 digest, the longer of the two used here; len then says how many of
    // them go into the hex text.
    uint8_t out[64];
    uint32_t len = 0;
    const uint32_t size = sizeof(out);
    EXPECT_EQ(CmsvkMdFinal(ctx, out, &len, &size), CMSVK_OK);
    CmsvkMdDestoryCtx(ctx);
    return hpm::HexText(out, len);
}

class PayloadDigestTest : public ::testing::Test {
protected:
    testsupport::Sysroot root;  // the library's log files
};

TEST_F(PayloadDigestTest, PiecesFromAnotherThreadGiveTheWholeDigest)
{
    struct Row {
        size_t size;
        size_t piece;
        uint32_t aoid;
    };
    // With size 0 the reader announces nothing, yet Wait must still give the digest of no bytes.
    // 63 by 10 announces 10, 20 and so on to 60, then 63.
    const Row rows[] = {
        {0, 1, kSha256Aoid},          {1, 1, kSha256Aoid},      {63, 10, kSha256Aoid},
        {300000, 4097, kSha256Aoid},  {300000, 300000, kSha256Aoid}, {100000, 999, kSha512Aoid},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.size << " in pieces of " << row.piece);
        std::vector<uint8_t> data = Bytes(row.size);
        // Starts as zeros, so hashing a byte before it was announced would normally give another
        // digest.
        std::vector<uint8_t> buffer(row.size);
        PayloadDigest digest(hpm::View(buffer.data(), buffer.size()), row.aoid);
        std::thread reader([&] {
            for (size_t at = 0; at < row.size; at += row.piece) {
                size_t end = std::min(row.size, at + row.piece);
                std::copy(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(end),
                          buffer.begin() + static_cast<long>(at));
                // Arrived takes the running total, not the piece's length, and comes after the
                // copy because the digest may read up to that total at once.
                digest.Arrived(end);
            }
        });
        reader.join();
        EXPECT_EQ(digest.Wait(), OneGo(data, row.aoid));
    }
}

TEST_F(PayloadDigestTest, PayloadThatNeverArrivesWholeGivesNoDigest)
{
    std::vector<uint8_t> buffer = Bytes(10000);
    {
        PayloadDigest digest(hpm::View(buffer.data(), buffer.size()), kSha256Aoid);
        digest.Arrived(4000);
        EXPECT_EQ(digest.Wait(), "");
    }
    {
        PayloadDigest digest(hpm::View(buffer.data(), buffer.size()), kSha256Aoid);
        // No Wait here: the destructor alone has to end the digest while one byte is still
        // missing.
        digest.Arrived(9999);
    }  // given up on while waiting for the rest
    {
        // The whole payload arrives, so the empty result comes from the algorithm id and not from
        // missing bytes.
        PayloadDigest digest(hpm::View(buffer.data(), buffer.size()), 0);  // no such digest
        digest.Arrived(buffer.size());
        EXPECT_EQ(digest.Wait(), "");
    }
}

}  // namespace
