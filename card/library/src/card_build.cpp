// Card table builders and the steps that finish the table: device ids of
// each card's MCU and CPU, and the order callers see.
//
// PCIe cards are grouped here by the slot their chips report in the board
// record; the scan of the PCIe device tree that keys cards by their upstream
// port replaces this grouping in vcmi_init_for_card when it arrives.
#include <cstring>
#include <utility>

#include "boundsafe.h"
#include "drvvsmi_host.h"
#include "vcmi_device.h"
#include "vcmi_env.h"
#include "vcmi_init.h"
#include "vcmi_internal.h"

namespace {

// Builds the card table from a list of logic ids, then completes and orders it. vcmi_init_for_card
// groups chips by reported slot and leaves position kinds, not ids, in elabel_pos and
// board_id_pos. vcmi_flush_device_id then numbers the MCU and CPU after the chips and replaces
// those kinds with the ids, so it must follow the builder and run once per build: a second run
// would take an id for a kind. vcmi_sort_board_details moves whole records within g_board_details,
// so pointers into the table do not follow their card across it.
constexpr int kBoardQueryConflict = 87;

// The address is copied last but one, and a failed copy is only logged: the ids set before it stay
// in the record.
void FillDevice(vcmi_device_record *dev, int chipSlot, int logicId, unsigned int phyId, const char *address)
{
    dev->chip_slot = chipSlot;
    dev->logic_id = static_cast<unsigned int>(logicId);
    dev->phy_id = phyId;
    if (strcpy_s(dev->pcie_addr, sizeof(dev->pcie_addr), address) != 0) {
        VCMI_LOG_ERR("call memcpy_s failed.%d.", VCMI_ERR_SECURE_FUNC);
    }
    dev->parent_port[0] = '\0';
}

// Reads mcu_id and cpu_id from the card, so both must be set first. A kind other than MCU or CPU
// gives 0, the first chip's position.
int ResolvePosition(int posType, const vcmi_card_record &card)
{
    switch (posType) {
        case VCMI_POS_MCU:
            return card.mcu_id;
        case VCMI_POS_CPU:
            return card.cpu_id;
        default:
            return 0;
    }
}

// Insertion sort: the table is small, and equal ids keep their order.
template <typename T, typename Less>
void SortInPlace(T *items, int count, Less less)
{
    // Each item moves left while it is strictly less than its neighbour: 3, 1, 2 becomes 1, 3, 2
    // and then 1, 2, 3. A comparison that also held for equal items would lose their order.
    for (int i = 1; i < count; ++i) {
        for (int j = i; j > 0 && less(items[j], items[j - 1]); --j) {
            std::swap(items[j], items[j - 1]);
        }
    }
}

}  // namespace

extern "C" {

// Adds to the cards already counted in the table, as card_count is not reset here. A chip whose
// queries fail is skipped and the result is still VCMI_OK.
int vcmi_init_for_card(const int *logic_id_list, int count)
{
    if (logic_id_list == nullptr || count < 0) {
        return VCMI_ERR_INVALID_PARA;
    }
    vcmi_board_details &t = g_board_details;
    // This is the length of the list, so it also counts chips that are skipped below.
    t.device_count = count;
    for (int i = 0; i < count; ++i) {
        int logicId = logic_id_list[i];
        struct vsmi_pcie_info_v2 pcie;
        std::memset(&pcie, 0, sizeof(pcie));
        int ret = vsmi_get_pcie_info_v2(logicId, &pcie);
        if (ret != 0) {
            VCMI_LOG_INFO("vsmi_get_pcie_info failed.%d. %s %d %s.", ret, "Get chip", logicId,
                          "PCIE information failed");
            continue;
        }
        char address[VCMI_PCIE_TEXT_LEN];
        // Domain 0, bus 129, device 0, function 0 gives "0000:81:00.0", the form in which the slot
        // table is searched.
        if (VcmiFormat(address, sizeof(address), "%04x:%02x:%02x.%1x", pcie.domain, pcie.bdf_busid,
                       pcie.bdf_deviceid, pcie.bdf_funcid) != 0) {
            VCMI_LOG_ERR("call sprintf_s failed.%d", VCMI_ERR_SECURE_FUNC);
            continue;
        }
        struct vsmi_board_info board;
        std::memset(&board, 0, sizeof(board));
        ret = vsmi_get_board_info(logicId, &board);
        if (ret != 0) {
            // This one code skips the chip without an error in the log.
            if (ret != kBoardQueryConflict) {
                VCMI_LOG_ERR("vsmi_get_board_info failed.%d. %s %d %s.", ret, "get chip", logicId,
                             "board information failed. Reboot OS to repair if necessary");
            }
            continue;
        }
        unsigned int phyId = 0;
        int phyRet = vsmi_get_phyid_from_logicid(static_cast<unsigned int>(logicId), &phyId);
        int cardId = static_cast<int>(board.slot_id);
        // Chips that report the same slot share a card: slots 2, 2, 5, 2 give card 2 with three
        // chips and card 5 with one.
        vcmi_card_record *card = VcmiFindCard(cardId);
        if (card != nullptr) {
            if (card->chip_count >= VCMI_MAX_CHIP_NUM_IN_CARD) {
                continue;
            }
            // The place is taken before phyRet is checked, so a chip without a physical id still
            // counts; it keeps its logic id, and its other fields stay zero from the clearing of
            // the new card.
            vcmi_device_record *dev = &card->devices[card->chip_count++];
            card->elabel_pos = VCMI_POS_MCU;
            card->board_id_pos = VCMI_POS_MCU;
            if (phyRet != 0) {
                VCMI_LOG_ERR("vsmi_get_phyid_from_logicid failed. err is %d.", phyRet);
                VCMI_LOG_ERR("vcmi_init_card_info_for_exist. ret is %d.", vcmi_vsmi_errcode_convert(phyRet));
                dev->logic_id = static_cast<unsigned int>(logicId);
                continue;
            }
            FillDevice(dev, static_cast<int>(board.slot_id), logicId, phyId, address);
            continue;
        }
        if (t.card_count >= VCMI_MAX_CARD_NUM) {
            continue;
        }
        card = &t.cards[t.card_count++];
        std::memset(card, 0, sizeof(*card));
        card->card_id = cardId;
        card->slot_id = cardId;
        card->chip_count = 1;
        // Zero is a chip's position, so -1 marks the MCU and CPU as absent until
        // vcmi_flush_device_id numbers them.
        card->mcu_id = -1;
        card->cpu_id = -1;
        card->elabel_pos = VCMI_POS_MCU;
        card->board_id_pos = VCMI_POS_MCU;
        static_assert(sizeof(pcie) == VCMI_PCIE_INFO_LEN, "the card keeps one whole version-2 record");
        (void)memcpy_s(card->pcie_info, sizeof(card->pcie_info), &pcie, sizeof(pcie));
        // The card stays in the table with its logic id but an empty card_key, which the slot map
        // treats as naming nothing.
        if (phyRet != 0) {
            VCMI_LOG_ERR("vsmi_get_phyid_from_logicid failed. err is %d.", phyRet);
            VCMI_LOG_ERR("vcmi_init_card_info_for_new. ret is %d.", vcmi_vsmi_errcode_convert(phyRet));
            card->devices[0].logic_id = static_cast<unsigned int>(logicId);
            continue;
        }
        int chipSlot = vcmi_chip_is_heron() ? 0 : static_cast<int>(board.slot_id);
        FillDevice(&card->devices[0], chipSlot, logicId, phyId, address);
        (void)strcpy_s(card->card_key, sizeof(card->card_key), address);
    }

    // The finch board 200 test comes first because the last branch would otherwise give it an MCU.
    if (vcmi_is_finch_board_200()) {
        t.mcu_flag = 0;
    } else if (vcmi_chip_is_lark()) {
        t.mcu_flag = vcmi_is_physical_machine();
    } else {
        t.mcu_flag = 1;
    }
    t.npu_flag = 1;
    t.mcu_via_npu = 1;
    return VCMI_OK;
}

int vcmi_flush_device_id(void)
{
    vcmi_board_details &t = g_board_details;
    bool cpuBoard = vcmi_is_station_board() || vcmi_is_glint_board() || vcmi_is_soc_sub_type_1();
    for (int i = 0; i < t.card_count && i < VCMI_MAX_CARD_NUM; ++i) {
        vcmi_card_record &card = t.cards[i];
        // Chips take positions from 0 up, so the MCU comes right after them: with four chips it is
        // 4. Only a flag of exactly 1 counts.
        card.mcu_id = t.mcu_flag == 1 ? card.chip_count : -1;
        card.cpu_id = -1;
        if (cpuBoard && !vcmi_get_container_flag()) {
            // With four chips the CPU is 5 behind an MCU and 4 without one; a glint board uses 5
            // in both cases.
            card.cpu_id = (t.mcu_flag == 1 || vcmi_is_glint_board()) ? card.chip_count + 1 : card.chip_count;
        }
        // Must come after both ids are set. On a card without an MCU, the kind VCMI_POS_MCU
        // becomes -1.
        card.elabel_pos = ResolvePosition(card.elabel_pos, card);
        // A board id read from the MCU also names the product; that read
        // arrives with the MCU queries.
        card.board_id_pos = ResolvePosition(card.board_id_pos, card);
    }
    return VCMI_OK;
}

void vcmi_sort_board_details(void)
{
    vcmi_board_details &t = g_board_details;
    // The count is clamped to the array, so a negative or too large value can not send the sort
    // outside it.
    int cards = t.card_count < 0 ? 0 : (t.card_count > VCMI_MAX_CARD_NUM ? VCMI_MAX_CARD_NUM : t.card_count);
    // Cards left with id -1 sort to the front.
    SortInPlace(t.cards, cards,
                [](const vcmi_card_record &a, const vcmi_card_record &b) { return a.card_id < b.card_id; });
    for (int i = 0; i < cards; ++i) {
        vcmi_card_record &card = t.cards[i];
        int chips = card.chip_count < 0 ? 0 : (card.chip_count > VCMI_MAX_CHIP_NUM_IN_CARD ? VCMI_MAX_CHIP_NUM_IN_CARD : card.chip_count);
        // Sorting chips leaves the MCU and CPU ids valid, as they depend on the number of chips
        // and not on their order.
        SortInPlace(card.devices, chips, [](const vcmi_device_record &a, const vcmi_device_record &b) {
            return static_cast<int>(a.logic_id) < static_cast<int>(b.logic_id);
        });
    }
}

}  // extern "C"
