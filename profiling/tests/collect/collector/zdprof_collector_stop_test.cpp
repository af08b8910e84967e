// How the device collector ends, through the device program and the driver
// stand-in: a stop whose driver has no room, a stop that meets a large
// converted slice, a recording that ignores SIGTERM, each script call in
// every way it can leave something running, and a program that exits while
// the collection still runs.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "collect/collector/collector_device_fixture.h"
#include "testsupport/proc_stat.h"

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
            const std::string stat = testsupport::ProcStat(e->d_name);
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

// Each script call, through the collector's stop, in the ways a call can
// leave something running: it ends by itself leaving a background child;
// it is killed by its pid (by the kill call, as a collection script kills
// its recorder) with its child left; it ignores SIGTERM, as its child does,
// and never ends by itself; it double-forks a child and ends. Each call
// leads a process group of its own: after the stop nothing of any group
// the call led still runs, and the log says the group was ended.
class ScriptCallEndTest : public ZdprofCollectorStopTest, public ::testing::WithParamInterface<const char *> {
protected:
    // The fake script: every call does its usual work; the call named in
    // "odd" then acts out the way in "mode". "collecting" names the call
    // the kill operation ends ("record", or "stat" for the LLC job); it
    // waits for that call's pid file, and, when the conversion is to be
    // killed, for the conversion's. Every background child lets go of the
    // program's output, so a child left behind never holds the run.
    void OddScript(const std::string &call, const std::string &mode, const std::string &collecting) const
    {
        const std::string fake = tree_.Path(kFake);
        tree_.WriteFile(std::string(kFake) + "/odd", call);
        tree_.WriteFile(std::string(kFake) + "/mode", mode);
        tree_.WriteFile(std::string(kFake) + "/collecting", collecting);
        tree_.WriteFile("/var/prof_collect.sh",
                        "#!/bin/sh\n"
                        "F='" + fake + "'\n"
                        "op=${1#--}\n"
                        "echo \"|$1\" >> \"$F/calls\"\n"
                        "mode=\n"
                        "[ \"$(cat \"$F/odd\")\" = \"$op\" ] && mode=$(cat \"$F/mode\")\n"
                        // A conversion after the kill call has nothing to wait for.
                        "[ \"$mode\" = killed ] && [ -e \"$F/killed\" ] && mode=child\n"
                        "await() { i=0; while [ ! -e \"$1\" ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done; }\n"
                        // The kill call waits for this: the collecting call
                        // has acted out its way by then, however slowly it ran.
                        "ready() { case \"$op\" in record|stat) echo $$ > \"$F/$op.pid\" ;; esac; }\n"
                        "case \"$op\" in\n"
                        "record) echo slice > \"$2.0\"; echo slice > \"$2.1\"; [ -z \"$mode\" ] && ready ;;\n"
                        "stat) echo counted > \"$2\"; [ -z \"$mode\" ] && ready ;;\n"
                        "script) cat \"$2\" ;;\n"
                        "kill) await \"$F/$(cat \"$F/collecting\").pid\"\n"
                        "  [ \"$(cat \"$F/odd\")/$(cat \"$F/mode\")\" = script/killed ] && await \"$F/script.pid\"\n"
                        "  for p in record stat script; do [ -e \"$F/$p.pid\" ] && kill $(cat \"$F/$p.pid\"); done\n"
                        "  touch \"$F/killed\" ;;\n"
                        "esac\n"
                        "[ -n \"$mode\" ] && echo $$ >> \"$F/groups\"\n"
                        "case \"$mode\" in\n"
                        "child) sleep 60 >/dev/null 2>&1 & ready; exit 0 ;;\n"
                        "double_fork) ( sleep 60 >/dev/null 2>&1 & ); ready; exit 0 ;;\n"
                        "killed) sleep 60 >/dev/null 2>&1 &\n"
                        "  [ \"$op\" = kill ] && kill $$\n"
                        "  echo $$ > \"$F/$op.pid\"; wait; exit 0 ;;\n"
                        "ignores_term) trap '' TERM; sleep 60 >/dev/null 2>&1 &\n"
                        "  echo $$ > \"$F/$op.pid\"; exec sleep 60 ;;\n"
                        "esac\n"
                        "case \"$op\" in record|stat) exec sleep 60 ;; esac\n"
                        "exit 0\n",
                        0755);
    }

    void Reset() const
    {
        for (const char *name : {"groups", "killed", "record.pid", "stat.pid", "script.pid", "kill.pid"}) {
            tree_.Remove(std::string(kFake) + "/" + name);
        }
        tree_.WriteFile(std::string(kFake) + "/calls", "");
        tree_.Remove(kDataDir);
        ClearLog();
    }
};

TEST_P(ScriptCallEndTest, NothingTheCallStartedOutlivesTheStop)
{
    const std::string call = GetParam();
    struct Mode {
        const char *name;
        const char *logged;  // how the log says what was ended: "<line with the group>"
    };
    const Mode modes[] = {
        {"child", "Process group %G still has processes after its leader ended, sending SIGTERM"},
        {"killed", "Process group %G still has processes after its leader ended, sending SIGTERM"},
        {"ignores_term", "Process %G still runs 10 s after SIGTERM, sending SIGKILL to its group"},
        {"double_fork", "Process group %G still has processes after its leader ended, sending SIGTERM"},
    };
    // The LLC job's stat call takes the place of the control-CPU job.
    const bool llc = call == "stat";
    // A stop that ends a conversion ignoring SIGTERM takes its 10 s bound and
    // more: the program waits as long as a loaded machine may need.
    std::vector<std::string> args = {"--wait-ms=90000", "dev_id:0", "host_pid:4321", "cpu_profiling:on",
                                     std::string("ai_ctrl_cpu_profiling_events:") + (llc ? "read,write" : "0x11")};
    if (llc) {
        args.insert(args.begin(), "--llc-job");
    }
    for (const auto &mode : modes) {
        SCOPED_TRACE(call + " " + mode.name);
        Reset();
        OddScript(call, mode.name, llc ? "stat" : "record");
        // The LLC job runs on platform type 0 only.
        auto run = Run(std::string(llc ? "hal_info.0.1 = 0\n" : "") + "prof_sample_drive.145 = 20\n", args, "0.1");
        ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
        ASSERT_TRUE(tree_.Exists(std::string(kFake) + "/groups")) << "the call never ran";
        const auto groups = tree_.ReadLines(std::string(kFake) + "/groups");
        ASSERT_FALSE(groups.empty());
        for (const auto &group : groups) {
            const long id = std::atol(group.c_str());
            ASSERT_GT(id, 1);
            const auto left = LiveMembers(id);
            EXPECT_TRUE(left.empty()) << left.front();
            std::string logged = mode.logged;
            logged.replace(logged.find("%G"), 2, group);
            EXPECT_EQ(LogWith(logged).size(), 1u) << logged;
            EXPECT_EQ(LogWith("Process group " + group + " ended").size(), 1u) << group;
        }
        for (const char *never : {"could not be", "Failed to send"}) {
            const auto lines = LogWith(never);
            EXPECT_TRUE(lines.empty()) << lines.front();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachCall, ScriptCallEndTest, ::testing::Values("record", "stat", "kill", "script"),
                         [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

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
