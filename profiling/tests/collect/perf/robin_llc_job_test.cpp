// The Robin LLC job against the fake collection script: the stat call it
// builds and starts, the result file it uploads in pieces after the kill,
// and the configurations and chips it declines.
#include "prof_robin_llc_job.h"

#include <unistd.h>

#include <filesystem>

#include "collect_script_fixture.h"

namespace {

using Analysis::Vtvp::JobWrapper::CollectionJobCfg;
using Analysis::Vtvp::JobWrapper::ProfRobinLlcJob;
using Analysis::Vtvp::Common::Platform::Platform;

// Each test describes a machine through Chip, builds a configuration with Cfg and takes a
// ProfRobinLlcJob through Init, Process and Uninit in that order, or stops at the step under test.
// The fake script leaves a record of its calls, so the tests compare those records, the log, the
// delivered chunks and the files of the host tree. The configuration is shared with the job by
// pointer, which lets a test read back what the job stored in it.
class RobinLlcJobTest : public devproftest::CollectScriptTest {
protected:
    // Every test starts on type 0 with side "rc", the pair that Init accepts, so only tests about
    // other chips need to call Chip.
    RobinLlcJobTest() { Chip(0, "rc"); }

    // The driver reports this platform type and run side.
    void Chip(int type, const std::string &side)
    {
        // The new description has to be in place before the chip is reread and the driver is
        // asked, or both would work from the previous machine.
        UseMachine(ChipsOfType(type, 1, "platform = " + side + "\n"));
        RereadChip();
        // A failed ASSERT returns from this helper only; the calling test carries on, though it is
        // marked as failed.
        ASSERT_EQ(Platform::instance()->PlatformInitByDriver(), 0);
    }

    // An interval of 0 stands for "not set" and leads to the default of 100 in the stat call. The
    // onHost number ends up as the suffix of the result file.
    std::shared_ptr<CollectionJobCfg> Cfg(std::vector<std::string> events, int interval = 0, int onHost = 0)
    {
        auto cfg = JobCfg(std::move(events), onHost);
        cfg->comParams->params->kyprof_llc_profiling = "on";
        cfg->comParams->params->llc_interval = interval;
        return cfg;
    }

    // Only the suffix follows onHost; the folder stays 0. For onHost 2 the file is llc.data.2 in
    // folder 0.
    std::string LlcFile(int onHost = 0) const
    {
        return tree_.Path("/var/log/npu/profiling/0/llc.data." + std::to_string(onHost));
    }
    // The pid file stands for a count in progress: it appears after Process and must be gone after
    // Uninit.
    bool Counting() const { return tree_.Exists(std::string(kFake) + "/stat.pid"); }
};

TEST_F(RobinLlcJobTest, StatCallFromEventsAndInterval)
{
    struct Case {
        const char *name;
        std::vector<std::string> events;
        int interval;
        const char *joined;
        const char *intervalArg;
    };
    // Events are joined by a comma without a blank, while blanks, slashes and underscores inside
    // an event stay as they are. Interval 0 becomes "100" and 250 is passed on unchanged.
    const Case cases[] = {
        {"default interval", {"read", "write"}, 0, "read,write", "100"},
        {"250 ms", {"read"}, 250, "read", "250"},
        {"blank inside an event", {"hit rate", "hn/x_1"}, 0, "hit rate,hn/x_1", "100"},
    };
    for (const auto &c : cases) {
        auto cfg = Cfg(c.events, c.interval, 2);
        ProfRobinLlcJob job;
        ASSERT_EQ(job.Init(cfg), 0) << c.name;
        // Old content makes the emptying visible: building the command must already leave this
        // file with no bytes, as checked at the end of the loop.
        tree_.WriteFile("/var/log/npu/profiling/0/llc.data.2", "old");
        std::string cmd;
        std::vector<std::string> args;
        ASSERT_EQ(job.GetCollectLlcEventsCmd(0, c.events, cmd, args), 0) << c.name;
        const std::vector<std::string> expected = {tree_.Path("/var/prof_collect.sh"), "--stat", LlcFile(2), c.joined,
                                                   c.intervalArg};
        EXPECT_EQ(args, expected) << c.name;
        EXPECT_EQ(cmd, "sudo " + expected[0] + " --stat " + LlcFile(2) + " " + c.joined + " " + c.intervalArg);
        // The stored path has no device suffix, although the script argument does, so whoever
        // opens the file later must add it.
        EXPECT_EQ(cfg->jobParams.dataPath, tree_.Path("/var/log/npu/profiling/0/llc.data")) << c.name;
        EXPECT_EQ(tree_.ReadFile("/var/log/npu/profiling/0/llc.data.2"), "") << c.name;
    }
}

TEST_F(RobinLlcJobTest, CountsThenUploadsTheResultInPieces)
{
    // 262145 is 262144 + 1, one byte more than a full piece, so the upload has to cut the file
    // into a full piece and a piece of one byte.
    tree_.WriteFile(std::string(kFake) + "/llc_result", std::string(262145, 'c'));
    ProfRobinLlcJob job;
    EXPECT_TRUE(job.IsGlobalJobLevel());
    ASSERT_EQ(job.Init(Cfg({"read", "write"})), 0);
    ASSERT_EQ(job.Process(), 0);
    // Process may return before the script has run, so its calls are read only once the pid file
    // exists.
    ASSERT_TRUE(WaitFor([&] { return Counting(); }));
    const auto stats = CallsOf("--stat");
    ASSERT_EQ(stats.size(), 1u);
    // The first element is a folder list and not an argument. It is compared literally: here
    // /usr/bin is followed by a slash, in the kill call it is not.
    EXPECT_EQ(stats[0], (std::vector<std::string>{"/usr/bin/:/usr/sbin:/var", "--stat", LlcFile(), "read,write", "100"}));

    EXPECT_EQ(job.Uninit(), 0);
    EXPECT_FALSE(Counting());
    const auto kills = CallsOf("--kill");
    ASSERT_EQ(kills.size(), 1u);
    EXPECT_EQ(kills[0][0], "/usr/bin:/usr/sbin:/var");
    const auto pieces = Delivered();
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].chunk.size(), 262144u);
    EXPECT_EQ(pieces[1].chunk, "c");
    // Neither piece carries a position or an end mark, not even the second, so only the order of
    // delivery tells how they fit together.
    for (const auto &p : pieces) {
        EXPECT_EQ(p.fileName, "data/llc.data.T");
        EXPECT_EQ(p.extraInfo, std::string(kJobId) + ".0");
        EXPECT_EQ(p.offset, -1);
        EXPECT_EQ(p.chunkSize, p.chunk.size());
        EXPECT_FALSE(p.isLastChunk);
        EXPECT_EQ(p.chunkModule, 3);
    }
    // The result stays on the device.
    EXPECT_TRUE(tree_.Exists("/var/log/npu/profiling/0/llc.data.0"));
}

TEST_F(RobinLlcJobTest, RefusedEventsStartNothingAndUploadTheEmptyFile)
{
    ProfRobinLlcJob job;
    // Init accepts the semicolon; the event text is checked in Process, which logs the refusal and
    // still returns 0.
    ASSERT_EQ(job.Init(Cfg({"read", "write;reboot"})), 0);
    EXPECT_EQ(job.Process(), 0);
    EXPECT_TRUE(CallsOf("--stat").empty());
    EXPECT_EQ(LogWith("llc events is invalid").size(), 1u);
    EXPECT_EQ(job.Uninit(), 0);
    // Uninit calls the kill script even though no count was started, and the empty result file
    // still goes out as one chunk of size 0.
    EXPECT_EQ(CallsOf("--kill").size(), 1u);
    const auto pieces = Delivered();
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].chunkSize, 0u);
}

TEST_F(RobinLlcJobTest, UninitWithoutProcessReadsNoStrayFile)
{
    // A file named like the LLC file without its folder, in the working
    // folder, where a missing data path would have looked.
    tree_.WriteFile("/.0", "stray");
    const std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(tree_.Root());
    ProfRobinLlcJob job;
    ASSERT_EQ(job.Init(Cfg({"read"})), 0);
    // The result is kept until the working folder is restored, because that folder belongs to the
    // whole test program.
    const int ret = job.Uninit();
    std::filesystem::current_path(cwd);
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(LogWith("The llcDataFile: .0 does not exist or permission denied.").size(), 1u);
    EXPECT_TRUE(Delivered().empty());
}

TEST_F(RobinLlcJobTest, PlantedLinkAtTheLlcFileIsNeitherEmptiedNorUploaded)
{
    tree_.WriteFile("/victim", "secret");
    // Writing this file creates the folder, without which symlink would fail.
    tree_.WriteFile("/var/log/npu/profiling/0/.keep", "");
    ASSERT_EQ(symlink(tree_.Path("/victim").c_str(), LlcFile().c_str()), 0);
    ProfRobinLlcJob job;
    ASSERT_EQ(job.Init(Cfg({"read"})), 0);
    // The return value does not show the failed open; the log line and the absent stat call do.
    EXPECT_EQ(job.Process(), 0);
    EXPECT_EQ(LogWith("Failed to open " + LlcFile() + ", devId=0, devIdOnHost:0").size(), 1u);
    EXPECT_TRUE(CallsOf("--stat").empty());
    EXPECT_EQ(job.Uninit(), 0);
    EXPECT_EQ(tree_.ReadFile("/victim"), "secret");
    EXPECT_TRUE(Delivered().empty());
}

TEST_F(RobinLlcJobTest, DeclinedConfigurationsAndChips)
{
    auto host = Cfg({"read"});
    host->comParams->params->hostProfiling = true;
    auto off = Cfg({"read"});
    off->comParams->params->kyprof_llc_profiling = "off";
    struct Case {
        const char *name;
        int type;
        const char *side;
        std::shared_ptr<CollectionJobCfg> cfg;
        const char *logged;
    };
    const Case cases[] = {
        {"no configuration", 0, "rc", nullptr, "Job check event param not pass"},
        {"no events", 0, "rc", Cfg({}), "Job check event param not pass"},
        {"host profiling", 0, "rc", host, nullptr},
        {"host side", 0, "ep", Cfg({"read"}), "Not run in device Side, Robin LLC Profiling not enabled"},
        {"switched off", 0, "rc", off, "Robin LLC Profiling not enabled"},
        {"other chip", 1, "rc", Cfg({"read"}), "Robin LLC Profiling not enabled"},
    };
    for (const auto &c : cases) {
        // The machine is changed before the log is cleared, so the count below covers only lines
        // written by Init.
        Chip(c.type, c.side);
        ClearLog();
        ProfRobinLlcJob job;
        EXPECT_EQ(job.Init(c.cfg), -1) << c.name;
        // A null text marks the row where only the return value is checked.
        if (c.logged != nullptr) {
            EXPECT_EQ(LogWith(c.logged).size(), 1u) << c.name;
        }
    }
    EXPECT_TRUE(CallsOf("--stat").empty());
}

}  // namespace
