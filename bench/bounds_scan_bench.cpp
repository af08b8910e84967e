// Checked formatted input against the C library in the same run: sscanf_s
// with sscanf on "%d %x %s" lines, and fscanf_s with fscanf reading a file of
// a few MiB of numbers one call per number.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "boundsafe.h"

#include "bench_support.h"

namespace {

// Times checked formatted input against the C library's, once on short lines in memory and once on
// a stream of numbers. Both sides of a pair read the same input: the lines are built once and
// shared, and the number file is regenerated from a fixed seed for each run. The loops wrap round
// when the input is used up, so any iteration count works, and main prints one ratio per pair.
std::vector<std::string> MakeLines()
{
    std::mt19937 rng(7);
    std::vector<std::string> lines;
    for (int i = 0; i < 256; ++i) {
        char line[96];
        // The casts give each argument the type its conversion expects, since the generator's
        // result may be wider than an int. The longest line is 11 + 1 + 8 + 1 + 12 = 33
        // characters, well within 96.
        std::snprintf(line, sizeof line, "%d %x card%u-chip%u", static_cast<int>(rng()),
                      static_cast<unsigned>(rng()), static_cast<unsigned>(rng() % 64),
                      static_cast<unsigned>(rng() % 8));
        lines.emplace_back(line);
    }
    return lines;
}

const std::vector<std::string> &Lines()
{
    static const std::vector<std::string> lines = MakeLines();
    return lines;
}

void BM_sscanf_line(benchmark::State &state)
{
    const auto &lines = Lines();
    size_t i = 0;
    int d;
    unsigned x;
    char s[32];
    for (auto _ : state) {
        // The mask wraps the index over the 256 lines, so their number must stay a power of two
        // that matches it. The width 31 leaves one byte of s for the terminator.
        int r = std::sscanf(lines[i++ & 255].c_str(), "%d %x %31s", &d, &x, s);
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_sscanf_s_line(benchmark::State &state)
{
    const auto &lines = Lines();
    size_t i = 0;
    int d;
    unsigned x;
    char s[32];
    for (auto _ : state) {
        // The buffer size, 32 with the terminator, follows the pointer as an extra argument in
        // place of a width in the format.
        int r = sscanf_s(lines[i++ & 255].c_str(), "%d %x %s", &d, &x, s, 32u);
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// About 4 MiB of numbers, eight to a line.
FILE *NumberFile()
{
    FILE *f = std::tmpfile();
    if (f == nullptr) {
        return nullptr;
    }
    std::mt19937 rng(11);
    for (int i = 0; i < 400000; ++i) {
        // Values run from -1000000000 to 999999999, so each fits an int.
        std::fprintf(f, "%d%c", static_cast<int>(rng() % 2000000000) - 1000000000,
                     i % 8 == 7 ? '\n' : ' ');
    }
    // A stream must be repositioned between writing and reading, and reading has to begin at the
    // first number. The caller closes the file.
    std::rewind(f);
    return f;
}

template <typename Scan>
void ReadNumbers(benchmark::State &state, Scan scan)
{
    FILE *f = NumberFile();
    if (f == nullptr) {
        state.SkipWithError("no temporary file");
        return;
    }
    int v;
    for (auto _ : state) {
        // After 400000 numbers the next call meets the end of the file. That pass reads nothing,
        // still counts as an item, and rewinds, which also clears the end-of-file state.
        if (scan(f, &v) != 1) {
            std::rewind(f);
        }
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations());
    std::fclose(f);
}

void BM_fscanf_number(benchmark::State &state)
{
    ReadNumbers(state, [](FILE *f, int *v) { return std::fscanf(f, "%d", v); });
}

void BM_fscanf_s_number(benchmark::State &state)
{
    ReadNumbers(state, [](FILE *f, int *v) { return fscanf_s(f, "%d", v); });
}

BENCHMARK(BM_sscanf_line);
BENCHMARK(BM_sscanf_s_line);
BENCHMARK(BM_fscanf_number);
BENCHMARK(BM_fscanf_s_number);

}  // namespace

int main(int argc, char **argv)
{
    return zentra_bench::RunWithRatios(argc, argv, [](const zentra_bench::RatioReporter &reporter) {
        reporter.PrintRatios("sscanf_s line against sscanf", "BM_sscanf_s_line", "BM_sscanf_line");
        reporter.PrintRatios("fscanf_s numbers against fscanf", "BM_fscanf_s_number", "BM_fscanf_number");
    });
}
