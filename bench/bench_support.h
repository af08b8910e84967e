// What every benchmark program shares: a console reporter that keeps what
// each benchmark measured so the program can print its ratio lines to the
// peer it runs beside, a main that prints them after the runs, and one
// scratch folder that is gone when the program ends.
#ifndef BENCH_BENCH_SUPPORT_H
#define BENCH_BENCH_SUPPORT_H

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace zentra_bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}

    // Per benchmark (by its run name, without an aggregate's suffix): the
    // real time per iteration in ns and the user counters. A per-iteration
    // run wins; with --benchmark_report_aggregates_only only the mean of
    // the repetitions is reported, and that is kept instead.
    struct Measured {
        double ns = 0;
        std::map<std::string, double> counters;
        bool fromIteration = false;
    };

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            if (r.error_occurred) {
                continue;
            }
            bool iteration = r.run_type == Run::RT_Iteration;
            if (!iteration && r.aggregate_name != "mean") {
                continue;
            }
            Measured &m = measured_[r.run_name.str()];
            if (!iteration && m.fromIteration) {
                continue;
            }
            m.ns = r.GetAdjustedRealTime() * ToNs(r.time_unit);
            m.counters.clear();
            for (const auto &c : r.counters) {
                m.counters[c.first] = c.second.value;
            }
            m.fromIteration = iteration;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    const Measured *Find(const std::string &name) const
    {
        auto it = measured_.find(name);
        return it != measured_.end() ? &it->second : nullptr;
    }

    // The first benchmark whose run name starts with `prefix` (for names the
    // library completes, such as "/iterations:3/manual_time"); empty if none.
    std::string NameStartingWith(const std::string &prefix) const
    {
        auto it = measured_.lower_bound(prefix);
        return it != measured_.end() && it->first.compare(0, prefix.size(), prefix) == 0 ? it->first : "";
    }

    // "<label>: <mine> ns, <ratio> x the peer's <peer> ns" when both ran.
    void PrintRatio(const std::string &label, const std::string &mine, const std::string &peer) const
    {
        const Measured *m = Find(mine);
        const Measured *p = Find(peer);
        if (m != nullptr && p != nullptr && p->ns > 0) {
            std::printf("%s: %.1f ns, %.2f x the peer's %.1f ns\n", label.c_str(), m->ns, m->ns / p->ns, p->ns);
        }
    }

    // One ratio line per variant (arguments, threads) of `mine`, against the
    // peer's run of the same variant: "<label><variant>: ...".
    void PrintRatios(const std::string &label, const std::string &mine, const std::string &peer) const
    {
        for (const auto &entry : measured_) {
            const std::string &name = entry.first;
            if (name.compare(0, mine.size(), mine) != 0 || (name.size() > mine.size() && name[mine.size()] != '/')) {
                continue;
            }
            std::string variant = name.substr(mine.size());
            PrintRatio(label + variant, name, peer + variant);
        }
    }

private:
    static double ToNs(benchmark::TimeUnit unit)
    {
        switch (unit) {
            case benchmark::kSecond:
                return 1e9;
            case benchmark::kMillisecond:
                return 1e6;
            case benchmark::kMicrosecond:
                return 1e3;
            default:
                return 1;
        }
    }

    std::map<std::string, Measured> measured_;
};

// The console options the library gives its own display reporter (which a
// program's own reporter does not get): colour only on a terminal unless
// --benchmark_color says otherwise, columns for the counters only when
// --benchmark_counters_tabular asks for them.
inline benchmark::ConsoleReporter::OutputOptions ConsoleOptions(int argc, char **argv)
{
    std::string color = "auto";
    bool tabular = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--benchmark_color=", 0) == 0) {
            color = arg.substr(18);
        } else if (arg == "--benchmark_counters_tabular" || arg == "--benchmark_counters_tabular=true") {
            tabular = true;
        }
    }
    const char *term = std::getenv("TERM");
    bool on = color == "true" || color == "yes" || color == "1" || color == "force" ||
              (color == "auto" && isatty(STDOUT_FILENO) != 0 && term != nullptr && std::string(term) != "dumb");
    int options = benchmark::ConsoleReporter::OO_None;
    if (on) {
        options |= benchmark::ConsoleReporter::OO_Color;
    }
    if (tabular) {
        options |= benchmark::ConsoleReporter::OO_Tabular;
    }
    return static_cast<benchmark::ConsoleReporter::OutputOptions>(options);
}

// The main of a benchmark program: runs the benchmarks the command line
// selects, then `ratios` prints the program's ratio lines.
inline int RunWithRatios(int argc, char **argv, const std::function<void(const RatioReporter &)> &ratios)
{
    const benchmark::ConsoleReporter::OutputOptions options = ConsoleOptions(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter(options);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    ratios(reporter);
    std::fflush(stdout);
    benchmark::Shutdown();
    return 0;
}

// The program's scratch folder below $TMPDIR (or /tmp), made on first use
// and removed with everything in it when the program ends. Empty when it
// can not be made.
inline const std::string &ScratchDir()
{
    struct Scratch {
        std::string path;
        Scratch()
        {
            const char *tmp = std::getenv("TMPDIR");
            std::string tmpl = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/zentra-bench-XXXXXX";
            std::vector<char> name(tmpl.begin(), tmpl.end());
            name.push_back('\0');
            // Absolute also below a relative TMPDIR: it serves as the host
            // tree of programs that work from other folders.
            if (mkdtemp(name.data()) != nullptr) {
                const std::filesystem::path made(name.data());
                std::error_code ec;
                const std::filesystem::path full = made.is_absolute() ? made : std::filesystem::canonical(made, ec);
                path = ec ? made.string() : full.string();
            }
        }
        ~Scratch()
        {
            if (!path.empty()) {
                std::error_code ec;
                std::filesystem::remove_all(path, ec);
            }
        }
    };
    static Scratch scratch;
    return scratch.path;
}

}  // namespace zentra_bench

#endif
