// The chip's platform type as read from the driver, the defaults that go
// with it and the L2-cache option adapter.
#include "config_manager.h"

#include <gtest/gtest.h>

#include <set>

#include "driver_fixture.h"
#include "profile_params.h"

namespace {

using Analysis::Vtvp::Common::Config::AIC_TYPE;
using Analysis::Vtvp::Common::Config::ConfigManager;
using Analysis::Vtvp::Common::Config::FREQUENCY_TYPE;
using Analysis::Vtvp::Common::Config::L2_CACHE_METRICS_EVENTS_MAP;
using Analysis::Vtvp::Common::Config::L2_CACHE_PLATFORM_METRICS_MAP;
using Analysis::Vtvp::Common::Config::PlatformDefaultsBegin;
using Analysis::Vtvp::Common::Config::PlatformDefaultsEnd;
using analysis::vtvp::message::ProfileParams;

// Each test writes a machine description, has the process-wide configuration manager read it
// through RereadChip, and then queries that same manager through Config(). Because the manager is
// shared state, what one step read stays visible to the next until another read succeeds, and
// several tests rely on that order.
class ConfigManagerTest : public devproftest::DriverTest {
protected:
    ConfigManager &Config() { return *ConfigManager::instance(); }
};

TEST_F(ConfigManagerTest, TablesAgreeWithTheirRows)
{
    EXPECT_EQ(PlatformDefaultsEnd() - PlatformDefaultsBegin(), 10);
    EXPECT_EQ(FREQUENCY_TYPE.size(), 10u);
    EXPECT_EQ(AIC_TYPE.size(), 10u);
    EXPECT_EQ(L2_CACHE_PLATFORM_METRICS_MAP.size(), 8u);
    EXPECT_EQ(L2_CACHE_METRICS_EVENTS_MAP.size(), 3u);
    // insert().second is false for a type already seen, so two rows with the same platform type
    // fail here.
    std::set<uint32_t> seen;
    for (auto *row = PlatformDefaultsBegin(); row != PlatformDefaultsEnd(); ++row) {
        EXPECT_TRUE(seen.insert(row->type).second) << row->type;
        // A null metric marks a row without L2-cache events; any other has to name an entry of the
        // events map, or looking up its events would find nothing.
        if (row->l2CacheMetric != nullptr) {
            EXPECT_EQ(L2_CACHE_METRICS_EVENTS_MAP.count(row->l2CacheMetric), 1u) << row->type;
        }
    }
    for (const auto &[metric, events] : L2_CACHE_METRICS_EVENTS_MAP) {
        // Seven commas separate eight events, the length every metric's list must have.
        EXPECT_EQ(std::count(events.begin(), events.end(), ','), 7) << metric;
    }
}

TEST_F(ConfigManagerTest, TypeDecidesFrequenciesL2CacheAndLlc)
{
    struct Case {
        int type;
        const char *frq;
        const char *aic;
        const char *l2;  // nullptr: no L2-cache events
        bool llc;
    };
    const Case cases[] = {
        {0, "19.2", "680", nullptr, false},
        {1, "100", "800", "0x5b,0x59,0x5c,0x7d,0x7e,0x71,0x79,0x7c", true},
        {2, "38.4", "960", "0x78,0x79,0x77,0x71,0x6a,0x6c,0x74,0x62", true},
        {3, "", "", nullptr, false},
        {5, "50", "800", "0xF6,0xFB,0xFC,0xBF,0x90,0x91,0x9C,0x9D", true},
        {11, "48", "1250", "0xF6,0xFB,0xFC,0xBF,0x90,0x91,0x9C,0x9D", true},
        {12, "38.4", "1250", "0x78,0x79,0x77,0x71,0x6a,0x6c,0x74,0x62", true},
        {15, "50", "800", nullptr, true},
    };
    for (const auto &c : cases) {
        UseMachine(ChipsOfType(c.type));
        // Touching the manager before the log is cleared keeps anything its creation may log out
        // of the counts below.
        Config();
        ClearLog();
        ASSERT_EQ(RereadChip(), 0) << c.type;
        EXPECT_EQ(Config().GetPlatformType(), c.type);
        EXPECT_EQ(Config().GetChipIdStr(), std::to_string(c.type));
        EXPECT_EQ(Config().GetFrequency(), c.frq) << c.type;
        EXPECT_EQ(Config().GetAicDefFrequency(), c.aic) << c.type;
        EXPECT_EQ(Config().IsDriverSupportLlc(), c.llc) << c.type;
        // The text "kept" shows whether the call wrote to its argument: for a type without
        // L2-cache events it must return -1 and leave the string as it was.
        std::string events = "kept";
        EXPECT_EQ(Config().GetL2cacheEvents(events), c.l2 != nullptr ? 0 : -1) << c.type;
        EXPECT_EQ(events, c.l2 != nullptr ? c.l2 : "kept") << c.type;
        if (c.l2 == nullptr) {
            EXPECT_EQ(LogWith("Invalid platform type " + std::to_string(c.type) + " for l2 cache").size(), 1u);
        }
        EXPECT_EQ(LogWith("Success to get chip id: " + std::to_string(c.type) + ".").size(), 1u);
    }
}

TEST_F(ConfigManagerTest, ChipTypeIsBitsEightToFifteen)
{
    // 0x7f0b2a shifted right by 8 is 0x7f0b, and its low byte 0x0b is 11; the set bits above and
    // below must not leak into the type.
    UseMachine("[machine]\nhal_info.0.1 = 0x7f0b2a\n[chip 0]\n");
    ASSERT_EQ(RereadChip(), 0);
    EXPECT_EQ(Config().GetPlatformType(), 11);
    EXPECT_EQ(Config().GetFrequency(), "48");
}

TEST_F(ConfigManagerTest, DeviceChoiceAndDriverShortfalls)
{
    // No device listed: device 0 is asked all the same.
    Config();
    ClearLog();
    UseMachine(ChipsOfType(7));
    // A count query that answers 65534 is taken as no devices, yet the type 7 of device 0 is still
    // found.
    Force("drvGetDevNum=65534");
    ASSERT_EQ(RereadChip(), 0);
    EXPECT_EQ(Config().GetPlatformType(), 7);
    EXPECT_EQ(LogWith("Get device num 0.").size(), 1u);

    // The first usable device's query fails: the second one answers.
    UseMachine("[chip 0]\nhal_info.0.1 = 256\n[chip 1]\nhal_info.0.1 = 1024\n");
    // 256 is 1 << 8 and 1024 is 4 << 8, so type 4 proves the answer came from device 1 and not
    // from device 0, whose query is forced to fail.
    Force("halGetDeviceInfo@0=5");
    ASSERT_EQ(RereadChip(), 0);
    EXPECT_EQ(Config().GetPlatformType(), 4);

    // A driver without the query: the helper type and its defaults.
    UseMachine("[chip 0]\n");
    // The failure forced for device 0 has to be lifted, so that the missing key alone leads to the
    // helper type 2.
    Force("");
    ASSERT_EQ(RereadChip(), 0);
    EXPECT_EQ(Config().GetPlatformType(), 2);
    EXPECT_EQ(Config().GetFrequency(), "38.4");
    EXPECT_EQ(Config().GetAicDefFrequency(), "960");

    // Every device lost: the earlier facts stay, Init fails.
    UseMachine("[machine]\nhal_info.0.1 = 1280\ndevice_status = 4\n[chip 0]\n[chip 1]\n");
    ClearLog();
    EXPECT_EQ(RereadChip(), -1);
    EXPECT_EQ(LogWith("Failed to get chip id.").size(), 1u);
    // The type 2 is left from the step before; 1280 would have been type 5. The failed read also
    // leaves the manager uninitialised, so the plain Init below tries again and fails again.
    EXPECT_EQ(Config().GetPlatformType(), 2);
    EXPECT_EQ(Config().Init(), -1);

    UseMachine(ChipsOfType(5));
    EXPECT_EQ(Config().Init(), 0);
    // A second Init on an initialised manager answers 0 and only logs, which is why RereadChip
    // calls Uninit first.
    EXPECT_EQ(Config().Init(), 0);
    EXPECT_EQ(LogWith("ConfigManager has been inited").size(), 1u);
}

TEST_F(ConfigManagerTest, L2CacheAdapterAndVersionMetrics)
{
    UseMachine(ChipsOfType(2));
    ASSERT_EQ(RereadChip(), 0);
    auto params = std::make_shared<ProfileParams>();
    // With the switch off and no npuEvents, the adapter has nothing to turn on and leaves both
    // fields alone.
    params->l2CacheTaskProfiling = "off";
    Config().KyprofL2CacheAdapter(params);
    EXPECT_EQ(params->l2CacheTaskProfiling, "off");
    EXPECT_EQ(params->l2CacheTaskProfilingEvents, "");

    params->npuEvents = "0x1,0x2";
    Config().KyprofL2CacheAdapter(params);
    EXPECT_EQ(params->l2CacheTaskProfiling, "on");
    EXPECT_EQ(params->l2CacheTaskProfilingEvents, "0x1,0x2");

    // Nothing is changed between the two calls, yet the second replaces "0x1,0x2" with the list of
    // type 2: custom events hold for one call, after which a switch that is on gets the platform's
    // own events.
    Config().KyprofL2CacheAdapter(params);
    EXPECT_EQ(params->l2CacheTaskProfilingEvents, "0x78,0x79,0x77,0x71,0x6a,0x6c,0x74,0x62");

    UseMachine(ChipsOfType(15));
    ASSERT_EQ(RereadChip(), 0);
    // The switch is still "on" from above; type 15 has no L2-cache events, so the adapter turns it
    // off and warns instead of failing.
    Config().KyprofL2CacheAdapter(params);
    EXPECT_EQ(params->l2CacheTaskProfiling, "off");
    EXPECT_EQ(LogWith("The platform is invalid for l2 cache, l2 cache data will not be collected").size(), 1u);

    // Only the pair of type and metric decides: type 15 keeps PipeUtilization, type 5 changes it
    // to PipeUtilizationExct, and Memory stays as it is even on type 5.
    std::string metric = "PipeUtilization";
    Config().GetVersionSpecificMetrics(metric);
    EXPECT_EQ(metric, "PipeUtilization");
    UseMachine(ChipsOfType(5));
    ASSERT_EQ(RereadChip(), 0);
    Config().GetVersionSpecificMetrics(metric);
    EXPECT_EQ(metric, "PipeUtilizationExct");
    metric = "Memory";
    Config().GetVersionSpecificMetrics(metric);
    EXPECT_EQ(metric, "Memory");
}

TEST_F(ConfigManagerTest, PerfDataFolders)
{
    EXPECT_EQ(Config().GetDefaultWorkDir(), "/var/log/npu/profiling/");
    EXPECT_EQ(Config().GetPerfDataDir(0), "/var/log/npu/profiling/0");
    // The device id is appended without a range check, so a negative one still gives a path.
    EXPECT_EQ(Config().GetPerfDataDir(-1), "/var/log/npu/profiling/-1");
}

}  // namespace
