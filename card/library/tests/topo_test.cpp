// The fabric around a chip on a simulated egret card (chips 0 and 1 at
// 0000:81:00.0 and 0000:82:00.0, physical ids 0 and 1, the MCU as device
// 2): the relation between chips from the driver, NUMA affinity from the
// host's PCI tree, QCCS links, root keys, main board ids and configuration
// space writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "npu_machine.h"

namespace {

using card_test::CardDescription;
using card_test::NpuMachineTest;
using testsupport::ScopedEnv;

// Both key fields are assigned, not appended, so whatever card_test::Egret() had put in them is
// gone; a test that passes only machine keys also leaves chip 0 with an empty key block.
CardDescription EgretWith(const std::string &machineKeys, const std::string &chip0Keys = "")
{
    CardDescription d = card_test::Egret();
    d.machineKeys = machineKeys;
    d.chip0Keys = chip0Keys;
    return d;
}

class TopoTest : public NpuMachineTest {
protected:
    // The base set-up has to run before a machine can be started. The fatal assertion keeps a test
    // body from running on a card that was not recognised as egret, since the support checks
    // tested below depend on the chip kind.
    void SetUp() override
    {
        NpuMachineTest::SetUp();
        Start(card_test::Egret());
        ASSERT_TRUE(vcmi_chip_is_egret());
    }

    // `preset` is what the output holds before the call.
    static int Topo(int c1, int d1, int c2, int d2, vcmi_topo_type *type,
                    vcmi_topo_type preset = VCMI_TOPO_TYPE_SIO)
    {
        *type = preset;
        return vcmi_get_topo_info_by_device_id(c1, d1, c2, d2, type);
    }
};

TEST_F(TopoTest, RelationOfTwoChipsComesFromTheDriversPairRelation)
{
    // Relations 0 to 6 each have their own topology type. The last row skips to 9, a number with
    // no type of its own, and expects NA with a successful return.
    const struct {
        int hal;
        vcmi_topo_type topo;
    } rows[] = {
        {0, VCMI_TOPO_TYPE_QCCS}, {1, VCMI_TOPO_TYPE_PIX}, {2, VCMI_TOPO_TYPE_PXB},     {3, VCMI_TOPO_TYPE_PHB},
        {4, VCMI_TOPO_TYPE_SYS},  {5, VCMI_TOPO_TYPE_SIO}, {6, VCMI_TOPO_TYPE_QCCS_SW}, {9, VCMI_TOPO_TYPE_NA},
    };
    for (const auto &row : rows) {
        // The key names the pair as 1.0 while the query below goes from device 0 to device 1. The
        // machine is described anew for each row, before the call that reads the relation.
        Redescribe(EgretWith("relation.1.0 = " + std::to_string(row.hal) + "\n"));
        vcmi_topo_type type;
        // The preset must differ from the expected answer, or a call that wrote nothing would
        // pass. For relation 5 the answer is SIO itself, so that row starts from SELF.
        vcmi_topo_type preset = row.topo == VCMI_TOPO_TYPE_SIO ? VCMI_TOPO_TYPE_SELF : VCMI_TOPO_TYPE_SIO;
        ASSERT_EQ(Topo(0, 0, 0, 1, &type, preset), VCMI_OK) << row.hal;
        EXPECT_EQ(type, row.topo) << "HAL relation " << row.hal;
    }
    EXPECT_TRUE(Called("halGetPairPhyDevicesInfo"));
}

TEST_F(TopoTest, SameChipNeedsNoDriverAndAFailedRelationIsUnknown)
{
    vcmi_topo_type type;
    ASSERT_EQ(Topo(0, 1, 0, 1, &type), VCMI_OK);
    EXPECT_EQ(type, VCMI_TOPO_TYPE_SELF);
    // This check has to come before the query for two different chips, because that query does ask
    // the driver and would leave its name in the call record.
    EXPECT_FALSE(Called("halGetPairPhyDevicesInfo"));

    // The driver's failure code 7 is not handed to the caller: the call still returns VCMI_OK with
    // NA, and only the error log shows the 7.
    ScopedEnv forced("ZENTRA_SIM_FORCE", std::string("halGetPairPhyDevicesInfo=7"));
    ASSERT_EQ(Topo(0, 0, 0, 1, &type), VCMI_OK);
    EXPECT_EQ(type, VCMI_TOPO_TYPE_NA);
    EXPECT_TRUE(AnyLineHas("LOG_ERR", "get pcie chain qccs status failed. ret is 7"));
}

TEST_F(TopoTest, TopologyRefusals)
{
    vcmi_topo_type type;
    EXPECT_EQ(vcmi_get_topo_info_by_device_id(0, 0, 0, 1, nullptr), VCMI_ERR_INVALID_PARA);
    EXPECT_TRUE(AnyLineHas("LOG_ERR", "topo_type is NULL\n"));
    // Device 2 exists but is the MCU, so its type is found and then refused as unsupported. Device
    // 5 below has no type at all, so the lookup fails with -8001 and the caller gets
    // VCMI_ERR_INVALID_PARA instead.
    EXPECT_EQ(Topo(0, 0, 0, 2, &type), VCMI_ERR_NOT_SUPPORT);
    EXPECT_TRUE(AnyLineHas("LOG_ERR", "device_type 0 and 1 is not support."));
    EXPECT_EQ(Topo(0, 0, 0, 5, &type), VCMI_ERR_INVALID_PARA);
    EXPECT_TRUE(AnyLineHas("LOG_ERR", "vcmi_get_device_type for card2 failed. err is -8001."));
    EXPECT_EQ(type, VCMI_TOPO_TYPE_SIO) << "not written";

    // Overwriting the kind in the shared board details makes the library treat the running card as
    // another chip, with no new machine needed.
    g_board_details.chip_kind = VCMI_CHIP_FINCH;
    EXPECT_EQ(Topo(0, 0, 0, 1, &type), VCMI_ERR_NOT_SUPPORT);
    EXPECT_TRUE(AnyLineHas("LOG_OP", "This device does not support get Topo."));
    // The call record covers the whole test, so this shows that none of the refusals above got as
    // far as the driver's pair query.
    EXPECT_FALSE(Called("halGetPairPhyDevicesInfo"));
}

TEST_F(TopoTest, CpuAffinityComesFromTheHostsPciTree)
{
    // Chip 0 sits on node 1 and chip 1 reports -1, meaning no node. The two nodes have different
    // CPU lists, so the text returned shows which node's file was read.
    root.WriteFile("/sys/bus/pci/devices/0000:81:00.0/numa_node", "1\n");
    root.WriteFile("/sys/bus/pci/devices/0000:82:00.0/numa_node", "-1\n");
    root.WriteFile("/sys/devices/system/node/node0/cpulist", "0-23,48-71\n");
    root.WriteFile("/sys/devices/system/node/node1/cpulist", "24-47,72-95\n");
    char cpus[VCMI_TOPO_LINE_LEN] = {0};
    int len = 0;
    ASSERT_EQ(vcmi_get_affinity_cpu_info_by_device_id(0, 0, cpus, &len), VCMI_OK);
    EXPECT_STREQ(cpus, "24-47,72-95");
    // The length counts the characters of "24-47,72-95", 5 + 1 + 5 = 11, with neither the file's
    // line end nor the terminator.
    EXPECT_EQ(len, 11);
    ASSERT_EQ(vcmi_get_affinity_cpu_info_by_device_id(0, 1, cpus, &len), VCMI_OK);
    EXPECT_STREQ(cpus, "0-23,48-71") << "no NUMA node reads node 0";

    // Chip 1 still falls back to node 0, so rewriting that list is enough to reach it. A list of
    // 40 characters is refused with an error rather than reported as a success with shortened
    // text.
    root.WriteFile("/sys/devices/system/node/node0/cpulist", std::string(40, '1') + "\n");
    EXPECT_EQ(vcmi_get_affinity_cpu_info_by_device_id(0, 1, cpus, &len), VCMI_ERR_SECURE_FUNC) << "too long";
    // A missing numa_node file is not the same as one holding -1: the value falls back to node 0,
    // while the missing file fails the call.
    root.Remove("/sys/bus/pci/devices/0000:82:00.0/numa_node");
    EXPECT_EQ(vcmi_get_affinity_cpu_info_by_device_id(0, 1, cpus, &len), VCMI_ERR_INVALID_PARA);
    EXPECT_TRUE(AnyLineHas("LOG_ERR", "node name invalid.\n"));
    EXPECT_TRUE(AnyLineHas("LOG_ERR", "failed to vcmi_topo_read_line_info_from_file. ret is -8001"));

    EXPECT_EQ(vcmi_get_affinity_cpu_info_by_device_id(0, 2, cpus, &len), VCMI_ERR_NOT_SUPPORT);
    EXPECT_TRUE(AnyLineHas("LOG_ERR", "device_type 1 is not support."));
    EXPECT_EQ(vcmi_get_affinity_cpu_info_by_device_id(0, 0, nullptr, &len), VCMI_ERR_INVALID_PARA);
    // The kind is changed last because it stays in force for the rest of the test and would turn
    // the earlier cases into VCMI_ERR_NOT_SUPPORT.
    g_board_details.chip_kind = VCMI_CHIP_CRANE;
    EXPECT_EQ(vcmi_get_affinity_cpu_info_by_device_id(0, 0, cpus, &len), VCMI_ERR_NOT_SUPPORT);
    EXPECT_TRUE(AnyLineHas("LOG_OP", "This device does not support get Cpu affinity."));
}

TEST_F(TopoTest, QccsStatusLooksForAWorkingLinkToABootedChip)
{
    // 9 is neither of the two answers, 0 and 1, so it shows whether the call wrote the status. It
    // is put back before the later queries for the same reason.
    unsigned int status = 9;
    Redescribe(EgretWith("", "qccs_up = 1\n"));
    ASSERT_EQ(vcmi_get_qccs_status(0, 0, &status), VCMI_OK);
    EXPECT_EQ(status, 1u);
    EXPECT_TRUE(Called("vsmi_get_qccs_status"));

    Redescribe(EgretWith("", "qccs_up =\n"));
    status = 9;
    ASSERT_EQ(vcmi_get_qccs_status(0, 0, &status), VCMI_OK);
    EXPECT_EQ(status, 0u);

    // A partner that has not booted is not asked.
    root.Remove("/sim/calls");
    Redescribe(EgretWith("", "qccs_up = 1\n"));
    {
        // Each forced result lives in its own block, so it ends before the next case. Here the
        // board information call fails, and the query still succeeds with status 0.
        ScopedEnv forced("ZENTRA_SIM_FORCE", std::string("vsmi_get_board_info@1=7"));
        status = 9;
        ASSERT_EQ(vcmi_get_qccs_status(0, 0, &status), VCMI_OK);
        EXPECT_EQ(status, 0u);
        EXPECT_FALSE(Called("vsmi_get_qccs_status"));
    }
    {
        ScopedEnv forced("ZENTRA_SIM_FORCE", std::string("vsmi_get_qccs_status=7"));
        // A link query that fails is an error, unlike a partner that has not booted. The driver's
        // 7 goes to the inner log line, and the caller gets VCMI_ERR_INTERNAL, logged as -8005 by
        // the outer line.
        EXPECT_EQ(vcmi_get_qccs_status(0, 0, &status), VCMI_ERR_INTERNAL);
        EXPECT_TRUE(AnyLineHas("LOG_ERR", "Get device qccs status failed. device_id1=0, device_id2=1, err=7"));
        EXPECT_TRUE(LastLineHas("LOG_ERR", "Failed to query qccs_status of device. err is -8005."));
    }
    {
        // No chips at all: no link, and the status says so.
        ScopedEnv forced("ZENTRA_SIM_FORCE", std::string("vsmi_get_device_count=0"));
        status = 9;
        ASSERT_EQ(vcmi_get_qccs_status(0, 0, &status), VCMI_OK);
        EXPECT_EQ(status, 0u);
        EXPECT_TRUE(AnyLineHas("LOG_ERR", "Failed to get device count. err is 0."));
    }
    EXPECT_EQ(vcmi_get_qccs_status(0, 2, &status), VCMI_ERR_NOT_SUPPORT) << "the MCU has no logic id";
    EXPECT_EQ(vcmi_get_qccs_status(0, 0, nullptr), VCMI_ERR_INVALID_PARA);
}

TEST_F(TopoTest, RootKeyStatus)
{
    // Only chip 0 gets a value, and only for key type 0, which sets up both the refused key type
    // and the chip without a status below.
    Redescribe(EgretWith("", "rootkey_status.0 = 1\n"));
    unsigned int status = 0;
    ASSERT_EQ(vcmi_get_rootkey_status(0, 0, 0, &status), VCMI_OK);
    EXPECT_EQ(status, 1u);
    EXPECT_EQ(vcmi_get_rootkey_status(0, 0, 1, &status), VCMI_ERR_NOT_SUPPORT);
    EXPECT_TRUE(AnyLineHas("LOG_ERR", "The key_type 1 is not support. card_id=0, device_id=0."));
    // The driver's own code, 65534, appears only in the log; the caller sees VCMI_ERR_INTERNAL. A
    // main board id the driver does not have is reported differently, as VCMI_ERR_NOT_SUPPORT.
    EXPECT_EQ(vcmi_get_rootkey_status(0, 1, 0, &status), VCMI_ERR_INTERNAL) << "chip 1 has none";
    EXPECT_TRUE(AnyLineHas("LOG_ERR", "Failed to invoke vsmi_get_rootkey_status. card_id=0, device_id=1, err=65534."));
    EXPECT_EQ(vcmi_get_rootkey_status(0, 2, 0, &status), VCMI_ERR_NOT_SUPPORT);
    EXPECT_TRUE(AnyLineHas("LOG_ERR", "The device_type 1 is not support."));
    EXPECT_EQ(vcmi_get_rootkey_status(0, 0, 0, nullptr), VCMI_ERR_INVALID_PARA);
    g_board_details.chip_kind = VCMI_CHIP_CRANE;
    EXPECT_EQ(vcmi_get_rootkey_status(0, 0, 0, &status), VCMI_ERR_NOT_SUPPORT);
    EXPECT_TRUE(AnyLineHas("LOG_ERR", "This device does not support querying rootkey status."));
}

TEST_F(TopoTest, MainBoardId)
{
    Redescribe(EgretWith("mainboard_id = 24\n"));
    unsigned int id = 0;
    // The id is a key of the machine, not of a chip, so asking through chip 1 finds it as well.
    ASSERT_EQ(vcmi_get_mainboard_id(0, 1, &id), VCMI_OK);
    EXPECT_EQ(id, 24u);
    EXPECT_EQ(vcmi_get_mainboard_id(0, 2, &id), VCMI_ERR_NOT_SUPPORT);
    EXPECT_TRUE(AnyLineHas("LOG_ERR", "The device_type 1 is not support."));

    // A non-root user in a container is refused; elsewhere any user asks.
    g_vcmiEnv.nonroot = 1;
    ASSERT_EQ(vcmi_get_mainboard_id(0, 1, &id), VCMI_OK);
    g_vcmiEnv.container = 1;
    EXPECT_EQ(vcmi_get_mainboard_id(0, 1, &id), VCMI_ERR_NO_PERMISSION);
    EXPECT_TRUE(AnyLineHas("LOG_OP", "Operation not permitted, only root user on physical or virtual machine or "
                                     "privileged docker can call this api."));
    // The container flag stays set, so the calls below run as root in a container. Getting
    // VCMI_ERR_NOT_SUPPORT from them, not VCMI_ERR_NO_PERMISSION, shows that root passes the
    // permission check there.
    g_vcmiEnv.nonroot = 0;

    Redescribe(card_test::Egret());
    // The refusals above have already written to the error log. Removing it here, after the
    // machine is described again, leaves only what the next call logs.
    root.Remove("/var/log/cardtools_LOG_ERR.log");
    EXPECT_EQ(vcmi_get_mainboard_id(0, 1, &id), VCMI_ERR_NOT_SUPPORT) << "the driver has none";
    EXPECT_EQ(LogText("LOG_ERR"), "") << "\"not supported\" is no failure";
    g_board_details.chip_kind = VCMI_CHIP_FINCH;
    EXPECT_EQ(vcmi_get_mainboard_id(0, 1, &id), VCMI_ERR_NOT_SUPPORT);
    EXPECT_TRUE(AnyLineHas("LOG_OP", "This device does not support get main board id."));
}

TEST_F(TopoTest, ConfigurationSpaceByteWrites)
{
    // The address 0000:3b:00.0 maps to a directory for domain and bus, 0000:3b, and a file for
    // device and function, 00.0.
    const std::string dev = "/proc/bus/pci/0000:3b/00.0";
    root.WriteFile(dev, std::string(256, '\0'));
    ASSERT_EQ(pcidr_write_conf_byte("0000:3b:00.0", 4, 7), VCMI_OK);
    // 0x1ab does not fit in a byte, so only 0xab is stored at offset 0x10.
    ASSERT_EQ(pcidr_write_conf_byte("3b:00.0", 0x10, 0x1ab), VCMI_OK) << "the domain may be left out";
    std::string space = root.ReadFile(dev);
    ASSERT_EQ(space.size(), 256u);
    EXPECT_EQ(space[4], 7);
    EXPECT_EQ(static_cast<unsigned char>(space[0x10]), 0xab) << "the low byte";
    // An address is tried with a domain first and without one second. A short address therefore
    // leaves an error line even though its write succeeds.
    EXPECT_TRUE(AnyLineHas("LOG_ERR", "pci_trans_param sscanf_s param failed(0)!\n")) << "the first form failed";

    // Addresses that name no device write nothing anywhere; a function the
    // host does not show is a failed step, not a bad argument.
    for (const char *bad : {"zz", "3b:20.0", "3b:00.8"}) {
        // "zz" does not parse at all. The other two parse but are out of range: PCI device numbers
        // end at 0x1f, below 0x20, and function numbers end at 7, below 8.
        EXPECT_EQ(pcidr_write_conf_byte(bad, 0, 1), VCMI_ERR_INVALID_PARA) << bad;
    }
    EXPECT_EQ(pcidr_write_conf_byte("3c:00.0", 0, 1), VCMI_ERR_OPEN_FILE);
    EXPECT_EQ(pcidr_update_conf_bits("3c:00.0", 0, 1, 1), VCMI_ERR_OPEN_FILE);
    EXPECT_TRUE(AnyLineHas("LOG_ERR", "file path is invalid."));
    EXPECT_TRUE(AnyLineHas("LOG_ERR", "Invalid input pcie parameter, please check. The parameter is zz. Error code "
                                      "-8001 \n"));
    // The copy taken after the two good writes must still match, so no refused call touched the
    // one device that exists.
    EXPECT_EQ(root.ReadFile(dev), space);
}

}  // namespace
