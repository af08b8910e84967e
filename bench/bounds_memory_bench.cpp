// Checked copies, fills and string copies against the C library, at the sizes
// the system's callers use, with aligned and unaligned destinations.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "boundsafe.h"

#include "bench_support.h"

namespace {

// Times checked memory and string calls beside their plain C library counterparts, over the same
// sizes and destination offsets. Each benchmark takes the byte count from range(0) and the
// destination offset from range(1), builds its own buffers, then repeats one operation on them.
// Both arguments become part of the run name, and main pairs checked and plain runs with equal
// arguments to print their ratios. A pair therefore needs the same registration on both sides.
constexpr size_t kSizes[] = {8, 32, 64, 256, 4096};

struct Buffers {
    // The 64 spare bytes leave room for the destination offset: with n = 4096 and offset 1 the
    // last byte written is index 4096 of 4160.
    explicit Buffers(size_t n) : src(n + 64, 'a'), dst(n + 64, 0) {}
    std::vector<char> src;
    std::vector<char> dst;
};

void Args(benchmark::internal::Benchmark *b)
{
    // Five sizes with two offsets give ten runs per benchmark. The casts are needed because a
    // size_t inside a braced list of signed values would be a narrowing conversion.
    for (size_t n : kSizes) {
        b->Args({static_cast<long>(n), 0});
        b->Args({static_cast<long>(n), 1});
    }
    b->ArgNames({"bytes", "unaligned"});
}

void BM_memcpy(benchmark::State &state)
{
    size_t n = state.range(0);
    Buffers b(n);
    char *d = b.dst.data() + state.range(1);
    for (auto _ : state) {
        // Makes the buffer reachable in the optimiser's eyes, so that together with the clobber
        // below the stores can not be dropped as dead.
        benchmark::DoNotOptimize(d);
        std::memcpy(d, b.src.data(), n);
        benchmark::ClobberMemory();
    }
}

void BM_memcpy_s(benchmark::State &state)
{
    size_t n = state.range(0);
    Buffers b(n);
    char *d = b.dst.data() + state.range(1);
    for (auto _ : state) {
        // The limit equals the count, so the copy fills the destination exactly to its permitted
        // end.
        benchmark::DoNotOptimize(memcpy_s(d, n, b.src.data(), n));
        benchmark::ClobberMemory();
    }
}

void BM_memset(benchmark::State &state)
{
    size_t n = state.range(0);
    Buffers b(n);
    char *d = b.dst.data() + state.range(1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(d);
        std::memset(d, 0, n);
        benchmark::ClobberMemory();
    }
}

void BM_memset_s(benchmark::State &state)
{
    size_t n = state.range(0);
    Buffers b(n);
    char *d = b.dst.data() + state.range(1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(memset_s(d, n, 0, n));
        benchmark::ClobberMemory();
    }
}

// Strings of n - 1 characters copied into a destination of n bytes.
void BM_strcpy(benchmark::State &state)
{
    size_t n = state.range(0);
    Buffers b(n);
    b.src[n - 1] = '\0';
    char *d = b.dst.data() + state.range(1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(d);
        std::strcpy(d, b.src.data());
        benchmark::ClobberMemory();
    }
}

void BM_strlen_memcpy(benchmark::State &state)
{
    size_t n = state.range(0);
    Buffers b(n);
    b.src[n - 1] = '\0';
    char *d = b.dst.data() + state.range(1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(d);
        // The + 1 carries the terminator: for n = 8 strlen gives 7 and 8 bytes are copied.
        std::memcpy(d, b.src.data(), std::strlen(b.src.data()) + 1);
        benchmark::ClobberMemory();
    }
}

void BM_strcpy_s(benchmark::State &state)
{
    size_t n = state.range(0);
    Buffers b(n);
    b.src[n - 1] = '\0';
    char *d = b.dst.data() + state.range(1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(strcpy_s(d, n, b.src.data()));
        benchmark::ClobberMemory();
    }
}

// Appending half a destination's worth onto a destination holding a quarter.
void BM_strcat(benchmark::State &state)
{
    size_t n = state.range(0);
    Buffers b(n);
    // Leaves n / 2 characters to append. With n = 8 the result takes 2 + 4 characters and a
    // terminator, 7 of the 8 bytes.
    b.src[n / 2] = '\0';
    char *d = b.dst.data() + state.range(1);
    for (auto _ : state) {
        // Without this cut the string would grow by n / 2 on each pass and run out of the buffer.
        d[n / 4] = '\0';
        std::strcat(d, b.src.data());
        benchmark::ClobberMemory();
    }
}

void BM_strcat_s(benchmark::State &state)
{
    size_t n = state.range(0);
    Buffers b(n);
    b.src[n / 2] = '\0';
    char *d = b.dst.data() + state.range(1);
    // Non-zero filler, so that the search for the terminator walks n / 4 bytes from the first pass
    // on.
    std::memset(d, 'x', n / 4);
    for (auto _ : state) {
        d[n / 4] = '\0';
        benchmark::DoNotOptimize(strcat_s(d, n, b.src.data()));
        benchmark::ClobberMemory();
    }
}

// The exported library entry, as reached through a function pointer or from a
// caller built with BOUNDS_NO_INLINE.
void BM_memcpy_s_library(benchmark::State &state)
{
    size_t n = state.range(0);
    Buffers b(n);
    char *d = b.dst.data() + state.range(1);
    for (auto _ : state) {
        // The parentheses keep a function-like macro of this name from expanding.
        benchmark::DoNotOptimize((memcpy_s)(d, n, b.src.data(), n));
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_memcpy)->Apply(Args);
BENCHMARK(BM_memcpy_s_library)->Apply(Args);
BENCHMARK(BM_memcpy_s)->Apply(Args);
BENCHMARK(BM_memset)->Apply(Args);
BENCHMARK(BM_memset_s)->Apply(Args);
BENCHMARK(BM_strcpy)->Apply(Args);
BENCHMARK(BM_strlen_memcpy)->Apply(Args);
BENCHMARK(BM_strcpy_s)->Apply(Args);
BENCHMARK(BM_strcat)->Apply(Args);
BENCHMARK(BM_strcat_s)->Apply(Args);

}  // namespace

int main(int argc, char **argv)
{
    return zentra_bench::RunWithRatios(argc, argv, [](const zentra_bench::RatioReporter &reporter) {
        reporter.PrintRatios("memcpy_s against memcpy", "BM_memcpy_s", "BM_memcpy");
        // The library runs need their own line: PrintRatios accepts a name only if it ends or
        // continues with '/' after the given text, so "BM_memcpy_s" does not match them.
        reporter.PrintRatios("memcpy_s (library) against memcpy", "BM_memcpy_s_library", "BM_memcpy");
        reporter.PrintRatios("memset_s against memset", "BM_memset_s", "BM_memset");
        reporter.PrintRatios("strcpy_s against strcpy", "BM_strcpy_s", "BM_strcpy");
        reporter.PrintRatios("strcat_s against strcat", "BM_strcat_s", "BM_strcat");
    });
}
