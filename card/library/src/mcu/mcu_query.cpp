// Queries and settings of a card's MCU, each one request kind of the MCU
// channel with its fixed opcode, sub-command and lengths.
#include <cstdio>
#include <cstring>

#include "boundsafe.h"
#include "seam/sleep.h"
#include "vcmi_device.h"
#include "vcmi_env.h"
#include "core/byte_order.h"
#include "core/vcmi_internal.h"
#include "vcmi_mcu.h"

namespace {

// Opcodes of the MCU.
constexpr unsigned short kOpHealth = 1;
constexpr unsigned short kOpTemperature = 3;
constexpr unsigned short kOpPower = 4;
constexpr unsigned short kOpVoltage = 11;
constexpr unsigned short kOpBoardId = 15;
constexpr unsigned short kOpPcbId = 16;
constexpr unsigned short kOpLabel = 21;
// One opcode serves two jobs. Its payload is two bytes, action then target, and the target byte
// tells disk power (11) from the I2C test (2).
constexpr unsigned short kOpPeripheral = 22;  // disk power and the I2C peripheral test
constexpr unsigned short kOpPeripheralStatus = 23;
constexpr unsigned short kOpChipTemperature = 29;
constexpr unsigned short kOpBomId = 40;
constexpr unsigned short kOpFirstPowerOn = 140;
constexpr unsigned short kOpTypeId = 144;
constexpr unsigned short kOpSwitchBootArea = 1281;
constexpr unsigned short kOpBootArea = 1283;
constexpr unsigned short kOpGetMonitor = 1285;
constexpr unsigned short kOpSetMonitor = 1286;
constexpr unsigned short kOpGetBootSel = 1299;
constexpr unsigned short kOpSetBootSel = 1300;
constexpr unsigned short kOpSwitchChannel = 1558;
constexpr unsigned short kOpGetCustomized = 1559;
constexpr unsigned short kOpSetCustomized = 1560;

// Compared with the errcode in the MCU's reply, which is separate from the return code of the
// channel call.
constexpr unsigned short kMcuNotSupported = 1;
constexpr unsigned char kDiskPowerTarget = 11;
constexpr unsigned char kPeripheralStart = 1;
constexpr unsigned char kPeripheralStop = 0;
constexpr unsigned char kPeripheralI2c = 2;
constexpr unsigned char kStatusArgument = 2;
constexpr unsigned char kFirstPowerOnArgument = 1;

// Goes into byte 0 of the customized object.
constexpr unsigned int kCustomizedKind = 1;
// Header in front of the customized text: kind in byte 0, text length in bytes 4 and 5, CRC in
// bytes 6 and 7. Bytes 1 to 3 stay zero.
constexpr int kCustomizedHeader = 8;
constexpr unsigned int kSettleAfterCustomizedMs = 3000;
constexpr unsigned int kSettleAfterSwitchMs = 3000;
constexpr unsigned int kSettleAfterPeripheralStartMs = 3000;
// Extra wait of the I2C check, used only when the channel switch left the slot unchanged.
constexpr unsigned int kWaitWhenChannelStayedMs = 10000;
constexpr int kStatusTextLen = 256;

// Device type of (card, device); the lookup's failure is logged and returned.
int DeviceIsMcu(const VcmiSite &site, int cardId, int deviceId, vcmi_device_type *type)
{
    // The return value says only whether the lookup worked. It does not say that the device is an
    // MCU: callers must still compare *type with VCMI_DEVICE_TYPE_MCU.
    int ret = vcmi_get_device_type(cardId, deviceId, type);
    if (ret != VCMI_OK) {
        VcmiLogAt(site, VCMI_LOG_LEVEL_ERR, "vcmi_get_device_type failed. err is %d", ret);
    }
    return ret;
}

// Folds every failure of the id check into VCMI_ERR_INVALID_PARA, so callers can return the result
// directly.
int CheckCardId(const VcmiSite &site, int cardId)
{
    int ret = vcmi_check_card_id(cardId);
    if (ret != VCMI_OK) {
        VcmiLogAt(site, VCMI_LOG_LEVEL_ERR, "check card id %d failed %d.", cardId, ret);
        return VCMI_ERR_INVALID_PARA;
    }
    return VCMI_OK;
}

// A dynamic query into `buf` of `capacity` bytes; the reply length out.
int DynamicQuery(int cardId, unsigned short opcode, unsigned char sub, const unsigned char *arg, int argLen,
                 unsigned char *buf, unsigned int capacity, unsigned int *len)
{
    // The empty braces zero the fields not set below. In the reply, total_len is the room offered
    // by the caller and data_len is what came back. A failed query sets *len to 0, so callers
    // never see a stale length.
    struct vcmi_mcu_get_req req{};
    req.sub_cmd = sub;
    req.opcode = opcode;
    req.arg = arg;
    req.arg_len = argLen;
    struct vcmi_mcu_get_rsp rsp{};
    rsp.data = buf;
    rsp.total_len = capacity;
    int ret = vcmi_mcu_get_info_dynamic(cardId, &req, &rsp);
    *len = ret == VCMI_OK ? rsp.data_len : 0;
    return ret;
}

// One label text into its field: "NA" when the query fails or is empty.
void LabelItem(int cardId, unsigned int item, char *field)
{
    // Clearing the whole field first is what terminates the text: the query may fill all bytes but
    // the last, and that one stays zero.
    std::memset(field, 0, VCMI_ELABEL_FIELD_LEN);
    unsigned int len = 0;
    // One byte stays for the terminator: the field is a string.
    int ret = DynamicQuery(cardId, kOpLabel, static_cast<unsigned char>(item), nullptr, 0,
                           reinterpret_cast<unsigned char *>(field), VCMI_ELABEL_FIELD_LEN - 1, &len);
    // A successful but empty reply is treated like a failure. The field is cleared again before
    // the default goes in, because a failed query may have left some bytes behind.
    if (ret != VCMI_OK || len == 0) {
        std::memset(field, 0, VCMI_ELABEL_FIELD_LEN);
        vcmi_set_default_elabel_str(field, VCMI_ELABEL_FIELD_LEN);
    }
}

}  // namespace

extern "C" {

int vcmi_mcu_get_board_id(int card_id, unsigned int *board_id)
{
    if (board_id == nullptr) {
        VCMI_LOG_ERR("vcmi_mcu_get_board_id input para error.");
        return VCMI_ERR_INVALID_PARA;
    }
    // The arguments after the card id are sub-command 0, the opcode and the reply length in bytes.
    // The board id takes two bytes, while the BOM and PCB ids take one.
    return vcmi_mcu_get_fix_word(card_id, 0, kOpBoardId, 2, board_id);
}

int vcmi_mcu_get_bom_id(int card_id, unsigned int *bom_id)
{
    if (bom_id == nullptr) {
        VCMI_LOG_ERR("vcmi_mcu_get_bom_id input para error.");
        return VCMI_ERR_INVALID_PARA;
    }
    return vcmi_mcu_get_fix_word(card_id, 0, kOpBomId, 1, bom_id);
}

int vcmi_mcu_get_mcu_type_id(int card_id, unsigned short *type_id)
{
    if (type_id == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    // The request is built here instead of going through vcmi_mcu_get_fix_word, which gives access
    // to the reply's errcode. The type id is decoded from the local buffer, so *type_id changes
    // only on success.
    unsigned char buf[VCMI_MCU_REPLY_MAX] = {0};
    struct vcmi_mcu_get_req req{};
    req.opcode = kOpTypeId;
    req.length = 2;
    struct vcmi_mcu_get_rsp rsp{};
    rsp.data = buf;
    int ret = vcmi_mcu_get_info(card_id, &req, &rsp);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_mcu_get_info failed. ret is %d.", ret);
        return ret;
    }
    // The channel call can succeed while the MCU itself answers that it does not know the query.
    // This test must come before the decoding, or the reply bytes would be taken for a type id.
    // The two bytes are little-endian: 0x34 0x12 gives 0x1234.
    if (rsp.errcode == kMcuNotSupported) {
        VCMI_LOG_ERR("mcu not support query type_id.");
        return VCMI_ERR_NOT_SUPPORT;
    }
    *type_id = static_cast<unsigned short>(VcmiLe16(buf));
    return VCMI_OK;
}

int vcmi_mcu_get_first_power_on_date(int card_id, unsigned int *date)
{
    if (date == nullptr) {
        VCMI_LOG_ERR("vcmi_mcu_get_first_power_on_date input para error.");
        return VCMI_ERR_INVALID_PARA;
    }
    // This query needs an argument byte along with its opcode and expects four bytes back, read as
    // a little-endian word: 0x01 0x02 0x03 0x04 gives 0x04030201. The value is passed on
    // undecoded.
    unsigned char arg = kFirstPowerOnArgument;
    unsigned char buf[VCMI_MCU_REPLY_MAX] = {0};
    struct vcmi_mcu_get_req req{};
    req.opcode = kOpFirstPowerOn;
    req.length = 4;
    req.arg = &arg;
    req.arg_len = 1;
    struct vcmi_mcu_get_rsp rsp{};
    rsp.data = buf;
    int ret = vcmi_mcu_get_info(card_id, &req, &rsp);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_mcu_get_info failed %d.\n", ret);
        return ret;
    }
    *date = VcmiLe32(buf);
    return VCMI_OK;
}

int vcmi_mcu_get_temperature(int card_id, int *temperature)
{
    if (temperature == nullptr) {
        VCMI_LOG_ERR("vcmi_mcu_get_temperature input para error.");
        return VCMI_ERR_INVALID_PARA;
    }
    // The reading is a signed 16-bit number carried in an unsigned word. The cast to short
    // restores the sign: 0xFFF6 is 65526 as a word but becomes -10. Without it, temperatures below
    // zero would show as large positive values.
    unsigned int word = 0;
    // The exact error is not passed on: each failed read is reported as VCMI_ERR_INTERNAL.
    if (vcmi_mcu_get_fix_word(card_id, 0, kOpTemperature, 2, &word) != VCMI_OK) {
        return VCMI_ERR_INTERNAL;
    }
    *temperature = static_cast<short>(word & 0xffff);
    return VCMI_OK;
}

int vcmi_mcu_get_voltage(int card_id, unsigned int *voltage)
{
    if (voltage == nullptr) {
        VCMI_LOG_ERR("vcmi_mcu_get_voltage input para error.");
        return VCMI_ERR_INVALID_PARA;
    }
    // The word is returned as the MCU sent it, with no scaling here.
    return vcmi_mcu_get_fix_word(card_id, 0, kOpVoltage, 2, voltage);
}

int vcmi_mcu_get_health(int card_id, unsigned int *health)
{
    if (health == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    return vcmi_mcu_get_fix_word(card_id, 0, kOpHealth, 1, health);
}

int vcmi_mcu_get_power_info(int card_id, int *power)
{
    if (power == nullptr) {
        VCMI_LOG_ERR("power pointer is null.");
        return VCMI_ERR_INVALID_PARA;
    }
    int ret = CheckCardId(VCMI_SITE, card_id);
    if (ret != VCMI_OK) {
        return ret;
    }
    // The board test compares with exactly 1, so any other answer counts as having no MCU. A board
    // that has one is still refused on the two named chips.
    if (vcmi_board_has_mcu() != 1 || vcmi_chip_is_egret() || vcmi_chip_is_crane()) {
        VCMI_LOG_ERR("Mcu does not exist or this device does not support");
        return VCMI_ERR_NOT_SUPPORT;
    }
    unsigned int word = 0;
    // Unlike the temperature, the word is not narrowed to a signed short. *power is written only
    // when the read succeeds.
    ret = vcmi_mcu_get_fix_word(card_id, 0, kOpPower, 2, &word);
    if (ret == VCMI_OK) {
        *power = static_cast<int>(word);
    }
    return ret;
}

int vcmi_mcu_get_board_info(int card_id, struct vcmi_board_info *board_info)
{
    if (board_info == nullptr) {
        VCMI_LOG_ERR("board_info pointer is null.");
        return VCMI_ERR_INVALID_PARA;
    }
    int ret = CheckCardId(VCMI_SITE, card_id);
    if (ret != VCMI_OK) {
        return ret;
    }
    if (vcmi_board_has_mcu() != 1) {
        return VCMI_ERR_NOT_SUPPORT;
    }
    // The three ids are read straight into the caller's structure, one after the other, and the
    // first failure ends the call. Ids read before it stay in place, so the structure is complete
    // only when the result is VCMI_OK.
    ret = vcmi_mcu_get_board_id(card_id, &board_info->board_id);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("get mcu board id fail.ret is %d", ret);
        return ret;
    }
    ret = vcmi_mcu_get_fix_word(card_id, 0, kOpPcbId, 1, &board_info->pcb_id);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("get mcu pcb id fail.ret is %d", ret);
        return ret;
    }
    ret = vcmi_mcu_get_bom_id(card_id, &board_info->bom_id);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("get mcu bom id fail.ret is %d", ret);
        return ret;
    }
    return VCMI_OK;
}

int vcmi_mcu_get_chip_info(int card_id, struct vcmi_chip_info_v2 *chip_info)
{
    (void)card_id;
    if (chip_info == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    // The texts are fixed and the MCU is not asked, which is why card_id is unused. The table
    // pairs each destination field with its text so that one loop can fill them.
    struct {
        char *field;
        const char *text;
    } texts[] = {{chip_info->chip_type, "mcu"}, {chip_info->chip_name, "MCU"}, {chip_info->chip_ver, "Rev1"}};
    for (const auto &t : texts) {
        // The size of chip_type serves as the bound for all three copies, so the name and version
        // fields must not be made smaller than it. A failed copy is logged and the loop goes on.
        int ret = strcpy_s(t.field, sizeof(chip_info->chip_type), t.text);
        if (ret != 0) {
            VCMI_LOG_ERR("call strcpy_s failed. ret is %d.", ret);
        }
    }
    return VCMI_OK;
}

int vcmi_mcu_get_chip_temperature(int card_id, unsigned char *buffer, int size, int *count)
{
    // The board test comes before the pointer checks: without an MCU the answer is
    // VCMI_ERR_NOT_SUPPORT even when the arguments are bad.
    if (vcmi_board_has_mcu() != 1) {
        return VCMI_ERR_NOT_SUPPORT;
    }
    if (buffer == nullptr || size <= 0 || count == nullptr) {
        VCMI_LOG_ERR("vcmi_mcu_get_chip_temperature para is invalid.");
        return VCMI_ERR_INVALID_PARA;
    }
    int ret = CheckCardId(VCMI_SITE, card_id);
    if (ret != VCMI_OK) {
        return ret;
    }
    unsigned int len = 0;
    // The caller's buffer receives the reply bytes directly, up to size. The length goes through a
    // local first, so *count changes only on success. It counts bytes, and nothing here interprets
    // them.
    ret = DynamicQuery(card_id, kOpChipTemperature, 0, nullptr, 0, buffer, static_cast<unsigned int>(size), &len);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_mcu_get_info_dynamic failed. ret is %d.", ret);
        return ret;
    }
    *count = static_cast<int>(len);
    return VCMI_OK;
}

int vcmi_mcu_get_monitor_enable(int card_id, int device_id, unsigned int *enable)
{
    if (enable == nullptr) {
        VCMI_LOG_ERR("info enable is invalid.");
        return VCMI_ERR_INVALID_PARA;
    }
    vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
    int ret = DeviceIsMcu(VCMI_SITE, card_id, device_id, &type);
    if (ret != VCMI_OK) {
        return ret;
    }
    // Both conditions must hold: a station board, and a device id that belongs to the MCU. The
    // read itself then needs only the card id, as the device id serves just for this test.
    if (!vcmi_is_station_board() || type != VCMI_DEVICE_TYPE_MCU) {
        return VCMI_ERR_NOT_SUPPORT;
    }
    return vcmi_mcu_get_fix_word(card_id, 0, kOpGetMonitor, 1, enable);
}

int vcmi_mcu_set_monitor_enable(int card_id, int device_id, int enable_flag)
{
    vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
    int ret = DeviceIsMcu(VCMI_SITE, card_id, device_id, &type);
    if (ret != VCMI_OK) {
        return ret;
    }
    if (!vcmi_is_station_board() || type != VCMI_DEVICE_TYPE_MCU) {
        // The refusal is logged at operation level, unlike in the getter, which refuses silently.
        VCMI_LOG_OP("device_type %d is not support.", type);
        return VCMI_ERR_NOT_SUPPORT;
    }
    // The payload is one byte, so only the low eight bits of enable_flag are sent. The log lines
    // below print the full value the caller gave.
    unsigned char flag = static_cast<unsigned char>(enable_flag);
    ret = vcmi_mcu_set_info_simple(card_id, kOpSetMonitor, 1, &flag);
    if (ret != VCMI_OK) {
        VCMI_LOG_OP("set monitor enable failed. card_id=%d, device_id=%d,enable_flag=%d,err=%d", card_id, device_id,
                    enable_flag, ret);
    } else {
        VCMI_LOG_OP("set monitor enable success. card_id=%d, device_id=%d,enable_flag=%d", card_id, device_id,
                    enable_flag);
    }
    return ret;
}

int vcmi_mcu_set_disk_power(int card_id, int device_id, int power_flag)
{
    vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
    int ret = DeviceIsMcu(VCMI_SITE, card_id, device_id, &type);
    if (ret != VCMI_OK) {
        return ret;
    }
    if (type != VCMI_DEVICE_TYPE_MCU) {
        VCMI_LOG_ERR("device_type %d is error.", type);
        return VCMI_ERR_NOT_SUPPORT;
    }
    // Either one is enough here: a station board or the wren chip. The monitor calls accept only
    // the station board and the boot select calls only the wren chip.
    if (!vcmi_is_station_board() && !vcmi_chip_is_wren()) {
        VCMI_LOG_ERR("this function is not supported.");
        return VCMI_ERR_NOT_SUPPORT;
    }
    // Action first, target second, the order shared with the I2C test on the same opcode. A
    // power_flag of 1 sends the bytes 1 and 11.
    unsigned char data[2] = {static_cast<unsigned char>(power_flag), kDiskPowerTarget};
    ret = vcmi_mcu_set_info_simple(card_id, kOpPeripheral, sizeof(data), data);
    if (ret != VCMI_OK) {
        VCMI_LOG_OP("set disk power failed. card_id=%d, device_id=%d, power_flag=%d, err=%d", card_id, device_id,
                    power_flag, ret);
    } else {
        VCMI_LOG_OP("set disk power success. card_id=%d, device_id=%d, power_flag=%d", card_id, device_id,
                    power_flag);
    }
    return ret;
}

int vcmi_mcu_get_boot_area(int card_id, unsigned int *boot_area)
{
    if (boot_area == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    return vcmi_mcu_get_fix_word(card_id, 0, kOpBootArea, 1, boot_area);
}

int vcmi_mcu_switch_boot_area(int card_id)
{
    // The caller cannot name an area: the command carries a single zero byte.
    // vcmi_mcu_get_boot_area reads the current area through an opcode of its own.
    unsigned char zero = 0;
    return vcmi_mcu_set_info_simple(card_id, kOpSwitchBootArea, 1, &zero);
}

int vcmi_mcu_get_boot_sel(int card_id, int device_id, unsigned int *boot_select)
{
    if (boot_select == nullptr) {
        VCMI_LOG_ERR("info enable is invalid.");
        return VCMI_ERR_INVALID_PARA;
    }
    vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
    int ret = DeviceIsMcu(VCMI_SITE, card_id, device_id, &type);
    if (ret != VCMI_OK) {
        return ret;
    }
    // Boot select depends on the chip, not on the board kind as the monitor switch does.
    if (!vcmi_chip_is_wren() || type != VCMI_DEVICE_TYPE_MCU) {
        return VCMI_ERR_NOT_SUPPORT;
    }
    return vcmi_mcu_get_fix_word(card_id, 0, kOpGetBootSel, 1, boot_select);
}

int vcmi_mcu_set_boot_sel(int card_id, int device_id, int boot_select)
{
    vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
    int ret = DeviceIsMcu(VCMI_SITE, card_id, device_id, &type);
    if (ret != VCMI_OK) {
        return ret;
    }
    if (!vcmi_chip_is_wren() || type != VCMI_DEVICE_TYPE_MCU) {
        VCMI_LOG_OP("device_type %d is not support.", type);
        return VCMI_ERR_NOT_SUPPORT;
    }
    // One byte goes out, the low eight bits of boot_select. The outcome is logged either way and
    // the channel's result is returned unchanged.
    unsigned char value = static_cast<unsigned char>(boot_select);
    ret = vcmi_mcu_set_info_simple(card_id, kOpSetBootSel, 1, &value);
    if (ret != VCMI_OK) {
        VCMI_LOG_OP("set boot select failed. card_id=%d, device_id=%d,boot_select=%d,err=%d", card_id, device_id,
                    boot_select, ret);
    } else {
        VCMI_LOG_OP("set boot select success. card_id=%d, device_id=%d,boot_select=%d", card_id, device_id,
                    boot_select);
    }
    return ret;
}

int vcmi_mcu_set_customized_info(int card_id, const char *info, int len)
{
    if (vcmi_board_has_mcu() != 1) {
        return VCMI_ERR_NOT_SUPPORT;
    }
    // An empty text is refused as well as one that is too long. The upper limit is also what keeps
    // the copy below within the object, which has room for the header plus exactly that many
    // bytes.
    if (info == nullptr || len < 1 || len > VCMI_MCU_CUSTOMIZED_INFO_MAX) {
        VCMI_LOG_ERR("info length %d is invalid.", len);
        return VCMI_ERR_INVALID_PARA;
    }
    unsigned char object[kCustomizedHeader + VCMI_MCU_CUSTOMIZED_INFO_MAX] = {0};
    // The CRC covers the text alone, not the header in front of it.
    unsigned short crc = vcmi_crc16(reinterpret_cast<const unsigned char *>(info), static_cast<unsigned int>(len));
    object[0] = static_cast<unsigned char>(kCustomizedKind);
    // Length and CRC are stored low byte first, whatever the byte order of the host. For a text of
    // 20 bytes with CRC 0x1234, bytes 4 to 7 are 20, 0, 0x34 and 0x12.
    object[4] = static_cast<unsigned char>(len);
    object[5] = static_cast<unsigned char>(len >> 8);
    object[6] = static_cast<unsigned char>(crc);
    object[7] = static_cast<unsigned char>(crc >> 8);
    int ret = memcpy_s(object + kCustomizedHeader, sizeof(object) - kCustomizedHeader, info, static_cast<size_t>(len));
    if (ret != 0) {
        VCMI_LOG_ERR("call memcpy_s failed. ret is %d", ret);
        return VCMI_ERR_SECURE_FUNC;
    }
    // Only the used part of the object is sent: 20 bytes of text make a transfer of 28 bytes, not
    // the whole array.
    ret = vcmi_mcu_set_info_dynamic(card_id, kOpSetCustomized, static_cast<unsigned int>(kCustomizedHeader + len),
                                    object);
    // The call blocks for three more seconds after a successful write so that the MCU can settle.
    // A failed write returns at once.
    if (ret == VCMI_OK) {
        zentra_sleep_ms(kSettleAfterCustomizedMs);
    }
    return ret;
}

int vcmi_mcu_get_customized_info(int card_id, char *buffer, int size, int *len)
{
    if (buffer == nullptr || size <= 0 || len == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    unsigned int got = 0;
    // The full size is offered to the reply and no byte is held back for a terminator, as
    // LabelItem does, so *len marks the end of the text. *len is written on failure too, and is
    // then 0.
    int ret = DynamicQuery(card_id, kOpGetCustomized, 0, nullptr, 0, reinterpret_cast<unsigned char *>(buffer),
                           static_cast<unsigned int>(size), &got);
    *len = static_cast<int>(got);
    return ret;
}

// VCMI_OK means that no customized text is stored yet. vcmi_mcu_set_customized_info does not call
// this itself, so a caller that wants the text to be written only once must call this first.
int vcmi_set_check_customized_is_exist(int card_id)
{
    char text[VCMI_MCU_OBJECT_MAX] = {0};
    int len = 0;
    int ret = vcmi_mcu_get_customized_info(card_id, text, sizeof(text), &len);
    // A failed read is returned as an error and not taken for an empty text, as nothing is then
    // known about what the card holds.
    if (ret != VCMI_OK) {
        VCMI_LOG_OP("failed to get customized info. card_id=%d", card_id);
        return ret;
    }
    // Only the length counts; the text itself is not looked at.
    if (len > 0) {
        VCMI_LOG_OP("Customized info already exists. It cannot be set repeatedly. card_id=%d", card_id);
        return VCMI_ERR_NO_PERMISSION;
    }
    return VCMI_OK;
}

int vcmi_mcu_get_elabel_info(int card_id, struct vcmi_elabel_info_v2 *elabel)
{
    if (elabel == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    // The item numbers of the four labels come from the host lookup and become the sub-commands of
    // the queries. They start at zero so that they are defined even if the lookup sets none.
    unsigned int sn = 0, mf = 0, pn = 0, model = 0;
    (void)vcmi_get_host_elabel_item_ids(&sn, &mf, &pn, &model);
    // Each label is queried on its own, and a failure costs only its own field, which then holds
    // the default text. For this reason the function reports VCMI_OK for any non-null elabel.
    LabelItem(card_id, sn, elabel->serial_number);
    LabelItem(card_id, mf, elabel->manufacturer);
    LabelItem(card_id, pn, elabel->product_name);
    LabelItem(card_id, model, elabel->model);
    return VCMI_OK;
}

// The caller prepares the reply: data and total_len must be set before the call, since only the
// request is built here. On success data_len tells how much arrived.
int vcmi_mcu_get_iic_to_robinD_status(int card_id, struct vcmi_mcu_get_rsp *rsp)
{
    if (rsp == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    unsigned char arg = kStatusArgument;
    struct vcmi_mcu_get_req req{};
    req.opcode = kOpPeripheralStatus;
    req.arg = &arg;
    req.arg_len = 1;
    int ret = vcmi_mcu_get_info_dynamic(card_id, &req, rsp);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_mcu_get_info_dynamic failed. ret is %d.", ret);
    }
    return ret;
}

int vcmi_switch_robin2mcu_channel(int card_id, int *slot_before, int *slot_after)
{
    if (slot_before == nullptr || slot_after == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    unsigned int logicId = 0;
    // The lookup also yields a logic id, which is not used here; only the slot matters. It is read
    // before the switch because the target depends on it.
    int ret = vcmi_get_mcu_connect_device_logic_id(&logicId, slot_before, card_id);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_get_mcu_connect_device_logic_id failed. err is %d.", ret);
        std::printf("\tSwitch iic channel failed.\n");
        return ret;
    }
    // The switch toggles between slots 1 and 3: from 1 it goes to 3, and from any other value to
    // 1.
    unsigned char target = *slot_before == 1 ? 3 : 1;
    struct vcmi_mcu_set_req req{};
    req.flag = VCMI_MCU_FLAG_MORE;
    req.opcode = kOpSwitchChannel;
    req.offset = 0;
    req.length = 1;
    req.data = &target;
    ret = vcmi_mcu_set_info(card_id, &req);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_mcu_set_info failed. err is %d.", ret);
        std::printf("\tSwitch iic channel failed.\n");
        return ret;
    }
    // The slot is read again only after a wait, as an immediate read could still show the old one.
    // An unchanged slot is not an error here: the caller compares the two values and draws its own
    // conclusion.
    zentra_sleep_ms(kSettleAfterSwitchMs);
    ret = vcmi_get_mcu_connect_device_logic_id(&logicId, slot_after, card_id);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_get_mcu_connect_device_logic_id failed. ret is %d.", ret);
        std::printf("\tSwitch iic channel failed.\n");
        return ret;
    }
    return VCMI_OK;
}

// Runs the test in a fixed order: start, wait, read the status text, stop. The results go to
// words[2] to words[5], so words must have room for at least six values; the first two belong to
// vcmi_mcu_check_i2c.
int vcmi_mcu_get_i2c_peripheral_test_result(int card_id, int *words)
{
    if (words == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    unsigned char start[2] = {kPeripheralStart, kPeripheralI2c};
    int ret = vcmi_mcu_set_info_simple(card_id, kOpPeripheral, sizeof(start), start);
    // If the start fails there is nothing to stop, so the function leaves here with words
    // untouched.
    if (ret != VCMI_OK) {
        VCMI_LOG_OP("call vcmi_mcu_set_info_simple start peripheral test failed. ret is %d.", ret);
        return ret;
    }
    // The test needs time to produce its status text, so the read must not move ahead of this
    // wait.
    zentra_sleep_ms(kSettleAfterPeripheralStartMs);
    char text[kStatusTextLen] = {0};
    struct vcmi_mcu_get_rsp rsp{};
    rsp.data = reinterpret_cast<unsigned char *>(text);
    rsp.total_len = sizeof(text) - 1;  // the text stays terminated
    ret = vcmi_mcu_get_iic_to_robinD_status(card_id, &rsp);
    // A failed read does not return, because the stop command below still has to go out. The
    // result words then keep their old values.
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_mcu_get_peripheral_test_result failed. ret is %d.", ret);
    } else {
        static const char *const kChips[] = {"ROBIN0", "ROBIN1", "ROBIN2", "ROBIN3"};
        // A word is 1 when the chip's name occurs anywhere in the status text, otherwise 0. A text
        // holding ROBIN0 and ROBIN2 gives 1, 0, 1, 0 in words[2] to words[5].
        for (int i = 0; i < 4; ++i) {
            words[2 + i] = std::strstr(text, kChips[i]) != nullptr ? 1 : 0;
        }
    }
    // Sent after a good and a failed read alike, so that the test is not left running. From here
    // on ret holds the result of the stop command, which is what the caller receives.
    unsigned char stop[2] = {kPeripheralStop, kPeripheralI2c};
    ret = vcmi_mcu_set_info_simple(card_id, kOpPeripheral, sizeof(stop), stop);
    if (ret != VCMI_OK) {
        VCMI_LOG_OP("call vcmi_mcu_set_info_simple stop peripheral test failed. ret is %d.", ret);
    } else {
        VCMI_LOG_OP("mcu check i2c success. card_id=%d", card_id);
    }
    return ret;
}

int vcmi_mcu_check_i2c(int card_id, int *words, int word_count)
{
    int ret = VcmiRequire(VcmiRule::RootOnPhysicalMachine, VCMI_SITE);
    if (ret != VCMI_OK) {
        return ret;
    }
    // The word count is checked before anything is sent, since the later steps write to fixed
    // positions in words without a length of their own.
    if (words == nullptr || word_count < VCMI_MCU_I2C_CHECK_WORDS) {
        VCMI_LOG_ERR("input para error.");
        return VCMI_ERR_INVALID_PARA;
    }
    ret = CheckCardId(VCMI_SITE, card_id);
    if (ret != VCMI_OK) {
        return ret;
    }
    // Needs both card mode and the lark chip; one of them alone is refused.
    if (!vcmi_is_card_mode() || !vcmi_chip_is_lark()) {
        VCMI_LOG_OP("card id %d is not supported.", card_id);
        return VCMI_ERR_NOT_SUPPORT;
    }
    std::printf("\tChecking... Please do not interrupt!\n");
    // The flush makes the notice appear at once even when stdout is buffered. The waits that
    // follow add up to about 6 seconds, or 16 when the channel does not move.
    std::fflush(stdout);
    int before = 0, after = 0;
    ret = vcmi_switch_robin2mcu_channel(card_id, &before, &after);
    if (ret != VCMI_OK) {
        VCMI_LOG_OP("call vcmi_switch_robin2mcu_channel failed. ret is %d.", ret);
        return ret;
    }
    // If the slot stays at 1, the move to 3 failed and the first two words become 0 and 1. If it
    // stays at 3, they become 1 and 0. After a real move both are 0.
    if (before == after) {
        // The MCU could not move to the other chip: that chip's link is at fault.
        words[0] = before == 1 ? 0 : 1;
        words[1] = before == 1 ? 1 : 0;
        zentra_sleep_ms(kWaitWhenChannelStayedMs);
    } else {
        words[0] = 0;
        words[1] = 0;
    }
    // The peripheral test runs whether or not the channel moved, so one call can report on both
    // the links and the chips. Its return code is dropped: from here the answer is in words and
    // the result is VCMI_OK.
    VCMI_LOG_OP("start peripheral test, card_id=%d.", card_id);
    (void)vcmi_mcu_get_i2c_peripheral_test_result(card_id, words);
    return VCMI_OK;
}

}  // extern "C"
