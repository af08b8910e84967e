/*
 * Runs the library's MCU queries and settings against the simulated MCU, over driver passthrough
 * or SMBus. A test describes the MCU with UseMcu, may move it to the bus with UseSmbus, calls the
 * vcmi functions, and then checks the returned values, the recorded frames and the library's log.
 * Passthru lists the frames that went through the driver, while BusLog and SmbusFrames list those
 * on the bus. Several tests write the board kind straight into g_board_details, so later steps of
 * the same test run with whatever the earlier ones left there.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mcu_fixture.h"

namespace {

using card_test::McuLibTest;
using testsupport::ScopedEnv;

// Runs each of its tests twice with the same expectations, so a reading may not depend on the
// transport that carried it.
class McuReadingsTest : public McuLibTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        McuLibTest::SetUp();
        if (GetParam()) {
            UseSmbus();
        }
    }
};

// Bool() yields false, then true; the lambda turns that into a readable suffix, so a failing run
// names its transport.
INSTANTIATE_TEST_SUITE_P(Transports, McuReadingsTest, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Smbus" : "Passthrough"; });

TEST_P(McuReadingsTest, SensorsAndIdentityAreTheSimulatedValues)
{
    int temperature = 0;
    ASSERT_EQ(vcmi_mcu_get_temperature(0, &temperature), VCMI_OK);
    // 0xFFF6 is 65526, and 65526 - 65536 = -10; a reading widened without its sign would show
    // 65526 here.
    EXPECT_EQ(temperature, -10) << "0xFFF6 is a signed 16-bit reading";
    unsigned int voltage = 0;
    ASSERT_EQ(vcmi_mcu_get_voltage(0, &voltage), VCMI_OK);
    EXPECT_EQ(voltage, 1210u);
    unsigned int health = 0;
    ASSERT_EQ(vcmi_mcu_get_health(0, &health), VCMI_OK);
    EXPECT_EQ(health, 1u);
    int power = 0;
    ASSERT_EQ(vcmi_mcu_get_power_info(0, &power), VCMI_OK);
    EXPECT_EQ(power, 315);
    unsigned short type = 0;
    ASSERT_EQ(vcmi_mcu_get_mcu_type_id(0, &type), VCMI_OK);
    EXPECT_EQ(type, 0x0102);

    struct vcmi_board_info board;
    // The fill makes untouched fields recognisable: slot_id must still read 0xeeeeeeee, because
    // this query fills the three ids only and leaves the slot to the caller.
    std::memset(&board, 0xee, sizeof(board));
    ASSERT_EQ(vcmi_mcu_get_board_info(0, &board), VCMI_OK);
    EXPECT_EQ(board.board_id, 177u);
    EXPECT_EQ(board.pcb_id, 2u);
    EXPECT_EQ(board.bom_id, 1u);
    EXPECT_EQ(board.slot_id, 0xeeeeeeeeu) << "not written";
}

TEST_P(McuReadingsTest, FailuresAndMissingObjects)
{
    // Only the voltage is described, so the temperature and board id queries find no object on
    // either transport.
    UseMcu("voltage = 1\n");
    int temperature = 5;
    EXPECT_EQ(vcmi_mcu_get_temperature(0, &temperature), VCMI_ERR_INTERNAL) << "every channel failure is -8005";
    // The caller's value survives a failed query.
    EXPECT_EQ(temperature, 5);
    struct vcmi_board_info board{};
    EXPECT_NE(vcmi_mcu_get_board_info(0, &board), VCMI_OK);
    bool named = false;
    for (const std::string &l : LogLines("LOG_ERR")) {
        named = named || l.find("get mcu board id fail.ret is") != std::string::npos;
    }
    EXPECT_TRUE(named);
}

TEST_F(McuLibTest, ArgumentAndBoardChecks)
{
    EXPECT_EQ(vcmi_mcu_get_board_id(0, nullptr), VCMI_ERR_INVALID_PARA);
    EXPECT_EQ(vcmi_mcu_get_temperature(0, nullptr), VCMI_ERR_INVALID_PARA);
    EXPECT_EQ(vcmi_mcu_get_power_info(0, nullptr), VCMI_ERR_INVALID_PARA);
    int power = 0;
    EXPECT_EQ(vcmi_mcu_get_power_info(7, &power), VCMI_ERR_INVALID_PARA) << "no card 7";
    struct vcmi_board_info board{};
    EXPECT_EQ(vcmi_mcu_get_board_info(-1, &board), VCMI_ERR_INVALID_PARA);
    unsigned char temps[8];
    int count = 0;
    EXPECT_EQ(vcmi_mcu_get_chip_temperature(0, temps, 0, &count), VCMI_ERR_INVALID_PARA);

    g_board_details.chip_kind = VCMI_CHIP_EGRET;
    EXPECT_EQ(vcmi_mcu_get_power_info(0, &power), VCMI_ERR_NOT_SUPPORT) << "egret cards report no MCU power";
    g_board_details.chip_kind = VCMI_CHIP_FINCH;
    // Without an MCU the board test comes before the argument tests: the null buffer of length 0
    // below answers "not supported", although length 0 was an invalid parameter while the flag was
    // set.
    g_board_details.mcu_flag = 0;
    EXPECT_EQ(vcmi_mcu_get_board_info(0, &board), VCMI_ERR_NOT_SUPPORT);
    EXPECT_EQ(vcmi_mcu_get_chip_temperature(0, nullptr, 0, &count), VCMI_ERR_NOT_SUPPORT) << "tested first";
    EXPECT_EQ(vcmi_mcu_set_customized_info(0, "x", 1), VCMI_ERR_NOT_SUPPORT);
    // Covers the whole test: neither the argument refusals nor the board refusals got as far as
    // the driver.
    EXPECT_FALSE(Called("vsmi_passthru_mcu"));
}

TEST_F(McuLibTest, ChipTemperaturesAndChipInfo)
{
    UseMcu("chip_temperature = 41 43 40\n");
    unsigned char temps[16] = {0};
    int count = 0;
    ASSERT_EQ(vcmi_mcu_get_chip_temperature(0, temps, sizeof(temps), &count), VCMI_OK);
    // The count is the number of readings the MCU returned, not the 16 bytes of room offered.
    EXPECT_EQ(count, 3);
    EXPECT_EQ(temps[1], 43);

    struct vcmi_chip_info_v2 chip{};
    ASSERT_EQ(vcmi_mcu_get_chip_info(0, &chip), VCMI_OK);
    EXPECT_STREQ(chip.chip_type, "mcu");
    EXPECT_STREQ(chip.chip_name, "MCU");
    EXPECT_STREQ(chip.chip_ver, "Rev1");
}

// Monitor enable and boot selection address the MCU device only, on their
// own board kinds.
TEST_F(McuLibTest, DeviceAndBoardRestrictedSwitches)
{
    UseSmbus();
    // The bus number given here is the one the frames must use, seen as i2c-6 in the log lines
    // below.
    UseMcu("bus = 6\nmonitor_enable = 1\nboot_sel = 2\n");
    unsigned int value = 0;
    EXPECT_EQ(vcmi_mcu_get_monitor_enable(0, 2, &value), VCMI_ERR_NOT_SUPPORT) << "a pair card is no station board";
    EXPECT_EQ(vcmi_mcu_set_boot_sel(0, 2, 1), VCMI_ERR_NOT_SUPPORT) << "boot selection is wren's";
    EXPECT_EQ(vcmi_mcu_set_disk_power(0, 2, 1), VCMI_ERR_NOT_SUPPORT);
    // The three refusals are decided from the board kind alone, before any bus traffic.
    EXPECT_TRUE(BusLog().empty());

    g_board_details.chip_kind = VCMI_CHIP_WREN;
    EXPECT_EQ(vcmi_mcu_get_boot_sel(0, 0, &value), VCMI_ERR_NOT_SUPPORT) << "device 0 is a chip";
    EXPECT_EQ(vcmi_mcu_get_boot_sel(0, 3, &value), VCMI_ERR_INVALID_PARA) << "no device 3";
    ASSERT_EQ(vcmi_mcu_get_boot_sel(0, 2, &value), VCMI_OK);
    EXPECT_EQ(value, 2u);
    // Only the low byte travels: 0x101 is sent as 01, the last byte of the frame checked below.
    ASSERT_EQ(vcmi_mcu_set_boot_sel(0, 2, 0x101), VCMI_OK);
    ASSERT_EQ(vcmi_mcu_set_disk_power(0, 2, 1), VCMI_OK);
    // Each entry is flag, opcode, offset and length; flag 128 marks the last frame of a request,
    // and these requests fit in one.
    EXPECT_EQ(SmbusFrames(), (std::vector<std::string>{"128 1299 0 1", "128 1300 0 1", "128 22 0 2"}));
    auto log = BusLog();
    // Three requests leave two lines each, the write and then the read of the answer, so the
    // writes stand at indexes 0, 2 and 4. A write is a 12-byte header plus data, with opcode,
    // offset and length low byte first: 1300 is 0x0514 and appears as 14 05.
    ASSERT_EQ(log.size(), 6u) << "wren settings read the MCU's answer";
    EXPECT_EQ(log[2], "i2c-6 0x64 block-write 0x20 13: 80 00 14 05 00 00 00 00 01 00 00 00 01")
        << "the low byte of the value";
    EXPECT_EQ(log[4], "i2c-6 0x64 block-write 0x20 14: 80 00 16 00 00 00 00 00 02 00 00 00 01 0b");
    auto ops = LogLines("LOG_OP");
    ASSERT_FALSE(ops.empty());
    EXPECT_NE(ops.back().find("set disk power success. card_id=0, device_id=2, power_flag=1"), std::string::npos);

    UseMcu("monitor_enable = 1\n");
    g_board_details.chip_kind = VCMI_CHIP_LARK;
    // Board type MODEL with sub type 1 makes a station board, which the monitor query requires;
    // the same query was refused at the top of the test.
    g_board_details.board_type = VCMI_INIT_MODE_MODEL;
    g_board_details.sub_board_type = 1;
    ASSERT_EQ(vcmi_mcu_get_monitor_enable(0, 2, &value), VCMI_OK) << "a station board";
    EXPECT_EQ(value, 1u);
}

TEST_F(McuLibTest, CustomizedInformation)
{
    std::string text(255, 'c');
    ASSERT_EQ(vcmi_mcu_set_customized_info(0, text.c_str(), 255), VCMI_OK);
    auto calls = Passthru();
    // The text is preceded by 8 bytes of kind, length and CRC, so 255 + 8 = 263. Thirteen full
    // frames carry 260 bytes, and the fourteenth carries the last 3 at offset 260 with the end
    // flag 128.
    ASSERT_EQ(calls.size(), 14u) << "263 bytes in frames of 20";
    EXPECT_EQ(calls[13], "vsmi_passthru_mcu 0 0 128 0 1560 260 3 => 0");
    EXPECT_EQ(vcmi_mcu_set_customized_info(0, (text + "c").c_str(), 256), VCMI_ERR_INVALID_PARA);
    EXPECT_EQ(vcmi_mcu_set_customized_info(0, "", 0), VCMI_ERR_INVALID_PARA);

    // The check answers OK while the MCU holds no text and "no permission" once one is stored, so
    // OK means that nothing would be overwritten.
    UseMcu("customized_info =\n");
    EXPECT_EQ(vcmi_set_check_customized_is_exist(0), VCMI_OK);
    UseMcu("customized_info = rack 7\n");
    EXPECT_EQ(vcmi_set_check_customized_is_exist(0), VCMI_ERR_NO_PERMISSION);
    char buf[64] = {0};
    int len = 0;
    ASSERT_EQ(vcmi_mcu_get_customized_info(0, buf, sizeof(buf), &len), VCMI_OK);
    // The length leaves out the terminating zero.
    EXPECT_EQ(len, 6);
    EXPECT_STREQ(buf, "rack 7");
}

// The object travels as kind, length and CRC-16 of the text, then the text.
TEST_F(McuLibTest, CustomizedObjectLayoutOnTheBus)
{
    UseSmbus();
    ASSERT_EQ(vcmi_mcu_set_customized_info(0, "123456789", 9), VCMI_OK);
    auto log = BusLog();
    ASSERT_EQ(log.size(), 1u);
    // After the 12-byte header come 0x11 = 17 data bytes: kind 1 in four bytes, length 9 in two,
    // the CRC in two and the nine characters. "123456789" is the usual CRC check string; its
    // XMODEM CRC-16 is 0x31C3, sent low byte first as c3 31.
    EXPECT_EQ(log[0], "i2c-9 0x64 block-write 0x20 29: 80 00 18 06 00 00 00 00 11 00 00 00 "
                      "01 00 00 00 09 00 c3 31 31 32 33 34 35 36 37 38 39");
}

TEST_F(McuLibTest, LabelItemsWithDefaults)
{
    UseMcu("elabel.35 =\nelabel.33 = Zentra\nelabel.34 = Borea 630N Pair\n");
    struct vcmi_elabel_info_v2 label;
    // A non-zero fill shows that the texts are terminated by the library and that the reserve
    // field is left alone.
    std::memset(&label, 'z', sizeof(label));
    ASSERT_EQ(vcmi_mcu_get_elabel_info(0, &label), VCMI_OK);
    EXPECT_STREQ(label.serial_number, "NA") << "an empty reply";
    EXPECT_STREQ(label.manufacturer, "Zentra");
    EXPECT_STREQ(label.product_name, "Borea 630N Pair");
    EXPECT_STREQ(label.model, "NA") << "item 36 is not there";
    EXPECT_EQ(label.reserve[0], 'z');
}

TEST_F(McuLibTest, I2cCheckOnlyOnLarkCards)
{
    int words[6] = {0};
    EXPECT_EQ(vcmi_mcu_check_i2c(0, words, 6), VCMI_ERR_NOT_SUPPORT);
    EXPECT_FALSE(Called("vsmi_passthru_mcu"));
    EXPECT_FALSE(Called("vsmi_get_robin2mcu_heartbeat_status"));
    // A wrong word count is reported even on a card that does not support the check, so the
    // arguments are tested before the board kind.
    EXPECT_EQ(vcmi_mcu_check_i2c(0, words, 5), VCMI_ERR_INVALID_PARA);
    ScopedEnv user("ZENTRA_SIM_UID", std::string("1000"));
    // The user is read into the environment flags, so they must be computed again after the
    // simulated uid changes. The refusal then comes before the board test, since this card would
    // otherwise answer "not supported".
    vcmi_init_env_flags();
    EXPECT_EQ(vcmi_mcu_check_i2c(0, words, 6), VCMI_ERR_NO_PERMISSION);
}

TEST_F(McuLibTest, I2cCheckOfALarkCard)
{
    UseMachine(std::string("[machine]\nplatform = ep\n[card 0]\nslot = 0\nboard_id = 1\npci_vendor = 0x1e2d\n"
                           "pci_device = 0xd100\n" + std::string(card_test::kLarkSwitch) + "[chip 0]\ncard = 0\npci_address = 0000:81:00.0\nmcu_heartbeat = 1 4\n"
                           "[chip 1]\ncard = 0\npci_address = 0000:82:00.0\nmcu_heartbeat = 0 0\n"
                           "[mcu 0]\nperipheral_status = ROBIN0 ok ROBIN2 ok\n"));
    // The library keeps what it found at initialisation; it has to forget that and initialise
    // again to see the lark machine.
    VcmiResetStateForTests();
    ASSERT_EQ(vcmi_init(), VCMI_OK);
    ASSERT_TRUE(vcmi_is_card_mode() && vcmi_chip_is_lark());
    g_board_details.cards[0].devices[0].chip_slot = 1;
    g_board_details.cards[0].devices[1].chip_slot = 3;
    // Nines are no result value, so a word the check failed to write would stand out.
    int words[6] = {9, 9, 9, 9, 9, 9};
    testing::internal::CaptureStdout();
    ASSERT_EQ(vcmi_mcu_check_i2c(0, words, 6), VCMI_OK);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\tChecking... Please do not interrupt!\n");
    // The heartbeat stayed on slot 1 after the switch: slot 3's link failed.
    EXPECT_EQ(std::vector<int>(words, words + 6), (std::vector<int>{0, 1, 1, 0, 1, 0}));
    std::vector<std::string> frames;
    for (const std::string &l : Passthru()) {
        frames.push_back(l.substr(0, l.find(" =>")));
    }
    // Order matters here: opcode 22 goes out both before and after the opcode 23 request that
    // reads the peripheral status.
    EXPECT_EQ(frames, (std::vector<std::string>{"vsmi_passthru_mcu 0 1 0 0 1558 0 1",
                                                "vsmi_passthru_mcu 0 1 128 0 22 0 2",
                                                "vsmi_passthru_mcu 0 0 128 0 23 0 20",
                                                "vsmi_passthru_mcu 0 1 128 0 22 0 2"}));
}

}  // namespace
