/*
 * Checks how a simulated machine and an optional board configuration file turn into the five
 * values that describe a board. A test writes a machine description into the temporary host tree,
 * runs detection over the ids the driver lists, and reads the values back through the library's
 * getters as one Header. The detected values are process-wide state, so the loop that compares
 * them row by row resets the library first. Other tests go straight to single steps: reading the
 * file, mapping board ids, and deriving the product type again after a start.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "card_fixture.h"

namespace {

using card_test::CardLibTest;
using testsupport::ScopedEnv;

// One chip on an endpoint host (or on the device itself with "rc").
std::string OneChip(const std::string &platform, const std::string &chipKeys, const std::string &extra = "")
{
    // chipKeys land in the [card 0] section, and extra follows the keys of [chip 0]. A bare key in
    // extra, such as pci_vendor = 0x8086, therefore belongs to the chip, while an extra that
    // starts with [i2c 0] opens a section of its own.
    return "[machine]\nplatform = " + platform + "\n[card 0]\nslot = 0\npci_vendor = 0x1e2d\n" + chipKeys +
           "\n[chip 0]\ncard = 0\npci_address = 0000:81:00.0\n" + extra;
}

struct Header {
    int boardType;
    int subType;
    int productType;
    int chipKind;
    int boardId;
};

bool operator==(const Header &a, const Header &b)
{
    return a.boardType == b.boardType && a.subType == b.subType && a.productType == b.productType &&
           a.chipKind == b.chipKind && a.boardId == b.boardId;
}

// EXPECT_EQ prints a mismatch through this operator. It has to sit in the namespace of Header so
// that argument-dependent lookup finds it from inside GoogleTest.
std::ostream &operator<<(std::ostream &os, const Header &h)
{
    return os << "{" << h.boardType << "/" << h.subType << " product " << h.productType << " chip " << h.chipKind
              << " board " << h.boardId << "}";
}

Header CurrentHeader()
{
    return Header{vcmi_get_init_mode(), vcmi_get_sub_type(), vcmi_get_product_type_id(), vcmi_get_chip_kind(),
                  vcmi_get_system_board_id()};
}

class BoardDetectTest : public CardLibTest {
protected:
    void SetUp() override
    {
        CardLibTest::SetUp();
        root.WriteFile("/dev/i2c-0", "");
    }

    // Detection over the driver's own device list.
    int Detect()
    {
        int ids[VCMI_MAX_DEVICE_LIST] = {0};
        int count = 0;
        int ret = vcmi_get_npu_device_list(ids, VCMI_MAX_DEVICE_LIST, &count);
        // A failed listing is returned before detection starts, so an error from Detect() can come
        // from either step.
        if (ret != VCMI_OK) {
            return ret;
        }
        return vcmi_init_board_type(ids, count);
    }

    // Held as a member so that the setting is in force before SetUp and until after TearDown.
    ScopedEnv sleepScale{"ZENTRA_SLEEP_SCALE", std::string("0")};
};

TEST_F(BoardDetectTest, BoardKindsFromTheirHosts)
{
    struct Case {
        const char *name;
        std::string machine;
        // nullopt means that the tree holds no configuration file at all, which is a different
        // case from an empty one.
        std::optional<std::string> boardCfg;
        Header header;
    };
    // The heron row gives board id 0x210, which is 528, and expects 33 (0x21, the last hex digit
    // dropped); the finch and egret rows expect their ids unchanged. The wren rows keep 50200,
    // although vcmi_normalize_board_id maps both 50150 and 50249 to 70. Boards settled by the file
    // expect 65535, the value the id has before detection. The last two rows match no known board
    // but still keep the id that was read, and the egret row its chip kind too.
    const Case cases[] = {
        {"PCIe card host", OneChip("ep", "board_id = 151\npci_device = 0xd500"), std::nullopt,
         {VCMI_INIT_MODE_CARD, 2, 6, VCMI_CHIP_FINCH, 151}},
        {"server of heron chips", OneChip("ep", "board_id = 0x210\npci_device = 0xd801"), std::nullopt,
         {VCMI_INIT_MODE_SERVER, 3, 11, VCMI_CHIP_HERON, 33}},
        {"egret rack server", OneChip("ep", "board_id = 60\npci_device = 0xd802"), std::nullopt,
         {VCMI_INIT_MODE_SERVER, 3, 18, VCMI_CHIP_EGRET, 60}},
        {"wren SoC board", OneChip("rc", "board_id = 50200"), std::nullopt,
         {VCMI_INIT_MODE_SOC, 0, 15, VCMI_CHIP_WREN, 50200}},
        {"finch SoC board", OneChip("rc", "board_id = 455"), std::nullopt,
         {VCMI_INIT_MODE_SOC, 0, 14, VCMI_CHIP_FINCH, 455}},
        {"lark SoC board with coded expander", OneChip("rc", "board_id = 3", "[i2c 0]\nexpander.0x20 = 206 0x1b\n"),
         std::nullopt, {VCMI_INIT_MODE_SOC, 1, 0, VCMI_CHIP_LARK, 3}},
        {"lark SoC board", OneChip("rc", "board_id = 3", "[i2c 0]\nexpander.0x20 = 0x10 0\n"), std::nullopt,
         {VCMI_INIT_MODE_SOC, 0, 0, VCMI_CHIP_LARK, 3}},
        {"lark SoC board without expander", OneChip("rc", "board_id = 3"), std::nullopt,
         {VCMI_INIT_MODE_SOC, 0, 0, VCMI_CHIP_LARK, 3}},
        {"glint model board", OneChip("rc", "board_id = 50200"), std::string("x=1\nboard_type=glint_v2\n"),
         {VCMI_INIT_MODE_MODEL, 2, 0, VCMI_CHIP_LARK, 65535}},
        {"station board", OneChip("rc", "board_id = 50200"), std::string("board_type=station\n"),
         {VCMI_INIT_MODE_MODEL, 1, 0, VCMI_CHIP_LARK, 65535}},
        {"B750 R6 is told by its chip", OneChip("rc", "board_id = 50200"), std::string("board_type=B750_R6\n"),
         {VCMI_INIT_MODE_SOC, 0, 15, VCMI_CHIP_WREN, 50200}},
        {"key inside a line", OneChip("rc", "board_id = 50200"), std::string("old_board_type=glint\n"),
         {VCMI_INIT_MODE_SOC, 0, 15, VCMI_CHIP_WREN, 50200}},
        {"lark model board", OneChip("ep", "board_id = 4\npci_device = 0xd100"), std::nullopt,
         {VCMI_INIT_MODE_MODEL, 0, 0, VCMI_CHIP_LARK, 4}},
        {"unknown egret board", OneChip("ep", "board_id = 41\npci_device = 0xd802"), std::nullopt,
         {VCMI_UNDETERMINED, VCMI_UNDETERMINED, VCMI_UNDETERMINED, VCMI_CHIP_EGRET, 41}},
        {"foreign vendor", OneChip("ep", "board_id = 151\npci_device = 0xd500", "pci_vendor = 0x8086\n"), std::nullopt,
         {VCMI_UNDETERMINED, VCMI_UNDETERMINED, VCMI_UNDETERMINED, VCMI_UNDETERMINED, 151}},
    };
    for (const Case &c : cases) {
        // Detection stores its result in the library's global record, so without this reset a row
        // could pass on values left by the row before.
        VcmiResetStateForTests();
        UseMachine(c.machine);
        // Takes away the file of the previous row; a leftover board_type=station would decide the
        // next board.
        root.Remove("/run/board_cfg.ini");
        if (c.boardCfg) {
            root.WriteFile("/run/board_cfg.ini", *c.boardCfg);
        }
        // Called() searches the whole call log, so the log must hold this row's driver calls
        // alone.
        root.Remove("/sim/calls");
        // Detection reports success even for the rows whose type stays undetermined; turning that
        // into an error is left to vcmi_init.
        EXPECT_EQ(Detect(), VCMI_OK) << c.name;
        EXPECT_EQ(CurrentHeader(), c.header) << c.name;
        // Subtype 0 is excluded because the lark model board is also of the MODEL type but is
        // recognised through the driver. That leaves the glint and station rows.
        if (c.header.boardType == VCMI_INIT_MODE_MODEL && c.header.subType != 0) {
            EXPECT_FALSE(Called("drvGetPlatformInfo")) << c.name << ": the file decides alone";
        }
    }
}

TEST_F(BoardDetectTest, UnknownBoardFailsTheStart)
{
    // The same machine as the unknown egret row above, for which detection alone returns VCMI_OK.
    UseMachine(OneChip("ep", "board_id = 41\npci_device = 0xd802"));
    EXPECT_EQ(vcmi_init(), VCMI_ERR_INTERNAL);
    EXPECT_EQ(vcmi_get_init_flag(), 0);
}

TEST_F(BoardDetectTest, PcieCardHostStarts)
{
    ASSERT_EQ(vcmi_init(), VCMI_OK);  // the fixture's two pair cards
    // The parentheses around Header{...} keep the preprocessor from taking the commas inside the
    // braces as macro argument separators.
    EXPECT_EQ(CurrentHeader(), (Header{VCMI_INIT_MODE_CARD, 2, 6, VCMI_CHIP_FINCH, 151}));
    EXPECT_EQ(vcmi_get_chips_per_card(), 2);
}

TEST_F(BoardDetectTest, ExpanderReadOfLarkSocBoards)
{
    UseMachine(OneChip("rc", "board_id = 3", "[i2c 0]\nexpander.0x20 = 207 0x1b\n"));
    testsupport::ScopedEnv bus("ZENTRA_SIM_I2C_LOG", root.Path("/sim/bus"));
    ASSERT_EQ(Detect(), VCMI_OK);
    EXPECT_EQ(vcmi_get_sub_type(), 1);
    // The read is a write of register address 0 followed by a read of two bytes; 207 is 0xcf,
    // hence "cf 1b".
    EXPECT_EQ(root.ReadLines("/sim/bus"),
              (std::vector<std::string>{"i2c-0 0x20 write 1: 00", "i2c-0 0x20 read 2: cf 1b"}));

    UseMachine(OneChip("rc", "board_id = 3"));
    ASSERT_EQ(Detect(), VCMI_OK) << "an unreadable expander is no failure";
    auto err = LogLines("LOG_ERR");
    // The failed read leaves at least two error lines, and the last one comes from the caller that
    // goes on without the expander.
    ASSERT_GE(err.size(), 2u);
    EXPECT_NE(err.back().find("vcmi_get_board_type_by_i2c ret is -8005"), std::string::npos);
}

TEST_F(BoardDetectTest, ConfigurationFileResults)
{
    EXPECT_EQ(vcmi_get_board_type_by_config(), VCMI_ERR_OPEN_FILE) << "no file";
    root.WriteFile("/run/board_cfg.ini", "");
    EXPECT_EQ(vcmi_get_board_type_by_config(), VCMI_ERR_OPEN_FILE) << "empty";
    EXPECT_NE(LogLines("LOG_ERR").back().find("call fread failed.read_count=0"), std::string::npos);
    root.WriteFile("/run/board_cfg.ini", "board=1\n");
    EXPECT_EQ(vcmi_get_board_type_by_config(), VCMI_ERR_OPEN_FILE) << "no key";
    // The key is present here but its value is no known name: one extra letter after B750_R6 is
    // enough. That gives a different error from a missing key.
    root.WriteFile("/run/board_cfg.ini", "board_type=B750_R6x\n");
    EXPECT_EQ(vcmi_get_board_type_by_config(), VCMI_ERR_INTERNAL);
    // The 1100 filler characters and the newline put the key at offset 1101, past the part that is
    // read, so the result is the same as for a file without the key.
    root.WriteFile("/run/board_cfg.ini", std::string(1100, '#') + "\nboard_type=glint\n");
    EXPECT_EQ(vcmi_get_board_type_by_config(), VCMI_ERR_OPEN_FILE) << "only the first 1023 bytes count";
}

TEST_F(BoardDetectTest, LarkModelBoardConsultsTheFileAgain)
{
    UseMachine(OneChip("ep", "board_id = 4\npci_device = 0xd100"));
    // B750_R6 in the file leaves the decision to the driver, so detection gets as far as the lark
    // model board. The file's result is then only logged at info level, and the detected type
    // stands.
    root.WriteFile("/run/board_cfg.ini", "board_type=B750_R6\n");
    ASSERT_EQ(Detect(), VCMI_OK);
    EXPECT_EQ(CurrentHeader(), (Header{VCMI_INIT_MODE_MODEL, 0, 0, VCMI_CHIP_LARK, 4}));
    bool logged = false;
    for (const std::string &l : LogLines("LOG_INFO")) {
        logged = logged || l.find("vcmi_get_board_type_by_config ret is -8005") != std::string::npos;
    }
    EXPECT_TRUE(logged);
}

TEST_F(BoardDetectTest, DriverFailuresEndDetection)
{
    struct Case {
        const char *platform;
        const char *force;
        int result;
    };
    // Driver codes are translated rather than passed through, and the result depends on the code:
    // 17 has an error of its own, while 7 and 3 become general library errors.
    const Case cases[] = {
        {"ep", "drvGetPlatformInfo=17", VCMI_ERR_DRIVER_17},
        {"rc", "vsmi_get_board_info=7", VCMI_ERR_INTERNAL},
        {"ep", "vsmi_get_pcie_info_v2=3", VCMI_ERR_INVALID_PARA},
    };
    for (const Case &c : cases) {
        UseMachine(OneChip(c.platform, "board_id = 151\npci_device = 0xd500"));
        // Lives for one pass of the loop, so each row runs with its own forced failure and no
        // other.
        ScopedEnv forced("ZENTRA_SIM_FORCE", std::string(c.force));
        EXPECT_EQ(Detect(), c.result) << c.force;
    }
}

TEST(BoardIdNormalization, Ranges)
{
    // The rows sit on both sides of each border. For example 50149 gives 66, 50150 and 50249 give
    // 70, and 50250 comes back unchanged.
    const int cases[][2] = {
        {0, 0},          {10099, 10099},  {10100, 66},     {50149, 66}, {50150, 70}, {50249, 70},
        {50250, 50250},  {51099, 51099},  {51100, 69},     {51249, 69}, {51250, 66}, {99249, 66},
        {99250, 99250},  {401, 401},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(vcmi_normalize_board_id(c[0]), c[1]) << c[0];
    }
}

// After a reset the tool derives the header again from one chip; its board
// id is taken as the driver says it.
TEST_F(BoardDetectTest, ProductTypeFromOneChip)
{
    // The start fills the card table from the finch machine. The table stays in place when the
    // machine is swapped below, so card 1, device 0 still leads to a chip.
    ASSERT_EQ(vcmi_init(), VCMI_OK);
    std::string heron = std::string(card_test::kTwoCardMachine);
    size_t at = heron.find("pci_device = 0xd500");
    // find() stops at the first match, so only [card 0] becomes a heron card. It sits in slot 1
    // and is therefore card 1 in the calls below. The counts 19 and 14 are the lengths of the
    // replaced texts.
    heron.replace(at, 19, "pci_device = 0xd801");
    heron.replace(heron.find("board_id = 151"), 14, "board_id = 3");
    UseMachine(heron);
    vcmi_init_product_type_inner(1, 0);
    // Board id 3 stays 3, whereas detection of the heron server above turned 0x210 into 33.
    EXPECT_EQ(CurrentHeader(), (Header{VCMI_INIT_MODE_CARD, 2, 8, VCMI_CHIP_HERON, 3}));

    ScopedEnv forced("ZENTRA_SIM_FORCE", std::string("vsmi_get_pcie_info_v2=7"));
    vcmi_init_product_type_inner(1, 0);
    EXPECT_EQ(vcmi_get_init_mode(), VCMI_UNDETERMINED) << "goes on with an empty record";
}

}  // namespace
