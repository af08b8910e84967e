#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>

#include "portos.h"
#include "wait_until.h"

namespace {

using osaltest::Clock;
using osaltest::MillisSince;

// Counts expiries and remembers when the first one came. Lives until the
// timer is deleted and any expiry already running has finished.
struct Ticks {
    Clock::time_point start = Clock::now();
    std::atomic<int> count{0};
    std::atomic<long long> firstAtMs{-1};
    std::atomic<bool> onCallerThread{false};
    pthread_t caller = pthread_self();
};

void *Tick(void *arg)
{
    auto *t = static_cast<Ticks *>(arg);
    long long expected = -1;
    t->firstAtMs.compare_exchange_strong(expected, MillisSince(t->start));
    if (pthread_equal(pthread_self(), t->caller)) {
        t->onCallerThread.store(true);
    }
    t->count.fetch_add(1);
    return nullptr;
}

TEST(Timer, ArgumentChecks)
{
    Ticks ticks;
    mmUserBlock_t block{Tick, &ticks};
    mmUserBlock_t noFunc{nullptr, &ticks};
    mmTimer timer{};
    EXPECT_EQ(mmCreateAndSetTimer(nullptr, &block, 10, 0), MM_INVALID_PARAM);
    EXPECT_EQ(mmCreateAndSetTimer(&timer, nullptr, 10, 0), MM_INVALID_PARAM);
    EXPECT_EQ(mmCreateAndSetTimer(&timer, &noFunc, 10, 0), MM_INVALID_PARAM);
}

TEST(Timer, OneShotFiresOnceNoEarlierThanAsked)
{
    Ticks ticks;
    mmUserBlock_t block{Tick, &ticks};
    mmTimer timer{};
    ASSERT_EQ(mmCreateAndSetTimer(&timer, &block, 150, 0), MM_OK);
    ASSERT_TRUE(osaltest::WaitUntil([&] { return ticks.count.load() >= 1; }, 20000));
    EXPECT_GE(ticks.firstAtMs.load(), 149);
    osaltest::SleepMs(300);
    EXPECT_EQ(ticks.count.load(), 1);
    EXPECT_FALSE(ticks.onCallerThread.load());
    EXPECT_EQ(mmDeleteTimer(timer), MM_OK);
}

TEST(Timer, PeriodicFiresAtItsRateAndStopsWhenDeleted)
{
    constexpr int kPeriodMs = 20;
    Ticks ticks;
    mmUserBlock_t block{Tick, &ticks};
    mmTimer timer{};
    ASSERT_EQ(mmCreateAndSetTimer(&timer, &block, kPeriodMs, kPeriodMs), MM_OK);
    ASSERT_TRUE(osaltest::WaitUntil([&] { return ticks.count.load() >= 5; }, 20000));
    // Expiries never come early, so five of them need four periods after the
    // first; a late machine only merges expiries, it never adds any.
    long long elapsed = MillisSince(ticks.start);
    EXPECT_GE(elapsed, 5 * kPeriodMs - 1);
    EXPECT_TRUE(osaltest::WaitUntil([&] { return ticks.count.load() >= 6; }, 20000))
        << "still firing after the first five";
    int fired = ticks.count.load();
    elapsed = MillisSince(ticks.start);
    EXPECT_LE(fired, elapsed / kPeriodMs + 1);

    ASSERT_EQ(mmDeleteTimer(timer), MM_OK);
    // Each expiry runs on a thread of its own, started when it is due: on a
    // loaded machine several may be started and not yet run at the delete.
    // They run soon after; from then on nothing comes, where a live timer
    // would add ten.
    osaltest::SleepMs(500);
    int settled = ticks.count.load();
    osaltest::SleepMs(10 * kPeriodMs);
    EXPECT_EQ(ticks.count.load(), settled);
}

TEST(Timer, FirstExpiryZeroLeavesTheTimerDisarmed)
{
    Ticks ticks;
    mmUserBlock_t block{Tick, &ticks};
    mmTimer timer{};
    ASSERT_EQ(mmCreateAndSetTimer(&timer, &block, 0, 10), MM_OK);
    osaltest::SleepMs(150);
    EXPECT_EQ(ticks.count.load(), 0);
    EXPECT_EQ(mmDeleteTimer(timer), MM_OK);
}

TEST(Timer, WholeSecondsAndMillisecondsAreBothUsed)
{
    // 1.05 s: a split that dropped the seconds would fire after 50 ms.
    Ticks ticks;
    mmUserBlock_t block{Tick, &ticks};
    mmTimer timer{};
    ASSERT_EQ(mmCreateAndSetTimer(&timer, &block, 1050, 0), MM_OK);
    ASSERT_TRUE(osaltest::WaitUntil([&] { return ticks.count.load() >= 1; }, 20000));
    EXPECT_GE(ticks.firstAtMs.load(), 1049);
    EXPECT_EQ(mmDeleteTimer(timer), MM_OK);
}

}  // namespace
