// The driver library stand-in's device list, identity, status and memory
// answers, from a machine description.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport/sysroot.h"
#include "zentra_hal.h"

using testsupport::ScopedEnv;
using testsupport::Sysroot;

namespace {

// Logic ids (2, 5) and physical ids (8, 9) do not overlap, so a call that mixes them up fails
// instead of finding the wrong chip. Chip 2 leaves out boot_status to take the card's, while chip
// 5 sets its own.
const char kMachine[] = R"([machine]
host_driver_log.drv_host.log = probe done
host_driver_log.pcie.log = link up

[card 0]
boot_status = 3

[chip 2]
card = 0
phy_id = 8
memory.0 = images/sram.bin
memory.3 = images/ddr.bin
memory.3.size = 64

[chip 5]
card = 0
phy_id = 9
device_status = 4
boot_status = 1
master_id = 8
memory.0 = /nonexistent/image
)";

class HalDeviceStandIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        Write(kMachine);
        root_.WriteFile("/sim/images/sram.bin", "0123456789abcdef");
        root_.WriteFile("/sim/images/ddr.bin", "DDR!");
    }

    // Also used in the middle of a test: later driver calls answer from the new text.
    void Write(const std::string &text) { root_.WriteFile("/sim/test.machine", text); }

    // Must be declared before machine_, whose initializer asks it for a path; members are built in
    // declaration order.
    Sysroot root_;
    ScopedEnv machine_{"ZENTRA_SIM_MACHINE", root_.Path("/sim/test.machine")};
    ScopedEnv force_{"ZENTRA_SIM_FORCE", std::nullopt};
};

TEST_F(HalDeviceStandIn, DeviceListAndIdConversions)
{
    unsigned int num = 0;
    ASSERT_EQ(drvGetDevNum(&num), 0);
    EXPECT_EQ(num, 2u);
    unsigned int ids[64] = {0};
    ASSERT_EQ(drvGetDevIDs(ids, 64), 0);
    // The list holds logic ids, not physical ones.
    EXPECT_EQ(ids[0], 2u);
    EXPECT_EQ(ids[1], 5u);

    unsigned int phy = 0;
    unsigned int logic = 0;
    ASSERT_EQ(drvDeviceGetPhyIdByIndex(5, &phy), 0);
    EXPECT_EQ(phy, 9u);
    ASSERT_EQ(drvDeviceGetIndexByPhyId(8, &logic), 0);
    EXPECT_EQ(logic, 2u);
    EXPECT_NE(drvDeviceGetIndexByPhyId(2, &logic), 0) << "2 is a logic id, not a physical one";
    EXPECT_NE(drvDeviceGetPhyIdByIndex(7, &phy), 0);
}

TEST_F(HalDeviceStandIn, MasterIdStatusAndBoot)
{
    int64_t master = -1;
    // This call and the boot status take physical ids (8, 9), while drvDeviceStatus takes logic
    // ids (2, 5).
    ASSERT_EQ(halGetDeviceInfo(8, HAL_MODULE_TYPE_SYSTEM, HAL_INFO_TYPE_MASTERID, &master), 0);
    EXPECT_EQ(master, 8) << "a chip serves itself by default";
    ASSERT_EQ(halGetDeviceInfo(9, HAL_MODULE_TYPE_SYSTEM, HAL_INFO_TYPE_MASTERID, &master), 0);
    EXPECT_EQ(master, 8);
    EXPECT_EQ(halGetDeviceInfo(9, 1, 1, &master), 65534);

    drvStatus_t status = DRV_STATUS_INITING;
    ASSERT_EQ(drvDeviceStatus(2, &status), 0);
    EXPECT_EQ(status, DRV_STATUS_WORK);
    ASSERT_EQ(drvDeviceStatus(5, &status), 0);
    EXPECT_EQ(status, DRV_STATUS_COMMUNICATION_LOST);

    unsigned int boot = 0;
    ASSERT_EQ(drvGetDeviceBootStatus(8, &boot), 0);
    EXPECT_EQ(boot, DRV_BOOT_STATUS_FINISHED) << "from the card";
    ASSERT_EQ(drvGetDeviceBootStatus(9, &boot), 0);
    EXPECT_EQ(boot, 1u);
}

TEST_F(HalDeviceStandIn, ProbeListMarksUnusedEntries)
{
    unsigned int list[64] = {0};
    ASSERT_EQ(halGetDevProbeList(list, 64), 0);
    EXPECT_EQ(list[0], 8u);
    EXPECT_EQ(list[1], 9u);
    EXPECT_EQ(list[2], HAL_PROBE_LIST_UNUSED);
    EXPECT_EQ(list[63], HAL_PROBE_LIST_UNUSED);

    std::string machine = kMachine;
    // Inserted just ahead of the card section, so the key still belongs to [machine].
    machine.insert(machine.find("[card 0]"), "probe_list = 9\n\n");
    Write(machine);
    ASSERT_EQ(halGetDevProbeList(list, 64), 0);
    EXPECT_EQ(list[0], 9u);
    // This entry held 9 after the first call, so the shorter list must also overwrite what the
    // buffer had.
    EXPECT_EQ(list[1], HAL_PROBE_LIST_UNUSED);
}

TEST_F(HalDeviceStandIn, HostDriverLogIsWrittenIntoTheFolder)
{
    std::string dir = root_.Path("/out");
    std::filesystem::create_directories(dir);
    // The call takes a writable buffer, so the folder name is copied with its terminator; len
    // leaves the terminator out.
    std::vector<char> buf(dir.begin(), dir.end());
    buf.push_back('\0');
    int len = static_cast<int>(dir.size());
    ASSERT_EQ(halGetDeviceInfoByBuff(0, HAL_MODULE_TYPE_HOST_LOG, HAL_INFO_TYPE_HOST_KERNEL_LOG, buf.data(), &len), 0);
    EXPECT_EQ(root_.ReadFile("/out/drv_host.log"), "probe done\n");
    EXPECT_EQ(root_.ReadFile("/out/pcie.log"), "link up\n");

    // This machine has no host_driver_log keys, so the same request now fails.
    Write("[chip 0]\n");
    EXPECT_EQ(halGetDeviceInfoByBuff(0, HAL_MODULE_TYPE_HOST_LOG, HAL_INFO_TYPE_HOST_KERNEL_LOG, buf.data(), &len),
              0xFFFE);
}

TEST_F(HalDeviceStandIn, MemoryReadsComeFromImageFiles)
{
    unsigned char buf[8];
    ASSERT_EQ(drvMemRead(8, 0, 4, buf, 4), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 4), "4567");
    // Offset 14 plus 4 bytes ends at 18, beyond the 16 bytes of sram.bin.
    EXPECT_NE(drvMemRead(8, 0, 14, buf, 4), 0) << "past the end of the region";

    // The region is larger than its file: the rest reads as zero.
    std::fill(std::begin(buf), std::end(buf), 0xAA);
    // The fill with 0xAA shows that the zeros are really written. The file holds 4 bytes, so
    // offset 2 yields "R!" and then six zeros.
    ASSERT_EQ(drvMemRead(8, 3, 2, buf, 8), 0);
    EXPECT_EQ(std::vector<unsigned char>(buf, buf + 8), (std::vector<unsigned char>{'R', '!', 0, 0, 0, 0, 0, 0}));
    // The size key makes the region 64 bytes: 60 + 4 just fits, and 61 + 4 is one too many.
    EXPECT_EQ(drvMemRead(8, 3, 60, buf, 4), 0);
    EXPECT_NE(drvMemRead(8, 3, 61, buf, 4), 0);

    EXPECT_EQ(drvMemRead(8, 7, 0, buf, 4), 65534) << "no image for that region";
    EXPECT_NE(drvMemRead(9, 0, 0, buf, 4), 0) << "image file missing";
    EXPECT_NE(drvMemRead(2, 0, 0, buf, 4), 0) << "no chip with physical id 2";
    EXPECT_NE(drvMemRead(8, 0, 0, nullptr, 4), 0);

    // The read names physical id 8, but the forced entry has to name logic id 2, which is the same
    // chip.
    ScopedEnv forced("ZENTRA_SIM_FORCE", "drvMemRead@2=5");
    EXPECT_EQ(drvMemRead(8, 0, 0, buf, 4), 5) << "forced by the chip's logic id";
}

}  // namespace
