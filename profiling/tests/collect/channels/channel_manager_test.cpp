// The process's one poller: started by the first Init, stopped by the last
// UnInit (or a forced one), shared by copies that outlive it.
#include "prof_channel_manager.h"

#include "channel_fixture.h"

namespace {

using Analysis::Vtvp::JobWrapper::ProfChannelManager;

class ChannelManagerTest : public devproftest::ChannelTest {
protected:
    // Forced, because the manager outlives each test: uses left by a test that stopped early would
    // keep its poller running into the next. It runs before the base destructor stops the
    // uploader.
    ~ChannelManagerTest() override { manager_->UnInit(true); }
    ProfChannelManager *manager_ = ProfChannelManager::instance();
};

TEST_F(ChannelManagerTest, CountsUsesAndStopsWithTheLast)
{
    EXPECT_EQ(manager_->GetChannelPoller(), nullptr);
    manager_->FlushChannel();
    manager_->UnInit(false);
    EXPECT_FALSE(LogWith("ProfChannelManager UnInit index:0").empty());
    EXPECT_TRUE(LogWith("UnInit Poll Succ").empty()) << "nothing to undo";

    ASSERT_EQ(manager_->Init(), 0);
    // Adds a use to the same poller, so two plain UnInit calls are needed below.
    ASSERT_EQ(manager_->Init(), 0);
    EXPECT_FALSE(LogWith("ProfChannelManager already inited").empty());
    auto held = manager_->GetChannelPoller();
    ASSERT_NE(held, nullptr);
    manager_->UnInit(false);
    EXPECT_EQ(manager_->GetChannelPoller(), held) << "one use left";
    manager_->UnInit(false);
    EXPECT_EQ(manager_->GetChannelPoller(), nullptr);
    EXPECT_EQ(LogWith("UnInit Poll Succ").size(), 1u);
    // A copy taken before stays usable, stopped.
    EXPECT_EQ(held->AddReader(0, 7, Reader(0, 7)), 0);
    EXPECT_EQ(held->GetAllReaders().size(), 1u);

    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(manager_->Init(), 0);
    }
    // `held` still keeps the old poller alive, so the new one cannot share its address and the
    // comparison is sound.
    EXPECT_NE(manager_->GetChannelPoller(), held) << "a new poller";
    // One forced call drops all three uses.
    manager_->UnInit(true);
    EXPECT_EQ(manager_->GetChannelPoller(), nullptr);
    manager_->UnInit(false);
    // One line from the UnInit before any Init, one from the call just above, again with no use
    // left.
    EXPECT_EQ(LogWith("ProfChannelManager UnInit index:0").size(), 2u);
}

TEST_F(ChannelManagerTest, FlushChannelRunsEveryReadersHandshake)
{
    // Held data makes polls time out, so only the flush gets these bytes moving.
    Machine("[chip 0]\nprof_channel_stream.44 = 300\nprof_channel_held.44 = 1\n"
               "[chip 1]\nprof_channel_stream.45 = 500\nprof_channel_held.45 = 1\n");
    ASSERT_EQ(manager_->Init(), 0);
    auto poller = manager_->GetChannelPoller();
    ASSERT_EQ(poller->AddReader(0, 44, Reader(0, 44)), 0);
    ASSERT_EQ(poller->AddReader(1, 45, Reader(1, 45)), 0);
    StartChannel(0, 44);
    StartChannel(1, 45);
    manager_->FlushChannel();
    // 300 and 500 bytes are far below the 2 MiB an idle reader uploads, so their arrival shows the
    // handshake sent them.
    ASSERT_TRUE(WaitFor([&] { return Uploaded(0, 44) == 300 && Uploaded(1, 45) == 500; }));
    EXPECT_TRUE(Joined(1, 45) == Expected(45, 500));
    // This line would mean a flush wait ran out of time with bytes outstanding.
    EXPECT_TRUE(LogWith("ended after").empty());
}

}  // namespace
