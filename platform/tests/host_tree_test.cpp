// The host's view of a simulated machine: PCI tree, slot table, board
// configuration file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/host_tree.h"
#include "testsupport/run_program.h"
#include "testsupport/sysroot.h"

namespace {

std::shared_ptr<const zsim::Machine> Parse(const std::string &text)
{
    std::string error;
    auto m = zsim::Machine::Parse(text, "test.machine", &error);
    EXPECT_TRUE(m != nullptr) << error;
    return m;
}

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
    auto r = testsupport::RunProgram({root.Path("/usr/sbin/dmidecode"), "-t9"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, zsim::HostTreeOf(*Parse(kMachine), &error)->slotTable);
    EXPECT_EQ(root.Calls("/usr/sbin/dmidecode"), std::vector<std::string>{"-t9"});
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
    EXPECT_EQ(r.err, "usage: zentra_sim_host <host tree directory>\n");
}

}  // namespace
