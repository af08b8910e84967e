/*
 * Checks how MCU error codes are listed and turned into text. The text depends on a table chosen
 * from the chip kind and board id in g_board_details, so the tests overwrite those two fields and
 * ask again without a new initialisation. The list of codes comes from the simulated MCU's reply
 * instead, which the tests set through UseMcu.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mcu_fixture.h"
#include "mcu/mcu_internal.h"

namespace {

using card_test::McuLibTest;

// Only these two fields change; the rest of the global keeps what the fixture's vcmi_init left
// there.
void SetBoard(int chipKind, int boardId)
{
    g_board_details.chip_kind = chipKind;
    g_board_details.board_id = boardId;
}

// Returns the text on success and an empty string on failure, with the code in *result. After a
// failure the buffer may hold nothing but 'x' and no NUL, so it is not read as a string.
std::string TextOf(unsigned int code, int *result)
{
    unsigned char buf[64];
    std::memset(buf, 'x', sizeof(buf));
    *result = vcmi_mcu_get_device_errorcode_string(0, code, buf, sizeof(buf));
    return *result == VCMI_OK ? std::string(reinterpret_cast<char *>(buf)) : std::string();
}

// The board kinds choose one of six tables; each has its own row count.
TEST_F(McuLibTest, ErrorTableChoiceAndRowCounts)
{
    struct Case {
        int chipKind;
        int boardId;
        const char *table;
        size_t rows;
    };
    // On egret and finch the board id decides as well: egret 48, 59 and 67 share E1, 80 and 83 use
    // E2, and 53 and 16 use E3.
    const Case cases[] = {
        {VCMI_CHIP_HERON, 33, "H", 45},   {VCMI_CHIP_EGRET, 48, "E1", 23},  {VCMI_CHIP_EGRET, 59, "E1", 23},
        {VCMI_CHIP_EGRET, 67, "E1", 23},  {VCMI_CHIP_EGRET, 80, "E2", 34},  {VCMI_CHIP_EGRET, 83, "E2", 34},
        {VCMI_CHIP_EGRET, 53, "E3", 42},  {VCMI_CHIP_EGRET, 16, "E3", 42},  {VCMI_CHIP_FINCH, 100, "F1", 30},
        {VCMI_CHIP_FINCH, 104, "F1", 30}, {VCMI_CHIP_FINCH, 110, "F1", 30}, {VCMI_CHIP_FINCH, 151, "F2", 52},
    };
    for (const Case &c : cases) {
        SetBoard(c.chipKind, c.boardId);
        ASSERT_NE(VcmiMcuErrorTableName(), nullptr) << c.table;
        EXPECT_STREQ(VcmiMcuErrorTableName(), c.table) << c.chipKind << "/" << c.boardId;
        EXPECT_EQ(VcmiMcuErrorTableRows(), c.rows) << c.table;

        // Every table has the MCU's own rows.
        int result = 0;
        EXPECT_EQ(TextOf(7196, &result), "mcu flash1 error") << c.table;
        EXPECT_EQ(TextOf(7199, &result), "mcu flash app error") << c.table;
        EXPECT_EQ(TextOf(7502, &result), "LM75A access failure") << c.table;
        EXPECT_EQ(TextOf(7503, &result), "LM75B access failure") << c.table;
    }
    // These chip kinds have no table, which gives VCMI_ERR_NOT_SUPPORT. A code absent from an
    // existing table gives VCMI_ERR_INTERNAL.
    for (int kind : {VCMI_CHIP_LARK, VCMI_CHIP_WREN, VCMI_CHIP_CRANE}) {
        SetBoard(kind, 1);
        EXPECT_EQ(VcmiMcuErrorTableName(), nullptr);
        int result = 0;
        TextOf(7196, &result);
        EXPECT_EQ(result, VCMI_ERR_NOT_SUPPORT) << "chip kind " << kind;
    }
}

TEST_F(McuLibTest, ErrorTexts)
{
    struct Case {
        int chipKind;
        int boardId;
        unsigned int code;
        int result;
        const char *text;
    };
    // One code can be known on one board and unknown on another: 7586 has a text on egret 81 but
    // none on egret 50, and 7562 has one on heron 2 but none on finch 110.
    const Case cases[] = {
        {VCMI_CHIP_EGRET, 81, 7586, VCMI_OK, "V_DVDDNPU1_R voltage is too high"},
        {VCMI_CHIP_EGRET, 81, 7587, VCMI_OK, "V_DVDDNPU1_R voltage is too low"},
        {VCMI_CHIP_EGRET, 50, 7586, VCMI_ERR_INTERNAL, ""},
        {VCMI_CHIP_EGRET, 50, 7594, VCMI_OK, "ADC access failure"},
        {VCMI_CHIP_EGRET, 20, 7593, VCMI_OK, "V_12V_SLOT_DET voltage is too low"},
        {VCMI_CHIP_HERON, 2, 7562, VCMI_OK, "V_0V8_VDDFIX_R voltage is too high"},
        {VCMI_CHIP_HERON, 2, 7563, VCMI_OK, "V_0V8_VDDFIX_R voltage is too low"},
        {VCMI_CHIP_HERON, 2, 7596, VCMI_OK, "PCA9555 12V ATX eFUSE overcurrent indication"},
        {VCMI_CHIP_FINCH, 110, 7578, VCMI_OK, "V_0V75_CPU02 voltage is too high"},
        {VCMI_CHIP_FINCH, 110, 7562, VCMI_ERR_INTERNAL, ""},
        {VCMI_CHIP_FINCH, 110, 7603, VCMI_OK, "finchcore NPU inner error"},
        {VCMI_CHIP_FINCH, 151, 7606, VCMI_OK, "finchcore NPU1 inner error"},
        {VCMI_CHIP_FINCH, 151, 7593, VCMI_OK, "V_12V0_CON voltage is too low"},
        {VCMI_CHIP_FINCH, 151, 0, VCMI_ERR_INTERNAL, ""},
    };
    for (const Case &c : cases) {
        SetBoard(c.chipKind, c.boardId);
        int result = 0;
        std::string text = TextOf(c.code, &result);
        EXPECT_EQ(result, c.result) << c.code << " on " << c.boardId;
        EXPECT_EQ(text, c.text) << c.code << " on " << c.boardId;
    }
}

TEST_F(McuLibTest, ErrorTextBufferIsTheWholeField)
{
    unsigned char buf[48];
    std::memset(buf, 'x', sizeof(buf));
    ASSERT_EQ(vcmi_mcu_get_device_errorcode_string(0, 7196, buf, 48), VCMI_OK);
    // The text fills 16 bytes and its NUL one more. Since the buffer was all 'x', a zero in the
    // last byte shows that the padding runs to the end.
    EXPECT_EQ(buf[47], 0) << "NUL-padded to 48 bytes";
    EXPECT_EQ(vcmi_mcu_get_device_errorcode_string(0, 7196, buf, 47), VCMI_ERR_SECURE_FUNC) << "even for a short text";
    EXPECT_EQ(vcmi_mcu_get_device_errorcode_string(0, 7196, nullptr, 48), VCMI_ERR_INVALID_PARA);
    // A null buffer or zero length is a bad parameter, a different result from a buffer that is
    // merely too short.
    EXPECT_EQ(vcmi_mcu_get_device_errorcode_string(0, 7196, buf, 0), VCMI_ERR_INVALID_PARA);
}

TEST_F(McuLibTest, ErrorCodeList)
{
    struct Case {
        const char *codes;
        int listLen;
        int result;
        int count;
        std::vector<unsigned int> list;
    };
    // A lone 0 means no error, so even a list of length 0 will do. When the list is too short the
    // call fails but still reports the full count, 3 for a list of 2. 0x1d9a is 7578.
    const Case cases[] = {
        {"0", 0, VCMI_OK, 0, {}},
        {"7502", 0, VCMI_ERR_INVALID_PARA, 1, {}},
        {"7502 7586 0x1d9a", 2, VCMI_ERR_INVALID_PARA, 3, {}},
        {"7502 7586 0x1d9a", 4, VCMI_OK, 3, {7502, 7586, 7578}},
        {"", 4, VCMI_OK, 0, {}},
    };
    for (const Case &c : cases) {
        UseMcu(std::string("errorcodes = ") + c.codes + "\n");
        // Starting at -1 shows that the count is written in every case, including the failing
        // ones.
        int count = -1;
        unsigned int list[4] = {0};
        EXPECT_EQ(vcmi_mcu_get_device_errorcode(0, &count, list, c.listLen), c.result) << c.codes;
        EXPECT_EQ(count, c.count) << c.codes;
        // The failing rows expect an empty list, so what they leave in the array is not checked.
        for (size_t i = 0; i < c.list.size(); ++i) {
            EXPECT_EQ(list[i], c.list[i]) << c.codes;
        }
    }
}

TEST_F(McuLibTest, ErrorCodeListOfAnOddReply)
{
    // reply.2 sets the raw bytes of the error code reply. Codes are two bytes, low byte first:
    // 0x4e 0x1d is 0x1d4e = 7502, and the third byte has no partner.
    UseMcu("reply.2 = 0x4e 0x1d 0x01\n");
    int count = 0;
    unsigned int list[4] = {0};
    ASSERT_EQ(vcmi_mcu_get_device_errorcode(0, &count, list, 4), VCMI_OK);
    EXPECT_EQ(count, 1) << "the odd byte is no code";
    EXPECT_EQ(list[0], 7502u);
}

}  // namespace
