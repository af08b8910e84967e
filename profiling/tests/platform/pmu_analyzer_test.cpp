// Counter values into named metrics: the analyser's tables, column headers,
// counter-slot lookups and the formulas.
#include "pmu_analyzer.h"

#include <gtest/gtest.h>

#include <set>

#include "../prof_log_fixture.h"

namespace {

using namespace Vtvp::Collect::Platform;

// Checks how the analyser turns a metric group name and a counter index into a column name and a
// formula, and what those formulas return. The tables are static and read through the class, while
// header, count and entry lookups go through an analyser object that UnInit stops and Init starts
// again. Lookups that fail return an empty string, zero or null, and several also leave a log
// line, which the fixture's LogWith counts.
class PmuAnalyzerTest : public devproftest::ProfLogTest {};

TEST_F(PmuAnalyzerTest, TablesAfterConstruction)
{
    BaseAnalyzer analyzer;
    EXPECT_EQ(BaseAnalyzer::EventRows().size(), 70u);
    EXPECT_EQ(BaseAnalyzer::pmuFuncMap_.size(), 70u);
    EXPECT_EQ(BaseAnalyzer::aicPmuMap_.size(), 7u);
    EXPECT_TRUE(BaseAnalyzer::aivPmuMap_.empty());
    EXPECT_EQ(BaseAnalyzer::maxPmuNum_, 8);
    int byType[3] = {};
    for (const auto &[event, attr] : BaseAnalyzer::pmuFuncMap_) {
        // These are assertions because calcType indexes byType on the next step; a value outside 0
        // to 2 would write past the array.
        ASSERT_GE(attr.calcType, 0);
        ASSERT_LE(attr.calcType, 2);
        ++byType[attr.calcType];
        EXPECT_FALSE(attr.pmuName.empty()) << event;
    }
    // The three counts add up to the 70 entries of the map: 27 + 36 + 7.
    EXPECT_EQ(byType[CALC_WITH_FREQ], 27);
    EXPECT_EQ(byType[CALC_WITHOUT_FREQ], 36);
    EXPECT_EQ(byType[CALC_SELF], 7);
    // Every event of every group has a calculation entry.
    for (const auto &[group, events] : BaseAnalyzer::aicPmuMap_) {
        for (const auto &event : events) {
            EXPECT_EQ(BaseAnalyzer::pmuFuncMap_.count(event), 1u) << group << " " << event;
        }
    }
    const auto &bw = BaseAnalyzer::pmuFuncMap_.at("0x1b");
    EXPECT_EQ(bw.pmuName, "l0a_read_bw(GB/s)");
    EXPECT_EQ(bw.calcAttr.pipeFactor, 256.0F);
    EXPECT_EQ(bw.calcAttr.scalarFactor, 16.0F);
    EXPECT_EQ(BaseAnalyzer::pmuFuncMap_.at("0x180").pmuName, "ub_read_bw_vector(GB/s)");

    analyzer.UnInit();
    // maxPmuNum_ belongs to the class, not to this object, so it is read here with a single
    // analyser in the test.
    EXPECT_EQ(BaseAnalyzer::maxPmuNum_, 0);
    EXPECT_EQ(analyzer.GetMetricsPmuNum("Memory"), 0u);
    EXPECT_EQ(analyzer.GetMetricsTopName("Memory"), "");
    EXPECT_EQ(analyzer.GetMetricsFunc("Memory", 0), nullptr);
    // A stopped analyser is not spent: Init brings its lookups back on the same object.
    analyzer.Init();
    EXPECT_EQ(analyzer.GetMetricsPmuNum("Memory"), 8u);
}

TEST_F(PmuAnalyzerTest, ColumnHeaders)
{
    BaseAnalyzer analyzer;
    const std::string names[] = {"vec_ratio",  "mac_ratio",  "scalar_ratio",     "mte1_ratio",
                                 "mte2_ratio", "mte3_ratio", "icache_req_ratio", "icache_miss_rate"};
    std::string want;
    // All AI-core columns come before all vector-core ones, and each name brings its own leading
    // comma, so the header starts with ",aic_vec_ratio".
    for (const char *prefix : {",aic_", ",aiv_"}) {
        for (const auto &n : names) {
            want += prefix + n;
        }
    }
    EXPECT_EQ(analyzer.GetMetricsTopName("PipeUtilization"), want);
    EXPECT_EQ(analyzer.GetMetricsTopName("Custom:0x1,0x2"), ",aic_0x1,aic_0x2,aiv_0x1,aiv_0x2");
    // One empty item between commas empties the whole header, not just its own column, and is
    // logged once.
    EXPECT_EQ(analyzer.GetMetricsTopName("Custom:0x1,,0x2"), "");
    EXPECT_EQ(LogWith("Failed to find pmu name for").size(), 1u);
    EXPECT_EQ(analyzer.GetMetricsTopName("ScalarRatio"), "");
    EXPECT_EQ(LogWith("Failed to find metrics name for ScalarRatio").size(), 1u);
}

TEST_F(PmuAnalyzerTest, CounterSlots)
{
    BaseAnalyzer analyzer;
    // An empty custom list counts as one counter, not as none.
    EXPECT_EQ(analyzer.GetMetricsPmuNum("Custom:"), 1u);
    EXPECT_EQ(analyzer.GetMetricsPmuNum("Custom:0x1,0x2,0x3"), 3u);
    EXPECT_EQ(analyzer.GetMetricsPmuNum("ScalarRatio"), 0u);
    EXPECT_EQ(analyzer.GetMetricsPmuNum("ResourceConflictRatio"), 3u);

    struct Case {
        const char *metric;
        uint32_t index;
        const char *column;  // nullptr: no entry
    };
    // Memory has eight counters, so 0 to 7 are AI-core slots, 8 to 15 vector-core slots, and 16 is
    // the first index past both. ResourceConflictRatio has three, so index 3 already misses. A
    // custom group gives its shared entry even for index 5 with only two names listed.
    const Case cases[] = {
        {"Memory", 0, "ub_read_bw(GB/s)"},
        {"Memory", 9, "ub_write_bw(GB/s)"},  // vector-core slot 1 falls back to the AI-core list
        {"Memory", 16, nullptr},
        {"ResourceConflictRatio", 3, nullptr},
        {"NoSuchGroup", 0, nullptr},
        {"Custom:0x7,0x9", 5, "Custom:"},
    };
    for (const auto &c : cases) {
        const PmuCalculationAttr *attr = analyzer.GetMetricsFunc(c.metric, c.index);
        if (c.column == nullptr) {
            EXPECT_EQ(attr, nullptr) << c.metric << " " << c.index;
        } else {
            // Stops the test here on null, since the next step reads through the pointer.
            ASSERT_NE(attr, nullptr) << c.metric << " " << c.index;
            EXPECT_EQ(attr->pmuName, c.column);
        }
    }
    EXPECT_EQ(LogWith("Failed to find metrics pmu for NoSuchGroup").size(), 1u);
    EXPECT_EQ(analyzer.GetMetricsPmuName("0x999"), "");
}

TEST_F(PmuAnalyzerTest, Formulas)
{
    const CalculateAttr bw{256.0F, 8.0F};
    EXPECT_NEAR(PmuCalculator::CalculateWithFreq(bw, 1, 1000, 1000), 0.2384, 1e-4);
    // A zero cycle count, or a frequency of zero or below, gives 0 instead of a division by zero
    // or a negative rate.
    EXPECT_EQ(PmuCalculator::CalculateWithFreq(bw, 1, 0, 1000), 0.0F);
    EXPECT_EQ(PmuCalculator::CalculateWithFreq(bw, 1, 10, 0), 0.0F);
    EXPECT_EQ(PmuCalculator::CalculateWithFreq(bw, 1, 10, -1), 0.0F);
    // 3 / 4 is 0.75: neither the factors in bw nor the zero frequency enters this formula.
    EXPECT_EQ(PmuCalculator::CalculateWithoutFreq(bw, 3, 4, 0), 0.75F);
    EXPECT_EQ(PmuCalculator::CalculateWithoutFreq(bw, 3, 0, 0), 0.0F);
    // The count comes back unchanged, even with zero cycles and zero frequency.
    EXPECT_EQ(PmuCalculator::CalculateSelf(bw, 123, 0, 0), 123.0F);
    // The expected 6 equals 1000 / 100 / 5 times 3, where 3 is 5 / 2 rounded up; without the
    // rounding it would be 5.
    EXPECT_FLOAT_EQ(PmuCalculator::CalculateTotalTime(1000, 100.0, 5, 2), 6.0F);
    EXPECT_EQ(PmuCalculator::CalculateTotalTime(1000, 100.0, 5, -1), 0.0F);
    EXPECT_EQ(PmuCalculator::CalculateTotalTime(1000, 100.0, 0, 2), 0.0F);
    EXPECT_EQ(PmuCalculator::CalculateTotalTime(1000, 0.0, 5, 2), 0.0F);
    BaseAnalyzer analyzer;
    EXPECT_FLOAT_EQ(analyzer.GetTotalTime(1000, 100.0, 5, 2), 6.0F);
    // Each entry's function is the one its type names.
    const auto &entry = BaseAnalyzer::pmuFuncMap_.at("0xf");
    EXPECT_NEAR(entry.calcFunc(entry.calcAttr, 1, 1000, 1000), 0.2384, 1e-4);
}

}  // namespace
