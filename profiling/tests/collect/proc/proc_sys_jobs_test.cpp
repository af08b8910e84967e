// The /proc sampling jobs on the device side of a described machine: when
// they decline, their intervals, and jobs sharing the timer while their
// samples reach the job's uploader or the collector.
#include "proc_sys_jobs.h"

#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "collector_proxy.h"
#include "platform.h"
#include "platform/driver_fixture.h"
#include "proc_fixture.h"
#include "testsupport/wait.h"

namespace {

using namespace Analysis::Vtvp::JobWrapper;
using devproftest::RecordingTransport;
using devproftest::SplitRecords;

// The tests take the three /proc jobs through Init, Process and Uninit on a simulated device. Init
// decides whether a job may run and fixes its interval, Process puts a handler on a timer that all
// jobs share, and Uninit takes it off again. Samples go to the uploader registered for the job id
// or, when functions are bound to the collector proxy, to the collector. Platform, uploader
// manager and proxy are shared by the whole program, so the fixture sets them up and cleans them
// for each test.
class ProcJobTest : public devproftest::DriverTest {
protected:
    ProcJobTest()
    {
        // The machine must be described before the platform asks the driver, since the jobs run
        // only on the "rc" side.
        UseMachine("[machine]\nplatform = rc\n[chip 0]\n");
        Analysis::Vtvp::Common::Platform::Platform::instance()->PlatformInitByDriver();
        // The two device numbers differ on purpose, so a log line or a chunk shows which one was
        // used: 2 on the device, 5 on the host.
        cfg_->comParams->devId = 2;
        cfg_->comParams->devIdOnHost = 5;
        Params().job_id = "job9";
        Params().sys_profiling = "on";
        Params().pid_profiling = "on";
        cfg_->comParams->jobCtx->tag = "7";
        cfg_->comParams->jobCtx->job_id = "job9";
        cfg_->comParams->jobCtx->dev_id = "5";
        uploader_->Init(64);
        uploader_->SetThreadName("proc_job_up");
        uploader_->Start();
        // The name must equal the job id in the parameters, because Init looks the uploader up by
        // it; the "no uploader" case breaks exactly this match.
        analysis::vtvp::transport::UploaderMgr::instance()->AddUploader("job9", uploader_);
    }
    ~ProcJobTest() override
    {
        analysis::vtvp::transport::UploaderMgr::instance()->DelAllUploader();
        uploader_->Stop(true);
        // The bound functions may refer to local variables of the finished test, so they must not
        // stay behind in the shared proxy.
        ZdprofCollectorProxy::instance()->BindFunction(nullptr, nullptr);
    }

    // This is the object held by the configuration itself, so a change made through it reaches
    // every job that is initialised afterwards.
    analysis::vtvp::message::ProfileParams &Params() { return *cfg_->comParams->params; }

    // A /proc/stat whose first sample leaves less than a quarter of the
    // statistics job's 8 KiB buffer, so it goes out at once.
    void BigSystemStat() const
    {
        std::string text = "cpu  1 2 3 4 5 6 7 8 9 10\n";
        // The 300 lines have 26 to 28 bytes each and come to 8290 bytes, or 8316 with the total
        // line in front.
        for (int i = 0; i < 300; ++i) {
            text += "cpu" + std::to_string(i) + " 1 2 3 4 5 6 7 8 9 10\n";
        }
        tree_.WriteFile("/proc/stat", text + "intr 1 2 3\n");
    }

    // Whether a chunk of file `name` arrived, waiting for it (bounded).
    bool AwaitFile(const std::string &name) const
    {
        // 20000 rounds with a pause of 1 ms give the chunk at least 20 seconds to arrive.
        for (int i = 0; i < 20000; ++i) {
            for (const auto &s : transport_->Taken()) {
                if (s.fileName == name) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    std::shared_ptr<CollectionJobCfg> cfg_ = MakeCollectionJobCfg();
    // Members are built in the order of declaration, so the transport has to stand before the
    // uploader that receives it.
    std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
    std::shared_ptr<analysis::vtvp::transport::Uploader> uploader_ =
        std::make_shared<analysis::vtvp::transport::Uploader>(transport_);
};

TEST_F(ProcJobTest, JobsDeclineWithTheirReason)
{
    struct Case {
        const char *name;
        std::function<void()> setup;
        // These say whether Init of each job is expected to succeed; the lines below must then be
        // found in the log.
        bool stat, mem, pids;
        std::vector<const char *> lines;
    };
    const std::vector<Case> cases = {
        {"all on", [] {}, true, true, true, {}},
        {"kyprof keeps memory off", [this] { Params().kyprof = "on"; }, true, false, true,
         {"sys mem profiling not enabled"}},
        {"switches off",
         [this] {
             Params().sys_profiling = "off";
             Params().pid_profiling = "off";
         },
         false, false, false, {"sys_profiling not enabled", "sys mem profiling not enabled", "pid_profiling not enabled"}},
        {"host profiling: silent", [this] { Params().hostProfiling = true; }, false, false, false, {}},
        {"no uploader",
         [this] { Params().job_id = "other"; }, false, false, false,
         {"Failed to get devId:2 uploader, devIdOnHost:5"}},
        {"not the device side",
         [this] {
             UseMachine("[machine]\nplatform = ep\n[chip 0]\n");
             Analysis::Vtvp::Common::Platform::Platform::instance()->PlatformInitByDriver();
         },
         false, false, false,
         {"Not in device Side, SysStat Profiling not enabled", "Not in device Side, SysMem Profiling not enabled",
          "Not in device Side, AllPids Profiling not enabled"}},
        {"incomplete configuration", [this] { cfg_->comParams->jobCtx = nullptr; }, false, false, false,
         {"Job check context param failed"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The parameters are changed in place and need a full copy, whereas a setup replaces the
        // context pointer, so for that the old pointer is enough.
        const auto saved = std::make_shared<analysis::vtvp::message::ProfileParams>(Params());
        const auto savedCtx = cfg_->comParams->jobCtx;
        ClearLog();
        c.setup();
        // Each job is a temporary that ends with its statement. Only Init is tried, and no job
        // reaches the timer.
        EXPECT_EQ(ProfSysStatJob().Init(cfg_) == 0, c.stat);
        EXPECT_EQ(ProfSysMemJob().Init(cfg_) == 0, c.mem);
        EXPECT_EQ(ProfAllPidsJob().Init(cfg_) == 0, c.pids);
        for (const char *line : c.lines) {
            EXPECT_FALSE(LogWith(line).empty()) << line;
        }
        // This picks the host profiling row, which must decline without giving a reason. The "all
        // on" row has no lines either, but there the jobs accept.
        if (c.lines.empty() && !c.stat) {
            EXPECT_TRUE(LogWith("not enabled").empty());
            EXPECT_TRUE(LogWith("failed").empty());
        }
        *cfg_->comParams->params = *saved;
        cfg_->comParams->jobCtx = savedCtx;
        // The machine is put back after every row, whichever setup ran, so the next row starts on
        // the device side again.
        UseMachine("[machine]\nplatform = rc\n[chip 0]\n");
        Analysis::Vtvp::Common::Platform::Platform::instance()->PlatformInitByDriver();
    }
    // The job that declines for an incomplete configuration without a line.
    ClearLog();
    // With no configuration at all this job declines silently, unlike the row above where only the
    // context is missing.
    EXPECT_EQ(ProfAllPidsJob().Init(nullptr), -1);
    EXPECT_TRUE(LogWith("Job check").empty());
}

TEST_F(ProcJobTest, IntervalIsAtLeastAHundredMillisecondsFromEachJobsKey)
{
    struct Case {
        int32_t cpu, sys, pid;
        uint64_t stat, mem, pids;  // ms
    };
    // Values below 100, including 0 and -5, are raised to 100, while 101 is kept. The last row has
    // three different keys, so a job reading another job's key would show up: 20, 300 and 250 give
    // 100, 300 and 250.
    const Case cases[] = {
        {0, 50, 100, 100, 100, 100},
        {101, 100, -5, 101, 100, 100},
        {20, 300, 250, 100, 300, 250},
    };
    for (const auto &c : cases) {
        Params().cpu_sampling_interval = c.cpu;
        Params().sys_sampling_interval = c.sys;
        Params().pid_sampling_interval = c.pid;
        ProfSysStatJob stat;
        ProfSysMemJob mem;
        ProfAllPidsJob pids;
        ASSERT_EQ(stat.Init(cfg_), 0);
        ASSERT_EQ(mem.Init(cfg_), 0);
        ASSERT_EQ(pids.Init(cfg_), 0);
        // The table is in milliseconds and the jobs keep nanoseconds, so 101 becomes 101000000.
        EXPECT_EQ(stat.SampleIntervalNs(), c.stat * 1000000);
        EXPECT_EQ(mem.SampleIntervalNs(), c.mem * 1000000);
        EXPECT_EQ(pids.SampleIntervalNs(), c.pids * 1000000);
    }
    // Tag 1 with 300 ms is the memory job of the last row.
    EXPECT_FALSE(LogWith("[ProfTimerJobCommonInit]devId:2, devIdOnHost:5, timerTag:1, sampleIntervalMs:300").empty());
}

TEST_F(ProcJobTest, StatAndAllPidsJobsShareOneTimerUntilBothLeave)
{
    BigSystemStat();
    // The long run of digits makes the process's first CPU record big enough to leave the buffer
    // without waiting for a release.
    tree_.WriteFile("/proc/77/stat", "77 (big) S " + std::string(3200, '9') + "\n");
    tree_.WriteFile("/proc/77/statm", "1 2 3 4 5 6 7\n");
    tree_.WriteFile("/proc/77/comm", "big\n");
    ProfSysStatJob stat;
    ProfAllPidsJob pids;
    ASSERT_EQ(stat.Init(cfg_), 0);
    ASSERT_EQ(pids.Init(cfg_), 0);
    ASSERT_EQ(stat.Process(), 0);
    ASSERT_EQ(pids.Process(), 0);
    EXPECT_EQ(LogWith("statHandler Init succ, sampleIntervalNs_:100000000").size(), 1u);
    EXPECT_EQ(LogWith("pidsHandler Init succ, sampleIntervalNs_:100000000").size(), 1u);
    // Two jobs were processed but the timer was started once: the second job joined the one
    // already running.
    EXPECT_EQ(LogWith("Start ProfTimer succ").size(), 1u);

    // Both first samples are large enough to be sent at once.
    EXPECT_TRUE(AwaitFile("data/SystemCpuUsage.data.7"));
    EXPECT_TRUE(AwaitFile("data/77-CpuUsage.data.7"));
    for (const auto &s : transport_->Taken()) {
        // The chunk names the device by its number on the host, 5, and not by 2.
        EXPECT_EQ(s.extraInfo, "job9.5");
    }

    // The first job to leave removes only its own handler. The timer must go on, because the
    // process sampler is still registered.
    EXPECT_EQ(stat.Uninit(), 0);
    EXPECT_TRUE(LogWith("StopProfTimer begin").empty());
    EXPECT_EQ(LogWith("ProfTimer RemoveTimerHandler tag 0 succ").size(), 1u);
    // With the last handler gone the timer stops, and releasing the sampler passes its buffered
    // records to the uploader.
    EXPECT_EQ(pids.Uninit(), 0);
    EXPECT_EQ(LogWith("StopProfTimer end").size(), 1u);
    // The process's memory samples were still buffered: released with the sampler.
    uploader_->Stop(false);
    std::set<std::string> names;
    for (const auto &s : transport_->Taken()) {
        names.insert(s.fileName);
    }
    EXPECT_TRUE(names.count("data/77-Memory.data.7"));
}

TEST_F(ProcJobTest, MemoryJobOnTheCollectorRouteNeedsNoUploader)
{
    tree_.WriteFile("/proc/meminfo", "MemTotal: 100 kB\nMemFree: 40 kB\n");
    // The collector function can be called from a thread other than the test's, so the list is
    // guarded on both sides.
    std::mutex mtx;
    std::vector<std::shared_ptr<analysis::vtvp::ProfileFileChunk>> reported;
    ZdprofCollectorProxy::instance()->BindFunction(
        [&](std::shared_ptr<analysis::vtvp::ProfileFileChunk> chunk) {
            std::lock_guard<std::mutex> hold(mtx);
            reported.push_back(chunk);
            return 0;
        },
        [] { return true; });
    // No uploader has this name. Init still succeeds because the bound proxy takes the samples,
    // where the plain route would decline.
    Params().job_id = "no such uploader";
    ProfSysMemJob mem;
    ASSERT_EQ(mem.Init(cfg_), 0);
    EXPECT_TRUE(LogWith("[ProfTimerJobCommonInit]").empty());
    ASSERT_EQ(mem.Process(), 0);
    // Wait (bounded) for the first sample; the record is sent at Uninit.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !LogWith("Input path:meminfo").empty(); }));
    ASSERT_EQ(mem.Uninit(), 0);
    // The lock is taken only after Uninit, which sends the record through the function above;
    // holding it earlier could block that call for good.
    std::lock_guard<std::mutex> hold(mtx);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0]->fileName, "data/Memory.data.7");
    const auto records = SplitRecords(reported[0]->chunk);
    // More than one sample may have been taken before Uninit, so only the first record is
    // compared.
    ASSERT_GE(records.size(), 1u);
    EXPECT_EQ(records[0].text, "MemTotal: 100 kB\nMemFree: 40 kB\n");
    EXPECT_TRUE(transport_->Taken().empty());
}

TEST_F(ProcJobTest, FailedProcessLeavesTheOtherJobsTimerRunning)
{
    BigSystemStat();
    ProfSysStatJob stat;
    ASSERT_EQ(stat.Init(cfg_), 0);
    ASSERT_EQ(stat.Process(), 0);

    // This job skips Init on purpose, so Process finds no configuration and fails before it can
    // touch the timer.
    ProfSysMemJob neverRan;
    EXPECT_EQ(neverRan.Process(), -1);  // no configuration kept
    EXPECT_EQ(LogWith("Job check comm param failed").size(), 1u);
    // Uninit of a job that never joined returns 0 and must leave the timer to the job still using
    // it.
    EXPECT_EQ(neverRan.Uninit(), 0);
    EXPECT_TRUE(LogWith("StopProfTimer begin").empty());

    // The statistics job still samples on the running timer.
    EXPECT_TRUE(AwaitFile("data/SystemCpuUsage.data.7"));
    EXPECT_EQ(stat.Uninit(), 0);
    // The timer ends exactly once, when the job that really used it leaves.
    EXPECT_EQ(LogWith("StopProfTimer end").size(), 1u);
}

}  // namespace
