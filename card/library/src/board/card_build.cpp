// The steps that finish the card table after its builder: device ids of
// each card's MCU and CPU, where its label and board id are read, and the
// order callers see.
#include <cstring>
#include <utility>

#include "boundsafe.h"
#include "drvvsmi_host.h"
#include "vcmi_device.h"
#include "vcmi_env.h"
#include "vcmi_init.h"
#include "core/vcmi_internal.h"
#include "vcmi_mcu.h"
#include "vcmi_records.h"

namespace {

// MCU board ids that name the product of the card.
constexpr struct {
    unsigned int mcuBoardId;
    int productType;
} kMcuProducts[] = {{171, 3}, {175, 4}};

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

// The board id the card's MCU reports; some of them name the product.
void ReadMcuBoardId(vcmi_card_record &card)
{
    struct vcmi_board_info info;
    std::memset(&info, 0, sizeof(info));
    int ret = vcmi_mcu_get_board_info(card.card_id, &info);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_mcu_get_board_info failed. err is %d", ret);
        return;
    }
    card.mcu_board_id = static_cast<int>(info.board_id);
    for (const auto &row : kMcuProducts) {
        if (row.mcuBoardId == info.board_id) {
            g_board_details.product_type = row.productType;
        }
    }
}

// Insertion sort: the table is small, and equal ids keep their order.
template <typename T, typename Less>
void SortInPlace(T *items, int count, Less less)
{
    for (int i = 1; i < count; ++i) {
        for (int j = i; j > 0 && less(items[j], items[j - 1]); --j) {
            std::swap(items[j], items[j - 1]);
        }
    }
}

}  // namespace

extern "C" {

int vcmi_flush_device_id(void)
{
    vcmi_board_details &t = g_board_details;
    bool cpuBoard = vcmi_is_station_board() || vcmi_is_glint_board() || vcmi_is_soc_sub_type_1();
    for (int i = 0; i < t.card_count && i < VCMI_MAX_CARD_NUM; ++i) {
        vcmi_card_record &card = t.cards[i];
        card.mcu_id = t.mcu_flag == 1 ? card.chip_count : -1;
        card.cpu_id = -1;
        if (cpuBoard && !vcmi_get_container_flag()) {
            card.cpu_id = (t.mcu_flag == 1 || vcmi_is_glint_board()) ? card.chip_count + 1 : card.chip_count;
        }
        card.elabel_pos = ResolvePosition(card.elabel_pos, card);
        if (card.board_id_pos == VCMI_POS_MCU) {
            ReadMcuBoardId(card);
        }
        card.board_id_pos = ResolvePosition(card.board_id_pos, card);
    }
    return VCMI_OK;
}

void vcmi_sort_board_details(void)
{
    vcmi_board_details &t = g_board_details;
    int cards = t.card_count < 0 ? 0 : (t.card_count > VCMI_MAX_CARD_NUM ? VCMI_MAX_CARD_NUM : t.card_count);
    SortInPlace(t.cards, cards,
                [](const vcmi_card_record &a, const vcmi_card_record &b) { return a.card_id < b.card_id; });
    for (int i = 0; i < cards; ++i) {
        vcmi_card_record &card = t.cards[i];
        int chips = card.chip_count < 0 ? 0 : (card.chip_count > VCMI_MAX_CHIP_NUM_IN_CARD ? VCMI_MAX_CHIP_NUM_IN_CARD : card.chip_count);
        SortInPlace(card.devices, chips, [](const vcmi_device_record &a, const vcmi_device_record &b) {
            return static_cast<int>(a.logic_id) < static_cast<int>(b.logic_id);
        });
    }
}

}  // extern "C"
