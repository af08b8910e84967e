// vcmi_init on every board kind: the card table the builders leave, the
// devices callers address, and a start that happens once.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "card_fixture.h"

namespace {

using card_test::CardLibTest;
using card_test::MachineFile;
using testsupport::ScopedEnv;

// One card as callers see it.
struct CardView {
    // The id callers pass, not an index: the server fixture gives cards 2 and 6.
    int cardId;
    std::vector<unsigned int> logicIds;  // device 0, 1, ...
    // The MCU and CPU are addressed as devices of the card. With one chip as device 0, the MCU can
    // be 1 and the CPU 2; -1 means the card has none.
    int mcuId;
    int cpuId;
    // The device id of the part that holds the label, and below it the one that holds the board
    // id. They can differ: the wren case expects the label on chip 0 and the board id on MCU 2.
    int elabelPos;
    int boardIdPos;
};

bool operator==(const CardView &a, const CardView &b)
{
    return a.cardId == b.cardId && a.logicIds == b.logicIds && a.mcuId == b.mcuId && a.cpuId == b.cpuId &&
           a.elabelPos == b.elabelPos && a.boardIdPos == b.boardIdPos;
}

// Lets a failed EXPECT_EQ print whole cards in readable form instead of raw bytes.
std::ostream &operator<<(std::ostream &os, const CardView &c)
{
    os << "{card " << c.cardId << " chips";
    for (unsigned int id : c.logicIds) {
        os << " " << id;
    }
    return os << " mcu " << c.mcuId << " cpu " << c.cpuId << " elabel " << c.elabelPos << " board id "
              << c.boardIdPos << "}";
}

// Builds the views through the public getters alone, so it sees what callers see. If the list
// cannot be read the result is empty, which fails any comparison with expected cards.
std::vector<CardView> Cards()
{
    std::vector<CardView> out;
    int ids[VCMI_MAX_CARD_NUM] = {};
    int num = 0;
    if (vcmi_get_card_list(&num, ids, VCMI_MAX_CARD_NUM) != VCMI_OK) {
        return out;
    }
    for (int i = 0; i < num; ++i) {
        // The fill value -9 differs from the -1 that stands for "none", so an output left
        // unwritten shows up as a mismatch; 999 does the same for logic ids below.
        CardView v{ids[i], {}, -9, -9, -9, -9};
        int chips = 0;
        EXPECT_EQ(vcmi_get_device_id_in_card(ids[i], &chips, &v.mcuId, &v.cpuId), VCMI_OK);
        for (int d = 0; d < chips; ++d) {
            unsigned int logic = 999;
            EXPECT_EQ(vcmi_get_device_logic_id(&logic, ids[i], d), VCMI_OK);
            v.logicIds.push_back(logic);
        }
        EXPECT_EQ(vcmi_get_elabel_pos_in_card(ids[i], &v.elabelPos), VCMI_OK);
        EXPECT_EQ(vcmi_get_board_id_pos_in_card(ids[i], &v.boardIdPos), VCMI_OK);
        out.push_back(v);
    }
    return out;
}

// Gives back the type and stores the return code in `ret`, so that a test can check both. Read
// `ret` in a later statement than the call, as the tests below do.
vcmi_device_type TypeOf(int card, int device, int *ret)
{
    vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
    *ret = vcmi_get_device_type(card, device, &type);
    return type;
}

class BoardBuildersTest : public CardLibTest {
protected:
    void SetUp() override
    {
        CardLibTest::SetUp();
        // Empty files take the place of the I2C bus nodes; the SoC test adds bus 6 for its wren
        // machine.
        root.WriteFile("/dev/i2c-0", "");
        root.WriteFile("/dev/i2c-9", "");
    }

    // As a member it is set before SetUp runs and stays in force for the whole test.
    ScopedEnv sleepScale{"ZENTRA_SLEEP_SCALE", std::string("0")};
};

TEST_F(BoardBuildersTest, StationBoard)
{
    struct Case {
        const char *what;
        std::string boardCfg;  // empty: the fixture's own
        bool container;
        bool robindMissing;
        CardView card;
        // Counts chips only: a station board with a chip, an MCU and a CPU has 1, and without the
        // chip's driver 0.
        int deviceCount;
    };
    // Device ids shift with what is present. Without the MCU the CPU moves from 2 to 1, on the
    // glint board it stays at 2 although there is no MCU, and in a container neither has an id.
    const Case cases[] = {
        {"with its MCU", "", false, false, {0, {0}, 1, 2, 2, 2}, 1},
        {"in a container", "", true, false, {0, {0}, -1, -1, -1, -1}, 1},
        {"without an MCU", "board_type=A300I\nmcu_flag=0\n", false, false, {0, {0}, -1, 1, 1, 1}, 1},
        {"without the chip's driver", "", false, true, {0, {}, 1, 2, 2, 2}, 0},
        {"glint board", "board_type=glint\n", false, false, {0, {0}, -1, 2, 2, 2}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Needed in each round because vcmi_init builds its table once; without the reset, later
        // cases would be compared with the first board.
        VcmiResetStateForTests();
        UseMachine(MachineFile("station"));
        if (!c.boardCfg.empty()) {
            root.WriteFile("/run/board_cfg.ini", c.boardCfg);
        }
        // The rounds share one root, so markers of an earlier case have to go: the container file
        // of the second case would otherwise turn the third into a container as well.
        root.Remove("/.dockerenv");
        root.Remove("/run/robind_not_present");
        if (c.container) {
            root.WriteFile("/.dockerenv", "");
        }
        if (c.robindMissing) {
            root.WriteFile("/run/robind_not_present", "");
        }
        ASSERT_EQ(vcmi_init(), VCMI_OK);
        EXPECT_EQ(vcmi_get_init_mode(), VCMI_INIT_MODE_MODEL);
        EXPECT_EQ(Cards(), std::vector<CardView>{c.card});
        EXPECT_EQ(g_board_details.device_count, c.deviceCount);
        EXPECT_EQ(vcmi_get_mcu_access_mode(), 0) << "the MCU is on the host's SMBus";
        int ret = 0;
        // The ids of the MCU and CPU do not move up when the chip is missing: 0 stays empty, 1 and
        // 2 still answer.
        if (c.robindMissing) {
            EXPECT_EQ(TypeOf(0, 0, &ret), VCMI_DEVICE_TYPE_NONE);
            EXPECT_EQ(ret, VCMI_ERR_INVALID_PARA) << "no chip, but still the MCU and the CPU";
            EXPECT_EQ(TypeOf(0, 1, &ret), VCMI_DEVICE_TYPE_MCU);
            EXPECT_EQ(TypeOf(0, 2, &ret), VCMI_DEVICE_TYPE_CPU);
        }
        // The case is recognised by its text, so renaming it in the table means changing this
        // string too.
        if (std::string(c.what) == "glint board") {
            EXPECT_EQ(vcmi_get_sub_type(), 2);
            EXPECT_EQ(vcmi_get_system_board_id(), 65535) << "only station boards ask their MCU";
        } else {
            // Station boards read their ids from the MCU, whatever the flag.
            EXPECT_EQ(vcmi_get_system_board_id(), 3006);
            EXPECT_EQ(g_board_details.bom_id, 7);
        }
    }
}

TEST_F(BoardBuildersTest, PlainModelBoardHasACardPerAnsweringChip)
{
    std::string machine = "[machine]\nplatform = ep\n[card 0]\nboard_id = 4\npci_vendor = 0x1e2d\npci_device = 0xd100\n";
    // Gives chip i the physical id i + 10 and bus i + 1; chip 2 gets 12 and 0000:03:00.0.
    for (int i = 0; i < 3; ++i) {
        machine += "[chip " + std::to_string(i) + "]\ncard = 0\nphy_id = " + std::to_string(i + 10) +
                   "\npci_address = 0000:0" + std::to_string(i + 1) + ":00.0\n";
    }
    UseMachine(machine);
    // Has to be set before vcmi_init, which must meet the failing board query of chip 1 while it
    // builds the table.
    ScopedEnv forced("ZENTRA_SIM_FORCE", std::string("vsmi_get_board_info@1=7"));
    ASSERT_EQ(vcmi_init(), VCMI_OK);
    EXPECT_EQ(vcmi_get_init_mode(), VCMI_INIT_MODE_MODEL);
    EXPECT_EQ(Cards(), (std::vector<CardView>{{0, {0}, -1, -1, 0, 0}, {2, {2}, -1, -1, 0, 0}}))
        << "the card ids keep the chips' places in the driver's list";
    unsigned int phy = 0;
    EXPECT_EQ(vcmi_get_phyid_by_cardid_and_devid(2, 0, &phy), VCMI_OK);
    // Card 2 is chip 2, hence 2 + 10 = 12; a table renumbered without gaps would have no card 2.
    EXPECT_EQ(phy, 12u);
    // All three chips are counted, including the one that got no card.
    EXPECT_EQ(g_board_details.device_count, 3);
}

TEST_F(BoardBuildersTest, SocBoards)
{
    struct Case {
        const char *what;
        std::string machine;
        std::vector<CardView> cards;
        // The expected access mode: 1 for the finch board, 0 where the MCU is on SMBus, and 255
        // for the lark boards, which have no MCU.
        int mcuViaNpu;
        int mcuBoardId;  // of the first card
    };
    std::string wren = MachineFile("soc");
    // Turns the finch SoC machine into a wren one by three text edits. Only the first match of
    // each is replaced, and the wren case still expects 455 from the MCU. If a text is no longer
    // in the fixture, replace throws and the test fails instead of running on the wrong machine.
    for (auto [from, to] : {std::pair<std::string, std::string>{"board_id = 455", "board_id = 50200"},
                            {"pci_device = 0xd500", "pci_device = 0xd105"},
                            {"[mcu 0]\n", "[mcu 0]\nbus = 6\n"}}) {
        wren.replace(wren.find(from), from.size(), to);
    }
    std::string lark = "[machine]\nplatform = rc\n[card 0]\nboard_id = 3\n[chip 0]\ncard = 0\n[chip 1]\ncard = 0\n";
    const Case cases[] = {
        {"finch SoC board: one card behind the MCU", MachineFile("soc"), {{0, {0, 1}, 2, -1, 2, 2}}, 1, 455},
        {"wren B750 board: label on the first chip, MCU on SMBus", wren, {{0, {0, 1}, 2, -1, 0, 2}}, 0, 455},
        {"lark SoC board: a card per chip", lark, {{0, {0}, -1, -1, 0, 0}, {1, {1}, -1, -1, 0, 0}}, 255, 0},
        {"lark SoC board with a coded expander: the CPU holds label and board id",
         lark + "[i2c 0]\nexpander.0x20 = 206 0\n", {{0, {0}, -1, 1, 1, 1}, {1, {1}, -1, 1, 1, 1}}, 255, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VcmiResetStateForTests();
        UseMachine(c.machine);
        root.WriteFile("/dev/i2c-6", "");
        ASSERT_EQ(vcmi_init(), VCMI_OK);
        EXPECT_EQ(vcmi_get_init_mode(), VCMI_INIT_MODE_SOC);
        EXPECT_EQ(Cards(), c.cards);
        EXPECT_EQ(vcmi_get_mcu_access_mode(), c.mcuViaNpu);
        EXPECT_EQ(g_board_details.cards[0].mcu_board_id, c.mcuBoardId);
    }
}

TEST_F(BoardBuildersTest, ServerCardsArePlacedByPhysicalId)
{
    // The label and board id are expected at device 2, the MCU, which follows the two chips 0 and
    // 1 of each card.
    UseMachine(MachineFile("server"));
    ASSERT_EQ(vcmi_init(), VCMI_OK);
    EXPECT_EQ(vcmi_get_init_mode(), VCMI_INIT_MODE_SERVER);
    // Card positions 0 (physical ids 0, 1) and 2 (4, 5), named by the slots
    // their chips report; chips keep their own logic ids.
    EXPECT_EQ(Cards(), (std::vector<CardView>{{2, {4, 5}, 2, -1, 2, 2}, {6, {0, 1}, 2, -1, 2, 2}}));
    const vcmi_card_record &card = g_board_details.cards[0];
    EXPECT_STREQ(card.devices[0].pcie_addr, "9b:00.0");
    EXPECT_STREQ(card.devices[1].pcie_addr, "9c:00.0");
    EXPECT_EQ(card.devices[1].chip_slot, 1);
    EXPECT_EQ(card.mcu_board_id, 185);
    int slot = -1;
    EXPECT_EQ(vcmi_get_card_slot_id(2, &slot), VCMI_OK);
    EXPECT_EQ(slot, 2);
}

TEST_F(BoardBuildersTest, ServerVariants)
{
    struct Case {
        const char *what;
        // Pairs of old and new text; an empty list runs the fixture unchanged.
        std::vector<std::pair<std::string, std::string>> edits;  // of the server fixture
        const char *force;
        std::vector<CardView> cards;
        int productType;
    };
    // In the first case the failing chip 1 costs its whole card: id -1 and no chips, though the
    // card keeps its place in the table. Egret and heron split each pair of chips into two cards
    // with the same slot id, so 2 and 6 appear twice.
    const Case cases[] = {
        {"a chip without a board record invalidates its card", {}, "vsmi_get_board_info@1=7",
         {{-1, {}, 0, -1, 0, 0}, {2, {4, 5}, 2, -1, 2, 2}}, 22},
        {"egret: a card per chip, its MCU names the product",
         {{"board_id = 176", "board_id = 60"},
          {"pci_device = 0xd803", "pci_device = 0xd802"},
          {"board_id = 185", "board_id = 171"}},
         nullptr,
         {{2, {4}, 1, -1, 1, 1}, {2, {5}, 1, -1, 1, 1}, {6, {0}, 1, -1, 1, 1}, {6, {1}, 1, -1, 1, 1}},
         3},
        {"heron: no MCU, the board id on the first chip",
         {{"board_id = 176", "board_id = 0x210"}, {"pci_device = 0xd803", "pci_device = 0xd801"}},
         nullptr,
         {{2, {4}, -1, -1, -1, 0}, {2, {5}, -1, -1, -1, 0}, {6, {0}, -1, -1, -1, 0}, {6, {1}, -1, -1, -1, 0}},
         11},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VcmiResetStateForTests();
        std::string machine = MachineFile("server");
        for (const auto &[from, to] : c.edits) {
            // Replaces every match, unlike the SoC test, and goes on behind the inserted text so
            // that it is not searched again. A text that is not found is passed over silently, so
            // check these edits when the server fixture changes.
            for (size_t at = machine.find(from); at != std::string::npos; at = machine.find(from, at + to.size())) {
                machine.replace(at, from.size(), to);
            }
        }
        UseMachine(machine);
        // Declared inside the loop, so the forced result of the first case ends with its round.
        ScopedEnv forced("ZENTRA_SIM_FORCE", c.force != nullptr ? std::optional<std::string>(c.force) : std::nullopt);
        ASSERT_EQ(vcmi_init(), VCMI_OK);
        // Cards of one slot: only the first is reachable by its id, so the
        // table is read directly.
        std::vector<CardView> got;
        for (int i = 0; i < g_board_details.card_count; ++i) {
            const vcmi_card_record &card = g_board_details.cards[i];
            CardView v{card.card_id, {}, card.mcu_id, card.cpu_id, card.elabel_pos, card.board_id_pos};
            for (int d = 0; d < card.chip_count; ++d) {
                v.logicIds.push_back(card.devices[d].logic_id);
            }
            got.push_back(v);
        }
        EXPECT_EQ(got, c.cards);
        EXPECT_EQ(vcmi_get_product_type_id(), c.productType);
    }
}

TEST_F(BoardBuildersTest, TheStartHappensOnce)
{
    ASSERT_EQ(vcmi_init(), VCMI_OK);
    // Clears the record left by the first start, so that the file can exist later only if the
    // second one calls the driver.
    root.Remove("/sim/calls");
    // Swaps the machine under a started library: a second build would change the mode from card to
    // server, which the last check would notice.
    UseMachine(MachineFile("server"));
    EXPECT_EQ(vcmi_init(), VCMI_OK);
    EXPECT_FALSE(root.Exists("/sim/calls")) << "no driver call";
    EXPECT_EQ(vcmi_get_init_mode(), VCMI_INIT_MODE_CARD) << "the first table stays";
}

TEST_F(BoardBuildersTest, StartMakesTheLockFolders)
{
    ASSERT_EQ(vcmi_init(), VCMI_OK);
    for (const char *dir : {"/run/vnpu_cfg_lock", "/run/npu_dev_syslog_cfg_lock"}) {
        struct stat st;
        // ASSERT rather than EXPECT, because `st` holds no usable data if stat fails.
        ASSERT_EQ(stat(root.Path(dir).c_str(), &st), 0) << dir;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // The mask drops the file type bits and leaves the permissions: full access for the owner,
        // none for group and others.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
    }
}

}  // namespace
