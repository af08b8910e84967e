#include "npu_library_gaps.h"

#include "npu_log.h"
#include "vcmi.h"

namespace {

constexpr char kLogUnit[] = "npu_library_gaps";

}  // namespace

int npu_lib_get_device_boot_status(int card, int device, unsigned int *status)
{
    if (status == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
    int ret = vcmi_get_device_type(card, device, &type);
    if (ret != VCMI_OK) {
        return ret;
    }
    if (type != VCMI_DEVICE_TYPE_NPU) {
        return VCMI_ERR_NOT_SUPPORT;
    }
    return vcmi_get_npu_device_boot_status(card, device, status);
}

int npu_lib_get_vdevice_mode(unsigned int *mode)
{
    return vcmi_get_vdevice_mode(mode);
}

int npu_lib_check_chip_is_in_split_mode(int card)
{
    (void)card;
    return 0;
}

int npu_lib_set_syslog_persistence_mode(int mode)
{
    (void)mode;
    return VCMI_ERR_NOT_SUPPORT;
}

int npu_lib_set_device_ecc_enable(int card, int device, int device_type, int enable_flag)
{
    if (vcmi_is_root_on_physical_machine() == 0) {
        NPU_LOG_OP("set ecc enable is not permitted. card_id=%d, device_id=%d", card, device);
        return VCMI_ERR_NO_PERMISSION;
    }
    if (device_type != 0) {
        NPU_LOG_OP("device_type %d is not support.", device_type);
        return VCMI_ERR_NOT_SUPPORT;
    }
    if (enable_flag < 0 || enable_flag > 1) {
        NPU_LOG_OP("enable_flag %d is invalid.", enable_flag);
        return VCMI_ERR_INVALID_PARA;
    }
    vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
    int ret = vcmi_get_device_type(card, device, &type);
    if (ret == VCMI_OK && type != VCMI_DEVICE_TYPE_NPU) {
        ret = VCMI_ERR_NOT_SUPPORT;
    }
    if (ret == VCMI_OK) {
        ret = vcmi_set_npu_device_ecc_enable(card, device, 0, enable_flag);
    }
    if (ret != VCMI_OK) {
        NPU_LOG_OP("set ecc enable failed. card_id=%d, device_id=%d, vcmi_device_type=%d, enable_flag=%d, err=%d",
                   card, device, device_type, enable_flag, ret);
        return ret;
    }
    NPU_LOG_OP("set ecc enable success. card_id=%d, device_id=%d, vcmi_device_type=%d, enable_flag=%d", card, device,
               device_type, enable_flag);
    return VCMI_OK;
}
