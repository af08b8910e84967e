// Time texts and the fixed-capacity text buffer.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "bbox_common.h"
#include "bbox_log_fixture.h"
#include "testsupport/sysroot.h"

namespace {

using testsupport::ScopedEnv;

// The texts are local time: the tests pin the zone.
class BboxTimeText : public ::testing::Test {
protected:
    // The fixture builds tz_ before SetUp runs, so TZ already reads UTC when tzset loads it into
    // the C library. Otherwise the expected texts would depend on the zone of the machine running
    // the tests.
    void SetUp() override { tzset(); }
    void TearDown() override { tzset(); }

    ScopedEnv tz_{"TZ", "UTC"};
};

constexpr uint64_t kSec = 1700000000;  // 2023-11-14 22:13:20 UTC

TEST_F(BboxTimeText, TimeToStrWithNanoseconds)
{
    struct Row {
        uint64_t nsec;
        const char *text;
    };
    // Nine zero-padded digits follow the fourteen of the date. The last row shows that 1000000000
    // ns does not carry: the suffix turns to zeros and the second stays 20.
    const Row rows[] = {
        {42, "20231114221320-000000042"},
        {999999999, "20231114221320-999999999"},
        {1000000000, "20231114221320-000000000"},
    };
    for (const Row &row : rows) {
        char buf[32];
        BboxTime t{kSec, row.nsec};
        ASSERT_EQ(BboxTime2Str(buf, sizeof(buf), &t), 0);
        EXPECT_STREQ(buf, row.text);
    }
    // Fourteen digits and the terminator fill these 15 bytes exactly, so the call fails at the
    // suffix but still leaves the date as a complete string.
    char small[15];
    BboxTime t{kSec, 1};
    EXPECT_EQ(BboxTime2Str(small, sizeof(small), &t), -1) << "no room for the suffix";
    EXPECT_STREQ(small, "20231114221320");
    EXPECT_EQ(BboxTime2Str(nullptr, 32, &t), -1);
    EXPECT_EQ(BboxTime2Str(small, sizeof(small), nullptr), -1);

    bbox_test::LogCapture log;
    EXPECT_EQ(BboxGetDate(&t, small, sizeof(small)), -1);
    EXPECT_TRUE(log.Has("[BBOX][WARNING] Get date failed"));
}

TEST_F(BboxTimeText, HostAndLogTimes)
{
    bbox_test::LogCapture log;
    char buf[40];
    struct timeval tv {};
    tv.tv_sec = kSec;
    tv.tv_usec = 123456;
    ASSERT_EQ(BboxHostTime2Str(buf, sizeof(buf), &tv), 0);
    EXPECT_STREQ(buf, "2023-11-14-22:13:20.123456");
    // The log form has a space where the host form has a dash, and keeps three digits of the
    // fraction.
    ASSERT_EQ(BboxLogTime2Str(buf, sizeof(buf), &tv), 0);
    EXPECT_STREQ(buf, "2023-11-14 22:13:20.123");

    // A microsecond count below 0 or at 1000000 does not fail the call: the fraction becomes zero
    // and the seconds stay as they are.
    tv.tv_usec = -5;
    ASSERT_EQ(BboxHostTime2Str(buf, sizeof(buf), &tv), 0);
    EXPECT_STREQ(buf, "2023-11-14-22:13:20.000000");
    EXPECT_EQ(tv.tv_usec, 0) << "the caller's value is mended";
    EXPECT_TRUE(log.Has("[BBOX][ERROR] Bad tv.usec(-5)."));

    tv.tv_usec = 1000000;
    ASSERT_EQ(BboxLogTime2Str(buf, sizeof(buf), &tv), 0);
    EXPECT_STREQ(buf, "2023-11-14 22:13:20.000");

    // The date needs 19 characters and a terminator. Unlike BboxTime2Str, a missing suffix here is
    // only a warning and the result stays 0.
    char small[20];
    tv.tv_usec = 7;
    EXPECT_EQ(BboxHostTime2Str(small, sizeof(small), &tv), 0);
    EXPECT_STREQ(small, "2023-11-14-22:13:20");
    EXPECT_TRUE(log.Has("[BBOX][WARNING] usec was not append to time string(000007)."));
}

TEST(BboxSeq, LastThreeDigitsOfATimeText)
{
    bbox_test::LogCapture log;
    EXPECT_EQ(BboxGetSeqFromTime("20231114221320-000000042"), 42u);
    EXPECT_EQ(BboxGetSeqFromTime("20231114221320-000000999"), 999u);
    EXPECT_EQ(BboxGetSeqFromTime("20231114221320-00000042"), 0u);
    EXPECT_EQ(log.Text(), "") << "a wrong length is no warning";
    // This text has the right 24 characters, but its last three are not all digits, so the
    // fallback to 0 is logged, unlike the short text above.
    EXPECT_EQ(BboxGetSeqFromTime("20231114221320-0000000x2"), 0u);
    EXPECT_TRUE(log.Has("Invalid bbox timestamp, time sequence start over."));
    EXPECT_EQ(BboxGetSeqFromTime(nullptr), 0u);
}

TEST(BboxData, SizeLimits)
{
    bbox_test::LogCapture log;
    BboxDataInfo info{};
    // 0x9FFFFF is 10485759. One byte more, 0xA00000, is refused below.
    ASSERT_EQ(BboxDataInit(&info, 0x9FFFFF), 0);
    EXPECT_EQ(info.size, 0x9FFFFFu);
    EXPECT_EQ(info.empty, 0x9FFFFFu);
    EXPECT_EQ(info.next, info.buffer);
    EXPECT_EQ(BboxDataClear(&info), 0);
    EXPECT_EQ(info.buffer, nullptr);

    EXPECT_EQ(BboxDataInit(&info, 0xA00000), -1);
    EXPECT_TRUE(log.Has("length is invalid: 10485760(1 - 10485760)."));
    EXPECT_EQ(BboxDataInit(&info, 0), -1);
    EXPECT_TRUE(log.Has("length is invalid: 0."));
    EXPECT_EQ(BboxDataInit(nullptr, 16), -1);
}

TEST(BboxData, PrintKeepsOneByteFree)
{
    bbox_test::LogCapture log;
    BboxDataInfo info{};
    ASSERT_EQ(BboxDataInit(&info, 16), 0);
    ASSERT_EQ(BboxDataPrint(&info, "%s", "123456789012345"), 0);
    // used counts the text without its terminator, so 15 characters in 16 bytes leave one byte in
    // empty.
    EXPECT_EQ(info.used, 15u);
    EXPECT_EQ(info.empty, 1u);
    EXPECT_EQ(BboxDataPrint(&info, "x"), -1);
    EXPECT_TRUE(log.Has("vsprintf_s data buffer failed(-1)"));
    EXPECT_EQ(info.used, 15u) << "counters unchanged";
    EXPECT_EQ(BboxDataPrint(&info, "%s", ""), 0) << "an empty text still fits";
    EXPECT_STREQ(info.buffer, "123456789012345");

    // Reinit keeps the buffer but starts again at its front, so the next text replaces the old
    // one. After BboxDataClear there is no buffer left, and both Reinit and Print fail.
    ASSERT_EQ(BboxDataReinit(&info), 0);
    EXPECT_EQ(info.empty, 16u);
    ASSERT_EQ(BboxDataPrint(&info, "%d-%s", 7, "ab"), 0);
    EXPECT_STREQ(info.buffer, "7-ab");
    EXPECT_EQ(BboxDataClear(&info), 0);

    EXPECT_EQ(BboxDataReinit(&info), -1);
    EXPECT_TRUE(log.Has("Invalid ptr parameter [info->buffer](NULL)."));
    EXPECT_EQ(BboxDataPrint(&info, "x"), -1);
}

TEST(BboxMalloc, ZeroSizeIsRefused)
{
    bbox_test::LogCapture log;
    EXPECT_EQ(BboxMalloc(0), nullptr);
    EXPECT_TRUE(log.Has("size is 0."));
    auto *p = static_cast<unsigned char *>(BboxMalloc(64));
    ASSERT_NE(p, nullptr);
    // The memory comes back zero-filled; callers need not clear it.
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(p[i], 0);
    }
    BboxFree(p);
    BboxFree(nullptr);
}

}  // namespace
