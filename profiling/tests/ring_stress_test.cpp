// Eight producers push 200 000 records each into a 32 768-slot ring while
// the drain runs: every record arrives once, each producer's in order, also
// when producers stop for long stretches between reserving a slot and
// publishing it.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "receive_data.h"

namespace {

using namespace Kyprof::Engine;
using Ring = analysis::vtvp::common::queue::RingBuffer<ReporterDataChunk>;

constexpr uint32_t kProducers = 8;
constexpr uint32_t kPerProducer = 200000;
constexpr size_t kSlots = 32768;

struct Stamp {
    uint32_t producer;
    uint32_t seq;
};

// Checks order as chunks arrive, on the drain thread.
class OrderCheck : public ReceiveData {
public:
    explicit OrderCheck(size_t producers) : next(producers, 0) {}
    int32_t Dump(ChunkList &chunks) override
    {
        for (const auto &c : chunks) {
            for (size_t off = 0; off + sizeof(Stamp) <= c->chunk.size(); off += sizeof(Stamp)) {
                Stamp s;
                std::memcpy(&s, c->chunk.data() + off, sizeof(s));
                if (s.producer >= next.size() || s.seq != next[s.producer]) {
                    ++outOfOrder;
                } else {
                    ++next[s.producer];
                }
                ++received;
            }
        }
        return 0;
    }
    void SetPushHook(Ring::PushHook hook) { ring_.SetPushHook(hook); }
    std::vector<uint32_t> next;
    uint64_t received = 0;
    uint64_t outOfOrder = 0;
};

// Records the producers got into the ring so far and producers done, for
// the stalling hook.
std::atomic<uint64_t> g_accepted{0};
std::atomic<uint32_t> g_producersDone{0};
thread_local uint32_t t_producer = kProducers;

void RunProducers(OrderCheck &receiver)
{
    receiver.moduleName_ = "DATA_PREPROCESS";
    receiver.Init(kSlots);
    receiver.started_ = true;
    g_producersDone = 0;
    std::thread drain([&] { receiver.DoReportRun(); });
    std::vector<std::thread> producers;
    std::vector<uint64_t> accepted(kProducers, 0);
    std::vector<uint64_t> refused(kProducers, 0);
    for (uint32_t p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            t_producer = p;
            ReporterData rec{};
            std::snprintf(rec.tag, sizeof(rec.tag), "producer_%u", p);
            Stamp s{p, 0};
            rec.dataLen = sizeof(s);
            rec.data = reinterpret_cast<unsigned char *>(&s);
            for (uint32_t i = 0; i < kPerProducer; ++i) {
                s.seq = i;
                // A full ring refuses at once; the producer backs off and
                // tries again.
                while (receiver.DoReport(&rec) != 0) {
                    ++refused[p];
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
                ++accepted[p];
                g_accepted.fetch_add(1, std::memory_order_relaxed);
            }
            g_producersDone.fetch_add(1);
        });
    }
    for (auto &t : producers) {
        t.join();
    }
    receiver.StopReceiveData();
    drain.join();
    EXPECT_EQ(receiver.received, uint64_t{kProducers} * kPerProducer);
    EXPECT_EQ(receiver.outOfOrder, 0u);
    for (uint32_t p = 0; p < kProducers; ++p) {
        EXPECT_EQ(receiver.next[p], kPerProducer);
    }
    // Offered records count refusals too; every accepted one was taken out.
    uint64_t offered = 0;
    for (uint32_t p = 0; p < kProducers; ++p) {
        offered += accepted[p] + refused[p];
    }
    EXPECT_EQ(receiver.GetPopCount(), uint64_t{kProducers} * kPerProducer);
    EXPECT_EQ(receiver.GetPushCount(), offered);
}

TEST(RingStress, EveryRecordOnceInProducerOrder)
{
    OrderCheck receiver(kProducers);
    RunProducers(receiver);
}

// Producer 0 stops every so often after filling its slot, producer 1 right
// after reserving one; each stays stopped until the others have put one and
// a half rings of records through, which they can only do past the stopped
// slot. Once a producer is done there may be too few records left for that.
std::atomic<uint32_t> g_stalls{0};
std::atomic<uint32_t> g_stallsTimedOut{0};
constexpr uint32_t kStallEvery = 10000;

void StallingHook(Ring::PushStep step, uint64_t)
{
    thread_local uint32_t calls = 0;
    const bool stalls = (t_producer == 0 && step == Ring::PushStep::kFilled) ||
                        (t_producer == 1 && step == Ring::PushStep::kReserved);
    if (!stalls || ++calls % kStallEvery != 0 || g_producersDone.load() != 0) {
        return;
    }
    g_stalls.fetch_add(1);
    const uint64_t until = g_accepted.load() + kSlots + kSlots / 2;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (g_accepted.load() < until && g_producersDone.load() == 0) {
        if (std::chrono::steady_clock::now() > limit) {
            g_stallsTimedOut.fetch_add(1);
            return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

TEST(RingStress, ProducersStoppedInsideTheirPushAreOvertakenNotWaitedFor)
{
    g_stalls = 0;
    g_stallsTimedOut = 0;
    OrderCheck receiver(kProducers);
    receiver.SetPushHook(&StallingHook);
    RunProducers(receiver);
    EXPECT_GE(g_stalls.load(), 2u);
    EXPECT_EQ(g_stallsTimedOut.load(), 0u);
}

}  // namespace
