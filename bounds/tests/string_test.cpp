/*
 * Checks the bounded string functions, mostly through tables that share one runner. For each row,
 * RunTable builds a guarded destination, Prepare puts the starting string in it, SourceOf picks
 * the source pointer, and the call's code, resulting string and guard bytes are compared. In those
 * tables 150, 162 and 182 come with an emptied destination, while 34 leaves the old string. Loops
 * over lengths and alignments cover the short copies, and separate tests cover strtok_s and the
 * two classifier functions.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "boundsafe.h"
#include "guarded_buffer.h"

using bounds_test::GuardedBuffer;

namespace {

// Where the source comes from: a separate string, no string at all, or a
// place inside the destination buffer itself.
enum class Src { Text, Null, DestPlus };

// One call and its outcome. Only the field that matches src is used to find the source, and count
// is ignored by the functions that take none.
struct StrCase {
    const char *name;
    size_t destMax;
    const char *initial;  // destination content before the call (nullptr: no terminator)
    Src src;
    const char *text;     // Src::Text: the source string
    size_t offset;        // Src::DestPlus: source = dest + offset
    size_t count;         // for the n-forms
    int expected;
    const char *after;    // destination string afterwards
};

void Prepare(GuardedBuffer &buf, const StrCase &c)
{
    // The terminator is copied too, so initial must be shorter than the buffer. With nullptr the
    // buffer keeps its fill in every byte, which gives a destination with no terminator within
    // destMax.
    if (c.initial != nullptr) {
        std::memcpy(buf.data(), c.initial, std::strlen(c.initial) + 1);
    }
}

// Takes the same buffer as the call, so that a DestPlus source really aliases the destination; a
// copy of the string would never overlap it.
const char *SourceOf(GuardedBuffer &buf, const StrCase &c)
{
    switch (c.src) {
    case Src::Text:
        return c.text;
    case Src::Null:
        return nullptr;
    default:
        return buf.data() + c.offset;
    }
}

// Call is anything that accepts destination, size, source and count. The lambdas passed in adapt
// each function to that shape and drop count where it has no use.
template <typename Call>
void RunTable(const StrCase *cases, size_t n, Call call)
{
    for (size_t i = 0; i < n; ++i) {
        const StrCase &c = cases[i];
        SCOPED_TRACE(c.name);
        // A size of 0 or one past the limit cannot set the buffer's length, so those rows get 8
        // real bytes, enough to hold the starting string and show that it was not touched.
        GuardedBuffer buf(c.destMax == 0 || c.destMax > 256 ? 8 : c.destMax);
        Prepare(buf, c);
        EXPECT_EQ(call(buf.data(), c.destMax, SourceOf(buf, c), c.count), c.expected);
        // The length is bounded by the buffer, so a call that wrongly leaves no terminator gives a
        // failed comparison instead of a read past the end.
        EXPECT_EQ(std::string(buf.data(), strnlen(buf.data(), buf.destMax())), c.after);
        EXPECT_TRUE(buf.GuardIntact());
    }
}

TEST(StrcpyS, Table)
{
    const StrCase cases[] = {
        {"fits", 5, "", Src::Text, "abcd", 0, 0, 0, "abcd"},
        {"no_room_for_terminator", 4, "zz", Src::Text, "abcd", 0, 0, 162, ""},
        {"destmax_zero", 0, "zz", Src::Text, "abcd", 0, 0, 34, "zz"},
        {"destmax_too_big", 0x80000000UL, "zz", Src::Text, "abcd", 0, 0, 34, "zz"},
        {"null_source", 8, "zz", Src::Null, nullptr, 0, 0, 150, ""},
        {"same_string", 8, "abc", Src::DestPlus, nullptr, 0, 0, 0, "abc"},
        {"source_inside_dest", 8, "abcdef", Src::DestPlus, nullptr, 1, 0, 182, ""},
        {"empty_source", 8, "zz", Src::Text, "", 0, 0, 0, ""},
        {"long_copy", 100, "", Src::Text,
         "0123456789012345678901234567890123456789012345678901234567890123456789", 0, 0, 0,
         "0123456789012345678901234567890123456789012345678901234567890123456789"},
    };
    RunTable(cases, std::size(cases), [](char *d, size_t m, const char *s, size_t) {
        return strcpy_s(d, m, s);
    });
}

// Every short length (the fixed-size copies up to 32 bytes and just past
// them), at every alignment of source and destination, through the header's
// inline form and the library's entry, into a destination of exactly the
// string's size.
TEST(StrcpyS, EveryShortLengthAndAlignment)
{
    // Must stay at least as long as the largest length below; it has 44 characters for a maximum
    // of 40.
    const std::string text = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGH";
    for (size_t len = 0; len <= 40; ++len) {
        for (size_t srcOff = 0; srcOff < 8; ++srcOff) {
            for (size_t dstOff = 0; dstOff < 8; ++dstOff) {
                for (bool library : {false, true}) {
                    // With the array aligned to 8, the offset alone decides the alignment of the
                    // string. The furthest byte used is 7 + 40 = 47, inside both arrays.
                    alignas(8) char src[64];
                    std::memcpy(src + srcOff, text.data(), len);
                    src[srcOff + len] = '\0';
                    alignas(8) char dst[80];
                    std::memset(dst, 'D', sizeof dst);
                    char *d = dst + dstOff;
                    // The parenthesised name suppresses a function-like macro and reaches the
                    // library's entry; the plain name takes the header's form.
                    int ret = library ? (strcpy_s)(d, len + 1, src + srcOff) : strcpy_s(d, len + 1, src + srcOff);
                    ASSERT_EQ(ret, 0) << len << " " << srcOff << " " << dstOff << " " << library;
                    ASSERT_EQ(std::string(d), text.substr(0, len)) << len << " " << srcOff << " " << dstOff;
                    ASSERT_EQ(d[len + 1], 'D') << "written past the size: " << len;
                    // Looks at the byte just before the destination. At offset 0 there is none, so
                    // it checks the array's last byte, which no correct copy reaches.
                    ASSERT_EQ(dst[dstOff > 0 ? dstOff - 1 : 79], 'D');
                }
            }
        }
    }
}

// strcat_s looks at the first 8 bytes of the source itself: every source
// length around that, onto destinations of every short length, with exactly
// the room needed and one byte less.
TEST(StrcatS, ShortSourcesAroundTheInlineLook)
{
    const std::string text = "abcdefghijklmnopqrstuvwxyz";
    for (size_t dlen = 0; dlen <= 10; ++dlen) {
        for (size_t slen = 0; slen <= 20; ++slen) {
            const std::string head(dlen, 'h');
            const std::string tail = text.substr(0, slen);
            GuardedBuffer fits(dlen + slen + 1);
            std::memcpy(fits.data(), head.c_str(), dlen + 1);
            ASSERT_EQ(strcat_s(fits.data(), fits.destMax(), tail.c_str()), 0) << dlen << " " << slen;
            ASSERT_EQ(std::string(fits.data()), head + tail);
            ASSERT_TRUE(fits.GuardIntact());

            // One byte short. For lengths 3 and 2 the size is 5, while the joined string needs 6.
            GuardedBuffer tight(dlen + slen);
            // With an empty source even the destination's own terminator does not fit, so only its
            // characters are copied and it stays unterminated.
            std::memcpy(tight.data(), head.c_str(), dlen + 1 <= dlen + slen ? dlen + 1 : dlen);
            // The cause of the failure changes with the lengths: a size of 0 is a range error that
            // resets nothing, an empty source leaves an unterminated destination to be found, and
            // otherwise the room runs out.
            int expected = dlen + slen == 0 ? BOUNDS_ERANGE : (slen == 0 ? BOUNDS_EINVAL_AND_RESET
                                                                          : BOUNDS_ERANGE_AND_RESET);
            ASSERT_EQ(strcat_s(tight.data(), tight.destMax(), tail.c_str()), expected) << dlen << " " << slen;
            ASSERT_TRUE(tight.GuardIntact());
        }
    }
}

// Equal pointers do not succeed unconditionally: a terminator must still turn up within the size.
// The "same_string" row has one and returns 0; here there is none.
TEST(StrcpyS, SameUnterminatedStringIsRefused)
{
    char d[8];
    std::memset(d, 'x', sizeof d);
    EXPECT_EQ(strcpy_s(d, 8, d), 162);
    EXPECT_EQ(d[0], '\0');
}

// The size is judged before the pointer, so null with a size of 0 reports 34, not 22.
TEST(StrcpyS, NullDestinationIsUntouchedCase)
{
    EXPECT_EQ(strcpy_s(nullptr, 8, "a"), 22);
    EXPECT_EQ(strcpy_s(nullptr, 0, "a"), 34);
}

// The smaller of count and the source length decides the room needed, plus one for the terminator.
// Count 10 with "abc" fits in 4, but with "abcdef" it needs 7 and is refused, not cut. An equal
// pointer is still cut at count, so "abcdef" becomes "abc".
TEST(StrncpyS, Table)
{
    const StrCase cases[] = {
        {"count_cuts", 10, "", Src::Text, "abcdef", 0, 3, 0, "abc"},
        {"no_truncation_to_destmax", 4, "zz", Src::Text, "abcdef", 0, 10, 162, ""},
        {"short_source_big_count", 4, "zz", Src::Text, "abc", 0, 10, 0, "abc"},
        {"count_zero_clears", 10, "zz", Src::Text, "abc", 0, 0, 0, ""},
        {"count_equals_destmax_fits", 4, "", Src::Text, "abc", 0, 4, 0, "abc"},
        {"count_too_big", 10, "zz", Src::Text, "abc", 0, 0x80000000UL, 162, ""},
        {"null_source", 10, "zz", Src::Null, nullptr, 0, 3, 150, ""},
        {"destmax_zero", 0, "zz", Src::Text, "abc", 0, 3, 34, "zz"},
        {"same_pointer_terminates", 10, "abcdef", Src::DestPlus, nullptr, 0, 3, 0, "abc"},
        {"overlap", 10, "abcdef", Src::DestPlus, nullptr, 2, 3, 182, ""},
    };
    RunTable(cases, std::size(cases),
             [](char *d, size_t m, const char *s, size_t n) { return strncpy_s(d, m, s, n); });
}

// A destination without a terminator gives the same 150 as a null source. Both aliasing rows fail,
// but with different codes: 162 when the source is the destination's start, 182 when it begins
// further inside.
TEST(StrcatS, Table)
{
    const StrCase cases[] = {
        {"appends", 10, "ab", Src::Text, "cde", 0, 0, 0, "abcde"},
        {"exact_fit", 6, "ab", Src::Text, "cde", 0, 0, 0, "abcde"},
        {"no_room", 5, "ab", Src::Text, "cde", 0, 0, 162, ""},
        {"unterminated_dest", 4, nullptr, Src::Text, "c", 0, 0, 150, ""},
        {"null_source", 10, "ab", Src::Null, nullptr, 0, 0, 150, ""},
        {"destmax_zero", 0, "ab", Src::Text, "c", 0, 0, 34, "ab"},
        {"append_self", 10, "ab", Src::DestPlus, nullptr, 0, 0, 162, ""},
        {"source_in_tail", 10, "abc", Src::DestPlus, nullptr, 1, 0, 182, ""},
        {"empty_source", 4, "abc", Src::Text, "", 0, 0, 0, "abc"},
    };
    RunTable(cases, std::size(cases),
             [](char *d, size_t m, const char *s, size_t) { return strcat_s(d, m, s); });
}

// A count of 0 leaves the string alone, where strncpy_s would empty it. A count of 50 is fine for
// a two-character source, since "abcd" needs just 5 of the 10 bytes.
TEST(StrncatS, Table)
{
    const StrCase cases[] = {
        {"appends_count", 10, "ab", Src::Text, "cdefgh", 0, 2, 0, "abcd"},
        {"count_zero_unchanged", 10, "ab", Src::Text, "cde", 0, 0, 0, "ab"},
        {"count_beyond_source", 10, "ab", Src::Text, "cd", 0, 50, 0, "abcd"},
        {"no_room", 5, "ab", Src::Text, "cdefg", 0, 3, 162, ""},
        {"unterminated_dest", 4, nullptr, Src::Text, "c", 0, 1, 150, ""},
        {"count_too_big", 10, "ab", Src::Text, "c", 0, 0x80000000UL, 162, ""},
        {"null_source", 10, "ab", Src::Null, nullptr, 0, 1, 150, ""},
    };
    RunTable(cases, std::size(cases),
             [](char *d, size_t m, const char *s, size_t n) { return strncat_s(d, m, s, n); });
}

TEST(StrtokS, SplitsAndKeepsContext)
{
    // A writable array is needed because splitting puts terminators into the text. The leading,
    // doubled and trailing delimiters must produce no empty tokens.
    char text[] = ",,alpha,beta;;gamma,";
    char *ctx = nullptr;
    std::vector<std::string> tokens;
    // Only the first call passes the text; later ones pass null and continue from ctx, so ctx must
    // be kept unchanged between calls.
    for (char *t = strtok_s(text, ",;", &ctx); t != nullptr; t = strtok_s(nullptr, ",;", &ctx)) {
        tokens.emplace_back(t);
    }
    EXPECT_EQ(tokens, (std::vector<std::string>{"alpha", "beta", "gamma"}));
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(*ctx, '\0');
}

TEST(StrtokS, OnlyDelimitersAndNullArguments)
{
    char text[] = ";;;";
    char *ctx = nullptr;
    EXPECT_EQ(strtok_s(text, ";", &ctx), nullptr);
    // Even without a token, the context moves to the terminator at index 3, so the following call
    // has a valid place to resume and finds nothing.
    EXPECT_EQ(ctx, text + 3);
    EXPECT_EQ(strtok_s(nullptr, ";", &ctx), nullptr);

    char other[] = "a b";
    EXPECT_EQ(strtok_s(other, nullptr, &ctx), nullptr);
    EXPECT_EQ(strtok_s(other, " ", nullptr), nullptr);
    // A null string with a null context leaves nowhere to resume from, and must return null
    // instead of reading through it.
    char *empty = nullptr;
    EXPECT_EQ(strtok_s(nullptr, " ", &empty), nullptr);
}

// Calls the classifiers directly. They work out the code and reset the destination where the code
// calls for it, but do not copy the source even when it would fit.
TEST(StringClassifiers, DecideTheSlowCases)
{
    char d[8] = "abc";
    EXPECT_EQ(strcpy_error(d, 0, "x"), 34);
    EXPECT_EQ(strcpy_error(nullptr, 8, "x"), 22);
    EXPECT_EQ(strcpy_error(d, 8, nullptr), 150);
    // Restores the string, since a failing call may have emptied it and the next check needs "abc"
    // to show that nothing was copied.
    std::strcpy(d, "abc");
    EXPECT_EQ(strcpy_error(d, 8, "x"), 0);  // fits: nothing copied
    EXPECT_STREQ(d, "abc");
    EXPECT_EQ(strcpy_error(d, 2, "xyz"), 162);
    EXPECT_EQ(d[0], '\0');

    std::strcpy(d, "abc");
    // Count 0 is the success that does write: it empties the destination, whereas count 2 below
    // leaves "abc" in place.
    EXPECT_EQ(strncpy_error(d, 8, "xyz", 0), 0);
    EXPECT_EQ(d[0], '\0');
    std::strcpy(d, "abc");
    EXPECT_EQ(strncpy_error(d, 8, "xyz", 2), 0);
    EXPECT_STREQ(d, "abc");
    // Count 5 is more than the source has, so its 3 characters and terminator decide: 4 bytes do
    // not fit in 2.
    EXPECT_EQ(strncpy_error(d, 2, "xyz", 5), 162);
}

}  // namespace
