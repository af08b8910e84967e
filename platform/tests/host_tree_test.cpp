// The host's view of a simulated machine: PCI tree, slot table, board
// configuration file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sim/host_tree.h"
#include "testsupport/run_program.h"
#include "testsupport/sysroot.h"

namespace {

// A refused description is recorded as a failure with the parser's message, but the null pointer
// is still returned. Callers dereference the result at once, so each text given here must get past
// the parser, even where the host tree is meant to refuse it.
std::shared_ptr<const zsim::Machine> Parse(const std::string &text)
{
    std::string error;
    auto m = zsim::Machine::Parse(text, "test.machine", &error);
    EXPECT_TRUE(m != nullptr) << error;
    return m;
}

// The cards and chips differ in how they get their place in the tree. Card 0 leaves its root port
// to be chosen, card 2 names its chain of bridges, and chip 4's empty pci_bridges puts it straight
// on its own root bus although its card has a port. Another card or chip here changes the lists
// and counts expected below.
const char kMachine[] = R"([card 0]
slot = 4
pci_vendor = 0x1e2d

[card 1]
slot = 2
slot_address = 0000:40:00.0

[card 2]
pci_bridges = 0000:10:01.0 0000:11:00.0 0000:12:00.0

[chip 0]
card = 0
pci_address = 0000:81:00.0

[chip 1]
card = 1
pci_address = 0000:00:01.0

[chip 2]
card = 0
pci_address = 0000:82:00.0

[chip 3]
card = 2
pci_address = 0000:13:00.0

[chip 4]
card = 1
pci_bridges =
pci_address = 0000:05:00.0

[board_cfg]
board_type = A300I
mcu_flag = 1
)";

TEST(HostTree, PciTreeOfTheMachine)
{
    auto m = Parse(kMachine);
    std::string error;
    auto tree = zsim::HostTreeOf(*m, &error);
    ASSERT_TRUE(tree) << error;
    // Card 0 gets the first free root port (0000:00:01.0 is a chip), card 1
    // the next; card 2 is described; chip 4 sits on its root bus.
    EXPECT_EQ(tree->sysfsDirs, (std::vector<std::string>{
                                   "/sys/devices/pci0000:00/0000:00:02.0/0000:81:00.0",
                                   "/sys/devices/pci0000:00/0000:00:03.0/0000:00:01.0",
                                   "/sys/devices/pci0000:00/0000:00:02.0/0000:82:00.0",
                                   "/sys/devices/pci0000:10/0000:10:01.0/0000:11:00.0/0000:12:00.0/0000:13:00.0",
                                   "/sys/devices/pci0000:05/0000:05:00.0",
                               }));
    // Only card 0 has pci_vendor, and chips 0 and 2 sit on it: one vendor file each.
    ASSERT_EQ(tree->sysfsFiles.size(), 2u) << "cards with a vendor";
    EXPECT_EQ(tree->sysfsFiles[0],
              (std::pair<std::string, std::string>{"/sys/devices/pci0000:00/0000:00:02.0/0000:81:00.0/vendor",
                                                   "0x1e2d\n"}));
    EXPECT_EQ(tree->boardCfg, std::optional<std::string>("board_type=A300I\nmcu_flag=1\n"));
    // Used slots: card 0 by the device in its slot (its first chip, right
    // below the root port), card 1 as described; card 2 has no slot.
    const std::string &t = tree->slotTable;
    EXPECT_NE(t.find("\tID: 4\n\tCharacteristics:\n\t\t3.3 V is provided\n\t\tPME signal is supported\n"
                     "\tBus Address: 0000:81:00.0\n"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("\tID: 2\n"), std::string::npos);
    EXPECT_NE(t.find("\tBus Address: 0000:40:00.0\n"), std::string::npos);
    EXPECT_EQ(t.find("0000:13:00.0"), std::string::npos);
    EXPECT_EQ(t.find("0000:11:00.0"), std::string::npos);
}

TEST(HostTree, MalformedAddressesAreRefused)
{
    // The texts are well formed as sections and keys, so the refusal comes from building the tree:
    // an address without its function number, a bridge with function 9 where PCI ends at 7, and a
    // lost_chips that is not a number.
    for (const char *text : {"[chip 0]\npci_address = 0000:81:00\n",
                             "[chip 0]\npci_address = 0000:81:00.0\npci_bridges = 0000:80:00.9\n",
                             "[card 0]\nlost_chips = x\n[chip 0]\ncard = 0\npci_address = 0000:81:00.0\n"}) {
        std::string error;
        EXPECT_FALSE(zsim::HostTreeOf(*Parse(text), &error)) << text;
        EXPECT_FALSE(error.empty());
    }
}

TEST(HostTree, WrittenIntoAHostTree)
{
    testsupport::Sysroot root;
    std::string error;
    EXPECT_FALSE(zsim::WriteHostTree(*Parse(kMachine), "/", &error)) << "never the real host";
    root.WriteFile("/sys/devices/pci0000:99/stale", "");
    ASSERT_TRUE(zsim::WriteHostTree(*Parse(kMachine), root.Root(), &error)) << error;
    EXPECT_FALSE(root.Exists("/sys/devices/pci0000:99")) << "the tree is replaced";
    EXPECT_TRUE(root.Exists("/sys/devices/pci0000:05/0000:05:00.0"));
    EXPECT_EQ(root.ReadFile("/run/board_cfg.ini"), "board_type=A300I\nmcu_flag=1\n");
    EXPECT_TRUE(root.Exists("/etc"));
    // The dmidecode in the tree runs as a program and must print exactly the slot table that
    // HostTreeOf computes.
    auto r = testsupport::RunProgram({root.Path("/usr/sbin/dmidecode"), "-t9"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, zsim::HostTreeOf(*Parse(kMachine), &error)->slotTable);
    EXPECT_EQ(root.Calls("/usr/sbin/dmidecode"), std::vector<std::string>{"-t9"});
}

// The configuration space as the tree writes it: little-endian fields.
unsigned int Field(const std::string &config, size_t offset, size_t bytes)
{
    // Byte i lands at bit 8 * i, so 00 04 06 at offset 9 reads as 0x060400. At most 4 bytes fit
    // the result.
    unsigned int v = 0;
    for (size_t i = 0; i < bytes; ++i) {
        // The inner cast matters: where char is signed, a byte of 0x80 or more would be widened
        // with ones and spoil the higher bytes. at() throws when the file is shorter than the
        // field.
        v |= static_cast<unsigned int>(static_cast<unsigned char>(config.at(offset + i))) << (8 * i);
    }
    return v;
}

TEST(HostTree, PciFunctionsWithConfigurationSpaceAndNuma)
{
    // A [machine] section can be appended because kMachine has none; the parser refuses a section
    // given twice. The pci_config key is an address, '@' and an offset, and its value lists the
    // bytes from there on.
    const std::string text = std::string(kMachine) +
                             "\n[machine]\nnuma_cpulist.1 = 24-47\npci_host_bridges = 0000:10:00.0\n"
                             "pci_config.0000:10:00.0@0x18 = 0x10 0x10\n";
    std::string withNode = text;
    // Nine characters are the header line with its line end, so the new key becomes the first one
    // of card 2.
    withNode.replace(withNode.find("[card 2]\n"), 9, "[card 2]\nnuma_node = 1\n");
    testsupport::Sysroot root;
    std::string error;
    ASSERT_TRUE(zsim::WriteHostTree(*Parse(withNode), root.Root(), &error)) << error;

    // The switch's upstream port: a type-1 header forwarding buses 0x12 to 0x13.
    const std::string up = root.ReadFile("/sys/bus/pci/devices/0000:11:00.0/config");
    ASSERT_EQ(up.size(), 256u);
    // Lowest byte first these are interface 0x00, subclass 0x04 and class 0x06, a PCI-to-PCI
    // bridge.
    EXPECT_EQ(Field(up, 0x09, 3), 0x060400u);
    EXPECT_EQ(Field(up, 0x0e, 1), 1u);
    // Primary, secondary and subordinate bus: the port sits on 0x11, the next bridge 0000:12:00.0
    // on 0x12, and the chip at 0000:13:00.0 is on the furthest bus below.
    EXPECT_EQ(Field(up, 0x18, 1), 0x11u);
    EXPECT_EQ(Field(up, 0x19, 1), 0x12u);
    EXPECT_EQ(Field(up, 0x1a, 1), 0x13u);
    // A chip: the card's vendor, a type-0 header, an express capability.
    const std::string chip = root.ReadFile("/sys/bus/pci/devices/0000:81:00.0/config");
    EXPECT_EQ(Field(chip, 0x00, 2), 0x1e2du);
    EXPECT_EQ(Field(chip, 0x0e, 1), 0u);
    const unsigned int cap = Field(chip, 0x34, 1);
    EXPECT_EQ(Field(chip, cap, 1), 0x10u);
    // Link capabilities lie 12 bytes into the express capability. The mask keeps the speed in bits
    // 0 to 3 and the width in bits 4 to 9: 4 | (16 << 4) is 0x104, speed code 4 on 16 lanes.
    EXPECT_EQ(Field(chip, cap + 12, 4) & 0x3ff, 4u | (16u << 4));
    // The host bridge: class 0x0600, header type 0, the bytes the description sets.
    const std::string host = root.ReadFile("/sys/devices/pci0000:10/0000:10:00.0/config");
    EXPECT_EQ(Field(host, 0x09, 3), 0x060000u);
    EXPECT_EQ(Field(host, 0x0e, 1), 0u);
    EXPECT_EQ(Field(host, 0x18, 2), 0x1010u);

    // NUMA: card 2's chip and bridges on node 1, the others without a node.
    EXPECT_EQ(root.ReadFile("/sys/bus/pci/devices/0000:13:00.0/numa_node"), "1\n");
    EXPECT_EQ(root.ReadFile("/sys/bus/pci/devices/0000:10:01.0/numa_node"), "1\n");
    EXPECT_EQ(root.ReadFile("/sys/bus/pci/devices/0000:13:00.0/local_cpulist"), "24-47\n");
    // Chip 0's card names no node, which reads as -1; its CPU list is then the same 0-7 that node
    // 0 shows, though the description gives no list for node 0.
    EXPECT_EQ(root.ReadFile("/sys/bus/pci/devices/0000:81:00.0/numa_node"), "-1\n");
    EXPECT_EQ(root.ReadFile("/sys/bus/pci/devices/0000:81:00.0/local_cpulist"), "0-7\n");
    EXPECT_EQ(root.ReadFile("/sys/devices/system/node/node0/cpulist"), "0-7\n");
    EXPECT_EQ(root.ReadFile("/sys/devices/system/node/node1/cpulist"), "24-47\n");

    // The flat list links into the tree, relative as sysfs has them.
    std::error_code ec;
    // Three steps up from /sys/bus/pci/devices lead to /sys. With ec given, a missing link yields
    // an empty path and a failed comparison instead of an exception.
    EXPECT_EQ(std::filesystem::read_symlink(root.Path("/sys/bus/pci/devices/0000:13:00.0"), ec).string(),
              "../../../devices/pci0000:10/0000:10:01.0/0000:11:00.0/0000:12:00.0/0000:13:00.0");
    size_t entries = 0;
    for (const auto &e : std::filesystem::directory_iterator(root.Path("/sys/bus/pci/devices"))) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 5u + 5u + 1u) << "chips, bridges (two root ports, three of card 2) and the host bridge";

    // Every function's space is also the kernel's per-bus device file, which
    // resets write.
    for (const auto &e : std::filesystem::directory_iterator(root.Path("/sys/bus/pci/devices"))) {
        const std::string address = e.path().filename();
        // The last colon parts the bus from device and function: 0000:13:00.0 becomes
        // /proc/bus/pci/0000:13/00.0.
        const size_t colon = address.rfind(':');
        const std::string node = "/proc/bus/pci/" + address.substr(0, colon) + "/" + address.substr(colon + 1);
        EXPECT_EQ(root.ReadFile(node), root.ReadFile("/sys/bus/pci/devices/" + address + "/config")) << node;
    }

    // Two bytes from 0xff run past the 256 of the space; then come an offset that is no number, a
    // key without an offset, a function the machine does not have, and a host bridge address
    // without its function.
    for (const char *bad : {"pci_config.0000:10:01.0@0xff = 1 2\n", "pci_config.0000:10:01.0@x = 1\n",
                            "pci_config.0000:10:01.0 = 1\n", "pci_config.0000:77:00.0@0 = 1\n",
                            "pci_host_bridges = 0000:10:00\n"}) {
        std::string t = std::string(kMachine) + "\n[machine]\n" + bad;
        EXPECT_FALSE(zsim::HostTreeOf(*Parse(t), &error)) << bad;
    }
}

TEST(HostTree, ToolWritesTheMachineInForce)
{
    testsupport::Sysroot root;
    root.WriteFile("/sim/m.machine", kMachine);
    testsupport::ProgramOptions opts;
    opts.env = {"ZENTRA_SIM_MACHINE=" + root.Path("/sim/m.machine")};
    auto r = testsupport::RunProgram({testsupport::BuiltProgram("zentra_sim_host"), root.Root()}, opts);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(root.Exists("/sys/devices/pci0000:10/0000:10:01.0/0000:11:00.0/0000:12:00.0/0000:13:00.0"));
    r = testsupport::RunProgram({testsupport::BuiltProgram("zentra_sim_host")}, opts);
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.err.rfind("usage: zentra_sim_host HOST-TREE-FOLDER\n", 0), 0u) << r.err;
}

}  // namespace
