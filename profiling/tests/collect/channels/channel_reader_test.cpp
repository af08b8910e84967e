// Readers drained by the poller: every byte the driver hands out reaches the
// uploader, in order, in large chunks; the flush handshake of channels 44 and
// 45; what a configured buffer length and a misbehaving driver do.
#include <thread>

#include "channel_fixture.h"
#include "fresh_process.h"

namespace {

using analysis::vtvp::transport::ChannelPoll;
using analysis::vtvp::transport::MAX_BUFFER_SIZE;

constexpr size_t MiB = 0x100000;

class ChannelReaderTest : public devproftest::ChannelTest {
protected:
    ~ChannelReaderTest() override { (void)poller_.Stop(); }
    ChannelPoll poller_;
};

DEVPROF_FRESH_TEST_F(ChannelReaderTest, DrainsEveryByteInOrderInLargeChunks)
{
    // Channel 7 of device 0 fills the buffer four times over in odd-sized
    // reads; channel 8 of device 1 leaves less than the 2 MiB an idle
    // reader uploads, each of its reads taking 1 ms or more (so the
    // reader's speed summary, written once its reads took 1 ms in all, is
    // there however fast the machine).
    const size_t big = 10 * MiB;
    const size_t small = MiB + 5;
    Machine("[chip 0]\nprof_channel_stream.7 = " + std::to_string(big) +
               "\nprof_channel_read_max.7 = 1048579\n[chip 1]\nprof_channel_stream.8 = " + std::to_string(small) +
            "\nprof_channel_read_delay_us.8 = 1000\n");
    ASSERT_EQ(poller_.Start(), 0);
    ASSERT_EQ(poller_.AddReader(0, 7, Reader(0, 7)), 0);
    ASSERT_EQ(poller_.AddReader(1, 8, Reader(1, 8)), 0);
    StartChannel(0, 7);
    StartChannel(1, 8);

    ASSERT_TRUE(WaitFor([&] { return Left(0, 7) == 0 && Left(1, 8) == 0; }));
    ASSERT_TRUE(WaitFor([&] { return Uploaded(0, 7) == big; }));
    std::vector<size_t> sizes;
    for (const auto &c : Chunks(0, 7)) {
        sizes.push_back(c.size);
        EXPECT_EQ(c.module, 3);
        EXPECT_FALSE(c.last);
        EXPECT_EQ(c.extraInfo, "job1.0");
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{MAX_BUFFER_SIZE, MAX_BUFFER_SIZE, 2 * MiB}));
    EXPECT_TRUE(Chunks(1, 8).empty()) << "less than 2 MiB waits for more data or the end";

    EXPECT_EQ(poller_.RemoveReader(0, 7), 0);
    EXPECT_EQ(poller_.RemoveReader(1, 8), 0);
    ASSERT_TRUE(WaitFor([&] { return Uploaded(1, 8) == small; }));
    EXPECT_EQ(Chunks(1, 8).front().extraInfo, "job1.1");
    EXPECT_TRUE(Joined(0, 7) == Expected(7, big));
    EXPECT_TRUE(Joined(1, 8) == Expected(8, small));
    EXPECT_FALSE(LogWith("device id 0, channel: 7, total_size_channel: 10485760 bytes, file:" + Path(0, 7) +
                         ", job_id:job1").empty());
    // The reader's speed summary counts every byte it read.
    const auto speed = LogWith("moduleName: ChannelReaderSpeed[job1 : 1 : 8],");
    ASSERT_EQ(speed.size(), 1u);
    EXPECT_NE(speed[0].find("package size: " + std::to_string(small) + " bytes,"), std::string::npos) << speed[0];
    EXPECT_TRUE(poller_.GetAllReaders().empty());
}

TEST_F(ChannelReaderTest, RunGivesItsThreadBackAfter32MiB)
{
    const size_t size = 33 * MiB;
    Machine("[chip 0]\nprof_channel_stream.7 = " + std::to_string(size) + "\n");
    ASSERT_EQ(poller_.Start(), 0);
    ASSERT_EQ(poller_.AddReader(0, 7, Reader(0, 7)), 0);
    StartChannel(0, 7);
    // 33 MiB through the stand-in take seconds alone and several times as
    // long on a loaded machine: the waits last as long as bytes keep moving.
    ASSERT_TRUE(WaitWhileMoving([&] { return Left(0, 7) == 0; }, [&] { return Left(0, 7); }));
    EXPECT_EQ(poller_.RemoveReader(0, 7), 0);
    ASSERT_TRUE(WaitWhileMoving([&] { return Uploaded(0, 7) == size; }, [&] { return Uploaded(0, 7); }));
    EXPECT_TRUE(Joined(0, 7) == Expected(7, size));
    // The first run stops at 32 MiB with its last full buffer not yet sent.
    const auto line = LogWith("device id 0, channel: 7, total_size_channel: 34603008 bytes");
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(line[0].find("readExecCnt: 1,"), std::string::npos) << line[0];
}

// A channel an earlier test started and left unread is no channel of the
// next machine description: its reader gets the bytes of its own start only,
// whenever its first poll comes.
TEST_F(ChannelReaderTest, StreamLeftByAnEarlierMachineNeverReachesTheReader)
{
    Machine("[chip 0]\nprof_channel_stream.7 = 1000\n");
    StartChannel(0, 7);
    tree_.WriteFile("/next.machine", "[chip 0]\nprof_channel_stream.7 = 5000\n");
    const testsupport::ScopedEnv next("ZENTRA_SIM_MACHINE", tree_.Path("/next.machine"));
    ASSERT_EQ(poller_.Start(), 0);
    ASSERT_EQ(poller_.AddReader(0, 7, Reader(0, 7)), 0);
    ASSERT_TRUE(WaitFor([&] { return !Calls("prof_channel_poll").empty(); }));
    EXPECT_EQ(Left(0, 7), 0u) << "nothing started on this machine yet";
    StartChannel(0, 7);
    ASSERT_TRUE(WaitFor([&] { return Left(0, 7) == 0; }));
    EXPECT_EQ(poller_.RemoveReader(0, 7), 0);
    ASSERT_TRUE(WaitFor([&] { return Uploaded(0, 7) >= 5000; }));
    EXPECT_EQ(Uploaded(0, 7), 5000u);
    EXPECT_TRUE(Joined(0, 7) == Expected(7, 5000));
    EXPECT_EQ(CallLines("prof_channel_read 0 7 4194304 => 1000"), 0);
    // Its threads stop before the description in force changes back.
    EXPECT_EQ(poller_.Stop(), 0);
}

TEST_F(ChannelReaderTest, SmallConfiguredBufferStillDrains)
{
    // A 1 MiB buffer is uploaded whenever it fills, not only at the end.
    SwitchFile(R"({"channel":7,"channel_buffer_size":1048576})");
    Machine("[chip 0]\nprof_channel_stream.7 = " + std::to_string(3 * MiB) + "\n");
    ASSERT_EQ(poller_.Start(), 0);
    ASSERT_EQ(poller_.AddReader(0, 7, Reader(0, 7)), 0);
    StartChannel(0, 7);
    ASSERT_TRUE(WaitFor([&] { return Uploaded(0, 7) == 3 * MiB; }));
    for (const auto &c : Chunks(0, 7)) {
        EXPECT_EQ(c.size, MiB);
    }
    EXPECT_TRUE(Joined(0, 7) == Expected(7, 3 * MiB));
}

TEST_F(ChannelReaderTest, FailedReadEndsTheRunAndKeepsNothing)
{
    // Here the driver claims more bytes than the buffer had room for.
    Machine("[chip 0]\nprof_channel_stream.7 = 100\n[force]\nprof_channel_read = 5242880\n");
    StartChannel(0, 7);
    auto reader = Reader(0, 7);
    EXPECT_EQ(reader->Execute(), 0);
    EXPECT_FALSE(LogWith("read device 0, channel:7, ret=-1").empty());
    EXPECT_EQ(reader->Uinit(), 0);
    EXPECT_FALSE(LogWith("total_size_channel: 0 bytes").empty());
    ASSERT_EQ(uploader_->Flush(), 0);
    EXPECT_TRUE(Chunks(0, 7).empty());
}

// The flush handshake: what the driver announces for a flush, and what the
// caller sees before FlushDrvBuff returns.
TEST_F(ChannelReaderTest, FlushHandshake)
{
    struct Case {
        uint32_t channel;
        const char *keys;
        const char *line;      // logged by the flush, or null
        size_t uploaded;       // bytes uploaded when the flush has returned
        bool driverAsked;
    };
    const Case cases[] = {
        {45, "prof_channel_stream.45 = 1000\nprof_channel_read_max.45 = 600\nprof_channel_held.45 = 1\n",
         "Flush deviceId:0, channelId:45, flushSize:1000", 1000, true},
        {44, "prof_channel_stream.44 = 0\n", "No drv data need flush.", 0, true},
        {7, "prof_channel_stream.7 = 1000\nprof_channel_held.7 = 1\n", nullptr, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.channel);
        ClearLog();
        tree_.WriteFile("/calls.log", "");
        Machine(std::string("[chip 0]\n") + c.keys);
        ChannelPoll poller;
        ASSERT_EQ(poller.Start(), 0);
        ASSERT_EQ(poller.AddReader(0, c.channel, Reader(0, c.channel)), 0);
        StartChannel(0, c.channel);
        poller.FlushDrvBuff();
        if (c.line != nullptr) {
            EXPECT_FALSE(LogWith(c.line).empty());
        }
        EXPECT_EQ(Calls("halProfDataFlush").empty(), !c.driverAsked);
        ASSERT_TRUE(WaitFor([&] { return Uploaded(0, c.channel) == c.uploaded; }));
        if (c.uploaded != 0) {
            EXPECT_TRUE(Joined(0, c.channel) == Expected(c.channel, c.uploaded));
            EXPECT_EQ(CallLines("prof_channel_read 0 45 4194304 => 600"), 1);
            EXPECT_EQ(CallLines("prof_channel_read 0 45 4193704 => 400"), 1);
        }
        EXPECT_EQ(poller.Stop(), 0);
    }
}

TEST_F(ChannelReaderTest, FlushWaitEndsWhenReaderStopsOrTimeRunsOut)
{
    // The reporter switch keeps channel 45 from being read, so nothing
    // finishes the handshake but the reader's removal or the time limit.
    SwitchFile(R"({"channel":45,"reporter_switch":"off"})");
    Machine("[chip 0]\nprof_channel_stream.45 = 1000\nprof_channel_held.45 = 1\n");
    ASSERT_EQ(poller_.Start(), 0);
    ASSERT_EQ(poller_.AddReader(0, 45, Reader(0, 45)), 0);
    StartChannel(0, 45);

    poller_.FlushDrvBuff();
    EXPECT_FALSE(LogWith("Flush of deviceId:0, channelId:45 ended after 0 of 1000 bytes").empty());

    ClearLog();
    std::thread flusher([&] { poller_.FlushDrvBuff(); });
    ASSERT_TRUE(WaitFor([&] { return !LogWith("flushSize:1000").empty(); }));
    EXPECT_EQ(poller_.RemoveReader(0, 45), 0);
    flusher.join();
    EXPECT_TRUE(LogWith("ended after").empty()) << "the removal, not the time limit, ended the wait";
}

}  // namespace
