/*
 * Checks the vsmi, drv, devdrv and hal calls of a simulated machine against a short text
 * description of that machine. The fixture writes the text into a Sysroot tree and points
 * environment variables at it, so the calls made in a test body answer from that file. Tests then
 * change the machine by writing the file again, by adding forced results to it, or by setting
 * ZENTRA_SIM_FORCE for one scope. The call log shares the same tree and is read back as lines.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "drvvsmi_host.h"
#include "testsupport/sysroot.h"
#include "zentra_hal.h"

using testsupport::ScopedEnv;
using testsupport::Sysroot;

namespace {

// Logic ids 4 and 9 differ from physical ids 10 and 11, so a call that mixes the two kinds fails.
// Chip 9 leaves out most fields to reach the "not described" answers. Several tests search this
// text for exact pieces such as "temperature = 61"; if one is missing, find gives npos and replace
// throws.
const char kMachine[] = R"([machine]
platform = ep
container_flag = 1
relation.10.11 = 4

[card 0]
slot = 3
board_id = 151
pci_vendor = 0x1e2d
pci_device = 0xd500
chip_type = Borea
chip_name = 630N
chip_ver = V1

[chip 4]
card = 0
phy_id = 10
pci_address = 0001:3b:02.1
temperature = 61
voltage = unsupported
ip.0.1 = 10.0.0.2/255.255.0.0
errorcodes = 0x80e01801 7
user_config.ssh_status = 1
device_info.8.3 = 0x11223344
qccs_up = 9
mainboard_id = 25
rootkey_status.0 = 1

[chip 9]
card = 0
phy_id = 11
temperature = 35
host_flag = 0
)";

// A machine file, the call log and a clean forcing variable for one test.
class StandInTest : public ::testing::Test {
protected:
    void SetUp() override { Write(kMachine); }

    void Write(const std::string &text) { root_.WriteFile("/sim/test.machine", text); }

    std::vector<std::string> Calls() const { return root_.ReadLines("/sim/calls"); }

    // Must stay the first member: the initialisers below call root_.Path, and members are built in
    // order of declaration and destroyed in reverse.
    Sysroot root_;
    ScopedEnv machine_{"ZENTRA_SIM_MACHINE", root_.Path("/sim/test.machine")};
    ScopedEnv calls_{"ZENTRA_SIM_CALL_LOG", root_.Path("/sim/calls")};
    // A forcing value inherited from the shell would override the results expected here.
    ScopedEnv force_{"ZENTRA_SIM_FORCE", std::nullopt};
};

TEST_F(StandInTest, EnumerationFollowsTheDescribedChips)
{
    int count = 0;
    ASSERT_EQ(vsmi_get_device_count(&count), 0);
    EXPECT_EQ(count, 2);
    int ids[2] = {-1, -1};
    ASSERT_EQ(vsmi_list_device(ids, 2), 0);
    EXPECT_EQ(ids[0], 4);
    EXPECT_EQ(ids[1], 9);
    EXPECT_EQ(vsmi_list_device(ids, 1), 22) << "a list shorter than the chips is refused";

    unsigned int phy = 0, logic = 0;
    EXPECT_EQ(vsmi_get_phyid_from_logicid(9, &phy), 0);
    EXPECT_EQ(phy, 11u);
    EXPECT_EQ(vsmi_get_logicid_from_phyid(10, &logic), 0);
    EXPECT_EQ(logic, 4u);
    // Physical id 12 and logic id 5 belong to no chip section, so both directions answer 2.
    EXPECT_EQ(vsmi_get_logicid_from_phyid(12, &logic), 2);
    EXPECT_EQ(vsmi_get_phyid_from_logicid(5, &phy), 2);
}

TEST_F(StandInTest, RecordsCarryTheDescribedValues)
{
    int t = 0;
    EXPECT_EQ(vsmi_get_device_temperature(4, &t), 0);
    EXPECT_EQ(t, 61);
    EXPECT_EQ(vsmi_get_device_temperature(4, nullptr), 22);
    EXPECT_EQ(vsmi_get_device_temperature(5, &t), 2) << "no chip 5";

    unsigned int v = 0;
    EXPECT_EQ(vsmi_get_device_voltage(4, &v), VSMI_ERR_NOT_SUPPORTED) << "described as unsupported";
    EXPECT_EQ(vsmi_get_device_power_info(4, &v), VSMI_ERR_NOT_SUPPORTED) << "not described";

    vsmi_board_info board{};
    ASSERT_EQ(vsmi_get_board_info(9, &board), 0);
    EXPECT_EQ(board.board_id, 151u) << "from the card";
    EXPECT_EQ(board.slot_id, 3u);

    vsmi_pcie_info_v2 pcie{};
    // The address 0001:3b:02.1 is split into domain 1, bus 0x3b, device 2 and function 1, while
    // the vendor and device numbers come from the card section.
    ASSERT_EQ(vsmi_get_pcie_info_v2(4, &pcie), 0);
    EXPECT_EQ(pcie.venderid, 0x1e2du);
    EXPECT_EQ(pcie.deviceid, 0xd500u);
    EXPECT_EQ(pcie.domain, 1u);
    EXPECT_EQ(pcie.bdf_busid, 0x3bu);
    EXPECT_EQ(pcie.bdf_deviceid, 2u);
    EXPECT_EQ(pcie.bdf_funcid, 1u);
    EXPECT_EQ(vsmi_get_pcie_info_v2(9, &pcie), VSMI_ERR_NOT_SUPPORTED) << "chip 9 has no address";
    vsmi_pcie_info pcie1{};
    ASSERT_EQ(vsmi_get_pcie_info(4, &pcie1), 0);
    EXPECT_EQ(pcie1.deviceid, 0xd500u);
    EXPECT_EQ(pcie1.venderid, 0x1e2du);
    EXPECT_EQ(pcie1.bdf_busid, 0x3bu);

    vsmi_chip_info chip{};
    ASSERT_EQ(vsmi_get_chip_info(4, &chip), 0);
    EXPECT_STREQ(reinterpret_cast<char *>(chip.chip_name), "630N");

    vsmi_ip_addr ip{}, mask{};
    // The numbers in the key ip.0.1 are the two arguments after the chip id. inet_addr gives
    // network byte order, so ip4 is expected in that order too.
    ASSERT_EQ(vsmi_get_device_ip_address(4, 0, 1, &ip, &mask), 0);
    EXPECT_EQ(ip.addr.ip4, inet_addr("10.0.0.2"));
    EXPECT_EQ(mask.addr.ip4, inet_addr("255.255.0.0"));
    EXPECT_EQ(vsmi_get_device_ip_address(4, 0, 0, &ip, &mask), 1) << "no address set";

    int count = 0;
    unsigned int codes[VSMI_MAX_ERROR_CODES] = {};
    ASSERT_EQ(vsmi_get_device_errorcode(4, &count, codes), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(codes[0], 0x80e01801u);

    unsigned char state = 0;
    EXPECT_EQ(vsmi_get_user_config(4, "ssh_status", 1, &state), 0);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(vsmi_get_user_config(4, "other", 1, &state), VSMI_ERR_NOT_SUPPORTED);

    unsigned char buf[8];
    // The 0xee filling shows which bytes the call wrote: 0x11223344 is stored low byte first in
    // bytes 0 to 3, and the zero in byte 4 can only come from the call.
    std::memset(buf, 0xee, sizeof(buf));
    unsigned int size = sizeof(buf);
    ASSERT_EQ(vsmi_get_device_info(4, 8, 3, buf, &size), 0);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(buf[0], 0x44);
    EXPECT_EQ(buf[3], 0x11);
    EXPECT_EQ(buf[4], 0x00);
}

TEST_F(StandInTest, ForcedResultsComeFromTheFileAndTheEnvironment)
{
    // A plain name forces the result for every chip, and a name with @9 only for chip 9, where it
    // wins over the plain one: chip 4 gets 7, chip 9 gets 65534.
    Write(std::string(kMachine) + "[force]\nvsmi_get_device_temperature = 7\nvsmi_get_device_temperature@9 = 65534\n");
    int t = 123;
    EXPECT_EQ(vsmi_get_device_temperature(4, &t), 7);
    EXPECT_EQ(vsmi_get_device_temperature(9, &t), 65534);
    EXPECT_EQ(t, 123) << "a forced call leaves the output alone";
    {
        ScopedEnv force("ZENTRA_SIM_FORCE", std::string("vsmi_get_device_temperature@4=13, vsmi_get_device_count=51"));
        EXPECT_EQ(vsmi_get_device_temperature(4, &t), 13) << "the environment wins";
        // The @4 item does not match chip 9, so the file's forced result still holds there.
        EXPECT_EQ(vsmi_get_device_temperature(9, &t), 65534);
        int n = 0;
        EXPECT_EQ(vsmi_get_device_count(&n), 51);
    }
    {
        ScopedEnv force("ZENTRA_SIM_FORCE", std::string("garbage;vsmi_get_device_temperature=x"));
        EXPECT_EQ(vsmi_get_device_temperature(4, &t), 7) << "bad items are ignored";
    }
}

TEST_F(StandInTest, EveryCallIsLoggedWithItsArgumentsAndResult)
{
    int t = 0;
    (void)vsmi_get_device_temperature(4, &t);
    (void)vsmi_get_device_temperature(5, &t);
    unsigned int f = 0;
    (void)vsmi_get_device_frequency(9, 6, &f);
    // A log line holds the name, the input arguments and the result, without the output pointer.
    // The whole log is compared, so one more logged call in this test would break it. Failed calls
    // are logged as well.
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           "vsmi_get_device_temperature 4 => 0",
                           "vsmi_get_device_temperature 5 => 2",
                           "vsmi_get_device_frequency 9 6 => 65534",
                       }));
}

TEST_F(StandInTest, RewrittenDescriptionIsReadAgain)
{
    int t = 0;
    // This first call matters: it has the description read once before the change, so a copy kept
    // from then would show up as 61 below.
    ASSERT_EQ(vsmi_get_device_temperature(4, &t), 0);
    EXPECT_EQ(t, 61);
    std::string changed(kMachine);
    // 16 is the length of "temperature = 61". The new text is just as long, so the file's size
    // does not give the change away.
    changed.replace(changed.find("temperature = 61"), 16, "temperature = 77");
    Write(changed);
    ASSERT_EQ(vsmi_get_device_temperature(4, &t), 0);
    EXPECT_EQ(t, 77);
}

TEST_F(StandInTest, UnreadableDescriptionGivesAMachineWithoutDevices)
{
    Write("[chip 0\n");
    // Starting at -1 proves that the call stores the 0 itself.
    int count = -1;
    EXPECT_EQ(vsmi_get_device_count(&count), 0);
    EXPECT_EQ(count, 0);
    root_.Remove("/sim/test.machine");
    EXPECT_EQ(vsmi_get_device_count(&count), 0);
    EXPECT_EQ(count, 0);
}

TEST_F(StandInTest, DefaultMachineWithoutTheVariable)
{
    // Hides the fixture's own setting of the variable until the end of this test.
    ScopedEnv noMachine("ZENTRA_SIM_MACHINE", std::nullopt);
    int count = 0;
    ASSERT_EQ(vsmi_get_device_count(&count), 0);
    EXPECT_EQ(count, 4) << "the repository's default machine: two cards of two chips";
}

TEST_F(StandInTest, HardwareAccessLayerAnswers)
{
    unsigned int v = 0;
    ASSERT_EQ(drvGetPlatformInfo(&v), 0);
    EXPECT_EQ(v, DRV_PLATFORM_EP);
    ASSERT_EQ(dmanage_get_container_flag(&v), 0);
    EXPECT_EQ(v, 1u);
    // Chip 4 has no host_flag and gets the default, chip 9 sets it to 0, and chip 1 does not
    // exist.
    ASSERT_EQ(devdrv_get_host_phy_mach_flag(4, &v), 0);
    EXPECT_EQ(v, DEVDRV_HOST_PHY_MACH_FLAG) << "a physical host unless described";
    ASSERT_EQ(devdrv_get_host_phy_mach_flag(9, &v), 0);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(devdrv_get_host_phy_mach_flag(1, &v), 2);
    int relation = -1;
    // The relation is described once, as relation.10.11 with physical ids, and asked here the
    // other way round.
    ASSERT_EQ(halGetPairPhyDevicesInfo(11, 10, 0, &relation), 0);
    EXPECT_EQ(relation, 4) << "either order";
    EXPECT_EQ(halGetPairPhyDevicesInfo(10, 99, 0, &relation), 2);

    Write("[machine]\nplatform = rc\n");
    ASSERT_EQ(drvGetPlatformInfo(&v), 0);
    EXPECT_EQ(v, DRV_PLATFORM_RC);
}

// Links, root keys and main board ids; the main board is asked by physical
// id.
TEST_F(StandInTest, InterconnectAndSecurityAnswers)
{
    unsigned int v = 7;
    ASSERT_EQ(vsmi_get_qccs_status(4, 9, &v), 0);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(vsmi_get_qccs_status(4, 5, &v), 2) << "no chip 5";
    // Links are looked up in the first chip's section only: chip 4 naming 9 in qccs_up does not
    // give chip 9 a link back.
    EXPECT_EQ(vsmi_get_qccs_status(9, 4, &v), 65534) << "chip 9 describes no links";
    ASSERT_EQ(vsmi_get_rootkey_status(4, 0, &v), 0);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(vsmi_get_rootkey_status(4, 1, &v), 65534);
    ASSERT_EQ(vsmi_get_mainboard_id(10, &v), 0);
    EXPECT_EQ(v, 25u);
    EXPECT_EQ(vsmi_get_mainboard_id(4, &v), 2) << "4 is a logic id";
    // Forcing goes by logic id even though this call takes a physical one: 10 is chip 4, so the @4
    // item applies.
    ScopedEnv forced("ZENTRA_SIM_FORCE", std::string("vsmi_get_mainboard_id@4=7"));
    EXPECT_EQ(vsmi_get_mainboard_id(10, &v), 7) << "forced for the chip of physical id 10";
}

}  // namespace

// Record answers: typed fields at byte offsets, the card's under the chip's,
// per-request fields chosen by the request's first word.
TEST_F(StandInTest, DeviceInfoRecordsAreLaidOutFieldByField)
{
    std::string machine = kMachine;
    // The counts 14 and 21 are the lengths of the replaced lines. Putting the new keys at these
    // places makes the first ones belong to card 0 and the others to chip 4.
    machine.replace(machine.find("chip_ver = V1\n"), 14,
                    "chip_ver = V1\ndevice_info.16.1@0 = u32 7 8\ndevice_info.60.0@2 = text ab\\ncd\n");
    machine.replace(machine.find("rootkey_status.0 = 1\n"), 21,
                    "rootkey_status.0 = 1\ndevice_info.16.1@4 = u16 0x1234\ndevice_info.16.1@8 = f32 2.5\n"
                    "device_info.52.0.5@4 = u64 -1\ndevice_info.16.1@12 = i32 -2\ndevice_info.16.1@16 = bytes 1 2\n");
    Write(machine);

    unsigned char buf[24];
    std::memset(buf, 0xee, sizeof(buf));
    unsigned int size = sizeof(buf);
    ASSERT_EQ(vsmi_get_device_info(4, 16, 1, buf, &size), 0);
    EXPECT_EQ(size, sizeof(buf));
    // The card's 7 and 8 fill bytes 0 to 7, then the chip's 0x1234 at offset 4 replaces the 8. 2.5
    // is 0x40200000, stored as 0, 0, 0x20, 0x40 from byte 8, and -2 follows at byte 12.
    const unsigned char want[] = {7, 0, 0, 0, 0x34, 0x12, 0, 0, 0, 0, 0x20, 0x40, 0xfe, 0xff, 0xff, 0xff, 1, 2, 0, 0};
    EXPECT_EQ(0, std::memcmp(buf, want, sizeof(want))) << "card fields first, the chip's over them, zeros between";

    // The other chip has only the card's fields.
    std::memset(buf, 0xee, sizeof(buf));
    ASSERT_EQ(vsmi_get_device_info(9, 16, 1, buf, &size), 0);
    EXPECT_EQ(buf[0], 7);
    EXPECT_EQ(buf[4], 8);
    EXPECT_EQ(buf[8], 0);

    // Text with a line break and its terminator.
    std::memset(buf, 0xee, sizeof(buf));
    // The string is built up to the first zero byte, which the call must have written, as the
    // buffer was filled with 0xee.
    ASSERT_EQ(vsmi_get_device_info(9, 60, 0, buf, &size), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(buf + 2)), "ab\ncd");

    // A request naming vNPU 5 gets its fields; another vNPU gets zeros.
    std::memset(buf, 0, sizeof(buf));
    // The buffer is request and answer at once: its first word, 5, selects the key
    // device_info.52.0.5@4, whose u64 -1 sets bytes 4 to 11 to 0xff.
    buf[0] = 5;
    ASSERT_EQ(vsmi_get_device_info(4, 52, 0, buf, &size), 0);
    EXPECT_EQ(buf[4], 0xff);
    EXPECT_EQ(buf[11], 0xff);
    // No field is described for first word 6, so the call returns VSMI_ERR_NOT_SUPPORTED.
    buf[0] = 6;
    EXPECT_EQ(vsmi_get_device_info(4, 52, 0, buf, &size), VSMI_ERR_NOT_SUPPORTED);

    // A field past the caller's buffer is an error of the description.
    size = 8;
    // With 8 bytes, the f32 field at offset 8 no longer fits.
    EXPECT_EQ(vsmi_get_device_info(4, 16, 1, buf, &size), 22);
}
