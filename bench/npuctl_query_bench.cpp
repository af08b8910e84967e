// One npuctl query as a user runs it: `npuctl info -t temp -i 0 -c 0` on the
// default simulated machine, a whole process each time (start, library
// start-up with its probes and helper programs, query, exit), under a
// descriptor limit of 1024 and under the hard limit. The two medians should
// match: what a query costs must not grow with the descriptor limit.
// bench-links: zentra_seam
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "seam/run.h"
#include "seam/spawn.h"

#include "bench_support.h"

namespace fs = std::filesystem;

namespace {

std::string BinDir()
{
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path().string();
}

// The host tree the demo builds too: the machine's PCI tree, slot table and
// lock folders, a cgroup file of a plain host and the caller's passwd line.
bool MakeHostTree(const std::string &root)
{
    std::error_code ec;
    fs::create_directories(root + "/proc/self", ec);
    fs::create_directories(root + "/etc", ec);
    std::ofstream(root + "/proc/self/cgroup") << "0::/\n";
    if (const struct passwd *pw = getpwuid(getuid())) {
        std::ofstream(root + "/etc/passwd") << pw->pw_name << ":x:" << pw->pw_uid << ":" << pw->pw_gid
                                            << "::" << pw->pw_dir << ":/bin/sh\n";
    }
    unsetenv("ZENTRA_SIM_MACHINE");
    return zentra::Run({BinDir() + "/zentra_sim_host", root}).Succeeded();
}

double ChildCpuSeconds()
{
    struct rusage ru;
    getrusage(RUSAGE_CHILDREN, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void BM_npuctl_info_temp(benchmark::State &state, rlim_t limit)
{
    struct rlimit saved;
    getrlimit(RLIMIT_NOFILE, &saved);
    struct rlimit lim = saved;
    lim.rlim_cur = limit;
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0) {
        state.SkipWithError("setrlimit failed");
        return;
    }
    const std::string npuctl = BinDir() + "/npuctl";
    char *argv[] = {const_cast<char *>(npuctl.c_str()), const_cast<char *>("info"),
                    const_cast<char *>("-t"), const_cast<char *>("temp"), const_cast<char *>("-i"),
                    const_cast<char *>("0"), const_cast<char *>("-c"), const_cast<char *>("0"), nullptr};
    int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    zentra::SpawnRequest req;
    req.program = argv[0];
    req.argv = argv;
    req.stdoutFd = devNull;
    req.stderrFd = devNull;
    double childCpu = 0;
    for (auto _ : state) {
        double cpuBefore = ChildCpuSeconds();
        auto start = std::chrono::steady_clock::now();
        pid_t pid = -1;
        int st = 0;
        if (zentra::Spawn(req, &pid) != 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st) ||
            WEXITSTATUS(st) != 0) {
            state.SkipWithError("npuctl failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        childCpu += ChildCpuSeconds() - cpuBefore;
    }
    // CPU of npuctl and its helper programs, per query: unlike the wall time
    // it does not depend on what else the machine runs.
    state.counters["query_cpu_ms"] = benchmark::Counter(childCpu * 1000, benchmark::Counter::kAvgIterations);
    close(devNull);
    setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string &tree = zentra_bench::ScratchDir();
    if (tree.empty() || !MakeHostTree(tree)) {
        std::fprintf(stderr, "npuctl_query_bench: can not build the host tree\n");
        return 1;
    }
    setenv("ZENTRA_SYSROOT", tree.c_str(), 1);

    struct rlimit lim;
    getrlimit(RLIMIT_NOFILE, &lim);
    rlim_t hard = lim.rlim_max == RLIM_INFINITY ? 1048576 : lim.rlim_max;
    for (rlim_t limit : {static_cast<rlim_t>(1024), hard}) {
        std::string name = "npuctl_info_temp/nofile:" + std::to_string(limit);
        benchmark::RegisterBenchmark(name.c_str(), BM_npuctl_info_temp, limit)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3)
            ->Repetitions(7)
            ->ReportAggregatesOnly(true);
    }
    const std::string hardName = "npuctl_info_temp/nofile:" + std::to_string(hard);
    return zentra_bench::RunWithRatios(argc, argv, [&hardName](const zentra_bench::RatioReporter &reporter) {
        reporter.PrintRatio("query under the hard descriptor limit, against a limit of 1024",
                            reporter.NameStartingWith(hardName + "/"),
                            reporter.NameStartingWith("npuctl_info_temp/nofile:1024/"));
    });
}
