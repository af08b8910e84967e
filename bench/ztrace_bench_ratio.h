// A console reporter that keeps each benchmark's real time per iteration so
// a trace benchmark can print its ratio to the peer it runs beside.
#ifndef ZTRACE_BENCH_RATIO_H
#define ZTRACE_BENCH_RATIO_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            if (r.run_type == Run::RT_Iteration) {
                ns_[r.benchmark_name()] = r.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // "<label>: <mine> ns, <ratio> x the peer's <peer> ns" when both ran.
    void PrintRatio(const std::string &label, const std::string &mine, const std::string &peer) const
    {
        auto m = ns_.find(mine);
        auto p = ns_.find(peer);
        if (m != ns_.end() && p != ns_.end() && p->second > 0) {
            std::printf("%s: %.1f ns, %.2f x the peer's %.1f ns\n", label.c_str(), m->second, m->second / p->second,
                        p->second);
        }
    }

private:
    std::map<std::string, double> ns_;
};

#endif
