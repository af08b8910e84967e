// The report ring's consumer side: runs of published records come out in
// reservation order, a slot still being written holds back what follows it
// until the consumer passes it, and slots taken in a run are free for
// producers again.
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

// A producer held inside its push by the ring's test hook, at one step.
class HeldProducer {
public:
    HeldProducer(RingBuffer<int> &ring, RingBuffer<int>::PushStep step, int value) : ring_(ring)
    {
        held_ = this;
        heldStep_ = step;
        ring.SetPushHook(&HeldProducer::Hook);
        thread_ = std::thread([this, value] {
            t_isHeld = true;
            pushed_ = ring_.TryPush(value);
        });
        at_.get_future().wait();
    }
    ~HeldProducer() { Release(); }
    // Lets it finish its push; answers what the push answered.
    bool Release()
    {
        if (thread_.joinable()) {
            go_.set_value();
            thread_.join();
        }
        return pushed_;
    }

private:
    static void Hook(RingBuffer<int>::PushStep step, uint64_t)
    {
        HeldProducer *self = held_.load();
        if (step != heldStep_ || self == nullptr || !t_isHeld) {
            return;
        }
        held_.store(nullptr);  // a second reservation of this producer goes through
        self->at_.set_value();
        self->go_.get_future().wait();
    }
    static inline thread_local bool t_isHeld = false;
    static inline std::atomic<HeldProducer *> held_{nullptr};
    static inline RingBuffer<int>::PushStep heldStep_ = RingBuffer<int>::PushStep::kReserved;
    RingBuffer<int> &ring_;
    std::promise<void> at_;
    std::promise<void> go_;
    std::thread thread_;
    bool pushed_ = false;
};

TEST_F(RingBufferTest, SlotBeingWrittenIsSetAsideAndTakenOncePublished)
{
    ASSERT_TRUE(ring.TryPush(1));
    HeldProducer writer(ring, RingBuffer<int>::PushStep::kFilled, 2);
    ASSERT_TRUE(ring.TryPush(3));
    EXPECT_EQ(TakeAll(), (std::vector<int>{1}));
    ASSERT_TRUE(ring.PassNext());
    EXPECT_EQ(ring.SetAsideCount(), 1u);
    EXPECT_FALSE(ring.PassNext());  // nothing more to pass
    EXPECT_EQ(TakeAll(), (std::vector<int>{3}));
    EXPECT_EQ(ring.GetUsedSize(), 1u);  // the record set aside
    // Producers go on lap after lap past the held one, the full ring still
    // refusing at seven.
    for (int lap = 0; lap < 3; ++lap) {
        for (int i = 0; i < 7; ++i) {
            ASSERT_TRUE(ring.TryPush(100 * lap + i)) << lap << " " << i;
        }
        EXPECT_FALSE(ring.TryPush(-1));
        EXPECT_EQ(TakeAll().size(), 7u);
    }
    EXPECT_FALSE(ring.NextIsPublished());
    EXPECT_TRUE(writer.Release());
    EXPECT_TRUE(ring.NextIsPublished());
    ASSERT_TRUE(ring.TryPush(4));
    EXPECT_EQ(TakeAll(), (std::vector<int>{2, 4}));
    EXPECT_EQ(ring.SetAsideCount(), 0u);
    EXPECT_EQ(ring.GetUsedSize(), 0u);
}

TEST_F(RingBufferTest, ProducerHeldRightAfterReservingIsPassedToo)
{
    HeldProducer writer(ring, RingBuffer<int>::PushStep::kReserved, 2);
    ASSERT_TRUE(ring.TryPush(3));
    EXPECT_TRUE(ring.NextIsBeingWritten());
    ASSERT_TRUE(ring.PassNext());
    EXPECT_EQ(TakeAll(), (std::vector<int>{3}));
    EXPECT_EQ(ring.GetUsedSize(), 1u);
    EXPECT_TRUE(writer.Release());
    EXPECT_EQ(TakeAll(), (std::vector<int>{2}));
    EXPECT_EQ(ring.GetUsedSize(), 0u);
}

TEST_F(RingBufferTest, UninitialisedRingHasNothing)
{
    RingBuffer<int> fresh(0, 2048);
    EXPECT_EQ(fresh.PopReady([](const int &) { return true; }), 0u);
    EXPECT_FALSE(fresh.NextIsBeingWritten());
    EXPECT_FALSE(fresh.PassNext());
    EXPECT_FALSE(fresh.TryPush(1));
    EXPECT_EQ(LogWith("Ring buffer is not initialized.").size(), 1u);
}

}  // namespace
