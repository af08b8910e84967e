// The benchmark programs through their own command line: each prints its
// ratio lines against its peer whether the runs are reported one by one or
// only as aggregates of repetitions, and leaves nothing in the temporary
// folder it was given. Runs are cut short (tiny minimum time, filters):
// what is checked is the report, never a speed.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/run_program.h"
#include "testsupport/sysroot.h"

namespace {

struct BenchCase {
    const char *program;
    const char *filter;
    const char *ratioLine;  // the start of a line the program must print
};

const BenchCase kCases[] = {
    {"bounds_scan_bench", "sscanf", "sscanf_s line against sscanf: "},
    {"bounds_memory_bench", "memset.*bytes:8/", "memset_s against memset/bytes:8/unaligned:0: "},
    {"keyagent_log_bench", "threads:1$", "run log, 1 thread(s): "},
    {"zdump_bench", ".", "local dump against a plain write: "},
};

TEST(BenchRatios, PrintedPerRunAndWithAggregatesOnly)
{
    const std::vector<std::vector<std::string>> modes = {
        {},
        {"--benchmark_report_aggregates_only=true", "--benchmark_repetitions=2"},
    };
    for (const BenchCase &c : kCases) {
        for (const auto &mode : modes) {
            testsupport::Sysroot tmp;
            // Only the temporary folder: the dump's own root comes from the real /proc.
            testsupport::ScopedEnv noRoot("ZENTRA_SYSROOT", std::nullopt);
            testsupport::ProgramOptions opts;
            opts.env = {"TMPDIR=" + tmp.Root()};
            std::vector<std::string> argv = {testsupport::BuiltProgram(c.program), "--benchmark_min_time=0.001",
                                             std::string("--benchmark_filter=") + c.filter};
            argv.insert(argv.end(), mode.begin(), mode.end());
            testsupport::ProgramResult r = testsupport::RunProgram(argv, opts);
            const std::string what = std::string(c.program) + (mode.empty() ? "" : " (aggregates only)");
            EXPECT_EQ(r.exitStatus, 0) << what << "\n" << r.err;
            EXPECT_NE(r.out.find(std::string("\n") + c.ratioLine), std::string::npos) << what << "\n" << r.out;
            EXPECT_EQ(r.out.find("\033["), std::string::npos) << what << ": colour codes into a pipe";
            EXPECT_TRUE(std::filesystem::is_empty(tmp.Root())) << what << " left its scratch folder";
        }
    }
}

TEST(BenchRatios, UnknownOptionIsRefused)
{
    testsupport::ProgramResult r =
        testsupport::RunProgram({testsupport::BuiltProgram("bounds_scan_bench"), "--no-such-option"});
    EXPECT_NE(r.exitStatus, 0);
}

}  // namespace
