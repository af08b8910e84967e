// The one-shot export's black-box dump through the real binary: a machine
// whose devices lost their heartbeat, failed to boot or run, with memory
// regions made by the black-box image builders; the dump tree below
// vosk_logs of the export root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bbox_dump_machine.h"
#include "kyn_fixture.h"

namespace {

namespace fs = std::filesystem;
using bbox_test::Chip;
using bbox_test::DumpRoot;
using bbox_test::RdrImage;
using kyn_test::Host;
using kyn_test::Words;
using Strings = std::vector<std::string>;

const std::string kOomDate = "20261201101010-000042";

// Device 0 lost its heartbeat, device 1 runs and has an out-of-memory record
// in its black-box head, device 2 failed to boot with a bad DDR status word.
std::string ThreeDevices()
{
    return "[machine]\nplatform = ep\n\n[card 0]\nslot = 0\n" +
           Chip(0, bbox_test::kHeartbeatLost + bbox_test::Regions("0")) +
           Chip(1, bbox_test::kRunning + bbox_test::Regions("1")) +
           Chip(2, bbox_test::kBootFailed + bbox_test::Regions("2"));
}

class KynReportBbox : public ::testing::Test {
protected:
    KynReportBbox() : host(ThreeDevices())
    {
        bbox_test::DumpMachine images(host.root);
        RdrImage hbl;
        hbl.ApEntry().LogInfo(0, 1, 1);
        images.Regions("0", 0, 0, hbl);
        RdrImage oom;
        oom.ApEntry().LogInfo(1, 1, 1).Record(0, {1, 1, 0xA4040001, 42, 2, 0, kOomDate});
        images.Regions("1", 0, 0, oom);
        images.Regions("2", 7, 0, RdrImage());
        host.DeviceFile(1, "files/bbox/device-1/runtime/bbox_info.txt", "device side\n");
        work = host.root.Path("/work");
        fs::create_directories(work);
    }

    testsupport::ProgramResult Report(const std::string &args)
    {
        return host.Run(Words(args), work);
    }

    DumpRoot Dump() const
    {
        std::vector<std::string> roots;
        for (const auto &e : fs::directory_iterator(work)) {
            roots.push_back(e.path().string());
        }
        EXPECT_EQ(roots.size(), 1U);
        return DumpRoot(roots.empty() ? "" : roots[0] + "/vosk_logs");
    }

    Host host;
    std::string work;
};

TEST_F(KynReportBbox, ForcedDumpOfEveryDevice)
{
    ASSERT_TRUE(host.StartDevices());
    auto r = Report("report -t 2 --print 1");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_NE(r.out.find(" Export finished.\n"), std::string::npos);
    DumpRoot dump = Dump();
    EXPECT_EQ(dump.Read("device_info.txt"), bbox_test::DevicesInfoHead(3, 3, 2, 1) +
                                                "device-0   0         0           heartbeat lost\n"
                                                "device-1   1         1           os running\n"
                                                "device-2   2         2           boot failed\n");
    EXPECT_EQ(dump.Reasons(0), (Strings{"DEVICE_HBL_EXCEPTION", "TOOLCHAIN_EXCEPTION"}));
    EXPECT_EQ(dump.Reasons(1), (Strings{"OS_OOM", "TOOLCHAIN_EXCEPTION"}));
    EXPECT_EQ(dump.Reasons(2), Strings{"DEVICE_LTO_EXCEPTION"});

    // Device 1's own files, in the layout it sent; its out-of-memory event
    // is named by the device's date.
    EXPECT_EQ(dump.Read("device-1/runtime/bbox_info.txt"), "device side\n");
    Strings oneEvents = dump.Events(1);
    EXPECT_NE(std::find(oneEvents.begin(), oneEvents.end(), kOomDate + "000"), oneEvents.end());
    EXPECT_EQ(dump.Bins(1, kOomDate + "000"), (Strings{"bbox_ddr_dump.bin", "kernel_log.bin"}));

    // Device 0: every area of both events, each parsed.
    for (const std::string &event : dump.Events(0)) {
        EXPECT_EQ(dump.Bins(0, event), (Strings{"bbox_ddr_dump.bin", "bios_sram.bin", "ddr_sram.bin",
                                                "hdr_snapshot.bin", "kernel_log.bin"}));
        EXPECT_EQ(dump.Done(0, event), "FILEDONE\n");
        EXPECT_NE(dump.Read("device-0/" + event + "/log/kernel.log").find("kernel line of 0"), std::string::npos);
    }
    // Device 2: the DDR status word ends the event after its first area.
    Strings events = dump.Events(2);
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(dump.Bins(2, events[0]), Strings{"ddr_sram.bin"});

    // The dump tree ends read-only.
    for (const auto &e : fs::recursive_directory_iterator(dump.Dir())) {
        struct stat st {};
        ASSERT_EQ(lstat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, S_ISDIR(st.st_mode) ? 0700U : 0400U) << e.path();
    }
    EXPECT_NE(r.out.find(" [BBOX][INFO] [device-2] will stop dump on [ddr_sram].\n"), std::string::npos);
}

TEST_F(KynReportBbox, LinkedDeviceFolderIsRefusedWithNothingAtItsTarget)
{
    // The run reuses a root of this user closed to others (as a run of the
    // same second leaves it); below it, device 0's dump folder is a link.
    const std::string target = host.root.Path("/target");
    fs::create_directories(target);
    for (const auto &name : kyn_test::NextRootNames(10)) {
        fs::create_directories(work + "/" + name + "/vosk_logs");
        fs::permissions(work + "/" + name, fs::perms::owner_all);
        fs::permissions(work + "/" + name + "/vosk_logs", fs::perms::owner_all);
        fs::create_directory_symlink(target, work + "/" + name + "/vosk_logs/device-0");
    }
    ASSERT_TRUE(host.StartDevices());
    auto r = Report("report -t 2 --print 1");
    const std::string start = " Start exporting logs and files to path: ";
    size_t at = r.out.find(start);
    ASSERT_NE(at, std::string::npos) << r.out;
    at += start.size();
    EXPECT_NE(r.out.find("vosk_logs/device-0) is a link, refused."), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_empty(target));
    // The other devices are dumped as ever.
    std::string root = r.out.substr(at, r.out.find('\n', at) - at);
    DumpRoot dump(root + "/vosk_logs");
    EXPECT_EQ(dump.Reasons(2), Strings{"DEVICE_LTO_EXCEPTION"}) << r.out;
}

TEST_F(KynReportBbox, PlainExportAsksARunningDeviceForItsFiles)
{
    ASSERT_TRUE(host.StartDevices());
    auto r = Report("report -t 0");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    DumpRoot dump = Dump();
    EXPECT_EQ(dump.Reasons(0), Strings{"DEVICE_HBL_EXCEPTION"});
    EXPECT_EQ(dump.Reasons(1), Strings{});
    EXPECT_EQ(dump.Reasons(2), Strings{"DEVICE_LTO_EXCEPTION"});
    EXPECT_EQ(dump.Read("device-1/runtime/bbox_info.txt"), "device side\n");
    EXPECT_EQ(dump.Events(1), Strings{"runtime"});
}

TEST_F(KynReportBbox, RunningDeviceThatDoesNotAnswerIsDumpedFromTheHost)
{
    // No device end: the fetch fails and the host reads the areas itself.
    auto r = Report("report -t 4 --print 1");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    DumpRoot dump = Dump();
    EXPECT_EQ(dump.Reasons(1), Strings{"DEVICE_HDC_EXCEPTION"});
    Strings events = dump.Events(1);
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(dump.Bins(1, events[0]), (Strings{"bbox_ddr_dump.bin", "kernel_log.bin"}));
    EXPECT_EQ(dump.Done(1, events[0]), "FILEDONE\n");
    EXPECT_NE(r.out.find("[device-1] get bbox runtime data failed by hdc channel."), std::string::npos);
    EXPECT_NE(r.out.find("[BBOX][WARNING] this chip not support export vmcore."), std::string::npos);
}

}  // namespace
