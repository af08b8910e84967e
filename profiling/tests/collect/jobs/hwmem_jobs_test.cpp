// The hardware-memory jobs: which switches enable each, and the record each
// starts its channel with, as the driver stand-in saw it.
#include "prof_hwmem_jobs.h"

#include <functional>

#include "collect/channels/channel_fixture.h"
#include "prof_channel_manager.h"

namespace {

using namespace Analysis::Vtvp::JobWrapper;
using analysis::vtvp::driver::DrvChannelsMgr;
using analysis::vtvp::message::ProfileParams;

using MakeJob = std::function<std::shared_ptr<ProfPeripheralJob>()>;
using SetParams = std::function<void(ProfileParams &)>;

// Joins n copies of the text, and gives an empty string for n of 0 or less. Used for hexadecimal
// dumps: "09" repeated 20 times stands for twenty bytes of value 9.
std::string Repeat(const std::string &text, int n)
{
    std::string all;
    for (int i = 0; i < n; ++i) {
        all += text;
    }
    return all;
}

// Returns a maker and not a job, so that each case builds its job only when its turn comes, with
// the fixture's machine already in place.
template <typename T>
MakeJob Make()
{
    return [] { return std::make_shared<T>(); };
}

class HwmemJobTest : public devproftest::ChannelTest {
protected:
    // The order matters: the machine is described first, then the chip is read again, then its
    // channels are listed, and then the channel manager starts. The checks are non-fatal because
    // ASSERT macros cannot return from a constructor.
    HwmemJobTest()
    {
        // A platform of type 4 whose device 0 offers every channel of these jobs.
        Machine(ChipsOfType(4, 1, "prof_channels = 1 7 8 130 131 133 142\n"));
        RereadChip();
        EXPECT_EQ(DrvChannelsMgr::instance()->GetAllChannels(0), 0);
        EXPECT_EQ(ProfChannelManager::instance()->Init(), 0);
    }
    // The manager is a single instance that outlives the fixture, so what the constructor started
    // is taken down here for the next test.
    ~HwmemJobTest() override { ProfChannelManager::instance()->UnInit(true); }

    static std::shared_ptr<CollectionJobCfg> Cfg(const SetParams &set, std::vector<std::string> events)
    {
        auto cfg = MakeCollectionJobCfg();
        cfg->jobParams.dataPath = "data/mem.data";
        // No events means a null pointer and not an empty list, the same as in a fresh
        // configuration.
        if (!events.empty()) {
            cfg->jobParams.events = std::make_shared<std::vector<std::string>>(std::move(events));
        }
        cfg->comParams->jobCtx->job_id = devproftest::kJob;
        set(*cfg->comParams->params);
        return cfg;
    }
};

TEST_F(HwmemJobTest, RecordsTheChannelsStartWith)
{
    struct Case {
        const char *name;
        MakeJob make;
        SetParams set;
        std::vector<std::string> events;
        std::string start;  // prof_drv_start as the driver saw it
        const char *warning;
    };
    // The cfg digits are the record's bytes, with 4-byte numbers lowest byte first. For "ddr",
    // 32000000 is the period 50, 03000000 the master id, 02000000 the number of events, and then
    // follow the codes 0 for read and 1 for write. Without the master_id event the id is ffffffff,
    // which is -1. Periods 0 and 2000 both become 1. An unsupported event is left out of the count
    // and logged.
    const Case cases[] = {
        {"ddr", Make<ProfDdrJob>(),
         [](ProfileParams &p) { p.ddr_profiling = "on", p.ddr_interval = 50, p.ddr_master_id = 3; },
         {"read", "write", "master_id"},
         "prof_drv_start 0 7 kind=1 period=50 realtime=1 cfg=3200000003000000020000000000000001000000 => 0",
         nullptr},
        {"ddr period 0", Make<ProfDdrJob>(), [](ProfileParams &p) { p.ddr_profiling = "on", p.ddr_interval = 0; },
         {"read", "bogus"}, "prof_drv_start 0 7 kind=1 period=1 realtime=1 cfg=01000000ffffffff0100000000000000 => 0",
         "DDR event:bogus not support"},
        {"ddr period 2000", Make<ProfDdrJob>(), [](ProfileParams &p) { p.ddr_profiling = "on", p.ddr_interval = 2000; },
         {"master_id"}, "prof_drv_start 0 7 kind=1 period=1 realtime=1 cfg=010000000000000000000000 => 0", nullptr},
        {"hbm", Make<ProfHbmJob>(), [](ProfileParams &p) { p.hbmProfiling = "on", p.hbmInterval = 20; },
         {"write", "master_id"},
         "prof_drv_start 0 1 kind=1 period=20 realtime=1 cfg=14000000ffffffff0100000001000000 => 0",
         "HBM event:master_id not support"},
        {"app memory", Make<ProfAppMemJob>(),
         [](ProfileParams &p) { p.memProfiling = "on", p.app = "train", p.memInterval = 30; }, {},
         "prof_drv_start 0 130 kind=1 period=30 realtime=1 cfg=1e000000000000000000000000000000 => 0", nullptr},
        {"device memory", Make<ProfDevMemJob>(), [](ProfileParams &p) { p.memProfiling = "on", p.memInterval = 30; },
         {}, "prof_drv_start 0 131 kind=1 period=30 realtime=1 cfg=1e000000000000000100000000000000 => 0", nullptr},
        {"ai stack memory", Make<ProfAiStackMemJob>(),
         [](ProfileParams &p) { p.memProfiling = "on", p.memInterval = 30; }, {},
         "prof_drv_start 0 142 kind=1 period=30 realtime=1 cfg=1e000000000000000000000000000000 => 0", nullptr},
        {"llc", Make<ProfLlcJob>(), [](ProfileParams &p) { p.kyprof_llc_profiling = "on", p.llc_interval = 20; },
         {"read", "write"}, "prof_drv_start 0 8 kind=1 period=20 realtime=1 cfg=1400000002000000 => 0", nullptr},
        {"qos", Make<ProfQosJob>(),
         [](ProfileParams &p) { p.qosProfiling = "on", p.hardware_mem_sampling_interval = 20, p.qosEventIds = {3, 7}; },
         {}, "prof_drv_start 0 133 kind=1 period=100 realtime=1 cfg=14000000020000000307" + std::string(36, '0') +
                 " => 0",
         nullptr},
        {"qos over 20 ids", Make<ProfQosJob>(),
         [](ProfileParams &p) {
             // Of 25 ids only 20 fit: the count reads 14000000, which is 20, and twenty bytes of
             // 09 follow. With two ids the rest of those twenty bytes stays zero, which is the 36
             // digits in the case above.
             p.qosProfiling = "on", p.hardware_mem_sampling_interval = 1;
             p.qosEventIds.assign(25, 9);
         },
         {}, "prof_drv_start 0 133 kind=1 period=100 realtime=1 cfg=0100000014000000" + Repeat("09", 20) + " => 0",
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both logs are emptied for each case, so that the single start and stop counted below
        // belong to this job and a warning cannot come from an earlier one.
        ClearLog();
        tree_.WriteFile("/calls.log", "");
        auto job = c.make();
        ASSERT_EQ(job->Init(Cfg(c.set, c.events)), 0);
        ASSERT_EQ(job->Process(), 0);
        const auto starts = Calls("prof_drv_start");
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(starts[0], c.start);
        // A null warning only means that none is looked for; it does not check that the log is
        // empty.
        if (c.warning != nullptr) {
            EXPECT_FALSE(LogWith(c.warning).empty());
        }
        EXPECT_FALSE(job->IsGlobalJobLevel());
        // These jobs are built without an id, so they report the default 0 and not a row of the
        // file name table.
        EXPECT_EQ(job->GetCollectionId(), 0);
        EXPECT_EQ(job->Uninit(), 0);
        EXPECT_EQ(Calls("prof_stop").size(), 1u);
    }
}

TEST_F(HwmemJobTest, SwitchesThatDecline)
{
    struct Case {
        const char *name;
        MakeJob make;
        SetParams set;
        std::vector<std::string> events;
        const char *line;  // null: declines without a line
    };
    // Turns on the five switches but sets neither an application nor any qos ids. That is why
    // application memory and qos still decline with everything on.
    const auto on = [](ProfileParams &p) {
        p.ddr_profiling = p.hbmProfiling = p.memProfiling = p.kyprof_llc_profiling = p.qosProfiling = "on";
    };
    // Each row lacks one thing. The "off" rows for DDR, HBM and LLC do pass an event, so only the
    // switch can be the reason, while "ddr without events" has the switch on and no event list.
    const Case cases[] = {
        {"ddr without events", Make<ProfDdrJob>(), on, {}, "Job check event param not pass"},
        {"ddr off", Make<ProfDdrJob>(), [](ProfileParams &) {}, {"read"}, "DDR Profiling not enabled"},
        {"hbm off", Make<ProfHbmJob>(), [](ProfileParams &) {}, {"read"}, "HBM Profiling not enabled"},
        {"app memory without app", Make<ProfAppMemJob>(), on, {}, "Application Memory not enabled."},
        {"device memory off", Make<ProfDevMemJob>(), [](ProfileParams &) {}, {}, "Device Memory not enabled"},
        {"ai stack memory off", Make<ProfAiStackMemJob>(), [](ProfileParams &) {}, {}, "Ai stack Memory not enabled"},
        {"llc off", Make<ProfLlcJob>(), [](ProfileParams &) {}, {"read"}, "LLC Profiling not enabled"},
        {"qos without ids", Make<ProfQosJob>(), on, {}, "Qos profiling is not enabled."},
        {"host profiling", Make<ProfDevMemJob>(),
         [&on](ProfileParams &p) {
             // Everything is enabled first, so that host profiling alone is what makes the job
             // decline.
             on(p);
             p.hostProfiling = true;
         },
         {}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ClearLog();
        EXPECT_EQ(c.make()->Init(Cfg(c.set, c.events)), -1);
        if (c.line != nullptr) {
            EXPECT_FALSE(LogWith(c.line).empty());
        } else {
            // Log lines carry the name of their source file, so searching for it shows whether the
            // job itself wrote one.
            EXPECT_TRUE(LogWith("hwmem_jobs.cpp").empty()) << "declines without a line of its own";
        }
    }
    // The values that leave application memory off run the other two.
    auto cfg = Cfg(on, {});
    EXPECT_EQ(ProfDevMemJob().Init(cfg), 0);
    EXPECT_EQ(ProfAiStackMemJob().Init(cfg), 0);
    // A configuration without common parameters must be refused before any switch is read from it.
    EXPECT_EQ(ProfDevMemJob().Init(std::make_shared<CollectionJobCfg>()), -1);
    EXPECT_FALSE(LogWith("Job check comm param failed").empty());
}

TEST_F(HwmemJobTest, LlcIsNotADriverChannelOnPlatformZero)
{
    // Channel 8 is offered, the switch is on and an event is given, so the platform type is the
    // only reason left to decline. The chip has to be read again because the constructor set up
    // type 4.
    Machine(ChipsOfType(0, 1, "prof_channels = 8\n"));
    RereadChip();
    ClearLog();
    auto cfg = Cfg([](ProfileParams &p) { p.kyprof_llc_profiling = "on"; }, {"read"});
    EXPECT_EQ(ProfLlcJob().Init(cfg), -1);
    EXPECT_FALSE(LogWith("Robin LLC Profiling not transport by driver channel").empty());
}

}  // namespace
