/*
 * Checks the scanning functions on strings, files, a pipe and standard input. Table rows describe
 * their targets as text: MakeTargets turns them into guarded buffers, CallSscanfS expands those
 * into the variadic call, and Render turns what was written back into text to compare. Random
 * input is run through both sscanf_s and the C library's sscanf, whose results must agree. The
 * file tests also check where the stream is left, because the next read has to continue there.
 * Standard input is tested through a separate program.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cinttypes>
#include <cmath>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "boundsafe.h"
#include "guarded_buffer.h"
#include "testsupport/run_program.h"

using bounds_test::GuardedBuffer;

namespace {

// One target of a sscanf_s call, described as text so that a whole call fits
// in a table row: "i32", "u8", "i64", "f", "d", "ld" (numbers), "s8" (narrow
// string of 8 elements), "w8" (wide string), "s8:2147483648" (8 elements
// allocated, a larger size passed), "null" / "nulls" (null pointer without /
// with a size).
class Target {
public:
    // Splits off an optional ":size", then lets the first letter choose between string and number.
    // "s8:2147483648" gives elements_ 8 and passedSize_ 2147483648, so the call is told a larger
    // size than the buffer has.
    explicit Target(const std::string &spec)
    {
        std::string kind = spec;
        size_t colon = spec.find(':');
        if (colon != std::string::npos) {
            kind = spec.substr(0, colon);
            passedSize_ = static_cast<unsigned int>(std::stoul(spec.substr(colon + 1)));
        }
        if (kind == "null" || kind == "nulls") {
            sized_ = kind == "nulls";
            kind_ = Kind::Null;
            // Non-zero, so that "nulls" tests the null pointer and not a zero size.
            passedSize_ = 8;
            return;
        }
        // No number kind starts with s or w, so one letter is enough to tell strings apart.
        if (kind[0] == 's' || kind[0] == 'w') {
            kind_ = kind[0] == 's' ? Kind::Narrow : Kind::Wide;
            elements_ = std::stoul(kind.substr(1));
            if (colon == std::string::npos) {
                passedSize_ = static_cast<unsigned int>(elements_);
            }
            sized_ = true;
            // The buffer is allocated in bytes while the size passed to the call counts elements:
            // "w8" with a 4-byte wchar_t allocates 32 bytes and passes 8.
            size_t unit = kind_ == Kind::Wide ? sizeof(wchar_t) : 1;
            buf_ = std::make_unique<GuardedBuffer>(elements_ * unit);
            return;
        }
        kind_ = Kind::Number;
        number_ = kind;
        buf_ = std::make_unique<GuardedBuffer>(NumberSize(kind));
    }

    bool sized() const { return sized_; }
    void *ptr() const { return buf_ ? buf_->data() : nullptr; }
    unsigned int size() const { return passedSize_; }
    // A null target has no buffer and counts as intact.
    bool GuardIntact() const { return !buf_ || buf_->GuardIntact(); }

    // What the call left in the target; "-" when it wrote nothing.
    std::string Render() const
    {
        if (!buf_) {
            return "-";
        }
        std::string bytes = buf_->contents();
        // A buffer still full of 'D' counts as untouched. "s0" has no bytes at all, so it matches
        // too and renders as "-" in whatever way the call ended.
        if (bytes == std::string(bytes.size(), 'D')) {
            return "-";
        }
        char text[64];
        const char *p = bytes.data();
        if (kind_ == Kind::Narrow) {
            // The length is bounded because %c stores no terminator: one character in an "s4"
            // target renders as "aDDD", which also shows that the other three bytes were left
            // alone.
            return std::string(p, strnlen(p, bytes.size()));
        }
        if (kind_ == Kind::Wide) {
            std::string out;
            for (size_t i = 0; i < elements_; ++i) {
                wchar_t wc;
                // Copied out byte by byte, since a char pointer into the contents promises no
                // wchar_t alignment.
                std::memcpy(&wc, p + i * sizeof wc, sizeof wc);
                if (wc == L'\0') {
                    break;
                }
                // ASCII stays readable and other characters become their code, such as <U+00FC>,
                // so the expected text does not depend on the encoding of this source.
                if (wc < 0x80) {
                    out += static_cast<char>(wc);
                } else {
                    std::snprintf(text, sizeof text, "<U+%04X>", static_cast<unsigned>(wc));
                    out += text;
                }
            }
            return out;
        }
        return RenderNumber(p, text, sizeof text);
    }

private:
    enum class Kind { Number, Narrow, Wide, Null };

    // Integer kinds carry their width in bits after the first letter: "i32" gives 32 / 8 = 4. The
    // floating kinds must be caught first, because stoul throws on a kind with no digits there.
    static size_t NumberSize(const std::string &k)
    {
        if (k == "f") {
            return sizeof(float);
        }
        if (k == "d") {
            return sizeof(double);
        }
        if (k == "ld") {
            return sizeof(long double);
        }
        return std::stoul(k.substr(1)) / 8;
    }

    // Going through memcpy avoids a misaligned read and an access through the wrong type.
    template <typename T>
    static T Load(const char *p)
    {
        T v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }

    // The buffer text is the caller's; returning it builds a std::string, so the result outlives
    // that buffer.
    std::string RenderNumber(const char *p, char *text, size_t n) const
    {
        const std::string &k = number_;
        if (k == "i8") {
            std::snprintf(text, n, "%d", Load<int8_t>(p));
        } else if (k == "u8") {
            std::snprintf(text, n, "%u", Load<uint8_t>(p));
        } else if (k == "i16") {
            std::snprintf(text, n, "%d", Load<int16_t>(p));
        } else if (k == "u16") {
            std::snprintf(text, n, "%u", Load<uint16_t>(p));
        } else if (k == "i32") {
            std::snprintf(text, n, "%" PRId32, Load<int32_t>(p));
        } else if (k == "u32") {
            std::snprintf(text, n, "%" PRIu32, Load<uint32_t>(p));
        } else if (k == "i64") {
            std::snprintf(text, n, "%" PRId64, Load<int64_t>(p));
        } else if (k == "u64") {
            std::snprintf(text, n, "%" PRIu64, Load<uint64_t>(p));
        } else if (k == "f") {
            // 9, 17 and 21 significant digits are enough to tell neighbouring float, double and
            // x87 long double values apart, while %g drops trailing zeros and keeps 2.5 as "2.5".
            std::snprintf(text, n, "%.9g", Load<float>(p));
        } else if (k == "d") {
            std::snprintf(text, n, "%.17g", Load<double>(p));
        } else {
            std::snprintf(text, n, "%.21Lg", Load<long double>(p));
        }
        return text;
    }

    Kind kind_ = Kind::Number;
    std::string number_;
    bool sized_ = false;
    size_t elements_ = 0;
    unsigned int passedSize_ = 0;
    // Sole ownership makes Target movable but not copyable. When the vector in MakeTargets grows,
    // the heap object stays where it is.
    std::unique_ptr<GuardedBuffer> buf_;
};

// Bounds the recursion in CallSscanfS. Each level doubles the number of argument lists
// instantiated, 16 at the last one, so raising it costs compile time.
constexpr size_t kMaxTargets = 4;

// Expands the targets into the argument list: a pointer, or a pointer and
// its unsigned int size.
template <size_t I, typename... Args>
int CallSscanfS(const char *input, const char *format, const std::vector<Target> &t, Args... args)
{
    // Ends the recursion at compile time; with a plain if the template would go on instantiating
    // itself.
    if constexpr (I == kMaxTargets) {
        return sscanf_s(input, format, args...);
    } else {
        // The number of targets is known only at run time, so each level can also be the last.
        if (I == t.size()) {
            return sscanf_s(input, format, args...);
        }
        // A run-time choice between two argument lists, both of which are compiled. For "i32 s4"
        // level 0 adds a pointer, level 1 a pointer and 4u, and level 2 makes the call with those
        // three arguments.
        if (t[I].sized()) {
            return CallSscanfS<I + 1>(input, format, t, args..., t[I].ptr(), t[I].size());
        }
        return CallSscanfS<I + 1>(input, format, t, args..., t[I].ptr());
    }
}

// Splits at single spaces; an empty text gives no targets. For "i32 s4" the first end is 3 and the
// next start 4; the second end is the text's length 6, and start 7 ends the loop.
std::vector<Target> MakeTargets(const std::string &specs)
{
    std::vector<Target> targets;
    size_t start = 0;
    while (start < specs.size()) {
        size_t end = specs.find(' ', start);
        if (end == std::string::npos) {
            end = specs.size();
        }
        targets.emplace_back(specs.substr(start, end - start));
        start = end + 1;
    }
    return targets;
}

struct ScanCase {
    const char *input;
    const char *format;
    const char *targets;
    // Return value of the call: the number of fields stored, or -1.
    int expected;
    const char *after;  // Render() of each target, joined by '|'
};

void RunScanTable(const ScanCase *cases, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const ScanCase &c = cases[i];
        // Names the row in a failure message, since all rows share the same checks.
        SCOPED_TRACE(std::string("input \"") + c.input + "\" format \"" + c.format + "\"");
        auto targets = MakeTargets(c.targets);
        // CallSscanfS passes at most kMaxTargets targets, so a longer row would lose the rest
        // without notice. A failure here leaves the function and skips the remaining rows.
        ASSERT_LE(targets.size(), kMaxTargets);
        EXPECT_EQ(CallSscanfS<0>(c.input, c.format, targets), c.expected);
        std::string after;
        for (size_t k = 0; k < targets.size(); ++k) {
            if (k > 0) {
                after += '|';
            }
            after += targets[k].Render();
            // Checked even where the text matches, because a write past the end does not show in
            // Render().
            EXPECT_TRUE(targets[k].GuardIntact());
        }
        EXPECT_EQ(after, c.after);
    }
}

// Besides the count, a row fixes what is left behind. A string that does not fit is emptied, not
// cut: "abcdef" into "s4" returns 0 and "", while "12 abcdef" with %d%s keeps the 12 already
// stored. "-" means the target was never touched. -1 is not limited to input that ran out: "50x"
// against %d%% returns -1 with 50 stored.
TEST(SscanfS, CaseTable)
{
    // Out-of-range rows match a value clamped to 64 bits and then cut to the target's width.
    // 99999999999 fits 64 bits, and less 23 * 4294967296 it leaves 1215752191.
    // 99999999999999999999 clamps to 9223372036854775807, whose low 32 bits are all ones, so %d
    // gives -1; the negative counterpart clamps to -9223372036854775808, whose low 32 bits are 0.
    // In the same way 200 in a signed char is 200 - 256 = -56.
    const ScanCase cases[] = {
        // Plain fields and white space.
        {"12 34", "%d %d", "i32 i32", 2, "12|34"},
        {"\t\n 7", " %d", "i32", 1, "7"},
        {"1;2", "%d,%d", "i32 i32", 1, "1|-"},
        {"-2147483648", "%d", "i32", 1, "-2147483648"},
        {"+15", "%u", "u32", 1, "15"},
        {"ffffffff", "%x", "u32", 1, "4294967295"},
        {"0x1f", "%x", "u32", 1, "31"},
        {"0xg", "%x", "u32", 0, "-"},  // a prefix without digits is no number
        {"0x", "%x", "u32", -1, "-"},
        {"012", "%x", "u32", 1, "18"},
        {"0x1A", "%i", "i32", 1, "26"},
        {"017", "%i", "i32", 1, "15"},
        {"-0x10", "%i", "i32", 1, "-16"},
        {"19", "%o%s", "i32 s4", 2, "1|9"},
        {"0x1f", "%p%s", "u64 s4", 2, "0|x1f"},
        {"abc", "%d", "i32", 0, "-"},
        {"12345", "%3d%d", "i32 i32", 2, "123|45"},
        // Size modifiers and 64-bit forms.
        {"ff", "%hhx", "u8", 1, "255"},
        {"a1b2", "%02hhx%02hhX", "u8 u8", 2, "161|178"},
        {"-5", "%I64d", "i64", 1, "-5"},
        {"0x10", "%I", "i64", 1, "16"},
        {"7", "%I32d", "i32", 1, "7"},
        {"-3", "%ld", "i64", 1, "-3"},
        {"123", "%zu", "u64", 1, "123"},
        // Sign and limits: 64-bit, signed, '-'.
        {"-9223372036854775808", "%lld", "i64", 1, "-9223372036854775808"},
        {"-9223372036854775809", "%lld", "i64", 1, "-9223372036854775808"},
        {"-99999999999999999999", "%lld", "i64", 1, "-9223372036854775808"},
        // 64-bit, signed, no '-'.
        {"9223372036854775808", "%lld", "i64", 1, "9223372036854775807"},
        {"99999999999999999999", "%lld", "i64", 1, "9223372036854775807"},
        // 64-bit, unsigned.
        {"-1", "%llu", "u64", 1, "18446744073709551615"},
        {"18446744073709551615", "%llu", "u64", 1, "18446744073709551615"},
        {"18446744073709551616", "%llu", "u64", 1, "18446744073709551615"},
        {"1ffffffffffffffff", "%llx", "u64", 1, "18446744073709551615"},
        {"-2", "%llx", "u64", 1, "18446744073709551614"},
        // int, signed, '-'.
        {"-2147483649", "%d", "i32", 1, "2147483647"},
        {"-9223372036854775809", "%d", "i32", 1, "0"},
        {"-99999999999999999999", "%d", "i32", 1, "0"},
        // int, signed, no '-'.
        {"99999999999", "%d", "i32", 1, "1215752191"},
        {"9223372036854775808", "%d", "i32", 1, "-1"},
        {"99999999999999999999", "%d", "i32", 1, "-1"},
        // int, unsigned, '-'.
        {"-1", "%u", "u32", 1, "4294967295"},
        {"-4294967296", "%u", "u32", 1, "0"},
        {"-4294967297", "%u", "u32", 1, "4294967295"},
        {"-99999999999999999999", "%u", "u32", 1, "4294967295"},
        // int, unsigned, no '-'.
        {"4294967296", "%u", "u32", 1, "0"},
        {"99999999999999999999", "%u", "u32", 1, "4294967295"},
        {"3777777777777777777777", "%o", "u32", 1, "4294967295"},
        // short or char, signed, '-'.
        {"-32769", "%hd", "i16", 1, "32767"},
        {"-9223372036854775809", "%hd", "i16", 1, "0"},
        {"-99999999999999999999", "%hhd", "i8", 1, "0"},
        // short or char, signed, no '-'.
        {"200", "%hhd", "i8", 1, "-56"},
        {"9223372036854775808", "%hd", "i16", 1, "-1"},
        {"99999999999999999999", "%hd", "i16", 1, "-1"},
        // short or char, unsigned.
        {"-1", "%hu", "u16", 1, "65535"},
        {"-255", "%hhu", "u8", 1, "1"},
        {"99999999999999999999", "%hhu", "u8", 1, "255"},
        // Strings, characters and sets.
        {"", "%s", "s8", -1, ""},
        {"", "%d", "i32", -1, "-"},
        {"   ", "%s", "s8", -1, "-"},
        {"abcdef", "%3s%s", "s8 s8", 2, "abc|def"},
        {"abcdef", "%s", "s4", 0, ""},
        {"abc def", "%s", "s4", 1, "abc"},
        {"12 abcdef", "%d%s", "i32 s4", 1, "12|"},
        {"ab\vcd", "%s", "s8", 1, "ab"},
        {"abc", "%c", "s0", 0, "-"},
        {"abc", "%c", "s4", 1, "aDDD"},
        {" x", "%c", "s1", 1, " "},
        {"abcd", "%3c", "s3", 1, "abc"},
        {"abcd", "%3c", "s2", 0, ""},
        {"ab", "%5c", "s5", 1, "abDDD"},
        {"abc42", "%3*c%d", "i32", 1, "42"},
        {"abc42", "%*3c%d", "i32", 1, "42"},
        {"skip 9", "%*s%d", "i32", 1, "9"},
        {"a,b", "%[^,]", "s8", 1, "a"},
        {"abcd", "%[a-c]", "s8", 1, "abc"},
        {"z-abc", "%[z-a]", "s8", 1, "z-a"},
        {"]a]x", "%[]a]", "s8", 1, "]a]"},
        {"x]y", "%[^]]", "s8", 1, "x"},
        {"-b-c", "%[-b]", "s8", 1, "-b-"},
        {"a-cd-", "%[a-c-]", "s8", 1, "a-c"},
        {"b-x", "%[a-c-x]", "s8", 1, "b-x"},
        {"xyz", "%[a-c]", "s8", 0, "-"},
        {"abc", "%[abc", "s8", 0, ""},
        {"abcdef", "%[a-f]", "s4", 0, ""},
        {"abc", "%{", "s8", 0, "-"},
        // Sizes the engine refuses before reading into them.
        {"abc", "%s", "s8:2147483648", 0, "-"},
        {"abc", "%ls", "w8:536870912", 0, "-"},
        // Wide targets.
        {"abc", "%ls", "w8", 1, "abc"},
        {"abc", "%S", "w8", 1, "abc"},
        {"abc", "%hS", "s8", 1, "abc"},
        {"q", "%lc", "w1", 1, "q"},
        {"abc", "%ls", "w2", 0, ""},
        // Floating point.
        {"-1.5e10", "%5f", "f", 1, "-1.5"},
        {"-1.5e10", "%5f%d", "f i32", 2, "-1.5|10"},
        {"2.5", "%lf", "d", 1, "2.5"},
        {"+0.125e+1", "%le", "d", 1, "1.25"},
        {"-3.75", "%Lf", "ld", 1, "-3.75"},
        {"1e", "%g", "f", 1, "1"},
        {".5", "%E", "f", 1, "0.5"},
        {".x", "%f", "f", 0, "-"},
        {".", "%f", "f", -1, "-"},
        {"inf", "%f", "f", 0, "-"},
        // %n, %% and other letters.
        {"123 ", "%d%n", "i32 i32", 1, "123|3"},
        {"ab 12", "%s %n%d", "s4 i32 i32", 2, "ab|3|12"},
        {"ab", "%s%lln", "s4 i64", 1, "ab|2"},
        {"7", "%*d%hhn", "i8", 0, "1"},
        {"50%", "%d%%", "i32", 1, "50"},
        {"50x", "%d%%", "i32", -1, "50"},
        {"y5", "%y%d", "i32", 1, "5"},
        // Bad formats and null targets.
        {"5", "%", "", -1, ""},
        {"5", "%5", "i32", -1, "-"},
        {"5", "%214748370d", "i32", -1, "-"},
        {"5", "%0d", "i32", 0, "-"},
        {"5", "%d", "null", -1, "-"},
        {"abc", "%s", "nulls", -1, "-"},
        {"5 abc", "%d %s", "i32 nulls", -1, "5|-"},
        {"5", "%n", "null", -1, "-"},
    };
    // The row count comes from the array itself, so a new row needs no other change.
    RunScanTable(cases, sizeof cases / sizeof cases[0]);
}

TEST(SscanfS, NullArgumentsAndUnusedInput)
{
    int v = 7;
    EXPECT_EQ(sscanf_s(nullptr, "%d", &v), -1);
    EXPECT_EQ(sscanf_s("1", nullptr), -1);
    // Neither failed call may have stored anything.
    EXPECT_EQ(v, 7);
    // Input left over after the format is simply not read.
    EXPECT_EQ(sscanf_s("1 2 3", "%d", &v), 1);
    EXPECT_EQ(v, 1);
}

TEST(SscanfS, FloatTextLongerThanTheLocalBuffer)
{
    // 2000 leading zeros make the field grow past its first buffer twice.
    std::string text(2000, '0');
    // The zeros do not change the value, so d must be exactly 1.25. The 9 shows that scanning goes
    // on right behind the long field.
    text += "1.25 9";
    double d = 0;
    int next = 0;
    EXPECT_EQ(sscanf_s(text.c_str(), "%lf %d", &d, &next), 2);
    EXPECT_EQ(d, 1.25);
    EXPECT_EQ(next, 9);
}

TEST(SscanfS, LongStringIntoLargeTarget)
{
    std::string word(5000, 'w');
    std::string text = word + " tail";
    // An exact fit: 5000 characters and the terminator.
    std::vector<char> buf(5001);
    char tail[8];
    // Sizes are written as unsigned literals because they travel through the variadic list as
    // unsigned int; buf.size() would pass a size_t instead.
    EXPECT_EQ(sscanf_s(text.c_str(), "%s %s", buf.data(), 5001u, tail, 8u), 2);
    EXPECT_EQ(std::string(buf.data()), word);
    EXPECT_STREQ(tail, "tail");
}

// Multibyte input into wide targets needs a locale with such characters.
class WideLocale : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With a null name setlocale only reports the current locale. The text is copied because a
        // later setlocale call may overwrite it, and it is saved before the skip because TearDown
        // runs for a skipped test as well.
        saved_ = std::setlocale(LC_ALL, nullptr);
        if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) {
            GTEST_SKIP() << "no C.UTF-8 locale";
        }
    }
    // The locale belongs to the whole process, so leaving it changed would affect the tests that
    // run afterwards.
    void TearDown() override { std::setlocale(LC_ALL, saved_.c_str()); }

private:
    std::string saved_;
};

TEST_F(WideLocale, MultibyteCharactersBecomeOneElement)
{
    // Literals are split after some escapes because a hex escape takes all hex digits that follow:
    // "\xAC1" would be one escape, not a byte and a '1'. An invalid or incomplete sequence is
    // expected as '?'. Two characters into "w2" are refused, since the terminator needs a third
    // element.
    const ScanCase cases[] = {
        {"gr\xC3\xBC\xC3\x9F", "%ls", "w8", 1, "gr<U+00FC><U+00DF>"},
        {"\xE2\x82\xAC" "1", "%lc%d", "w1 i32", 2, "<U+20AC>|1"},
        {"a\xFF" "b", "%ls", "w8", 1, "a?b"},
        {"\xC3", "%ls", "w8", 1, "?"},
        {"\xC3\xBC\xC3\xBC", "%ls", "w2", 0, ""},
        {"\xC3\xBC x", "%2ls", "w4", 1, "<U+00FC>"},
    };
    RunScanTable(cases, sizeof cases / sizeof cases[0]);
}

// An empty input string runs none of the engine: only the first string target
// is emptied, and only for the conversions that would have written it.
TEST(SscanfS, EmptyInputClearsOnlyTheFirstStringTarget)
{
    // "%s%s" leaves the second target alone, and a literal in front, as in "x%s", does not stop
    // the clearing. Nothing is cleared if the first conversion is a number, if the set has no
    // closing bracket, or if the size is 0.
    const ScanCase cases[] = {
        {"", "%c", "s4", -1, ""},
        {"", "%[a-z]", "s4", -1, ""},
        {"", "%[a-z", "s4", -1, "-"},
        {"", "%ls", "w4", -1, ""},
        {"", "%*s", "", -1, ""},
        {"", "%s%s", "s4 s4", -1, "|-"},
        {"", "x%s", "s4", -1, ""},
        {"", "%d%s", "i32 s4", -1, "-|-"},
        {"", "%s", "s0", -1, "-"},
    };
    RunScanTable(cases, sizeof cases / sizeof cases[0]);
}

TEST(SecClearDestBuf, ActsOnTheFirstSpecificationOnly)
{
    char buf[4] = {'x', 'x', 'x', 'x'};
    // SecClearDestBuf takes a va_list, so a variadic lambda is needed to build one from ordinary
    // arguments.
    auto clear = [](const char *input, const char *format, ...) {
        va_list ap;
        va_start(ap, format);
        SecClearDestBuf(input, format, ap);
        va_end(ap);
    };
    clear("abc", "%c", buf, 4u);  // not empty: %c keeps its target
    EXPECT_EQ(buf[0], 'x');
    clear("abc", "%s", buf, 4u);  // a usable string: nothing to undo
    EXPECT_EQ(buf[0], 'x');
    // With size 0 there is no byte that may be written.
    clear("", "%s", buf, 0u);
    EXPECT_EQ(buf[0], 'x');
    clear("", "%s", buf, 4u);
    EXPECT_EQ(buf[0], '\0');
    // These two calls have no expectation after them; returning without a crash is the check.
    clear(nullptr, "%s", buf, 4u);
    clear("", nullptr);
}

// Differential check against the C library on random well-formed input.
class Differential : public ::testing::Test {
protected:
    // A fixed seed keeps the input the same from run to run. The fixture is built anew for each
    // test, so the numbers do not depend on which tests ran before.
    std::mt19937 rng{20240611};

    // White space that %d, %x, %f and %s all skip, including none at all.
    std::string Blanks()
    {
        static const char *kBlank[] = {"", " ", "  ", "\t", "\n "};
        return kBlank[rng() % 5];
    }
    // Text after the field that cannot extend it: 'g' is the first letter that is no hex digit,
    // and the other non-empty choices start with a blank or a comma. Both scanners must stop at
    // the same place.
    std::string Trailer()
    {
        static const char *kTrail[] = {"", " ", "g", ",7", " rest"};
        return kTrail[rng() % 5];
    }
};

TEST_F(Differential, DecimalIntegers)
{
    for (int i = 0; i < 2000; ++i) {
        // The cast spreads the values over the whole int32_t range, negative ones included.
        auto v = static_cast<int32_t>(rng());
        char text[64];
        // A plus sign goes only before values that are not negative; "+-5" would be no number.
        std::snprintf(text, sizeof text, (rng() % 4 == 0 && v >= 0) ? "+%d" : "%d", v);
        std::string in = Blanks() + text + Trailer();
        int ours = 0, theirs = 0;
        // The return values are compared before the stored ones, and the first mismatch ends the
        // test with its input printed.
        ASSERT_EQ(sscanf_s(in.c_str(), "%d", &ours), std::sscanf(in.c_str(), "%d", &theirs)) << in;
        ASSERT_EQ(ours, theirs) << in;
    }
}

TEST_F(Differential, HexIntegers)
{
    static const char *kForms[] = {"%x", "%X", "0x%x", "0X%X", "%08x"};
    for (int i = 0; i < 2000; ++i) {
        // The random shift of 0 to 31 bits varies the length; unshifted values would nearly all
        // have seven or eight digits.
        uint32_t v = rng() >> (rng() % 32);
        char text[64];
        std::snprintf(text, sizeof text, kForms[rng() % 5], v);
        std::string in = Blanks() + text + Trailer();
        unsigned ours = 0, theirs = 0;
        ASSERT_EQ(sscanf_s(in.c_str(), "%x", &ours), std::sscanf(in.c_str(), "%x", &theirs)) << in;
        ASSERT_EQ(ours, theirs) << in;
    }
}

TEST_F(Differential, Words)
{
    for (int i = 0; i < 2000; ++i) {
        std::string word;
        size_t len = 1 + rng() % 40;
        for (size_t k = 0; k < len; ++k) {
            // '!' plus 0..93 covers the printable ASCII characters '!' to '~' without the blank,
            // so %s takes the word whole. At most 40 characters leave room in the 64-byte buffers.
            word += static_cast<char>('!' + rng() % 94);
        }
        std::string in = Blanks() + word + (rng() % 2 ? " tail" : "");
        char ours[64] = {};
        char theirs[64] = {};
        // The C library takes its limit as a field width without the terminator, so %63s
        // corresponds to a size of 64.
        ASSERT_EQ(sscanf_s(in.c_str(), "%s", ours, 64u), std::sscanf(in.c_str(), "%63s", theirs))
            << in;
        ASSERT_STREQ(ours, theirs) << in;
    }
}

TEST_F(Differential, Floats)
{
    static const char *kForms[] = {"%g", "%.3f", "%e", "%.9g", "%.1E"};
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    for (int i = 0; i < 2000; ++i) {
        // Exponents run from -10 to 10. The cast comes before the subtraction because the
        // remainder is unsigned and would wrap below zero.
        double v = mantissa(rng) * std::pow(10.0, static_cast<int>(rng() % 21) - 10);
        char text[64];
        std::snprintf(text, sizeof text, kForms[rng() % 5], v);
        std::string in = Blanks() + text + Trailer();
        float ours = 0, theirs = 0;
        ASSERT_EQ(sscanf_s(in.c_str(), "%f", &ours), std::sscanf(in.c_str(), "%f", &theirs)) << in;
        // Exact equality is meant: both sides read the same text, so a result off by one rounding
        // step must fail.
        ASSERT_EQ(ours, theirs) << in;
    }
}

TEST_F(Differential, MixedLines)
{
    for (int i = 0; i < 500; ++i) {
        char line[128];
        std::snprintf(line, sizeof line, "%d %x word%u %.4f", static_cast<int>(rng()),
                      static_cast<unsigned>(rng()), static_cast<unsigned>(rng() % 1000),
                      static_cast<double>(rng() % 100000) / 7.0);
        int d1 = 0, d2 = 0;
        unsigned x1 = 0, x2 = 0;
        char s1[16] = {}, s2[16] = {};
        float f1 = 0, f2 = 0;
        // %15s and 16u describe the same buffer, and the longest word, "word999", is well below
        // either limit. A differing count ends the test, while the checks below let all four
        // fields be reported for one line.
        ASSERT_EQ(sscanf_s(line, "%d %x %s %f", &d1, &x1, s1, 16u, &f1),
                  std::sscanf(line, "%d %x %15s %f", &d2, &x2, s2, &f2))
            << line;
        EXPECT_EQ(d1, d2);
        EXPECT_EQ(x1, x2);
        EXPECT_STREQ(s1, s2);
        EXPECT_EQ(f1, f2);
    }
}

// A temporary file with the given bytes, opened for reading at its start.
class ScanFile {
public:
    // The stream is null if no temporary file could be made; the members below allow for that.
    explicit ScanFile(const std::string &bytes) : f_(std::tmpfile())
    {
        if (f_ != nullptr) {
            std::fwrite(bytes.data(), 1, bytes.size(), f_);
            // A stream open for both writing and reading needs a repositioning call between the
            // two, and this one also puts the position at 0.
            std::rewind(f_);
        }
    }
    ~ScanFile()
    {
        if (f_ != nullptr) {
            // Closing a tmpfile stream also deletes the file.
            std::fclose(f_);
        }
    }
    // A copy would close the same stream a second time.
    ScanFile(const ScanFile &) = delete;
    ScanFile &operator=(const ScanFile &) = delete;
    FILE *get() const { return f_; }

private:
    FILE *f_;
};

const std::string kBom = "\xEF\xBB\xBF";

TEST(FscanfS, ByteOrderMarkAtTheStartIsDropped)
{
    ScanFile file(kBom + "42 7");
    ASSERT_NE(file.get(), nullptr);
    int v = 0, n = 0;
    EXPECT_EQ(fscanf_s(file.get(), "%d%n", &v, &n), 1);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(n, 2);  // the mark is not input
    // Unlike %n, the file position does count the mark: 3 bytes and 2 digits make 5.
    EXPECT_EQ(std::ftell(file.get()), 5);
    // Resumes at the blank before the 7; the call after it finds the file used up and returns -1.
    EXPECT_EQ(fscanf_s(file.get(), "%d", &v), 1);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(fscanf_s(file.get(), "%d", &v), -1);
}

TEST(FscanfS, BytesThatAreNotAMarkStayInput)
{
    // Covers the first two bytes of a mark without the third, files shorter than a mark, and a
    // mark inside a word. Bytes read while looking for a mark must not be lost.
    struct Case {
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"\xEF\xBB" "x rest", "\xEF\xBB" "x"},
        {"7", "7"},
        {"ab", "ab"},
        {"12" + kBom + "3", "12" + kBom + "3"},
    };
    for (const auto &c : cases) {
        ScanFile file(c.bytes);
        char word[16] = {};
        EXPECT_EQ(fscanf_s(file.get(), "%s", word, 16u), 1);
        EXPECT_EQ(std::string(word), c.expected);
    }
    // A mark further into the file is data like any other.
    ScanFile later("1 " + kBom + "2");
    int v = 0;
    char word[8] = {};
    EXPECT_EQ(fscanf_s(later.get(), "%d", &v), 1);
    // This call begins at offset 1, so being first in a call is not enough to have a mark dropped.
    EXPECT_EQ(fscanf_s(later.get(), "%s", word, 8u), 1);
    EXPECT_EQ(std::string(word), kBom + "2");
}

TEST(FscanfS, FieldsAcrossTheBlockBoundary)
{
    // The number starts a few bytes before the first 1024-byte block ends;
    // with a mark in front the first block holds 1024 bytes of data after it.
    // A number starts a few bytes before the first block ends. A mark in
    // front is dropped, so that block holds 1024 bytes of data after it;
    // three bytes that are not a mark stay, so it holds 1027.
    for (const std::string &prefix : {std::string(), kBom, std::string("\t\t\t")}) {
        // Each pad is the offset of the number's first digit. With blocks ending at 1024, 1015
        // ends exactly on the boundary, 1020 and 1023 straddle it after four digits and one, and
        // 1024 starts behind it. 1027 is the boundary when three more bytes come first.
        for (size_t pad : {1015u, 1020u, 1023u, 1024u, 1027u}) {
            SCOPED_TRACE("prefix " + std::to_string(prefix.size()) + " pad " + std::to_string(pad));
            // The prefix takes the place of blanks, so the number starts at offset pad with each
            // prefix.
            ScanFile file(prefix + std::string(pad - prefix.size(), ' ') + "123456789 end");
            long long v = 0;
            char word[8] = {};
            EXPECT_EQ(fscanf_s(file.get(), "%lld", &v), 1);
            EXPECT_EQ(v, 123456789);
            // Nine digits after pad, even if more of the file has been read ahead.
            EXPECT_EQ(std::ftell(file.get()), static_cast<long>(pad + 9));
            EXPECT_EQ(fscanf_s(file.get(), "%s", word, 8u), 1);
            EXPECT_STREQ(word, "end");
        }
    }
}

TEST(FscanfS, WordSpanningSeveralBlocks)
{
    std::string word(3000, 'q');
    // The word fills offsets 2 to 3001 and so crosses the boundaries at 1024 and 2048.
    ScanFile file("  " + word + "\n5");
    std::vector<char> buf(4096);
    int v = 0;
    EXPECT_EQ(fscanf_s(file.get(), "%s%d", buf.data(), 4096u, &v), 2);
    EXPECT_EQ(std::string(buf.data()), word);
    EXPECT_EQ(v, 5);
}

TEST(FscanfS, ReadsAFileOfNumbersCallByCall)
{
    std::string text;
    long long expected = 0;
    for (int i = 0; i < 5000; ++i) {
        // Values run from -9000 to 175963, so the length of the text varies and numbers meet the
        // block boundaries at different digits. The last one is followed by a newline, so the
        // final call finds only white space.
        text += std::to_string(i * 37 - 9000) + (i % 10 == 9 ? "\n" : " ");
        expected += i * 37 - 9000;
    }
    ScanFile file(text);
    long long sum = 0;
    int count = 0;
    int v = 0;
    int r;
    // Each call must leave the stream at the next number: a lost or repeated byte would show in
    // the sum or the count.
    while ((r = fscanf_s(file.get(), "%d", &v)) == 1) {
        sum += v;
        ++count;
    }
    // -1 means the input ended; a 0 would mean the loop stopped at something that is no number.
    EXPECT_EQ(r, -1);
    EXPECT_EQ(count, 5000);
    EXPECT_EQ(sum, expected);
    EXPECT_TRUE(std::feof(file.get()));
}

TEST(FscanfS, StreamStopsWhereTheCallEnded)
{
    // Positions count the bytes used up, the white space before a failed field included: in "12
    // abc 34" the second %d skips the blank and stops at 'a', offset 3. A character that does not
    // match stays in the stream, as ';' does, but an accepted sign is gone: "-x" stops at 1. In
    // the fourth row two letters, two blanks, a newline, a tab and the 7 make 7.
    struct Case {
        const char *bytes;
        const char *format;
        int expected;
        long position;
        int next;  // the character fgetc reads next
    } cases[] = {
        {"12 abc 34", "%d %d", 1, 3, 'a'},
        {"12;34", "%d,%d", 1, 2, ';'},
        {"12345", "%3d", 1, 3, '4'},
        {"ab  \n\t7x", "%*s %d", 1, 7, 'x'},
        {"5", "%d", 1, 1, EOF},
        {"-x", "%d", 0, 1, 'x'},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        ScanFile file(c.bytes);
        // Both pointers are passed for each format; arguments a format does not use are ignored.
        int a = 0, b = 0;
        EXPECT_EQ(fscanf_s(file.get(), c.format, &a, &b), c.expected);
        // Must come before fgetc, which moves the position.
        EXPECT_EQ(std::ftell(file.get()), c.position);
        EXPECT_EQ(std::fgetc(file.get()), c.next);
    }
}

// A character pushed back with ungetc, or a stream without a buffer, must not
// upset where the stream is left.
TEST(FscanfS, PushedBackCharacterAndUnbufferedStream)
{
    ScanFile pushed("12 34 56");
    ASSERT_EQ(std::fgetc(pushed.get()), '1');
    // The pushed character differs from the file's '1', so 92 below proves that it was read from
    // the stream and not fetched again from the file.
    ASSERT_EQ(std::ungetc('9', pushed.get()), '9');
    int a = 0, b = 0;
    EXPECT_EQ(fscanf_s(pushed.get(), "%d", &a), 1);
    EXPECT_EQ(a, 92);
    // The pushed 9 stands in for the byte at offset 0, so two digits end at 2.
    EXPECT_EQ(std::ftell(pushed.get()), 2);
    EXPECT_EQ(fscanf_s(pushed.get(), "%d", &b), 1);
    EXPECT_EQ(b, 34);

    ScanFile unbuffered("7 8 rest");
    ASSERT_EQ(std::setvbuf(unbuffered.get(), nullptr, _IONBF, 0), 0);
    EXPECT_EQ(fscanf_s(unbuffered.get(), "%d %d", &a, &b), 2);
    EXPECT_EQ(a, 7);
    EXPECT_EQ(b, 8);
    // The 7, the blank and the 8; nothing beyond them may be taken although the stream has no
    // buffer to return it to.
    EXPECT_EQ(std::ftell(unbuffered.get()), 3);
    EXPECT_EQ(std::fgetc(unbuffered.get()), ' ');
}

TEST(FscanfS, EmptyFileAndBadArguments)
{
    ScanFile empty("");
    int v = 3;
    // Nothing to read is -1, and the target keeps its old value.
    EXPECT_EQ(fscanf_s(empty.get(), "%d", &v), -1);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(fscanf_s(nullptr, "%d", &v), -1);
    EXPECT_EQ(fscanf_s(empty.get(), nullptr), -1);
}

// A pipe cannot be seeked: the engine reads it one character at a time and
// leaves everything after the call's input in the stream.
TEST(FscanfS, PipeIsReadCharacterByCharacter)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const char text[] = "12 34 rest of line\n";
    // The - 1 leaves out the terminator. The 19 bytes fit in the pipe's own buffer, so the write
    // does not wait for a reader.
    ASSERT_EQ(write(fds[1], text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
    // With the write end still open, a reader that reached the end would wait for more instead of
    // seeing end of file.
    close(fds[1]);
    // The stream takes over the descriptor, so the fclose at the end closes it as well.
    FILE *in = fdopen(fds[0], "r");
    ASSERT_NE(in, nullptr);
    int a = 0, b = 0;
    EXPECT_EQ(fscanf_s(in, "%d", &a), 1);
    EXPECT_EQ(fscanf_s(in, "%d", &b), 1);
    char rest[32];
    ASSERT_NE(std::fgets(rest, sizeof rest, in), nullptr);
    // The leading blank is still there, so the second call stopped directly after the 34.
    EXPECT_STREQ(rest, " rest of line\n");
    EXPECT_EQ(a, 12);
    EXPECT_EQ(b, 34);
    std::fclose(in);
}

// Runs a helper program with the input as its standard input, which leaves the test's own stdin
// alone. A bad exit status is reported with the program's error output, but its standard output is
// returned all the same.
std::string ScanStdin(const std::string &mode, const std::string &input)
{
    testsupport::ProgramOptions opts;
    opts.stdinText = input;
    auto r = testsupport::RunProgram({testsupport::BuiltProgram("bounds_scan_stdin"), mode}, opts);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return r.out;
}

TEST(ScanfS, ReadsStandardInputThroughAPipe)
{
    std::string longWord(300, 'L');
    // The mode selects what the helper program does. 255 characters and the terminator just fill
    // its 256 bytes and are accepted; 300 are refused with 0 and an empty word. In "number-rest" a
    // failed scan leaves the whole line, "x12", in the stream.
    struct Case {
        const char *mode;
        std::string input;
        std::string expected;
    } cases[] = {
        {"words", "alpha beta\n  gamma", "1:[alpha]\n1:[beta]\n1:[gamma]\n-1:[]\n"},
        {"words", "", "-1:[]\n"},
        {"words", std::string(255, 'k') + "\n", "1:[" + std::string(255, 'k') + "]\n-1:[]\n"},
        // A prompt's answer too long for its 256 bytes is refused, never cut.
        {"words", "ok " + longWord, "1:[ok]\n0:[]\n"},
        // Only the number is taken from the stream; the rest of the line stays.
        {"number-rest", "12abc\nnext\n", "1:12\n[abc]\n"},
        {"number-rest", "x12\n", "0:0\n[x12]\n"},
        // fscanf_s on stdin goes the same way.
        {"stdin-stream", "4,5;", "2:4,5\nnext:;\n"},
    };
    for (const auto &c : cases) {
        // Output is compared as a whole, so an extra or missing line fails too.
        EXPECT_EQ(ScanStdin(c.mode, c.input), c.expected) << c.mode << " " << c.input;
    }
}

}  // namespace
