// The PCIe card scan: chips grouped into cards by the PCI tree of the host,
// numbered by the slot table, sorted.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "card_fixture.h"
#include "npu_machine.h"

namespace {

using card_test::CardLibTest;
using testsupport::ScopedEnv;

// Checks how the library turns the chips it finds on the PCI bus into the card table
// g_board_details. Most tests describe a simulated machine, let a fake dmidecode print a chosen
// text, call vcmi_init and then compare the table, the log files and the recorded program calls.
// That order matters, because the start reads the machine and the slot table while it groups and
// numbers the cards. The table is global, so tests that start several times in a loop reset the
// library state before each start. The last two tests skip the start and feed single addresses and
// listing lines straight to the helpers.
struct ChipRow {
    unsigned int logic;
    unsigned int phy;
    const char *address;
    const char *parent;
};

struct CardRow {
    int cardId;
    int slotId;
    const char *key;
    int faults;
    std::vector<ChipRow> chips;
};

// Compares the global table with the wanted rows in order, so it also checks how the cards are
// sorted. A failed ASSERT in here returns from this helper alone; the calling test goes on with
// its next statement.
void ExpectTable(const std::vector<CardRow> &want)
{
    // The count must match before the loop, since the loop indexes the table by the wanted rows.
    ASSERT_EQ(g_board_details.card_count, static_cast<int>(want.size()));
    for (size_t i = 0; i < want.size(); ++i) {
        const vcmi_card_record &card = g_board_details.cards[i];
        const CardRow &w = want[i];
        SCOPED_TRACE("card " + std::to_string(w.cardId));
        EXPECT_EQ(card.card_id, w.cardId);
        EXPECT_EQ(card.slot_id, w.slotId);
        EXPECT_STREQ(card.card_key, w.key);
        EXPECT_EQ(card.fault_device_count, w.faults);
        // The same guard for the chips: without it the inner loop could read device entries that
        // the scan never filled.
        ASSERT_EQ(card.chip_count, static_cast<int>(w.chips.size()));
        for (size_t d = 0; d < w.chips.size(); ++d) {
            EXPECT_EQ(card.devices[d].logic_id, w.chips[d].logic) << d;
            EXPECT_EQ(card.devices[d].phy_id, w.chips[d].phy) << d;
            EXPECT_STREQ(card.devices[d].pcie_addr, w.chips[d].address) << d;
            EXPECT_STREQ(card.devices[d].parent_port, w.chips[d].parent) << d;
        }
    }
}

// Reads a whole fixture file from the source tree. A file that can not be opened yields an empty
// string, so a wrong name shows up later as a failed comparison and not here.
std::string Fixture(const std::string &name)
{
    std::ifstream in(testsupport::SourcePath("card/library/tests/fixtures/" + name));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class PcieScanTest : public CardLibTest {
protected:
    bool LogHas(const std::string &level, const std::string &text) const
    {
        for (const std::string &l : LogLines(level)) {
            // The text has to fill the whole message: it starts right after the "]:" that ends the
            // line's prefix and stops at the carriage return. A part of a message does not match.
            if (l.find("]:" + text + "\r") != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // A slot table that names `addresses` as used slots `slots`.
    void SlotTable(const std::vector<std::pair<long long, std::string>> &slots) const
    {
        std::string text;
        for (const auto &[slot, address] : slots) {
            // Records are written in the order of the vector, which the case about the first
            // matching slot relies on. The slot number is a long long so that a test can print an
            // id that does not fit an int.
            text += "System Slot Information\n\tCurrent Usage: In Use\n\tID: " + std::to_string(slot) +
                    "\n\tBus Address: " + address + "\n\n";
        }
        root.FakeProgram("/usr/sbin/dmidecode", text);
    }

    // Being a member, the setting lives as long as the fixture object and so covers the whole
    // test.
    ScopedEnv sleepScale{"ZENTRA_SLEEP_SCALE", std::string("0")};
};

// The two chips of a card hang off different ports of the switch: 0000:83:00.0 is behind
// 0000:82:00.0 and 0000:84:00.0 behind 0000:82:01.0. Grouping by the direct parent would split
// them, so the key is one level further up, 0000:81:00.0. The logic ids alternate between the
// cards (0 and 2, 1 and 3), which shows that grouping does not follow them.
TEST_F(PcieScanTest, SwitchCardsAreKeyedByTheirUpstreamPortAndNumberedBySlot)
{
    UseMachine(card_test::MachineFile("pcie_switch_host"));
    ASSERT_EQ(vcmi_init(), VCMI_OK);
    // Four is the sum of the chips listed below, two per card. The lost chip of card 1 is counted
    // in its fault number and is not among them.
    EXPECT_EQ(g_board_details.device_count, 4);
    ExpectTable({
        {1, 1, "0000:81:00.0", 1,
         {{0, 20, "0000:83:00.0", "0000:82:00.0"}, {2, 22, "0000:84:00.0", "0000:82:01.0"}}},
        {3, 3, "0000:01:00.0", 0,
         {{1, 21, "0000:03:00.0", "0000:02:00.0"}, {3, 23, "0000:04:00.0", "0000:02:01.0"}}},
    });
    // What callers see of it.
    int cards[4] = {};
    int num = 0;
    ASSERT_EQ(vcmi_get_card_list(&num, cards, 4), VCMI_OK);
    EXPECT_EQ(std::vector<int>(cards, cards + num), (std::vector<int>{1, 3}));
    int faults = -1;
    EXPECT_EQ(vcmi_get_fault_device_num_in_card(1, &faults), VCMI_OK);
    EXPECT_EQ(faults, 1) << "the chip the driver lost still answers on the bus";
    int mcu = 0, cpu = 0, chips = 0;
    EXPECT_EQ(vcmi_get_device_id_in_card(3, &chips, &mcu, &cpu), VCMI_OK);
    // Card 3 has the chips 0 and 1, and its MCU takes the next device number, 2.
    EXPECT_EQ(mcu, 2);
    EXPECT_EQ(g_board_details.cards[1].mcu_board_id, 172) << "read from the card's MCU at start";
    // Device 1 has place 3, so an answer that merely repeated the device index would fail here.
    int place = -1;
    EXPECT_EQ(vcmi_get_device_chip_slot(3, 1, &place), VCMI_OK);
    EXPECT_EQ(place, 3) << "the chip's place on the card, from its board record";
    auto runs = root.Calls("/usr/sbin/dmidecode");
    EXPECT_NE(std::find(runs.begin(), runs.end(), "-t9"), runs.end()) << "the slot table through the seam";
}

TEST_F(PcieScanTest, SlotTableKeepsUsedSlotsOnly)
{
    UseMachine(card_test::MachineFile("pcie_switch_host"));
    ASSERT_EQ(vcmi_init(), VCMI_OK);
    // The fake output is swapped after the start, and the next call reads it without a second
    // vcmi_init. The same machine numbers its second card 3 in the test above; here it ends up as
    // 9.
    root.FakeProgram("/usr/sbin/dmidecode", Fixture("dmidecode_t9.txt"));
    ASSERT_EQ(vcmi_pcie_slot_map_init(), VCMI_OK);
    const vcmi_pcie_slot_map *map = vcmi_get_pcie_slot_map();
    // Entries stay in the order of the dmidecode text, so slot 9 comes after 12, and the stored
    // address keeps the newline of its line.
    const std::vector<std::pair<int, std::string>> want = {
        {1, "0000:81:00.0\n"}, {7, "0000:3b:00.0\n"}, {12, "0000:5e:00.0\n"}, {9, "0000:01:00.0\n"}};
    ASSERT_EQ(map->count, static_cast<int>(want.size()));
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(map->entries[i].slot, want[i].first) << i;
        EXPECT_STREQ(map->entries[i].bus_address, want[i].second.c_str()) << i;
    }
    // The upstream ports of the two cards: 0000:81:00.0 sits in slot 1,
    // 0000:01:00.0 in the slot with id 9.
    EXPECT_EQ(g_board_details.cards[0].card_id, 1);
    EXPECT_EQ(g_board_details.cards[1].card_id, 9);
}

TEST_F(PcieScanTest, SlotNumberingCases)
{
    // The two pair cards of the fixture: chips 1 and 3 behind root port
    // 0000:00:01.0, chips 2 and 5 behind 0000:00:02.0. Pair cards are named
    // in the slot table by their chips.
    // A card named by no used slot keeps the id computed from its root port
    // (domain * 65536 + bus * 256 + device * 8 + function): 0000:00:01.0
    // gives 8, 0000:00:02.0 gives 16.
    struct Case {
        const char *what;
        std::vector<std::pair<long long, std::string>> slots;
        // Each pair is card id and slot id. A slot id of -1 goes with a card id computed from the
        // root port.
        std::vector<std::pair<int, int>> cardAndSlot;  // in table order
    };
    // Table order follows the final card id, not the port. With slot 2 naming 0000:c1:00.0, the
    // card behind 0000:00:02.0 becomes 2 and moves ahead of the other one, which keeps 8. With
    // slot 2147483647 for the same chip it stays behind 8.
    const Case cases[] = {
        {"both found", {{4, "0000:c2:00.0"}, {7, "0000:81:00.0"}}, {{4, 4}, {7, 7}}},
        {"the first used slot that names a chip wins", {{5, "0000:82:00.0"}, {6, "0000:81:00.0"}}, {{5, 5}, {16, -1}}},
        {"one card in no slot", {{2, "0000:c1:00.0"}}, {{2, 2}, {8, -1}}},
        {"a root port is no chip of a pair card", {{3, "0000:00:01.0"}}, {{8, -1}, {16, -1}}},
        // A slot id that can not be a card id, or one taken already, leaves
        // that slot out (logged); the card falls back to its port's id and
        // the other slots still count.
        {"a repeated slot id is used once", {{3, "0000:81:00.0"}, {3, "0000:c1:00.0"}}, {{3, 3}, {16, -1}}},
        {"a negative slot id", {{-7, "0000:c1:00.0"}, {4, "0000:81:00.0"}}, {{4, 4}, {16, -1}}},
        {"a slot id past INT_MAX", {{2147483648LL, "0000:c1:00.0"}, {5, "0000:81:00.0"}}, {{5, 5}, {16, -1}}},
        {"the largest slot id", {{2147483647LL, "0000:c1:00.0"}}, {{8, -1}, {2147483647, 2147483647}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a fresh start, and its slot table has to be in place before vcmi_init
        // reads it.
        VcmiResetStateForTests();
        SlotTable(c.slots);
        ASSERT_EQ(vcmi_init(), VCMI_OK);
        ASSERT_EQ(g_board_details.card_count, 2);
        std::vector<std::pair<int, int>> got;
        for (int i = 0; i < 2; ++i) {
            got.emplace_back(g_board_details.cards[i].card_id, g_board_details.cards[i].slot_id);
        }
        EXPECT_EQ(got, c.cardAndSlot);
    }
    // The log is not cleared between the cases, so this counts over all of them: the repeated, the
    // negative and the too large id give one line each. The largest valid id, 2147483647, adds
    // none.
    auto errors = LogLines("LOG_ERR");
    EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                            [](const std::string &l) { return l.find("slot id") != std::string::npos; }),
              3)
        << "each skipped slot is logged";
}

TEST_F(PcieScanTest, InAVirtualMachineEveryChipIsACard)
{
    // This manufacturer text is what makes the library take the host for a virtual machine.
    root.FakeProgram("/usr/sbin/dmidecode", "System Information\n\tManufacturer: QEMU\n");
    ASSERT_EQ(vcmi_init(), VCMI_OK);
    // Keyed and numbered by its own address: 0000:81:00.0 is 0x8100.
    ExpectTable({
        {0x8100, -1, "0000:81:00.0", 0, {{1, 10, "0000:81:00.0", "0000:81:00.0"}}},
        {0x8200, -1, "0000:82:00.0", 0, {{3, 30, "0000:82:00.0", "0000:82:00.0"}}},
        {0xc100, -1, "0000:c1:00.0", 0, {{2, 20, "0000:c1:00.0", "0000:c1:00.0"}}},
        {0xc200, -1, "0000:c2:00.0", 0, {{5, 50, "0000:c2:00.0", "0000:c2:00.0"}}},
    });
    EXPECT_TRUE(LogHas("LOG_ERR", "running in VM, can't get slot info."));
    auto runs = root.Calls("/usr/sbin/dmidecode");
    EXPECT_EQ(std::find(runs.begin(), runs.end(), "-t9"), runs.end()) << "no slot table in a VM";
}

TEST_F(PcieScanTest, FourChipsOfBoard200ShareACardInAVirtualMachine)
{
    std::string machine = "[machine]\nplatform = ep\n[card 0]\nslot = 0\nboard_id = 200\npci_vendor = 0x1e2d\n"
                          "pci_device = 0xd100\n";
    // Gives the addresses 0000:05:00.0 to 0000:05:04.0, one chip more than a card of this board
    // holds. The fixed "0" before the number is enough for single digits.
    for (int i = 0; i < 5; ++i) {
        machine += "[chip " + std::to_string(i) + "]\ncard = 0\npci_address = 0000:05:0" + std::to_string(i) + ".0\n";
    }
    UseMachine(machine);
    root.FakeProgram("/usr/sbin/dmidecode", "System Information\n\tManufacturer: QEMU\n");
    ASSERT_EQ(vcmi_init(), VCMI_OK);
    ASSERT_EQ(g_board_details.card_count, 2);
    EXPECT_EQ(g_board_details.cards[0].card_id, 0x500) << "device numbers 0-3 of bus 5";
    EXPECT_EQ(g_board_details.cards[0].chip_count, 4);
    // The id counts groups of four devices: 4 / 4 = 1 and 1 * 8 = 8, hence 0x508. The plain
    // formula would give 0x520 for device 4.
    EXPECT_EQ(g_board_details.cards[1].card_id, 0x508) << "device 4 begins the next card";
    EXPECT_EQ(g_board_details.cards[1].chip_count, 1);
}

TEST_F(PcieScanTest, ChipsThatFailAQueryAreLeftOut)
{
    struct Case {
        // Written as function@chip=code: the named driver call returns that code for that chip.
        const char *force;
        unsigned int missing;  // logic id left out
        const char *level;     // where the failure is logged; null: nowhere
        const char *text;
    };
    // A failing chip does not fail the start. Code 87 from the board query drops the chip without
    // a log line, code 7 from the same query is an error, and a failed PCIe query is logged at
    // info level.
    const Case cases[] = {
        {"vsmi_get_board_info@3=87", 3, nullptr, nullptr},
        {"vsmi_get_board_info@3=7", 3, "LOG_ERR",
         "vsmi_get_board_info failed.7. get chip 3 board information failed. Reboot OS to repair if necessary."},
        {"vsmi_get_pcie_info_v2@5=7", 5, "LOG_INFO", "vsmi_get_pcie_info failed.7. Get chip 5 PCIE information failed."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.force);
        VcmiResetStateForTests();
        // The last check of a case looks for a missing log file, so files of earlier cases have to
        // go before this start.
        root.Remove("/var/log");
        // Lives for one pass of the loop, so the forced failure of one case does not carry over
        // into the next.
        ScopedEnv forced("ZENTRA_SIM_FORCE", std::string(c.force));
        ASSERT_EQ(vcmi_init(), VCMI_OK);
        int card = -1, device = -1;
        EXPECT_EQ(vcmi_get_card_id_device_id_from_logicid(&card, &device, c.missing), VCMI_ERR_ID_NOT_FOUND);
        // Both cards survive: the lost chip's partner still keeps its card in the table, with one
        // chip instead of two.
        EXPECT_EQ(g_board_details.cards[0].chip_count + g_board_details.cards[1].chip_count, 3);
        if (c.level != nullptr) {
            EXPECT_TRUE(LogHas(c.level, c.text));
        } else {
            EXPECT_FALSE(root.Exists("/var/log/cardtools_LOG_ERR.log"));
        }
    }
}

TEST_F(PcieScanTest, WithoutAPciTreeTheStartFails)
{
    root.Remove("/sys");
    EXPECT_EQ(vcmi_init(), VCMI_ERR_INTERNAL);
    EXPECT_EQ(vcmi_get_init_flag(), 0);
    std::string err = root.ReadFile("/var/log/cardtools_LOG_ERR.log");
    // The message ends in a newline of its own ahead of the "\r\n" that closes the entry, so the
    // raw file is searched instead of single lines.
    EXPECT_NE(err.find("]:Failed to run the find pcie command on the popen.\n\r\n"), std::string::npos) << err;
}

TEST_F(PcieScanTest, SlotsOfHeronCardsComeFromTheirBoardRecords)
{
    struct Case {
        const char *slotKey;
        int cardId;
    };
    // The slot of the record becomes both card id and slot id as it stands, even when it is -1;
    // there is no fallback to an id computed from the port.
    for (const Case &c : {Case{"slot = 5\n", 5}, Case{"slot = -1\n", -1}}) {
        SCOPED_TRACE(c.slotKey);
        VcmiResetStateForTests();
        card_test::CardDescription heron = card_test::Heron();
        // Both chips of the card get the same slot, so their records agree.
        heron.chip0Keys = c.slotKey;
        heron.chip1Keys = c.slotKey;
        UseMachine(card_test::CardMachine(heron));
        root.FakeProgram("/usr/sbin/dmidecode", "");
        ASSERT_EQ(vcmi_init(), VCMI_OK);
        ASSERT_EQ(g_board_details.card_count, 1);
        EXPECT_EQ(g_board_details.cards[0].card_id, c.cardId);
        EXPECT_EQ(g_board_details.cards[0].slot_id, c.cardId);
        auto runs = root.Calls("/usr/sbin/dmidecode");
        EXPECT_EQ(std::find(runs.begin(), runs.end(), "-t9"), runs.end());
    }
}

TEST_F(PcieScanTest, CardIdFromThePortAddress)
{
    // Gives the globals a defined start without a scan; each case then sets the two fields that
    // the calculation depends on.
    vcmi_init_board_details();
    struct Case {
        const char *address;
        int boardId;
        int perCard;
        int grouped;
        int ret;
        int id;
    };
    // The first row adds up to 0x13b11. In the rows for 0000:05:03.0, device 3 adds 3 * 8 = 0x18
    // when it stands alone and nothing when it is grouped by four. Zero chips per card is refused
    // when grouping applies. An address without a function and one with bad digits give different
    // errors.
    const Case cases[] = {
        {"0001:3b:02.1", 151, 1, 1, VCMI_OK, 0x10000 + 0x3b00 + 2 * 8 + 1},
        {"0000:05:03.0", 200, 4, 1, VCMI_OK, 0x500},      // devices 0-3 share one id
        {"0000:05:03.0", 200, 4, 0, VCMI_OK, 0x518},      // not grouped
        {"0000:05:03.0", 1, 4, 1, VCMI_OK, 0x518},        // grouped on board 200 only
        {"0000:05:03.0", 200, 0, 1, VCMI_ERR_INTERNAL, -7},
        {"0000:05:03", 1, 1, 0, VCMI_ERR_INVALID_PARA, -7},
        {"0000:zz:03.0", 1, 1, 0, VCMI_ERR_SECURE_FUNC, -7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        g_board_details.board_id = c.boardId;
        g_board_details.chip_num_in_one_card = c.perCard;
        // A value that no case computes: the failing rows expect it back, which shows that the
        // output is left alone on error.
        int id = -7;
        EXPECT_EQ(vcmi_calc_card_id(c.address, &id, c.grouped), c.ret);
        EXPECT_EQ(id, c.id);
    }
}

TEST_F(PcieScanTest, KeyAndParentFromAListingLine)
{
    struct Case {
        const char *line;
        // How many levels above the chip the key sits: 0 is the chip itself, 1 its direct parent,
        // 2 the port above that.
        int keyLevel;
        int ret;
        const char *key;
        const char *parent;
    };
    const char *chip = "0000:03:00.0";
    // The chip has to be the last element of the path. In the first row level 2 counts back from
    // 0000:03:00.0 over 0000:02:00.0 to 0000:01:00.0, while the parent is the element right before
    // the chip at whatever level. A path that is too short for the level still succeeds.
    const Case cases[] = {
        {"0000:00:01.0/0000:01:00.0/0000:02:00.0/0000:03:00.0\n", 2, VCMI_OK, "0000:01:00.0", "0000:02:00.0"},
        {"0000:00:01.0/0000:01:00.0/0000:02:00.0/0000:03:00.0", 1, VCMI_OK, "0000:02:00.0", "0000:02:00.0"},
        {"0000:00:01.0/0000:03:00.0\n", 2, VCMI_OK, "", "0000:00:01.0"},  // too few levels: an empty key
        {"/sys/devices/pci0000:00/0000:00:01.0/0000:03:00.0\n", 0, VCMI_OK, chip, "0000:00:01.0"},
        {"0000:00:01.0/0000:03:00.0/0000:04:00.0\n", 1, VCMI_ERR_INTERNAL, "-", "-"},  // the chip as a bridge
        {"0000:00:01.0/0000:13:00.0\n", 1, VCMI_ERR_INTERNAL, "-", "-"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // The dash tells an untouched buffer from one set to an empty string; failing lines must
        // leave both buffers as they were.
        char key[VCMI_PCIE_TEXT_LEN] = "-";
        char parent[VCMI_PCIE_TEXT_LEN] = "-";
        int found = 0;
        EXPECT_EQ(vcmi_get_pcie_before_info(c.line, chip, c.keyLevel, 1, key, sizeof(key), parent, sizeof(parent),
                                            &found),
                  c.ret);
        EXPECT_STREQ(key, c.key);
        EXPECT_STREQ(parent, c.parent);
        EXPECT_EQ(found, c.ret == VCMI_OK ? 1 : 0);
    }
}

}  // namespace
