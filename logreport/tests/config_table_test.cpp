// The bordered table of a device's configuration reply.
#include <gtest/gtest.h>

#include <string>

#include "kyn_fixture.h"
#include "kyn_table.h"

namespace {

// Runs KynPrintInfo with standard output captured and returns the printed text, which the tests
// compare with a golden file, measure row by row or search for item names.
std::string Table(uint16_t devId, const std::string &reply)
{
    // The call gets a writable copy, so the caller's reply stays unchanged.
    std::string text = reply;
    testing::internal::CaptureStdout();
    KynPrintInfo(devId, text.data());
    return testing::internal::GetCapturedStdout();
}

TEST(KynConfigTable, RepliesPrintAsGolden)
{
    std::string out = Table(0, "a:1,b:2|Global:INFO,Event:ENABLE,FMK:DEBUG");
    // Level entries count only under their exact keys and at their place.
    out += Table(1, "icache:256,time:12:30:01|FMK:DEBUG,Global:INFO,TS:ERROR,,HDC:INFO");
    out += Table(63, "singlecommit:1,nocolon");
    EXPECT_EQ(out, kyn_test::Golden("config_tables.txt"));
}

TEST(KynConfigTable, RowsAreSixtySevenColumnsWide)
{
    std::string out = Table(2, "a:1|Global:INFO");
    size_t start = 0;
    // Only text ended by a newline is measured, and the newline is not counted.
    for (size_t end = out.find('\n'); end != std::string::npos; end = out.find('\n', start)) {
        EXPECT_EQ(end - start, 67u) << out.substr(start, end - start);
        start = end + 1;
    }
}

TEST(KynConfigTable, KeepsAtMostFiveConfigurationItems)
{
    // Six items, one past the limit: the fifth must show, the sixth must not.
    std::string out = Table(0, "a:1,b:2,c:3,d:4,e:5,f:6");
    EXPECT_NE(out.find("| e "), std::string::npos);
    EXPECT_EQ(out.find("| f "), std::string::npos);
}

TEST(KynConfigTable, NullReplyPrintsNothing)
{
    // Table is bypassed because a std::string cannot be built from null.
    testing::internal::CaptureStdout();
    KynPrintInfo(0, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
