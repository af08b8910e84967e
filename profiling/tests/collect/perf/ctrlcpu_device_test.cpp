// What the device collector lets reach the root-run collection script, through
// the device program and the driver stand-in: the control-CPU switch, the
// event list, the files taken as slices and the perf data folder.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "collect/collector/collector_device_fixture.h"

namespace {

constexpr const char *kDrive = "prof_sample_drive.145 = 20\n";

// Each test runs the device program and judges it from outside: by its exit status, the log and
// the calls the fake script recorded. In this fixture CallsOf gives each call as one string with
// "|" before every argument and no operation name, unlike the split fields of the job tests.
class CtrlcpuDeviceTest : public devproftest::CollectorDeviceTest {
protected:
    testsupport::ProgramResult RunCtrlcpu(const std::string &cpuSwitch, const std::string &events)
    {
        // Both values go in unchecked behind their keys, so a test can hand over malformed text
        // and see where the program stops it.
        return Run(kDrive, {"dev_id:0", "host_pid:4321", "cpu_profiling:" + cpuSwitch,
                            "ai_ctrl_cpu_profiling_events:" + events});
    }

    // Empties the call record and the log, so the counts in a loop cover one case only. The data
    // folder is left as it is.
    void Reset() const
    {
        tree_.WriteFile(std::string(kFake) + "/calls", "");
        ClearLog();
    }
};

TEST_F(CtrlcpuDeviceTest, SwitchAndEventsDecideWhetherTheScriptRecords)
{
    struct Case {
        const char *cpuSwitch;
        const char *events;
        const char *eventSet;  // the record call's event set; null: no recording
        bool refusedEvents;
    };
    // An event is 0x or 0X and then one to eight hex digits, whose letter case is kept: 0xdeadBEEF
    // becomes rdeadBEEF, while the nine digits of 0x123456789 are refused. One bad or empty item,
    // as in "0x11,,0x8", refuses the whole list. The switch is compared with its case, so "On"
    // counts as off.
    const Case cases[] = {
        {"on", "0x11,0X1f", "{r11,r1f}", false},
        {"on", "0xdeadBEEF", "{rdeadBEEF}", false},
        {"off", "0x11", nullptr, false},
        {"On", "0x11", nullptr, false},
        {"on", "0x11;x", nullptr, true},
        {"on", "0x11;touch${IFS}/tmp/x", nullptr, true},
        {"on", "0x1G", nullptr, true},
        {"on", "0x", nullptr, true},
        {"on", "0x123456789", nullptr, true},
        {"on", "x0x11", nullptr, true},
        {"on", "0x11,0x1-a", nullptr, true},
        {"on", "0x11,,0x8", nullptr, true},
    };
    for (const auto &c : cases) {
        Reset();
        const std::string what = std::string(c.cpuSwitch) + " " + c.events;
        auto run = RunCtrlcpu(c.cpuSwitch, c.events);
        // Refused events cost the recording, not the run: the exit status is 0 in every case.
        ASSERT_EQ(run.exitStatus, 0) << what << run.out << run.err;
        const auto records = CallsOf("--record");
        if (c.eventSet != nullptr) {
            ASSERT_EQ(records.size(), 1u) << what;
            EXPECT_EQ(records[0], "|" + tree_.Path(kDataDir) + "/ai_ctrl_cpu.data.0|50|" + c.eventSet) << what;
        } else {
            EXPECT_TRUE(records.empty()) << what;
        }
        // An empty call record has two possible causes, and these two lines tell them apart, so a
        // case can't pass for the wrong reason.
        EXPECT_EQ(LogWith("Job check event param not pass").size(), c.refusedEvents ? 1u : 0u) << what;
        EXPECT_EQ(LogWith("cpu_profiling not enabled").size(), std::string(c.cpuSwitch) == "on" ? 0u : 1u) << what;
    }
}

TEST_F(CtrlcpuDeviceTest, OnlyRegularFilesAreTakenAsSlices)
{
    // A link named like a slice (to a file the script must not read), a FIFO
    // (which would hold the conversion) and a real slice.
    tree_.WriteFile("/secret", "not for the host\n");
    tree_.WriteFile(std::string(kDataDir) + "/ai_ctrl_cpu.data.0.0", "real slice\n");
    const std::string dir = tree_.Path(kDataDir);
    // The mode is set outright because the program refuses a data folder that others may write to,
    // and the mode the folder was created with is not this test's choice.
    ASSERT_EQ(chmod(dir.c_str(), 0750), 0);
    // The target exists and is a regular file, so a check that followed links would accept this
    // entry.
    ASSERT_EQ(symlink(tree_.Path("/secret").c_str(), (dir + "/ai_ctrl_cpu.data.0.1").c_str()), 0);
    ASSERT_EQ(mkfifo((dir + "/ai_ctrl_cpu.data.0.2").c_str(), 0600), 0);
    auto run = RunCtrlcpu("on", "0x11");
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_EQ(CallsOf("--script"), std::vector<std::string>{"|" + dir + "/ai_ctrl_cpu.data.0.0"});
    EXPECT_EQ(ChannelData("data/ai_ctrl_cpu.data"), "real slice\n");
    for (const char *name : {"ai_ctrl_cpu.data.0.1", "ai_ctrl_cpu.data.0.2"}) {
        // lstat looks at the link itself. Refused entries are logged once each and stay in the
        // folder, unlike slices that were converted.
        struct stat st {};
        EXPECT_EQ(lstat((dir + "/" + name).c_str(), &st), 0) << name;
        EXPECT_EQ(LogWith(std::string(name) + " is no regular file, not converted").size(), 1u) << name;
    }
    EXPECT_EQ(tree_.ReadFile("/secret"), "not for the host\n");
}

TEST_F(CtrlcpuDeviceTest, ExistingDataFolderIsUsedOnlyWhenItIsPrivate)
{
    const std::string dir = tree_.Path(kDataDir);
    const std::string elsewhere = tree_.Path("/elsewhere");
    struct Case {
        const char *name;
        mode_t mode;      // of a real folder
        bool link;        // a link to a folder instead
        bool otherOwner;  // owned by another user (only when the test may chown)
        bool used;
    };
    // Reading by the group is accepted, writing by the group (0770) or by others (0752) is not.
    // The last folder has the same 0750 as the accepted one, so only its owner can make the
    // difference.
    const Case cases[] = {
        {"private", 0750, false, false, true},
        {"group-writable", 0770, false, false, false},
        {"writable by others", 0752, false, false, false},
        {"a link to a folder", 0750, true, false, false},
        {"another user's", 0750, false, true, false},
    };
    for (const auto &c : cases) {
        Reset();
        tree_.WriteFile("/elsewhere/.keep", "");
        tree_.WriteFile(std::string(kDataDir) + "/.keep", "");
        // Each case makes its own folder. If the case before left a link here, remove_all takes
        // away the link and not the folder it points to.
        std::filesystem::remove_all(dir);
        if (c.link) {
            ASSERT_EQ(symlink(elsewhere.c_str(), dir.c_str()), 0);
        } else {
            ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
            // mkdir filters its mode through the umask, which would turn 0770 into something
            // stricter; chmod sets the exact bits.
            ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);
            if (c.otherOwner && (geteuid() != 0 || chown(dir.c_str(), 4242, static_cast<gid_t>(-1)) != 0)) {
                continue;  // only root can give the folder away
            }
        }
        auto run = RunCtrlcpu("on", "0x11");
        ASSERT_EQ(run.exitStatus, 0) << c.name << run.out << run.err;
        EXPECT_EQ(CallsOf("--record").size(), c.used ? 1u : 0u) << c.name;
        EXPECT_EQ(LogWith("is no folder of this user closed to others, not used").size(), c.used ? 0u : 1u) << c.name;
        // With a link in place, a record file opened through it would turn up in this folder.
        EXPECT_FALSE(tree_.Exists("/elsewhere/ai_ctrl_cpu.data.0")) << c.name;
    }
}

}  // namespace
