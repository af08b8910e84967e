// Jobs of one driver channel against the driver stand-in: the channel is
// started with the job's record, its reader moves the channel's bytes to the
// job's uploader, and the end stops the channel and detaches the reader.
#include "prof_peripheral_job.h"

#include <cstring>

#include "collect/channels/channel_fixture.h"
#include "prof_channel_manager.h"
#include "utils.h"

namespace {

using namespace Analysis::Vtvp::JobWrapper;
using analysis::vtvp::common::utils::Utils;
using analysis::vtvp::driver::DrvChannelsMgr;

// A peripheral job of channel 7 whose record is three bytes 01 02 03.
class ThreeByteJob : public ProfPeripheralJob {
public:
    // The channel is fixed at construction, before Init and Process need it.
    ThreeByteJob() { channelId = 7; }
    int SetPeripheralConfig() override
    {
        // The record is allocated and then handed over with its length; nothing here frees it, so
        // a local buffer would not do. The three bytes come back as cfg=010203 in the driver's
        // call log.
        void *record = Utils::ProfMalloc(3);
        std::memcpy(record, "\x01\x02\x03", 3);
        HandOverRecord(record, 3);
        return 0;
    }
};

class PeripheralJobTest : public devproftest::ChannelTest {
protected:
    // Also runs after tests that never started the manager or have already taken it down, so
    // UnInit must accept both.
    ~PeripheralJobTest() override { ProfChannelManager::instance()->UnInit(true); }

    // The data path lies below the result directory, which makes the uploaded name relative:
    // "/home/p/data/hbm.data" becomes "data/hbm.data". The "key7" set here is the key shown in the
    // reader's log lines, apart from the job id in the context.
    static std::shared_ptr<CollectionJobCfg> Cfg(const std::string &resultDir = "/home/p",
                                                 const std::string &dataPath = "/home/p/data/hbm.data")
    {
        auto cfg = MakeCollectionJobCfg();
        cfg->jobParams.dataPath = dataPath;
        cfg->comParams->resultDir = resultDir;
        cfg->comParams->jobCtx->job_id = devproftest::kJob;
        cfg->comParams->jobCtx->dev_id = "0";
        cfg->comParams->params->job_id = "key7";
        return cfg;
    }
    // The driver lists `channels` for device 0 and the poller runs.
    void Offer(const std::string &channels, const std::string &more = "")
    {
        // The extra text follows the channel list, so plain keys belong to chip 0 unless the text
        // opens a section of its own, as "[force]" does.
        Machine("[chip 0]\nprof_channels = " + channels + "\n" + more);
        ASSERT_EQ(DrvChannelsMgr::instance()->GetAllChannels(0), 0);
        ASSERT_EQ(ProfChannelManager::instance()->Init(), 0);
    }
};

TEST_F(PeripheralJobTest, StartsReadsAndStopsItsChannel)
{
    struct Case {
        const char *switchFile;  // channel entry, or null
        const char *start;       // the start as the driver saw it
        const char *file;        // under the result directory /home/p
    };
    // Without a channel entry the period is 100, and the entry replaces it with 20. The second
    // case has its own file name, so that its 5000 bytes are not added to those of the first.
    const Case cases[] = {
        {nullptr, "prof_drv_start 0 7 kind=1 period=100 realtime=1 cfg=010203 => 0", "data/hbm.data"},
        {R"({"channel":7,"peroid":20})", "prof_drv_start 0 7 kind=1 period=20 realtime=1 cfg=010203 => 0",
         "data/hbm.data.1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start);
        if (c.switchFile != nullptr) {
            SwitchFile(c.switchFile);
        }
        tree_.WriteFile("/calls.log", "");
        Offer("7", "prof_channel_stream.7 = 5000\n");
        ThreeByteJob job;
        ASSERT_EQ(job.Init(Cfg("/home/p", std::string("/home/p/") + c.file)), 0);
        ASSERT_EQ(job.Process(), 0);
        EXPECT_EQ(CallLines(c.start), 1);
        // The stop must wait until the reader has emptied the channel, or bytes still in it could
        // be lost from the upload.
        ASSERT_TRUE(WaitFor([] { return Left(0, 7) == 0; }));
        EXPECT_EQ(job.Uninit(), 0);
        EXPECT_EQ(CallLines("prof_stop 0 7 => 0"), 1);
        EXPECT_FALSE(LogWith("ProfDrvJob RemoveReader, key:key7, devId:0, channel:7").empty());
        // Named relative to the result directory.
        const std::string uploaded = std::string(c.file) + ".null";
        // The upload goes on behind the job, so its size is waited for even after Uninit has
        // returned.
        ASSERT_TRUE(WaitFor([&] { return transport_->Size(uploaded) == 5000; }));
        EXPECT_TRUE(transport_->Bytes(uploaded) == Expected(7, 5000));
        EXPECT_TRUE(ProfChannelManager::instance()->GetChannelPoller()->GetAllReaders().empty());
        // Taken down inside the loop because the next case calls Init on the manager again through
        // Offer.
        ProfChannelManager::instance()->UnInit(true);
    }
}

TEST_F(PeripheralJobTest, ChannelNotOfferedStartsNothing)
{
    Offer("1 8");
    ThreeByteJob job;
    ASSERT_EQ(job.Init(Cfg()), 0);
    // A channel the device does not offer is no failure: the calls return 0, log the line twice
    // between them, and the driver sees neither a start nor a stop.
    EXPECT_EQ(job.Process(), 0);
    EXPECT_EQ(job.Uninit(), 0);
    EXPECT_EQ(LogWith("Channel is invalid, devId:0, channelId:7").size(), 2u);
    EXPECT_TRUE(Calls("prof_drv_start").empty());
    EXPECT_TRUE(Calls("prof_stop").empty());
}

TEST_F(PeripheralJobTest, FailedStartLeavesNothingAttached)
{
    Offer("7", "[force]\nprof_drv_start = 5\n");
    ThreeByteJob job;
    ASSERT_EQ(job.Init(Cfg()), 0);
    // The driver's 5 becomes -1, and the reader must not stay with the poller, as no data will
    // come for it.
    EXPECT_EQ(job.Process(), -1);
    EXPECT_FALSE(LogWith("Function ret check failed").empty());
    EXPECT_TRUE(ProfChannelManager::instance()->GetChannelPoller()->GetAllReaders().empty());
    // Uninit after a failed start still returns 0; it logs that the channel isn't running and
    // makes no stop call.
    EXPECT_EQ(job.Uninit(), 0);
    EXPECT_FALSE(LogWith("stop profiling Channel 7 data which isn't starting.").empty());
    EXPECT_TRUE(Calls("prof_stop").empty());
}

TEST_F(PeripheralJobTest, WithoutPollerTheChannelStillStarts)
{
    // Set up by hand because Offer would also start the manager, and this test needs the channel
    // listed but no poller.
    Machine("[chip 0]\nprof_channels = 7\n");
    ASSERT_EQ(DrvChannelsMgr::instance()->GetAllChannels(0), 0);
    ThreeByteJob job;
    ASSERT_EQ(job.Init(Cfg("")), 0);
    EXPECT_EQ(job.Process(), 0);
    // Failing to attach a reader is logged only and does not keep the channel from starting. With
    // an empty result directory, the file goes by its last path part alone.
    EXPECT_FALSE(LogWith("ProfDrvJob AddReader failed, key:key7, devId:0, channel:7, filepath:hbm.data").empty());
    EXPECT_EQ(job.Uninit(), 0);
    EXPECT_EQ(Calls("prof_stop").size(), 1u);
}

TEST_F(PeripheralJobTest, InitRefusals)
{
    ThreeByteJob job;
    EXPECT_EQ(job.Init(nullptr), -1);
    EXPECT_EQ(job.Init(std::make_shared<CollectionJobCfg>()), -1);
    EXPECT_EQ(LogWith("Job check comm param failed").size(), 2u);
    // A refused Init leaves no configuration, so Process fails, whereas Uninit has nothing to undo
    // and returns 0.
    EXPECT_EQ(job.Process(), -1) << "nothing kept";
    EXPECT_EQ(job.Uninit(), 0);
    auto host = Cfg();
    host->comParams->params->hostProfiling = true;
    EXPECT_EQ(job.Init(host), -1);
    // Two lines came from the null and the empty configuration and two more from Process and
    // Uninit, so the refusal for host profiling added none.
    EXPECT_EQ(LogWith("Job check comm param failed").size(), 4u) << "no line of its own";
}

TEST_F(PeripheralJobTest, EventAndFileNameHelpers)
{
    ThreeByteJob job;
    // Only "read" and "write" count: "master_id" is not a counted event, and "Read" shows that
    // case matters.
    EXPECT_EQ(job.GetEventSize({"read", "write", "master_id", "Read"}), 2u);
    EXPECT_EQ(job.GetEventsStr({"a", "b"}, ","), "a,b");
    EXPECT_EQ(job.GetEventsStr({}, ","), "");
    // The number is appended as it is, even when negative.
    EXPECT_EQ(job.GenerateFileName("x", -1), "x.-1");
    EXPECT_EQ(job.GenerateFileName("hbm.data", 3), "hbm.data.3");
    EXPECT_EQ(job.BindFileWithChannel("/a/b"), "/a/b");
}

}  // namespace
