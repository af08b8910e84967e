// The /proc jobs in a device program: the collector of the shared library
// starts them for sys_profiling and pid_profiling when the driver starts
// channel 145, and their samples of the host tree's /proc reach the channel.
#include <gtest/gtest.h>

#include <map>

#include "collect/collector/collector_fixture.h"
#include "prof_log_fixture.h"
#include "testsupport/run_program.h"

namespace {

using testsupport::BuiltProgram;
using testsupport::RunProgram;

// The test lays out a small /proc and a machine description in the host tree, runs the collector
// as a separate program with both profiling switches on, and then reads the file where the
// simulated channel kept its output. Chunks are joined per file name and searched for one complete
// record of each of the four kinds.
class ProcJobsProcessTest : public devproftest::ProfLogTest {};

TEST_F(ProcJobsProcessTest, SamplesOfEveryJobReachChannel145)
{
    tree_.WriteFile("/proc/stat", "cpu  5 6 7 8\ncpu0 5 6 7 8\nintr 1\n");
    tree_.WriteFile("/proc/meminfo", "MemTotal: 2048 kB\nMemFree: 1024 kB\n");
    tree_.WriteFile("/proc/42/stat", "42 (npu_worker) R 1 42\n");
    tree_.WriteFile("/proc/42/statm", "300 40 20 1 0 60 0\n");
    tree_.WriteFile("/proc/42/comm", "npu_worker\n");
    tree_.WriteFile("/card.machine", "[machine]\nplatform = rc\nprof_report_file = reported.bin\n"
                                     "esched_grp.prof_zdprof_grp = 12\nprof_sample_drive.145 = 20\n[chip 0]\n");
    testsupport::ProgramOptions options;
    options.env = {"ZENTRA_SIM_MACHINE=" + tree_.Path("/card.machine"), "ZENTRA_SLEEP_SCALE=0.1"};
    options.stopDeadlineMs = 60000;
    auto run = RunProgram({BuiltProgram("zdprof_collector_device"), "dev_id:0", "host_pid:4321",
                           "sys_profiling:on", "pid_profiling:on"},
                          options);
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;

    size_t torn = 0;
    std::map<std::string, std::string> byFile;  // file name without its tag -> bytes
    for (const auto &r : devproftest::ReadChannel145(tree_.Path("/reported.bin"), &torn)) {
        // Cutting at the last dot drops the tag, so "data/Memory.data.X" is collected under
        // "data/Memory.data". Chunks are appended in the order read, which keeps a file's records
        // in sequence.
        byFile[r.fileName.substr(0, r.fileName.rfind('.'))] += r.data;
    }
    EXPECT_EQ(torn, 0u);
    // The intr line of /proc/stat is in no sample. The system record has all cpu lines, the
    // process record only the total one.
    const std::map<std::string, std::string> wanted = {
        {"data/SystemCpuUsage.data", "cpu  5 6 7 8\ncpu0 5 6 7 8\n"},
        {"data/Memory.data", "MemTotal: 2048 kB\nMemFree: 1024 kB\n"},
        {"data/42-CpuUsage.data", "42 (npu_worker) R 1 42\nProcessName:npu_worker\ncpu  5 6 7 8\n"},
        {"data/42-Memory.data", "300 40 20 1 0 60 0\nProcessName:npu_worker\n"},
    };
    for (const auto &[file, text] : wanted) {
        ASSERT_TRUE(byFile.count(file)) << file;
        // The length is checked together with the text: for 42-Memory the two lines have 19 and 23
        // bytes, giving "DataLen:42". The record may stand anywhere, as the number of samples
        // depends on timing.
        EXPECT_NE(byFile[file].find("\nDataLen:" + std::to_string(text.size()) + "\n" + text + "\n"),
                  std::string::npos)
            << file << ": " << byFile[file];
    }
    EXPECT_FALSE(LogWith("StopProfTimer end").empty());
}

}  // namespace
