// Board detection: what kind of system the library runs on. The board
// configuration file decides model boards; otherwise the driver's platform
// answer and the first ready chip do: its board id on the device itself
// (RC), its PCIe identity and board id on a host (EP). Decides the card
// table header before the builders run.
#include <cstring>

#include "boundsafe.h"
#include "drvvsmi_host.h"
#include "vcmi_device.h"
#include "vcmi_i2c.h"
#include "vcmi_init.h"
#include "core/vcmi_internal.h"
#include "vcmi_npu.h"
#include "vcmi_query.h"
#include "vcmi_records.h"
#include "zentra_hal.h"

namespace {

constexpr unsigned int kHeronDeviceId = 0xd801;
constexpr int kLarkModelBoardId = 4;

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

// Board ids of the device itself fold into a few families first.
struct NormalizeRow {
    int lo;
    int hi;
    int normalized;
};

constexpr NormalizeRow kNormalizeRows[] = {
    {10100, 50149, 66},
    {50150, 50249, 70},
    {51100, 51249, 69},
    {51250, 99249, 66},
};

struct RcRow {
    int normalized;
    int productType;
    int chipKind;
};

// On the device itself every board is a SoC board of sub type 0.
constexpr RcRow kRcRows[] = {
    {66, 16, VCMI_CHIP_WREN},  {69, 16, VCMI_CHIP_WREN},  {70, 15, VCMI_CHIP_WREN},
    {401, 13, VCMI_CHIP_FINCH}, {450, 12, VCMI_CHIP_FINCH}, {475, 12, VCMI_CHIP_FINCH},
    {455, 14, VCMI_CHIP_FINCH},
};

constexpr const char *kBoardTypeKey = "board_type=";
constexpr const char *kB750R6Value = "B750_R6";
constexpr const char *kGlintValue = "glint";

// The expander of lark SoC boards: its first input port tells the boards
// whose board information is coded in the expander (sub type 1).
constexpr const char *kSocExpanderBus = "/dev/i2c-0";
constexpr unsigned char kSocExpanderBoardA = 206;
constexpr unsigned char kSocExpanderBoardB = 207;

// Sub type of a lark SoC board from its expander; 0 when it cannot be read.
int SocSubTypeFromExpander()
{
    unsigned char ports[2] = {0, 0};
    int ret = vcmi_i2c_get_data_9555(kSocExpanderBus, VCMI_I2C_EXPANDER_ADDR, 0, ports, sizeof(ports));
    if (ret < 0) {
        VCMI_LOG_ERR("call vcmi_i2c_get_data_9555 failed. err is %d.", ret);
        VCMI_LOG_ERR("vcmi_get_board_type_by_i2c ret is %d", VCMI_ERR_INTERNAL);
        return 0;
    }
    return ports[0] == kSocExpanderBoardA || ports[0] == kSocExpanderBoardB ? 1 : 0;
}

// RC: the library runs on the device; `rawBoardId` is the chip's.
void ApplyRcTable(int rawBoardId)
{
    vcmi_board_details &t = g_board_details;
    int normalized = vcmi_normalize_board_id(rawBoardId);
    t.board_type = VCMI_INIT_MODE_SOC;
    t.sub_board_type = 0;
    t.product_type = 0;
    t.chip_kind = VCMI_CHIP_LARK;
    t.board_id = rawBoardId;
    for (const RcRow &row : kRcRows) {
        if (row.normalized == normalized) {
            t.product_type = row.productType;
            t.chip_kind = row.chipKind;
            return;
        }
    }
    t.sub_board_type = SocSubTypeFromExpander();
}

}  // namespace

extern "C" {

int vcmi_normalize_board_id(int board_id)
{
    for (const NormalizeRow &row : kNormalizeRows) {
        if (board_id >= row.lo && board_id <= row.hi) {
            return row.normalized;
        }
    }
    return board_id;
}

int vcmi_get_board_type_by_config(void)
{
    char text[1024];
    int rc = VcmiReadBoardCfgHead(text, sizeof(text));
    if (rc == -1) {
        VCMI_LOG_ERR("call fseek failed.");
        return VCMI_ERR_OPEN_FILE;
    }
    if (rc == -2) {
        VCMI_LOG_ERR("call fread failed.read_count=%d", 0);
        return VCMI_ERR_OPEN_FILE;
    }
    if (rc != 1) {
        return VCMI_ERR_OPEN_FILE;
    }
    const char *value = VcmiFindLineKey(text, kBoardTypeKey);
    if (value == nullptr) {
        return VCMI_ERR_OPEN_FILE;
    }
    if (std::strncmp(value, kB750R6Value, std::strlen(kB750R6Value)) == 0) {
        return VCMI_ERR_INTERNAL;  // that board is told by its chips
    }
    vcmi_board_details &t = g_board_details;
    t.board_type = VCMI_INIT_MODE_MODEL;
    t.sub_board_type = std::strncmp(value, kGlintValue, std::strlen(kGlintValue)) == 0 ? 2 : 1;
    t.product_type = 0;
    t.chip_kind = VCMI_CHIP_LARK;
    VCMI_LOG_INFO("board_type = %d sub_board_type = %d.", t.board_type, t.sub_board_type);
    return VCMI_OK;
}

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
        if (row.chipKind == VCMI_CHIP_LARK && row.boardLo == kLarkModelBoardId) {
            // A lark model board: the configuration file may say which one.
            int ret = vcmi_get_board_type_by_config();
            if (ret != VCMI_OK) {
                VCMI_LOG_INFO("vcmi_get_board_type_by_config ret is %d", ret);
            }
            t.product_type = 0;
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
    if (vcmi_get_board_type_by_config() == VCMI_OK) {
        return VCMI_OK;
    }
    unsigned int platform = 0;
    int ret = vcmi_get_rc_ep_mode(&platform);
    if (ret != 0) {
        VCMI_LOG_ERR("vcmi_get_rc_ep_mode failed. ret is %d", ret);
        return vcmi_vsmi_errcode_convert(ret);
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
    if (platform == DRV_PLATFORM_RC) {
        ApplyRcTable(static_cast<int>(board.board_id));
        return VCMI_OK;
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

void vcmi_init_product_type_inner(int card_id, int device_id)
{
    struct vsmi_pcie_info_v2 pcie;
    std::memset(&pcie, 0, sizeof(pcie));
    int ret = vcmi_get_device_pcie_info_v2(card_id, device_id, &pcie);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_get_device_pcie_info_v2 failed. ret is %d", ret);
    }
    struct vcmi_board_info board;
    std::memset(&board, 0, sizeof(board));
    ret = vcmi_get_device_board_info(card_id, device_id, &board);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("Failed to query board info of card %d.", card_id);
    }
    g_board_details.board_id = static_cast<int>(board.board_id);
    vcmi_init_board_type_for_dlark_ep(&pcie);
}

}  // extern "C"
