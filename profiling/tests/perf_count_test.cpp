// Throughput statistics: the summary line every N records, its exact text,
// refused records, short periods and ties.
#include "perf_count.h"

#include "prof_log_fixture.h"

namespace {

using Analysis::Vtvp::Common::Statistics::PerfCount;

class PerfCountTest : public devproftest::ProfLogTest {};

TEST_F(PerfCountTest, OneLinePerPeriodWithTheExactText)
{
    PerfCount perf("HdcTransport_0", 128);
    for (uint64_t i = 0; i < 256; ++i) {
        // 1 ms .. 2.27 ms per record, 1000 + i bytes
        perf.UpdatePerfInfo(0, 1000000 + i * 10000, 1000 + i);
    }
    auto lines = LogWith("moduleName: HdcTransport_0");
    ASSERT_EQ(lines.size(), 2u);
    // First period: overheads 1000000 + 10000 i for i < 128; sum 128e6 + 81280000 ns.
    EXPECT_EQ(lines[0].rfind("16777247 1 [perf_count.cpp:", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("moduleName: HdcTransport_0, overhead Min: 1000000 ns, data Min: 1000, overhead Max: "
                            "2270000 ns, data Max: 1127, overhead Avg: 1635000 ns, overhead Sum_: 209280000 ns, "
                            "package nums: 128, package size: 136128 bytes, throughput: 651.330 B/ms"),
              std::string::npos)
        << lines[0];
    // The second period starts afresh.
    EXPECT_NE(lines[1].find("overhead Min: 2280000 ns, data Min: 1128,"), std::string::npos) << lines[1];
}

TEST_F(PerfCountTest, RefusedRecordsShortPeriodsAndTies)
{
    PerfCount perf("m", 2);
    perf.UpdatePerfInfo(5, 4, 100);
    EXPECT_EQ(LogWith("[UpdatePerfInfo] startTime:5ns is larger than endTime:4ns").size(), 1u);
    perf.UpdatePerfInfo(0, 100, 1);
    perf.UpdatePerfInfo(0, 100, 2);  // period of 200 ns: no line, but reset
    EXPECT_TRUE(LogWith("moduleName").empty());
    perf.OutPerfInfo("");
    EXPECT_TRUE(LogWith("moduleName").empty()) << "nothing recorded since the reset";

    PerfCount manual("manual");
    manual.UpdatePerfInfo(0, 2000000, 7);
    manual.UpdatePerfInfo(10, 2000010, 9);
    EXPECT_TRUE(LogWith("moduleName").empty()) << "no frequency: never prints by itself";
    manual.OutPerfInfo("");
    auto lines = LogWith("moduleName: manual,");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("data Min: 7, overhead Max: 2000000 ns, data Max: 7,"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("throughput: 4.000 B/ms"), std::string::npos);
    manual.OutPerfInfo("other");
    EXPECT_EQ(LogWith("moduleName: other,").size(), 1u);
}

}  // namespace
