// bench-links: devprof_core lttng-ust dl
//
// The report intake into a 32 768-slot ring that a drain thread empties,
// against an LTTng-UST tracepoint carrying the same 88 bytes into a
// user-space session (started by scripts/bench.sh). Goals: one producer at
// most half the tracepoint's ns per record; eight producers with no record
// refused.
//
// - BM_ReportIntake: producers push flat out, nothing between records.
//   "refused" is the number of records the full ring turned away (summed
//   over the threads); a refusal is never retried.
// - BM_ReportDrain: the drain alone, taking a full ring that another thread
//   filled, so the slots come from another core's cache as they do in use:
//   the most records per second one drain thread can take out.
// - BM_ReportIntakePaced: eight producers, each pushing a burst of 64 records
//   on a fixed timetable at the rate of its argument (records per second per
//   producer) and sleeping in between; a producer that falls behind pushes
//   its late bursts at once. Shows the highest sustained rate with no
//   refusal on the machine at hand.
// - BM_ThreadStall: eight threads that only read the clock, each noting the
//   longest time between two reads: how long the machine takes a running
//   thread off its processor. A ring holds (capacity - 1) / rate seconds of
//   records; a drain held off longer than that makes the ring refuse,
//   whatever the ring's design. Producers that keep every processor busy
//   are the usual cause, which is why a producer yields its processor
//   after each push into a ring at least half full. (A producer held off
//   between reserving and publishing its slot does not: the drain sets
//   that slot aside.)
#if ZENTRA_BENCH_LTTNG
#define LTTNG_UST_TRACEPOINT_CREATE_PROBES
#define LTTNG_UST_TRACEPOINT_DEFINE
#include "report_ring_tp.h"
#endif

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "receive_data.h"
#include "bench_support.h"

namespace {

using Kyprof::Engine::ChunkList;
using Kyprof::Engine::ReceiveData;

constexpr size_t kRingSlots = 32768;  // the DATA_PREPROCESS module's ring
constexpr uint64_t kBurst = 64;

void Open(ReceiveData &receiver)
{
    receiver.moduleName_ = "DATA_PREPROCESS";
    receiver.Init(kRingSlots);
    receiver.started_ = true;
}

// One receiver with its drain thread for the whole run; benchmark threads
// are the producers.
struct DrainedRing {
    DrainedRing()
    {
        Open(receiver);
        drain = std::thread([this] { receiver.DoReportRun(); });
    }
    ~DrainedRing()
    {
        receiver.StopReceiveData();
        drain.join();
    }
    ReceiveData receiver;
    std::thread drain;
};

DrainedRing &Ring()
{
    static DrainedRing ring;
    return ring;
}

// A 64-byte record with the tag every producer uses.
struct BenchRecord {
    BenchRecord()
    {
        std::strcpy(rec.tag, "bench_tag");
        rec.dataLen = sizeof(payload);
        rec.data = payload;
    }
    unsigned char payload[64] = {1, 2, 3};
    ReporterData rec{};
};

void ReportRefusals(benchmark::State &state, uint64_t refused)
{
    // Summed over the threads by the framework.
    state.counters["refused"] = benchmark::Counter(static_cast<double>(refused));
    state.counters["offered"] = benchmark::Counter(static_cast<double>(state.iterations()));
}

void BM_ReportIntake(benchmark::State &state)
{
    auto &ring = Ring();
    BenchRecord r;
    uint64_t refused = 0;
    for (auto _ : state) {
        if (ring.receiver.DoReport(&r.rec) != 0) {
            ++refused;
        }
    }
    ReportRefusals(state, refused);
}

uint64_t MonotonicNs()
{
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

void BM_ReportIntakePaced(benchmark::State &state)
{
    auto &ring = Ring();
    BenchRecord r;
    const uint64_t burstNs = kBurst * 1000000000ull / static_cast<uint64_t>(state.range(0));
    uint64_t due = MonotonicNs();
    uint64_t refused = 0;
    uint64_t inBurst = 0;
    for (auto _ : state) {
        if (inBurst == kBurst) {
            inBurst = 0;
            due += burstNs;
            const struct timespec at = {static_cast<time_t>(due / 1000000000ull),
                                        static_cast<long>(due % 1000000000ull)};
            (void)clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
        }
        ++inBurst;
        if (ring.receiver.DoReport(&r.rec) != 0) {
            ++refused;
        }
    }
    ReportRefusals(state, refused);
}

void BM_ReportDrain(benchmark::State &state)
{
    ReceiveData receiver;
    Open(receiver);
    BenchRecord r;
    ChunkList out;
    uint64_t records = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::thread fill([&] {
            while (receiver.GetRingUsedSize() < kRingSlots - 1 && receiver.DoReport(&r.rec) == 0) {
            }
        });
        fill.join();
        state.ResumeTiming();
        while (receiver.GetRingUsedSize() != 0) {
            out.clear();
            receiver.RunDefaultProfileData(out);
            benchmark::DoNotOptimize(receiver.Dump(out));
        }
        records += kRingSlots - 1;
    }
    state.SetItemsProcessed(static_cast<int64_t>(records));
}

void BM_ThreadStall(benchmark::State &state)
{
    uint64_t last = MonotonicNs();
    uint64_t longest = 0;
    uint64_t overMs = 0;
    for (auto _ : state) {
        const uint64_t now = MonotonicNs();
        longest = std::max(longest, now - last);
        overMs += (now - last) > 1000000 ? 1 : 0;
        last = now;
    }
    // Per thread, averaged: the longest stall in microseconds; summed: the
    // stalls over 1 ms.
    state.counters["longest_us"] =
        benchmark::Counter(static_cast<double>(longest) / 1000.0, benchmark::Counter::kAvgThreads);
    state.counters["over_1ms"] = benchmark::Counter(static_cast<double>(overMs));
}

#if ZENTRA_BENCH_LTTNG
void BM_LttngTracepoint(benchmark::State &state)
{
    unsigned char record[88] = {1, 2, 3};
    for (auto _ : state) {
        lttng_ust_tracepoint(zentra_report_ring_peer, record, record);
    }
    state.counters["enabled"] =
        lttng_ust_tracepoint_enabled(zentra_report_ring_peer, record) ? 1 : 0;
}
#endif

BENCHMARK(BM_ReportIntake)->Threads(1)->Threads(8)->UseRealTime();
#if ZENTRA_BENCH_LTTNG
BENCHMARK(BM_LttngTracepoint)->Threads(1)->Threads(8)->UseRealTime();
#endif
BENCHMARK(BM_ReportDrain)->UseRealTime();
BENCHMARK(BM_ReportIntakePaced)
    ->Threads(8)
    ->Arg(31250)
    ->Arg(62500)
    ->Arg(125000)
    ->Arg(250000)
    ->Arg(500000)
    ->Arg(1000000)
    ->Arg(2000000)
    ->UseRealTime();
BENCHMARK(BM_ThreadStall)->Threads(8)->MinTime(0.5)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    return zentra_bench::RunWithRatios(argc, argv, []([[maybe_unused]] const zentra_bench::RatioReporter &reporter) {
#if ZENTRA_BENCH_LTTNG
        reporter.PrintRatio("one producer", "BM_ReportIntake/real_time/threads:1",
                            "BM_LttngTracepoint/real_time/threads:1");
#endif
    });
}
