// The board class and chip class of the running system. Decided once at
// start, before any option is parsed, and only read afterwards: nearly every
// support, permission and printing rule of the tool reads them.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "npu_common.h"
#include "npu_errcode.h"
#include "npu_log.h"
#include "seam/sysroot.h"
#include "vcmi.h"
#include "vcmi_file.h"

namespace {

// Works out which board and which chip the tool runs on, and answers questions about them.
// Detection either reads a board name from a config file or takes the first booted device,
// classifies its chip from the PCIe identity, then its board from the board id. Both routes write
// the same two file-level variables, and the getters and predicates below only read those, so a
// detection route has to run before their answers mean anything. The chip class must be settled
// before the board id is looked up, because the same id can mean different boards on different
// chips.
constexpr char kLogUnit[] = "npu_common";
constexpr char kBoardCfgFile[] = "/run/board_cfg.ini";
constexpr char kBoardTypeKey[] = "board_type=";
constexpr char kRobindNotPresent[] = "/run/robind_not_present";
constexpr size_t kBoardCfgReadMax = 1023;

// Both start as unknown, and a failed detection may leave them so; the predicates then answer 0
// and npu_product_mask_bit gives -1.
int g_boardClass = NPU_BOARD_UNKNOWN;
int g_chipClass = NPU_CHIP_UNKNOWN;

// PCI device id of each chip kind (vendor VCMI_CHIP_PCI_VENDOR_ID); the same
// numbers the card library's board detection knows.
struct DeviceIdRow {
    unsigned int deviceId;
    int chipClass;
};
constexpr DeviceIdRow kDeviceIds[] = {
    {0xd100, NPU_CHIP_LARK},  {0xd500, NPU_CHIP_FINCH}, {0xd801, NPU_CHIP_HERON},
    {0xd105, NPU_CHIP_WREN},  {0xd802, NPU_CHIP_EGRET}, {0xd803, NPU_CHIP_CRANE},
};
// Adding or dropping a row breaks the build here until the count is changed too.
static_assert(sizeof(kDeviceIds) / sizeof(kDeviceIds[0]) == 6, "one device id per chip kind");

// Board class by chip class and board id; a board id without a row keeps
// the class (kKeep) or makes it unknown.
constexpr int kKeep = -1;
// Both bounds are inclusive, so a single id is written with boardLo equal to boardHi.
struct BoardRow {
    int chipClass;
    int boardLo;
    int boardHi;
    int boardClass;
};
// Ranges of one chip do not overlap, so row order does not matter now; an overlapping row would
// make the first match win. For example, NPU_CHIP_EGRET with id 50 falls in 48 to 52 and gives
// NPU_BOARD_SERVER, while 53 has no row and becomes unknown.
constexpr BoardRow kBoardRows[] = {
    {NPU_CHIP_LARK, 4, 4, NPU_BOARD_MODEL},
    {NPU_CHIP_LARK, 1, 1, NPU_BOARD_CARD},
    {NPU_CHIP_LARK, 3, 3, NPU_BOARD_CARD},
    {NPU_CHIP_LARK, 5, 5, NPU_BOARD_CARD},
    {NPU_CHIP_LARK, 172, 172, NPU_BOARD_CARD},
    {NPU_CHIP_LARK, 200, 200, NPU_BOARD_CARD},
    {NPU_CHIP_LARK, 252, 252, NPU_BOARD_CARD},
    {NPU_CHIP_FINCH, 100, 100, NPU_BOARD_CARD},
    {NPU_CHIP_FINCH, 104, 104, NPU_BOARD_CARD},
    {NPU_CHIP_FINCH, 110, 110, NPU_BOARD_CARD},
    {NPU_CHIP_FINCH, 151, 151, NPU_BOARD_CARD},
    {NPU_CHIP_FINCH, 153, 153, NPU_BOARD_CARD},
    {NPU_CHIP_FINCH, 200, 200, NPU_BOARD_CARD},
    {NPU_CHIP_HERON, 2, 2, NPU_BOARD_SERVER},
    {NPU_CHIP_HERON, 33, 33, NPU_BOARD_SERVER},
    {NPU_CHIP_HERON, 36, 36, NPU_BOARD_SERVER},
    {NPU_CHIP_HERON, 39, 40, NPU_BOARD_SERVER},
    {NPU_CHIP_HERON, 1, 1, NPU_BOARD_CARD},
    {NPU_CHIP_HERON, 3, 3, NPU_BOARD_CARD},
    {NPU_CHIP_HERON, 6, 6, NPU_BOARD_CARD},
    {NPU_CHIP_EGRET, 16, 19, NPU_BOARD_CARD},
    {NPU_CHIP_EGRET, 40, 40, NPU_BOARD_CARD},
    {NPU_CHIP_EGRET, 48, 52, NPU_BOARD_SERVER},
    {NPU_CHIP_EGRET, 56, 62, NPU_BOARD_SERVER},
    {NPU_CHIP_EGRET, 64, 67, NPU_BOARD_SERVER},
    {NPU_CHIP_EGRET, 80, 83, NPU_BOARD_SERVER},
    {NPU_CHIP_CRANE, 176, 179, NPU_BOARD_SERVER},
};

// Keeping matters for the SoC case: npu_init_chip_type has already set NPU_BOARD_SOC for such a
// system, and an unlisted id, say 401 on NPU_CHIP_FINCH, must not wipe that out.
int OtherBoardIds(int chipClass)
{
    return (chipClass == NPU_CHIP_LARK || chipClass == NPU_CHIP_FINCH) ? kKeep : NPU_BOARD_UNKNOWN;
}

// Expects an id that has already been through vcmi_normalize_board_id; a raw id may not match.
bool IsWrenBoard(int normalisedBoardId)
{
    return normalisedBoardId == 66 || normalisedBoardId == 69 || normalisedBoardId == 70;
}

void SetBoardClassFromBoardId(int boardId)
{
    // This chip has no rows in kBoardRows and is the one case here that compares the normalised
    // id, so it must return before the table walk.
    if (g_chipClass == NPU_CHIP_WREN) {
        g_boardClass = IsWrenBoard(vcmi_normalize_board_id(boardId)) ? NPU_BOARD_SOC : NPU_BOARD_UNKNOWN;
        return;
    }
    for (const BoardRow &row : kBoardRows) {
        if (row.chipClass == g_chipClass && boardId >= row.boardLo && boardId <= row.boardHi) {
            g_boardClass = row.boardClass;
            return;
        }
    }
    int other = OtherBoardIds(g_chipClass);
    if (other != kKeep) {
        g_boardClass = other;
    }
}

bool FixedPathExists(const char *path)
{
    std::string p = zentra::SysPath(path);
    return !p.empty() && access(p.c_str(), F_OK) == 0;
}

}  // namespace

// Sets both classes only on success; each error return leaves them as they were, so the caller can
// still fall back to the board id. A name in the file that is not singled out below counts as
// NPU_BOARD_CFG, and the chip is taken to be NPU_CHIP_LARK.
int npu_get_board_type_by_config(void)
{
    std::string path = zentra::SysPath(kBoardCfgFile);
    FILE *f = path.empty() ? nullptr : vcmi_fopen_regular(path.c_str());
    if (f == nullptr) {
        return NPU_ERR_FILE;
    }
    // One byte more than the read limit and zero-filled, so the text stays terminated for strstr.
    // A key beyond the first 1023 bytes is not seen.
    char data[kBoardCfgReadMax + 1] = {0};
    if (std::fseek(f, 0, SEEK_SET) != 0) {
        NPU_LOG_ERR("call fseek failed.");
        std::fclose(f);
        return NPU_ERR_FILE;
    }
    size_t count = std::fread(data, 1, kBoardCfgReadMax, f);
    std::fclose(f);
    if (count == 0) {
        NPU_LOG_ERR("call fread failed.read_count=%d", static_cast<int>(count));
        return NPU_ERR_FILE;
    }
    const char *key = std::strstr(data, kBoardTypeKey);
    // The key must open the file or follow a newline, so that a longer key ending in the same
    // text, such as "my_board_type=", is not taken for it. The test on data comes first because
    // key[-1] would otherwise read before the buffer.
    if (key == nullptr || (key != data && key[-1] != '\n')) {
        return NPU_ERR_FILE;
    }
    const char *value = key + std::strlen(kBoardTypeKey);
    // That board names itself in the file but is told apart by its board id.
    if (std::strncmp(value, "B750_R6", 7) == 0) {
        return NPU_ERR_INTERNAL;
    }
    // A prefix comparison: "glint" followed by a newline or further characters still matches.
    g_boardClass = std::strncmp(value, "glint", 5) == 0 ? NPU_BOARD_GLINT : NPU_BOARD_CFG;
    g_chipClass = NPU_CHIP_LARK;
    return NPU_OK;
}

// Devices are tried in list order and the first one that has booted wins. card and device are
// meaningful only when NPU_OK is returned. A failure of the list call is handed back as the
// library's own code, the later ones as NPU_ERR_INTERNAL.
int npu_get_first_ready_device(int *card, int *device)
{
    int logicIds[VCMI_MAX_DEVICE_LIST] = {0};
    int count = 0;
    int ret = vcmi_get_npu_device_list(logicIds, VCMI_MAX_DEVICE_LIST, &count);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("vcmi_get_device_list failed. err is %d", ret);
        return ret;
    }
    unsigned int mode = 0;
    if (vcmi_get_rc_ep_mode(&mode) != 0) {
        NPU_LOG_ERR("vcmi_get_rc_ep_mode failed.");
        return NPU_ERR_INTERNAL;
    }
    // The second bound keeps the index inside logicIds even if the reported count is larger than
    // the array.
    for (int i = 0; i < count && i < VCMI_MAX_DEVICE_LIST; ++i) {
        if (vcmi_get_boot_status(mode, static_cast<unsigned int>(logicIds[i])) != VCMI_OK) {
            continue;
        }
        ret = vcmi_get_card_id_device_id_from_logicid(card, device, static_cast<unsigned int>(logicIds[i]));
        if (ret != VCMI_OK) {
            NPU_LOG_ERR("vcmi_get_card_id_device_id_from_logicid failed. err is %d", ret);
            return NPU_ERR_INTERNAL;
        }
        return NPU_OK;
    }
    NPU_LOG_ERR("can not get ok device.");
    return NPU_ERR_INTERNAL;
}

// Sets the chip class, and on a system without PCIe identity the board class as well. On the PCIe
// path the board class is left for SetBoardClassFromBoardId.
int npu_init_chip_type(int card, int device)
{
    struct vsmi_pcie_info_v2 pcie;
    std::memset(&pcie, 0, sizeof(pcie));
    int ret = vcmi_get_device_pcie_info_v2(card, device, &pcie);
    if (ret == VCMI_ERR_NOT_SUPPORT) {
        // No PCIe identity: the tool runs on the chip's own SoC.
        unsigned int mode = 0;
        int boardId = vcmi_get_system_board_id();
        // Only mode 0 is accepted on this path; another mode, or a failed query, ends detection
        // before either class is written.
        if (vcmi_get_rc_ep_mode(&mode) != 0 || mode != 0) {
            NPU_LOG_ERR("vcmi_get_card_board_info, board_id %d.", boardId);
            return NPU_ERR_INTERNAL;
        }
        int normalised = vcmi_normalize_board_id(boardId);
        if (IsWrenBoard(normalised)) {
            g_chipClass = NPU_CHIP_WREN;
        } else if (normalised == 401 || normalised == 450 || normalised == 455 || normalised == 475) {
            g_chipClass = NPU_CHIP_FINCH;
        } else {
            g_chipClass = NPU_CHIP_LARK;
        }
        g_boardClass = NPU_BOARD_SOC;
        return NPU_OK;
    }
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("vcmi_get_device_pcie_info_v2 failed. ret is %d", ret);
        return NPU_ERR_INTERNAL;
    }
    // Device ids are only unique within one vendor, so the vendor has to match before kDeviceIds
    // is searched.
    if (pcie.venderid != VCMI_CHIP_PCI_VENDOR_ID) {
        NPU_LOG_ERR("unknown pci vendor id 0x%x.", pcie.venderid);
        return NPU_ERR_INTERNAL;
    }
    for (const DeviceIdRow &row : kDeviceIds) {
        if (row.deviceId == pcie.deviceid) {
            g_chipClass = row.chipClass;
            return NPU_OK;
        }
    }
    // Clears a class left by an earlier attempt, so a failed lookup does not keep an old chip.
    g_chipClass = NPU_CHIP_UNKNOWN;
    NPU_LOG_ERR("unknown pci device id 0x%x.", pcie.deviceid);
    return NPU_ERR_INTERNAL;
}

int npu_get_board_type_by_board_id(void)
{
    int card = -1;
    int device = -1;
    int ret = npu_get_first_ready_device(&card, &device);
    if (ret != NPU_OK) {
        return ret;
    }
    ret = npu_init_chip_type(card, device);
    if (ret != NPU_OK) {
        NPU_LOG_ERR("npu_init_chip_type failed. ret is %d", ret);
        return NPU_ERR_INTERNAL;
    }
    struct vcmi_board_info board;
    std::memset(&board, 0, sizeof(board));
    ret = vcmi_get_device_board_info(card, device, &board);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("vcmi_get_device_board_info failed. ret is %d", ret);
        return NPU_ERR_INTERNAL;
    }
    // Has to come after npu_init_chip_type, which sets the chip class this lookup depends on.
    SetBoardClassFromBoardId(static_cast<int>(board.board_id));
    return NPU_OK;
}

int npu_get_board_class(void) { return g_boardClass; }
int npu_get_chip_type_class(void) { return g_chipClass; }
int npu_is_model_board(void) { return g_boardClass == NPU_BOARD_MODEL ? 1 : 0; }
int npu_is_soc_board(void) { return g_boardClass == NPU_BOARD_SOC ? 1 : 0; }
int npu_is_cfg_board(void) { return g_boardClass == NPU_BOARD_CFG ? 1 : 0; }
int npu_is_glint_board(void) { return g_boardClass == NPU_BOARD_GLINT ? 1 : 0; }
int npu_is_card_board(void) { return g_boardClass == NPU_BOARD_CARD ? 1 : 0; }
int npu_is_server_board(void) { return g_boardClass == NPU_BOARD_SERVER ? 1 : 0; }

// The marker file counts only on the two board classes that come from the config file; on other
// boards the answer is 1 without looking at the disk.
int npu_is_npu_present(void)
{
    if ((npu_is_cfg_board() || npu_is_glint_board()) && FixedPathExists(kRobindNotPresent)) {
        return 0;
    }
    return 1;
}

int npu_is_pcie_supported(void) { return vcmi_is_pcie_supported(); }
int npu_board_has_mcu(void) { return vcmi_board_has_mcu(); }

// Maps the class pair to one number from 0 to 15, or -1 for an unknown board, which must not be
// used as a shift count. For example, NPU_BOARD_CARD with NPU_CHIP_EGRET gives 11, and
// NPU_BOARD_SERVER with NPU_CHIP_HERON falls to the default, 5.
int npu_product_mask_bit(void)
{
    const int chip = g_chipClass;
    switch (g_boardClass) {
        case NPU_BOARD_MODEL:
            return 0;
        case NPU_BOARD_SOC:
            if (chip == NPU_CHIP_FINCH) {
                return 8;
            }
            if (chip == NPU_CHIP_WREN) {
                return vcmi_get_product_type_id() == 16 ? 12 : 13;
            }
            return 1;
        case NPU_BOARD_CFG:
            return 2;
        case NPU_BOARD_GLINT:
            return 3;
        case NPU_BOARD_CARD:
            switch (chip) {
                case NPU_CHIP_FINCH: return 6;
                case NPU_CHIP_HERON: return 7;
                case NPU_CHIP_EGRET: return 11;
                case NPU_CHIP_CRANE: return 15;
                default: return 4;
            }
        case NPU_BOARD_SERVER:
            switch (chip) {
                case NPU_CHIP_EGRET: return 10;
                case NPU_CHIP_CRANE: return 14;
                default: return 5;
            }
        default:
            return -1;
    }
}

// Overwrites both classes without any check, so tests can pair values that detection would not
// produce.
void npu_set_classes_for_tests(int board_class, int chip_class)
{
    g_boardClass = board_class;
    g_chipClass = chip_class;
}
