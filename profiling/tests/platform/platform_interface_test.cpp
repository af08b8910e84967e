// The base chip description: metric groups to PMU events, custom event
// lists, subscription and the registry.
#include "platform_interface.h"

#include <gtest/gtest.h>

#include "driver_fixture.h"

namespace {

using namespace Vtvp::Collect::Platform;

// The tests build chip descriptions directly, either the plain base class or a TestChip with
// chosen features, and query them without going through the platform facade. The last test works
// on the static registry instead, which creates descriptions from factories keyed by platform
// type. The fixture supplies the log that the failure cases are checked against.
class PlatformInterfaceTest : public devproftest::DriverTest {};

TEST_F(PlatformInterfaceTest, MetricGroupsNeedTheirFeature)
{
    devproftest::TestChip chip({PLATFORM_METRIC_PIPE_STALL_CYCLE, PLATFORM_METRIC_L2_CACHE}, 8);
    std::string events = "kept";
    // The chip lacks the feature behind this metric, so the call fails and leaves the output
    // string untouched.
    EXPECT_EQ(chip.GetAiPmuMetrics("PipeUtilization", events), -1);
    EXPECT_EQ(events, "kept");
    EXPECT_EQ(chip.GetAiPmuMetrics("PipeStallCycle", events), 0);
    EXPECT_EQ(events, "0x12c,0x49,0x4a,0x9,0x302,0xc,0xd,0x303");
    EXPECT_EQ(chip.GetAiPmuMetrics("L2Cache", events), 0);
    EXPECT_EQ(events, INTERFACE_L2CACHE);
    // This is a task feature and not a metric group, so it has no events: the answer is empty and
    // the log names the feature by its number, 7.
    EXPECT_EQ(chip.GetMetricsValue(PLATFORM_TASK_L2_CACHE), "");
    EXPECT_EQ(LogWith("Failed to find [7] metrics function").size(), 1u);
    EXPECT_EQ(chip.PmuMetricsToFeature("pipeStallCycle"), PLATFORM_FEATURE_NONE);
}

TEST_F(PlatformInterfaceTest, EveryMetricGroupHasItsEvents)
{
    // GetMetricsValue asks for no supported feature, unlike GetAiPmuMetrics, so the bare base
    // class can answer for every group.
    PlatformInterface base;
    // PIPE_STALL_CYCLE and PIPELINE_EXECUTE_UTILIZATION share one event list, and SCALAR_RATIO is
    // a known group whose list is empty.
    const std::pair<PlatformFeature, const char *> groups[] = {
        {PLATFORM_METRIC_ARITHMETIC_UTILIZATION, INTERFACE_AIRTHMETICUTILIZATION},
        {PLATFORM_METRIC_PIPE_UTILIZATION, INTERFACE_PIPEUTILIZATION},
        {PLATFORM_METRIC_PIPE_UTILIZATION_EXCT, INTERFACE_PIPEUTILIZATIONEXCT},
        {PLATFORM_METRIC_PIPELINE_EXECUTE_UTILIZATION, INTERFACE_PIPELINEEXECUTEUTILIZATION},
        {PLATFORM_METRIC_PIPE_STALL_CYCLE, INTERFACE_PIPELINEEXECUTEUTILIZATION},
        {PLATFORM_METRIC_RESOURCE_CONFLICT_RATIO, INTERFACE_RESOURCECONFLICTRATIO},
        {PLATFORM_METRIC_MEMORY, INTERFACE_MEMORY},
        {PLATFORM_METRIC_MEMORY_L0, INTERFACE_MEMORYL0},
        {PLATFORM_METRIC_MEMORY_UB, INTERFACE_MEMORYUB},
        {PLATFORM_METRIC_L2_CACHE, INTERFACE_L2CACHE},
        {PLATFORM_METRIC_SCALAR_RATIO, ""},
    };
    for (const auto &[feature, events] : groups) {
        EXPECT_EQ(base.GetMetricsValue(feature), events) << feature;
    }
    EXPECT_EQ(base.GetL2CacheEvents(), INTERFACE_L2CACHEEVENT);
    EXPECT_EQ(base.GetMaxMonitorNumber(), 8);
    EXPECT_EQ(base.GetAicDefaultFreq(), "");
}

TEST_F(PlatformInterfaceTest, CustomListsAreLowerCasedAndValidated)
{
    PlatformInterface base;
    std::string events = "kept";
    // The "Custom:" prefix is cut off, and both the digits and the 0X marker come back in lower
    // case.
    EXPECT_EQ(base.GetAiPmuMetrics("Custom:0X1A,0xB", events), 0);
    EXPECT_EQ(events, "0x1a,0xb");
    events = "kept";
    EXPECT_EQ(base.GetAiPmuMetrics("Custom:0xZZ", events), -1);
    EXPECT_EQ(events, "kept");
    // The message quotes the request as it was given, before lower-casing.
    EXPECT_EQ(LogWith("The aic_metrics[Custom:0xZZ] of input config is invalid").size(), 1u);
}

TEST_F(PlatformInterfaceTest, SubscriptionAndAnalyser)
{
    devproftest::TestChip chip({PLATFORM_TASK_SWITCH}, 8);
    chip.SetSubscribeFeature();
    EXPECT_TRUE(chip.FeatureIsSupport(PLATFORM_SUBSCRIBED));
    // Subscribing swaps the two features: SUBSCRIBED is added and UNSUBSCRIBED is removed where it
    // was present.
    devproftest::TestChip subscribed({PLATFORM_UNSUBSCRIBED}, 8);
    subscribed.SetSubscribeFeature();
    EXPECT_FALSE(subscribed.FeatureIsSupport(PLATFORM_UNSUBSCRIBED));
    EXPECT_TRUE(subscribed.FeatureIsSupport(PLATFORM_SUBSCRIBED));

    // Until InitOnlineAnalyzer has run, the analyser queries give neutral answers (0, nullptr,
    // 0.0) instead of failing; the same GetTotalTime arguments give 6.0 afterwards.
    EXPECT_EQ(chip.GetMetricsPmuNum("Memory"), 0u);
    EXPECT_EQ(chip.GetMetricsFunc("Memory", 0), nullptr);
    EXPECT_EQ(chip.GetTotalTime(1000, 100.0, 5, 2), 0.0F);
    ASSERT_EQ(chip.InitOnlineAnalyzer(), 0);
    EXPECT_EQ(chip.GetMetricsPmuNum("Memory"), 8u);
    EXPECT_FLOAT_EQ(chip.GetTotalTime(1000, 100.0, 5, 2), 6.0F);
    // The comma is part of the searched text, so the name must follow a separator in the joined
    // list.
    EXPECT_NE(chip.GetMetricsTopName("Memory").find(",aic_ub_read_bw(GB/s)"), std::string::npos);
}

TEST_F(PlatformInterfaceTest, Registry)
{
    PlatformReflection::platformMap_.clear();
    EXPECT_EQ(PlatformReflection::CreatePlatformClass(PLATFORM_TYPE_HELPER), nullptr);
    int made = 0;
    // The factory refers to the local variable made, while the map is static and outlives the
    // test; the clear() at the end drops it in time.
    PlatformReflection::platformMap_[PLATFORM_TYPE_HELPER] = [&made] {
        ++made;
        return std::make_shared<PlatformInterface>();
    };
    EXPECT_NE(PlatformReflection::CreatePlatformClass(PLATFORM_TYPE_HELPER), nullptr);
    EXPECT_EQ(made, 1);
    // Calling an empty std::function would throw, so an entry without a factory has to be answered
    // with nullptr before the call.
    PlatformReflection::platformMap_[PLATFORM_TYPE_STORK] = nullptr;
    EXPECT_EQ(PlatformReflection::CreatePlatformClass(PLATFORM_TYPE_STORK), nullptr);
    // The return type is spelled out because a body that only throws would be deduced as void,
    // which does not convert to the map's factory type.
    PlatformReflection::platformMap_[PLATFORM_TYPE_LINNET] = []() -> std::shared_ptr<PlatformInterface> {
        throw std::bad_alloc();
    };
    EXPECT_EQ(PlatformReflection::CreatePlatformClass(PLATFORM_TYPE_LINNET), nullptr);
    // One line in all: the exception is caught and logged, while the empty factory above gives
    // nullptr without this message.
    EXPECT_EQ(LogWith("make shared failed, message:").size(), 1u);
    PlatformReflection::platformMap_.clear();
}

}  // namespace
