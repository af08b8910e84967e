// bench-links: keyagent_common
// Lines per second of the key agent's run log (mutex, fcntl lock, open and
// close per line, rotation check) with 1 and 4 threads, next to a plain
// O_APPEND write of the same formatted line; the ratio is printed last.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "keyagent/ka_log.h"

namespace {

std::string g_dir;

void SetUpLogs()
{
    if (!g_dir.empty()) {
        return;
    }
    char tmpl[] = "/tmp/keyagent-bench-XXXXXX";
    g_dir = mkdtemp(tmpl);
    std::string conf = g_dir + "/conf.ini";
    FILE *f = fopen(conf.c_str(), "w");
    fprintf(f, "[KEYAGENT_LOG]\nMaxLogSize = 20971520\nMaxLogFileNum = 2\nRunLogPath = %s\nSecLogPath = %s\n"
               "OpLogPath = %s\n",
            g_dir.c_str(), g_dir.c_str(), g_dir.c_str());
    fclose(f);
    InitLog(KA_LOG_TYPE_KEYAGENT, KA_LOG_INFO, conf.c_str());
}

void BM_RunLog(benchmark::State &state)
{
    SetUpLogs();
    int i = 0;
    for (auto _ : state) {
        LogMsg(KA_LOG_ERROR, "Accept cfs connection failed, ret = %d, errno = %d.", i++, 11);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RunLog)->Threads(1)->Threads(4)->UseRealTime();

void BM_PlainAppend(benchmark::State &state)
{
    SetUpLogs();
    std::string path = g_dir + "/plain.log";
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

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end()) {
                rates_[r.benchmark_name()] = it->second.value;
            }
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (int threads : {1, 4}) {
            std::string suffix = "/real_time/threads:" + std::to_string(threads);
            double log = rates_["BM_RunLog" + suffix];
            double plain = rates_["BM_PlainAppend" + suffix];
            if (log > 0 && plain > 0) {
                printf("run log, %d thread(s): %.0f lines/s, plain O_APPEND %.0f lines/s, ratio %.3f\n", threads,
                       log, plain, log / plain);
            }
        }
    }

private:
    std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (!g_dir.empty()) {
        for (const char *name : {"/keyagent_run.log", "/keyagent_security.log", "/keyagent_operation.log",
                                 "/plain.log", "/conf.ini"}) {
            unlink((g_dir + name).c_str());
        }
        rmdir(g_dir.c_str());
    }
    return 0;
}
