// The machine descriptions under platform/machines/ as a newcomer meets them
// through scripts/sim: each command that a description is there to show
// answers on it, through the real binary and the description's own host
// tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "npu_types.h"
#include "npuctl_fixture.h"
#include "upgrade_fixture.h"

namespace npuctl_test {
namespace {

std::string Described(const std::string &name)
{
    return TestFile(testsupport::SourcePath("platform/machines/" + name + ".machine"));
}

// The names of every shipped description, sorted.
std::vector<std::string> ShippedMachines()
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(testsupport::SourcePath("platform/machines"))) {
        if (entry.path().extension() == ".machine") {
            names.push_back(entry.path().stem().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(DescribedMachines, AnswerTheCommandsTheyShow)
{
    struct Row {
        const char *machine;
        const char *args;
        const char *answer;  // a line of the output
    };
    const Row rows[] = {
        // The first firmware component and the flash's driver list.
        {"default", "info -t board -i 0", "\tCompatibility                  : OK\n"},
        {"station", "info -t board -i 0", "\tSoftware Version               : 7.2.rc4.b101\n"},
        // The MCU is device 1 of the station's card.
        {"station", "info -t boot-area -i 0 -c 1", "\tcurr uboot area is             : 0\n"},
        {"station", "info -t mcu-monitor -i 0 -c 1", "\tMCU Monitor Status             : True\n"},
        {"default", "upgrade -q mcu -i 0", "\tConclusion                     : PASS\n"},
        {"default", "upgrade -b vrd -i 0", "\tVRD Count                      : 2\n"},
        {"default", "upgrade -t vrd -i 1",
         "\tMessage                        : The VRD firmware does not need to be upgraded\n"},
        {"default", "set -t collect-log -i 1", "Collect log success,(2).\n"},
        {"pcie_switch_host", "info -t ip -i 1 -c 0", "\tip                             : 192.168.3.10\n"},
        {"egret_card", "info -t sensors -i 0 -c 1", "\tSoc Max Temperature (C)        : 60\n"},
        {"egret_card", "info -t pcie-err -i 0 -c 0", "\tTX Error Count                 : 4\n"},
        {"egret_card", "info -t sys-time -i 0 -c 0", "\tSystem Time(local)             : "},
        {"egret_card", "info -t rootkey -i 0 -c 1", "\tRootkey-Support Status         : Support\n"},
        {"egret_card", "info -t tls-cert-period -i 0 -c 0", "\tCertificate validity period    : 30 days\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.machine) + ": " + row.args);
        Host host(Described(row.machine));
        host.ServeDevices();  // as scripts/sim runs every command
        auto r = host.Run(Args(row.args), kRootUid, "Y\n");
        EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(row.answer), std::string::npos) << r.out;
    }
}

// One command of every type on a description that answers it: the command,
// the description and what is typed at its prompts. "@" in the command is
// the test tree's folder of operator files (an MCU package, a bootloader
// image, a certificate, a revocation list, a log folder).
struct TypeRow {
    const char *command;
    const char *machine;
    const char *input;
};

const TypeRow kEveryType[] = {
    // info
    {"info -t flash -i 0", "default", ""},
    {"info -t usages -i 0", "default", ""},
    {"info -t ecc-enable -i 0", "default", ""},
    {"info -t p2p-enable -i 0", "station", ""},
    {"info -t ecc -i 0", "default", ""},
    {"info -t common -i 0", "default", ""},
    {"info -t i2c_check -i 1", "pcie_switch_host", ""},
    {"info -t ssh-enable -i 0", "default", ""},
    {"info -t err-count -i 1", "pcie_switch_host", ""},
    {"info -t pcie-err -i 0 -c 0", "egret_card", ""},
    {"info -t mcu-monitor -i 0 -c 1", "station", ""},
    {"info -t boot-area -i 0 -c 1", "station", ""},
    {"info -t board -i 0", "default", ""},
    {"info -t health -i 0", "default", ""},
    {"info -t volt -i 0", "default", ""},
    {"info -t temp -i 0", "default", ""},
    {"info -t power -i 0", "default", ""},
    {"info -t memory -i 0", "default", ""},
    {"info -t product -i 0", "default", ""},
    {"info -t mac-addr -i 0 -c 0", "wren_soc", ""},
    {"info -t ip -i 1 -c 0", "pcie_switch_host", ""},
    {"info -t device-share -i 0", "default", ""},
    {"info -t nve-level -i 0 -c 0", "lark_soc", ""},
    {"info -t aicpu-config -i 0 -c 0", "lark_soc", ""},
    {"info -t sensors -i 0 -c 0", "egret_card", ""},
    {"info -t sys-time -i 0 -c 0", "egret_card", ""},
    {"info -t customized-info -i 0", "default", ""},
    {"info -t info-vnpu -i 0 -c 0", "egret_card", ""},
    {"info -t info-vnpu -i 0 -c 0", "egret_vnpu_card", ""},
    {"info -t vnpu-mode", "default", ""},
    {"info -t pkcs-enable", "default", ""},
    {"info -t vnpu-svm -i 0 -c 0", "default", ""},
    {"info -t key-manage", "default", ""},
    {"info -t first-power-on-date -i 0", "default", ""},
    {"info -t tls-csr-get -i 0 -c 0", "egret_card", "CN|ZJ|HZ|Org|Dept\n"},
    {"info -t tls-cert -i 0 -c 0", "egret_card", ""},
    {"info -t tls-cert-period -i 0 -c 0", "egret_card", ""},
    {"info -t rootkey -i 0 -c 0", "egret_card", ""},
    {"info -t proc-mem -i 0", "default", ""},
    {"info -t cpu-num-cfg -i 0", "default", ""},
    {"info -t phyid-remap -p 1", "default", ""},
    {"info -t vnpu-cfg-recover", "default", ""},
    {"info -t template-info", "default", ""},
    {"info -t pwm-mode", "wren_soc", ""},
    {"info -t pwm-duty-ratio", "wren_soc", ""},
    {"info -t p2p-mem-cfg -i 0", "default", ""},
    {"info -t work-mode -i 0", "heron_server", ""},
    {"info -t boot-select -i 0 -c 1", "wren_750_soc", ""},
    {"info -t topo", "default", ""},
    {"info -t qccs -i 0 -c 0", "egret_card", ""},
    {"info -t qccs -i 0 -c 0", "crane_server", ""},
    {"info -t spod-info -i 0 -c 0", "crane_server", ""},
    {"info -t sio-info -i 0 -c 0", "crane_server", ""},
    {"info -t qccs-bw -i 0 -c 0 -time 10", "crane_server", ""},
    {"info -t cpu-freq-up -i 0", "finch_630m_card", ""},
    // set
    {"set -t ecc-enable -i 0 -d 1", "default", ""},
    {"set -t collect-log -i 0", "default", ""},
    {"set -t reset -i 1 -c 0", "pcie_switch_host", "Y\n"},
    {"set -t ssh-enable -i 0 -d 1", "default", ""},
    {"set -t errcount-clear -i 1", "pcie_switch_host", ""},
    {"set -t clear-pcie-err -i 0", "default", ""},
    {"set -t mcu-monitor -i 0 -c 1 -d 1", "station", ""},
    {"set -t boot-area -i 0 -c 1 -d 1", "station", ""},
    {"set -t disk-power -i 0 -c 1 -d 1", "station", ""},
    {"set -t ip -i 1 -c 0 -s 192.168.3.20/255.255.255.0", "pcie_switch_host", ""},
    {"set -t device-share -i 0 -c 0 -d 0", "default", ""},
    {"set -t nve-level -i 0 -c 0 -d 1", "lark_soc", ""},
    {"set -t aicpu-config -i 0 -c 0 -d 2", "lark_soc", ""},
    {"set -t mac-addr -i 0 -c 0 -d 0 -s 00:e0:fc:00:10:02", "wren_soc", ""},
    {"set -t revocate -i 0 -c 0 -f @/crl.bin", "egret_card", ""},
    {"set -t customized-info -i 0 -f rack5", "finch_630m_card", ""},
    {"set -t clear-ecc-info -i 0 -c 0", "egret_card", ""},
    {"set -t vnpu-mode -d 0", "default", ""},
    {"set -t pkcs-enable -d 1", "default", ""},
    {"set -t create-vnpu -i 0 -c 0 -f vir05_1c_16g -v 101", "egret_vnpu_card", ""},
    {"set -t destroy-vnpu -i 0 -c 0 -v 100", "egret_vnpu_card", ""},
    {"set -t vnpu-svm -i 0 -c 0 -v 1", "default", ""},
    {"set -t tls-cert -i 0 -c 0 -s @/a.pem", "egret_card", ""},
    {"set -t tls-cert-period -i 0 -c 0 -s 30", "egret_card", ""},
    {"set -t key-manage -s start", "default", ""},
    {"set -t cpu-num-cfg -i 0 -c 0 -v 1:7:0", "default", ""},
    {"set -t vnpu-cfg-recover -d 1", "default", ""},
    {"set -t pwm-mode -d 1", "wren_soc", ""},
    {"set -t pwm-duty-ratio -d 50", "wren_soc", ""},
    {"set -t p2p-mem-cfg -i 0 -d 1", "default", ""},
    {"set -t power-state -i 0 -c 0 -d 1000", "wren_soc", ""},
    {"set -t boot-select -i 0 -c 1 -d 3", "wren_750_soc", "Y\n"},
    {"set -t reset-vnpu -i 100", "egret_vnpu_card", "Y\n"},
    {"set -t cpu-freq-up -i 0 -d 1", "finch_630m_card", ""},
    {"set -t sys-log-dump -s 1 -f @/logs", "default", "Y\n"},
    {"set -t clear-syslog-cfg", "default", ""},
    {"set -t sys-log-enable -d 1", "default", ""},
    // clear
    {"clear -t ecc-info -i 0 -c 0", "default", ""},
    {"clear -t tls-cert-period -i 0 -c 0", "egret_card", ""},
    // upgrade
    {"upgrade -t mcu -i 0 -f @/mcu.hpm", "default", ""},
    {"upgrade -t bootloader -i 0 -f @/boot.bin", "station", ""},
    {"upgrade -t vrd -i 0", "default", ""},
};

// What a command says when the description lacks what it needs.
const char *const kLackOfData[] = {"does not support", "Failed", "failed", "Usage:", "Error parameter",
                                   "not found", "Invalid"};

TEST(DescribedMachines, EveryTypeAnswersOnSomeDescription)
{
    for (const TypeRow &row : kEveryType) {
        SCOPED_TRACE(std::string(row.machine) + ": " + row.command);
        Host host(Described(row.machine));
        host.ServeDevices();  // as scripts/sim runs every command
        host.sleepScale = "0.001";
        host.root.FakeProgram("/usr/bin/qccn_tool", "");
        host.root.FakeProgram("/usr/local/bin/kynpureport", "");
        // An installed driver whose configuration script reports and
        // manages the key agent, as under scripts/sim.
        host.root.WriteFile("/etc/zentra_install.info", "Driver_Install_Path_Param=" +
                                                             host.root.Path("/usr/local/Zentra") +
                                                             "\nDriver_Install_Status=complete\n");
        host.root.FakeProgram("/usr/local/Zentra/driver/script/zentra_driver_config.sh", "");
        host.root.WriteFile("/run/.keep", "");
        host.root.WriteFile("/bin/.keep", "");
        ASSERT_EQ(symlink("/bin/tar", host.root.Path("/bin/tar").c_str()), 0);
        const std::string files = host.root.Path("/files");
        host.root.WriteFile("/files/logs/.keep", "");
        host.root.WriteFile("/files/crl.bin", std::string(544, 'x'));
        host.root.WriteFile("/files/a.pem", std::string(100, 'a'));
        host.root.WriteFile("/files/boot.bin", std::string(2000, 'b'));
        std::string command = row.command;
        if (command.find("@/mcu.hpm") != std::string::npos) {
            upgrade_test::PackageMaker maker(host.root);
            const std::string image = maker.Sign(upgrade_test::Firmware(3000), upgrade_test::CrlBlock("A"));
            host.root.WriteFile("/files/mcu.hpm",
                                maker.Package({upgrade_test::Record("mcu.tar.gz", maker.TarGz({{"mcu.bin", image}}))},
                                              upgrade_test::CrlBlock("A"), "A"));
        }
        for (size_t at = command.find('@'); at != std::string::npos; at = command.find('@')) {
            command.replace(at, 1, files);
        }
        auto r = host.Run(Args(command), kRootUid, row.input);
        EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
        for (const char *lack : kLackOfData) {
            EXPECT_EQ(r.out.find(lack), std::string::npos) << r.out;
        }
    }
}

// Board info is the first card command a newcomer runs: it answers on every
// shipped description, each on its first card.
TEST(DescribedMachines, BoardInfoAnswersOnEveryDescription)
{
    const std::map<std::string, const char *> firstCard = {{"pcie_switch_host", "1"}, {"server", "2"}};
    const std::vector<std::string> names = ShippedMachines();
    ASSERT_GE(names.size(), 13u);
    for (const std::string &name : names) {
        auto card = firstCard.find(name);
        const std::string id = card != firstCard.end() ? card->second : "0";
        SCOPED_TRACE(name + ": info -t board -i " + id);
        Host host(Described(name));
        host.ServeDevices();
        auto r = host.Run({"info", "-t", "board", "-i", id});
        EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("\tNPU ID                         : " + id + "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\tSoftware Version               : "), std::string::npos) << r.out;
        for (const char *lack : kLackOfData) {
            EXPECT_EQ(r.out.find(lack), std::string::npos) << r.out;
        }
    }
}

// Board info answers on every chip of every shipped description, not only
// on the first card: each (card, chip) pair the chip mapping lists, the MCU
// and CPU rows included.
TEST(DescribedMachines, BoardInfoAnswersOnEveryChip)
{
    const std::vector<std::string> names = ShippedMachines();
    ASSERT_GE(names.size(), 13u);
    for (const std::string &name : names) {
        Host host(Described(name));
        host.ServeDevices();
        auto map = host.Run({"info", "-m"});
        ASSERT_EQ(map.exitStatus, 0) << name << "\n" << map.out;
        std::vector<std::pair<int, int>> chips;
        std::istringstream lines(map.out);
        for (std::string line; std::getline(lines, line);) {
            int card = -1;
            int chip = -1;
            if (std::sscanf(line.c_str(), "\t%d %d", &card, &chip) == 2) {
                chips.emplace_back(card, chip);
            }
        }
        EXPECT_FALSE(chips.empty()) << name << "\n" << map.out;
        for (const auto &[card, chip] : chips) {
            const std::string i = std::to_string(card);
            const std::string c = std::to_string(chip);
            SCOPED_TRACE(name + ": info -t board -i " + i + " -c " + c);
            auto r = host.Run({"info", "-t", "board", "-i", i, "-c", c});
            EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
            EXPECT_EQ(r.out.find("err"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("\tNPU ID                         : " + i + "\n"), std::string::npos) << r.out;
        }
    }
}

// What a description says of each chip, by logic id.
struct DescribedChip {
    std::string busId;    // the summary's form of pci_address, "NA" without one
    std::string name;     // the summary's chip name
    std::string mapName;  // the chip mapping's name
    std::string health;   // the summary's health text
};

std::map<int, DescribedChip> DescribedChips(const std::string &text, const std::string &name)
{
    std::string error;
    auto m = zsim::Machine::Parse(text, name, &error);
    EXPECT_TRUE(m != nullptr) << error;
    std::map<int, DescribedChip> out;
    if (m == nullptr) {
        return out;
    }
    auto value = [&](int logic, const char *key) {
        const std::string *v = m->ChipValue(logic, key);
        return v != nullptr ? *v : std::string();
    };
    for (int logic : m->ChipIds()) {
        DescribedChip c;
        c.busId = value(logic, "pci_address");
        std::transform(c.busId.begin(), c.busId.end(), c.busId.begin(), ::toupper);
        if (c.busId.empty()) {
            c.busId = "NA";  // a SoC board's chips are on no PCI bus of the host
        }
        const std::string chipName = value(logic, "chip_name");
        const bool crane = value(logic, "pci_device") == "0xd803";
        const bool lark = value(logic, "pci_device") == "0xd100" || value(logic, "chip_type") == "Robin";
        // Crane chips are named "Zentra" and the part before '_'; lark
        // chips are mapped by their family name.
        c.name = crane ? "Zentra" + chipName.substr(0, chipName.find('_')) : chipName;
        c.mapName = crane ? c.name : lark ? "RobinD" : value(logic, "chip_type") + " " + chipName;
        const char *const healthTexts[] = {"OK", "Warning", "Alarm", "Critical", "UNKNOWN"};
        const std::string health = value(logic, "health");
        c.health = health.empty() ? "UNKNOWN" : healthTexts[std::min(std::stoi(health), 4)];
        out[logic] = c;
    }
    return out;
}

std::vector<std::string> Words(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) {
        out.push_back(w);
    }
    return out;
}

bool IsNumber(const std::string &w)
{
    return !w.empty() && w.find_first_not_of("0123456789") == std::string::npos;
}

// Every shipped description: the chip mapping (info -m), the summary (info)
// and the card list (info -l) name each (card, chip) of the description
// once, each chip with its own bus id, the chip name and the health the
// description gives, and each card with the number of its chips.
TEST(DescribedMachines, ListingsNameEveryChipOnceAsDescribed)
{
    const std::vector<std::string> names = ShippedMachines();
    ASSERT_GE(names.size(), 13u);
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        const std::string text = Described(name);
        const std::map<int, DescribedChip> described = DescribedChips(text, name);
        Host host(text);
        host.ServeDevices();

        // info -m: (card, chip) -> logic id, one row per NPU chip.
        auto map = host.Run({"info", "-m"});
        ASSERT_EQ(map.exitStatus, 0) << map.out;
        std::map<std::pair<int, int>, int> logicOf;
        std::map<int, int> chipsOfCard;
        std::set<int> mappedLogic;
        std::istringstream mapLines(map.out);
        for (std::string line; std::getline(mapLines, line);) {
            std::vector<std::string> w = Words(line);
            if (w.size() < 3 || !IsNumber(w[0]) || !IsNumber(w[2])) {
                continue;  // the heading, an MCU or CPU row
            }
            const int logic = std::stoi(w[2]);
            const std::pair<int, int> place{std::stoi(w[0]), std::stoi(w[1])};
            EXPECT_TRUE(logicOf.emplace(place, logic).second) << "card " << place.first << " chip " << place.second
                                                              << " listed twice\n" << map.out;
            EXPECT_TRUE(mappedLogic.insert(logic).second) << "logic id " << logic << " listed twice\n" << map.out;
            ++chipsOfCard[place.first];
            ASSERT_EQ(described.count(logic), 1u) << "logic id " << logic << " is not described\n" << map.out;
            // The crane mapping has a physical id column before the name.
            const size_t nameAt = w.size() > 3 && IsNumber(w[3]) ? 4 : 3;
            std::string mapped;
            for (size_t i = nameAt; i < w.size(); ++i) {
                mapped += (mapped.empty() ? "" : " ") + w[i];
            }
            EXPECT_EQ(mapped, described.at(logic).mapName) << line;
        }
        EXPECT_EQ(mappedLogic.size(), described.size()) << "every described chip is mapped\n" << map.out;

        // info: two rows per chip, the card with its chip's name and
        // health, then the chip with its bus id.
        auto summary = host.Run({"info"});
        ASSERT_EQ(summary.exitStatus, 0) << summary.out;
        std::set<std::pair<int, int>> summarised;
        std::set<std::string> busIds;
        std::istringstream rows(summary.out);
        std::vector<std::string> first;  // the card row of the chip being read
        for (std::string line; std::getline(rows, line);) {
            std::vector<std::string> fields;
            std::istringstream cells(line);
            for (std::string cell; std::getline(cells, cell, '|');) {
                fields.push_back(cell);
            }
            if (fields.size() < 3 || Words(fields[1]).empty() || !IsNumber(Words(fields[1])[0])) {
                continue;  // borders, headings, the process table
            }
            if (first.empty()) {
                first = fields;
                continue;
            }
            const std::vector<std::string> card = Words(first[1]);
            const std::vector<std::string> chip = Words(fields[1]);
            const std::pair<int, int> place{std::stoi(card[0]), std::stoi(chip[0])};
            const std::string health = Words(first[2]).empty() ? "" : Words(first[2])[0];
            const std::string bus = Words(fields[2]).empty() ? "" : Words(fields[2])[0];
            first.clear();
            EXPECT_TRUE(summarised.insert(place).second)
                << "card " << place.first << " chip " << place.second << " summarised twice\n" << summary.out;
            ASSERT_EQ(logicOf.count(place), 1u) << "not in the mapping\n" << summary.out;
            const DescribedChip &want = described.at(logicOf.at(place));
            EXPECT_EQ(card.size() > 1 ? card[1] : "", want.name) << summary.out;
            EXPECT_EQ(health, want.health) << summary.out;
            EXPECT_EQ(bus, want.busId) << summary.out;
            EXPECT_TRUE(bus == "NA" || busIds.insert(bus).second) << bus << " shown twice\n" << summary.out;
        }
        EXPECT_EQ(summarised.size(), described.size()) << summary.out;

        // info -l: each card once, with its chips.
        auto list = host.Run({"info", "-l"});
        ASSERT_EQ(list.exitStatus, 0) << list.out;
        std::map<int, int> listed;
        int card = -1;
        std::istringstream listLines(list.out);
        for (std::string line; std::getline(listLines, line);) {
            const size_t colon = line.find(':');
            if (colon == std::string::npos) {
                continue;
            }
            const std::vector<std::string> key = Words(line.substr(0, colon));
            const std::vector<std::string> value = Words(line.substr(colon + 1));
            if (key == std::vector<std::string>{"NPU", "ID"} && !value.empty()) {
                card = std::stoi(value[0]);
                EXPECT_EQ(listed.count(card), 0u) << "card " << card << " listed twice\n" << list.out;
                listed[card] = -1;
            } else if (key == std::vector<std::string>{"Chip", "Count"} && !value.empty() && card >= 0) {
                listed[card] = std::stoi(value[0]);
            }
        }
        EXPECT_EQ(listed, chipsOfCard) << list.out;
    }
}

// Each NPU chip of every shipped description (a row of the chip mapping
// with a logic id) answers the health query of its own (card, chip), as the
// summary shows its health (or says its type has no such query).
TEST(DescribedMachines, EveryChipAnswersItsHealth)
{
    const std::vector<std::string> names = ShippedMachines();
    ASSERT_GE(names.size(), 13u);
    for (const std::string &name : names) {
        Host host(Described(name));
        host.ServeDevices();
        auto map = host.Run({"info", "-m"});
        ASSERT_EQ(map.exitStatus, 0) << name << "\n" << map.out;
        std::istringstream lines(map.out);
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> w = Words(line);
            if (w.size() < 3 || !IsNumber(w[0]) || !IsNumber(w[1]) || !IsNumber(w[2])) {
                continue;  // the heading, an MCU or CPU row
            }
            SCOPED_TRACE(name + ": info -t health -i " + w[0] + " -c " + w[1]);
            auto r = host.Run({"info", "-t", "health", "-i", w[0], "-c", w[1]});
            EXPECT_EQ(r.exitStatus, 0) << r.out << r.err << host.LogText("LOG_ERR");
            EXPECT_EQ(r.out.find("Failed"), std::string::npos) << r.out;
        }
    }
}

// The table above names every type npuctl offers, so a new type without a
// description that answers it is seen here.
TEST(DescribedMachines, EveryTypeHasARowAbove)
{
    struct Table {
        const char *command;
        const npu_type_row *rows;
    } tables[] = {{"info", npu_info_types}, {"set", npu_set_types}, {"clear", npu_clear_types},
                  {"upgrade", npu_upgrade_types}};
    std::set<std::string> covered;
    for (const TypeRow &row : kEveryType) {
        std::vector<std::string> words = Args(row.command);
        covered.insert(words.at(0) + " " + words.at(2));
    }
    for (const Table &t : tables) {
        for (const npu_type_row *row = t.rows; row->name != nullptr; ++row) {
            EXPECT_EQ(covered.count(std::string(t.command) + " " + row->name), 1u) << t.command << " " << row->name;
        }
    }
}

}  // namespace
}  // namespace npuctl_test
