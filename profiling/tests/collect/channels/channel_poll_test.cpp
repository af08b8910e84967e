// The poller: its pool sized by the device count, the threads it runs, what
// it does with poll results, and its registry of readers.
#include <dirent.h>

#include <fstream>

#include "channel_fixture.h"
#include "fresh_process.h"

namespace {

using analysis::vtvp::transport::ChannelPoll;

class ChannelPollTest : public devproftest::ChannelTest {};

// Names of this process's threads that start with `prefix`.
int ThreadsNamed(const std::string &prefix)
{
    int n = 0;
    DIR *dir = opendir("/proc/self/task");
    if (dir == nullptr) {
        return -1;
    }
    while (dirent *e = readdir(dir)) {
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name) && name.rfind(prefix, 0) == 0) {
            ++n;
        }
    }
    closedir(dir);
    return n;
}

TEST_F(ChannelPollTest, PoolHasTwoThreadsPerDeviceWithinFourAndSixtyFour)
{
    struct Case {
        int chips;
        const char *force;
        int threads;
    };
    for (const Case &c : {Case{1, "", 4}, Case{3, "", 6}, Case{40, "", 64}, Case{2, "[force]\ndrvGetDevNum = 7\n", 4}}) {
        SCOPED_TRACE(c.chips);
        ClearLog();
        Machine(ChipsOfType(0, c.chips) + c.force);
        ChannelPoll poller;
        ASSERT_EQ(poller.Start(), 0);
        EXPECT_FALSE(LogWith("ChannelPoll set thread pool num: " + std::to_string(c.threads)).empty());
        // Each thread names itself once it runs.
        EXPECT_TRUE(WaitFor([&] {
            return ThreadsNamed("VIRU_ChanPool_") == c.threads && ThreadsNamed("VIRU_ChanPoll") == 1 &&
                   ThreadsNamed("VIRU_ChanBuffer") == 1;
        })) << ThreadsNamed("VIRU_ChanPool_");
        EXPECT_EQ(poller.Stop(), 0);
        EXPECT_EQ(ThreadsNamed("VIRU_Chan"), 0);
        EXPECT_FALSE(LogWith("ChannelBuffer prepare count:").empty());
    }
}

TEST_F(ChannelPollTest, StopsAndStartsAgain)
{
    ChannelPoll poller;
    EXPECT_EQ(poller.Stop(), 0) << "never started";
    EXPECT_TRUE(LogWith("ChannelPoll count:").empty());
    ASSERT_EQ(poller.Start(), 0);
    EXPECT_EQ(poller.Stop(), 0);
    EXPECT_EQ(poller.Stop(), 0);
    EXPECT_EQ(LogWith("ChannelPoll count:").size(), 1u);

    // Started again, it drains a channel as before.
    Machine("[chip 0]\nprof_channel_stream.7 = 5000\n");
    ASSERT_EQ(poller.Start(), 0);
    ASSERT_EQ(poller.AddReader(0, 7, Reader(0, 7)), 0);
    StartChannel(0, 7);
    ASSERT_TRUE(WaitFor([&] { return Left(0, 7) == 0; }));
    EXPECT_EQ(poller.RemoveReader(0, 7), 0);
    ASSERT_TRUE(WaitFor([&] { return Uploaded(0, 7) == 5000; }));
    EXPECT_EQ(poller.Stop(), 0);
}

// A failing poll ends the thread (the poller still stops cleanly); the data
// of a channel without a reader stays in the driver.
TEST_F(ChannelPollTest, FailedPollAndChannelWithoutReader)
{
    struct Case {
        const char *machine;
        const char *line;
        const char *counts;
    };
    const Case cases[] = {
        {"[chip 0]\nprof_channel_stream.7 = 10\n[force]\nprof_channel_poll = -1\n", "Failed to poll channel",
         "ChannelPoll count: 1, Sleep count: 0, Dispatch count: 0, DispatchChannel count: 0"},
        {"[chip 0]\nprof_channel_stream.7 = 10\n", "Failed to find devId:0, channel:7", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        ClearLog();
        Machine(c.machine);
        StartChannel(0, 7);
        ChannelPoll poller;
        ASSERT_EQ(poller.Start(), 0);
        ASSERT_TRUE(WaitFor([&] { return !LogWith(c.line).empty(); }));
        EXPECT_EQ(poller.Stop(), 0);
        if (c.counts != nullptr) {
            EXPECT_FALSE(LogWith(c.counts).empty());
        }
        EXPECT_EQ(Left(0, 7), 10u);
        ASSERT_EQ(analysis::vtvp::driver::DrvStop(0, 7), 0);
    }
}

// A poll that times out counts as a round with nothing dispatched; once every
// channel has stopped, the thread idles until it is told to quit.
DEVPROF_FRESH_TEST_F(ChannelPollTest, TimeOutsAndStoppedChannels)
{
    Machine("[chip 0]\nprof_channel_stream.7 = 10\nprof_channel_held.7 = 1\n");
    ChannelPoll poller;
    ASSERT_EQ(poller.Start(), 0);
    ASSERT_EQ(poller.AddReader(0, 7, Reader(0, 7)), 0);
    StartChannel(0, 7);
    ASSERT_TRUE(WaitFor([&] { return CallLines("prof_channel_poll 6 1 => 0") > 0; }));
    ASSERT_EQ(analysis::vtvp::driver::DrvStop(0, 7), 0);
    ASSERT_TRUE(WaitFor([&] { return !LogWith("DrvChannelPoll return PROF_STOPPED_ALREADY").empty(); }));
    EXPECT_EQ(poller.RemoveReader(0, 7), 0);
    EXPECT_EQ(poller.Stop(), 0);
    const auto counts = LogWith("ChannelPoll count:");
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_NE(counts[0].find("DispatchChannel count: 0"), std::string::npos) << counts[0];
    EXPECT_EQ(counts[0].find("Dispatch count: 0,"), std::string::npos) << counts[0];
}

TEST_F(ChannelPollTest, ReporterSwitchOffKeepsDataInDriver)
{
    SwitchFile(R"({"channel":7,"reporter_switch":"off"})");
    Machine("[chip 0]\nprof_channel_stream.7 = 1000\n");
    ChannelPoll poller;
    ASSERT_EQ(poller.Start(), 0);
    ASSERT_EQ(poller.AddReader(0, 7, Reader(0, 7)), 0);
    StartChannel(0, 7);
    // Two polls found the channel ready: the first one's round, which left
    // the data where it is, is over.
    ASSERT_TRUE(WaitFor([&] {
        std::ifstream in(tree_.Path("/calls.log"));
        int ready = 0;
        for (std::string l; std::getline(in, l);) {
            ready += l.rfind("prof_channel_poll ", 0) == 0 && l.size() > 4 && l.compare(l.size() - 4, 4, "=> 1") == 0;
        }
        return ready >= 2;
    }));
    EXPECT_EQ(poller.Stop(), 0);
    EXPECT_FALSE(LogWith("DispatchChannel count: 0").empty());
    EXPECT_TRUE(LogWith("Dispatch count: 0,").empty());
    EXPECT_EQ(Left(0, 7), 1000u);
}

TEST_F(ChannelPollTest, Registry)
{
    ChannelPoll poller;
    EXPECT_EQ(poller.AddReader(0, 7, nullptr), -1);
    EXPECT_EQ(poller.RemoveReader(3, 7), 0) << "device not registered";
    EXPECT_FALSE(LogWith("RemoveReader, devId:3, channel:7").empty());
    EXPECT_TRUE(LogWith("RemoveReader, fid dev").empty());

    auto first = Reader(1, 8);
    ASSERT_EQ(poller.AddReader(1, 8, first), 0);
    ASSERT_EQ(poller.AddReader(0, 9, Reader(0, 9)), 0);
    ASSERT_EQ(poller.AddReader(0, 7, Reader(0, 7)), 0);
    EXPECT_EQ(poller.RemoveReader(1, 9), 0) << "channel not registered";

    // A second reader for (1, 8) replaces the first without ending it.
    auto second = Reader(1, 8);
    ASSERT_EQ(poller.AddReader(1, 8, second), 0);
    EXPECT_EQ(poller.GetReader(1, 8), second);
    EXPECT_TRUE(LogWith("device id 1, channel: 8").empty());
    EXPECT_EQ(poller.GetReader(2, 8), nullptr);

    std::vector<std::pair<int, uint32_t>> order;
    for (const auto &r : poller.GetAllReaders()) {
        order.emplace_back(r->DevId(), r->Channel());
    }
    EXPECT_EQ(order, (std::vector<std::pair<int, uint32_t>>{{0, 7}, {0, 9}, {1, 8}}));

    EXPECT_EQ(poller.RemoveReader(1, 8), 0);
    EXPECT_EQ(LogWith("device id 1, channel: 8").size(), 1u);
    EXPECT_EQ(poller.GetAllReaders().size(), 2u);
    EXPECT_EQ(poller.DispatchChannel(1, 8), -1);
    EXPECT_FALSE(LogWith("Failed to find devId:1, channel:8").empty());
}

}  // namespace
