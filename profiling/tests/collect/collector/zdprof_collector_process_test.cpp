// A device program runs the collector of the shared library; the driver
// stand-in starts channel 145, pulls records and stops it, and the program
// ends once the exit flag is up.
#include <gtest/gtest.h>

#include <map>

#include "collect/collector/collector_fixture.h"
#include "prof_log_fixture.h"
#include "testsupport/run_program.h"

namespace {

using testsupport::BuiltProgram;
using testsupport::RunProgram;

// Launches the device program as a child process on a generated card, then judges it by exit
// status, printed lines, logs and the records left in the report file. One test follows two fake
// jobs from their data to the channel and through the driver's stop. The other covers a run with
// no job and three starts that are refused. Each run needs its card written first, because the
// child finds it through its environment.
class ZdprofCollectorProcessTest : public devproftest::ProfLogTest {
protected:
    testsupport::ProgramResult Run(const std::string &machineKeys, std::vector<std::string> args)
    {
        tree_.WriteFile("/card.machine", "[machine]\nprof_report_file = reported.bin\n"
                                         "esched_grp.prof_zdprof_grp = 12\n" +
                                             machineKeys + "[chip 0]\n");
        args.insert(args.begin(), BuiltProgram("zdprof_collector_device"));
        testsupport::ProgramOptions options;
        options.env = {"ZENTRA_SIM_MACHINE=" + tree_.Path("/card.machine"), "ZENTRA_SLEEP_SCALE=0.1",
                       "ZENTRA_SIM_CALL_LOG=" + tree_.Path("/calls.log")};
        options.stopDeadlineMs = 60000;
        return RunProgram(args, options);
    }

    std::vector<devproftest::Channel145Record> Records() const
    {
        size_t torn = 0;
        auto records = devproftest::ReadChannel145(tree_.Path("/reported.bin"), &torn);
        // Bytes left over after the last whole record mean a write was cut short, so every caller
        // also checks for that.
        EXPECT_EQ(torn, 0u);
        return records;
    }
};

TEST_F(ZdprofCollectorProcessTest, JobChunksReachChannel145)
{
    auto run = Run("prof_sample_drive.145 = 4\nprof_sample_drive_buf_len = 2432\n",
                   {"--fake-job=1,2500", "--fake-job=2,10", "dev_id:0", "host_pid:4321", "sys_profiling:on"});
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("start 0\nexit 1\n"), std::string::npos) << run.out;

    // Records of the two jobs may interleave in the report, so they are grouped by file name,
    // which keeps arrival order within each file.
    std::map<std::string, std::vector<devproftest::Channel145Record>> byFile;
    for (auto &r : Records()) {
        byFile[r.fileName].push_back(r);
    }
    ASSERT_EQ(byFile["fake1.data"].size(), 4u);  // 1032 + 1032 + 436, then the last chunk
    std::string data;
    for (size_t i = 0; i < 3; ++i) {
        const auto &r = byFile["fake1.data"][i];
        EXPECT_FALSE(r.last);
        EXPECT_EQ(r.offset, -1);
        EXPECT_EQ(r.module, 2);
        data += r.data;
    }
    ASSERT_EQ(data.size(), 2500u);
    EXPECT_EQ(data.substr(0, 3), "abc");
    // The fake data repeats the alphabet: 2499 % 26 is 3, so the last byte is 'd'. A lost or
    // swapped piece would shift this letter or the size.
    EXPECT_EQ(data[2499], static_cast<char>('a' + 2499 % 26));
    EXPECT_EQ(byFile["fake1.data"][3].data, "end1");
    EXPECT_TRUE(byFile["fake1.data"][3].last);
    ASSERT_EQ(byFile["fake2.data"].size(), 2u);
    EXPECT_EQ(byFile["fake2.data"][1].data, "end2");

    const std::string calls = tree_.ReadFile("/calls.log");
    EXPECT_NE(calls.find("halProfSampleRegister 0 145 => 0"), std::string::npos) << calls;
    // The pid comes from the host_pid argument and the group from the card's esched_grp key, so
    // this line shows both reached the driver call.
    EXPECT_NE(calls.find("pid=4321 grp=12 event=48"), std::string::npos) << calls;
    EXPECT_NE(calls.find("prof_sample_drive.stop 0 145 => 0"), std::string::npos) << calls;
    EXPECT_FALSE(LogWith("Zdprof collector end.").empty());
}

TEST_F(ZdprofCollectorProcessTest, StartsThatEndAtOnce)
{
    // Nothing switched on: no job, nothing reaches the channel, the program
    // still sees the exit flag.
    auto idle = Run("prof_sample_drive.145 = 1\n", {"dev_id:0", "host_pid:1", "note:x"});
    EXPECT_EQ(idle.exitStatus, 0) << idle.out << idle.err;
    // A report file that was never created also reads as zero records.
    EXPECT_TRUE(Records().empty());

    // Refused arguments and an absent event group end the program at once.
    struct Case {
        std::vector<std::string> args;
        const char *logged;
    };
    // The program name counts towards argc: two arguments give 3 and are refused, while the second
    // case has three, passes that check and fails on its device id.
    for (const Case &c : {Case{{"dev_id:0", "host_pid:1"}, "argc is less than 4."},
                          Case{{"dev_id:x", "host_pid:1", "a:b"}, "device id 'x' is invalid"}}) {
        auto run = Run("", c.args);
        EXPECT_EQ(run.exitStatus, 1) << c.logged << run.out;
        // The whole output is compared, so a refused start must not go on to print an exit line.
        EXPECT_EQ(run.out, "start -1\n");
        EXPECT_FALSE(LogWith(c.logged).empty()) << c.logged;
    }
    // This card lacks the esched_grp key that Run always writes, hence the direct launch. The
    // arguments are the valid kind, which leaves the group query as the step that fails.
    tree_.WriteFile("/card.machine", "[machine]\n[chip 0]\n");
    testsupport::ProgramOptions options;
    options.env = {"ZENTRA_SIM_MACHINE=" + tree_.Path("/card.machine"), "ZENTRA_SLEEP_SCALE=0.01"};
    auto noGroup = RunProgram({BuiltProgram("zdprof_collector_device"), "dev_id:0", "host_pid:1", "a:b"}, options);
    EXPECT_EQ(noGroup.exitStatus, 1);
    EXPECT_FALSE(LogWith("query grp id by name 'prof_zdprof_grp' failed").empty());
}

}  // namespace
