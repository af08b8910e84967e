// The report ring's consumer side: runs of published records come out in
// reservation order, a slot still being written holds back what follows it,
// and slots taken in a run are free for producers again.
#include "ring_buffer.h"

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "prof_log_fixture.h"

namespace {

using analysis::vtvp::common::queue::RingBuffer;

class RingBufferTest : public devproftest::ProfLogTest {
protected:
    RingBufferTest() { ring.Init(8, "r"); }

    std::vector<int> TakeAll(size_t limit = SIZE_MAX)
    {
        std::vector<int> got;
        (void)ring.PopReady([&](const int &v) {
            got.push_back(v);
            return got.size() < limit;
        });
        return got;
    }

    RingBuffer<int> ring{0, 2048};
};

TEST_F(RingBufferTest, RunStopsWhereTheTakerSaysAndFreesItsSlots)
{
    for (int i = 1; i <= 7; ++i) {
        ASSERT_TRUE(ring.TryPush(i));
    }
    EXPECT_FALSE(ring.TryPush(8));  // capacity - 1 usable
    EXPECT_EQ(TakeAll(3), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(ring.GetUsedSize(), 4u);
    for (int i = 8; i <= 10; ++i) {
        EXPECT_TRUE(ring.TryPush(i));
    }
    EXPECT_EQ(TakeAll(), (std::vector<int>{4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(TakeAll(), std::vector<int>{});
    EXPECT_FALSE(ring.NextIsBeingWritten());
}

TEST_F(RingBufferTest, SlotBeingWrittenHoldsBackLaterRecords)
{
    ASSERT_TRUE(ring.TryPush(1));
    std::promise<void> reserved;
    std::promise<void> release;
    std::thread writer([&] {
        EXPECT_TRUE(ring.TryPushWith([&](int &slot) {
            reserved.set_value();
            release.get_future().wait();
            slot = 2;
        }));
    });
    reserved.get_future().wait();
    ASSERT_TRUE(ring.TryPush(3));  // published, but behind the reserved slot
    EXPECT_EQ(TakeAll(), (std::vector<int>{1}));
    EXPECT_TRUE(ring.NextIsBeingWritten());
    EXPECT_EQ(ring.GetUsedSize(), 2u);
    int one = 0;
    EXPECT_FALSE(ring.TryPop(one));
    release.set_value();
    writer.join();
    EXPECT_FALSE(ring.NextIsBeingWritten());
    EXPECT_EQ(TakeAll(), (std::vector<int>{2, 3}));
}

TEST_F(RingBufferTest, UninitialisedRingHasNothing)
{
    RingBuffer<int> fresh(0, 2048);
    EXPECT_EQ(fresh.PopReady([](const int &) { return true; }), 0u);
    EXPECT_FALSE(fresh.NextIsBeingWritten());
    EXPECT_FALSE(fresh.TryPush(1));
    EXPECT_EQ(LogWith("Ring buffer is not initialized.").size(), 1u);
}

}  // namespace
