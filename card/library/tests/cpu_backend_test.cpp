// The CPU device (device 3 of card 0) of station, glint and SoC boards,
// through the public queries and the back-end members. The card table is
// the MCU fixture's with the board kind changed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "elabel_image.h"
#include "mcu_fixture.h"

namespace {

using card_test::McuLibTest;
using testsupport::ScopedEnv;

constexpr int kCpu = 3;

// Fixture for queries about the CPU device. The board kind is held in globals, so a test can
// switch it between two calls and ask the same question of another board.
class CpuTest : public McuLibTest {
protected:
    void SetUp() override
    {
        McuLibTest::SetUp();
        // The base SetUp fills the card table, so the CPU's id has to be put in afterwards.
        g_board_details.cards[0].cpu_id = kCpu;
    }

    static void Board(int type, int sub)
    {
        g_board_details.board_type = type;
        g_board_details.sub_board_type = sub;
    }
    static void Station() { Board(VCMI_INIT_MODE_MODEL, 1); }
    static void Glint() { Board(VCMI_INIT_MODE_MODEL, 2); }
    static void SocSubType1() { Board(VCMI_INIT_MODE_SOC, 1); }

    // The chips' machine with more keys in card 0's section (the MCU stays).
    void UseCardKeys(const std::string &keys, const std::string &tail = "") const
    {
        std::string machine = card_test::McuMachine(card_test::kMcuKeys);
        // The 8 is the length of "[chip 0]". The mark is put back behind the new keys, which thus
        // end the section before it; sections of their own go into `tail`. Should the mark be
        // absent, replace throws instead of building a wrong machine.
        machine.replace(machine.find("[chip 0]"), 8, keys + "[chip 0]");
        machine += '\n';
        machine += tail;
        UseMachine(machine);
    }
};

TEST_F(CpuTest, MemoryIsTheTotalRoundedUpToWholeGiB)
{
    Station();
    struct {
        const char *memTotal;
        // 8388608 kB are exactly 8 GiB, or 8192 MiB. One kB more counts as 9 GiB (9216), and a
        // single kB as a whole GiB (1024).
        unsigned long long mib;
    } cases[] = {{"8388608", 8192}, {"8388609", 9216}, {"1", 1024}};
    for (const auto &c : cases) {
        root.WriteFile("/proc/meminfo", std::string("MemFree:  100 kB\nMemTotal:       ") + c.memTotal + " kB\n");
        vcmi_memory_info_v3 v3;
        // The pattern tells fields the query leaves alone from fields it sets to 0.
        std::memset(&v3, 0xee, sizeof(v3));
        ASSERT_EQ(vcmi_get_device_memory_info_v3(0, kCpu, &v3), VCMI_OK) << c.memTotal;
        EXPECT_EQ(v3.memory_size, c.mib) << c.memTotal;
        EXPECT_EQ(v3.memory_available, 0xeeeeeeeeeeeeeeeeULL) << "left as the caller had it";
        EXPECT_EQ(v3.hugepages_free, 0xeeeeeeeeeeeeeeeeULL);
        EXPECT_EQ(v3.utiliz, 0u) << "the zeroed second form's";
    }
    vcmi_memory_info_v2 v2{};
    ASSERT_EQ(vcmi_get_device_memory_info_v2(0, kCpu, &v2), VCMI_OK);
    EXPECT_EQ(v2.memory_size, 1024u);

    // Three failures with a code each: no total in the file, a total that is no number, and no
    // file.
    root.WriteFile("/proc/meminfo", "MemFree:  100 kB\n");
    EXPECT_EQ(vcmi_get_device_memory_info_v2(0, kCpu, &v2), VCMI_ERR_INTERNAL) << "no total, no answer";
    root.WriteFile("/proc/meminfo", "MemTotal: lots\n");
    EXPECT_EQ(vcmi_get_device_memory_info_v2(0, kCpu, &v2), VCMI_ERR_SECURE_FUNC);
    root.Remove("/proc/meminfo");
    EXPECT_EQ(vcmi_get_device_memory_info_v2(0, kCpu, &v2), VCMI_ERR_OPEN_FILE);
    EXPECT_TRUE(Logged("LOG_ERR", "open /proc/meminfo failed."));

    Board(VCMI_INIT_MODE_CARD, 0);
    // The file is gone by now, yet the answer is "not supported" and not an open error, so the
    // board kind decides before anything is read.
    EXPECT_EQ(vcmi_get_device_memory_info_v2(0, kCpu, &v2), VCMI_ERR_NOT_SUPPORT);
}

TEST_F(CpuTest, ExpanderBoardIdentityOfSocBoards)
{
    SocSubType1();
    struct {
        int boardId;
        unsigned int pcb;
        unsigned int bom;
    } cases[] = {{206, 3, 3}, {207, 11, 11}};
    for (const auto &c : cases) {
        UseCardKeys("", "[i2c 0]\nexpander.0x20 = " + std::to_string(c.boardId) + " 0x5B\n");
        vcmi_board_info board{};
        ASSERT_EQ(vcmi_get_device_board_info(0, kCpu, &board), VCMI_OK) << c.boardId;
        EXPECT_EQ(board.board_id, static_cast<unsigned int>(c.boardId));
        EXPECT_EQ(board.pcb_id, c.pcb) << c.boardId;
        EXPECT_EQ(board.bom_id, c.bom) << c.boardId;
        EXPECT_EQ(board.slot_id, static_cast<unsigned int>(kCpu)) << "the device id";
        unsigned int pcb = 0;
        ASSERT_EQ(vcmi_cpu_get_pcb_id(0, &pcb), VCMI_OK);
        EXPECT_EQ(pcb, c.pcb);
    }
    unsigned int id = 0;
    // The machine of the last round is still in use, hence 207.
    ASSERT_EQ(vcmi_get_device_board_id(0, kCpu, &id), VCMI_OK);
    EXPECT_EQ(id, 207u);

    UseCardKeys("", "[i2c 0]\n");  // no expander answers
    EXPECT_EQ(vcmi_get_device_board_id(0, kCpu, &id), VCMI_ERR_INTERNAL);
    EXPECT_TRUE(Logged("LOG_ERR", "call vcmi_cpu_get_board_info failed. err is -8005."));

    Station();
    // The two queries differ in reach: the board id alone is refused on a station board, while the
    // full board information is served there too.
    EXPECT_EQ(vcmi_get_device_board_id(0, kCpu, &id), VCMI_ERR_NOT_SUPPORT) << "SoC boards of sub type 1 only";
    vcmi_board_info board{};
    ASSERT_EQ(vcmi_get_device_board_info(0, kCpu, &board), VCMI_OK) << "a station board asks its MCU";
    EXPECT_EQ(board.board_id, 177u);
    EXPECT_EQ(board.slot_id, static_cast<unsigned int>(kCpu));
}

TEST_F(CpuTest, GlintBoardIdentityFromTheConfigurationFile)
{
    Glint();
    vcmi_board_info board{};
    EXPECT_EQ(vcmi_get_device_board_info(0, kCpu, &board), VCMI_ERR_OPEN_FILE) << "no file";
    // The blank before bom_id keeps that key from being found. The other two are read, which the
    // log shows as flag 3, and an incomplete set is an error.
    root.WriteFile("/run/board_cfg.ini", "# glint\nboard_id=3a\npcb_id=2\n bom_id=1\n");
    EXPECT_EQ(vcmi_get_device_board_info(0, kCpu, &board), VCMI_ERR_INTERNAL) << "keys start their line";
    EXPECT_TRUE(Logged("LOG_ERR", "read board info failed!read_flag=(3)."));
    root.WriteFile("/run/board_cfg.ini", "# glint\nboard_id=3a\npcb_id=2\nbom_id=1f\n");
    ASSERT_EQ(vcmi_get_device_board_info(0, kCpu, &board), VCMI_OK);
    // The values are hexadecimal without a prefix: "3a" is 0x3a and "1f" is 0x1f.
    EXPECT_EQ(board.board_id, 0x3au);
    EXPECT_EQ(board.pcb_id, 2u);
    EXPECT_EQ(board.bom_id, 0x1fu);
}

TEST_F(CpuTest, GlintAlarmCodes)
{
    Glint();
    int count = -1;
    unsigned int list[8] = {0};
    ASSERT_EQ(vcmi_get_device_errorcode_v2(0, kCpu, &count, list, 8), VCMI_OK);
    // A missing file means no alarms, so the call succeeds and replaces the -1 with 0.
    EXPECT_EQ(count, 0) << "no alarm file";
    EXPECT_TRUE(Logged("LOG_INFO", "can't open alarm file, maybe not exist."));

    // The first line has three fields and each alarm six, of which the first is the code in
    // decimal. The empty line is logged and skipped without ending the reading.
    root.WriteFile("/run/all_active_alarm", "ALM@2@0001\n"
                                            "\n"
                                            "1001@0x0@major@cpu@hot@1234\n"
                                            "1002@0x1@minor@fan@slow@5678\n");
    ASSERT_EQ(vcmi_get_device_errorcode_v2(0, kCpu, &count, list, 8), VCMI_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(list[0], 1001u);
    EXPECT_EQ(list[1], 1002u);
    EXPECT_TRUE(Logged("LOG_ERR", "str_len (1)  is invalid.")) << "an empty line is skipped";

    count = 0;
    // The file still holds two alarms but the list has room for one. The call fails, yet the code
    // that fitted is stored and counted.
    EXPECT_EQ(vcmi_glint_cpu_get_device_errorcode(&count, list, 1), VCMI_ERR_INVALID_PARA);
    EXPECT_EQ(count, 1) << "the codes stored";
    EXPECT_TRUE(Logged("LOG_ERR", "alarm_count(1) reach max length!"));

    // The header is valid, but the alarm has three fields instead of six.
    root.WriteFile("/run/all_active_alarm", "ALM@2@0001\n1001@a@12345\n");
    EXPECT_EQ(vcmi_get_device_errorcode_v2(0, kCpu, &count, list, 8), VCMI_ERR_INTERNAL);
    EXPECT_TRUE(Logged("LOG_ERR", "alarm_line(1001@a@12345) format invalid!"));
    root.WriteFile("/run/all_active_alarm", "ALM@0001\n");
    EXPECT_EQ(vcmi_glint_cpu_get_device_errorcode(&count, list, 8), VCMI_ERR_INTERNAL) << "two fields";
}

TEST_F(CpuTest, AlarmLineFields)
{
    char fields[VCMI_ALARM_MAX_FIELDS][VCMI_ALARM_FIELD_LEN];
    int n = 0;
    ASSERT_EQ(vcmi_get_alarm_info("a@bb@cccc", 9, fields, VCMI_ALARM_MAX_FIELDS, &n), VCMI_OK);
    EXPECT_EQ(n, 3);
    EXPECT_STREQ(fields[0], "a");
    EXPECT_STREQ(fields[1], "bb");
    EXPECT_STREQ(fields[2], "cccc");
    // Five separators make six fields, as empty ones count too. That is the most that fits, so the
    // sixth separator below is an error.
    ASSERT_EQ(vcmi_get_alarm_info("@@@@@abcd", 9, fields, VCMI_ALARM_MAX_FIELDS, &n), VCMI_OK);
    EXPECT_EQ(n, 6);
    EXPECT_EQ(vcmi_get_alarm_info("@@@@@@abcd", 10, fields, VCMI_ALARM_MAX_FIELDS, &n), VCMI_ERR_INTERNAL)
        << "seven fields";
    // A field too long for its slot fails the whole line instead of being cut.
    std::string longField(300, 'f');
    std::string line = longField + "@abcd";
    EXPECT_EQ(vcmi_get_alarm_info(line.c_str(), static_cast<int>(line.size()), fields, VCMI_ALARM_MAX_FIELDS, &n),
              VCMI_ERR_SECURE_FUNC);
}

// The die id of the media SoC lives at a fixed physical address.
TEST_F(CpuTest, DieIdFromPhysicalMemory)
{
    Station();
    vsmi_die_id die{};
    EXPECT_EQ(vcmi_get_device_die_v2(0, kCpu, 1, &die), VCMI_ERR_OPEN_FILE) << "no /dev/mem";
    EXPECT_TRUE(Logged("LOG_ERR", "memmap():open /dev/mem error!"));

    root.WriteFile("/dev/mem", "");
    std::string mem = root.Path("/dev/mem");
    int fd = open(mem.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // Gives the file its length without writing the space before the address. The extra 4096 bytes
    // keep the mapped words inside the file, since touching a page past its end would raise
    // SIGBUS.
    ASSERT_EQ(ftruncate(fd, VCMI_PETREL_DIE_ID_ADDR + 4096), 0);  // sparse
    const unsigned int words[5] = {0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555};
    ASSERT_EQ(pwrite(fd, words, sizeof(words), VCMI_PETREL_DIE_ID_ADDR), static_cast<ssize_t>(sizeof(words)));
    close(fd);
    ASSERT_EQ(vcmi_get_device_die_v2(0, kCpu, 1, &die), VCMI_OK);
    EXPECT_EQ(std::vector<unsigned int>(die.soc_die, die.soc_die + 5), std::vector<unsigned int>(words, words + 5));
    EXPECT_EQ(vcmi_get_device_die_v2(0, kCpu, 0, &die), VCMI_ERR_NOT_SUPPORT) << "the N die is the chip's";
    EXPECT_EQ(vcmi_cpu_get_device_die(0, 2, &die), VCMI_ERR_NOT_SUPPORT);

    // Five words that straddle a page end still come from one mapping.
    unsigned int straddle[5] = {0};
    fd = open(mem.c_str(), O_RDWR);
    // The 20 bytes start at 4088: two words lie in the first page and three in the second. A
    // mapping begins at a page start, so it must reach at least 4108 bytes to take in the last
    // word.
    ASSERT_EQ(pwrite(fd, words, sizeof(words), 4096 - 8), static_cast<ssize_t>(sizeof(words)));
    close(fd);
    ASSERT_EQ(vcmi_petrel_voskmd(4096 - 8, straddle), VCMI_OK);
    EXPECT_EQ(straddle[4], 0x55555555u);
}

TEST_F(CpuTest, HealthFrequencyAndChipNames)
{
    // The station board reports 0 in spite of this 3, while the SoC board passes it on.
    UseCardKeys("health = 3\n");
    unsigned int value = 9;
    Station();
    ASSERT_EQ(vcmi_get_device_health(0, kCpu, &value), VCMI_OK);
    EXPECT_EQ(value, 0u) << "healthy";
    ASSERT_EQ(vcmi_get_device_frequency(0, kCpu, 1, &value), VCMI_OK);
    EXPECT_EQ(value, 1600u) << "the kind does not matter";
    SocSubType1();
    ASSERT_EQ(vcmi_get_device_health(0, kCpu, &value), VCMI_OK);
    EXPECT_EQ(value, 3u) << "the health of chip 0";
    EXPECT_EQ(vcmi_get_device_frequency(0, kCpu, 1, &value), VCMI_ERR_NOT_SUPPORT);

    vcmi_chip_info_v2 chip;
    std::memset(&chip, 0, sizeof(chip));
    // Set beforehand to show that the query fills in the names and leaves this count to the
    // caller.
    chip.aicore_cnt = 77;
    ASSERT_EQ(vcmi_get_device_chip_info_v2(0, kCpu, &chip), VCMI_OK);
    EXPECT_STREQ(chip.chip_type, "media");
    EXPECT_STREQ(chip.chip_name, "petrel");
    EXPECT_STREQ(chip.chip_ver, "Rev1");
    EXPECT_EQ(chip.aicore_cnt, 77u);
}

TEST_F(CpuTest, StationErrorCodesAreTheMcus)
{
    Station();
    UseMcu("errorcodes = 0x8001 0x8002\n");
    int count = 0;
    unsigned int list[4] = {0};
    ASSERT_EQ(vcmi_get_device_errorcode_v2(0, kCpu, &count, list, 4), VCMI_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(list[1], 0x8002u);
}

// The host's label: from the label EEPROM, or on SoC boards of sub type 1
// from the driver's label of the host.
TEST_F(CpuTest, HostLabel)
{
    Station();
    card_test::LabelImage image;
    image.Item(card_test::kLabelSerialNumber, "SN-HOST")
        .Item(card_test::kLabelManufacturer, "Zentra")
        .Item(card_test::kLabelBoardProductName, "Station")
        .Item(card_test::kLabelProductName, "not this one");
    UseCardKeys("", card_test::LabelEeprom(8, VCMI_ELABEL_OFFSET, image));
    vcmi_elabel_info_v2 label;
    // The filler shows which parts are written: the texts are replaced, the reserved bytes are
    // not.
    std::memset(&label, 'z', sizeof(label));
    ASSERT_EQ(vcmi_get_device_elabel_info(0, kCpu, &label), VCMI_OK);
    EXPECT_STREQ(label.serial_number, "SN-HOST");
    EXPECT_STREQ(label.manufacturer, "Zentra");
    EXPECT_STREQ(label.product_name, "Station") << "item 49 on boards that are no PCIe card";
    EXPECT_STREQ(label.model, "") << "item 50 is empty";
    EXPECT_EQ(label.reserve[0], 'z');

    SocSubType1();
    // Items 35 and 50 are the serial number and the model. No product name is given, and this
    // source reports that as "NA", where the EEPROM left an absent model empty.
    UseCardKeys("", "[chip 65536]\ncard = 0\nelabel.35 = SN-SOC\nelabel.50 = M1\n");
    ASSERT_EQ(vcmi_get_device_elabel_info(0, kCpu, &label), VCMI_OK) << "the model answered";
    EXPECT_STREQ(label.serial_number, "SN-SOC");
    EXPECT_STREQ(label.model, "M1");
    EXPECT_STREQ(label.product_name, "NA");
}

}  // namespace
