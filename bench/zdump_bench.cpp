// Local dump throughput (IdeDumpData queues, the record thread writes)
// next to a plain sequential write of the same bytes to the same disk.
// bench-links: zdump
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "zdump.h"

#include "bench_support.h"

namespace {

constexpr size_t kChunk = 1 << 20;
constexpr int kChunks = 32;

std::string TempDir()
{
    return zentra_bench::ScratchDir();
}

off_t SizeOf(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

void BM_LocalDump(benchmark::State &state)
{
    std::vector<char> data(kChunk, 'd');
    std::string info = "127.0.0.1:1;0;" + std::to_string(getpid());
    IDE_SESSION s = IdeDumpStart(info.c_str());
    if (s == nullptr) {
        state.SkipWithError("no dump session");
        return;
    }
    int round = 0;
    for (auto _ : state) {
        std::string path = TempDir() + "/dump" + std::to_string(round++) + ".bin";
        for (int i = 0; i < kChunks; ++i) {
            IdeDumpChunk c{path.data(), data.data(), kChunk, i == kChunks - 1, static_cast<int64_t>(i) * static_cast<int64_t>(kChunk), 0};
            IdeDumpData(s, &c);
        }
        while (SizeOf(path) < static_cast<off_t>(kChunk) * kChunks) {
            std::this_thread::yield();
        }
        unlink(path.c_str());
    }
    IdeDumpEnd(s);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kChunk * kChunks);
}

void BM_PlainWrite(benchmark::State &state)
{
    std::vector<char> data(kChunk, 'd');
    int round = 0;
    for (auto _ : state) {
        std::string path = TempDir() + "/plain" + std::to_string(round++) + ".bin";
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        for (int i = 0; i < kChunks; ++i) {
            benchmark::DoNotOptimize(write(fd, data.data(), kChunk));
        }
        close(fd);
        unlink(path.c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kChunk * kChunks);
}

}  // namespace

// Both warm up first: a short run is a single round, and the first round
// pays what a process pays once (the record thread's start, memory it maps
// and touches for the first time), not what each dump costs.
BENCHMARK(BM_LocalDump)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.2);
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.2);
int main(int argc, char **argv)
{
    return zentra_bench::RunWithRatios(argc, argv, [](const zentra_bench::RatioReporter &reporter) {
        reporter.PrintRatio("local dump against a plain write", reporter.NameStartingWith("BM_LocalDump"),
                            reporter.NameStartingWith("BM_PlainWrite"));
    });
}
