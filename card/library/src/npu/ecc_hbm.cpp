// Multi-bit ECC history and HBM manufacturer: the driver holds the data; the
// library adds the board rules, the refusal for vNPUs seen from a
// driver-reported container and the check byte of the manufacturer id.
#include <cstring>

#include "vcmi_device.h"
#include "vcmi_ecc_hbm.h"
#include "vcmi_env.h"
#include "core/vcmi_internal.h"
#include "vcmi_npu_convert.h"

namespace {

// Answers ECC history and HBM manufacturer queries for one device. The ECC getters check
// arguments, refuse virtual chips inside driver containers, refuse chip families without the
// feature, then turn card and device into a logic id, call the driver and convert its code. The
// forms without a device id forward to the _v2 forms. The HBM query follows a similar road, but
// checks the device type and verifies the id's check byte before it hands anything out.
constexpr unsigned int kReadTypeFirst = 1;
constexpr unsigned int kReadTypeLast = 2;
// The forms without a device parameter always mean device 0.
constexpr int kOlderFormDevice = 0;
constexpr char kLookupFailed[] = "call vcmi_get_device_logic_id failed. ret is %d.";

// Index 0 is the least significant byte: for 0x12345678, index 1 gives 0x56. The index must lie in
// 0 to 3, as a shift by 32 or more is undefined for a 32-bit value.
unsigned int Byte(unsigned int value, int index)
{
    return (value >> (8 * index)) & 0xFFu;
}

}  // namespace

extern "C" {

// Refuses only when both hold: the chip name contains "vir" and the environment is a driver
// container. Lookup errors come back with their own codes, so callers compare with
// VCMI_ERR_DOCKER_OCCUPIED instead of testing for anything but VCMI_OK.
int vcmi_check_vnpu_in_docker(int card_id, int device_id)
{
    struct vcmi_chip_info_v2 chip;
    std::memset(&chip, 0, sizeof(chip));
    int ret = vcmi_get_npu_chip_info(card_id, device_id, &chip);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_get_npu_chip_info failed. ret is %d.", ret);
        return ret;
    }
    int envFlag = 0;
    ret = vcmi_get_environment_flag(&envFlag);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("get environment flag failed. ret is %d", ret);
        return ret;
    }
    // strstr needs a terminated string; vcmi_get_npu_chip_info terminates the name when it copies
    // it.
    bool virtualChip = std::strstr(chip.chip_name, "vir") != nullptr;
    bool driverContainer =
        envFlag == VCMI_ENV_DRIVER_CONTAINER_ON_PHYSICAL || envFlag == VCMI_ENV_DRIVER_CONTAINER_IN_VM;
    return (virtualChip && driverContainer) ? VCMI_ERR_DOCKER_OCCUPIED : VCMI_OK;
}

int vcmi_get_multi_ecc_time_info_v2(int card_id, int device_id, struct vsmi_multi_ecc_time_data *multi_ecc_time_data)
{
    if (multi_ecc_time_data == nullptr) {
        VCMI_LOG_ERR("multi_ecc_time_data is NULL\n");
        return VCMI_ERR_INVALID_PARA;
    }
    // Only the vNPU refusal counts here; a failed check leaves the driver to answer.
    if (vcmi_check_vnpu_in_docker(card_id, device_id) == VCMI_ERR_DOCKER_OCCUPIED) {
        VCMI_LOG_OP("card_id %d is in vnpu mode can not get multi ecc time info.\n", card_id);
        return VCMI_ERR_NO_PERMISSION;
    }
    if (vcmi_chip_is_lark() || vcmi_chip_is_wren()) {
        VCMI_LOG_OP("This device does not support get multi ecc time info.");
        return VCMI_ERR_NOT_SUPPORT;
    }
    unsigned int logicId = 0;
    int ret = VcmiLogicIdOf(VCMI_SITE, card_id, device_id, &logicId, kLookupFailed);
    if (ret != VCMI_OK) {
        return ret;
    }
    // The record is filled by the driver directly. "Not supported" is converted and returned like
    // other codes but leaves no error line.
    int drv = vsmi_get_multi_ecc_time_info(static_cast<int>(logicId), multi_ecc_time_data);
    if (VcmiDriverFailed(drv)) {
        VCMI_LOG_ERR("call vsmi_get_multi_ecc_time_info failed. ret is %d.", drv);
    }
    return vcmi_vsmi_errcode_convert(drv);
}

// Crane is turned away in this form even though the _v2 form has no such check; the other chips
// continue as device 0.
int vcmi_get_multi_ecc_time_info(int card_id, struct vsmi_multi_ecc_time_data *multi_ecc_time_data)
{
    if (vcmi_chip_is_crane()) {
        VCMI_LOG_OP("This device does not support this api.");
        return VCMI_ERR_NOT_SUPPORT;
    }
    return vcmi_get_multi_ecc_time_info_v2(card_id, kOlderFormDevice, multi_ecc_time_data);
}

int vcmi_get_multi_ecc_record_info_v2(int card_id, int device_id, struct vcmi_ecc_record_option option,
                                      unsigned int *ecc_count, struct vsmi_ecc_common_data *ecc_common_data_s)
{
    if (ecc_count == nullptr || ecc_common_data_s == nullptr) {
        VCMI_LOG_ERR("ecc_common_data_s or ecc_count is NULL\n");
        return VCMI_ERR_INVALID_PARA;
    }
    // Read types 1 and 2 pass. Anything else counts as "not supported" rather than as a bad
    // parameter, and the bound keeps the later cast to a byte lossless.
    if (option.read_type < kReadTypeFirst || option.read_type > kReadTypeLast) {
        VCMI_LOG_OP("This read_type does not support get multi ecc record info.");
        return VCMI_ERR_NOT_SUPPORT;
    }
    if (vcmi_check_vnpu_in_docker(card_id, device_id) == VCMI_ERR_DOCKER_OCCUPIED) {
        VCMI_LOG_OP("card_id %d is in vnpu mode can not get multi ecc record info.\n", card_id);
        return VCMI_ERR_NO_PERMISSION;
    }
    if (vcmi_chip_is_lark() || vcmi_chip_is_wren()) {
        VCMI_LOG_OP("This device does not support get multi ecc record info.");
        return VCMI_ERR_NOT_SUPPORT;
    }
    // Finch has no HBM record to offer; vcmi_get_npu_ecc_info refuses the same pairing.
    if (vcmi_chip_is_finch() && option.module_type == VCMI_ECC_MODULE_HBM) {
        VCMI_LOG_ERR("module_type is not support. module_type=%d", static_cast<int>(option.module_type));
        return VCMI_ERR_NOT_SUPPORT;
    }
    unsigned int logicId = 0;
    int ret = VcmiLogicIdOf(VCMI_SITE, card_id, device_id, &logicId, kLookupFailed);
    if (ret != VCMI_OK) {
        return ret;
    }
    // Both types were checked above; the driver takes them as bytes.
    int drv = vsmi_get_multi_ecc_record_info(static_cast<int>(logicId), ecc_count,
                                             static_cast<unsigned char>(option.read_type),
                                             static_cast<unsigned char>(option.module_type), ecc_common_data_s);
    if (VcmiDriverFailed(drv)) {
        VCMI_LOG_ERR("call vsmi_get_multi_ecc_record_info failed. ret is %d.", drv);
    }
    return vcmi_vsmi_errcode_convert(drv);
}

int vcmi_get_multi_ecc_record_info(int card_id, unsigned int *ecc_count, unsigned char read_type,
                                   unsigned char module_type, struct vsmi_ecc_common_data *ecc_common_data_s)
{
    if (vcmi_chip_is_crane()) {
        VCMI_LOG_OP("This device does not support this api.");
        return VCMI_ERR_NOT_SUPPORT;
    }
    // Initialised by position, so this depends on read_type being declared before module_type in
    // the struct.
    struct vcmi_ecc_record_option option = {read_type, module_type};
    return vcmi_get_multi_ecc_record_info_v2(card_id, kOlderFormDevice, option, ecc_count, ecc_common_data_s);
}

// Byte 0 must equal the XOR of bytes 1 to 3. For 0x01020407 that is 0x04 ^ 0x02 ^ 0x01 = 0x07,
// which matches; 0x01020406 is rejected. An id of 0 satisfies the rule.
int vcmi_check_hbm_manufacturer_id(unsigned int manufacturer_id)
{
    if (Byte(manufacturer_id, 0) != (Byte(manufacturer_id, 1) ^ Byte(manufacturer_id, 2) ^ Byte(manufacturer_id, 3))) {
        VCMI_LOG_ERR("The manufacturer_id check error. (manufacturer_id=0x%x)\n", manufacturer_id);
        return VCMI_ERR_INTERNAL;
    }
    return VCMI_OK;
}

int vcmi_get_device_hbm_product_info(int card_id, int device_id, unsigned short *hbm_product_info)
{
    if (hbm_product_info == nullptr) {
        VCMI_LOG_ERR("hbm_product_info is NULL.\n");
        return VCMI_ERR_INVALID_PARA;
    }
    // The type is fetched before the chip family is tested, so a bad card or device id reports its
    // lookup error even on chips that lack the feature.
    enum vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
    int ret = vcmi_get_device_type(card_id, device_id, &type);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_get_device_type failed. ret is %d.", ret);
        return ret;
    }
    if (!vcmi_chip_is_egret() && !vcmi_chip_is_crane()) {
        VCMI_LOG_ERR("This device does not support get hbm product info.");
        return VCMI_ERR_NOT_SUPPORT;
    }
    if (type != VCMI_DEVICE_TYPE_NPU) {
        VCMI_LOG_ERR("device_type %d is not support.", static_cast<int>(type));
        return VCMI_ERR_NOT_SUPPORT;
    }
    unsigned int logicId = 0;
    ret = vcmi_get_device_logic_id(&logicId, card_id, device_id);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_get_device_logic_id failed. err is %d.", ret);
        return ret;
    }
    unsigned int manufacturerId = 0;
    int drv = vsmi_get_hbm_manufacturer_id(static_cast<int>(logicId), &manufacturerId);
    // Any nonzero code ends the query, "not supported" included, because manufacturerId then holds
    // no answer to check. Only real failures are logged.
    if (drv != 0) {
        if (VcmiDriverFailed(drv)) {
            VCMI_LOG_ERR("call vsmi_get_hbm_manufacturer_id failed. manufactuer_id is 0x%X, ret is %d.",
                         manufacturerId, drv);
        }
        return vcmi_vsmi_errcode_convert(drv);
    }
    // The caller's output is still untouched at this point, so a mismatch leaves it as it was.
    ret = vcmi_check_hbm_manufacturer_id(manufacturerId);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("Check hbm manufacturer_id failed. card_id=%d, device_id=%d, ret is %d", card_id, device_id,
                     ret);
        return ret;
    }
    *hbm_product_info = static_cast<unsigned short>(Byte(manufacturerId, 0));
    return VCMI_OK;
}

}  // extern "C"
