// The platform facade against the driver stand-in: run side, defaults
// without a chip description, the driver-channel gate, the driver calls
// looked up by name and the QoS streams. Each test runs in a process of its
// own, so each sees a fresh facade.
#include "platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "driver_fixture.h"
#include "fresh_process.h"

namespace {

using namespace Vtvp::Collect::Platform;
using Analysis::Vtvp::Common::Platform::Platform;
using Analysis::Vtvp::Common::Platform::ZentraHalAdaptor;

// The tests drive the process-wide facade through P(): the fixture writes a machine description
// and may register a chip description, Init loads it, and the queries then answer from it or fall
// back to defaults. Uninit, which ForgetChips also calls, drops the description, so the order of
// these calls decides what a query sees. The QoS tests at the end reuse this fixture with a chip
// that supports streams.
class PlatformTest : public devproftest::DriverTest {
protected:
    Platform &P() { return *Platform::instance(); }
};

TEST_F(PlatformTest, RunSideFromTheDriver)
{
    EXPECT_FALSE(P().RunSocSide());
    EXPECT_FALSE(P().PlatformIsSocSide());
    EXPECT_FALSE(P().PlatformIsRpcSide());
    // A result of 65534 still counts as success and gives platform 2, which is not the SoC side;
    // another error such as 9 makes the call fail.
    Force("drvGetPlatformInfo=65534");
    EXPECT_EQ(P().PlatformInitByDriver(), 0);
    EXPECT_EQ(P().GetPlatform(), 2u);
    EXPECT_FALSE(P().RunSocSide());
    Force("drvGetPlatformInfo=9");
    EXPECT_EQ(P().PlatformInitByDriver(), -1);
    EXPECT_EQ(LogWith("get platform info failed.").size(), 1u);
    // Forced results override the machine description, so they have to go before its platform key
    // can take effect.
    Force("");
    UseMachine("[machine]\nplatform = ep\n[chip 0]\n");
    EXPECT_EQ(P().PlatformInitByDriver(), 0);
    EXPECT_TRUE(P().PlatformIsRpcSide());
    EXPECT_FALSE(P().RunSocSide());
    EXPECT_EQ(LogWith("Set runSide: 1").size(), 1u);
    // SetPlatformSoc changes what PlatformIsSocSide reports, but RunSocSide keeps to the side read
    // from the driver until PlatformInitByDriver runs again.
    P().SetPlatformSoc();
    EXPECT_TRUE(P().PlatformIsSocSide());
    EXPECT_FALSE(P().RunSocSide());
    UseMachine("[machine]\nplatform = rc\n[chip 0]\n");
    EXPECT_EQ(P().PlatformInitByDriver(), 0);
    EXPECT_TRUE(P().RunSocSide());

    EXPECT_FALSE(P().PlatformIsNeedHelperServer());
    P().SetPlatformHelperHostSide();
    EXPECT_TRUE(P().PlatformIsNeedHelperServer());
    P().EnableRpcHelper();
    EXPECT_TRUE(P().CheckIfRpcHelper());
    EXPECT_FALSE(P().PlatformIsHelperHostSide());
    // Enabling the RPC helper was not enough for the helper host side; the answer turns true only
    // once the device count query gives 65534.
    Force("drvGetDevNum=65534");
    EXPECT_TRUE(P().PlatformIsHelperHostSide());
}

TEST_F(PlatformTest, WithoutAChipDescriptionEverythingIsAllowed)
{
    ForgetChips(2);
    // A missing chip description is logged as a failure, yet Init returns 0, so callers carry on
    // with the permissive defaults checked below.
    ASSERT_EQ(P().Init(), 0);
    EXPECT_EQ(LogWith("Profiling platform init failed").size(), 1u);
    EXPECT_EQ(LogWith("Profiling platform type: 2").size(), 1u);
    EXPECT_FALSE(P().CheckIfPlatformExist());
    EXPECT_TRUE(P().CheckIfSupport(PLATFORM_TASK_TRACE));
    // Without a description even an unknown switch name is allowed; with one, as the next test
    // shows, the same name is refused.
    EXPECT_TRUE(P().CheckIfSupport("no_such_switch"));
    EXPECT_EQ(P().GetMaxMonitorNumber(), 8);
    EXPECT_EQ(P().PmuToFeature("L2Cache"), PLATFORM_FEATURE_NONE);
    EXPECT_EQ(P().InitOnlineAnalyzer(), -1);
    EXPECT_EQ(P().GetMetricsPmuNum("Memory"), 0u);
    EXPECT_EQ(P().GetMetricsTopName("Memory"), "");
    EXPECT_EQ(P().GetMetricsFunc("Memory", 0), nullptr);
    EXPECT_EQ(P().GetTotalTime(1, 1.0, 1, 1), 0.0F);
    std::string events = "kept";
    // Event lists have no default to fall back on, so this query fails where the feature checks
    // above say yes.
    EXPECT_EQ(P().GetAicoreEvents("Memory", events), -1);
    EXPECT_EQ(LogWith("Get platform instances info failed.").size(), 1u);
    // No result to check: the call only has to get through without a description to work on.
    P().SetSubscribeFeature();
}

TEST_F(PlatformTest, AChipDescriptionAnswers)
{
    DescribeChip(7, {PLATFORM_SYS_HARDWARE_MEM_LLC, PLATFORM_METRIC_MEMORY, PLATFORM_UNSUBSCRIBED}, 6);
    ASSERT_TRUE(P().CheckIfPlatformExist());
    EXPECT_EQ(P().GetPlatformType(), 7);
    EXPECT_TRUE(P().CheckIfSupport("llc_profiling"));
    // This switch stands for four features and the chip has only three in all, so supporting some
    // of them is enough.
    EXPECT_TRUE(P().CheckIfSupport("sys_hardware_mem_freq"));
    EXPECT_FALSE(P().CheckIfSupport("sys_lp"));
    EXPECT_EQ(P().CheckIfSupport("sys_lp"), P().CheckIfSupport("sys_lp_freq"));
    EXPECT_FALSE(P().CheckIfSupport("no_such_switch"));
    EXPECT_EQ(P().GetMaxMonitorNumber(), 6);
    EXPECT_EQ(P().PmuToFeature("Memory"), PLATFORM_METRIC_MEMORY);
    std::string events;
    EXPECT_EQ(P().GetAicoreEvents("Memory", events), 0);
    EXPECT_EQ(events, INTERFACE_MEMORY);
    // The chip has the feature for Memory but not for MemoryL0, so the facade passes on the
    // refusal of the description.
    EXPECT_EQ(P().GetAicoreEvents("MemoryL0", events), -1);
    P().SetSubscribeFeature();
    EXPECT_TRUE(P().CheckIfSupport(PLATFORM_SUBSCRIBED));
    EXPECT_FALSE(P().CheckIfSupport(PLATFORM_UNSUBSCRIBED));
    ASSERT_EQ(P().InitOnlineAnalyzer(), 0);
    EXPECT_EQ(P().GetMetricsPmuNum("Memory"), 8u);
    ASSERT_NE(P().GetMetricsFunc("Memory", 1), nullptr);
    // The index counts from 0 within the metric group, so 1 is the second entry.
    EXPECT_EQ(P().GetMetricsFunc("Memory", 1)->pmuName, "ub_write_bw(GB/s)");

    ClearLog();
    // DescribeChip has already initialised the facade; a repeated Init succeeds, logs a line and
    // keeps the description until Uninit drops it.
    EXPECT_EQ(P().Init(), 0);
    EXPECT_EQ(LogWith("Profiling platform has been inited.").size(), 1u);
    EXPECT_EQ(P().Uninit(), 0);
    EXPECT_FALSE(P().CheckIfPlatformExist());
}

// Queries keep their own copy of the chip description, so one dropped by
// Uninit meanwhile is never used after it is freed.
TEST_F(PlatformTest, QueriesWhileTheDescriptionComesAndGoes)
{
    // DescribeChip leaves its factory registered, so each Init in the loop below can build the
    // description anew.
    DescribeChip(7, {PLATFORM_TASK_TRACE}, 4);
    std::atomic<bool> stop{false};
    std::atomic<int> answers{0};
    std::thread asker([&] {
        while (!stop.load()) {
            const uint16_t monitors = P().GetMaxMonitorNumber();
            const bool trace = P().CheckIfSupport("task_trace");
            // Either the description (4 monitors) or none (8, everything).
            EXPECT_TRUE(monitors == 4 || monitors == 8) << monitors;
            // True in both states: the description lists the feature, and without a description
            // everything is allowed.
            EXPECT_TRUE(trace);
            answers.fetch_add(1);
        }
    });
    for (int i = 0; i < 200; ++i) {
        P().Uninit();
        ASSERT_EQ(P().Init(), 0);
    }
    // The 200 rounds may be over before the other thread has had a turn; waiting for one answer
    // makes sure that at least one query was checked.
    while (answers.load() == 0) {
        std::this_thread::yield();
    }
    stop.store(true);
    asker.join();
    EXPECT_TRUE(P().CheckIfPlatformExist());
}

TEST_F(PlatformTest, DriverChannelGate)
{
    // Before Init nothing of the driver's looked-up calls is known: only a
    // process that has never initialised the platform shows it, so the
    // check runs in a fresh child of its own.
    ForgetChips(2, "hal_api_version = 467734\n");
    // The child inherits the machine with version 467734 and type 2, which is usable once Init has
    // run, so only the missing Init can explain the refusal.
    devproftest::InFreshProcess(tree_, [this] { EXPECT_FALSE(P().CheckIfSupportZdprof(0)); });
    ASSERT_EQ(P().Init(), 0);
    struct Case {
        const char *version;  // nullptr: the driver does not report one
        int type;
        int splitMode;
        bool usable;
    };
    // 467734 is enough where 467733 is not, and an unreported version counts as too old. Type 0 is
    // refused even with a recent driver. Split mode 1 rules out types 1 and 4 but leaves type 7
    // usable.
    const Case cases[] = {
        {"467733", 2, 0, false}, {"467734", 2, 0, true},  {"467734", 0, 0, false}, {nullptr, 7, 0, false},
        {"467734", 4, 1, false}, {"467734", 1, 1, false}, {"467734", 7, 1, true},  {"500000", 4, 0, true},
    };
    for (const auto &c : cases) {
        std::string extra = "split_mode = " + std::to_string(c.splitMode) + "\n";
        if (c.version != nullptr) {
            extra = std::string("hal_api_version = ") + c.version + "\n" + extra;
        }
        // ForgetChips calls Uninit and nothing initialises the facade again, so the usable cases
        // also show that the driver calls looked up by the Init above survive it.
        ForgetChips(c.type, extra);
        EXPECT_EQ(P().CheckIfSupportZdprof(0), c.usable)
            << (c.version ? c.version : "none") << " type " << c.type << " split " << c.splitMode;
    }
    // The machine is still that of the last case, where device 0 was usable, so the device number
    // alone causes the refusal.
    EXPECT_FALSE(P().CheckIfSupportZdprof(64));
    ForgetChips(2, "hal_api_version = 467734\n");
    // Version and type would pass here; when the split mode cannot be read, the channel is refused
    // rather than taken as unsplit.
    Force("drvGetDeviceSplitMode=3");
    EXPECT_FALSE(P().CheckIfSupportZdprof(0));
    EXPECT_EQ(LogWith("Call drvGetDeviceSplitMode failed, return:3.").size(), 1u);
}

TEST_F(PlatformTest, AnOldDriverWithoutTheLookedUpCalls)
{
    ZentraHalAdaptor adaptor;
    EXPECT_EQ(adaptor.InitFrom("libzentra_no_such_driver.so"), -1);
    EXPECT_EQ(LogWith("Open zentra_hal api failed, dlopen error:").size(), 1u);
    // The logging library has none of the driver's symbols.
    ASSERT_EQ(adaptor.InitFrom("libylog.so"), 0);
    // 77 shows that the missing call reports success without writing the version, so a caller must
    // set its variable beforehand.
    int version = 77;
    EXPECT_EQ(adaptor.HalGetAPIVersion(&version), 0);
    EXPECT_EQ(version, 77);
    uint32_t mode = 0;
    EXPECT_EQ(adaptor.DrvGetDeviceSplitMode(0, &mode), 0);
    EXPECT_EQ(mode, 0u);
    int32_t length = 0;
    // Unlike the version and split mode queries, which quietly return 0, these three report 0xfffe
    // and log the missing name.
    EXPECT_EQ(adaptor.HalGetDeviceInfoByBuff(0, 9, 33, nullptr, &length), 0xfffe);
    EXPECT_EQ(adaptor.HalEschedQueryInfo(0, ESCHED_QUERY_TYPE_LOCAL_GRP_ID, nullptr, nullptr), 0xfffe);
    EXPECT_EQ(adaptor.HalEschedCreateGrpEx(0, nullptr, nullptr), 0xfffe);
    for (const char *name : {"halGetDeviceInfoByBuff", "halEschedQueryInfo", "halEschedCreateGrpEx"}) {
        EXPECT_EQ(LogWith(std::string("Can't find ") + name + " from zentra_hal library.").size(), 1u) << name;
    }
}

TEST_F(PlatformTest, HostFrequencyNeedsARecentDriver)
{
    // The driver does report a host frequency here, but 465156 is one below the version from which
    // it is used, so the host frequency is empty and the device query hands back the caller's
    // default "50".
    ForgetChips(2, "hal_api_version = 465156\nhal_info.0.24 = 1800000\n");
    ASSERT_EQ(P().Init(), 0);
    EXPECT_FALSE(P().PlatformHostFreqIsEnable());
    EXPECT_EQ(P().PlatformGetHostOscFreq(), "");
    EXPECT_EQ(P().PlatformGetDeviceOscFreq(0, "50"), "50");
    const uint64_t t0 = P().PlatformSysCycleTime();
    EXPECT_LE(t0, P().PlatformSysCycleTime());
}

TEST_F(PlatformTest, HostAndDeviceFrequencyFromARecentDriver)
{
    ForgetChips(2, "hal_api_version = 465157\nhal_info.0.24 = 1800000\nhal_info.0.25 = 2500\n");
    ASSERT_EQ(P().Init(), 0);
    EXPECT_TRUE(P().PlatformHostFreqIsEnable());
    // The reported value is divided by 1000 and printed with six decimals: 1800000 becomes
    // 1800.000000, and 2500 becomes 2.500000 for the device.
    EXPECT_EQ(P().PlatformGetHostOscFreq(), "1800.000000");
    EXPECT_EQ(P().PlatformGetDeviceOscFreq(0, "50"), "2.500000");
    EXPECT_EQ(P().DrvGetApiVersion(), 465157u);
}

// Streams() describes a chip of type 7 with the QoS feature and 8 monitors; the keys give the
// stream ids the driver lists and their names. Tests that need another monitor count or feature
// set call DescribeChip themselves.
class QosTest : public PlatformTest {
protected:
    void Streams(const std::string &keys) { DescribeChip(7, {PLATFORM_QOS_STREAM}, 8, keys); }
};

TEST_F(QosTest, ListAnswersWithAnUnusableCountAreRefused)
{
    // The two lists give counts of 0 and 21. The driver call itself succeeds, hence errno 0 in the
    // message, and the count alone makes the answer unusable.
    for (const char *ids : {"", "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21"}) {
        Streams(std::string("qos_streams = ") + ids + "\n");
        ClearLog();
        auto info = Analysis::Vtvp::Common::Platform::MakeQosRequest(0, Analysis::Vtvp::Common::Platform::QOS_MODE_LIST);
        int32_t length = sizeof(info);
        EXPECT_EQ(P().HalGetDeviceQosInfo(0, info, &length), -1);
        const std::string count = *ids == '\0' ? "0" : "21";
        EXPECT_EQ(LogWith("Can't get qos info[" + count + "] errno[0].").size(), 1u) << count;
        std::string events;
        // An id is put in first to show that a failed listing empties the vector instead of
        // leaving old ids behind.
        std::vector<uint8_t> ids2 = {1};
        P().GetQosProfileInfo(0, events, ids2);
        EXPECT_TRUE(ids2.empty());
        EXPECT_EQ(LogWith("halGetDeviceInfoFunc failed.").size(), 1u);
    }
}

TEST_F(QosTest, ListingSkipsAStreamWhoseNameFails)
{
    // Stream 5 is listed but has no name. It is left out of the names and the ids alike, so entry
    // i of one still belongs to entry i of the other.
    Streams("qos_streams = 3 5 7 9 11\nqos_stream.3 = ddr\nqos_stream.7 = hbm\nqos_stream.9 = pcie\n"
            "qos_stream.11 = dvpp\n");
    std::string events;
    std::vector<uint8_t> ids;
    P().GetQosProfileInfo(0, events, ids);
    EXPECT_EQ(events, "ddr,hbm,pcie,dvpp");
    EXPECT_EQ(ids, (std::vector<uint8_t>{3, 7, 9, 11}));
}

TEST_F(QosTest, ListingStopsAtTheMonitorCount)
{
    // Two monitors against three streams: the listing ends after the second name, even though the
    // third has one too.
    DescribeChip(7, {PLATFORM_QOS_STREAM}, 2, "qos_streams = 1 2 3\nqos_stream.1 = a\nqos_stream.2 = b\nqos_stream.3 = c\n");
    std::string events;
    std::vector<uint8_t> ids;
    P().GetQosProfileInfo(0, events, ids);
    EXPECT_EQ(events, "a,b");
}

TEST_F(QosTest, NamesAreLookedUpInOrder)
{
    Streams("qos_streams = 3 5\nqos_stream.3 = ddr\nqos_stream.5 = hbm\n");
    // Empty parts between commas are skipped and the string is rewritten without them. The ids
    // follow the order of the request, 5 before 3, and not the order in which the driver lists
    // them.
    std::string events = "hbm,,ddr,";
    std::vector<uint8_t> ids;
    P().GetQosProfileInfo(0, events, ids);
    EXPECT_EQ(ids, (std::vector<uint8_t>{5, 3}));
    EXPECT_EQ(events, "hbm,ddr");

    // The lookup ends at the first unknown name: hbm gives 5, nope fails, and ddr after it is not
    // looked up. The ids of the earlier call are replaced, not added to.
    events = "hbm,nope,ddr";
    P().GetQosProfileInfo(0, events, ids);
    EXPECT_EQ(ids, (std::vector<uint8_t>{5}));
    EXPECT_EQ(LogWith("Failed to get mpamId by streamName from halGetDeviceInfoFunc.").size(), 1u);

    // Separators alone contain no name, which is reported as invalid; it is not treated like an
    // empty string, which asks for all streams.
    events = ",,";
    P().GetQosProfileInfo(0, events, ids);
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(LogWith("Invalid qosEventInfo ,,").size(), 1u);

    // A single name of 300 characters is refused, and the ids are empty afterwards.
    events = std::string(300, 'n');
    P().GetQosProfileInfo(0, events, ids);
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(LogWith("qosEventInfo failed.").size(), 1u);
}

TEST_F(QosTest, NothingWithoutTheFeature)
{
    // The driver lists a stream, but the chip lacks the QoS feature, so nothing is reported and
    // the id put in beforehand is cleared.
    DescribeChip(7, {PLATFORM_TASK_SWITCH}, 8, "qos_streams = 3\nqos_stream.3 = ddr\n");
    std::string events;
    std::vector<uint8_t> ids = {9};
    P().GetQosProfileInfo(0, events, ids);
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(events, "");
}

}  // namespace
