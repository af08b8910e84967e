// The older entry points: forwarders to the current members, and the older
// in-band reset.
#include "core/vcmi_internal.h"
#include "drvvsmi_host.h"
#include "vcmi_config.h"
#include "vcmi_devinfo.h"
#include "vcmi_devlog.h"
#include "vcmi_device.h"
#include "vcmi_env.h"
#include "vcmi_older.h"
#include "vcmi_reset.h"

namespace {

// These two values are the only difference between vcmi_get_device_die and vcmi_get_device_ndie:
// both call vcmi_get_device_die_v2, which takes the kind of die as its third argument. Swapping
// them would still compile, and each entry point would then ask for the other's identifier.
constexpr unsigned int kDieType = 1;
constexpr unsigned int kNDieType = 0;

}  // namespace

extern "C" {

// Arguments and return code pass through untouched, as in the other plain forwarders below.
// Nothing is checked here, so a null pointer or a bad length is handled only by the member that is
// called.
int vcmi_get_card_num_list(int *card_num, int *card_list, int list_len)
{
    return vcmi_get_card_list(card_num, card_list, list_len);
}

int vcmi_get_device_pcie_info_v1(int card_id, int device_id, struct vsmi_pcie_info *pcie_info)
{
    return vcmi_get_device_pcie_info(card_id, device_id, pcie_info);
}

int vcmi_get_device_board_info_v1(int card_id, int device_id, struct vcmi_board_info *board_info)
{
    return vcmi_get_device_board_info(card_id, device_id, board_info);
}

int vcmi_set_customized_info_api(int card_id, const char *info, int len)
{
    return vcmi_set_card_customized_info(card_id, info, len);
}

int vcmi_set_device_clear_pcie_error_v1(int card_id, int device_id)
{
    return vcmi_set_device_clear_pcie_error(card_id, device_id);
}

int vcmi_get_device_pcie_error_cnt_v1(int card_id, int device_id, struct vsmi_pcie_err_rate *pcie_err_code_info)
{
    return vcmi_get_device_pcie_error_cnt(card_id, device_id, pcie_err_code_info);
}

int vcmi_get_device_die(int card_id, int device_id, struct vsmi_die_id *die_id)
{
    return vcmi_get_device_die_v2(card_id, device_id, kDieType, die_id);
}

int vcmi_get_device_ndie(int card_id, int device_id, struct vsmi_die_id *die_id)
{
    return vcmi_get_device_die_v2(card_id, device_id, kNDieType, die_id);
}

int vcmi_get_device_errorcode_string_v1(int card_id, int device_id, unsigned int error_code,
                                        unsigned char *error_info, int buff_size)
{
    return vcmi_get_device_errorcode_string(card_id, device_id, error_code, error_info, buff_size);
}

// Forwards to the _v2 member, as the memory query below does. The plain forwarders call a member
// without a version suffix.
int vcmi_get_device_flash_info_v1(int card_id, int device_id, unsigned int flash_index,
                                  struct vsmi_flash_info *flash_info)
{
    return vcmi_get_device_flash_info_v2(card_id, device_id, flash_index, flash_info);
}

int vcmi_get_device_aicore_info_v1(int card_id, int device_id, struct vsmi_aicore_info *aicore_info)
{
    return vcmi_get_device_aicore_info(card_id, device_id, aicore_info);
}

int vcmi_get_device_aicpu_info_v1(int card_id, int device_id, struct vsmi_aicpu_info *aicpu_info)
{
    return vcmi_get_device_aicpu_info(card_id, device_id, aicpu_info);
}

int vcmi_set_device_pre_reset_v1(int card_id, int device_id)
{
    return vcmi_set_device_pre_reset(card_id, device_id);
}

int vcmi_set_device_rescan_v1(int card_id, int device_id)
{
    return vcmi_set_device_rescan(card_id, device_id);
}

// This signature has no channel parameter, so the out-of-band channel is fixed here. The in-band
// path is vcmi_reset_device_inband, which does its own checks.
int vcmi_set_device_reset_v1(int card_id, int device_id)
{
    return vcmi_set_device_reset(card_id, device_id, VCMI_RESET_CHANNEL_OUTBAND);
}

int vcmi_get_device_p2p_enable_v1(int card_id, int device_id, int *enable_flag)
{
    return vcmi_get_device_p2p_enable(card_id, device_id, enable_flag);
}

int vcmi_get_device_hbm_info_v1(int card_id, int device_id, struct vsmi_hbm_info *hbm_info)
{
    return vcmi_get_device_hbm_info(card_id, device_id, hbm_info);
}

// Despite the _v1 in the name, the record is vcmi_memory_info_v2, so a caller must allocate that
// type.
int vcmi_get_device_memory_info_v1(int card_id, int device_id, struct vcmi_memory_info_v2 *memory_info)
{
    return vcmi_get_device_memory_info_v2(card_id, device_id, memory_info);
}

int vcmi_get_device_sensor_info_v1(int card_id, int device_id, unsigned int sensor_id,
                                   union vsmi_sensor_reply *sensor_info)
{
    return vcmi_get_device_sensor_info(card_id, device_id, sensor_id, sensor_info);
}

int vcmi_get_device_system_time_v1(int card_id, int device_id, unsigned int *time)
{
    return vcmi_get_device_system_time(card_id, device_id, time);
}

// The current member also wants to know which memory type to switch. This signature cannot say, so
// VCMI_ECC_ENABLE_DEVICE_TYPE is supplied for every call.
int vcmi_set_device_ecc_enable_v1(int card_id, int device_id, int enable_flag)
{
    return vcmi_set_device_ecc_enable(card_id, device_id, VCMI_ECC_ENABLE_DEVICE_TYPE, enable_flag);
}

// Runs its refusals first and reaches the driver only when all have passed: privilege, device
// type, chip, board, then the device's position on the card.
int vcmi_reset_device_inband(int card_id, int device_id)
{
    int ret = VcmiRequire(VcmiRule::RootOnPhysicalMachine, VCMI_SITE);
    if (ret != VCMI_OK) {
        return ret;
    }
    vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
    ret = vcmi_get_device_type(card_id, device_id, &type);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_get_device_type failed. err is %d.", ret);
        return ret;
    }
    // The type query comes before this test, so on these chips a failed query returns its own
    // error rather than VCMI_ERR_NOT_SUPPORT.
    if (vcmi_chip_is_heron() || vcmi_chip_is_egret() || vcmi_chip_is_crane()) {
        VCMI_LOG_OP("The device does not support this api");
        return VCMI_ERR_NOT_SUPPORT;
    }
    // Both conditions must hold: a model board with a nonzero sub_board_type goes on to the next
    // check.
    if (g_board_details.board_type == VCMI_INIT_MODE_MODEL && g_board_details.sub_board_type == 0) {
        VCMI_LOG_OP("The device does not support in-band reset.card_id %d device_id %d", card_id, device_id);
        return VCMI_ERR_NOT_SUPPORT;
    }
    // Only an NPU can be reset, and on a pair card only through device 0. For example, NPU device
    // 1 is refused on a pair card but passes on other cards.
    if (type != VCMI_DEVICE_TYPE_NPU || (vcmi_is_pair_card_family() && device_id != 0)) {
        VCMI_LOG_OP("device_type %d is not support.", type);
        return VCMI_ERR_NOT_SUPPORT;
    }
    // The driver call takes a single logic id, so the card and device pair is translated first.
    unsigned int logicId = 0;
    ret = VcmiLogicIdOf(VCMI_SITE, card_id, device_id, &logicId, "vcmi_get_device_logic_id failed. err is %d.");
    if (ret != VCMI_OK) {
        return ret;
    }
    // Placed after the last check that can refuse, so a rejected request never gets this far. It
    // takes the card alone, not the device.
    vcmi_npu_kyn_env_clean(card_id);
    // The raw driver code is only logged. The caller receives it converted to the library's own
    // error codes.
    int drv = vsmi_hot_reset_soc_v2(logicId, 0);
    if (drv != 0) {
        VCMI_LOG_OP("call vsmi_hot_reset_soc_v2 failed.%d.", drv);
        return vcmi_vsmi_errcode_convert(drv);
    }
    VCMI_LOG_OP("reset device inband success. card_id=%d, device_id=%d", card_id, device_id);
    return VCMI_OK;
}

}  // extern "C"
