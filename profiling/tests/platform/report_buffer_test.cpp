// The driver-side report ring: capacity, flags, refusals, restart, and many
// producers against one consumer.
#include "report_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "../prof_log_fixture.h"

namespace {

using analysis::vtvp::common::queue::REPORT_BUFFER_FULL;
using analysis::vtvp::common::queue::REPORT_BUFFER_NOT_READY;
using analysis::vtvp::common::queue::REPORT_BUFFER_PUSHED;
using analysis::vtvp::common::queue::ReportBuffer;

// Drives the ring with 256-byte records that carry their producer and sequence number, so that
// loss, duplication and reordering show up in what is popped. A ring takes records only between
// Init and UnInit; outside that span pushes are answered with a status and pops with false. The
// first four tests use one thread and also read the ring's log lines, while the last runs four
// producers against one consumer.
struct Record {
    uint64_t producer = 0;
    uint64_t seq = 0;
    char pad[240] = {};
};
// Two 8-byte counters and 240 bytes of padding make 256 exactly, with no gaps added by the
// compiler.
static_assert(sizeof(Record) == 256);

Record Make(uint64_t producer, uint64_t seq)
{
    Record r;
    r.producer = producer;
    r.seq = seq;
    return r;
}

class ReportBufferTest : public devproftest::ProfLogTest {};

TEST_F(ReportBufferTest, FourSlotsHoldThreeAndAFullPushIsReported)
{
    ReportBuffer<Record> buf(Record{}, 2048);
    buf.Init(4, "AicpuBuffer");
    // One slot stays free to tell a full ring from an empty one, so a capacity of 4 takes three
    // records.
    for (uint64_t i = 0; i < 3; ++i) {
        EXPECT_EQ(buf.TryPush(0, Make(0, i)), REPORT_BUFFER_PUSHED);
    }
    EXPECT_EQ(buf.Push(0, Make(0, 3)), REPORT_BUFFER_FULL);
    EXPECT_EQ(buf.TryPush(0, Make(0, 4)), REPORT_BUFFER_FULL);
    // Push and TryPush each log their own refusal, hence two lines.
    EXPECT_EQ(LogWith("Cycle overflow, QueueName: AicpuBuffer, QueueCapacity: 4").size(), 2u);
    uint32_t flag = 9;
    Record out;
    ASSERT_TRUE(buf.TryPop(flag, out));
    EXPECT_EQ(out.seq, 0u);
    EXPECT_EQ(buf.GetUsedSize(), 2u);
    // A single pop frees a single slot, which is enough for the next push.
    EXPECT_EQ(buf.TryPush(0, Make(0, 5)), REPORT_BUFFER_PUSHED);
}

TEST_F(ReportBufferTest, FlagsComeBackInOrderAsTheirLowByte)
{
    ReportBuffer<Record> buf(Record{}, 2048);
    buf.Init(16, "ZdprofBuffer");
    const uint32_t flags[] = {1, 0, 7, 0x101, 0xFFFFFFFF};
    // Only the low byte of a flag survives: 0x101 comes back as 1 and 0xFFFFFFFF as 0xFF.
    const uint32_t want[] = {1, 0, 7, 1, 0xFF};
    for (uint32_t f : flags) {
        ASSERT_EQ(buf.Push(f, Record{}), REPORT_BUFFER_PUSHED);
    }
    for (uint32_t w : want) {
        // 1234 does not fit in a byte, so a pop that left the flag alone could not pass the
        // comparison.
        uint32_t flag = 1234;
        Record out;
        ASSERT_TRUE(buf.TryPop(flag, out));
        EXPECT_EQ(flag, w);
    }
    uint32_t flag = 0;
    Record out;
    EXPECT_FALSE(buf.TryPop(flag, out));
}

TEST_F(ReportBufferTest, RefusesBeforeInitAfterUnInitAndRestartsEmpty)
{
    ReportBuffer<Record> buf(Record{}, 2048);
    EXPECT_EQ(buf.Name(), "ReportBuffer");
    EXPECT_EQ(buf.Push(0, Record{}), REPORT_BUFFER_NOT_READY);
    EXPECT_EQ(LogWith("Ring buffer ReportBuffer is not initialized.").size(), 1u);
    EXPECT_EQ(buf.GetUsedSize(), 0u);

    buf.Init(8, "ZdprofBuffer");
    // The second Init changes nothing: capacity and name stay as the first one set them, as the
    // checks below show.
    buf.Init(16, "Other");
    EXPECT_EQ(LogWith("Repeat init report buffer capacity: 16, buffer name: Other").size(), 1u);
    EXPECT_EQ(buf.Capacity(), 8u);
    for (uint64_t i = 0; i < 3; ++i) {
        buf.Push(0, Make(0, i));
    }
    uint32_t flag = 0;
    Record out;
    ASSERT_TRUE(buf.TryPop(flag, out));
    EXPECT_EQ(buf.GetUsedSize(), 2u);
    buf.Print();
    EXPECT_EQ(LogWith("print_report_count [ZdprofBuffer] read count: 1, write count: 3").size(), 1u);

    // Two records are still unread at this point. UnInit drops them, and the counts it logs are
    // running totals, not the number left.
    buf.UnInit();
    EXPECT_EQ(LogWith("total_size_report [ZdprofBuffer] read count: 1, write count: 3").size(), 1u);
    EXPECT_EQ(buf.TryPush(0, Record{}), REPORT_BUFFER_NOT_READY);
    EXPECT_FALSE(buf.TryPop(flag, out));

    buf.Init(8, "ZdprofBuffer");
    EXPECT_EQ(buf.GetUsedSize(), 0u);
    ASSERT_EQ(buf.Push(3, Make(0, 42)), REPORT_BUFFER_PUSHED);
    ASSERT_TRUE(buf.TryPop(flag, out));
    // Getting 42 first proves that the records left over from before the restart did not come
    // back.
    EXPECT_EQ(out.seq, 42u);
    EXPECT_EQ(flag, 3u);
}

TEST_F(ReportBufferTest, CapacityThatIsNoPowerOfTwoIsRefused)
{
    // 1 is refused along with the others: with one slot kept free, such a ring could hold nothing.
    for (size_t capacity : {0, 1, 3, 6, 1000}) {
        ReportBuffer<Record> buf(Record{}, 2048);
        buf.Init(capacity, "Odd");
        EXPECT_EQ(buf.Push(0, Record{}), REPORT_BUFFER_NOT_READY) << capacity;
    }
}

TEST_F(ReportBufferTest, ProducersKeepTheirOrderAndNothingIsLostOrDuplicated)
{
    constexpr uint64_t kProducers = 4;
    constexpr uint64_t kEach = 20000;
    ReportBuffer<Record> buf(Record{}, 2048);
    buf.Init(1024, "AicpuBuffer");
    std::atomic<uint64_t> dropped{0};
    std::vector<std::thread> producers;
    for (uint64_t p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (uint64_t i = 0; i < kEach; ++i) {
                // Only a full ring is retried. Any other refusal would end the loop with the
                // record lost, and the consumer below would then wait for it without end.
                while (buf.Push(static_cast<uint32_t>(p), Make(p, i)) == REPORT_BUFFER_FULL) {
                    dropped.fetch_add(1);
                }
            }
        });
    }
    // Holds the sequence number due next from each producer; the order between different producers
    // is left open.
    std::vector<uint64_t> next(kProducers, 0);
    uint64_t got = 0;
    while (got < kProducers * kEach) {
        uint32_t flag = 0;
        Record out;
        if (!buf.TryPop(flag, out)) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_LT(out.producer, kProducers);
        // The flag comes back as a low byte, which is enough for producer numbers 0 to 3.
        ASSERT_EQ(flag, out.producer);
        // A larger number here means a lost or overtaken record, a smaller one a duplicate or a
        // late one.
        ASSERT_EQ(out.seq, next[out.producer]) << "producer " << out.producer;
        ++next[out.producer];
        ++got;
    }
    for (auto &t : producers) {
        t.join();
    }
    EXPECT_EQ(buf.GetUsedSize(), 0u);
}

}  // namespace
