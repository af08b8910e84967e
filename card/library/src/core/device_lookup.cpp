// (card id, device id) to the device, its type and its driver ids, and the
// reverse questions. Every answer comes from the card table.
#include <cstring>

#include "boundsafe.h"
#include "drvvsmi_host.h"
#include "vcmi_device.h"
#include "vcmi_env.h"
#include "core/vcmi_internal.h"
#include "vcmi_npu.h"

namespace {

bool Initialised()
{
    return vcmi_get_init_flag() == 1;
}

// Before vcmi_init with nothing in the table, several lookups answer "no
// devices" instead of failing.
bool EmptyBeforeInit()
{
    // Both conditions count: once device_count is above 0, these lookups read the table even while
    // the flag is still 0.
    return !Initialised() && g_board_details.device_count == 0;
}

// Clamps the stored count to 0..VCMI_MAX_CHIP_NUM_IN_CARD, so an id below the result is a valid
// index into `devices`.
int ChipCount(const vcmi_card_record &card)
{
    int n = card.chip_count;
    return n < 0 ? 0 : (n > VCMI_MAX_CHIP_NUM_IN_CARD ? VCMI_MAX_CHIP_NUM_IN_CARD : n);
}

// An mcu_id of -1 means the card has none; without the first test a device id of -1 would match
// it.
bool IsMcu(const vcmi_card_record &card, int deviceId)
{
    return card.mcu_id != -1 && deviceId == card.mcu_id;
}

// Same rule as for the MCU: -1 marks a card without a CPU device.
bool IsCpu(const vcmi_card_record &card, int deviceId)
{
    return card.cpu_id != -1 && deviceId == card.cpu_id;
}

// Walks the cards in table order and the chips of each in index order; the first match wins. The
// card id comes from the record, while the device id is the chip's index. Both outputs are left
// alone when nothing matches.
template <typename Match>
int FindChip(int *cardId, int *deviceId, Match &&match)
{
    int count = g_board_details.card_count;
    for (int c = 0; c < count && c < VCMI_MAX_CARD_NUM; ++c) {
        const vcmi_card_record &card = g_board_details.cards[c];
        for (int d = 0; d < ChipCount(card); ++d) {
            if (match(card.devices[d])) {
                *cardId = card.card_id;
                *deviceId = d;
                return VCMI_OK;
            }
        }
    }
    return VCMI_ERR_ID_NOT_FOUND;
}

}  // namespace

extern "C" {

// Hands out a pointer into the card table and not a copy: the caller must not free it, and changes
// made through it are seen by the other lookups. An unknown card and a null output give the same
// error.
int vcmi_get_card_info(int card_id, struct vcmi_card_record **card_info)
{
    vcmi_card_record *card = VcmiFindCard(card_id);
    if (card == nullptr || card_info == nullptr) {
        VCMI_LOG_ERR("Can not find card %d info.", card_id);
        return VCMI_ERR_INVALID_PARA;
    }
    *card_info = card;
    return VCMI_OK;
}

// Only chips have a logic id. The checks run from the arguments over the init flag to the table,
// so a negative id is reported as such even before vcmi_init.
int vcmi_get_device_logic_id(unsigned int *device_logic_id, int card_id, int device_id)
{
    if (device_logic_id == nullptr) {
        VCMI_LOG_ERR("device_logic_id is NULL");
        return VCMI_ERR_INVALID_PARA;
    }
    if (card_id < 0 || device_id < 0) {
        VCMI_LOG_ERR("input para is invalid. card_id=%d, device_id=%d", card_id, device_id);
        return VCMI_ERR_INVALID_PARA;
    }
    if (!Initialised()) {
        return VCMI_ERR_NOT_INIT;
    }
    if (g_board_details.device_count == 0) {
        VCMI_LOG_ERR("g_board_details.device_count is 0.");
        return VCMI_ERR_NO_DEVICE;
    }
    const vcmi_card_record *card = VcmiFindCard(card_id);
    if (card == nullptr) {
        VCMI_LOG_ERR("Can not find card (%d) device (%d). Please check the input parameter.", card_id, device_id);
        return VCMI_ERR_INVALID_PARA;
    }
    // Device ids from 0 up to the chip count are indexes into `devices`. On a card with 4 chips
    // and an mcu_id of 4, ids 0 to 3 give a logic id and id 4 falls through to
    // VCMI_ERR_NOT_SUPPORT below; an id that fits nothing gives VCMI_ERR_INVALID_PARA.
    if (device_id < ChipCount(*card)) {
        *device_logic_id = card->devices[device_id].logic_id;
        return VCMI_OK;
    }
    VCMI_LOG_ERR("card (%d) device (%d) >= device_count(%d).", card_id, device_id, card->chip_count);
    return (IsMcu(*card, device_id) || IsCpu(*card, device_id)) ? VCMI_ERR_NOT_SUPPORT : VCMI_ERR_INVALID_PARA;
}

// Tests the id as a chip index first, then against the MCU and CPU ids, so a chip wins if the ids
// should ever overlap.
int vcmi_get_device_type(int card_id, int device_id, enum vcmi_device_type *device_type)
{
    if (card_id < 0 || device_id < 0 || device_type == nullptr) {
        VCMI_LOG_ERR("Card_id or device_id or device_type is invalid. (card_id=%d; device_id=%d; device_type[%s])",
                     card_id, device_id, device_type == nullptr ? "NULL" : "NOT NULL");
        return VCMI_ERR_INVALID_PARA;
    }
    // Here no card has to exist: any pair of non-negative ids gets the type NONE and VCMI_OK.
    if (EmptyBeforeInit()) {
        *device_type = VCMI_DEVICE_TYPE_NONE;
        return VCMI_OK;
    }
    const vcmi_card_record *card = VcmiFindCard(card_id);
    if (card == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    if (device_id < ChipCount(*card)) {
        // A station board whose npu_flag is 0 refuses its chip ids, but the MCU and CPU ids
        // further down are still answered.
        if (vcmi_is_station_board() && g_board_details.npu_flag == 0) {
            return VCMI_ERR_NOT_SUPPORT;
        }
        *device_type = VCMI_DEVICE_TYPE_NPU;
        return VCMI_OK;
    }
    if (IsMcu(*card, device_id)) {
        *device_type = VCMI_DEVICE_TYPE_MCU;
        return VCMI_OK;
    }
    if (IsCpu(*card, device_id)) {
        *device_type = VCMI_DEVICE_TYPE_CPU;
        return VCMI_OK;
    }
    VCMI_LOG_ERR("card_id(%d) device_id(%d) >= device_count(%d).", card_id, device_id, card->chip_count);
    return VCMI_ERR_INVALID_PARA;
}

// Fills card_list in table order. Unlike most lookups here, it reports a missing vcmi_init as
// VCMI_ERR_INTERNAL.
int vcmi_get_card_list(int *card_num, int *card_list, int list_len)
{
    if (card_num == nullptr || card_list == nullptr) {
        VCMI_LOG_ERR("input para card_num or card_list is NULL.");
        return VCMI_ERR_INVALID_PARA;
    }
    if (list_len <= 0) {
        VCMI_LOG_ERR("input para list_len is invalid, list_len=%d.", list_len);
        return VCMI_ERR_INVALID_PARA;
    }
    if (!Initialised()) {
        VCMI_LOG_ERR("vcmi is not init.");
        return VCMI_ERR_INTERNAL;
    }
    // Checked before anything is written: with 5 cards and room for 4 the call fails and the list
    // stays untouched, instead of being cut short.
    if (g_board_details.card_count > list_len) {
        VCMI_LOG_ERR("card_count is bigger than list_len.");
        return VCMI_ERR_INVALID_PARA;
    }
    for (int i = 0; i < g_board_details.card_count; ++i) {
        card_list[i] = g_board_details.cards[i].card_id;
    }
    *card_num = g_board_details.card_count;
    return VCMI_OK;
}

// Counts the chips only; whether the card also has an MCU or CPU is answered by
// vcmi_get_device_id_in_card.
int vcmi_get_device_num_in_card(int card_id, int *device_num)
{
    if (device_num == nullptr) {
        VCMI_LOG_ERR("device_num is NULL");
        return VCMI_ERR_INVALID_PARA;
    }
    if (EmptyBeforeInit()) {
        *device_num = 0;
        return VCMI_OK;
    }
    const vcmi_card_record *card = VcmiFindCard(card_id);
    if (card == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    *device_num = card->chip_count;
    return VCMI_OK;
}

// device_id_max is the chip count, so the highest chip id is one less. The MCU and CPU ids are set
// to -1 before the lookup, and keep that value when the card has no such device or is unknown.
int vcmi_get_device_id_in_card(int card_id, int *device_id_max, int *mcu_id, int *cpu_id)
{
    if (device_id_max == nullptr || mcu_id == nullptr || cpu_id == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    *mcu_id = -1;
    *cpu_id = -1;
    if (EmptyBeforeInit()) {
        *device_id_max = 0;
        return VCMI_OK;
    }
    const vcmi_card_record *card = VcmiFindCard(card_id);
    if (card == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    *device_id_max = card->chip_count;
    if (card->mcu_id != -1) {
        *mcu_id = card->mcu_id;
    }
    if (card->cpu_id != -1) {
        *cpu_id = card->cpu_id;
    }
    return VCMI_OK;
}

// Tells a library that is not initialised from an id that is not in the table; a negative id is
// refused before either is looked at.
int vcmi_check_card_id(int card_id)
{
    if (card_id < 0) {
        VCMI_LOG_ERR("card_id %d is invalid.", card_id);
        return VCMI_ERR_INVALID_PARA;
    }
    if (!Initialised()) {
        return VCMI_ERR_NOT_INIT;
    }
    return VcmiFindCard(card_id) != nullptr ? VCMI_OK : VCMI_ERR_INVALID_PARA;
}

// An unknown card and a null output both give VCMI_ERR_INTERNAL here, not VCMI_ERR_INVALID_PARA as
// in most lookups around it.
int vcmi_get_card_board_id(int card_id, int *board_id)
{
    if (!Initialised()) {
        VCMI_LOG_ERR("vcmi is not init.");
        return VCMI_ERR_NOT_INIT;
    }
    const vcmi_card_record *card = VcmiFindCard(card_id);
    if (card == nullptr || board_id == nullptr) {
        return VCMI_ERR_INTERNAL;
    }
    *board_id = card->mcu_board_id;
    return VCMI_OK;
}

// Does not ask for vcmi_init: while the table is empty the card is simply not found, and the
// answer is VCMI_ERR_INTERNAL.
int vcmi_get_card_slot_id(int card_id, int *slot_id)
{
    const vcmi_card_record *card = VcmiFindCard(card_id);
    if (card == nullptr || slot_id == nullptr) {
        return VCMI_ERR_INTERNAL;
    }
    *slot_id = card->slot_id;
    return VCMI_OK;
}

// The value returned is the card's stored board_id_pos, handed out as a device id; the table is
// not searched for a matching device.
int vcmi_get_board_id_pos_in_card(int card_id, int *device_id)
{
    if (!Initialised()) {
        VCMI_LOG_ERR("not init.\n");
        return VCMI_ERR_NOT_INIT;
    }
    const vcmi_card_record *card = VcmiFindCard(card_id);
    if (card == nullptr || device_id == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    *device_id = card->board_id_pos;
    return VCMI_OK;
}

// Works like vcmi_get_board_id_pos_in_card, but on the elabel_pos field.
int vcmi_get_elabel_pos_in_card(int card_id, int *device_id)
{
    if (!Initialised()) {
        VCMI_LOG_ERR("not init.\n");
        return VCMI_ERR_NOT_INIT;
    }
    const vcmi_card_record *card = VcmiFindCard(card_id);
    if (card == nullptr || device_id == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    *device_id = card->elabel_pos;
    return VCMI_OK;
}

// Copies the card's card_key as a terminated string. Only card mode has an answer, and the egret
// and crane chips are excluded even there.
int vcmi_get_card_pcie_info(int card_id, char *pcie_info, int pcie_info_len)
{
    if (!Initialised()) {
        VCMI_LOG_ERR("not init.");
        return VCMI_ERR_NOT_INIT;
    }
    if (pcie_info == nullptr || pcie_info_len <= 0) {
        VCMI_LOG_ERR("pcie_info is invalid or pcie_info_len is %d.", pcie_info_len);
        return VCMI_ERR_INVALID_PARA;
    }
    // This check proves that the card is in the table, which is why the pointer from VcmiFindCard
    // below is used without a null test. Whatever the reason for a failure, the caller gets
    // VCMI_ERR_INVALID_PARA.
    int ret = vcmi_check_card_id(card_id);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("check card id %d failed %d.", card_id, ret);
        return VCMI_ERR_INVALID_PARA;
    }
    if (!vcmi_is_card_mode() || vcmi_chip_is_egret() || vcmi_chip_is_crane()) {
        return VCMI_ERR_NOT_SUPPORT;
    }
    const vcmi_card_record *card = VcmiFindCard(card_id);
    // The scan is bounded by the array, so a key that fills it without a terminator is not read
    // past its end.
    size_t len = strnlen(card->card_key, sizeof(card->card_key));
    // The terminator needs room as well: a key of 12 characters takes a buffer of 13. A shorter
    // buffer is an error; the key is never truncated.
    if (len + 1 > static_cast<size_t>(pcie_info_len)) {
        return VCMI_ERR_INTERNAL;
    }
    if (strncpy_s(pcie_info, static_cast<size_t>(pcie_info_len), card->card_key, len) != 0) {
        return VCMI_ERR_SECURE_FUNC;
    }
    return VCMI_OK;
}

// Gives the same slot_id as vcmi_get_card_slot_id, but only in card and server mode. When the
// access rule or the mode refuses the call, *pcie_slot is set to -1; a bad card id leaves it
// unchanged.
int vcmi_get_card_pcie_slot(int card_id, int *pcie_slot)
{
    if (pcie_slot == nullptr) {
        VCMI_LOG_ERR("input pcie slot is invalid.");
        return VCMI_ERR_INVALID_PARA;
    }
    // For these two chips the access rule comes before the card id, so a caller it refuses gets
    // that error even with an invalid id.
    if (vcmi_chip_is_lark() || vcmi_chip_is_finch()) {
        int ret = VcmiRequire(VcmiRule::RootOnPhysicalMachineApi, VCMI_SITE);
        if (ret != VCMI_OK) {
            *pcie_slot = -1;
            return ret;
        }
    }
    if (card_id < 0) {
        return VCMI_ERR_INVALID_PARA;
    }
    if (!vcmi_is_card_mode() && !vcmi_is_server_mode()) {
        *pcie_slot = -1;
        return VCMI_ERR_NOT_SUPPORT;
    }
    const vcmi_card_record *card = VcmiFindCard(card_id);
    if (card == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    *pcie_slot = card->slot_id;
    return VCMI_OK;
}

int vcmi_get_fault_device_num_in_card(int card_id, int *device_num)
{
    if (device_num == nullptr) {
        VCMI_LOG_ERR("input device_num is invalid.");
        return VCMI_ERR_INVALID_PARA;
    }
    // Only this chip has the container rule. A refusal sets *device_num to -1 and comes before the
    // card id check.
    if (vcmi_chip_is_lark()) {
        int ret = VcmiRequire(VcmiRule::NotInContainer, VCMI_SITE);
        if (ret != VCMI_OK) {
            *device_num = -1;
            return ret;
        }
    }
    if (card_id < 0) {
        return VCMI_ERR_INVALID_PARA;
    }
    if (!Initialised()) {
        return VCMI_OK;
    }
    const vcmi_card_record *card = VcmiFindCard(card_id);
    if (card == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    *device_num = card->fault_device_count;
    return VCMI_OK;
}

// What is returned depends on the device: an MCU or CPU answers with its own device id, a chip
// with the chip_slot of its record.
int vcmi_get_device_chip_slot(int card_id, int device_id, int *chip_pos_id)
{
    if (chip_pos_id == nullptr) {
        VCMI_LOG_ERR("input chip_pos_id id NULL.");
        return VCMI_ERR_INVALID_PARA;
    }
    vcmi_card_record *card = nullptr;
    int ret = vcmi_get_card_info(card_id, &card);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_get_card_info failed. err is %d.", ret);
        return ret;
    }
    enum vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
    // This call also validates device_id, so the switch below sees only ids that belong to the
    // card.
    ret = vcmi_get_device_type(card_id, device_id, &type);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_get_device_type failed. err is %d.", ret);
        return ret;
    }
    switch (type) {
        case VCMI_DEVICE_TYPE_MCU:
            *chip_pos_id = card->mcu_id;
            return VCMI_OK;
        case VCMI_DEVICE_TYPE_CPU:
            *chip_pos_id = card->cpu_id;
            return VCMI_OK;
        case VCMI_DEVICE_TYPE_NPU:
            if (device_id >= VCMI_MAX_CHIP_NUM_IN_CARD) {
                VCMI_LOG_ERR("device_id (%d) is invalid.", device_id);
                return VCMI_ERR_INVALID_PARA;
            }
            *chip_pos_id = card->devices[device_id].chip_slot;
            return VCMI_OK;
        // Reached with the type NONE, which vcmi_get_device_type gives while the library is not
        // initialised and device_count is 0.
        default:
            return VCMI_ERR_INTERNAL;
    }
}

// Searches the table without asking for vcmi_init; with no cards in it the answer is
// VCMI_ERR_ID_NOT_FOUND.
int vcmi_get_card_id_device_id_from_logicid(int *card_id, int *device_id, unsigned int logic_id)
{
    if (card_id == nullptr || device_id == nullptr) {
        VCMI_LOG_ERR("card_id or device_id is NULL.");
        return VCMI_ERR_INVALID_PARA;
    }
    return FindChip(card_id, device_id, [&](const vcmi_device_record &d) { return d.logic_id == logic_id; });
}

// Compares with the phy_id stored in each chip record, so the driver is not asked.
int vcmi_get_card_id_device_id_from_phyid(int *card_id, int *device_id, unsigned int phy_id)
{
    if (card_id == nullptr || device_id == nullptr) {
        VCMI_LOG_ERR("card_id or device_id is NULL.");
        return VCMI_ERR_INVALID_PARA;
    }
    return FindChip(card_id, device_id, [&](const vcmi_device_record &d) { return d.phy_id == phy_id; });
}

// Goes by way of the logic id, because that is the key of the second lookup. An error of either
// step is returned unchanged; the id of an MCU or CPU already fails in the first with
// VCMI_ERR_NOT_SUPPORT.
int vcmi_get_phyid_by_cardid_and_devid(int card_id, int device_id, unsigned int *phy_id)
{
    unsigned int logicId = 0;
    int ret = vcmi_get_device_logic_id(&logicId, card_id, device_id);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_get_device_logic_id failed. ret is %d.", ret);
        return ret;
    }
    ret = vcmi_get_device_phyid_from_logicid(logicId, phy_id);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_get_device_phyid_from_logicid failed. ret is %d", ret);
    }
    return ret;
}

// Takes a device as booted when the driver answers two queries about it; the data they return is
// not used. With a platform_flag of 0 the driver is not asked and the answer is VCMI_OK.
int vcmi_get_boot_status(unsigned int platform_flag, unsigned int logic_id)
{
    if (platform_flag == 0) {
        return VCMI_OK;
    }
    struct vsmi_pcie_info pcie;
    std::memset(&pcie, 0, sizeof(pcie));
    int ret = vsmi_get_pcie_info(static_cast<int>(logic_id), &pcie);
    // A driver that does not support the PCIe query is no sign of a failed boot, so that code is
    // let through. The board query below has no such exception.
    if (ret != 0 && ret != VCMI_DRIVER_NOT_SUPPORTED) {
        VCMI_LOG_ERR("vcmi_get_boot_status ret %d  device %d", ret, static_cast<int>(logic_id));
        return VCMI_ERR_INTERNAL;
    }
    struct vsmi_board_info board;
    std::memset(&board, 0, sizeof(board));
    ret = vsmi_get_board_info(static_cast<int>(logic_id), &board);
    if (ret != 0) {
        VCMI_LOG_ERR("call vsmi_get_board_info get chip %d board info ret %d.", static_cast<int>(logic_id), ret);
        return VCMI_ERR_INTERNAL;
    }
    return VCMI_OK;
}

// The serial number and manufacturer ids, 35 and 33, are the same everywhere. Product name and
// model are 34 and 36 in card or server mode, and 49 and 50 otherwise.
int vcmi_get_host_elabel_item_ids(unsigned int *sn_id, unsigned int *mf_id, unsigned int *pn_id,
                                  unsigned int *model_id)
{
    if (sn_id == nullptr || mf_id == nullptr || pn_id == nullptr || model_id == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    constexpr unsigned int kSerialNumber = 35;
    constexpr unsigned int kManufacturer = 33;
    constexpr unsigned int kCardProductName = 34;
    constexpr unsigned int kCardModel = 36;
    constexpr unsigned int kBoardProductName = 49;
    constexpr unsigned int kBoardModel = 50;
    // PCIe cards and servers keep product name and model under their own ids.
    bool cardOrServer = vcmi_is_card_mode() || vcmi_is_server_mode();
    *sn_id = kSerialNumber;
    *mf_id = kManufacturer;
    *pn_id = cardOrServer ? kCardProductName : kBoardProductName;
    *model_id = cardOrServer ? kCardModel : kBoardModel;
    return VCMI_OK;
}

int vcmi_is_main_board_24_25(int main_board_id)
{
    return (main_board_id == 24 || main_board_id == 25) ? 1 : 0;
}

// For an index of 0 to 7 the parity of the chip picks the half: an even chip_id lands in 0..3, an
// odd one in 4..7, and the place within the half stays. Index 2 with chip 5 becomes 2 + 4 = 6;
// index 6 with chip 4 becomes 6 - 4 = 2, while with chip 5 it stays 6. chip_id must not be
// negative, since the remainder would then be negative too.
int vcmi_remap_card_id_by_chip_parity(int index, int chip_id)
{
    if (index <= 3) {
        return index + 4 * (chip_id % 2);
    }
    return index - 4 * ((chip_id + 1) % 2);
}

}  // extern "C"

// Wraps vcmi_get_device_logic_id and logs a failure at the caller's site. `failureFormat` must
// take exactly one int, the error code, which is also returned.
int VcmiLogicIdOf(const VcmiSite &site, int cardId, int deviceId, unsigned int *logicId, const char *failureFormat)
{
    int ret = vcmi_get_device_logic_id(logicId, cardId, deviceId);
    if (ret != VCMI_OK) {
        VcmiLogAt(site, VCMI_LOG_LEVEL_ERR, failureFormat, ret);
    }
    return ret;
}
