// The bounded queue: fill-level lines, quitting, batches and many producers
// and consumers at once.
#include "bound_queue.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "prof_log_fixture.h"

namespace {

using analysis::vtvp::common::queue::BoundQueue;
using Item = std::shared_ptr<int>;

// Drives a bounded queue of shared pointers from one thread and from several, checking both what
// the calls return and what the queue logs. The fixture adds nothing to its base, which supplies
// the log lookups. Blocking calls run on helper threads that write their result into locals of the
// test, so the test quits the queue, joins the threads and only then reads those locals. Quit is
// what lets these threads end: a blocked Push or Pop then returns false, and a consumer loop stops
// once the queue is empty.
class BoundQueueTest : public devproftest::ProfLogTest {};

TEST_F(BoundQueueTest, FillLineEveryFiveHundredPushes)
{
    BoundQueue<Item> q(64);
    q.SetQueueName("probe");
    q.SetQueueName("");  // ignored
    Item out;
    // 499 pushes, keeping the queue at 32 items at most.
    for (int i = 0; i < 499; ++i) {
        ASSERT_TRUE(q.Push(std::make_shared<int>(i)));
        // Popping only above 32 lets the queue climb to 32 and then hover there: each later push
        // makes it 33 and the pop brings it back, so push 499 ends at exactly 32.
        if (q.size() > 32) {
            ASSERT_TRUE(q.TryPop(out));
        }
    }
    ASSERT_EQ(q.size(), 32u);
    EXPECT_TRUE(LogWith("QueueName:").empty());
    ASSERT_TRUE(q.Push(std::make_shared<int>(500)));
    // Push 500 leaves 33 items, yet the line says 32: size and high mark are taken before the item
    // goes in, and 32 of 64 gives 50.0000%. The name is still probe, so the empty name did not
    // replace it.
    auto lines = LogWith("QueueName: probe, QueueCapacity:64, QueueSize:32, HisMaxCut:32, Percent:50.0000%");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("31 1 [bound_queue.h:", 0), 0u) << lines[0];
    // The next line comes at push 1000.
    for (int i = 0; i < 499; ++i) {
        // These are pushes 501 to 999, each paired with a pop so the queue never fills and blocks
        // the test.
        ASSERT_TRUE(q.Push(std::make_shared<int>(i)));
        ASSERT_TRUE(q.TryPop(out));
    }
    EXPECT_EQ(LogWith("HisMaxCut").size(), 1u);
    ASSERT_TRUE(q.Push(std::make_shared<int>(0)));
    EXPECT_EQ(LogWith("HisMaxCut").size(), 2u);
}

TEST_F(BoundQueueTest, QuitWakesBlockedPopAndPush)
{
    BoundQueue<Item> empty(4);
    BoundQueue<Item> full(1);
    ASSERT_TRUE(full.Push(std::make_shared<int>(1)));
    std::atomic<int> woken{0};
    // Both results start as true, so the false seen after the joins can only come from the calls
    // themselves.
    bool popResult = true;
    bool pushResult = true;
    std::thread popper([&] {
        Item out;
        popResult = empty.Pop(out);
        ++woken;
    });
    std::thread pusher([&] {
        pushResult = full.Push(std::make_shared<int>(2));
        ++woken;
    });
    // Gives both threads time to block. A thread that has not got that far yet cannot fail the
    // check below, since it has not counted itself either.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(woken.load(), 0);
    empty.Quit();
    full.Quit();
    full.Quit();  // a second Quit does nothing
    popper.join();
    pusher.join();
    EXPECT_FALSE(popResult);
    EXPECT_FALSE(pushResult);
    EXPECT_FALSE(LogWith("IsFULL, QueueName: BoundQueue, QueueCapacity:1, QueueSize:1").empty());
    EXPECT_FALSE(LogWith("QueueFull,QueueName: BoundQueue, QueueCapacity:1, QueueSize:1, Percent:100.0000%").empty());

    // A quit queue refuses pushes at once but still hands out what it holds.
    EXPECT_FALSE(empty.Push(std::make_shared<int>(3)));
    Item out;
    ASSERT_TRUE(full.Pop(out));
    EXPECT_EQ(*out, 1);
    EXPECT_FALSE(full.Pop(out));
}

TEST_F(BoundQueueTest, ZeroCapacityIsFullWhileEmpty)
{
    BoundQueue<Item> q(0);
    // With capacity 0 even the first push has to wait, so it runs on its own thread and only Quit
    // can end it.
    std::atomic<bool> done{false};
    bool result = true;
    std::thread pusher([&] {
        result = q.Push(std::make_shared<int>(1));
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done.load());
    q.Quit();
    pusher.join();
    EXPECT_FALSE(result);
    EXPECT_FALSE(LogWith("IsFULL").empty());
    // The waiting push logs IsFULL, but the QueueFull line seen with capacity 1 does not appear
    // for capacity 0.
    EXPECT_TRUE(LogWith("QueueFull").empty());
    EXPECT_EQ(q.size(), 0u);
}

TEST_F(BoundQueueTest, BatchPopTakesTheOldest)
{
    BoundQueue<Item> q(8);
    std::vector<Item> got;
    EXPECT_FALSE(q.TryBatchPop(3, got));
    for (int i = 0; i < 5; ++i) {
        q.Push(std::make_shared<int>(i));
    }
    ASSERT_TRUE(q.TryBatchPop(3, got));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(*got[0], 0);
    EXPECT_EQ(*got[2], 2);
    EXPECT_EQ(q.size(), 2u);
    // Asking for zero items succeeds and leaves the vector as it was, still holding the three from
    // before.
    EXPECT_TRUE(q.TryBatchPop(0, got));
    EXPECT_EQ(got.size(), 3u);
}

// Items carry producer and sequence number; every item arrives once and
// each producer's items arrive in the order pushed.
TEST_F(BoundQueueTest, ManyProducersAndConsumersKeepEveryItemOnce)
{
    constexpr int kProducers = 4;
    constexpr int kConsumers = 3;
    constexpr int kPerProducer = 5000;
    // Capacity 16 against 20000 items makes the producers run into a full queue again and again.
    BoundQueue<std::shared_ptr<std::pair<int, int>>> q(16);
    std::vector<std::vector<std::pair<int, int>>> seen(kConsumers);
    std::vector<std::thread> threads;
    for (int c = 0; c < kConsumers; ++c) {
        threads.emplace_back([&, c] {
            std::shared_ptr<std::pair<int, int>> item;
            while (q.Pop(item)) {
                // Each consumer appends only to its own list, so no lock is needed; the lists are
                // read after the joins.
                seen[c].push_back(*item);
            }
        });
    }
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                ASSERT_TRUE(q.Push(std::make_shared<std::pair<int, int>>(p, i)));
            }
        });
    }
    // Producers must finish before Quit, because a quit queue refuses pushes and their assertions
    // would fail.
    for (auto &t : producers) {
        t.join();
    }
    while (q.size() != 0) {
        std::this_thread::yield();
    }
    q.Quit();
    for (auto &t : threads) {
        t.join();
    }
    std::map<int, int> count;
    size_t total = 0;
    for (const auto &list : seen) {
        std::map<int, int> last;
        for (const auto &[p, i] : list) {
            auto it = last.find(p);
            // Order is checked within one consumer's list, as items taken by different consumers
            // have no common order here. The strict comparison also catches an item delivered
            // twice to the same consumer.
            EXPECT_TRUE(it == last.end() || it->second < i) << "producer " << p << " out of order";
            last[p] = i;
            ++count[p];
        }
        total += list.size();
    }
    EXPECT_EQ(total, static_cast<size_t>(kProducers * kPerProducer));
    for (int p = 0; p < kProducers; ++p) {
        EXPECT_EQ(count[p], kPerProducer);
    }
}

}  // namespace
