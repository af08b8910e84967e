// Ring-buffer log writes against a user-space tracepoint of the same 112
// bytes, with 1 and 8 threads, and the copy a save takes of a full log.
// Run by scripts/bench.sh inside a temporary tracing session when one can
// be started; the header line says whether the tracepoint was recording.
// bench-links: ztrace_core lttng-ust dl
#if ZENTRA_BENCH_LTTNG
#define LTTNG_UST_TRACEPOINT_DEFINE
#define LTTNG_UST_TRACEPOINT_CREATE_PROBES
#include "ztrace_rb_bench_tp.h"
#endif

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "trace_rb_log.h"
#include "bench_support.h"

namespace {

// The tracepoint's event copies exactly 112 bytes from the pointer it is given, so a text buffer
// shorter than this would be read past its end.
constexpr uint32_t kText = 112;

RbLog *SharedLog()
{
    // A local static is initialised once even when eight benchmark threads arrive together, so
    // they all write into the same log and contend for it. The full-log copy below uses that log
    // too.
    static RbLog *log = [] {
        TraceAttr attr{};
        return TraceRbLogCreate("bench", &attr);
    }();
    return log;
}

void BM_RbLogWrite(benchmark::State &state)
{
    char text[kText];
    for (uint32_t i = 0; i < kText; i++) {
        // The letters repeat after 26, so index 25 gives z and index 26 gives a again. No
        // terminator is stored, which is why the write passes the length.
        text[i] = static_cast<char>('a' + i % 26);
    }
    RbLog *log = SharedLog();
    for (auto _ : state) {
        benchmark::DoNotOptimize(TraceRbLogWriteRbMsg(log, 0, text, kText));
    }
}
BENCHMARK(BM_RbLogWrite)->Threads(1)->Threads(8)->UseRealTime();

#if ZENTRA_BENCH_LTTNG
void BM_TracepointWrite(benchmark::State &state)
{
    char text[kText];
    for (uint32_t i = 0; i < kText; i++) {
        text[i] = static_cast<char>('a' + i % 26);
    }
    for (auto _ : state) {
        lttng_ust_tracepoint(ztrace_bench, message, text);
        // Makes the compiler assume memory is observed here, so it cannot move or merge stores
        // across iterations.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TracepointWrite)->Threads(1)->Threads(8)->UseRealTime();
#endif

void BM_RbLogCopyFullLog(benchmark::State &state)
{
    RbLog *log = SharedLog();
    char text[kText] = "a full log";
    // Fills the log before timing starts, so the copy does not depend on the write benchmark
    // having run first, for example under a filter.
    for (uint32_t i = 0; i < 1024; i++) {
        (void)TraceRbLogWriteRbMsg(log, 0, text, kText);
    }
    for (auto _ : state) {
        // Each iteration gets its own copy and destroys it inside the timed loop, so the reported
        // time includes the release.
        RbLog *copy = nullptr;
        benchmark::DoNotOptimize(TraceRbLogGetCopyOfRingBuffer(&copy, log));
        TraceRbLogDestroy(copy);
    }
}
BENCHMARK(BM_RbLogCopyFullLog);

}  // namespace

int main(int argc, char **argv)
{
#if ZENTRA_BENCH_LTTNG
    std::printf("tracepoint %s\n", lttng_ust_tracepoint_enabled(ztrace_bench, message)
                                       ? "recording into an active session"
                                       : "not recording (no tracing session): the peer costs a disabled check only");
#else
    std::printf("tracepoint peer left out: built without LTTng\n");
#endif
    return zentra_bench::RunWithRatios(argc, argv, []([[maybe_unused]] const zentra_bench::RatioReporter &reporter) {
#if ZENTRA_BENCH_LTTNG
        for (const char *threads : {"1", "8"}) {
            // Has to match the names the framework builds for UseRealTime and Threads, such as
            // BM_RbLogWrite/real_time/threads:8.
            const std::string suffix = std::string("/real_time/threads:") + threads;
            reporter.PrintRatio(std::string("ring-buffer write, ") + threads + " thread(s), against the tracepoint",
                                "BM_RbLogWrite" + suffix, "BM_TracepointWrite" + suffix);
        }
#endif
    });
}
