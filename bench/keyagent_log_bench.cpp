// bench-links: keyagent_common
// Lines per second of the key agent's run log (mutex, fcntl lock, open and
// close per line, rotation check) with 1 and 4 threads, next to a plain
// O_APPEND write of the same formatted line; the ratio is printed last.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "keyagent/ka_log.h"

namespace {

// Made once, before the first benchmark's threads use it: every thread of a
// threaded run calls this, and the static's initialisation is the guard.
const std::string &LogDir()
{
    static const std::string dir = [] {
        const std::string &scratch = zentra_bench::ScratchDir();
        std::string conf = scratch + "/conf.ini";
        FILE *f = fopen(conf.c_str(), "w");
        if (f == nullptr) {
            std::fprintf(stderr, "keyagent_log_bench: %s: can not write\n", conf.c_str());
            std::exit(1);
        }
        fprintf(f, "[KEYAGENT_LOG]\nMaxLogSize = 20971520\nMaxLogFileNum = 2\nRunLogPath = %s\nSecLogPath = %s\n"
                   "OpLogPath = %s\n",
                scratch.c_str(), scratch.c_str(), scratch.c_str());
        fclose(f);
        InitLog(KA_LOG_TYPE_KEYAGENT, KA_LOG_INFO, conf.c_str());
        return scratch;
    }();
    return dir;
}

void BM_RunLog(benchmark::State &state)
{
    LogDir();
    int i = 0;
    for (auto _ : state) {
        LogMsg(KA_LOG_ERROR, "Accept cfs connection failed, ret = %d, errno = %d.", i++, 11);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RunLog)->Threads(1)->Threads(4)->UseRealTime();

void BM_PlainAppend(benchmark::State &state)
{
    std::string path = LogDir() + "/plain.log";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    int i = 0;
    for (auto _ : state) {
        char line[512];
        int n = snprintf(line, sizeof(line),
                         "[2026-01-01-00:00:00] [ERROR] [keyagent] [Accept cfs connection failed, ret = %d, "
                         "errno = %d.]\n",
                         i++, 11);
        benchmark::DoNotOptimize(write(fd, line, static_cast<size_t>(n)));
    }
    close(fd);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainAppend)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    return zentra_bench::RunWithRatios(argc, argv, [](const zentra_bench::RatioReporter &reporter) {
        for (int threads : {1, 4}) {
            std::string suffix = "/real_time/threads:" + std::to_string(threads);
            const zentra_bench::RatioReporter::Measured *log = reporter.Find("BM_RunLog" + suffix);
            const zentra_bench::RatioReporter::Measured *plain = reporter.Find("BM_PlainAppend" + suffix);
            if (log == nullptr || plain == nullptr || log->counters.count("items_per_second") == 0 ||
                plain->counters.count("items_per_second") == 0) {
                continue;
            }
            double logRate = log->counters.at("items_per_second");
            double plainRate = plain->counters.at("items_per_second");
            if (logRate > 0 && plainRate > 0) {
                printf("run log, %d thread(s): %.0f lines/s, plain O_APPEND %.0f lines/s, ratio %.3f\n", threads,
                       logRate, plainRate, logRate / plainRate);
            }
        }
    });
}
