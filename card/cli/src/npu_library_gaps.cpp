/*
 * Forwards most calls to the card library and gives fixed answers for the rest; the boot status
 * query alone adds checks, refusing a null pointer and any device that is not an NPU.
 */
#include "npu_library_gaps.h"

#include "vcmi.h"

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
    // The type is asked first, so other devices are refused with status left unwritten.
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
    return vcmi_set_device_ecc_enable(card, device, device_type, enable_flag);
}
