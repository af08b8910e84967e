// Chip-level queries of a chip's settings, processes and interconnect
// through the real binary: NVE level and AI CPUs on a lark SoC board,
// processes, SVM and physical ids on PCIe cards, the QCCS views of an egret
// card whose records the machine lays out field by field.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "npuctl_fixture.h"

namespace npuctl_test {
namespace {

// A lark SoC board: one card per chip. Chip 0 reports NVE level 255 (read
// as the top level), chip 1 a level the tool has no name for.
const std::string kLarkSoc = R"([machine]
platform = rc

[card 0]
board_id = 100
chip_type = Robin
chip_name = 310
chip_ver = V100
user_config.get_nve_level = 255
user_config.aicpu_config = 0xc0

[chip 0]
card = 0

[chip 1]
card = 0
user_config.get_nve_level = 7
)";

TEST(ChipSettingsInfo, NveLevel)
{
    RunInfoCases({
        {&kLarkSoc, "nve-level -i 0 -c 0", "\tnve level                      : Full\n", 0},
        {&kLarkSoc, "nve-level -i 1 -c 0", "\tfail to get nve level\n", 0},
    });
    Host host(kLarkSoc);
    host.force = "vsmi_get_user_config=7";
    auto r = host.Run(Args("info -t nve-level -i 0 -c 0"));
    EXPECT_EQ(r.out, "Failed to query \"nve-level\" result.\n");
    EXPECT_NE(r.exitStatus, 0);
}

TEST(ChipSettingsInfo, AiCpuConfigCountsTheMaskAndTheCpuset)
{
    const std::string set = "\tNumber of AI CPUs set          : 2\n"
                            "\tNumber of control CPUs set     : 6\n";
    struct Cpuset {
        const char *content;  // null: no file
        std::string out;
    };
    const Cpuset cases[] = {
        {"2-7\n",
         "\tCurrent AI CPU number          : 6\n"
         "\tCurrent control CPU number     : 2\n" + set},
        // One CPU written as a single number.
        {"3\n",
         "\tCurrent AI CPU number          : 1\n"
         "\tCurrent control CPU number     : 7\n" + set},
        {"", set},
        {nullptr, set},
    };
    for (const Cpuset &c : cases) {
        SCOPED_TRACE(c.content != nullptr ? c.content : "(no file)");
        Host host(kLarkSoc);
        if (c.content != nullptr) {
            host.root.WriteFile("/sys/fs/cgroup/cpuset/AICPU/cpuset.cpus", c.content);
        }
        auto r = host.Run(Args("info -t aicpu-config -i 0 -c 0"));
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.exitStatus, 0);
    }
}

// A finch pair card whose chip 0 runs three processes (one of them without
// a Name line in its status file, one gone) and reports an SVM length.
const std::string kFinchProcesses = CardMachine("0xd500", "151",
                                                "resource.2.8.0 = 101 202 303\n"
                                                "resource.2.9.101 = 1048576\n"
                                                "resource.2.9.202 = 3221225472\n"
                                                "resource.2.9.303 = 0\n"
                                                "device_info.51.1 = 4096\n");

TEST(ChipSettingsInfo, ProcessMemory)
{
    Host host(kFinchProcesses);
    host.root.WriteFile("/proc/101/status", "Name:\tinference\nState:\tS\n");
    host.root.WriteFile("/proc/202/status", "State:\tS\n");
    auto r = host.Run(Args("info -t proc-mem -i 0 -c 0"));
    EXPECT_EQ(r.out,
              "\tProcess id:101     Process name:inference         Process memory(MB):1\n"
              "\tProcess id:202     Process name:                  Process memory(MB):3072\n"
              "\tGet pid name failed.\n"
              "\tProcess id:303     Process name:                  Process memory(MB):0\n");
    EXPECT_EQ(r.exitStatus, 0);
    // A chip that runs nothing.
    std::string idle = kFinchProcesses;
    idle.replace(idle.find("[chip 1]\n"), 9, "[chip 1]\nresource.2.8.0 = 0\n");
    Host idleHost(idle);
    r = idleHost.Run(Args("info -t proc-mem -i 0 -c 1"));
    EXPECT_EQ(r.out, "\tNo process in device.\n");
}

TEST(ChipSettingsInfo, SvmAndPairCardRules)
{
    RunInfoCases({
        {&kFinchProcesses, "vnpu-svm -i 0 -c 0", "Asynchronous Copy Length: 4096Bytes\n", 0},
        // The MCU has no SVM.
        {&kFinchProcesses, "vnpu-svm -i 0 -c 2", NotSupported("vnpu-svm"), 0},
        // Pair cards answer these for the card as a whole.
        {&kFinchProcesses, "ssh-enable -i 0 -c 0", NotSupported("ssh-enable"), 0},
        {&kFinchProcesses, "p2p-mem-cfg -i 0 -c 1", NotSupported("p2p-mem-cfg"), 0},
    });
}

TEST(ChipSettingsInfo, PhysicalIdMapping)
{
    std::string machine = CardMachine("0xd802", "16");
    machine.replace(machine.find("[chip 1]\n"), 9, "[chip 1]\nphy_id = 3\n");
    Host host(machine);
    host.root.WriteFile("/dev/vantrel3", "");
    // No card or chip id: the physical id names the chip.
    auto r = host.Run(Args("info -t phyid-remap -p 3"));
    EXPECT_EQ(r.out,
              "\tChip Physical ID              :3\n"
              "\tChip Logic ID                 :1\n"
              "\tNPU ID                        :0\n"
              "\tChip ID                       :1\n");
    EXPECT_EQ(r.exitStatus, 0);
}

// ---- QCCS ------------------------------------------------------------------------

// An egret card on main board 24 (or 28). The status word names lane 5 as
// the first in error; ports 1 and 2 are present, port 1 in lane mode 2
// (4 lanes, 224), port 2 in mode 3 with all four lanes (2 lanes, 112).
const std::string kQccsKeys = R"(chip_type = Borea
chip_name = 910B
chip_ver = V2
device_info.16.0@0 = u32 0x500
device_info.16.1@0 = u32 0x6 0x400 0x61e
device_info.16.3@0 = u32 0 11 12 13 14 15 16 17
device_info.16.3@64 = u32 0 21 22 23 24 25 26 27
device_info.16.3@128 = u32 0 1 2 3 4 5 6 7
device_info.16.3@192 = u32 0 9 9 9 9 9 9 9
)";
const std::string kEgretBoard24 = CardMachine("0xd802", "16", kQccsKeys + "mainboard_id = 24\n");
const std::string kEgretBoard28 = CardMachine("0xd802", "16", kQccsKeys + "mainboard_id = 28\n");

TEST(ChipQccsInfo, AllPortsOnePortAndWiring)
{
    RunInfoCases({
        {&kEgretBoard24, "qccs -i 0 -c 0",
         "\tqccs health status             : NOK\n"
         "\tqccs lane mode                 : [4            2            0            0            0            0            0            ]\n"
         "\tqccs link lane list            : [0000         1111         0000         0000         0000         0000         0000         ]\n"
         "\tqccs link speed                : [224          112          0            0            0            0            0            ]\n"
         "\tqccs tx packets                : [11           12           13           14           15           16           17           ]\n"
         "\tqccs tx bytes                  : [220          240          260          280          300          320          340          ]\n"
         "\tqccs rx packets                : [21           22           23           24           25           26           27           ]\n"
         "\tqccs rx bytes                  : [420          440          460          480          500          520          540          ]\n"
         "\tqccs retry count               : [9            9            9            9            9            9            9            ]\n"
         "\tqccs error count               : [1            2            3            4            5            6            7            ]\n"
         "\tqccs first error lane          : 5\n",
         0},
        {&kEgretBoard24, "qccs -i 0 -c 0 -lane 2",
         "\tqccs health status             : NOK\n"
         "\tqccs lane mode                 : [2           ]\n"
         "\tqccs link lane list            : [1111        ]\n"
         "\tqccs link speed                : [112         ]\n"
         "\tqccs tx packets                : [12          ]\n"
         "\tqccs tx bytes                  : [240         ]\n"
         "\tqccs rx packets                : [22          ]\n"
         "\tqccs rx bytes                  : [440         ]\n"
         "\tqccs retry count               : [9           ]\n"
         "\tqccs error count               : [2           ]\n"
         "\tqccs first error lane          : 5\n",
         0},
        {&kEgretBoard24, "qccs -i 0 -c 0 -lane 1 -R",
         "NPU_PORT             QCCS_REMOTE_IBIS     QCCS_REMOTE_IBIS_PORT\n"
         "M1                    7                    M16                  \n",
         0},
        // -R reads no value, so an option may follow it.
        {&kEgretBoard24, "qccs -i 0 -c 0 -R -lane 1",
         "NPU_PORT             QCCS_REMOTE_IBIS     QCCS_REMOTE_IBIS_PORT\n"
         "M1                    7                    M16                  \n",
         0},
        // Board 28 starts at port 2: six ports, and its own wiring table.
        {&kEgretBoard28, "qccs -i 0 -c 0 -R",
         "NPU_PORT             QCCS_REMOTE_IBIS     QCCS_REMOTE_IBIS_PORT\n"
         "M2                    2                    M10                  \n"
         "M3                    2                    M10                  \n"
         "M4                    3                    M22                  \n"
         "M5                    3                    M22                  \n"
         "M6                    1                    M21                  \n"
         "M7                    1                    M21                  \n",
         0},
        {&kEgretBoard24, "qccs -i 0 -c 2", NotSupported("qccs"), 0},
    });
}

TEST(ChipQccsInfo, BoardWithTheFirstPortTwoShowsSixPorts)
{
    Host host(kEgretBoard28);
    auto r = host.Run(Args("info -t qccs -i 0 -c 0"));
    EXPECT_NE(r.out.find("\tqccs tx packets                : [12           13           14           15           "
                         "16           17           ]\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.exitStatus, 0);
}

TEST(ChipQccsInfo, ReadFailureNamesTheSubCommand)
{
    Host host(kEgretBoard24);
    host.force = "vsmi_get_device_info=7";
    auto r = host.Run(Args("info -t qccs -i 0 -c 0"));
    EXPECT_EQ(r.out, "Failed to query \"qccs\" result.\n");
    EXPECT_NE(host.LogText("LOG_ERR").find("main_cmd is 16, sub_cmd is 3."), std::string::npos);
}

}  // namespace
}  // namespace npuctl_test
