// bench-links: devprof_core
//
// How long a full driver report buffer holds the reporter that pushes into
// it. Goal: a waiting push gives up in about 2 ms (the retry bound's worth
// of 1 us pauses), a trying push at once. The sleep call these pauses once
// were lasted 50 us and more each, so a refused record held its caller for
// over 100 ms.
//
// - BM_FullBufferPush: the waiting push into a full buffer ("ms" per refused
//   record, from the wall clock).
// - BM_FullBufferTryPush: the trying push into a full buffer.
// - BM_FullBufferPushWithDrain: the waiting push into a full buffer that a
//   second thread empties once the push has waited 200 us: the record goes
//   in, and "refused" counts the pushes that gave up all the same.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "report_buffer.h"

namespace {

using analysis::vtvp::common::queue::REPORT_BUFFER_PUSHED;
using analysis::vtvp::common::queue::ReportBuffer;

constexpr size_t kSlots = 16384;
constexpr size_t kRetryBound = 2048;

struct Record {
    char bytes[256] = {};
};

void Fill(ReportBuffer<Record> &ring)
{
    ring.Init(kSlots, "BenchBuffer");
    for (size_t i = 0; i + 1 < kSlots; ++i) {
        (void)ring.TryPush(1, Record{});
    }
}

void BM_FullBufferPush(benchmark::State &state)
{
    ReportBuffer<Record> ring(Record{}, kRetryBound);
    Fill(ring);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ring.Push(1, Record{}));
    }
    state.SetLabel("refused waiting push");
}
BENCHMARK(BM_FullBufferPush)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FullBufferTryPush(benchmark::State &state)
{
    ReportBuffer<Record> ring(Record{}, kRetryBound);
    Fill(ring);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ring.TryPush(1, Record{}));
    }
    state.SetLabel("refused trying push");
}
BENCHMARK(BM_FullBufferTryPush)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FullBufferPushWithDrain(benchmark::State &state)
{
    ReportBuffer<Record> ring(Record{}, kRetryBound);
    Fill(ring);
    std::atomic<int> pops{0};
    std::atomic<bool> done{false};
    std::thread drain([&] {
        while (!done.load()) {
            if (pops.load() > 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                uint32_t flag = 0;
                Record out;
                if (ring.TryPop(flag, out)) {
                    pops.fetch_sub(1);
                }
            } else {
                std::this_thread::yield();
            }
        }
    });
    uint64_t refused = 0;
    for (auto _ : state) {
        pops.fetch_add(1);
        if (ring.Push(1, Record{}) != REPORT_BUFFER_PUSHED) {
            ++refused;
        }
        state.PauseTiming();
        while (pops.load() > 0) {
            std::this_thread::yield();
        }
        // Full again for the next push.
        while (ring.GetUsedSize() + 1 < kSlots) {
            (void)ring.TryPush(1, Record{});
        }
        state.ResumeTiming();
    }
    done.store(true);
    drain.join();
    state.counters["refused"] = benchmark::Counter(static_cast<double>(refused));
}
BENCHMARK(BM_FullBufferPushWithDrain)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
