// The analyser tables outlive every analyser: what one analyser handed out
// stays usable after later analysers come and go, on any thread.
#include "pmu_analyzer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "driver_fixture.h"
#include "platform_interface.h"

namespace {

using namespace Vtvp::Collect::Platform;

// Checks that calculation entries, which callers hold as bare pointers, stay valid when analysers
// are replaced or stopped. The first test keeps two pointers across a second chip start and
// another analyser's UnInit, then reads and calls through them. The others show that stopping one
// analyser leaves its neighbour working, and that four threads can build and drop analysers at
// once.
class PmuAnalyzerLifetimeTest : public devproftest::DriverTest {};

TEST_F(PmuAnalyzerLifetimeTest, SecondAnalyserLeavesTheFirstsEntriesValid)
{
    devproftest::TestChip chip({PLATFORM_TASK_SWITCH}, 8);
    ASSERT_EQ(chip.InitOnlineAnalyzer(), 0);
    const PmuCalculationAttr *bw = chip.GetMetricsFunc("Memory", 4);  // 0xf
    const PmuCalculationAttr *custom = chip.GetMetricsFunc("Custom:0x1", 0);
    ASSERT_NE(bw, nullptr);
    ASSERT_NE(custom, nullptr);

    // A second start replaces the analyser; a stray one is made and undone.
    ASSERT_EQ(chip.InitOnlineAnalyzer(), 0);
    {
        BaseAnalyzer other;
        other.UnInit();
    }
    EXPECT_EQ(bw->pmuName, "l2_read_bw(GB/s)");
    // The expected value is 256,000,000 / 2^30, about 0.23842, so the rounded 0.2384 needs the
    // tolerance.
    EXPECT_NEAR(bw->calcFunc(bw->calcAttr, 1, 1000, 1000), 0.2384, 1e-4);
    EXPECT_EQ(custom->pmuName, "Custom:");
    // Comparing pointers, not contents, shows that the restart did not build a second copy of the
    // entry.
    EXPECT_EQ(chip.GetMetricsFunc("Memory", 4), bw);
    EXPECT_EQ(chip.GetMetricsPmuNum("Memory"), 8u);
}

TEST_F(PmuAnalyzerLifetimeTest, UnInitStopsOnlyThatAnalyser)
{
    BaseAnalyzer kept;
    BaseAnalyzer stopped;
    stopped.UnInit();
    EXPECT_EQ(stopped.GetMetricsFunc("Memory", 0), nullptr);
    EXPECT_EQ(stopped.GetMetricsPmuNum("Memory"), 0u);
    ASSERT_NE(kept.GetMetricsFunc("Memory", 0), nullptr);
    EXPECT_EQ(kept.GetMetricsFunc("Memory", 9)->pmuName, "ub_write_bw(GB/s)");
    // The expected column is 29 characters long with its leading comma, so the columns after it
    // are not compared.
    EXPECT_EQ(kept.GetMetricsTopName("ResourceConflictRatio").substr(0, 29), ",aic_vec_bankgroup_cflt_ratio");
}

TEST_F(PmuAnalyzerLifetimeTest, AnalysersOnManyThreads)
{
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so no lock is needed, and the elements are read
    // after the joins.
    std::vector<int> good(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&good, t] {
            for (int i = 0; i < 50; ++i) {
                BaseAnalyzer analyzer;
                const PmuCalculationAttr *attr = analyzer.GetMetricsFunc("L2Cache", 1);
                if (attr != nullptr && attr->pmuName == "write_cache_miss_allocate") {
                    ++good[t];
                }
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(good, std::vector<int>(4, 50));
}

}  // namespace
