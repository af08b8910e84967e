// bench-links: devprof_core lttng-ust dl
//
// Nanoseconds per record through the report intake into a ring that a drain
// thread empties (one producer, eight producers), against an LTTng-UST
// tracepoint carrying the same 88 bytes into a user-space session (started
// by scripts/bench.sh). Goal: one producer at most half the tracepoint's ns
// per record; eight producers with no record refused.
#define LTTNG_UST_TRACEPOINT_CREATE_PROBES
#define LTTNG_UST_TRACEPOINT_DEFINE
#include "report_ring_tp.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "receive_data.h"

namespace {

using Kyprof::Engine::ReceiveData;

// One receiver with its drain thread for the whole run; benchmark threads
// are the producers.
struct DrainedRing {
    DrainedRing()
    {
        receiver.moduleName_ = "DATA_PREPROCESS";
        receiver.Init(32768);
        receiver.started_ = true;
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

std::atomic<uint64_t> g_refused{0};

void BM_ReportIntake(benchmark::State &state)
{
    auto &ring = Ring();
    unsigned char payload[64] = {1, 2, 3};
    ReporterData rec{};
    std::strcpy(rec.tag, "bench_tag");
    rec.dataLen = sizeof(payload);
    rec.data = payload;
    uint64_t refused = 0;
    for (auto _ : state) {
        if (ring.receiver.DoReport(&rec) != 0) {
            ++refused;
        }
    }
    g_refused += refused;
    state.counters["refused"] = benchmark::Counter(static_cast<double>(refused), benchmark::Counter::kAvgThreads);
}

void BM_LttngTracepoint(benchmark::State &state)
{
    unsigned char record[88] = {1, 2, 3};
    for (auto _ : state) {
        lttng_ust_tracepoint(zentra_report_ring_peer, record, record);
    }
    state.counters["enabled"] =
        lttng_ust_tracepoint_enabled(zentra_report_ring_peer, record) ? 1 : 0;
}

BENCHMARK(BM_ReportIntake)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_LttngTracepoint)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
