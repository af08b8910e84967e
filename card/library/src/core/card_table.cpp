// The card table and the library's initialised flag.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "vcmi_card_table.h"
#include "core/vcmi_internal.h"

struct vcmi_board_details g_board_details;

namespace {

int g_initFlag = 0;

constexpr int kUnknownId = 65535;

// The table is over a megabyte, nearly all of it unused on a given machine,
// and starts out in zero-filled memory. Its whole pages are handed back to
// the system instead of written: a page never used stays untouched, a used
// one reads as zeros again. Only the partial pages at its ends are written.
// (The table is zero-initialised private memory, so a dropped page always
// comes back as zeros.)
void ClearTable()
{
    auto *bytes = reinterpret_cast<unsigned char *>(&g_board_details);
    const size_t size = sizeof(g_board_details);
    const long pageSize = sysconf(_SC_PAGESIZE);
    const uintptr_t page = pageSize > 0 ? static_cast<uintptr_t>(pageSize) : 4096;
    uintptr_t begin = reinterpret_cast<uintptr_t>(bytes);
    uintptr_t first = (begin + page - 1) & ~(page - 1);
    uintptr_t last = (begin + size) & ~(page - 1);
    if (first >= last ||
        madvise(reinterpret_cast<void *>(first), last - first, MADV_DONTNEED) != 0) {
        std::memset(bytes, 0, size);
        return;
    }
    std::memset(bytes, 0, first - begin);
    std::memset(reinterpret_cast<void *>(last), 0, begin + size - last);
}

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
    ClearTable();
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
    ClearTable();
    g_initFlag = 0;
    g_vcmiEnv = VcmiEnvCache{0, 0, 0};
    VcmiElabelResetForTests();
}
