/*
 * Checks the bounded memory copy, move and fill functions by the code they return and by what they
 * leave in the destination. The table tests build a GuardedBuffer for each row, keep a copy of its
 * content, make the call, then compare the destination and the guard bytes behind it. In the copy
 * and move tables, 22 and 34 leave the destination as it was, while 150 and 162 zero all of it.
 * The single tests cover overlap and sizes past the upper limit, which need buffers laid out by
 * hand.
 */
#include <gtest/gtest.h>

#include <string>

#include "boundsafe.h"
#include "guarded_buffer.h"

using bounds_test::GuardedBuffer;

namespace {

// The shared source holds 64 characters before its terminator, so the largest row, a count of 64,
// reads no further than the text. A longer row needs a longer string here.
const char kSrc[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!@";

enum class After { Untouched, Zeroed, Copied, Filled, FilledAll };

using CopyFn = int (*)(void *, size_t, const void *, size_t);

struct CopyCase {
    const char *name;
    size_t destMax;  // also the size of the guarded buffer, capped at 64
    bool nullDest;
    bool nullSrc;
    size_t count;
    int expected;
    After after;
};

// The memcpy_s table applies unchanged to both of its entry-point forms.
const CopyCase kCopyCases[] = {
    {"copies", 10, false, false, 4, 0, After::Copied},
    {"copies_exact_fit", 10, false, false, 10, 0, After::Copied},
    {"count_zero_is_noop", 10, false, false, 0, 0, After::Untouched},
    {"destmax_zero", 0, false, false, 0, 34, After::Untouched},
    {"destmax_zero_with_count", 0, false, false, 4, 34, After::Untouched},
    {"too_big_clears", 8, false, false, 9, 162, After::Zeroed},
    {"null_src_clears", 8, false, true, 4, 150, After::Zeroed},
    {"null_dest", 10, true, false, 4, 22, After::Untouched},
    {"range_tested_before_null", 0, true, false, 4, 34, After::Untouched},
    {"small_sizes_1", 64, false, false, 1, 0, After::Copied},
    {"small_sizes_31", 64, false, false, 31, 0, After::Copied},
    {"small_sizes_63", 64, false, false, 63, 0, After::Copied},
    {"small_sizes_64", 64, false, false, 64, 0, After::Copied},
};

// Keeps the case names CTest lists short.
void PrintTo(const CopyCase &c, std::ostream *os) { *os << c.name; }

// Each parameter pairs one entry point with one row, so a failure names both.
class MemcpyTable : public ::testing::TestWithParam<std::tuple<CopyFn, CopyCase>> {};

TEST_P(MemcpyTable, CodeAndDestination)
{
    auto [fn, c] = GetParam();
    GuardedBuffer buf(c.destMax);
    // Taken before the call, so that a row can prove both that nothing changed and that the bytes
    // behind a short copy survived.
    std::string before = buf.contents();
    void *dest = c.nullDest ? nullptr : buf.data();
    const void *src = c.nullSrc ? nullptr : kSrc;

    EXPECT_EQ(fn(dest, c.destMax, src, c.count), c.expected);
    EXPECT_TRUE(buf.GuardIntact());
    switch (c.after) {
    case After::Untouched:
        EXPECT_EQ(buf.contents(), before);
        break;
    case After::Zeroed:
        // The clearing covers destMax bytes, not count: a count of 9 into 8 bytes must zero
        // exactly 8 and leave the guard alone.
        EXPECT_EQ(buf.contents(), std::string(c.destMax, '\0'));
        break;
    case After::Copied:
        // Bytes past count keep their fill: copying 4 into 10 gives "0123DDDDDD".
        EXPECT_EQ(buf.contents(), std::string(kSrc, c.count) + before.substr(c.count));
        break;
    // A row with an outcome the switch does not handle fails here instead of passing unchecked.
    default:
        FAIL();
    }
}

// Test names within a suite must be unique, and each row runs once per form, so the form goes in
// front, as in "asm_copies". A further form needs its own prefix here, or its names collide with
// those of "tc".
std::string CaseName(const ::testing::TestParamInfo<std::tuple<CopyFn, CopyCase>> &info)
{
    CopyFn fn = std::get<0>(info.param);
    const char *form = fn == &memcpy_s ? "plain" : fn == &memcpy_sOptAsm ? "asm" : "tc";
    return std::string(form) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(AllForms, MemcpyTable,
                         ::testing::Combine(::testing::Values(&memcpy_s, &memcpy_sOptAsm,
                                                              &memcpy_sOptTc),
                                            ::testing::ValuesIn(kCopyCases)),
                         CaseName);

// Equal pointers are accepted before overlap matters; treated as overlap, this call would return
// 182 and clear the string.
TEST(Memcpy, SamePointerIsNoop)
{
    char d[10] = "abcdefghi";
    EXPECT_EQ(memcpy_s(d, 10, d, 4), 0);
    EXPECT_STREQ(d, "abcdefghi");
}

TEST(Memcpy, OverlapClearsWholeDestination)
{
    // Both directions: source above and below the destination.
    char d[16];
    // Source bytes 2 to 5 and destination bytes 0 to 3 share bytes 2 and 3. The whole destMax of
    // 10 is cleared, not just the 4 bytes asked for, and the 6 bytes behind it must survive.
    std::memcpy(d, kSrc, sizeof d);
    // Parentheses around the name keep a function-like macro from expanding, so this calls the
    // library function itself.
    EXPECT_EQ((memcpy_s)(d, 10, d + 2, 4), 182);
    EXPECT_EQ(std::string(d, 10), std::string(10, '\0'));
    EXPECT_EQ(std::string(d + 10, 6), std::string(kSrc + 10, 6));

    std::memcpy(d, kSrc, sizeof d);
    EXPECT_EQ((memcpy_s)(d + 2, 10, d, 4), 182);
    EXPECT_EQ(std::string(d + 2, 10), std::string(10, '\0'));
}

TEST(Memcpy, AdjacentRangesAreNotOverlap)
{
    // Destination bytes 0 to 3 and source bytes 4 to 7 touch but share nothing. An overlap test
    // that counted the shared boundary would refuse this copy.
    char d[16];
    std::memcpy(d, kSrc, sizeof d);
    EXPECT_EQ(memcpy_s(d, 4, d + 4, 4), 0);
    EXPECT_EQ(std::string(d, 8), "45674567");
}

TEST(Memcpy, TrustedCallerSkipsUpperLimitOnlyOnSuccess)
{
    // The size passed is far larger than the 8 real bytes. That works only because count keeps the
    // successful copy to 8 bytes and the refused calls write nothing.
    char d[8] = {};
    EXPECT_EQ(memcpy_sOptTc(d, 0x80000000UL, kSrc, 8), 0);
    EXPECT_EQ(std::string(d, 8), "01234567");
    EXPECT_EQ(memcpy_s(d, 0x80000000UL, kSrc, 8), 34);
    EXPECT_EQ(memcpy_sOptAsm(d, 0x80000000UL, kSrc, 8), 34);
    // On failure the trusted form classifies like memcpy_s.
    EXPECT_EQ(memcpy_sOptTc(nullptr, 0x80000000UL, kSrc, 8), 34);
}

// The same layouts that memcpy_s refuses with 182 must work here. In the second one, a plain byte
// by byte forward copy would read bytes it had already overwritten and give "010101" instead of
// "010123".
TEST(Memmove, OverlapIsAllowedBothWays)
{
    char d[16];
    std::memcpy(d, kSrc, sizeof d);
    EXPECT_EQ(memmove_s(d, 10, d + 2, 4), 0);
    EXPECT_EQ(std::string(d, 6), "234545");

    std::memcpy(d, kSrc, sizeof d);
    EXPECT_EQ(memmove_s(d + 2, 10, d, 4), 0);
    EXPECT_EQ(std::string(d, 6), "010123");
}

TEST(Memmove, ErrorTable)
{
    struct Case {
        size_t destMax;
        bool nullDest, nullSrc;
        size_t count;
        int expected;
        bool zeroed;
    } cases[] = {
        {0, false, false, 1, 34, false},
        {0x80000000UL, false, false, 1, 34, false},
        {8, true, false, 1, 22, false},
        {8, false, true, 1, 150, true},
        {8, false, false, 9, 162, true},
        {8, false, false, 0, 0, false},
    };
    for (const auto &c : cases) {
        // The buffer is 8 bytes whatever destMax says, because the rows with 0 and 0x80000000 pass
        // a size that does not describe it.
        GuardedBuffer buf(8);
        std::string before = buf.contents();
        EXPECT_EQ(memmove_s(c.nullDest ? nullptr : buf.data(), c.destMax, c.nullSrc ? nullptr : kSrc,
                            c.count),
                  c.expected)
            << c.destMax << " " << c.count;
        EXPECT_EQ(buf.contents(), c.zeroed ? std::string(8, '\0') : before);
        EXPECT_TRUE(buf.GuardIntact());
    }
}

using SetFn = int (*)(void *, size_t, int, size_t);

// Two rules differ from the copy table. A count of 0 succeeds even when destMax is 0, and a count
// past destMax still fills the whole destination while returning 162: asking for 5 bytes in 4
// leaves "xxxx".
TEST(Memset, TableForAllForms)
{
    struct Case {
        size_t destMax;
        bool nullDest;
        size_t count;
        int expected;
        size_t filled;  // bytes of 'x' at the start afterwards
    } cases[] = {
        {0, false, 0, 0, 0},            // nothing asked, nothing written
        {0, false, 1, 34, 0},
        {4, false, 5, 162, 4},          // the whole destination is filled
        {4, true, 1, 22, 0},
        {16, false, 16, 0, 16},
        {32, false, 7, 0, 7},
        {40, false, 33, 0, 33},
    };
    for (SetFn fn : {&memset_s, &memset_sOptAsm, &memset_sOptTc}) {
        for (const auto &c : cases) {
            GuardedBuffer buf(c.destMax);
            std::string before = buf.contents();
            EXPECT_EQ(fn(c.nullDest ? nullptr : buf.data(), c.destMax, 'x', c.count), c.expected);
            // Checks the filled part and the untouched rest together: 7 of 32 gives 7 times 'x'
            // and then 25 bytes of the old fill.
            EXPECT_EQ(buf.contents(), std::string(c.filled, 'x') + before.substr(c.filled));
            EXPECT_TRUE(buf.GuardIntact());
        }
    }
}

TEST(Memset, FillsLowByteAndTrustedFormIgnoresUpperLimit)
{
    char d[8];
    // Starting from ones makes a byte missed by either later fill visible, as the fills use 0xFF
    // and 0.
    std::memset(d, 1, sizeof d);
    EXPECT_EQ(memset_s(d, 8, 0x1FF, 8), 0);
    EXPECT_EQ(std::string(d, 8), std::string(8, '\xFF'));
    EXPECT_EQ(memset_s(d, 0x80000000UL, 0, 8), 34);
    EXPECT_EQ(memset_sOptAsm(d, 0x80000000UL, 0, 8), 34);
    // Succeeds despite the size because count limits the write to the 8 bytes that exist; the two
    // refused calls before it must not have been relied on for the zeros.
    EXPECT_EQ(memset_sOptTc(d, 0x80000000UL, 0, 8), 0);
    EXPECT_EQ(std::string(d, 8), std::string(8, '\0'));
}

}  // namespace
