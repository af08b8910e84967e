// Public setters and waits of a device: the device-information setter,
// revocation, power state, boot area, first power-on date, fault events,
// container service and the out-band channel state.
#include <cstring>

#include "boundsafe.h"
#include "vcmi_devinfo.h"
#include "vcmi_device.h"
#include "vcmi_env.h"
#include "core/vcmi_internal.h"
#include "vcmi_mcu.h"
#include "vcmi_npu.h"
#include "vcmi_npu_set.h"
#include "vcmi_reset.h"
#include "vcmi_vnpu.h"

namespace {

constexpr unsigned int kPkcsCmd = 53;
// This command number counts only together with the sub command below and only on a heron chip.
// Main command 11 with sub command 4 takes the ordinary path in vcmi_set_device_info.
constexpr unsigned int kHeronFreeCmd = 11;
constexpr unsigned int kHeronFreeSub = 3;
// The product id a wren chip must have before vcmi_set_power_state goes on; other chips are not
// compared with it.
constexpr int kPowerStateProduct = 16;
// Stands for all cards or all devices, and vcmi_subscribe_fault_event honours it only when both
// ids carry it.
constexpr int kAllIds = -1;
constexpr char kNotNpu[] = "device_type %d is not support.";

bool ProductOfPkcs()
{
    return vcmi_is_product_3_to_6() != 0;
}

// Refused to a non-root process in a container.
int RequireRootInContainer(const VcmiSite &site)
{
    return VcmiRequire(VcmiRule::RootInContainer, site);
}

}  // namespace

extern "C" {

int vcmi_set_device_info(int card_id, int device_id, unsigned int main_cmd, unsigned int sub_cmd, const void *buf,
                         unsigned int len)
{
    // This one combination is exempt from two rules: the root check and the upper limit of
    // main_cmd. The null check of buf, the sub command permission and the device type still apply
    // to it.
    bool heronFree = vcmi_chip_is_heron() && main_cmd == kHeronFreeCmd && sub_cmd == kHeronFreeSub;
    if (!heronFree) {
        int ret = VcmiRequire(VcmiRule::RootOnPhysicalMachine, VCMI_SITE);
        if (ret != VCMI_OK) {
            return ret;
        }
    }
    // main_cmd is unsigned, so an upper limit is enough. A caller's -1 arrives as 4294967295 and
    // fails it, and the cast prints it as -1 again.
    if (buf == nullptr || (!heronFree && main_cmd > VCMI_SET_MAIN_CMD_MAX)) {
        VCMI_LOG_ERR("buf is NULL or main_cmd is invalid. main_cmd=%d", static_cast<int>(main_cmd));
        return VCMI_ERR_INVALID_PARA;
    }
    // This command leaves the ordinary path once root, buf and the limit have been checked. It
    // goes to card 0, device 0 whatever ids the caller gave, so those are not checked, and the
    // lower result is returned directly without the audit line at the end.
    if (main_cmd == kPkcsCmd) {
        if (!ProductOfPkcs()) {
            VCMI_LOG_OP("This device does not support setting pkcs-enable status.");
            return VCMI_ERR_NOT_SUPPORT;
        }
        return vcmi_set_npu_device_info(0, 0, main_cmd, sub_cmd, buf, len);
    }
    // The sub command's permission is settled before the device is looked at, so its error wins
    // over a wrong device type.
    int ret = vcmi_check_lp_sub_cmd_permission(main_cmd, sub_cmd);
    if (ret == VCMI_OK) {
        ret = VcmiRequireNpu(VCMI_SITE, card_id, device_id, VCMI_LOG_LEVEL_OP, kNotNpu);
    }
    if (ret != VCMI_OK) {
        return ret;
    }
    ret = vcmi_set_npu_device_info(card_id, device_id, main_cmd, sub_cmd, buf, len);
    return VcmiAudit(VCMI_SITE, ret, VCMI_LOG_LEVEL_OP,
                     "set device info failed. card_id=%d, device_id=%d,main_cmd=%d, sub_cmd=%d, err=%d",
                     "set device info success. card_id=%d, device_id=%d,main_cmd=%d, sub_cmd=%d", card_id, device_id,
                     static_cast<int>(main_cmd), static_cast<int>(sub_cmd));
}

int vcmi_set_device_sec_revocation(int card_id, int device_id, unsigned int revo_type, const unsigned char *file_data,
                                   unsigned int file_size)
{
    int ret = VcmiRequire(VcmiRule::RootOnPhysicalMachine, VCMI_SITE);
    if (ret != VCMI_OK) {
        return ret;
    }
    // The check for a split card comes before those of the arguments, so such a card gives
    // VCMI_ERR_NO_PERMISSION even when file_data is null.
    if (vcmi_check_card_is_split_phy(card_id)) {
        VCMI_LOG_OP("In the vNPU scenario, this device does not support vcmi_set_device_sec_revocation.");
        return VCMI_ERR_NO_PERMISSION;
    }
    if (file_data == nullptr) {
        VCMI_LOG_ERR("file_data is NULL");
        return VCMI_ERR_INVALID_PARA;
    }
    // The file size must match exactly, so neither a shorter nor a longer file is handed on.
    // revo_type is unsigned and needs only its upper limit.
    if (file_size != VCMI_REVOCATION_FILE_SIZE || revo_type > VCMI_REVOCATION_TYPE_MAX) {
        VCMI_LOG_ERR("input para is invalid. input_type=%d file_size=%u", static_cast<int>(revo_type), file_size);
        return VCMI_ERR_INVALID_PARA;
    }
    enum vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
    // The type is fetched here but judged after the chip. A failed query therefore decides even on
    // an unsupported chip, while a wrong chip is reported before a wrong type.
    ret = vcmi_get_device_type(card_id, device_id, &type);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_get_device_type failed. err is %d.", ret);
        return ret;
    }
    if (!vcmi_chip_is_heron() && !vcmi_chip_is_egret()) {
        VCMI_LOG_ERR("This device does not support setting sec revocation.");
        return VCMI_ERR_NOT_SUPPORT;
    }
    if (type != VCMI_DEVICE_TYPE_NPU) {
        VCMI_LOG_OP("device_type %d is not support.", static_cast<int>(type));
        return VCMI_ERR_NOT_SUPPORT;
    }
    ret = vcmi_set_npu_device_sec_revocation(card_id, device_id, static_cast<int>(revo_type), file_data, file_size);
    return VcmiAudit(VCMI_SITE, ret, VCMI_LOG_LEVEL_OP,
                     "set sec revocation failed. card_id=%d, device_id=%d, revo_type=%d, err=%d",
                     "set sec revocation success. card_id=%d, device_id=%d, revo_type=%d", card_id, device_id,
                     static_cast<int>(revo_type));
}

int vcmi_set_power_state(int card_id, int device_id, const struct vsmi_power_state_info_v2 *state)
{
    int ret = VcmiRequire(VcmiRule::RootOnPhysicalMachine, VCMI_SITE);
    if (ret != VCMI_OK) {
        return ret;
    }
    if (state == nullptr) {
        VCMI_LOG_ERR("power state is NULL.");
        return VCMI_ERR_INVALID_PARA;
    }
    enum vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
    ret = vcmi_get_device_type(card_id, device_id, &type);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_get_device_type failed. err is %d.", ret);
        return ret;
    }
    // Only wren chips are tied to one product; for any other chip && stops at the first test and
    // the product id plays no part.
    if (vcmi_chip_is_wren() && vcmi_get_product_type_id() != kPowerStateProduct) {
        VCMI_LOG_ERR("This product(%d) does not support set power_state.", vcmi_get_product_type_id());
        return VCMI_ERR_NOT_SUPPORT;
    }
    if (type != VCMI_DEVICE_TYPE_NPU) {
        VCMI_LOG_OP("device_type %d is not support.", static_cast<int>(type));
        return VCMI_ERR_NOT_SUPPORT;
    }
    // The lower call gets the address of a copy, so nothing it does to the struct reaches the
    // caller's const data. The success line below prints the value from this copy.
    struct vsmi_power_state_info_v2 copy;
    std::memcpy(&copy, state, sizeof(copy));
    ret = vcmi_set_sleep_state(card_id, device_id, &copy);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_set_sleep_state failed. err is %d.", ret);
        return ret;
    }
    VCMI_LOG_OP("Set the power state for chip %d of card success.sleep_time=%d.", device_id,
                static_cast<int>(copy.value));
    return VCMI_OK;
}

// Switching the boot area changes the card: root on a physical machine only.
int vcmi_switch_boot_area(int card_id, int device_id)
{
    int ret = VcmiRequire(VcmiRule::RootOnPhysicalMachine, VCMI_SITE);
    if (ret != VCMI_OK) {
        return ret;
    }
    // Two conditions narrow this down: the board must be a station board, and the addressed device
    // must be the MCU and not an NPU chip as for the other members that check a type. The board is
    // asked first, so elsewhere the device is not queried at all.
    if (!vcmi_is_station_board()) {
        VCMI_LOG_ERR("This device does not support setting boot area.");
        return VCMI_ERR_NOT_SUPPORT;
    }
    enum vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
    ret = vcmi_get_device_type(card_id, device_id, &type);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_get_device_type failed. err is %d.", ret);
        return ret;
    }
    if (type != VCMI_DEVICE_TYPE_MCU) {
        VCMI_LOG_ERR("device_type %d is not support.", static_cast<int>(type));
        return VCMI_ERR_NOT_SUPPORT;
    }
    // The switch acts on the whole card. device_id serves only to check the device type and to
    // fill the log texts.
    ret = vcmi_mcu_switch_boot_area(card_id);
    return VcmiAudit(VCMI_SITE, ret, VCMI_LOG_LEVEL_OP, "set boot area failed. card_id=%d, device_id=%d, ret=%d",
                     "set boot area success. card_id=%d device_id=%d", card_id, device_id);
}

int vcmi_get_first_power_on_date(int card_id, unsigned int *first_power_on_date)
{
    // The machine is tested directly and not through a VcmiRequire rule, so this read does not ask
    // for root.
    if (!vcmi_is_physical_machine()) {
        VCMI_LOG_ERR("Operation not permitted, only physical machine can call this api.");
        return VCMI_ERR_NO_PERMISSION;
    }
    // The card id is checked before the output pointer. Its error code appears only in the log;
    // the caller gets VCMI_ERR_INVALID_PARA for any failure.
    int ret = vcmi_check_card_id(card_id);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("check card id %d failed %d.", card_id, ret);
        return VCMI_ERR_INVALID_PARA;
    }
    if (first_power_on_date == nullptr) {
        VCMI_LOG_ERR("first_power_on_date is NULL");
        return VCMI_ERR_INVALID_PARA;
    }
    // A finch chip qualifies in any mode, an egret chip only in card mode.
    if (!vcmi_chip_is_finch() && !(vcmi_chip_is_egret() && vcmi_is_card_mode())) {
        VCMI_LOG_OP("This device does not support get first power on date.");
        return VCMI_ERR_NOT_SUPPORT;
    }
    ret = vcmi_mcu_get_first_power_on_date(card_id, first_power_on_date);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_mcu_get_first_power_on_date failed.card_id = %d, err = %d", card_id, ret);
    }
    return ret;
}

int vcmi_get_fault_event(int card_id, int device_id, int timeout, const struct vsmi_event_filter *filter,
                         struct vsmi_event *event)
{
    int ret = RequireRootInContainer(VCMI_SITE);
    if (ret != VCMI_OK) {
        return ret;
    }
    if (event == nullptr) {
        VCMI_LOG_ERR("input para event is NULL.");
        return VCMI_ERR_INVALID_PARA;
    }
    // Both ends are accepted: -1 and VCMI_FAULT_EVENT_TIMEOUT_MAX pass, while -2 is refused.
    if (timeout < -1 || timeout > VCMI_FAULT_EVENT_TIMEOUT_MAX) {
        VCMI_LOG_ERR("input para timeout is invalid. timeout=%d.", timeout);
        return VCMI_ERR_INVALID_PARA;
    }
    if (vcmi_chip_is_lark()) {
        VCMI_LOG_OP("Operation not support.");
        return VCMI_ERR_NOT_SUPPORT;
    }
    ret = VcmiRequireNpu(VCMI_SITE, card_id, device_id, VCMI_LOG_LEVEL_ERR, kNotNpu);
    if (ret != VCMI_OK) {
        return ret;
    }
    return vcmi_get_npu_fault_event(card_id, device_id, timeout, filter, event);
}

int vcmi_subscribe_fault_event(int card_id, int device_id, const struct vsmi_event_filter *filter,
                               vsmi_fault_event_callback handler)
{
    int ret = RequireRootInContainer(VCMI_SITE);
    if (ret != VCMI_OK) {
        return ret;
    }
    // Here the chip comes before the argument, unlike in vcmi_get_fault_event. On a lark chip a
    // null handler gives VCMI_ERR_NOT_SUPPORT, while a null event there gives
    // VCMI_ERR_INVALID_PARA.
    if (vcmi_chip_is_lark()) {
        VCMI_LOG_OP("Operation not support.");
        return VCMI_ERR_NOT_SUPPORT;
    }
    if (handler == nullptr) {
        VCMI_LOG_ERR("handler is invalid.");
        return VCMI_ERR_INVALID_PARA;
    }
    // With both ids at -1 there is no single device whose type could be checked, so the check is
    // skipped. With only one of them at -1, as in card -1 and device 0, the ids go through the
    // check like any others.
    if (!(card_id == kAllIds && device_id == kAllIds)) {
        ret = VcmiRequireNpu(VCMI_SITE, card_id, device_id, VCMI_LOG_LEVEL_ERR, kNotNpu);
        if (ret != VCMI_OK) {
            return ret;
        }
    }
    return vcmi_subscribe_npu_fault_event(card_id, device_id, filter, handler);
}

// The switch changes the driver's state: root on a physical machine only.
int vcmi_set_container_service_enable(void)
{
    int ret = VcmiRequire(VcmiRule::RootOnPhysicalMachine, VCMI_SITE);
    if (ret != VCMI_OK) {
        return ret;
    }
    // The driver interface has its own error codes. The log keeps the raw one and the caller gets
    // the converted one, so the two numbers may differ for the same failure.
    int drv = vsmi_enable_container_service();
    if (drv != 0) {
        VCMI_LOG_OP("vsmi_enable_container_service failed. err is %d.", drv);
        return vcmi_vsmi_errcode_convert(drv);
    }
    VCMI_LOG_OP("enable container service success.");
    return VCMI_OK;
}

int vcmi_get_device_outband_channel_state(int card_id, int device_id, unsigned int *channel_state)
{
    // Although this is a read, it asks for the root rule that the setters use.
    int ret = VcmiRequire(VcmiRule::RootOnPhysicalMachine, VCMI_SITE, VCMI_LOG_LEVEL_ERR);
    if (ret != VCMI_OK) {
        return ret;
    }
    if (channel_state == nullptr) {
        VCMI_LOG_ERR("channel state is invalid.");
        return VCMI_ERR_INVALID_PARA;
    }
    enum vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
    ret = vcmi_get_device_type(card_id, device_id, &type);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_get_device_type failed.%d.", ret);
        return ret;
    }
    // In the pair card family only device 0 is accepted. Another device there is refused with the
    // same message as a wrong type, so the log line may well show the type number of an NPU chip.
    if (type != VCMI_DEVICE_TYPE_NPU || (vcmi_is_pair_card_family() && device_id != 0)) {
        VCMI_LOG_ERR("device_type %d is error.", static_cast<int>(type));
        return VCMI_ERR_NOT_SUPPORT;
    }
    unsigned char state = 0xff;
    ret = vcmi_get_npu_outband_reset_state(card_id, device_id, &state);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_get_npu_outband_reset_state failed.%d.", ret);
        return ret;
    }
    if (state <= 2) {
        *channel_state = 1;
    }
    return VCMI_OK;
}

int vcmi_set_card_customized_info(int card_id, const char *info, int len)
{
    int ret = VcmiRequire(VcmiRule::RootOnPhysicalMachine, VCMI_SITE);
    if (ret != VCMI_OK) {
        return ret;
    }
    if (info == nullptr || len <= 0) {
        VCMI_LOG_ERR("info is invalid.");
        return VCMI_ERR_INVALID_PARA;
    }
    ret = vcmi_check_card_id(card_id);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("check card id %d failed %d.", card_id, ret);
        return VCMI_ERR_INVALID_PARA;
    }
    // The same condition as in vcmi_get_card_customized_info: finch in any mode, lark only in card
    // mode. Both have to change together if written text is to stay readable.
    if (!vcmi_chip_is_finch() && !(vcmi_chip_is_lark() && vcmi_is_card_mode())) {
        VCMI_LOG_OP("This device does not support setting customized info.");
        return VCMI_ERR_NOT_SUPPORT;
    }
    // Any result other than VCMI_OK ends the call before the MCU is written to, and no audit line
    // is added here.
    ret = vcmi_set_check_customized_is_exist(card_id);
    if (ret != VCMI_OK) {
        return ret;
    }
    ret = vcmi_mcu_set_customized_info(card_id, info, len);
    return VcmiAudit(VCMI_SITE, ret, VCMI_LOG_LEVEL_OP, "set customized info failed. card_id=%d, err=%d",
                     "set customized info success. card_id=%d", card_id);
}

int vcmi_get_card_customized_info(int card_id, char *info, int len)
{
    if (info == nullptr || len <= 0) {
        VCMI_LOG_ERR("info or len %d is invalid.", len);
        return VCMI_ERR_INVALID_PARA;
    }
    int ret = vcmi_check_card_id(card_id);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("check card id %d failed %d.", card_id, ret);
        return VCMI_ERR_INVALID_PARA;
    }
    // This refusal is silent, and vcmi_get_customized_info_api logs nothing for this code either,
    // so asking on an unsupported card leaves no error line from these two members.
    if (!vcmi_chip_is_finch() && !(vcmi_chip_is_lark() && vcmi_is_card_mode())) {
        return VCMI_ERR_NOT_SUPPORT;
    }
    // The text is read into a local buffer first, so the caller's buffer stays untouched until the
    // length is known to fit.
    char text[VCMI_CUSTOMIZED_INFO_BUF] = {};
    int got = 0;
    ret = vcmi_mcu_get_customized_info(card_id, text, sizeof(text), &got);
    // The MCU's own code goes to the log and the caller gets VCMI_ERR_INTERNAL.
    // VCMI_ERR_NOT_SUPPORT from this member therefore comes from the chip check alone.
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_mcu_get_customized_info failed. err is %d.", ret);
        return VCMI_ERR_INTERNAL;
    }
    // The length must stay below len to leave room for the terminator: with a len of 32, 31
    // characters pass and 32 are refused. The negative case has to be caught before the cast to
    // size_t below, which would turn it into a huge count.
    if (got < 0 || got >= len || got >= static_cast<int>(sizeof(text))) {
        VCMI_LOG_ERR("get customized info length %d is bigger than or equal to len %d.", got, len);
        return VCMI_ERR_INTERNAL;
    }
    int err = strncpy_s(info, static_cast<size_t>(len), text, static_cast<size_t>(got));
    if (err != 0) {
        VCMI_LOG_ERR(" strncpy_s failed. err is %d.", err);
        return VCMI_ERR_SECURE_FUNC;
    }
    return VCMI_OK;
}

int vcmi_get_customized_info_api(int card_id, char *data_info, int *len)
{
    // len is purely an output here. The caller's buffer must hold VCMI_CUSTOMIZED_INFO_BUF bytes,
    // because that is the capacity given to strncpy_s below, and *len is not read.
    if (data_info == nullptr || len == nullptr) {
        VCMI_LOG_ERR("data_info or len is invalid.");
        return VCMI_ERR_INVALID_PARA;
    }
    char text[VCMI_CUSTOMIZED_INFO_BUF] = {};
    int ret = vcmi_get_card_customized_info(card_id, text, sizeof(text));
    if (ret != VCMI_OK) {
        // An unsupported card is an expected answer and is passed on without a log line; other
        // failures are logged.
        if (ret != VCMI_ERR_NOT_SUPPORT) {
            VCMI_LOG_ERR("vcmi_get_card_customized_info failde err is %d.", ret);
        }
        return ret;
    }
    // The length is counted up to the first zero byte and leaves out the terminator, so an empty
    // text gives 0. *len is set only after the copy has succeeded.
    size_t n = strnlen(text, sizeof(text));
    int err = strncpy_s(data_info, VCMI_CUSTOMIZED_INFO_BUF, text, n);
    if (err != 0) {
        VCMI_LOG_ERR("strncpy_s failde err is %d.", err);
        return VCMI_ERR_SECURE_FUNC;
    }
    *len = static_cast<int>(n);
    return VCMI_OK;
}

}  // extern "C"
