// A device process stops its dumper while the host lags: a host paused
// longer than a second still gets every byte and the last chunk; a host
// that never reads again makes the stop fail, with what was lost logged.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "host_receiver_fixture.h"
#include "testsupport/wait.h"

namespace {

using testsupport::BuiltProgram;
using testsupport::RunProgram;

using AicpuReportStopTest = devproftest::HostReceiverTest;

std::string Expected(size_t bytes, int count)
{
    std::string all;
    for (int i = 0; i < count; ++i) {
        all.append(bytes, static_cast<char>(i % 251));
    }
    return all;
}

TEST_F(AicpuReportStopTest, PausedHostGetsEveryByte)
{
    const int pid = StartReceiver();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    // The host takes nothing for three seconds while the device reports
    // about 9.6 MB from two threads and stops.
    std::thread resume([pid] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        kill(pid, SIGCONT);
    });
    const std::string name = "DATA_PREPROCESS-" + std::to_string(pid) + "-0";
    auto run = RunProgram({BuiltProgram("prof_aicpu_reporter"), name, "t1:320:15000:0", "t2:320:15000:1"});
    resume.join();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.out.find("init 0"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("refused 0"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("stop 0"), std::string::npos) << run.out;
    JoinReceiver(pid);
    EXPECT_EQ(tree_.ReadFile("/host/DATA_PREPROCESS.t1.bin"), Expected(320, 15000));
    EXPECT_EQ(tree_.ReadFile("/host/DATA_PREPROCESS.t2.bin"), Expected(320, 15000));
    int lasts = 0;
    for (const auto &line : ReceiverLines()) {
        lasts += line.find(" last=1 ") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(lasts, 1);
    EXPECT_TRUE(LogWith("not delivered").empty());
}

TEST_F(AicpuReportStopTest, HostThatNeverReadsAgainFailsTheStop)
{
    const int pid = StartReceiver();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    const std::string name = "DATA_PREPROCESS-" + std::to_string(pid) + "-0";
    testsupport::ProgramOptions opts;
    // Waits of the device process a fifth as long: a two-second stall ends the stop.
    opts.env = {"ZENTRA_SLEEP_SCALE=0.2"};
    const auto start = std::chrono::steady_clock::now();
    auto run = RunProgram({BuiltProgram("prof_aicpu_reporter"), name, "t1:320:10000:0"}, opts);
    const auto took = std::chrono::steady_clock::now() - start;
    kill(pid, SIGKILL);
    receiver_.join();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.out.find("stop -1"), std::string::npos) << run.out;
    EXPECT_LT(took, std::chrono::seconds(60));
    const auto gaveUp = LogWith("sender stop gave up after 2000 ms without a delivery:");
    ASSERT_EQ(gaveUp.size(), 1u);
    EXPECT_NE(gaveUp[0].find(" chunks ("), std::string::npos) << gaveUp[0];
    EXPECT_NE(gaveUp[0].find(" bytes) not delivered"), std::string::npos) << gaveUp[0];
    EXPECT_FALSE(LogWith("Aicpu hdc reporter stop failed.").empty());
}

TEST_F(AicpuReportStopTest, StalledHostWithAFullQueueFailsTheStopWithinTheStallLimit)
{
    // Records over 100 tags, a record of each tag in turn with a pause after
    // each round, so each drain pass sends a piece per tag. A pass takes
    // every round that came since the last one, so a starved drain makes
    // fewer pieces of the same records: the rounds have no count of their
    // own a slow machine could use up (a record of a tag for each round of
    // far longer than the watch below) and go on until the sender's queue
    // of 1024 is full and the drain waits on it; only then does the stop
    // begin.
    const int pid = StartReceiver();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    const std::string name = "DATA_PREPROCESS-" + std::to_string(pid) + "-0";
    const std::string full = tree_.Path("/queue-full");
    std::vector<std::string> argv = {BuiltProgram("prof_aicpu_reporter"), "--round-pause-ms=100",
                                     "--until-file=" + full, name};
    // The queue fills within a few seconds on an idle machine; the rounds
    // would last ten times the watch.
    constexpr auto kWatch = std::chrono::seconds(300);
    const std::string rounds = std::to_string(10 * std::chrono::milliseconds(kWatch).count() / 100);
    for (int tag = 0; tag < 100; ++tag) {
        argv.push_back("t" + std::to_string(tag) + ":320:" + rounds + ":0");
    }
    std::atomic<bool> ended{false};
    bool filled = false;
    std::thread watcher([&] {
        filled = testsupport::WaitUntil(
            [&] { return ended.load() || !LogWith("QueueFull,QueueName: Sender,").empty(); },
            kWatch);
        filled = filled && !ended.load();
        tree_.WriteFile("/queue-full", "");
    });
    testsupport::ProgramOptions opts;
    // A two-second stall limit; a stop that never ends is killed at last,
    // a minute after the watch.
    opts.env = {"ZENTRA_SLEEP_SCALE=0.2"};
    opts.stopWhenOutputHas = "never printed";
    opts.stopDeadlineMs = static_cast<int>(std::chrono::milliseconds(kWatch + std::chrono::minutes(1)).count());
    auto run = RunProgram(argv, opts);
    ended = true;
    watcher.join();
    kill(pid, SIGKILL);
    receiver_.join();
    EXPECT_TRUE(filled) << "the sender's queue never filled";
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.out.find("refused 0"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("stop -1"), std::string::npos) << run.out;
    const size_t at = run.out.find("stop took ");
    ASSERT_NE(at, std::string::npos) << run.out;
    // The stall limit and a margin for a loaded machine.
    EXPECT_LT(std::stol(run.out.substr(at + 10)), 2000 + 15000) << run.out;
    const auto gaveUp = LogWith("sender stop gave up after 2000 ms without a delivery: ");
    ASSERT_EQ(gaveUp.size(), 1u);
    const size_t count = gaveUp[0].find("delivery: ") + 10;
    EXPECT_GT(std::stol(gaveUp[0].substr(count)), 1024) << gaveUp[0];
    EXPECT_NE(gaveUp[0].find(" bytes) not delivered"), std::string::npos) << gaveUp[0];
    EXPECT_FALSE(LogWith("Aicpu hdc reporter stop failed.").empty());
}

}  // namespace
