// The feature tables: sizes, exact-name lookups, row order and the switch
// word's bits.
#include "platform_feature.h"

#include <gtest/gtest.h>

namespace {

using namespace Vtvp::Collect::Platform;

// Two tests pin the lookup tables that turn metric names, switch names and switch-word bits into
// features. The first covers the tables keyed by name, the second walks the one keyed by bit mask
// and counts how many bits lead to the same feature.
TEST(PlatformFeatureTables, SizesAndRowsThatCallersRelyOn)
{
    EXPECT_EQ(METRIC_FEATURE_MAP.size(), 11u);
    EXPECT_EQ(PLATFORM_FEATURE_MAP.size(), 25u);
    EXPECT_EQ(PLATFORM_BITE_MAP.size(), 15u);
    EXPECT_EQ(METRIC_FEATURE_MAP.at("PipeStallCycle"), 14u);
    EXPECT_EQ(METRIC_FEATURE_MAP.count("pipeStallCycle"), 0u);
    // Comparing whole vectors fixes the order of the features as well as their presence.
    EXPECT_EQ(PLATFORM_FEATURE_MAP.at("sys_interconnection_freq"),
              (std::vector<PlatformFeature>{PLATFORM_SYS_INTERCONNECTION_55, PLATFORM_SYS_INTERCONNECTION_54}));
    EXPECT_EQ(PLATFORM_FEATURE_MAP.at("sys_hardware_mem_freq").size(), 4u);
    EXPECT_EQ(PLATFORM_FEATURE_MAP.at("sys_lp"), PLATFORM_FEATURE_MAP.at("sys_lp_freq"));
    EXPECT_EQ(PLATFORM_FEATURE_MAP.at("host_sys_usage"), PLATFORM_FEATURE_MAP.at("host_sys_usage_freq"));
    EXPECT_EQ(PLATFORM_FEATURE_MAP.at("llc_profiling"), (std::vector<PlatformFeature>{PLATFORM_SYS_HARDWARE_MEM_LLC}));
}

TEST(PlatformFeatureTables, SwitchWordBits)
{
    int trace = 0;
    int schedule = 0;
    for (const auto &[mask, feature] : PLATFORM_BITE_MAP) {
        // mask & (mask - 1) clears the lowest set bit: 0x4 & 0x3 is 0, while 0x6 & 0x5 would leave
        // 0x4.
        EXPECT_EQ(mask & (mask - 1), 0u) << std::hex << mask << " is one bit";
        // The comparison adds 1 or 0, so several bits may share one feature.
        trace += feature == PLATFORM_TASK_TRACE;
        schedule += feature == PLATFORM_TASK_FWK_SCHEDULE;
    }
    EXPECT_EQ(trace, 4);
    EXPECT_EQ(schedule, 2);
    EXPECT_EQ(PLATFORM_BITE_MAP.at(0x4), PLATFORM_TASK_SWITCH_BIT_4);
    EXPECT_EQ(PLATFORM_BITE_MAP.at(0x1000000), PLATFORM_TASK_FWK_SCHEDULE);
    // These bits have no row, so at() would throw for them; a walk over a switch word has to allow
    // for that.
    for (uint64_t absent : {0x400ULL, 0x8000ULL, 0x800000ULL, 0x2000000ULL}) {
        EXPECT_EQ(PLATFORM_BITE_MAP.count(absent), 0u) << std::hex << absent;
    }
}

}  // namespace
