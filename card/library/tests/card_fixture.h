// A process state for one card library test: a host tree (sysroot) of a
// root user on a physical machine, a simulated machine of two PCIe cards
// with two chips each, and a clean library.
#ifndef CARD_LIBRARY_TESTS_CARD_FIXTURE_H
#define CARD_LIBRARY_TESTS_CARD_FIXTURE_H

#include <gtest/gtest.h>

#include <regex.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/host_tree.h"
#include "testsupport/run_program.h"
#include "testsupport/sysroot.h"
#include "vcmi.h"
#include "core/vcmi_internal.h"

namespace card_test {

// Logic ids 1 and 3 sit in slot 1, 2 and 5 in slot 0; the driver lists them
// in logic-id order, so the table is built out of order and must be sorted.
// Physical ids are ten times the logic id, so a mix-up shows. Each card's
// chips sit below a root port of their own, and each card has its MCU.
inline const char kTwoCardMachine[] = R"([machine]
platform = ep

[card 0]
slot = 1
board_id = 151
pci_vendor = 0x1e2d
pci_device = 0xd500
user_config.ssh_status = 1

[card 1]
slot = 0
board_id = 151
pci_vendor = 0x1e2d
pci_device = 0xd500

[chip 1]
card = 0
phy_id = 10
pci_address = 0000:81:00.0
temperature = 41

[chip 2]
card = 1
phy_id = 20
pci_address = 0000:c1:00.0
temperature = 42

[chip 3]
card = 0
phy_id = 30
pci_address = 0000:82:00.0
temperature = 43

[chip 5]
card = 1
phy_id = 50
pci_address = 0000:c2:00.0
temperature = 45

[mcu 0]
board_id = 177
pcb_id = 2
bom_id = 1

[mcu 1]
board_id = 177
pcb_id = 2
bom_id = 1
)";

// The PCI tree of a card that carries a PCIe switch (root port, switch
// upstream and downstream port above its chips): such cards are keyed by the
// upstream port, which the slot table names.
inline const char kLarkSwitch[] = "pci_bridges = 0000:00:01.0 0000:01:00.0 0000:02:00.0\n";

// A machine description of platform/machines/ (pcie_switch_host, server,
// station, soc, default).
inline std::string MachineFile(const std::string &name)
{
    std::ifstream in(testsupport::SourcePath("platform/machines/" + name + ".machine"));
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_FALSE(text.str().empty()) << name;
    return text.str();
}

inline const char kPasswd[] =
    "root:x:0:0:root:/root:/bin/sh\n"
    "u:x:1000:1000:user:/home/u:/bin/sh\n";

// POSIX extended regular expression match of the whole text.
inline bool MatchesEre(const std::string &text, const std::string &pattern)
{
    regex_t re;
    if (regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
        return false;
    }
    bool ok = regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
    regfree(&re);
    return ok;
}

// The lead of every log line: "[date time][tid][user][remote]".
inline std::string LogLead(const std::string &user, const std::string &remote)
{
    return R"(^\[[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\]\[[0-9]{4,}\]\[)" + user + R"(\]\[)" +
           remote + R"(\])";
}

class CardLibTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VcmiResetStateForTests();
        root.WriteFile("/etc/passwd", kPasswd);
        root.WriteFile("/proc/self/cgroup", "0::/init.scope\n");
        UseMachine(kTwoCardMachine);
    }

    void TearDown() override { VcmiResetStateForTests(); }

    // The machine, and the host's view of it (PCI tree, slot table).
    void UseMachine(const std::string &text) const
    {
        root.WriteFile("/sim/test.machine", text);
        std::string error;
        auto m = zsim::Machine::Parse(text, "test.machine", &error);
        ASSERT_TRUE(m != nullptr && zsim::WriteHostTree(*m, root.Root(), &error)) << error;
    }

    std::vector<std::string> Calls() const { return root.ReadLines("/sim/calls"); }

    bool Called(const std::string &function) const
    {
        auto calls = Calls();
        return std::any_of(calls.begin(), calls.end(),
                           [&](const std::string &l) { return l.rfind(function + " ", 0) == 0; });
    }

    std::vector<std::string> LogLines(const std::string &level) const
    {
        return root.ReadLines("/var/log/cardtools_" + level + ".log");
    }

    testsupport::Sysroot root;
    testsupport::ScopedEnv machine{"ZENTRA_SIM_MACHINE", root.Path("/sim/test.machine")};
    testsupport::ScopedEnv calls{"ZENTRA_SIM_CALL_LOG", root.Path("/sim/calls")};
    testsupport::ScopedEnv force{"ZENTRA_SIM_FORCE", std::nullopt};
    testsupport::ScopedEnv uid{"ZENTRA_SIM_UID", std::string("0")};
    testsupport::ScopedEnv remoteHost{"REMOTEHOST", std::nullopt};
    testsupport::ScopedEnv sshClient{"SSH_CLIENT", std::nullopt};
};

}  // namespace card_test

#endif
