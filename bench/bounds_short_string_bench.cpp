// Short strings, the common case of the system's callers (names, ids,
// paths pieces): a 15-character strcpy_s and a 15 + 15 character strcat_s
// next to the C library's strcpy and strcat in the same run. The checked
// forms should cost at most about 2 ns (copy) and 3 ns (append) more.
#include <benchmark/benchmark.h>

#include <cstring>

#include "boundsafe.h"

#include "bench_support.h"

namespace {

constexpr char kFifteen[] = "npu-chip-0123ab";  // 15 characters
static_assert(sizeof(kFifteen) == 16);
constexpr size_t kDestMax = 64;

// Source and destination at the given offsets from 8-byte alignment.
struct Strings {
    alignas(16) char src[kDestMax + 16];
    alignas(16) char dst[kDestMax + 16];
    char *s;
    char *d;
    explicit Strings(long misalign)
    {
        s = src + misalign;
        d = dst + misalign;
        std::memcpy(s, kFifteen, sizeof(kFifteen));
        std::memset(d, 0, kDestMax);
    }
};

void Misalign(benchmark::internal::Benchmark *b)
{
    b->Arg(0)->Arg(3)->ArgName("misaligned");
}

void BM_strcpy_15(benchmark::State &state)
{
    Strings t(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(t.d);
        benchmark::DoNotOptimize(t.s);
        std::strcpy(t.d, t.s);
        benchmark::ClobberMemory();
    }
}

void BM_strcpy_s_15(benchmark::State &state)
{
    Strings t(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(t.d);
        benchmark::DoNotOptimize(t.s);
        benchmark::DoNotOptimize(strcpy_s(t.d, kDestMax, t.s));
        benchmark::ClobberMemory();
    }
}

// The exported entry, as called through a pointer or without the header's
// inline form.
void BM_strcpy_s_15_library(benchmark::State &state)
{
    Strings t(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(t.d);
        benchmark::DoNotOptimize(t.s);
        benchmark::DoNotOptimize((strcpy_s)(t.d, kDestMax, t.s));
        benchmark::ClobberMemory();
    }
}

void BM_strcat_15_15(benchmark::State &state)
{
    Strings t(state.range(0));
    std::memcpy(t.d, kFifteen, sizeof(kFifteen));
    for (auto _ : state) {
        benchmark::DoNotOptimize(t.d);
        benchmark::DoNotOptimize(t.s);
        t.d[15] = '\0';
        std::strcat(t.d, t.s);
        benchmark::ClobberMemory();
    }
}

void BM_strcat_s_15_15(benchmark::State &state)
{
    Strings t(state.range(0));
    std::memcpy(t.d, kFifteen, sizeof(kFifteen));
    for (auto _ : state) {
        benchmark::DoNotOptimize(t.d);
        benchmark::DoNotOptimize(t.s);
        t.d[15] = '\0';
        benchmark::DoNotOptimize(strcat_s(t.d, kDestMax, t.s));
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_strcpy_15)->Apply(Misalign);
BENCHMARK(BM_strcpy_s_15)->Apply(Misalign);
BENCHMARK(BM_strcpy_s_15_library)->Apply(Misalign);
BENCHMARK(BM_strcat_15_15)->Apply(Misalign);
BENCHMARK(BM_strcat_s_15_15)->Apply(Misalign);

}  // namespace

int main(int argc, char **argv)
{
    return zentra_bench::RunWithRatios(argc, argv, [](const zentra_bench::RatioReporter &reporter) {
        reporter.PrintRatios("strcpy_s, 15 bytes, against strcpy", "BM_strcpy_s_15", "BM_strcpy_15");
        reporter.PrintRatios("strcpy_s (library), 15 bytes, against strcpy", "BM_strcpy_s_15_library", "BM_strcpy_15");
        reporter.PrintRatios("strcat_s, 15 + 15 bytes, against strcat", "BM_strcat_s_15_15", "BM_strcat_15_15");
    });
}
