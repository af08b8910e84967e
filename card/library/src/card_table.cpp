// The card table and the library's initialised flag.
#include <cstring>

#include "vcmi_card_table.h"
#include "vcmi_internal.h"

// Static storage starts as all zeros, so card_count is 0 and VcmiFindCard finds nothing until the
// table is filled.
struct vcmi_board_details g_board_details;

namespace {

// Set to 1 by vcmi_set_init_flag and back to 0 by VcmiResetStateForTests alone;
// vcmi_init_board_details leaves it as it is.
int g_initFlag = 0;

constexpr int kUnknownId = 65535;

}  // namespace

extern "C" {

int vcmi_get_init_flag(void)
{
    return g_initFlag;
}

void vcmi_set_init_flag(void)
{
    g_initFlag = 1;
}

void vcmi_init_board_details(void)
{
    std::memset(&g_board_details, 0, sizeof(g_board_details));
    // These defaults have to follow the memset, which would otherwise wipe them.
    g_board_details.board_type = VCMI_UNDETERMINED;
    g_board_details.sub_board_type = VCMI_UNDETERMINED;
    g_board_details.product_type = VCMI_UNDETERMINED;
    g_board_details.chip_kind = VCMI_UNDETERMINED;
    g_board_details.board_id = kUnknownId;
    g_board_details.bom_id = kUnknownId;
    g_board_details.chip_num_in_one_card = 1;
    g_board_details.mcu_via_npu = VCMI_UNDETERMINED;
}

int vcmi_get_init_mode(void)
{
    return g_board_details.board_type;
}

int vcmi_get_sub_type(void)
{
    return g_board_details.sub_board_type;
}

int vcmi_get_product_type_id(void)
{
    return g_board_details.product_type;
}

int vcmi_get_chip_kind(void)
{
    return g_board_details.chip_kind;
}

int vcmi_get_system_board_id(void)
{
    return g_board_details.board_id;
}

int vcmi_get_chips_per_card(void)
{
    return g_board_details.chip_num_in_one_card;
}

int vcmi_board_has_mcu(void)
{
    return g_board_details.mcu_flag;
}

int vcmi_get_mcu_access_mode(void)
{
    return g_board_details.mcu_via_npu;
}

}  // extern "C"

// Searches the first card_count entries and returns the first match. A count outside
// 0..VCMI_MAX_CARD_NUM gives nullptr, which keeps the loop inside the array. The result points
// into the global table: callers must not free it, and the next vcmi_init_board_details clears
// what it points at.
vcmi_card_record *VcmiFindCard(int cardId)
{
    int count = g_board_details.card_count;
    if (count < 0 || count > VCMI_MAX_CARD_NUM) {
        return nullptr;
    }
    for (int i = 0; i < count; ++i) {
        if (g_board_details.cards[i].card_id == cardId) {
            return &g_board_details.cards[i];
        }
    }
    return nullptr;
}

void VcmiResetStateForTests()
{
    std::memset(&g_board_details, 0, sizeof(g_board_details));
    g_initFlag = 0;
    g_vcmiEnv = VcmiEnvCache{0, 0, 0};
    VcmiElabelResetForTests();
}
