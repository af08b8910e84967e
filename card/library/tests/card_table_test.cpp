/*
 * Checks the card table in g_board_details: how vcmi_init fills and sorts it, and how the lookup
 * calls answer from it. Most tests start the library on the fixture's two-card machine and then
 * query it; others write the table, the init flag or the environment record directly to reach
 * states that machine does not give. All of this is process-wide state, which the fixture resets
 * before and after each of its tests, while the plain test at the end does so itself. Log lines
 * are checked along with return codes, because calls differ in whether and how they report a
 * failure.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "card_fixture.h"

namespace {

using card_test::CardLibTest;

TEST_F(CardLibTest, InitListsCardsAndChipsInOrder)
{
    ASSERT_EQ(vcmi_init(), VCMI_OK);
    EXPECT_EQ(vcmi_get_init_flag(), 1);
    EXPECT_EQ(vcmi_get_init_mode(), VCMI_INIT_MODE_CARD);
    EXPECT_EQ(vcmi_get_chip_kind(), VCMI_CHIP_FINCH);
    EXPECT_EQ(vcmi_get_system_board_id(), 151);
    EXPECT_EQ(vcmi_get_product_type_id(), 6);
    EXPECT_EQ(vcmi_get_chips_per_card(), 2);
    EXPECT_EQ(vcmi_board_has_mcu(), 1);
    // Counts the chips of both cards; the two MCUs are not included.
    EXPECT_EQ(g_board_details.device_count, 4);

    int cards[VCMI_MAX_CARD_NUM] = {};
    int num = 0;
    ASSERT_EQ(vcmi_get_card_list(&num, cards, VCMI_MAX_CARD_NUM), VCMI_OK);
    ASSERT_EQ(num, 2);
    EXPECT_EQ(cards[0], 0);
    EXPECT_EQ(cards[1], 1);

    // Card ids follow the slot, not the order of the machine text. Slot 0 belongs to [card 1] with
    // chips 2 and 5, so these become card 0, devices 0 and 1, with physical ids 20 and 50.
    const struct {
        int card, device;
        unsigned int logic, phy;
    } chips[] = {{0, 0, 2, 20}, {0, 1, 5, 50}, {1, 0, 1, 10}, {1, 1, 3, 30}};
    for (const auto &c : chips) {
        SCOPED_TRACE("card " + std::to_string(c.card) + " device " + std::to_string(c.device));
        // 99 is neither a logic id nor a physical id of this machine, so an output left unwritten
        // shows up.
        unsigned int logic = 99, phy = 99;
        EXPECT_EQ(vcmi_get_device_logic_id(&logic, c.card, c.device), VCMI_OK);
        EXPECT_EQ(logic, c.logic);
        EXPECT_EQ(vcmi_get_phyid_by_cardid_and_devid(c.card, c.device, &phy), VCMI_OK);
        EXPECT_EQ(phy, c.phy);
        int card = -1, device = -1;
        EXPECT_EQ(vcmi_get_card_id_device_id_from_logicid(&card, &device, c.logic), VCMI_OK);
        EXPECT_EQ(card, c.card);
        EXPECT_EQ(device, c.device);
        // Cleared so that the second lookup cannot pass on the values found by the first.
        card = device = -1;
        EXPECT_EQ(vcmi_get_card_id_device_id_from_phyid(&card, &device, c.phy), VCMI_OK);
        EXPECT_EQ(card, c.card);
        EXPECT_EQ(device, c.device);
    }
    int card = -1, device = -1;
    // Logic id 4 falls in the gap between 3 and 5. Physical id 5 does not exist either, but 5 is a
    // logic id, so a search through the wrong field would wrongly find a chip.
    EXPECT_EQ(vcmi_get_card_id_device_id_from_logicid(&card, &device, 4), VCMI_ERR_ID_NOT_FOUND);
    EXPECT_EQ(vcmi_get_card_id_device_id_from_phyid(&card, &device, 5), VCMI_ERR_ID_NOT_FOUND);
    EXPECT_EQ(vcmi_get_card_id_device_id_from_logicid(nullptr, &device, 1), VCMI_ERR_INVALID_PARA);

    for (int c = 0; c < 2; ++c) {
        int chipCount = -1, mcu = 0, cpu = 0, slot = -9;
        EXPECT_EQ(vcmi_get_device_id_in_card(c, &chipCount, &mcu, &cpu), VCMI_OK);
        EXPECT_EQ(chipCount, 2);
        // The chips take device numbers 0 and 1 and the MCU takes the next one, 2. A cpu of -1
        // means that the card has none.
        EXPECT_EQ(mcu, 2);
        EXPECT_EQ(cpu, -1);
        EXPECT_EQ(vcmi_get_device_num_in_card(c, &chipCount), VCMI_OK);
        EXPECT_EQ(chipCount, 2);
        EXPECT_EQ(vcmi_get_card_slot_id(c, &slot), VCMI_OK);
        EXPECT_EQ(slot, c);
        int pos = -1;
        EXPECT_EQ(vcmi_get_board_id_pos_in_card(c, &pos), VCMI_OK);
        EXPECT_EQ(pos, 2) << "the board id is read from the MCU";
        EXPECT_EQ(vcmi_get_elabel_pos_in_card(c, &pos), VCMI_OK);
        EXPECT_EQ(pos, 2);
        EXPECT_EQ(vcmi_check_card_id(c), VCMI_OK);
    }
    char key[VCMI_PCIE_TEXT_LEN];
    ASSERT_EQ(vcmi_get_card_pcie_info(0, key, sizeof(key)), VCMI_OK);
    EXPECT_STREQ(key, "0000:00:02.0") << "the root port above the chips of slot 0";
    // "0000:00:02.0" has 12 characters, so this buffer is one byte short, for the terminator.
    char small[12];
    EXPECT_EQ(vcmi_get_card_pcie_info(0, small, sizeof(small)), VCMI_ERR_INTERNAL) << "text and terminator: 13 bytes";
    EXPECT_EQ(vcmi_get_card_pcie_info(2, key, sizeof(key)), VCMI_ERR_INVALID_PARA);
    auto info = LogLines("LOG_INFO");
    // The start writes exactly two info lines, and the successful lookups above add none.
    ASSERT_EQ(info.size(), 2u);
    // The log ends its lines with CR LF, so including the \r in the search pins the end of the
    // message.
    EXPECT_NE(info[0].find("vcmi board init success. device_count=4.\r"), std::string::npos);
    EXPECT_NE(info[1].find("vcmi init all success.\r"), std::string::npos);
}

TEST_F(CardLibTest, DeviceTypesOfCardsWithMcu)
{
    ASSERT_EQ(vcmi_init(), VCMI_OK);
    // With two chips per card, devices 0 and 1 are chips, 2 is the MCU and 3 is past the end.
    // Negative numbers and a device past the end are logged, but a card that does not exist, such
    // as 2, fails silently.
    const struct {
        int card, device;
        int ret;
        vcmi_device_type type;
        const char *log;  // expected LOG_ERR text, or nullptr for none
    } rows[] = {
        {0, 0, 0, VCMI_DEVICE_TYPE_NPU, nullptr},
        {1, 1, 0, VCMI_DEVICE_TYPE_NPU, nullptr},
        {0, 2, 0, VCMI_DEVICE_TYPE_MCU, nullptr},
        {0, 3, -8001, VCMI_DEVICE_TYPE_NONE, "card_id(0) device_id(3) >= device_count(2)."},
        {2, 0, -8001, VCMI_DEVICE_TYPE_NONE, nullptr},
        {-1, 0, -8001, VCMI_DEVICE_TYPE_NONE,
         "Card_id or device_id or device_type is invalid. (card_id=-1; device_id=0; device_type[NOT NULL])"},
        {0, -2, -8001, VCMI_DEVICE_TYPE_NONE,
         "Card_id or device_id or device_type is invalid. (card_id=0; device_id=-2; device_type[NOT NULL])"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE("card " + std::to_string(r.card) + " device " + std::to_string(r.device));
        // The log grows over the rows, so each row compares with the length before its own call:
        // one more line if a text is expected, none otherwise.
        size_t before = LogLines("LOG_ERR").size();
        vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
        EXPECT_EQ(vcmi_get_device_type(r.card, r.device, &type), r.ret);
        if (r.ret == 0) {
            EXPECT_EQ(type, r.type);
        }
        auto err = LogLines("LOG_ERR");
        if (r.log == nullptr) {
            EXPECT_EQ(err.size(), before);
        } else {
            ASSERT_EQ(err.size(), before + 1);
            // The "]:" before and the \r after the text make this a match of the whole message,
            // not just of a part of it.
            EXPECT_NE(err.back().find(std::string("]:") + r.log + "\r"), std::string::npos) << err.back();
        }
    }
    EXPECT_EQ(vcmi_get_device_type(0, 0, nullptr), VCMI_ERR_INVALID_PARA);
    // The opening bracket matters: "device_type[NULL])" does not match the "[NOT NULL]" lines
    // written by the rows above.
    EXPECT_NE(LogLines("LOG_ERR").back().find("device_type[NULL])"), std::string::npos);
}

TEST_F(CardLibTest, LogicIdOfDevicesThatAreNoChip)
{
    ASSERT_EQ(vcmi_init(), VCMI_OK);
    // One variable serves all rows, and the check after the loop shows that none of the failing
    // calls wrote to it.
    unsigned int logic = 77;
    const struct {
        int card, device, ret;
        const char *log;
    } rows[] = {
        {0, 2, -8255, "card (0) device (2) >= device_count(2)."},  // the MCU
        {0, 3, -8001, "card (0) device (3) >= device_count(2)."},
        {7, 0, -8001, "Can not find card (7) device (0). Please check the input parameter."},
        {-1, 0, -8001, "input para is invalid. card_id=-1, device_id=0"},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(vcmi_get_device_logic_id(&logic, r.card, r.device), r.ret);
        EXPECT_NE(LogLines("LOG_ERR").back().find(std::string("]:") + r.log + "\r"), std::string::npos)
            << LogLines("LOG_ERR").back();
    }
    EXPECT_EQ(logic, 77u);
    EXPECT_EQ(vcmi_get_device_logic_id(nullptr, 0, 0), VCMI_ERR_INVALID_PARA);
}

TEST_F(CardLibTest, CpuAndStationBoardTypesFromATable)
{
    // A station board as its builder leaves it: one chip, MCU 1, CPU 2.
    vcmi_init_board_details();
    g_board_details.board_type = VCMI_INIT_MODE_MODEL;
    g_board_details.sub_board_type = 1;
    g_board_details.card_count = 1;
    g_board_details.device_count = 1;
    g_board_details.npu_flag = 1;
    // A reference into the global table, so the change to card.mcu_id at the end of the test acts
    // on what the library reads.
    vcmi_card_record &card = g_board_details.cards[0];
    card.card_id = 0;
    card.chip_count = 1;
    card.mcu_id = 1;
    card.cpu_id = 2;
    card.devices[0].chip_slot = 0;
    // Marks the library as started without vcmi_init, which would run detection and replace the
    // table built here.
    vcmi_set_init_flag();

    const struct {
        int device, ret;
        vcmi_device_type type;
    } rows[] = {{0, 0, VCMI_DEVICE_TYPE_NPU}, {1, 0, VCMI_DEVICE_TYPE_MCU}, {2, 0, VCMI_DEVICE_TYPE_CPU},
                {3, -8001, VCMI_DEVICE_TYPE_NONE}};
    for (const auto &r : rows) {
        vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
        EXPECT_EQ(vcmi_get_device_type(0, r.device, &type), r.ret) << r.device;
        // Checked for the failing row too: the type keeps the NONE it was set to before the call.
        EXPECT_EQ(type, r.type) << r.device;
    }
    int slot = -1;
    // For the CPU and the MCU the answer equals the device number, 2 and 1; for the chip it is the
    // chip_slot stored in its record.
    EXPECT_EQ(vcmi_get_device_chip_slot(0, 2, &slot), VCMI_OK);
    EXPECT_EQ(slot, 2);
    EXPECT_EQ(vcmi_get_device_chip_slot(0, 1, &slot), VCMI_OK);
    EXPECT_EQ(slot, 1);
    EXPECT_EQ(vcmi_get_device_chip_slot(0, 0, &slot), VCMI_OK);
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(vcmi_get_device_chip_slot(3, 0, &slot), VCMI_ERR_INVALID_PARA);
    EXPECT_NE(LogLines("LOG_ERR").back().find("vcmi_get_card_info failed. err is -8001."), std::string::npos);

    // Without NPUs (driver absent) the chip id answers "not supported".
    g_board_details.npu_flag = 0;
    vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
    EXPECT_EQ(vcmi_get_device_type(0, 0, &type), VCMI_ERR_NOT_SUPPORT);
    // The missing driver affects only the chip; the CPU is still found by comparing the device
    // number with cpu_id.
    EXPECT_EQ(vcmi_get_device_type(0, 2, &type), VCMI_OK);
    EXPECT_EQ(type, VCMI_DEVICE_TYPE_CPU);

    // A card without an MCU (id -1) has no device 1.
    card.mcu_id = -1;
    // The answer is an invalid parameter, not "not supported", because device 1 now matches
    // neither a chip, the MCU nor the CPU.
    EXPECT_EQ(vcmi_get_device_type(0, 1, &type), VCMI_ERR_INVALID_PARA);
}

TEST_F(CardLibTest, CallsBeforeInit)
{
    // Starts as NPU so that the NONE expected below proves that the call wrote the output.
    vcmi_device_type type = VCMI_DEVICE_TYPE_NPU;
    EXPECT_EQ(vcmi_get_device_type(0, 0, &type), VCMI_OK);
    EXPECT_EQ(type, VCMI_DEVICE_TYPE_NONE);
    unsigned int logic = 0;
    EXPECT_EQ(vcmi_get_device_logic_id(&logic, 0, 0), VCMI_ERR_NOT_INIT);
    EXPECT_TRUE(LogLines("LOG_ERR").empty()) << "neither logs";

    int cards[4], num = 0, value = 5, mcu = 0, cpu = 0;
    // Calls made too early do not share one error code: the card list answers with an internal
    // error, while several others below answer VCMI_ERR_NOT_INIT.
    EXPECT_EQ(vcmi_get_card_list(&num, cards, 4), VCMI_ERR_INTERNAL);
    EXPECT_NE(LogLines("LOG_ERR").back().find("]:vcmi is not init.\r"), std::string::npos);
    EXPECT_EQ(vcmi_check_card_id(0), VCMI_ERR_NOT_INIT);
    // The sign of the card id is tested before the init flag, so -1 is an invalid parameter even
    // now.
    EXPECT_EQ(vcmi_check_card_id(-1), VCMI_ERR_INVALID_PARA);
    EXPECT_EQ(vcmi_get_card_board_id(0, &value), VCMI_ERR_NOT_INIT);
    EXPECT_EQ(vcmi_get_board_id_pos_in_card(0, &value), VCMI_ERR_NOT_INIT);
    // This message carries a newline of its own ahead of the CR LF, which would split it in
    // LogLines, so the raw file is searched instead.
    EXPECT_NE(root.ReadFile("/var/log/cardtools_LOG_ERR.log").find("]:not init.\n\r\n"), std::string::npos);
    EXPECT_EQ(vcmi_get_elabel_pos_in_card(0, &value), VCMI_ERR_NOT_INIT);
    char key[64];
    EXPECT_EQ(vcmi_get_card_pcie_info(0, key, sizeof(key)), VCMI_ERR_NOT_INIT);
    // The device counts are answered from the empty table without an error, so a caller cannot
    // tell from the return code that the library has not started.
    EXPECT_EQ(vcmi_get_device_num_in_card(0, &value), VCMI_OK);
    EXPECT_EQ(value, 0);
    value = 9;
    EXPECT_EQ(vcmi_get_device_id_in_card(0, &value, &mcu, &cpu), VCMI_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(mcu, -1);
    EXPECT_EQ(cpu, -1);
    value = 9;
    EXPECT_EQ(vcmi_get_fault_device_num_in_card(0, &value), VCMI_OK);
    EXPECT_EQ(value, 9) << "left as it was";
    EXPECT_EQ(vcmi_get_card_slot_id(0, &value), VCMI_ERR_INTERNAL);

    // With chips in the table the type search runs even before init.
    g_board_details.device_count = 1;
    g_board_details.card_count = 1;
    g_board_details.cards[0].chip_count = 1;
    // -1 stands for a card without MCU or CPU; 0 would be a valid device number.
    g_board_details.cards[0].mcu_id = -1;
    g_board_details.cards[0].cpu_id = -1;
    EXPECT_EQ(vcmi_get_device_type(0, 0, &type), VCMI_OK);
    EXPECT_EQ(type, VCMI_DEVICE_TYPE_NPU);
    // The logic id lookup does ask for the init flag, so it still refuses although the table now
    // holds a chip.
    EXPECT_EQ(vcmi_get_device_logic_id(&logic, 0, 0), VCMI_ERR_NOT_INIT);
}

TEST_F(CardLibTest, CardListArguments)
{
    ASSERT_EQ(vcmi_init(), VCMI_OK);
    int cards[2] = {-5, -5};
    int num = -5;
    // Two cards do not fit into a list of one. The call fails as a whole instead of cutting the
    // list, and the count is left alone as well.
    EXPECT_EQ(vcmi_get_card_list(&num, cards, 1), VCMI_ERR_INVALID_PARA);
    EXPECT_EQ(num, -5);
    EXPECT_EQ(cards[0], -5) << "a short list is left unwritten";
    EXPECT_EQ(vcmi_get_card_list(&num, cards, 0), VCMI_ERR_INVALID_PARA);
    EXPECT_NE(LogLines("LOG_ERR").back().find("input para list_len is invalid, list_len=0."), std::string::npos);
    EXPECT_EQ(vcmi_get_card_list(nullptr, cards, 2), VCMI_ERR_INVALID_PARA);
    // A list exactly as long as the number of cards is enough.
    EXPECT_EQ(vcmi_get_card_list(&num, cards, 2), VCMI_OK);
}

TEST_F(CardLibTest, SlotAndFaultCountPermissions)
{
    ASSERT_EQ(vcmi_init(), VCMI_OK);
    int slot = 0;
    EXPECT_EQ(vcmi_get_card_pcie_slot(1, &slot), VCMI_OK);
    EXPECT_EQ(slot, 1);

    g_vcmiEnv.container = 1;  // finch: root on a physical machine only
    EXPECT_EQ(vcmi_get_card_pcie_slot(1, &slot), VCMI_ERR_NO_PERMISSION);
    // A refused call overwrites its output with -1, unlike the card list call, which leaves its
    // outputs as they were.
    EXPECT_EQ(slot, -1);
    auto op = LogLines("LOG_OP");
    // Only the refusal is in the operation log; the permitted call before it left no line there.
    ASSERT_EQ(op.size(), 1u);
    EXPECT_NE(op[0].find("vcmi_get_card_pcie_slot,"), std::string::npos);
    EXPECT_NE(op[0].find("]:Operation not permitted, only root user int physical machine can call this api.\r"),
              std::string::npos);

    int faults = 7;
    EXPECT_EQ(vcmi_get_fault_device_num_in_card(0, &faults), VCMI_OK) << "finch may ask in a container";
    EXPECT_EQ(faults, 0);
    // The permission rule depends on the chip kind in the table, so changing that field is enough
    // to have the same container refused.
    g_board_details.chip_kind = VCMI_CHIP_LARK;
    EXPECT_EQ(vcmi_get_fault_device_num_in_card(0, &faults), VCMI_ERR_NO_PERMISSION);
    EXPECT_EQ(faults, -1);
    EXPECT_NE(LogLines("LOG_OP").back().find("]:Operation not permitted, this api cannot be called in docker.\r"),
              std::string::npos);
    // Outside a container the permission check passes, and the call gets as far as rejecting card
    // 5.
    g_vcmiEnv.container = 0;
    EXPECT_EQ(vcmi_get_fault_device_num_in_card(5, &faults), VCMI_ERR_INVALID_PARA);

    g_board_details.board_type = VCMI_INIT_MODE_SOC;
    // This is decided by the board type: the same card and slot were answered at the top of the
    // test on the card host.
    EXPECT_EQ(vcmi_get_card_pcie_slot(1, &slot), VCMI_ERR_NOT_SUPPORT);
    EXPECT_EQ(slot, -1);
}

TEST_F(CardLibTest, UnrecognisedBoardFailsTheStart)
{
    std::string other(card_test::kTwoCardMachine);
    // Changes both cards. The loop ends because the new text no longer contains the searched one,
    // and the MCU sections keep their board_id = 177.
    for (size_t at = other.find("board_id = 151"); at != std::string::npos; at = other.find("board_id = 151")) {
        other.replace(at, 14, "board_id = 152");
    }
    UseMachine(other);
    EXPECT_EQ(vcmi_init(), VCMI_ERR_INTERNAL);
    EXPECT_EQ(vcmi_get_init_flag(), 0);
    EXPECT_EQ(vcmi_get_init_mode(), VCMI_UNDETERMINED);
    EXPECT_NE(LogLines("LOG_ERR").back().find("vcmi_board_init failed. err is -8005"), std::string::npos);
}

TEST_F(CardLibTest, DriverFailureAtStartIsConverted)
{
    // Set after the fixture has built the machine and before the start, so that the forced code 51
    // meets vcmi_init, which returns a library error in its place.
    testsupport::ScopedEnv forced("ZENTRA_SIM_FORCE", std::string("drvGetPlatformInfo=51"));
    EXPECT_EQ(vcmi_init(), VCMI_ERR_NOT_INIT);
    EXPECT_EQ(vcmi_get_init_flag(), 0);
}

TEST_F(CardLibTest, TableDefaultsBeforeDetection)
{
    // Spoils a count and a record first, so that the zeros expected at the end show that the card
    // records are cleared as well as the header.
    g_board_details.card_count = 5;
    g_board_details.cards[0].card_id = 9;
    vcmi_init_board_details();
    EXPECT_EQ(vcmi_get_init_mode(), 255);
    EXPECT_EQ(vcmi_get_sub_type(), 255);
    EXPECT_EQ(vcmi_get_product_type_id(), 255);
    EXPECT_EQ(vcmi_get_chip_kind(), 255);
    EXPECT_EQ(vcmi_get_system_board_id(), 65535);
    EXPECT_EQ(g_board_details.bom_id, 65535);
    // Starts at 1 rather than at an "unknown" value, unlike most of the header fields checked
    // here.
    EXPECT_EQ(vcmi_get_chips_per_card(), 1);
    EXPECT_EQ(vcmi_get_mcu_access_mode(), 255);
    EXPECT_EQ(vcmi_board_has_mcu(), 0);
    EXPECT_EQ(g_board_details.card_count, 0);
    EXPECT_EQ(g_board_details.cards[0].card_id, 0);
}

TEST_F(CardLibTest, SortIsSignedAndStable)
{
    vcmi_init_board_details();
    g_board_details.card_count = 3;
    int ids[] = {3, -1, 0};
    for (int i = 0; i < 3; ++i) {
        g_board_details.cards[i].card_id = ids[i];
    }
    // Bound to position 2 of the table, not to the card with id 0. After the sort that card is at
    // position 1, which is why the checks below use a new reference.
    vcmi_card_record &c = g_board_details.cards[2];
    c.chip_count = 3;
    c.devices[0].logic_id = 7;
    // An unsigned comparison would put this id last; the expected order is -1, 2, 7.
    c.devices[1].logic_id = 0xffffffffu;  // -1 as a signed number
    c.devices[2].logic_id = 2;
    vcmi_sort_board_details();
    EXPECT_EQ(g_board_details.cards[0].card_id, -1);
    EXPECT_EQ(g_board_details.cards[1].card_id, 0);
    EXPECT_EQ(g_board_details.cards[2].card_id, 3);
    const vcmi_card_record &sorted = g_board_details.cards[1];
    // The devices are ordered within their card, and they move along with it when the cards are
    // sorted.
    EXPECT_EQ(sorted.devices[0].logic_id, 0xffffffffu);
    EXPECT_EQ(sorted.devices[1].logic_id, 2u);
    EXPECT_EQ(sorted.devices[2].logic_id, 7u);
}

TEST(BoardPredicates, BoardIdRangesRemapAndProductNames)
{
    // This test has no fixture, so it brings the global table to a known state itself.
    VcmiResetStateForTests();
    // A plain range test does not fit the rows: 2150 is accepted although it is above 249. Its
    // last three digits are 150, while those of the rejected 1250 are 250.
    const struct {
        int boardId;
        int expected;
    } ids[] = {{150, 1}, {249, 1}, {250, 0}, {1250, 0}, {2150, 1}, {149, 0}};
    for (const auto &r : ids) {
        g_board_details.board_id = r.boardId;
        EXPECT_EQ(vcmi_board_id_is_150_to_249(), r.expected) << r.boardId;
    }
    // The rows agree with the index modulo 4, plus 4 for an odd chip: index 2 with chip 1 gives 2
    // + 4 = 6, and index 5 with chip 0 gives 1.
    const struct {
        int index, chip, expected;
    } remap[] = {{2, 1, 6}, {5, 0, 1}, {5, 1, 5}, {2, 0, 2}, {3, 3, 7}, {4, 0, 0}};
    for (const auto &r : remap) {
        EXPECT_EQ(vcmi_remap_card_id_by_chip_parity(r.index, r.chip), r.expected) << r.index << "/" << r.chip;
    }
    EXPECT_EQ(vcmi_is_main_board_24_25(24), 1);
    EXPECT_EQ(vcmi_is_main_board_24_25(26), 0);

    EXPECT_STREQ(vcmi_product_name_by_type(15), "Borea 750 R6");
    EXPECT_STREQ(vcmi_product_name_by_type(0), "Borea 410 Module 6200");
    // Type 6, which the fixture's cards get, has no name by type alone. Such a card is named from
    // its board id together with the MCU's board id, as with 151 and 177 below.
    EXPECT_EQ(vcmi_product_name_by_type(6), nullptr);
    EXPECT_STREQ(vcmi_product_name_by_board_ids(151, 177), "Borea 630N Pair");
    EXPECT_STREQ(vcmi_product_name_by_board_ids(104, 175), "Borea 630M Max");
    EXPECT_EQ(vcmi_product_name_by_board_ids(151, 171), nullptr);

    // Neither value decides alone: board 200 is switchless with a lark chip but not with a wren
    // chip, and among heron boards 6 is while 2 is not.
    const struct {
        int chip, board, switchless;
    } sw[] = {{VCMI_CHIP_LARK, 200, 1}, {VCMI_CHIP_LARK, 1, 0},  {VCMI_CHIP_FINCH, 151, 1},
              {VCMI_CHIP_HERON, 6, 1},  {VCMI_CHIP_HERON, 2, 0}, {VCMI_CHIP_EGRET, 17, 1},
              {VCMI_CHIP_EGRET, 41, 0}, {VCMI_CHIP_CRANE, 179, 1}, {VCMI_CHIP_WREN, 200, 0}};
    for (const auto &r : sw) {
        g_board_details.chip_kind = r.chip;
        g_board_details.board_id = r.board;
        EXPECT_EQ(vcmi_is_switchless_card(), r.switchless) << r.chip << "/" << r.board;
    }
    VcmiResetStateForTests();
}

}  // namespace
