// FFTS and ACC starts carry at most 8 and 10 events per PMU block: a longer
// list still starts, with the first events, and a warning says how many of
// the rest were dropped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai_drv_prof_api.h"
#include "driver_fixture.h"

namespace {

using namespace analysis::vtvp::driver;

// The fixture describes a machine with one chip of platform type 0. The table-driven test below
// starts a channel through the FFTS or the ACC call with generated event lists for both modes,
// then compares the return code and the logged warnings with the row.
class ChannelStartDroppedEventsTest : public devproftest::DriverTest {
protected:
    ChannelStartDroppedEventsTest() { UseMachine(ChipsOfType(0, 1, "")); }
};

// Gives the strings "1" to n in order, so a case states only a length; 0 gives an empty list.
std::vector<std::string> Events(int n)
{
    std::vector<std::string> events;
    for (int i = 1; i <= n; ++i) {
        events.push_back(std::to_string(i));
    }
    return events;
}

TEST_F(ChannelStartDroppedEventsTest, EventsBeyondTheBlockAreReported)
{
    DrvPeripheralProfileCfg cfg;
    cfg.profDeviceId = 0;
    cfg.profChannel = 9;
    cfg.profSamplePeriod = 20;
    std::vector<uint8_t> block(88, 0);
    // cfg holds a bare pointer into block, so block has to outlive the starts in the loop.
    cfg.configData = block.data();
    cfg.configDataSize = static_cast<uint32_t>(block.size());
    struct Case {
        const char *name;
        bool acc;
        int events0, events1;
        std::vector<std::string> warnings;  // empty: none
    };
    const Case cases[] = {
        {"ffts within", false, 8, 0, {}},
        {"ffts over", false, 11, 9, {"mode:0, 3 of 11 events dropped, the block holds 8",
                                     "mode:1, 1 of 9 events dropped, the block holds 8"}},
        {"acc within", true, 10, 10, {}},
        {"acc over", true, 12, 0, {"mode:0, 2 of 12 events dropped, the block holds 10"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ClearLog();
        const int ret = c.acc ? DrvAccProfileStart(cfg, {3}, Events(c.events0), {32}, Events(c.events1))
                              : DrvFftsProfileStart(cfg, {3}, Events(c.events0), {32}, Events(c.events1));
        EXPECT_EQ(ret, 0);
        // The total catches a warning for a list that fits; in "ffts over", 11 - 8 = 3 and 9 - 8 =
        // 1 give one warning per mode.
        EXPECT_EQ(LogWith("events dropped").size(), c.warnings.size());
        for (const auto &w : c.warnings) {
            EXPECT_EQ(LogWith(w).size(), 1u) << w;
        }
    }
}

}  // namespace
