// Board detection: what kind of system the library runs on, from the
// driver's platform answer and the first ready chip's board and PCIe
// identity. Decides the card table header before the builders run.
//
// Only hosts with PCIe endpoint chips (EP) are decided so far; the board
// configuration file and boards that run the library on the chip itself
// (RC) join this file with their own tables.
#include <cstring>

#include "boundsafe.h"
#include "drvvsmi_host.h"
#include "vcmi_device.h"
#include "vcmi_init.h"
#include "vcmi_internal.h"
#include "zentra_hal.h"

namespace {

constexpr unsigned int kHeronDeviceId = 0xd801;

struct EpRow {
    unsigned int deviceId;
    int chipKind;
    int boardLo;  // board id range, both ends included
    int boardHi;
    int boardType;
    int subBoardType;
    int chipsPerCard;  // 0 keeps the default
    int productType;
};

// Device id selects the chip kind, the board id the rest.
constexpr EpRow kEpRows[] = {
    {0xd100, VCMI_CHIP_LARK, 4, 4, 0, 0, 0, 0},
    {0xd100, VCMI_CHIP_LARK, 1, 1, 2, 2, 4, 2},
    {0xd100, VCMI_CHIP_LARK, 3, 3, 2, 2, 4, 2},
    {0xd100, VCMI_CHIP_LARK, 5, 5, 2, 2, 4, 2},
    {0xd100, VCMI_CHIP_LARK, 200, 200, 2, 2, 4, 1},
    {0xd100, VCMI_CHIP_LARK, 172, 172, 2, 2, 4, 255},
    {0xd100, VCMI_CHIP_LARK, 252, 252, 2, 2, 4, 255},
    {0xd500, VCMI_CHIP_FINCH, 100, 100, 2, 2, 1, 255},
    {0xd500, VCMI_CHIP_FINCH, 104, 104, 2, 2, 1, 255},
    {0xd500, VCMI_CHIP_FINCH, 110, 110, 2, 2, 1, 5},
    {0xd500, VCMI_CHIP_FINCH, 151, 151, 2, 2, 2, 6},
    {0xd500, VCMI_CHIP_FINCH, 153, 153, 2, 2, 2, 7},
    {0xd500, VCMI_CHIP_FINCH, 200, 200, 2, 2, 1, 23},
    {kHeronDeviceId, VCMI_CHIP_HERON, 2, 2, 3, 3, 0, 11},
    {kHeronDeviceId, VCMI_CHIP_HERON, 33, 33, 3, 3, 0, 11},
    {kHeronDeviceId, VCMI_CHIP_HERON, 36, 36, 3, 3, 0, 11},
    {kHeronDeviceId, VCMI_CHIP_HERON, 39, 40, 3, 3, 0, 11},
    {kHeronDeviceId, VCMI_CHIP_HERON, 1, 1, 2, 2, 1, 8},
    {kHeronDeviceId, VCMI_CHIP_HERON, 3, 3, 2, 2, 1, 8},
    {kHeronDeviceId, VCMI_CHIP_HERON, 6, 6, 2, 2, 1, 8},
    {0xd802, VCMI_CHIP_EGRET, 16, 19, 2, 2, 0, 20},
    {0xd802, VCMI_CHIP_EGRET, 40, 40, 2, 2, 0, 21},
    {0xd802, VCMI_CHIP_EGRET, 48, 52, 3, 3, 0, 18},
    {0xd802, VCMI_CHIP_EGRET, 56, 62, 3, 3, 0, 18},
    {0xd802, VCMI_CHIP_EGRET, 64, 67, 3, 3, 0, 18},
    {0xd802, VCMI_CHIP_EGRET, 80, 83, 3, 3, 0, 19},
    {0xd803, VCMI_CHIP_CRANE, 176, 179, 3, 3, 2, 22},
    {0xd105, VCMI_CHIP_WREN, 100, 160, 0, 0, 1, 17},
    {0xd105, VCMI_CHIP_WREN, 200, 300, 0, 0, 1, 17},
};

}  // namespace

extern "C" {

int vcmi_get_rc_ep_mode(unsigned int *platform_flag)
{
    if (platform_flag == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    int ret = drvGetPlatformInfo(platform_flag);
    if (ret != 0) {
        VCMI_LOG_ERR("vcmi_get_rc_ep_mode failed. ret is %d", ret);
    }
    return ret;
}

void vcmi_init_board_type_for_dlark_ep(const void *pcie_info_v2)
{
    if (pcie_info_v2 == nullptr) {
        return;
    }
    struct vsmi_pcie_info_v2 pcie;
    if (memcpy_s(&pcie, sizeof(pcie), pcie_info_v2, sizeof(pcie)) != 0) {
        return;
    }
    vcmi_board_details &t = g_board_details;
    t.board_type = VCMI_UNDETERMINED;
    if (pcie.venderid != VCMI_CHIP_PCI_VENDOR_ID) {
        return;
    }
    for (const EpRow &row : kEpRows) {
        if (row.deviceId != pcie.deviceid) {
            continue;
        }
        t.chip_kind = row.chipKind;
        if (t.board_id < row.boardLo || t.board_id > row.boardHi) {
            continue;
        }
        t.board_type = row.boardType;
        t.sub_board_type = row.subBoardType;
        t.product_type = row.productType;
        if (row.chipsPerCard != 0) {
            t.chip_num_in_one_card = row.chipsPerCard;
        }
        return;
    }
}

int vcmi_init_board_type(int *logic_id_list, int count)
{
    vcmi_init_board_details();
    if (logic_id_list == nullptr || count < 0) {
        return VCMI_ERR_INVALID_PARA;
    }
    unsigned int platform = 0;
    int ret = vcmi_get_rc_ep_mode(&platform);
    if (ret != 0) {
        VCMI_LOG_ERR("vcmi_get_rc_ep_mode failed. ret is %d", ret);
        return vcmi_vsmi_errcode_convert(ret);
    }
    if (platform == DRV_PLATFORM_RC) {
        return VCMI_OK;  // not decided yet: the start refuses the board
    }

    // The first chip that has booted and answers its board query decides.
    struct vsmi_board_info board;
    std::memset(&board, 0, sizeof(board));
    int index = count;
    int lastFailure = 0;
    for (int i = 0; i < count; ++i) {
        if (vcmi_get_boot_status(platform, static_cast<unsigned int>(logic_id_list[i])) != VCMI_OK) {
            continue;
        }
        lastFailure = vsmi_get_board_info(logic_id_list[i], &board);
        if (lastFailure == 0) {
            index = i;
            break;
        }
    }
    if (index == count && lastFailure != 0) {
        VCMI_LOG_ERR("vsmi_get_board_info failed. ret is %d", lastFailure);
        return vcmi_vsmi_errcode_convert(lastFailure);
    }
    // Without a ready chip detection goes on with the entry after the list,
    // which the caller zero-filled: logic id 0.
    int logicId = index < count ? logic_id_list[index] : 0;

    struct vsmi_pcie_info_v2 pcie;
    std::memset(&pcie, 0, sizeof(pcie));
    ret = vsmi_get_pcie_info_v2(logicId, &pcie);
    if (ret != 0) {
        VCMI_LOG_ERR("vsmi get pcie info failed. ret is %d", ret);
        return vcmi_vsmi_errcode_convert(ret);
    }
    g_board_details.board_id = static_cast<int>(pcie.deviceid == kHeronDeviceId ? board.board_id >> 4 : board.board_id);
    vcmi_init_board_type_for_dlark_ep(&pcie);
    return VCMI_OK;
}

}  // extern "C"
