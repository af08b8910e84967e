// Eight producers push 200 000 records each into a 32 768-slot ring while
// the drain runs: every record arrives once, each producer's in order.
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "receive_data.h"

namespace {

using namespace Kyprof::Engine;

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
    std::vector<uint32_t> next;
    uint64_t received = 0;
    uint64_t outOfOrder = 0;
};

TEST(RingStress, EveryRecordOnceInProducerOrder)
{
    constexpr uint32_t kProducers = 8;
    constexpr uint32_t kPerProducer = 200000;
    OrderCheck receiver(kProducers);
    receiver.moduleName_ = "DATA_PREPROCESS";
    receiver.Init(32768);
    receiver.started_ = true;
    std::thread drain([&] { receiver.DoReportRun(); });
    std::vector<std::thread> producers;
    std::vector<uint64_t> accepted(kProducers, 0);
    std::vector<uint64_t> refused(kProducers, 0);
    for (uint32_t p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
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
            }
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

}  // namespace
