// How the device collector ends, through the device program and the driver
// stand-in: a stop whose driver has no room, a stop that meets a large
// converted slice, a recording that ignores SIGTERM, script calls that hang
// with a child of their own, and a program that exits while the collection
// still runs.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "collect/collector/collector_device_fixture.h"

namespace {

class ZdprofCollectorStopTest : public devproftest::CollectorDeviceTest {
protected:
    // Processes of process group `group` that still run (not zombies).
    static std::vector<std::string> LiveMembers(long group)
    {
        std::vector<std::string> members;
        DIR *proc = opendir("/proc");
        if (proc == nullptr) {
            return members;
        }
        while (const dirent *e = readdir(proc)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9') {
                continue;
            }
            std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
            std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const size_t close = stat.rfind(')');
            if (close == std::string::npos) {
                continue;
            }
            std::istringstream rest(stat.substr(close + 1));
            std::string state;
            long parent = 0;
            long pgrp = 0;
            rest >> state >> parent >> pgrp;
            if (pgrp == group && state != "Z") {
                members.push_back(stat.substr(0, close + 1));
            }
        }
        closedir(proc);
        return members;
    }
};

TEST_F(ZdprofCollectorStopTest, DriverWithoutRoomAtStopDropsTheRestAfterASecond)
{
    // Real time: the driver never has room, so the drain gives up after
    // about 1 s instead of asking for ever.
    double seconds = 0;
    auto run = Run("prof_sample_drive.145 = 0\nprof_avail_buf_len = 0\n",
                   {"--fake-job=1,2500", "dev_id:0", "host_pid:4321", "sys_profiling:on"}, "1", &seconds);
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("exit 1\n"), std::string::npos) << run.out;
    EXPECT_LT(seconds, 15.0);
    // 1032 + 1032 + 436 bytes, and the job's last chunk.
    EXPECT_EQ(LogWith("Driver channel 145 has had no room since the stop, 4 queued pieces dropped").size(), 1u);
    EXPECT_NE(tree_.ReadFile("/calls.log").find("prof_sample_drive.stop 0 145 => 0"), std::string::npos);
}

TEST_F(ZdprofCollectorStopTest, LargeSliceAtStopFillsTheRingAndDropsTheRestAtOnce)
{
    // The recording leaves one 20 MB slice, converted only by the last pass
    // at stop, while nothing takes pieces out of the ring.
    constexpr size_t kSlice = 20 * 1024 * 1024;
    Script("yes 0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ | head -c " + std::to_string(kSlice) +
           " > \"$2.0\"; touch \"$F/slice_ready\"");
    double seconds = 0;
    auto run = Run("prof_sample_drive.145 = 200\nprof_sample_drive_period_ms = 10\n",
                   {"--wait-ms=60000", "dev_id:0", "host_pid:4321", "cpu_profiling:on",
                    "ai_ctrl_cpu_profiling_events:0x11"},
                   "1", &seconds);
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    ASSERT_TRUE(tree_.Exists(std::string(kFake) + "/slice_ready"));
    // The stop took seconds, not the minutes of a wait per refused piece.
    EXPECT_LT(seconds, 45.0);
    EXPECT_EQ(CallsOf("--script").size(), 1u);

    // The ring's 16383 pieces reached the channel in order, the rest was counted.
    size_t records = 0;
    const std::string data = ChannelData("data/ai_ctrl_cpu.data", &records);
    EXPECT_EQ(records, 16383u);
    std::string line = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ\n";
    std::string expected;
    while (expected.size() < data.size()) {
        expected += line;
    }
    expected.resize(data.size());
    EXPECT_TRUE(data == expected);
    const size_t pieces = (kSlice + 262143) / 262144 * (262144 / 1032 + 1);
    EXPECT_EQ(LogWith("Zdprof ring was full, " + std::to_string(pieces - 16383) + " pieces dropped").size(), 1u);
    EXPECT_FALSE(tree_.Exists(std::string(kDataDir) + "/ai_ctrl_cpu.data.0.0"));
}

TEST_F(ZdprofCollectorStopTest, RecordingThatIgnoresSigtermIsKilledTenSecondsLater)
{
    // The script's kill fails and the recording ignores SIGTERM: it is sent
    // SIGKILL 10 s (1 s under the sleep scale) after SIGTERM.
    tree_.WriteFile(std::string(kFake) + "/kill_fails", "");
    Script("trap '' TERM");
    double seconds = 0;
    auto run = Run("prof_sample_drive.145 = 20\n",
                   {"dev_id:0", "host_pid:4321", "cpu_profiling:on", "ai_ctrl_cpu_profiling_events:0x11"}, "0.1",
                   &seconds);
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_EQ(LogWith("Succeeded to kill process, ret=0, exitCode=1").size(), 1u);
    EXPECT_EQ(LogWith("still runs after the kill, sending SIGTERM").size(), 1u);
    EXPECT_EQ(LogWith("still runs 10 s after SIGTERM, sending SIGKILL").size(), 1u);
    EXPECT_TRUE(LogWith("Failed to send").empty());
    EXPECT_EQ(LogWith("exited, exit code=").size(), 1u);
    // The grace after the kill operation and after SIGTERM, scaled.
    EXPECT_GE(seconds, 1.1);
    EXPECT_LT(seconds, 30.0);
}

TEST_F(ZdprofCollectorStopTest, HangingScriptCallsEndWithEverythingTheyStarted)
{
    // The kill and the conversion each start a child and, like it, ignore
    // SIGTERM; neither ever returns. Each call leads a process group of its
    // own, and the stop ends the whole group: SIGTERM, then SIGKILL.
    const std::string fake = tree_.Path(kFake);
    tree_.WriteFile("/var/prof_collect.sh",
                    "#!/bin/sh\n"
                    "F='" + fake + "'\n"
                    "echo \"|$1\" >> \"$F/calls\"\n"
                    "case \"$1\" in\n"
                    "--record) echo slice > \"$2.0\"; exec sleep 60 ;;\n"
                    "--script|--kill) trap '' TERM; op=${1#--}\n"
                    "  sleep 60 & echo $! > \"$F/$op.child\"; echo $$ > \"$F/$op.group\"\n"
                    "  wait; exec sleep 60 ;;\n"
                    "esac\n"
                    "exit 0\n",
                    0755);
    double seconds = 0;
    auto run = Run("prof_sample_drive.145 = 20\n",
                   {"dev_id:0", "host_pid:4321", "cpu_profiling:on", "ai_ctrl_cpu_profiling_events:0x11"}, "0.1",
                   &seconds);
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    for (const char *op : {"kill", "script"}) {
        SCOPED_TRACE(op);
        const std::string groupFile = std::string(kFake) + "/" + op + ".group";
        ASSERT_TRUE(tree_.Exists(groupFile));
        const long group = std::atol(tree_.ReadFile(groupFile).c_str());
        ASSERT_GT(group, 1);
        EXPECT_TRUE(LiveMembers(group).empty()) << LiveMembers(group).front();
        EXPECT_EQ(LogWith("Process " + std::to_string(group) + " still runs 10 s after SIGTERM, sending SIGKILL "
                          "to its group")
                      .size(),
                  1u);
        EXPECT_EQ(LogWith("Process group " + std::to_string(group) + " ended").size(), 1u);
    }
    EXPECT_EQ(LogWith("--kill), sending SIGTERM to its group").size(), 1u);
    EXPECT_EQ(LogWith("--script " + tree_.Path(kDataDir) + "/ai_ctrl_cpu.data.0.0), sending SIGTERM to its group")
                  .size(),
              1u);
    EXPECT_TRUE(LogWith("could not be").empty());
    // The kill call's 5 s and the stop's conversion bound of 10 s, each
    // followed by the scaled 10 s after SIGTERM and 2 s after SIGKILL.
    EXPECT_LT(seconds, 45.0);
}

TEST_F(ZdprofCollectorStopTest, ProgramThatExitsWhileCollectingStopsTheJobsFirst)
{
    // The driver starts the channel and never stops it; the program ends
    // while the /proc jobs and their timer still run.
    tree_.WriteFile("/proc/stat", "cpu  5 6 7 8\ncpu0 5 6 7 8\n");
    tree_.WriteFile("/proc/meminfo", "MemTotal: 2048 kB\nMemFree: 1024 kB\n");
    auto run = Run("", {"--start-channel", "--wait-ms=300", "dev_id:0", "host_pid:4321", "sys_profiling:on"});
    EXPECT_EQ(run.exitStatus, 3) << run.out << run.err;
    EXPECT_NE(run.out.find("channel 0\nexit 0\n"), std::string::npos) << run.out;
    // The sanitizers' reports of a destroyed object in use.
    EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("ERROR"), std::string::npos) << run.err;
    // The jobs stopped their timer at exit, while the timer manager was still there.
    EXPECT_EQ(LogWith("StopProfTimer end").size(), 1u);
    EXPECT_EQ(LogWith("Zdprof collector end.").size(), 1u);
}

}  // namespace
