// The topology matrix through the real binary: the PCIe path on a heron
// host tree (NUMA nodes, bridge chains, a host bridge), the driver's pair
// relation on a crane server, and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "npuctl_fixture.h"

namespace npuctl_test {
namespace {

const std::string kHeronHost = TestMachine("heron_two_cards.machine");

// The description with `from` replaced by `to` (once).
std::string With(std::string machine, const std::string &from, const std::string &to)
{
    size_t at = machine.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) {
        machine.replace(at, from.size(), to);
    }
    return machine;
}

std::string MatrixOfTwo(const std::string &cell, const std::string &cpus0, const std::string &cpus1)
{
    auto pad = [](const std::string &s) { return s + std::string(11 - s.size(), ' '); };
    return "\t   NPU0       NPU1       CPU Affinity\n"
           "NPU0       " + pad("X") + pad(cell) + cpus0 + "\n" +
           "NPU1       " + pad(cell) + pad("X") + cpus1 + "\n";
}

const std::string kLegend =
    "\nLegend:\n\n"
    "  X    = Self\n"
    "  SYS  = Path traversing PCIe and NUMA nodes. Nodes are connected through SMP, such as QPI, UPI.\n"
    "  PHB  = Path traversing PCIe and the PCIe host bridge of a CPU.\n"
    "  QCCS = Connection traversing QCCS.\n"
    "  NA   = Unknown relationship.\n";
const std::string kNode0 = "0-23,48-71";
const std::string kNode1 = "24-47,72-95";

TEST(InfoTopo, HeronHostFromThePciTree)
{
    // Each card below a root port of bus 00, where the host bridge's base
    // address bytes read as bus 0 twice: the walk reads bus numbers only
    // from bridge headers, so they neither extend nor loop the chain.
    const std::string sameNode = With(kHeronHost, "numa_node = 1", "numa_node = 0");
    // A machine without NUMA reports -1: node 0.
    const std::string noNode = With(kHeronHost, "numa_node = 1", "numa_node = -1");
    // A root port whose primary bus is its own secondary bus: the walk meets
    // it again and stops.
    const std::string looped = With(kHeronHost, "pci_host_bridges = 0000:00:00.0",
                                    "pci_host_bridges = 0000:00:00.0\npci_config.0000:00:01.0@0x18 = 0x81");
    // The chip's express capability pointer leaves no room for its link
    // registers in the 256 bytes.
    const std::string badChip = With(kHeronHost, "pci_host_bridges = 0000:00:00.0",
                                     "pci_host_bridges = 0000:00:00.0\npci_config.0000:81:00.0@0x34 = 0xf0");
    // The same on a bridge: that function is left out of the scan, its
    // chip's chain ends below it.
    const std::string badBridge = With(kHeronHost, "pci_host_bridges = 0000:00:00.0",
                                       "pci_host_bridges = 0000:00:00.0\npci_config.0000:00:01.0@0x34 = 0xf0");
    // The driver says it runs in a virtual machine.
    const std::string vm = With(kHeronHost, "[card 0]\n", "[card 0]\nhost_flag = 0\n");
    RunInfoCases({
        {&kHeronHost, "topo", MatrixOfTwo("SYS", kNode0, kNode1) + kLegend, 0},
        {&sameNode, "topo", MatrixOfTwo("PHB", kNode0, kNode0) + kLegend, 0},
        {&noNode, "topo", MatrixOfTwo("PHB", kNode0, kNode0) + kLegend, 0},
        {&looped, "topo", MatrixOfTwo("SYS", kNode0, kNode1) + kLegend, 0},
        {&badBridge, "topo", MatrixOfTwo("SYS", kNode0, kNode1) + kLegend, 0},
        // -9001, which the info command answers with its usage.
        {&badChip, "topo", Golden("info_usage.txt"), ExitOf(-9001)},
        {&vm, "topo", "This command cannot be executed on a VM.\n", ExitOf(-9002)},
    });
}

TEST(InfoTopo, LogsWhereTheChipsFunctionFails)
{
    Host host(kHeronHost);
    host.root.Remove("/sys/devices/pci0000:00/0000:00:02.0/0000:c1:00.0/numa_node");
    auto r = host.Run(Args("info -t topo"));
    EXPECT_EQ(r.out, Golden("info_usage.txt"));
    EXPECT_EQ(r.exitStatus, ExitOf(-9001));
    const std::string log = host.LogText("LOG_ERR");
    EXPECT_NE(log.find("node name invalid."), std::string::npos) << log;
    EXPECT_NE(log.find("get pcie chain by device id failed. ret is -9001"), std::string::npos) << log;
}

// Crane: physical ids of every chip, the driver's relation of each pair
// (either order), no affinity column, the crane legend.
TEST(InfoTopo, CraneServerFromTheDriver)
{
    const std::string crane = With(TestFile(testsupport::SourcePath("platform/machines/server.machine")),
                                   "platform = ep\n",
                                   "platform = ep\nrelation.0.1 = 0\nrelation.0.4 = 4\nrelation.0.5 = 3\n"
                                   "relation.1.4 = 1\nrelation.1.5 = 9\nrelation.4.5 = 6\n");
    // A failing pair query reads as an unknown relation.
    const std::string failing = crane + "\n[force]\nhalGetPairPhyDevicesInfo = 5\n";
    const std::string legend =
         "\nLegend:\n\n"
         "  X    = Self\n"
         "  SYS  = Path traversing PCIe and NUMA nodes. Nodes are connected through SMP, such as QPI, UPI.\n"
         "  PHB  = Path traversing PCIe and the PCIe host bridge of a CPU.\n"
         "  PIX  = Path traversing a single PCIe switch\n"
         "  PXB  = Path traversing multipul PCIe switches\n"
         "  QCCS = Connection traversing QCCS.\n"
         "  SIO  = Path traversing the SIO bus\n"
         "  QCCS_SW = Connection traversing QCCS through a switch\n"
         "  NA   = Unknown relationship.\n";
    const std::string header = "\t   Phy-ID4    Phy-ID5    Phy-ID0    Phy-ID1    \n";
    RunInfoCases({
        {&crane, "topo",
         header +
             "Phy-ID4    X          QCCS_SW    SYS        PIX        \n"
             "Phy-ID5    QCCS_SW    X          PHB        NA         \n"
             "Phy-ID0    SYS        PHB        X          QCCS       \n"
             "Phy-ID1    PIX        NA         QCCS       X          \n" +
             legend,
         0},
        {&failing, "topo",
         header +
             "Phy-ID4    X          NA         NA         NA         \n"
             "Phy-ID5    NA         X          NA         NA         \n"
             "Phy-ID0    NA         NA         X          NA         \n"
             "Phy-ID1    NA         NA         NA         X          \n" +
             legend,
         0},
    });
}

}  // namespace
}  // namespace npuctl_test
