#include "npu_library_gaps.h"

#include "vcmi_errcode.h"
#include "vcmi_init.h"

int npu_lib_get_mainboard_id(int card, int device, int *mainboard_id)
{
    (void)card;
    (void)device;
    if (mainboard_id == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    return VCMI_ERR_NOT_SUPPORT;
}

int npu_lib_normalize_board_id(int board_id)
{
    return vcmi_normalize_board_id(board_id);
}
