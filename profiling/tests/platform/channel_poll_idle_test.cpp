// Polling with nothing to report: the driver stand-in's poll waits its
// time-out instead of answering at once, and the poller backs off from a
// driver that keeps answering an unexpected code.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ai_drv_prof_api.h"
#include "driver_fixture.h"
#include "testsupport/wait.h"
#include "prof_channel.h"

namespace {

using analysis::vtvp::driver::DrvChannelPoll;

class ChannelPollIdleTest : public devproftest::DriverTest {
protected:
    // Full-length waits whatever the caller's environment says.
    testsupport::ScopedEnv scale_{"ZENTRA_SLEEP_SCALE", std::nullopt};
};

TEST_F(ChannelPollIdleTest, IdlePollWaitsItsTimeout)
{
    prof_poll_info entries[6] = {};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DrvChannelPoll(entries, 6, 1), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(30));
}

TEST_F(ChannelPollIdleTest, UnexpectedCodeIsLoggedOnceAndBackedOff)
{
    LogCalls();
    Force("prof_channel_poll=-7");
    analysis::vtvp::transport::ChannelPoll poll;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(poll.Start(), 0);
    // The poll thread's first two polls and its one log line, then at least
    // 1.5 s of its backing off.
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return Calls("prof_channel_poll").size() >= 2 && !LogWith("DrvChannelPoll returned -7").empty(); }));
    std::this_thread::sleep_until(start + std::chrono::milliseconds(1500));
    EXPECT_EQ(poll.Stop(), 0);
    const auto ran = std::chrono::steady_clock::now() - start;
    // Pauses of 1, 2, 4 ... ms up to a second: about a dozen polls in 1.5 s
    // and one more a second after, where polling at full speed makes
    // thousands.
    const size_t polls = Calls("prof_channel_poll").size();
    EXPECT_GE(polls, 2u);
    EXPECT_LT(polls, 40u + static_cast<size_t>(std::chrono::duration_cast<std::chrono::seconds>(ran).count()));
    EXPECT_EQ(LogWith("DrvChannelPoll returned -7").size(), 1u);
}

}  // namespace
