/*
 * Checks the formatting functions of boundsafe.h against the C library's snprintf and against
 * fixed tables of expected results. The differential tests build formats from flag, width and
 * precision lists and pass each one to both sides, collecting disagreements in one object that a
 * closing call judges. Where the behaviour departs from the C library, small wrappers capture
 * return value and text for comparison with a table. Further tests run four families of entry
 * points through size limits, truncation and refusal, using guarded buffers that reveal writes
 * past the end. The last test forks a child with capped memory, because process limits and peak
 * usage can't be undone or measured separately within the test process.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <functional>
#include <locale.h>
#include <string>
#include <vector>

#include "boundsafe.h"
#include "guarded_buffer.h"

// The tests hand deliberately odd formats to functions that carry a printf
// format attribute; the checks are the point here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"

using bounds_test::GuardedBuffer;

namespace {

// --- Same text as the C library --------------------------------------------

// Collects the formats on which sprintf_s and snprintf disagree, so a broken
// grid reports a handful of examples instead of thousands of lines.
class Differential {
public:
    // Formats the same arguments with both functions and compares return value and text. The
    // arguments must already have the type the conversion expects, since they go through a C
    // variadic call unchanged; callers therefore cast to int, wint_t and so on.
    template <typename... Args>
    void Check(const std::string &format, Args... args)
    {
        char theirs[1024];
        char ours[1024];
        int want = std::snprintf(theirs, sizeof theirs, format.c_str(), args...);
        int got = sprintf_s(ours, sizeof ours, format.c_str(), args...);
        ++checked_;
        // The order of the tests matters. memcmp runs only once both lengths agree and are
        // non-negative, so a C library text longer than the 1024 bytes, which sprintf_s reports as
        // -1, is never compared by its full length. The extra byte covers the terminator.
        bool same = got == want && want >= 0 && std::memcmp(ours, theirs, want + 1) == 0;
        // Only the first 20 disagreements are kept as text, while failed_ goes on counting the
        // rest.
        if (!same && mismatches_.size() < 20) {
            mismatches_.push_back("\"" + format + "\": C library " + std::to_string(want) + " \"" +
                                  theirs + "\", sprintf_s " + std::to_string(got) + " \"" + ours +
                                  "\"");
        }
        failed_ += same ? 0 : 1;
    }

    // Call this last, after the loops. The minimum count matters because a grid that lost its
    // entries would run no checks and otherwise pass with zero failures.
    void Expect(size_t minChecked) const
    {
        EXPECT_GE(checked_, minChecked) << "the grid shrank";
        EXPECT_EQ(failed_, 0u) << Joined();
    }

private:
    std::string Joined() const
    {
        std::string s;
        for (const auto &m : mismatches_) {
            s += m + "\n";
        }
        return s;
    }

    // Counts compared formats, whether they matched or not.
    size_t checked_ = 0;
    size_t failed_ = 0;
    // Holds at most 20 entries, so its size can be smaller than failed_.
    std::vector<std::string> mismatches_;
};

// Every subset of the given flag characters, in a fixed order.
std::vector<std::string> FlagSets(const std::string &flags)
{
    std::vector<std::string> sets;
    // Bit i of mask decides whether flags[i] is included, so "-0" gives "", "-", "0" and "-0". The
    // number of sets doubles with each flag: four flags give 16, five give 32.
    for (unsigned mask = 0; mask < (1u << flags.size()); ++mask) {
        std::string s;
        for (size_t i = 0; i < flags.size(); ++i) {
            if (mask & (1u << i)) {
                s += flags[i];
            }
        }
        sets.push_back(s);
    }
    return sets;
}

// The empty entry means no width at all. Texts longer than the width must come out whole, which
// the small widths exercise.
const std::vector<std::string> kWidths = {"", "1", "4", "12", "25"};
// "." without digits means precision zero in C, the same as ".0", whereas "" leaves the precision
// unset.
const std::vector<std::string> kPrecisions = {"", ".", ".0", ".1", ".3", ".9", ".25"};

// Calls fn(spec) for every flags x width x precision combination, where spec
// is the text between '%' and the length modifier.
template <typename Fn>
void ForEachSpec(const std::string &flags, bool withPrecision, Fn fn)
{
    // The parts are joined in the order printf requires: flags, width, precision. With five flags
    // and precision on, that is 32 x 5 x 7 = 1120 specs; "-0" without precision gives 4 x 5 = 20.
    for (const auto &f : FlagSets(flags)) {
        for (const auto &w : kWidths) {
            if (!withPrecision) {
                fn(f + w);
                continue;
            }
            for (const auto &p : kPrecisions) {
                fn(f + w + p);
            }
        }
    }
}

// Several values lie just outside char or short, so the hh and h modifiers must really narrow
// them: 300 becomes 44 as hh, and 70000 becomes 4464 as h.
const long long kIntValues[] = {0, 1, -1, 7, -42, 255, 256, -129, 300, 65535, 70000, 1234567,
                                INT_MAX, INT_MIN};
// These don't fit in an int, so they are paired with 64-bit arguments only. LLONG_MIN has no
// positive counterpart in its own type, an edge case for printing the sign and digits separately.
const long long kWideIntValues[] = {1LL << 40, -123456789012345LL, LLONG_MAX, LLONG_MIN};

// Each spec is checked with 14 int values, the same 14 as long long and 4 wide ones, 32 checks in
// all. Three letters have 560 specs and three have 1120, so the grid makes 5040 x 32 = 161280
// checks, well above the required minimum.
TEST(FormatOutputDifferential, IntegerGrid)
{
    Differential diff;
    struct Conv {
        char letter;
        // '#' is left out for d, i and u because its effect there is undefined in C, so the two
        // sides would have no common answer to agree on.
        const char *flags;  // the flags the C standard defines for it
    };
    const Conv convs[] = {{'d', "-+ 0"}, {'i', "-+ 0"}, {'u', "-+ 0"},
                          {'o', "-+ #0"}, {'x', "-+ #0"}, {'X', "-+ #0"}};
    for (const Conv &c : convs) {
        ForEachSpec(c.flags, true, [&](const std::string &spec) {
            for (long long v : kIntValues) {
                diff.Check("%" + spec + c.letter, static_cast<int>(v));
                diff.Check("%" + spec + "ll" + c.letter, v);
            }
            for (long long v : kWideIntValues) {
                diff.Check("%" + spec + "ll" + c.letter, v);
            }
        });
    }
    diff.Expect(100000);
}

TEST(FormatOutputDifferential, IntegerLengthModifiers)
{
    Differential diff;
    // The last entry already contains its conversion letter: in "%#10xhd" the x ends the
    // conversion and "hd" is printed as plain text.
    const char *spec[] = {"", "-", "0", "#", "+", " ", "12", "-12", "012", ".3", "8.5", "#10x"};
    for (char conv : std::string("diuoxX")) {
        for (const char *s : spec) {
            // Arguments shorter than int are promoted to int in a variadic call, so the value is
            // passed as int and the formatter has to narrow it.
            for (const char *len : {"", "hh", "h"}) {
                for (long long v : kIntValues) {
                    diff.Check(std::string("%") + s + len + conv, static_cast<int>(v));
                }
            }
            // Passing a long long for all of these relies on long, size_t, intmax_t and ptrdiff_t
            // being 64 bits wide, as on 64-bit Linux.
            for (const char *len : {"l", "ll", "z", "j", "t"}) {
                for (long long v : kIntValues) {
                    diff.Check(std::string("%") + s + len + conv, v);
                }
                for (long long v : kWideIntValues) {
                    diff.Check(std::string("%") + s + len + conv, v);
                }
            }
        }
    }
    // Six letters x 12 specs x (3 x 14 + 5 x 18) values make 9504 checks.
    diff.Expect(9000);
}

TEST(FormatOutputDifferential, CharactersStringsAndPointers)
{
    Differential diff;
    ForEachSpec("-0", false, [&](const std::string &spec) {
        for (int c : {'A', ' ', '~', 'z'}) {
            diff.Check("%" + spec + "c", c);
            // %lc takes a wint_t, unlike %c, which takes an int.
            diff.Check("%" + spec + "lc", static_cast<wint_t>(c));
        }
        for (const void *p : {reinterpret_cast<const void *>(0x1),
                              reinterpret_cast<const void *>(0x1f),
                              reinterpret_cast<const void *>(0xdeadbeefUL),
                              reinterpret_cast<const void *>(0x7fff12345678UL),
                              reinterpret_cast<const void *>(UINTPTR_MAX)}) {
            diff.Check("%" + spec + "p", p);
            diff.Check("%#" + spec + "p", p);
        }
    });
    // Precision is part of the grid here because it cuts strings: ".3" turns "card0" into "car".
    // For %ls the C library counts the precision in bytes; the samples are ASCII, so bytes and
    // characters agree.
    ForEachSpec("-0", true, [&](const std::string &spec) {
        for (const char *s : {"", "a", "card0", "a longer text of some length"}) {
            diff.Check("%" + spec + "s", s);
        }
        for (const wchar_t *s : {L"", L"w", L"wide text"}) {
            diff.Check("%" + spec + "ls", s);
        }
    });
    diff.Expect(1000);
}

TEST(FormatOutputDifferential, FloatGrid)
{
    Differential diff;
    // Negative zero must keep its sign, and infinities and NaN must be padded with spaces even
    // when the '0' flag is set. 1e300 with %f yields 301 digits before the point and still fits
    // the 1024-byte buffers of Check.
    const double values[] = {0.0, -0.0, 1.0, -2.5, 3.14159265358979, 123456.789, 1e-7,
                             -6.02e23, 1e300, INFINITY, -INFINITY, NAN};
    for (char conv : std::string("eEfFgG")) {
        ForEachSpec("-+ #0", true, [&](const std::string &spec) {
            for (double v : values) {
                diff.Check("%" + spec + conv, v);
            }
        });
        for (const char *spec : {"", "-20.3", "+.10", "030.2", "#.0", ".15"}) {
            // 3.5e400L is beyond the range of double, so on platforms with a wider long double a
            // formatter that narrowed the value would print infinity instead.
            for (long double v : {0.0L, -1.5L, 1.0e-20L, 3.5e400L}) {
                diff.Check(std::string("%") + spec + "L" + conv, v);
            }
        }
    }
    diff.Expect(50000);
}

// A negative '*' width acts as the '-' flag plus its absolute value, and a negative '*' precision
// counts as not given. Each of the 35 width and precision pairs makes 17 checks, 595 in total.
TEST(FormatOutputDifferential, StarWidthAndPrecision)
{
    Differential diff;
    for (int w : {-30, -12, -1, 0, 1, 7, 30}) {
        for (int p : {-3, -1, 0, 2, 9}) {
            for (const char *f : {"%*.*d", "%-*.*d", "%0*.*d", "%+*.*i"}) {
                diff.Check(f, w, p, -1234);
                diff.Check(f, w, p, 0);
            }
            for (const char *f : {"%*.*x", "%#*.*o", "%0*.*X"}) {
                diff.Check(f, w, p, 0xbeefu);
            }
            diff.Check("%*.*s", w, p, "card");
            diff.Check("%-*.*s", w, p, "card");
            for (const char *f : {"%*.*f", "%0*.*e", "%-*.*g", "%+0*.*G"}) {
                diff.Check(f, w, p, -31.25);
            }
        }
    }
    diff.Expect(500);
}

// Lines as the system writes them: literal text between the conversions.
TEST(FormatOutputDifferential, SystemLines)
{
    Differential diff;
    diff.Check("[%s,%s,%d]:", "npu_drv", "dev_mgmt", 1287);
    diff.Check("\t%-30s : %d\n", "aicore frequency", 1000);
    diff.Check("%02X-%02X-%02X-%02X-%02X-%02X", 0x00, 0x1b, 0x21, 0xa4, 0x5f, 0xee);
    diff.Check("%-10s %8.2f %%\n", "usage", 37.125);
    diff.Check("card %u chip %u: %s (%#x) at %p", 3u, 1u, "ok", 0x80000000u,
               reinterpret_cast<void *>(0x7f00aa00));
    diff.Check("%%%d%%%s%%", 5, "x");
    diff.Check("no conversions at all, just a line of plain text\n");
    // An empty format must return 0 and still write the terminator, the one byte compared here.
    diff.Check("");
    diff.Expect(8);
}

// --- Where it deliberately differs -----------------------------------------

struct Output {
    int ret;
    std::string text;
};

// Runs vsprintf_s on a large buffer and returns the result by value, so table rows can hold it.
// The 'D' fill makes a destination that was left untouched visible in the text, and strnlen stops
// at the buffer's end if no terminator was written.
Output Ours(const char *format, ...)
{
    char buf[1024];
    std::memset(buf, 'D', sizeof buf);
    va_list ap;
    va_start(ap, format);
    int ret = vsprintf_s(buf, sizeof buf, format, ap);
    va_end(ap);
    return {ret, std::string(buf, strnlen(buf, sizeof buf))};
}

// The truncating form tells a refused format (-1) from output that is only
// too long (destMax - 1).
Output OursTruncated(size_t destMax, const char *format, ...)
{
    // The buffer holds exactly destMax bytes, so a write one byte too far lands in the guard. With
    // destMax 8, a field that is only too wide returns 7, while a refused width returns -1.
    GuardedBuffer buf(destMax);
    va_list ap;
    va_start(ap, format);
    int ret = vsnprintf_truncated_s(buf.data(), destMax, format, ap);
    va_end(ap);
    EXPECT_TRUE(buf.GuardIntact());
    return {ret, std::string(buf.data(), strnlen(buf.data(), destMax))};
}

// The standard "C" locale for wide conversions, whatever the process uses.
class CLocale {
public:
    // uselocale changes the locale of the calling thread only and returns the previous one, which
    // is kept for the destructor.
    CLocale() : loc_(newlocale(LC_CTYPE_MASK, "C", nullptr)), old_(uselocale(loc_)) {}
    ~CLocale()
    {
        // The old locale goes back first, because freeing a locale that is still in use by the
        // thread is undefined.
        uselocale(old_);
        freelocale(loc_);
    }

private:
    // Must stay declared before old_: members are initialised in declaration order, and the
    // initialiser of old_ installs loc_.
    locale_t loc_;
    locale_t old_;
};

void *Addr(uintptr_t a) { return reinterpret_cast<void *>(a); }

TEST(FormatOutputDifferences, Table)
{
    // Has to be alive before the rows are built, since the wide conversions run inside their
    // initialisers. In this locale U+20AC can't be encoded, which the last rows depend on.
    CLocale c;
    int n = 0;
    // Precision 600 is expected to yield 512 digits for the value 7: 511 zeros and the 7.
    const std::string digits512 = std::string(511, '0') + "7";
    struct Row {
        const char *what;
        Output got;
        int ret;
        std::string text;
    };
    const Row rows[] = {
        // Refused formats: -1 and an empty destination, even after output.
        {"%n is refused", Ours("%n", &n), -1, ""},
        {"%n after text", Ours("written%n", &n), -1, ""},
        {"lone % at the end", Ours("abc%"), -1, ""},
        {"unfinished width", Ours("%5"), -1, ""},
        {"unfinished flag", Ours("%-"), -1, ""},
        {"unfinished precision", Ours("%.3"), -1, ""},
        {"unfinished length", Ours("%ll"), -1, ""},
        {"unfinished I64", Ours("%I64"), -1, ""},
        {"% after a width", Ours("%5%"), -1, ""},
        {"second dot", Ours("%.5.3d", 1), -1, ""},
        {"unknown conversion", Ours("%y", 1), -1, ""},
        {"hex float is not supported", Ours("%a", 1.0), -1, ""},
        {"digit after the length", Ours("%l5d", 1), -1, ""},
        {"star after width digits", Ours("%5*d", 1, 2), -1, ""},
        {"%% prints one percent", Ours("100%%"), 4, "100%"},
        // Pointers: no sign, no precision, "(nil)" keeps the zero fill.
        {"%p of null", Ours("%p", nullptr), 5, "(nil)"},
        {"%p of null zero filled", Ours("%08p", nullptr), 8, "000(nil)"},
        {"%p of 0x1f", Ours("%p", Addr(0x1f)), 4, "0x1f"},
        {"%p ignores sign and precision", Ours("%+ .8p", Addr(0x1f)), 4, "0x1f"},
        // Null strings print "(null)", cut by the precision like any text.
        {"%s of null", Ours("%s", static_cast<char *>(nullptr)), 6, "(null)"},
        {"%.3s of null", Ours("%.3s", static_cast<char *>(nullptr)), 3, "(nu"},
        {"%ls of null", Ours("%ls", static_cast<wchar_t *>(nullptr)), 6, "(null)"},
        // Precision and width limits.
        {"integer precision capped at 512", Ours("%.600d", 7), 512, digits512},
        {"precision digits past the limit", Ours("%.2147483690d", 1), -1, ""},
        {"width digits past the limit", OursTruncated(8, "%2147483690d", 1), -1, ""},
        {"largest digit width is only too long", OursTruncated(8, "%214748369d", 1), 7,
         "       "},
        {"float precision past its limit prints nothing", Ours("a%.214748012fb", 1.0), 2, "ab"},
        {"long double precision past its limit", Ours("a%.214743389Lfb", 1.0L), 2, "ab"},
        // '*' width and precision.
        {"star width past the limit", OursTruncated(8, "%*d", 214748361, 1), -1, ""},
        {"largest star width is only too long", OursTruncated(8, "%*d", 214748360, 1), 7,
         "       "},
        {"star precision past the limit", Ours("%.*d", 214748361, 1), -1, ""},
        {"negative star width left-justifies", Ours("%*d|", -5, 42), 6, "42   |"},
        {"negative star width of INT_MIN", Ours("%*d", INT_MIN, 42), -1, ""},
        {"negative star precision is none", Ours("%.*d", -1, 42), 2, "42"},
        {"digit after star width", Ours("%*5d|", 3, 42), 4, " 42|"},
        {"flag after width restarts it", Ours("%5-3d|", 1), 4, "1  |"},
        // Length modifiers of our own.
        {"I64", Ours("%I64d", 1LL << 40), 13, "1099511627776"},
        {"I64 hex", Ours("%I64X", 0xABCDEF0123LL), 10, "ABCDEF0123"},
        {"I32", Ours("%I32d|%d", -5, 6), 4, "-5|6"},
        {"I32 after ll", Ours("%llI32u", 7u), 1, "7"},
        {"I alone is pointer-sized", Ours("%Id", -(1LL << 40)), 14, "-1099511627776"},
        {"I before anything else is text", Ours("%5Is|%d", 3), 4, "Is|3"},
        {"q is 64-bit", Ours("%qd", 1LL << 40), 13, "1099511627776"},
        {"q is long double", Ours("%.1qf", 2.5L), 3, "2.5"},
        {"L on an integer", Ours("%Lx", 1LL << 36), 10, "1000000000"},
        {"N is ignored", Ours("%Nd", 5), 1, "5"},
        {"w character", Ours("%wc", static_cast<wint_t>(L'x')), 1, "x"},
        {"w string", Ours("%-6ws|", L"wide"), 7, "wide  |"},
        {"C is wide", Ours("%C", static_cast<wint_t>(L'y')), 1, "y"},
        {"S is wide", Ours("%S", L"abc"), 3, "abc"},
        {"hC is narrow", Ours("%hC", 'n'), 1, "n"},
        {"hS is narrow", Ours("%hS", "narrow"), 6, "narrow"},
        {"zero flag dropped for c", Ours("%03c", 'c'), 3, "  c"},
        // Wide text the locale cannot encode is a format error.
        {"unencodable wide character", Ours("ok%lc", static_cast<wint_t>(0x20AC)), -1, ""},
        {"unencodable wide string", Ours("%ls", L"a\u20ACb"), -1, ""},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(r.got.ret, r.ret) << r.what;
        EXPECT_EQ(r.got.text, r.text) << r.what;
    }
}

TEST(FormatOutput, WideTextFollowsTheThreadLocale)
{
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    // newlocale returns null when the system doesn't have this locale, and the test can't say
    // anything then.
    if (utf8 == nullptr) {
        GTEST_SKIP() << "no C.UTF-8 locale";
    }
    locale_t old = uselocale(utf8);
    // The expected 9 is a byte count: three for the euro sign, one for the bar, then 2 + 1 + 2 for
    // the accented word. In the padded case one wide character in a field of 4 leaves three
    // spaces, although it takes three bytes.
    Output euro = Ours("%lc|%ls", static_cast<wint_t>(0x20AC), L"\u00e9t\u00e9");
    // The width counts wide characters, not bytes.
    Output padded = Ours("[%4ls]", L"\u20AC");
    // Restored before the checks, so the thread's locale is back even if they fail. The results
    // are already copied into strings.
    uselocale(old);
    freelocale(utf8);
    EXPECT_EQ(euro.ret, 9);
    EXPECT_EQ(euro.text, "\xE2\x82\xAC|\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(padded.text, "[   \xE2\x82\xAC]");
}

// --- Results and truncation of every entry point ---------------------------

enum class Family { Sprintf, Snprintf, Truncated, Impl };

// Passes its variable arguments to the va_list form of the chosen family. Only Snprintf uses
// count; the others ignore it.
int CallV(Family f, char *dest, size_t destMax, size_t count, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    // A value no table row expects, so a family without a case in the switch would show up as a
    // wrong result.
    int ret = -100;
    switch (f) {
    case Family::Sprintf:
        ret = vsprintf_s(dest, destMax, format, ap);
        break;
    case Family::Snprintf:
        ret = vsnprintf_s(dest, destMax, count, format, ap);
        break;
    case Family::Truncated:
        ret = vsnprintf_truncated_s(dest, destMax, format, ap);
        break;
    case Family::Impl:
        ret = SecVsnprintfImpl(dest, destMax, format, ap);
        break;
    }
    va_end(ap);
    return ret;
}

// The variadic form of each family; SecVsnprintfImpl has none.
int CallPlain(Family f, char *dest, size_t destMax, size_t count, const char *format,
              const char *arg)
{
    switch (f) {
    case Family::Sprintf:
        return sprintf_s(dest, destMax, format, arg);
    case Family::Snprintf:
        return snprintf_s(dest, destMax, count, format, arg);
    case Family::Truncated:
        return snprintf_truncated_s(dest, destMax, format, arg);
    // Impl ends up here and goes through CallV, so its two passes in EveryEntryPoint make the same
    // call.
    default:
        return CallV(f, dest, destMax, count, format, arg);
    }
}

struct ResultCase {
    const char *name;
    Family family;
    // Passed to the function as it stands, even when the real buffer has another size.
    size_t destMax;
    size_t count;  // snprintf_s only
    bool nullDest;
    const char *format;
    // Passed on every call, also when the format is null or has no valid conversion to consume it.
    const char *arg;
    int ret;
    const char *after;  // destination text afterwards; "DDDDDDDD": untouched
};

// One more than INT_MAX. The table expects this size to be refused with the destination left as it
// was.
constexpr size_t kTooBig = 0x80000000UL;
// The largest count the table expects to be accepted; one more returns -1 and empties the
// destination.
constexpr size_t kCountMax = 0x7FFFFFFEUL;
// At 19 characters it is longer than any destination it is used with.
const char *const kLong = "a long line of text";

// The families differ in how they report a cut. Snprintf returns -1 but keeps the text if count
// did the cutting ("abcde" with count 3 in 10 bytes leaves "abc"), and leaves an empty string if
// the destination was too small. Truncated returns the kept length, 3 for "abcd" in 4 bytes, and
// Impl returns -2 with the same text. Output that reaches count stops the scan, so "abcdef%y" with
// count 3 leaves "abc" and never gets to the bad conversion.
const ResultCase kResultCases[] = {
    {"fits", Family::Sprintf, 8, 0, false, "%s", "abc", 3, "abc"},
    {"exact_fit", Family::Sprintf, 4, 0, false, "%s", "abc", 3, "abc"},
    {"no_room_for_terminator", Family::Sprintf, 4, 0, false, "%s", "abcd", -1, ""},
    {"much_too_long", Family::Sprintf, 4, 0, false, "%s", kLong, -1, ""},
    {"overflow_in_literal_text", Family::Sprintf, 4, 0, false, "ab%sef", "cd", -1, ""},
    {"empty_into_one_byte", Family::Sprintf, 1, 0, false, "%s", "", 0, ""},
    {"format_error", Family::Sprintf, 8, 0, false, "ab%y", "", -1, ""},
    {"null_format", Family::Sprintf, 8, 0, false, nullptr, "", -1, ""},
    {"null_dest", Family::Sprintf, 8, 0, true, "%s", "abc", -1, ""},
    {"destmax_zero", Family::Sprintf, 0, 0, false, "%s", "abc", -1, "DDDDDDDD"},
    {"destmax_too_big", Family::Sprintf, kTooBig, 0, false, "%s", "abc", -1, "DDDDDDDD"},

    {"fits", Family::Snprintf, 10, 9, false, "%s", "abcde", 5, "abcde"},
    {"count_is_length", Family::Snprintf, 10, 5, false, "%s", "abcde", 5, "abcde"},
    {"cut_to_count", Family::Snprintf, 10, 3, false, "%s", "abcde", -1, "abc"},
    {"cut_long_text", Family::Snprintf, 10, 4, false, "%s", kLong, -1, "a lo"},
    {"count_zero_cuts_all", Family::Snprintf, 10, 0, false, "%s", "abc", -1, ""},
    {"count_zero_empty_output", Family::Snprintf, 10, 0, false, "%s", "", 0, ""},
    {"count_equals_destmax_fits", Family::Snprintf, 6, 6, false, "%s", "abcde", 5, "abcde"},
    {"count_equals_destmax_too_long", Family::Snprintf, 5, 5, false, "%s", "abcde", -1, ""},
    {"count_above_destmax_too_long", Family::Snprintf, 4, 10, false, "%s", "abcde", -1, ""},
    {"largest_count", Family::Snprintf, 10, kCountMax, false, "%s", "abc", 3, "abc"},
    {"count_too_big", Family::Snprintf, 10, kCountMax + 1, false, "%s", "abc", -1, ""},
    {"format_error", Family::Snprintf, 10, 9, false, "ab%y", "", -1, ""},
    {"cut_before_format_error", Family::Snprintf, 10, 3, false, "abcdef%y", "", -1, "abc"},
    {"null_format", Family::Snprintf, 10, 3, false, nullptr, "", -1, ""},
    {"null_dest", Family::Snprintf, 10, 3, true, "%s", "abc", -1, ""},
    {"destmax_zero", Family::Snprintf, 0, 3, false, "%s", "abc", -1, "DDDDDDDD"},
    {"destmax_too_big", Family::Snprintf, kTooBig, 3, false, "%s", "abc", -1, "DDDDDDDD"},

    {"fits", Family::Truncated, 8, 0, false, "%s", "abc", 3, "abc"},
    {"no_room_for_terminator", Family::Truncated, 4, 0, false, "%s", "abcd", 3, "abc"},
    {"much_too_long", Family::Truncated, 4, 0, false, "%s", kLong, 3, "a l"},
    {"cut_inside_padding", Family::Truncated, 8, 0, false, "%20s", "x", 7, "       "},
    {"one_byte", Family::Truncated, 1, 0, false, "%s", "abc", 0, ""},
    {"format_error", Family::Truncated, 8, 0, false, "ab%y", "", -1, ""},
    {"format_error_at_end", Family::Truncated, 8, 0, false, "abc%", "", -1, ""},
    {"null_format", Family::Truncated, 8, 0, false, nullptr, "", -1, ""},
    {"null_dest", Family::Truncated, 8, 0, true, "%s", "abc", -1, ""},
    {"destmax_zero", Family::Truncated, 0, 0, false, "%s", "abc", -1, "DDDDDDDD"},
    {"destmax_too_big", Family::Truncated, kTooBig, 0, false, "%s", "abc", -1, "DDDDDDDD"},

    {"fits", Family::Impl, 8, 0, false, "%s", "abc", 3, "abc"},
    {"no_room_for_terminator", Family::Impl, 4, 0, false, "%s", "abcd", -2, "abc"},
    {"much_too_long", Family::Impl, 4, 0, false, "%s", kLong, -2, "a l"},
    {"one_byte_empty", Family::Impl, 1, 0, false, "%s", "", 0, ""},
    {"one_byte_too_long", Family::Impl, 1, 0, false, "%s", "a", -2, ""},
    {"format_error", Family::Impl, 8, 0, false, "ab%y", "", -1, ""},
    {"unfinished_spec", Family::Impl, 8, 0, false, "ab%5", "", -1, ""},
    {"null_format", Family::Impl, 8, 0, false, nullptr, "", -1, ""},
    {"null_dest", Family::Impl, 8, 0, true, "%s", "abc", -1, ""},
    {"size_zero", Family::Impl, 0, 0, false, "%s", "abc", -1, "DDDDDDDD"},
};

TEST(FormatOutputResults, EveryEntryPoint)
{
    for (const ResultCase &c : kResultCases) {
        for (bool viaVaList : {false, true}) {
            // Names such as "fits" recur in several families, so the trace adds the family number
            // and the form used.
            SCOPED_TRACE(std::string(c.name) + (viaVaList ? " (va_list form)" : "") +
                         " family " + std::to_string(static_cast<int>(c.family)));
            // Sizes 0 and 0x80000000 are arguments to be refused, not sizes to allocate. Those
            // rows get an 8-byte buffer, whose fill must survive as the eight D's in the table.
            bool realSize = c.destMax != 0 && c.destMax <= 256;
            GuardedBuffer buf(realSize ? c.destMax : 8);
            char *dest = c.nullDest ? nullptr : buf.data();
            int ret = viaVaList ? CallV(c.family, dest, c.destMax, c.count, c.format, c.arg)
                                : CallPlain(c.family, dest, c.destMax, c.count, c.format, c.arg);
            EXPECT_EQ(ret, c.ret);
            if (!c.nullDest) {
                // An untouched buffer has no terminator, so the length is bounded by the buffer's
                // own size rather than found by searching for a zero.
                EXPECT_EQ(std::string(buf.data(), strnlen(buf.data(), buf.destMax())), c.after);
            }
            EXPECT_TRUE(buf.GuardIntact());
        }
    }
}

// Overflow detected at the exact byte wherever it happens: in literal text,
// in fill, in a prefix, in digits, in a float.
TEST(FormatOutputResults, CutAtEveryLength)
{
    // The full text has 36 characters, so destMax runs from 1 to 37. At 8 the cut falls inside the
    // fill after -42, leaving "id=-42 "; at 37 the whole text and its terminator fit.
    const char *format = "id=%-6d|%#08x|%+.2f|%5s|%p";
    char full[128];
    int total = std::snprintf(full, sizeof full, format, -42, 0xbeef, 2.5, "ab",
                              reinterpret_cast<void *>(0xf00));
    ASSERT_GT(total, 0);
    for (size_t destMax = 1; destMax <= static_cast<size_t>(total) + 1; ++destMax) {
        SCOPED_TRACE(destMax);
        GuardedBuffer buf(destMax);
        int ret = snprintf_truncated_s(buf.data(), destMax, format, -42, 0xbeef, 2.5, "ab",
                                       reinterpret_cast<void *>(0xf00));
        // One byte is reserved for the terminator, so destMax 1 shows nothing and returns 0.
        size_t shown = std::min(destMax - 1, static_cast<size_t>(total));
        EXPECT_EQ(ret, static_cast<int>(shown));
        EXPECT_EQ(std::string(buf.data()), std::string(full, shown));
        EXPECT_TRUE(buf.GuardIntact());
    }
}

// Widths that need more than the float formatter's stack buffer.
TEST(FormatOutput, WideFloatFieldsUseTheHeap)
{
    // "1.500" takes 5 of the 1000 columns, which leaves 995 spaces.
    std::string expected = std::string(995, ' ') + "1.500";
    Output got = Ours("%1000.3f", 1.5);
    EXPECT_EQ(got.ret, 1000);
    EXPECT_EQ(got.text, expected);
    Output precise = Ours("%.600f", 1.0);
    EXPECT_EQ(precise.ret, 602);
    EXPECT_EQ(precise.text, "1." + std::string(600, '0'));
}

// One float field formatted by the C library and by sprintf_s into a
// destination of exactly the text's size (a guard catches any byte past it),
// and the truncating form cut one byte short.
template <typename T>
void ExpectSameFloatField(const std::string &format, T value)
{
    // A null destination with size 0 makes snprintf only measure the text. The second call then
    // writes it into a string with one spare byte for the terminator, which the resize drops
    // again.
    int want = std::snprintf(nullptr, 0, format.c_str(), value);
    ASSERT_GE(want, 0) << format;
    std::string theirs(static_cast<size_t>(want) + 1, '\0');
    std::snprintf(theirs.data(), theirs.size(), format.c_str(), value);
    theirs.resize(static_cast<size_t>(want));

    GuardedBuffer exact(static_cast<size_t>(want) + 1);
    EXPECT_EQ(sprintf_s(exact.data(), exact.destMax(), format.c_str(), value), want) << format;
    // Comparing inside EXPECT_TRUE keeps a failure report down to the format; EXPECT_EQ would
    // print both texts, which reach 20000 characters here.
    EXPECT_TRUE(std::string(exact.data()) == theirs) << format;
    EXPECT_TRUE(exact.GuardIntact()) << format;

    // Room for the text but not for its terminator. sprintf_s must fail, and the truncating form
    // must then keep all but the last character. The field needs at least one character, which a
    // float conversion always produces.
    GuardedBuffer shortBy1(static_cast<size_t>(want));
    EXPECT_EQ(sprintf_s(shortBy1.data(), shortBy1.destMax(), format.c_str(), value), -1) << format;
    EXPECT_TRUE(shortBy1.GuardIntact()) << format;
    EXPECT_EQ(snprintf_truncated_s(shortBy1.data(), shortBy1.destMax(), format.c_str(), value), want - 1)
        << format;
    EXPECT_TRUE(std::string(shortBy1.data()) == theirs.substr(0, static_cast<size_t>(want) - 1)) << format;
}

// A field as wide as the formatter's text room for the value (precision +
// 351, or + 4974 for long double) and precisions past the exact decimal
// digits of the type, where the rest are zeros written as fill.
TEST(FormatOutput, WideAndPreciseFloatFieldsMatchTheCLibrary)
{
    // The widths bracket the room of each format: precision 6 by default gives 357, .0e gives 351
    // and .3g gives 354.
    for (int width = 340; width <= 362; ++width) {
        for (const char *flags : {"", "-", "0", "+", " #"}) {
            std::string w = std::to_string(width);
            ExpectSameFloatField(std::string("%") + flags + w + "f", 1.5);
            ExpectSameFloatField(std::string("%") + flags + w + ".0e", -1.5);
            ExpectSameFloatField(std::string("%") + flags + w + ".3g", 1e-9);
        }
    }
    // The same bracketing for long double: 6 + 4974 = 4980 for Lf and 4974 for .0Le.
    for (int width = 4970; width <= 4986; ++width) {
        ExpectSameFloatField("%" + std::to_string(width) + "Lf", 1.5L);
        ExpectSameFloatField("%-" + std::to_string(width) + ".0Le", 2.5L);
    }
    // 4.9e-324 is the smallest positive double and has exactly 1074 decimals, so "%.1100f" ends in
    // 26 zeros. With infinity and NaN the precision has no effect and the '0' flag must not
    // produce zeros. In "%030.1200f" the text is 1203 characters long, so the width adds nothing.
    const struct {
        const char *format;
        double value;
    } doubles[] = {
        {"%.1200f", 1.0 / 3},      {"%.1100f", 4.9e-324},    {"%.1101f", 4.9e-324},
        {"%.3000f", 4.9e-324},     {"%.2000e", -2.5},        {"%.1500e", 4.9e-324},
        {"%#.1500g", 0.1},         {"%.1500g", 0.1},         {"%#.1500G", 1e-300},
        {"%030.1200f", -2.5},      {"%2500.1200f", 2.5},     {"%-2500.1200e", 2.5},
        {"%02500.1200f", -1.0},    {"%+02500.1200e", 7.0},   {"% 0#2500.1200g", 7.0},
        {"%0+2020.2000f", INFINITY}, {"%-2020.2000e", -INFINITY}, {"%.2000f", NAN},
        {"%#.2000g", NAN},         {"%.1300f", 1e300},
    };
    for (const auto &c : doubles) {
        ExpectSameFloatField(c.format, c.value);
    }
    // An 80-bit long double has at most 16445 decimals, so there the precisions of 16600 and 17000
    // also run past the exact digits. "%20000.16600Lf" combines this with 3397 spaces in front of
    // a 16603-character text.
    const struct {
        const char *format;
        long double value;
    } longDoubles[] = {
        {"%.17000Lf", 1e-4930L}, {"%.17000Le", 3.0L}, {"%#.16600Lg", 0.1L},
        {"%20000.16600Lf", -1.25L}, {"%.16600Lf", 1.0e4900L},
    };
    for (const auto &c : longDoubles) {
        ExpectSameFloatField(c.format, c.value);
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define FORMAT_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Nested in its own #if because a compiler without __has_feature could not parse the call, even
// behind a defined() test in the same condition.
#define FORMAT_TEST_SANITIZED 1
#endif
#endif

#ifdef FORMAT_TEST_SANITIZED
// Address space the process holds already (VmSize), in bytes; 0 when unknown.
rlim_t AddressSpaceInUse()
{
    FILE *status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return 0;
    }
    char line[256];
    unsigned long long kib = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        // Other lines fail to match and leave kib at 0, so a status file without this entry also
        // ends up as "unknown".
        if (std::sscanf(line, "VmSize: %llu kB", &kib) == 1) {
            break;
        }
    }
    std::fclose(status);
    // The kernel reports the value in KiB; the shift turns it into bytes for setrlimit.
    return static_cast<rlim_t>(kib) << 10;
}
#endif

// A precision in the hundreds of millions into a 16-byte destination fails
// at once: the work is bounded by the destination, not by the precision.
// Run in a child that may map at most 256 MiB more (beyond what a sanitizer
// runtime has reserved already for its shadow and allocator) and whose
// largest resident size is checked.
TEST(FormatOutput, HugeFloatFieldCostsWhatTheDestinationHolds)
{
    // The child takes the address space limit and the alarm, so neither affects the other tests.
    // It reports by exit code: 0 for success, 1 for a wrong result, 2 when the space in use is
    // unknown, 3 when the limit can't be set.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // If the work grows with the precision, SIGALRM ends the child after 20 seconds, which the
        // parent sees as a signal instead of an exit code.
        alarm(20);
        rlim_t room = rlim_t{256} << 20;
#ifdef FORMAT_TEST_SANITIZED
        rlim_t held = AddressSpaceInUse();
        if (held == 0) {
            _exit(2);
        }
        room += held;
#endif
        struct rlimit lim = {room, room};
        if (setrlimit(RLIMIT_AS, &lim) != 0) {
            _exit(3);
        }
        char d[16];
        // Each truncated text is exactly 15 characters: "1." and 13 zeros in the first case, the 8
        // characters of "1.000000" and 7 spaces in the second. The chain stops at the first wrong
        // result.
        bool ok = sprintf_s(d, sizeof d, "%.214748000f", 1.0) == -1 &&
                  sprintf_s(d, sizeof d, "%200000000.3f", 1.0) == -1 &&
                  sprintf_s(d, sizeof d, "%.214743000Le", 1.0L) == -1 &&
                  snprintf_truncated_s(d, sizeof d, "%.214748000f", 1.0) == 15 &&
                  std::string(d) == "1.0000000000000" &&
                  snprintf_truncated_s(d, sizeof d, "%-200000000f|", 1.0) == 15 &&
                  std::string(d) == "1.000000       ";
        // _exit skips the exit handlers and the flushing of stdio buffers inherited from the
        // parent, which would otherwise print pending test output twice.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    struct rusage usage {};
    // wait4 returns the usage of this one child, so the memory of the test process itself doesn't
    // enter the figure.
    ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Linux gives ru_maxrss in KiB, so the bound is 200 MiB, or 209715200 bytes. Holding all
    // 214748000 digits of the first field in memory would already exceed it.
    EXPECT_LT(usage.ru_maxrss, 200L * 1024) << "KiB";
}

}  // namespace

#pragma GCC diagnostic pop
