// The control-CPU job against the fake collection script: the record call it
// builds, the recording it starts and reaps, the slices its thread uploads,
// and the configurations it refuses.
#include "prof_ctrlcpu_job.h"

#include <unistd.h>

#include <chrono>

#include "collect_script_fixture.h"

namespace {

using Analysis::Vtvp::JobWrapper::CollectionJobCfg;
using Analysis::Vtvp::JobWrapper::ProfCtrlcpuJob;
using Analysis::Vtvp::Common::Platform::Platform;

// Runs the job inside the test process, in the order Init, Process, Uninit. Process starts the
// recording and the thread that converts slices; Uninit calls the script's kill operation, ends
// what is still running and returns after the thread's last pass. Jobs start out on the device
// side, since Init refuses the other one.
class CtrlcpuJobTest : public devproftest::CollectScriptTest {
protected:
    CtrlcpuJobTest() { OnSide("rc"); }

    // The library runs on the device (rc) or on the host's end (ep).
    void OnSide(const std::string &side)
    {
        // The platform object is one per process and keeps its side between tests, so it has to be
        // initialised again after the machine description changes. A failed ASSERT leaves only
        // this function, not the test that called it.
        UseMachine("[machine]\nplatform = " + side + "\n[chip 0]\n");
        ASSERT_EQ(Platform::instance()->PlatformInitByDriver(), 0);
    }

    // The interval is in milliseconds, and 0 stands for the default. onHost is the device's number
    // on the host, which ends the record file's name.
    std::shared_ptr<CollectionJobCfg> Cfg(std::vector<std::string> events, int interval = 0, int onHost = 0)
    {
        auto cfg = JobCfg(std::move(events), onHost);
        cfg->comParams->params->cpu_sampling_interval = interval;
        return cfg;
    }

    std::string Dir() const { return tree_.Path("/var/log/npu/profiling/0"); }
    // True from the moment the fake recorder writes its pid until the kill operation deletes the
    // file. It doesn't show that the process lives: a recorder ended in another way leaves the
    // file behind, which is why other tests ask ProcessGone.
    bool Recording() const { return tree_.Exists(std::string(kFake) + "/record.pid"); }
};

TEST_F(CtrlcpuJobTest, RecordCallFromEventsAndInterval)
{
    struct Case {
        const char *name;
        std::vector<std::string> events;
        int interval;
        const char *frequency;
        const char *eventSet;
    };
    // The frequency is 1000 divided by the interval in whole numbers: 1000 / 3 gives 333 and 1000
    // / 2000 gives 0. An interval of 0 is not divided but yields 100.
    const Case cases[] = {
        {"default interval", {"0x11", "0X8"}, 0, "100", "{r11,r8}"},
        {"3 ms", {"0x1"}, 3, "333", "{r1}"},
        {"longer than a second", {"0x1"}, 2000, "0", "{r1}"},
    };
    for (const auto &c : cases) {
        ProfCtrlcpuJob job;
        // With host number 2 the record file ends in ".2", while its folder is still named after
        // device 0.
        ASSERT_EQ(job.Init(Cfg(c.events, c.interval, 2)), 0) << c.name;
        // Building the command also empties the record file, so old content must be gone
        // afterwards.
        tree_.WriteFile("/var/log/npu/profiling/0/ai_ctrl_cpu.data.2", "old");
        std::string cmd;
        std::vector<std::string> args;
        ASSERT_EQ(job.GetCollectCtrlCpuEventCmd(c.events, cmd, args), 0) << c.name;
        const std::string record = Dir() + "/ai_ctrl_cpu.data.2";
        const std::vector<std::string> expected = {tree_.Path("/var/prof_collect.sh"), "--record", record, c.frequency,
                                                   c.eventSet};
        EXPECT_EQ(args, expected) << c.name;
        // The same call comes back in two forms: cmd is one line with sudo in front, args is the
        // list without sudo.
        EXPECT_EQ(cmd, "sudo " + expected[0] + " --record " + record + " " + c.frequency + " " + c.eventSet) << c.name;
        EXPECT_EQ(tree_.ReadFile("/var/log/npu/profiling/0/ai_ctrl_cpu.data.2"), "") << c.name;
    }
    // Refused events leave both outputs as they were.
    ProfCtrlcpuJob job;
    // The job holds a valid event, so the refusals below can come only from the list passed to the
    // call.
    ASSERT_EQ(job.Init(Cfg({"0x1"})), 0);
    std::string cmd = "kept";
    std::vector<std::string> args = {"kept"};
    EXPECT_EQ(job.GetCollectCtrlCpuEventCmd({"cycles"}, cmd, args), -1);
    EXPECT_EQ(job.GetCollectCtrlCpuEventCmd({}, cmd, args), -1);
    EXPECT_EQ(job.GetCollectCtrlCpuEventCmd({"0x1 -a", "0x2"}, cmd, args), -1);
    EXPECT_EQ(cmd, "kept");
    EXPECT_EQ(args, std::vector<std::string>{"kept"});
}

TEST_F(CtrlcpuJobTest, RecordsUploadsSlicesAndStops)
{
    auto cfg = Cfg({"0x11", "0x8"});
    ProfCtrlcpuJob job;
    EXPECT_TRUE(job.IsGlobalJobLevel());
    ASSERT_EQ(job.Init(cfg), 0);
    ASSERT_EQ(job.Process(), 0);
    // Process may return before the script has got going. The fake notes its call before it writes
    // the pid file, so once this wait ends the record call can be read.
    ASSERT_TRUE(WaitFor([&] { return Recording(); }));
    const auto records = CallsOf("--record");
    ASSERT_EQ(records.size(), 1u);
    // The first field is the PATH the script saw: a fixed search path, not the one of the test
    // process.
    EXPECT_EQ(records[0][0], "/usr/bin:/usr/sbin:/var");
    EXPECT_EQ(records[0][2], Dir() + "/ai_ctrl_cpu.data.0");
    EXPECT_TRUE(tree_.Exists("/var/log/npu/profiling/0/perf.log"));

    // The recorder's slices: the finished ones go while it runs.
    tree_.WriteFile("/var/log/npu/profiling/0/ai_ctrl_cpu.data.0.0", "a\n");
    tree_.WriteFile("/var/log/npu/profiling/0/ai_ctrl_cpu.data.0.1", "b\n");
    // Of slices 0 and 1 only 0 counts as finished, because the highest number may still be
    // growing.
    ASSERT_TRUE(WaitFor([&] { return CallsOf("--script").size() == 1; }));
    // Slice 2 makes slice 1 a finished one. Whether a running pass or the last one takes slice 1
    // is a matter of timing, so the checks after Uninit look only at totals and order.
    tree_.WriteFile("/var/log/npu/profiling/0/ai_ctrl_cpu.data.0.2", "c\n");

    EXPECT_EQ(job.Uninit(), 0);
    EXPECT_FALSE(Recording());
    EXPECT_EQ(CallsOf("--kill").size(), 1u);
    // The newest slice is converted too, so Uninit has waited for the thread's last pass.
    EXPECT_EQ(CallsOf("--script").size(), 3u);
    // The caller still holds this configuration, but Uninit has released its event list.
    EXPECT_EQ(cfg->jobParams.events, nullptr);
    EXPECT_EQ(LogWith("Succeeded to kill process, ret=0").size(), 1u);
    EXPECT_EQ(LogWith("exited, exit code=").size(), 1u);
    // Delivered stops the uploader, so it has to come after Uninit, when no more pieces are on
    // their way.
    const auto pieces = Delivered();
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].chunk + pieces[1].chunk + pieces[2].chunk, "a\nb\nc\n");
    EXPECT_EQ(pieces[2].fileName, "data/ai_ctrl_cpu.data.T");
}

TEST_F(CtrlcpuJobTest, EventsWithoutHexStartNothingButStillKill)
{
    ProfCtrlcpuJob job;
    // Init checks that there are events, not how they are written. The bad name is met in Process,
    // which starts nothing and still returns 0.
    ASSERT_EQ(job.Init(Cfg({"cycles"})), 0);
    EXPECT_EQ(job.Process(), 0);
    EXPECT_TRUE(CallsOf("--record").empty());
    EXPECT_EQ(job.Uninit(), 0);
    EXPECT_EQ(CallsOf("--kill").size(), 1u);
    // Without a recording the slice thread isn't started either, so it leaves no line in the log.
    EXPECT_TRUE(LogWith("PerfExtraTask").empty());
}

TEST_F(CtrlcpuJobTest, PlantedLinkAtTheRecordFileIsNotFollowed)
{
    tree_.WriteFile("/victim", "keep");
    // Creates the folder, so that the link can be in place before Init.
    tree_.WriteFile("/var/log/npu/profiling/0/.keep", "");
    ASSERT_EQ(symlink(tree_.Path("/victim").c_str(), (Dir() + "/ai_ctrl_cpu.data.0").c_str()), 0);
    ProfCtrlcpuJob job;
    ASSERT_EQ(job.Init(Cfg({"0x11"})), 0);
    // The link is met when the record file is opened, after Init has passed. The recording is
    // given up, yet Process returns 0 and Uninit works as usual.
    EXPECT_EQ(job.Process(), 0);
    EXPECT_EQ(LogWith("Failed to open " + Dir() + "/ai_ctrl_cpu.data.0, dev_id=0").size(), 1u);
    EXPECT_TRUE(CallsOf("--record").empty());
    EXPECT_EQ(tree_.ReadFile("/victim"), "keep");
    EXPECT_EQ(job.Uninit(), 0);
}

TEST_F(CtrlcpuJobTest, DataDirectoryThatCanNotBeMade)
{
    // A file in the folder's place makes creation fail for root as well, which missing permissions
    // would not.
    tree_.WriteFile("/var/log/npu/profiling", "a file where the folder belongs");
    ProfCtrlcpuJob job;
    EXPECT_EQ(job.Init(Cfg({"0x11"})), -1);
    EXPECT_EQ(LogWith("Creating dir failed: 0").size(), 1u);
}

TEST_F(CtrlcpuJobTest, RecordingThatSurvivesTheKillIsEnded)
{
    // The fake now exits before it signals anything, so the recorder would sleep on for 60 s
    // unless Uninit ended it itself.
    Fake("kill_fails");
    ProfCtrlcpuJob job;
    ASSERT_EQ(job.Init(Cfg({"0x11"})), 0);
    ASSERT_EQ(job.Process(), 0);
    ASSERT_TRUE(WaitFor([&] { return Recording(); }));
    EXPECT_EQ(job.Uninit(), 0);
    EXPECT_EQ(LogWith("still runs after the kill").size(), 1u);
    EXPECT_EQ(LogWith("PerfExtraTask the total data size: 0").size(), 1u);
}

TEST_F(CtrlcpuJobTest, KillCallThatNeverReturnsIsEnded)
{
    // The script's kill operation hangs: it has 5 s of its own, then it is
    // sent SIGTERM; the recording it left running is ended as well.
    Fake("kill_hangs");
    ProfCtrlcpuJob job;
    ASSERT_EQ(job.Init(Cfg({"0x11"})), 0);
    ASSERT_EQ(job.Process(), 0);
    ASSERT_TRUE(WaitFor([&] { return Recording(); }));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(job.Uninit(), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::seconds(5));
    // Stays below the 60 s the fakes sleep, so processes that simply ran out could not pass as
    // ended.
    EXPECT_LT(took, std::chrono::seconds(40));
    // A process that ended but was not reaped can still be found by its pid, so this also shows
    // that nothing is left as a zombie.
    EXPECT_TRUE(ProcessGone("kill.pid"));
    // The hanging kill operation never reached the step that deletes record.pid, so the pid can
    // still be read here.
    EXPECT_TRUE(ProcessGone("record.pid"));
    const auto term = LogWith("still runs 5000 ms into the stop (sudo ");
    ASSERT_EQ(term.size(), 1u);
    EXPECT_NE(term[0].find(" --kill), sending SIGTERM"), std::string::npos) << term[0];
    EXPECT_EQ(LogWith("--kill did not end by itself: ended").size(), 1u);
    // The kill call that had to be ended counts as failed with -1, though Uninit itself returns 0.
    EXPECT_EQ(LogWith("Failed to kill process perf, ret=-1").size(), 1u);
    EXPECT_EQ(LogWith("still runs after the kill, sending SIGTERM").size(), 1u);
    EXPECT_EQ(LogWith("PerfExtraTask the total data size: 0").size(), 1u);
}

TEST_F(CtrlcpuJobTest, RefusedConfigurations)
{
    auto noCommon = Cfg({"0x1"});
    noCommon->comParams.reset();
    auto host = Cfg({"0x1"});
    host->comParams->params->hostProfiling = true;
    struct Case {
        const char *name;
        std::shared_ptr<CollectionJobCfg> cfg;
        const char *logged;
    };
    // A null text means only the return values and the message from Process are checked. The first
    // two cases show that missing pointers are refused rather than followed.
    const Case cases[] = {
        {"no configuration", nullptr, "Job check event param not pass"},
        {"no common parameters", noCommon, "Job check event param not pass"},
        {"no events", Cfg({}), "Job check event param not pass"},
        {"host profiling", host, nullptr},
    };
    for (const auto &c : cases) {
        ClearLog();
        ProfCtrlcpuJob job;
        EXPECT_EQ(job.Init(c.cfg), -1) << c.name;
        if (c.logged != nullptr) {
            EXPECT_EQ(LogWith(c.logged).size(), 1u) << c.name;
        }
        // After a refused Init, Process must fail as well and not start a recording from a
        // half-filled job.
        EXPECT_EQ(job.Process(), -1) << c.name;
        EXPECT_EQ(LogWith("Job check comm param failed").size(), 1u) << c.name;
    }
    // Comes after the loop because Init refuses everything on this side, which would hide the
    // reasons the cases above are about.
    OnSide("ep");
    ProfCtrlcpuJob job;
    EXPECT_EQ(job.Init(Cfg({"0x1"})), -1);
    EXPECT_EQ(LogWith("Not in device Side, aiCtrlcpu Profiling not enabled").size(), 1u);
    EXPECT_TRUE(CallsOf("--record").empty());
}

}  // namespace
