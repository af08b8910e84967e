// The strict decimal parser, rounding, the calendar and the time-stamp texts.
#include "zdiag_utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ctime>
#include <string>

#include "testsupport/sysroot.h"
#include "trace_log_capture.h"
#include "trace_time.h"

namespace {

// Checks the number parser, the rounding and calendar helpers, the clocks, environment lookup and
// the time-stamp texts against fixed values. Tests whose result depends on the local zone use the
// TimeText fixture: UseZone must run before any formatting, and TearDown puts the environment
// back. CalLocalTime gets its zone and daylight saving as arguments, so its test needs no fixture.
TEST(ZdiagStrToInt, AcceptsOnlyWholeDecimalNumbers)
{
    struct Case {
        const char *text;
        ZdiagStatus ret;
        int32_t out;  // the preset -7 stays when the value is not stored
    };
    // A return of 0 does not prove that a value was stored: 3000000000 exceeds the int32_t maximum
    // of 2147483647, so it returns 0 and leaves the preset. The twenty nines are too large even
    // for 64 bits and give -1. A leading blank is accepted, trailing letters are not.
    const Case cases[] = {
        {"42", 0, 42},
        {"", -1, -7},
        {"12a", -1, -7},
        {"-5", 0, -5},
        {"99999999999999999999", -1, -7},
        {"3000000000", 0, -7},
        {"2147483647", 0, 2147483647},
        {" 7", 0, 7},
    };
    for (const Case &c : cases) {
        int32_t out = -7;
        EXPECT_EQ(ZdiagStrToInt(c.text, &out), c.ret) << c.text;
        EXPECT_EQ(out, c.out) << c.text;
    }
    int32_t out = 0;
    EXPECT_EQ(ZdiagStrToInt(nullptr, &out), -1);
    EXPECT_EQ(ZdiagStrToInt("1", nullptr), -1);
}

TEST(ZdiagUtils, PowerOfTwoAndLeapYears)
{
    // Rounding goes upwards, 1000 to 1024, and exact powers stay. The last pair is the largest
    // power a uint32_t can hold, so it must come back without overflowing.
    const std::pair<uint32_t, uint32_t> powers[] = {{0, 0},    {1, 1},       {3, 4},
                                                    {64, 64},  {1000, 1024}, {0x80000000u, 0x80000000u}};
    for (auto [n, want] : powers) {
        EXPECT_EQ(GetNearestPowerOfTwo(n), want) << n;
    }
    const std::pair<int, int> years[] = {{1900, 0}, {2000, 1}, {2024, 1}, {2023, 0}};
    for (auto [year, leap] : years) {
        EXPECT_EQ(IsLeapYear(year), leap) << year;
    }
}

TEST(ZdiagUtils, CounterRateIsMeasuredOnceAndClocksMove)
{
    uint64_t rate = GetCpuFrequency();
    EXPECT_GT(rate, 0u);
    EXPECT_EQ(GetCpuFrequency(), rate);
    uint64_t c0 = GetCpuCycleCounter();
    // Two reads may fall on the same tick, so equality is allowed.
    EXPECT_GE(GetCpuCycleCounter(), c0);
    // The bound is a moment in November 2023 in nanoseconds, so a clock counting in a coarser unit
    // fails, as does a machine whose date is set earlier.
    EXPECT_GT(GetRealTime(), 1700000000ULL * 1000000000ULL);
    EXPECT_GT(GetMonotonicTime(), 0u);
}

TEST(ZdiagUtils, EnvironmentStringNeedsRoomForItsTerminator)
{
    ztrace_test::LogCapture log;
    testsupport::ScopedEnv env("ZTRACE_TEST_VALUE", std::string("abcd"));
    char buf[8] = {};
    EXPECT_EQ(TraceGetEnvString("ZTRACE_TEST_VALUE", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "abcd");
    // Four characters and the terminator need five bytes.
    EXPECT_EQ(TraceGetEnvString("ZTRACE_TEST_VALUE", buf, 4), -1);  // exactly len characters
    EXPECT_EQ(TraceGetEnvString("ZTRACE_TEST_VALUE", buf, 3), -1);
    EXPECT_TRUE(log.Has("env ZTRACE_TEST_VALUE is null."));
    EXPECT_EQ(TraceGetEnvString("ZTRACE_TEST_UNSET_VALUE", buf, sizeof buf), -1);
    EXPECT_EQ(TraceGetEnvString(nullptr, buf, sizeof buf), -1);
}

class TimeText : public ::testing::Test {
protected:
    void UseZone(const char *tz)
    {
        // emplace destroys the previous override before making the next, so repeated calls in a
        // loop do not stack up.
        tz_.emplace("TZ", std::string(tz));
        // Runs after TZ is set so that it sees the new zone. A failed assertion here leaves only
        // this helper, not the calling test.
        ASSERT_EQ(TraceTimeDstInit(), 0);
    }
    std::optional<testsupport::ScopedEnv> tz_;
    void TearDown() override
    {
        // The variable is restored first because tzset reads it.
        tz_.reset();
        tzset();
    }
};

TEST_F(TimeText, FileStampsAtFixedZones)
{
    struct Case {
        const char *tz;
        uint64_t ns;
        const char *want;
    };
    // POSIX zone signs are reversed: UTC-1 lies one hour east, so 22:13:20 UTC becomes 23:13:20.
    // Nanoseconds are cut, not rounded, which keeps the last case in 2023.
    const Case cases[] = {
        {"UTC0", 0, "19700101000000000000"},
        {"UTC-1", 1700000000123456789ULL, "20231114231320123456"},
        {"UTC0", 951782400ULL * 1000000000ULL, "20000229000000000000"},  // leap day
        {"UTC0", 1704067199999999999ULL, "20231231235959999999"},
    };
    for (const Case &c : cases) {
        UseZone(c.tz);
        char buf[29];
        ASSERT_EQ(TimestampToFileStr(c.ns, buf, sizeof buf), 0);
        EXPECT_STREQ(buf, c.want) << c.tz << " " << c.ns;
    }
}

TEST_F(TimeText, ReadableStampFillsTwentyNineBytesExactly)
{
    UseZone("UTC-1");
    char buf[29];
    ASSERT_EQ(TimestampToStr(1700000000123456789ULL, buf, sizeof buf), 0);
    // The text has 28 characters including the trailing blank, so 29 bytes is the smallest buffer
    // that works.
    EXPECT_STREQ(buf, "2023-11-14 23:13:20.123.456 ");
    EXPECT_EQ(TimestampToStr(1700000000123456789ULL, buf, 28), kTraceTimeFormatFailed);
    // The file form has 20 digits and needs 21 bytes.
    EXPECT_EQ(TimestampToFileStr(0, buf, 20), kTraceTimeFormatFailed);
}

TEST_F(TimeText, OffsetIsMinutesEastOfUtc)
{
    UseZone("UTC-1");
    int32_t minutes = 0;
    ASSERT_EQ(TraceGetTimeOffset(&minutes), 0);
    EXPECT_EQ(minutes, 60);
    UseZone("UTC+5:30");
    ASSERT_EQ(TraceGetTimeOffset(&minutes), 0);
    // West of UTC is negative: -(5 * 60 + 30).
    EXPECT_EQ(minutes, -330);
}

TEST(CalLocalTime, WeekdayYearDayAndZone)
{
    struct tm tm {};
    CalLocalTime(&tm, 0, 0, 0);
    // Unlike the standard struct tm, the year is stored in full and months count from 1.
    EXPECT_EQ(tm.tm_year, 1970);
    EXPECT_EQ(tm.tm_mon, 1);
    EXPECT_EQ(tm.tm_mday, 1);
    EXPECT_EQ(tm.tm_wday, 4);
    // 2024-03-01 00:30:00 local at one hour west, daylight saving adding one.
    CalLocalTime(&tm, 1709253000, 3600, 1);
    EXPECT_EQ(tm.tm_year, 2024);
    EXPECT_EQ(tm.tm_mon, 3);
    EXPECT_EQ(tm.tm_mday, 1);
    EXPECT_EQ(tm.tm_hour, 0);
    EXPECT_EQ(tm.tm_min, 30);
    // Days of the year count from 0: 31 in January plus 29 in February gives 60.
    EXPECT_EQ(tm.tm_yday, 60);
    EXPECT_EQ(tm.tm_isdst, 1);
}

}  // namespace
