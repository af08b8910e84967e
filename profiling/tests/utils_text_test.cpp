// Text, number and console helpers of the profiling runtime.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd_log.h"
#include "prof_log_fixture.h"
#include "utils.h"

namespace {

using analysis::vtvp::common::cmdlog::CmdLog;
using analysis::vtvp::common::utils::Utils;
using Pieces = std::vector<std::string>;

// The base class supplies ClearLog, LogLines and LogWith, through which the tests below read what
// the helpers logged.
class UtilsTextTest : public devproftest::ProfLogTest {};

TEST_F(UtilsTextTest, SplitTrimAndDots)
{
    // The second argument decides about empty pieces: "a  b" with two spaces gives a, an empty
    // piece and b under false, but only a and b under true.
    EXPECT_EQ(Utils::Split("a b", false, "", " "), (Pieces{"a", "b"}));
    EXPECT_EQ(Utils::Split("a  b", false, "", " "), (Pieces{"a", "", "b"}));
    EXPECT_EQ(Utils::Split("a  b", true, "", " "), (Pieces{"a", "b"}));
    // A separator at either end of the text also yields an empty piece there.
    EXPECT_EQ(Utils::Split(",a,", false, "", ","), (Pieces{"", "a", ""}));
    EXPECT_EQ(Utils::Split("x::y", false, "", "::"), (Pieces{"x", "y"}));
    // With an empty separator the whole text is one piece, while empty text gives no pieces at all
    // rather than one empty piece.
    EXPECT_EQ(Utils::Split("a,b", false, "", ""), (Pieces{"a,b"}));
    EXPECT_TRUE(Utils::Split("", false, "", ",").empty());
    EXPECT_EQ(Utils::Trim("  a b  "), "a b");
    // Only spaces are trimmed, so the leading tab stays.
    EXPECT_EQ(Utils::Trim("\ta "), "\ta");
    EXPECT_EQ(Utils::Trim("   "), "");
    // The second argument is a set of characters, not a prefix: two slashes and a backslash go,
    // and the slash at the right end stays.
    EXPECT_EQ(Utils::LeftTrim("//\\x/", "/\\"), "x/");
    // The cut is at the last dot; text without a dot has neither prefix nor suffix, so both come
    // back empty.
    EXPECT_EQ(Utils::GetInfoPrefix("a.b.c"), "a.b");
    EXPECT_EQ(Utils::GetInfoSuffix("a.b.c"), "c");
    EXPECT_EQ(Utils::GetInfoPrefix("abc"), "");
    EXPECT_EQ(Utils::GetInfoSuffix("abc"), "");
    EXPECT_EQ(Utils::PackDotInfo("null", "64"), "null.64");
    EXPECT_EQ(Utils::GetCoresStr({1, 2, 3}, ","), "1,2,3");
    EXPECT_EQ(Utils::GetEventsStr({}, ","), "");
    std::string s = "dir/";
    Utils::RemoveEndCharacter(s, '/');
    // The second call meets a string that no longer ends in a slash and must leave it alone.
    Utils::RemoveEndCharacter(s, '/');
    EXPECT_EQ(s, "dir");
    EXPECT_EQ(Utils::ToLower("0X1F"), "0x1f");
}

struct RangeCase {
    const char *text;
    bool unsignedOk;
    bool intOk;
    const char *line;  // error line of the unsigned check, or ""
};

TEST_F(UtilsTextTest, NumberRangeChecks)
{
    // The rows sit on both sides of the 32-bit limits. 3999999999 is below 4294967295 although its
    // later digits are larger, so the first differing digit has to decide. Leading zeros count
    // towards the length, and ten characters still pass. Empty text is refused without a log line.
    const RangeCase cases[] = {
        {"4294967295", true, false, ""},
        {"4294967296", false, false, "numberStr(4294967296) is over than 4294967295"},
        {"2147483647", true, true, ""},
        {"2147483648", true, false, ""},
        {"12345678901", false, false, "numberStr(12345678901) is too long"},
        {"0000000001", true, true, ""},
        {"-1", false, false, "numberStr(-1) is not a positive integer"},
        {"", false, false, ""},
        {"3999999999", true, false, ""},
    };
    for (const auto &c : cases) {
        // The counts below are exact, so lines left by the previous row must go first.
        ClearLog();
        EXPECT_EQ(Utils::CheckStringIsUnsignedIntNum(c.text), c.unsignedOk) << c.text;
        if (*c.line != '\0') {
            // This has to be an ASSERT, because the next line indexes the first match.
            ASSERT_EQ(LogWith(c.line).size(), 1u) << c.text;
            EXPECT_NE(LogWith(c.line)[0].find("[Utils::CheckStringIsNonNegativeIntNum]"), std::string::npos);
        } else {
            EXPECT_TRUE(LogLines().empty()) << c.text;
        }
        // The signed check runs last, so that nothing it logs can enter the counts above.
        EXPECT_EQ(Utils::CheckStringIsNonNegativeIntNum(c.text), c.intOk) << c.text;
    }
}

struct ConvCase {
    const char *text;
    bool ok;
    int32_t value;  // what the output holds afterwards (from 99)
    const char *line;
};

TEST_F(UtilsTextTest, ConversionTable)
{
    // Trailing characters make the call fail after the output was written, so "12x" leaves 12;
    // text with no number or one out of range leaves the 99. A leading space is accepted, a
    // trailing one is not.
    const ConvCase int32Cases[] = {
        {"12", true, 12, ""},
        {" 12", true, 12, ""},
        {"12 ", false, 12, "StrToInt32 failed, the input string is '12 '."},
        {"12x", false, 12, "StrToInt32 failed, the input string is '12x'."},
        {"-5", true, -5, ""},
        {"abc", false, 99, "StrToInt32 failed, the input string is 'abc', message: "},
        {"2147483648", false, 99, "StrToInt32 failed, the input string is '2147483648', message: "},
        {"", false, 99, "StrToInt32 failed, the input string is empty."},
    };
    for (const auto &c : int32Cases) {
        ClearLog();
        int32_t out = 99;
        EXPECT_EQ(Utils::StrToInt32(out, c.text), c.ok) << c.text;
        EXPECT_EQ(out, c.value) << c.text;
        if (*c.line != '\0') {
            EXPECT_EQ(LogWith(c.line).size(), 1u) << c.text;
        }
    }
    uint32_t u32 = 7;
    EXPECT_TRUE(Utils::StrToUint32(u32, "4294967295"));
    EXPECT_EQ(u32, 4294967295u);
    EXPECT_FALSE(Utils::StrToUint32(u32, "4294967296"));
    EXPECT_EQ(LogWith("StrToUint32 failed, the input string is '4294967296', message: ").size(), 1u);
    // A minus sign is refused as a non-digit, before any question of range.
    EXPECT_FALSE(Utils::StrToUint32(u32, "-1"));
    EXPECT_EQ(LogWith("StrToUint32 failed, the input string is not digit.").size(), 1u);
    uint64_t u64 = 0;
    EXPECT_TRUE(Utils::StrToUint64(u64, "18446744073709551615"));
    EXPECT_EQ(u64, UINT64_MAX);
    EXPECT_FALSE(Utils::StrToUint64(u64, "18446744073709551616"));
    EXPECT_FALSE(Utils::StrToUint64(u64, ""));
    EXPECT_EQ(LogWith("StrToUint64 failed, the input string is not digit.").size(), 1u);
    double d = 0;
    EXPECT_TRUE(Utils::StrToDouble(d, "2.5"));
    EXPECT_EQ(d, 2.5);
    EXPECT_FALSE(Utils::StrToDouble(d, "2.5s"));
    EXPECT_EQ(LogWith("StrToDouble failed, the input string is '2.5s'.").size(), 1u);

    // Zeros pad the text on the left to four characters and longer numbers stay whole. The sign
    // counts as a character, so -5 becomes 00-5.
    EXPECT_EQ(Utils::ConvertIntToStr(7), "0007");
    EXPECT_EQ(Utils::ConvertIntToStr(12345), "12345");
    EXPECT_EQ(Utils::ConvertIntToStr(-5), "00-5");
}

TEST(CmdLogTest, PrefixesAndLimits)
{
    testing::internal::CaptureStdout();
    CmdLog::CmdErrorLog("The file %s has no executable permission.", "/bin/x");
    // An empty message prints nothing, neither prefix nor newline, as the expected output shows.
    CmdLog::CmdInfoLog("%s", "");
    CmdLog::CmdLogNoLevel("%d", 5);
    CmdLog::CmdWarningLog("w");
    // The message is cut at 1024 characters; the prefix and the newline come on top of that.
    CmdLog::CmdInfoLog("%s", std::string(2000, 'm').c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[ERROR] The file /bin/x has no executable permission.\n5\n[WARNING] w\n[INFO] " +
                       std::string(1024, 'm') + "\n");
}

}  // namespace
