// NPU back-end settings and actions. Each member takes the road of
// VcmiNpuCall; rows differ only where the driver call needs a copy of the
// caller's record or the failure line is the member's own.
#include <cstring>
#include <initializer_list>

#include "boundsafe.h"
#include "vcmi_config.h"
#include "vcmi_device.h"
#include "core/vcmi_internal.h"
#include "vcmi_npu_set.h"

namespace {

// Command 53 makes vcmi_set_npu_device_info skip the id lookup, so the caller's card id and device
// id have no effect on it.
constexpr unsigned int kNoLookupCmd = 53;  // goes to logic id 0 directly
constexpr unsigned int kShareEnableCmd = 0x8001;
// Stands for every device only when both the card id and the device id hold it; a single -1 goes
// through the ordinary lookup.
constexpr int kAllIds = -1;
// The CPU totals are what control plus AI CPUs must add up to. The data count takes no part in the
// sum because vcmi_check_cpu_num_config has already forced it to 0.
constexpr unsigned int kWrenCpuTotal = 4;
constexpr unsigned int kFinch16CpuTotal = 16;
constexpr unsigned int kFinch8CpuTotal = 8;
// A board whose product_type is 14 gets the wider split rule in CheckFinch, where AI may be 0 and
// control may take the whole total.
constexpr int kFinchAllConfigurableProduct = 14;
// The one value vcmi_check_capability_group_para accepts for the four counts it looks at; a
// smaller count is refused rather than treated as a limit.
constexpr unsigned int kGroupUnlimited = 255;
constexpr int kGroupBoardIds[] = {100, 104, 110, 200};

// The line of a driver call that logs every failure, "not supported" too.
int LogEveryFailure(const VcmiSite &site, const char *format, int drv)
{
    // The raw driver code goes to the log and the converted code to the caller, so the two numbers
    // can differ for one failure. The format must hold exactly one %d, since drv is the only
    // argument passed for it.
    if (drv != 0) {
        VcmiLogAt(site, VCMI_LOG_LEVEL_ERR, format, drv);
    }
    return vcmi_vsmi_errcode_convert(drv);
}

// The three counts of a "cpu_num_cfg" item: control, data, AI.
struct CpuNum {
    unsigned int ctrl;
    unsigned int data;
    unsigned int ai;
};

// Logs the bad sum and hands back the error code, so that the checks can use it directly as the
// failing arm of their final ?: expression.
int SumIsNot(const CpuNum &n, unsigned int total)
{
    VCMI_LOG_ERR("The sum of ctrl_cpu_num[%u], data_cpu_num[%u] and ai_cpu_num[%u] is not %d!", n.ctrl, n.data, n.ai,
                 static_cast<int>(total));
    return VCMI_ERR_INVALID_PARA;
}

// Control 1..total, AI at most total, control + AI = total.
int CheckRangedSplit(const CpuNum &n, unsigned int total)
{
    // With a total of 4, control 1 and AI 3 pass, and so do control 4 and AI 0. Control 0 stops
    // here, and control 2 with AI 1 gets as far as the sum, where 3 is not 4.
    if (n.ctrl < 1 || n.ctrl > total) {
        VCMI_LOG_ERR("ctrl cpu value[%d] invalid!", static_cast<int>(n.ctrl));
        return VCMI_ERR_INVALID_PARA;
    }
    if (n.ai > total) {
        VCMI_LOG_ERR("ai cpu value[%d] invalid!", static_cast<int>(n.ai));
        return VCMI_ERR_INVALID_PARA;
    }
    // Both counts are at most total by now, so the unsigned addition cannot wrap round to a false
    // match.
    return n.ctrl + n.ai == total ? VCMI_OK : SumIsNot(n, total);
}

// Picks the total from the product, 16 or 8, and then one of two rules: the ranged split shared
// with the wren chip for product type 14, or a stricter one for the other products.
int CheckFinch(const CpuNum &n)
{
    unsigned int total = vcmi_is_16_cpu_product() ? kFinch16CpuTotal : kFinch8CpuTotal;
    if (g_board_details.product_type == kFinchAllConfigurableProduct) {
        int ret = CheckRangedSplit(n, total);
        if (ret != VCMI_OK) {
            VCMI_LOG_ERR("check cpu num cfg failed, ret = %d", ret);
        }
        return ret;
    }
    // Here neither side may be empty, so each count lies in 1..total-1. With a total of 8, control
    // 1 and AI 7 pass, while control 8 and AI 0 fail, although product type 14 would accept that
    // same split.
    for (unsigned int count : {n.ctrl, n.ai}) {
        if (count < 1 || count > total - 1) {
            VCMI_LOG_ERR("cpu_param[%u] invalid!", count);
            return VCMI_ERR_INVALID_PARA;
        }
    }
    return n.ctrl + n.ai == total ? VCMI_OK : SumIsNot(n, total);
}

}  // namespace

extern "C" {

int vcmi_set_npu_device_clear_pcie_error(int card_id, int device_id)
{
    // VcmiNpuCall takes the caller's two ids and gives the lambda a logic id; the lambda holds
    // just the driver call, and this member returns whatever VcmiNpuCall makes of the result.
    return VcmiNpuCall(VCMI_SITE, "vsmi_clear_pcie_error_rate", card_id, device_id,
                       [](int logic) { return vsmi_clear_pcie_error_rate(logic); });
}

int vcmi_clear_npu_ecc_statistics_info(int card_id, int device_id)
{
    // Written before the call, so this operation line records an attempt and is there even when
    // the clearing fails.
    VCMI_LOG_OP("Clean Ecc Isolated Statistics Info:card_id = %d.", card_id);
    return VcmiNpuCall(VCMI_SITE, "vsmi_clear_ecc_isolated_statistics_info", card_id, device_id,
                       [](int logic) { return vsmi_clear_ecc_isolated_statistics_info(logic); });
}

int vcmi_set_npu_device_info(int card_id, int device_id, unsigned int main_cmd, unsigned int sub_cmd,
                             const void *buf, unsigned int size)
{
    // This branch must come before VcmiNpuCall, because the command is sent to logic id 0 whatever
    // ids were given. Its failures are also logged through LogEveryFailure, which does not leave
    // out "not supported".
    if (main_cmd == kNoLookupCmd) {
        int ret = LogEveryFailure(VCMI_SITE, "call vsmi_set_device_info failed. err is %d.",
                                  vsmi_set_device_info(0, main_cmd, sub_cmd, buf, size));
        if (ret == VCMI_OK) {
            VCMI_LOG_OP("set pkcs-enable success.");
        }
        return ret;
    }
    // The lambda captures the parameters by reference, so it may only run while this member is
    // still active; storing it for later would leave it with dangling references.
    return VcmiNpuCall(VCMI_SITE, "vsmi_set_device_info", card_id, device_id,
                       [&](int logic) { return vsmi_set_device_info(logic, main_cmd, sub_cmd, buf, size); });
}

int vcmi_set_npu_device_sec_revocation(int card_id, int device_id, int kind, const unsigned char *buf,
                                       unsigned int len)
{
    return VcmiNpuCall(VCMI_SITE, "vsmi_set_sec_revocation", card_id, device_id,
                       [&](int logic) { return vsmi_set_sec_revocation(logic, kind, buf, len); });
}

int vcmi_set_npu_device_mac(int card_id, int device_id, int mac_id, const char *mac_addr, int len)
{
    return VcmiNpuCall(VCMI_SITE, "vsmi_set_mac_addr", card_id, device_id,
                       [&](int logic) { return vsmi_set_mac_addr(logic, mac_id, mac_addr, len); });
}

int vcmi_set_npu_device_gateway(int card_id, int device_id, int port_type, int port_id,
                                const struct vsmi_ip_addr *gateway)
{
    // The driver is given the address of this local copy, never the caller's const record. The
    // copy ends with this member, so the pointer is good only for the length of the call.
    struct vsmi_ip_addr copy;
    // The null test has to come first, as sizeof(*gateway) reads nothing but the copy itself
    // would. A null record and a failed copy both end in VCMI_ERR_SECURE_FUNC, before the ids are
    // looked at.
    if (gateway == nullptr || memcpy_s(&copy, sizeof(copy), gateway, sizeof(*gateway)) != 0) {
        VCMI_LOG_ERR("memcpy_s gateway failed.");
        return VCMI_ERR_SECURE_FUNC;
    }
    return VcmiNpuCall(VCMI_SITE, "vsmi_set_gateway_addr", card_id, device_id,
                       [&](int logic) { return vsmi_set_gateway_addr(logic, port_type, port_id, &copy); });
}

int vcmi_set_npu_device_ip(int card_id, int device_id, int port_type, int port_id,
                           const struct vsmi_ip_addr *ip_address, const struct vsmi_ip_addr *mask_address)
{
    struct vsmi_ip_addr ip;
    struct vsmi_ip_addr mask;
    // A null pointer is turned into err -1, so it shares the log line and the return code of a
    // failed copy. The address is checked before the mask, and when both are null only the address
    // is reported.
    int err = ip_address == nullptr ? -1 : memcpy_s(&ip, sizeof(ip), ip_address, sizeof(*ip_address));
    if (err != 0) {
        VCMI_LOG_ERR("memcpy_s ip_addr failed. err is %d.", err);
        return VCMI_ERR_SECURE_FUNC;
    }
    err = mask_address == nullptr ? -1 : memcpy_s(&mask, sizeof(mask), mask_address, sizeof(*mask_address));
    if (err != 0) {
        VCMI_LOG_ERR("memcpy_s mask_addr failed. err is %d.", err);
        return VCMI_ERR_SECURE_FUNC;
    }
    return VcmiNpuCall(VCMI_SITE, "vsmi_set_device_ip_address", card_id, device_id,
                       [&](int logic) { return vsmi_set_device_ip_address(logic, port_type, port_id, &ip, &mask); });
}

int vcmi_set_npu_device_ecc_enable(int card_id, int device_id, int kind, int enable_flag)
{
    // Unlike the other members here, this one hands VcmiNpuCall a further argument after the
    // lambda, VCMI_ERR_INTERNAL. Keep it when bringing the calls into line with each other.
    return VcmiNpuCall(
        VCMI_SITE, "vsmi_config_ecc_enable", card_id, device_id,
        [&](int logic) { return vsmi_config_ecc_enable(logic, kind, enable_flag); }, VCMI_ERR_INTERNAL);
}

int vcmi_clear_npu_device_user_config(int card_id, int device_id, const char *config_name)
{
    return VcmiNpuCall(VCMI_SITE, "vsmi_clear_user_config", card_id, device_id,
                       [&](int logic) { return vsmi_clear_user_config(logic, config_name); });
}

int vcmi_set_npu_device_user_config(int card_id, int device_id, const char *config_name, unsigned int buf_size,
                                    const unsigned char *buf)
{
    // Only the "cpu_num_cfg" item has its contents checked; other names go on with their buffer
    // unread. The null test protects strcmp, and a null name therefore skips the check and is
    // passed on as it is.
    if (config_name != nullptr && std::strcmp(config_name, "cpu_num_cfg") == 0 &&
        vcmi_check_cpu_num_config(buf, buf_size) != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_check_cpu_num_config failed.");
        // Each failure of the check becomes VCMI_ERR_INVALID_PARA, even the VCMI_ERR_NOT_SUPPORT
        // it gives for a chip that is neither wren nor finch.
        return VCMI_ERR_INVALID_PARA;
    }
    return VcmiNpuCall(VCMI_SITE, "vsmi_set_user_config", card_id, device_id,
                       [&](int logic) { return vsmi_set_user_config(logic, config_name, buf_size, buf); });
}

int vcmi_set_npu_device_share_enable(int card_id, int device_id, int enable_flag)
{
    // The lookup is written out here, not left to VcmiNpuCall, because the driver result has to go
    // through LogEveryFailure with this member's own line.
    unsigned int logicId = 0;
    int ret = vcmi_get_device_logic_id(&logicId, card_id, device_id);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_get_device_logic_id failed. err is %d.", ret);
        return ret;
    }
    // The flag travels as the payload of a general device-info command with sub command 0: the
    // driver gets the address of the parameter and its size as an int. Its value is not
    // range-checked here.
    return LogEveryFailure(VCMI_SITE, "call vsmi_set_device_info failed.%d.",
                           vsmi_set_device_info(static_cast<int>(logicId), kShareEnableCmd, 0, &enable_flag,
                                                sizeof(enable_flag)));
}

int vcmi_subscribe_npu_fault_event(int card_id, int device_id, const struct vsmi_event_filter *filter,
                                   vsmi_fault_event_callback callback)
{
    struct vsmi_event_filter copy;
    // The filter is copied before the ids are considered, so a null filter fails the same way for
    // one device and for all of them. The callback is passed on without a check.
    if (filter == nullptr || memcpy_s(&copy, sizeof(copy), filter, sizeof(*filter)) != 0) {
        VCMI_LOG_ERR("memcpy_s filter failed.");
        return VCMI_ERR_SECURE_FUNC;
    }
    // Both ids must be -1 to subscribe for all devices. This case has to be handled before the
    // lookup, since VSMI_ALL_DEVICES takes the place of a resolved logic id.
    if (card_id == kAllIds && device_id == kAllIds) {
        return LogEveryFailure(VCMI_SITE, "call vcmi_subscribe_npu_fault_event failed. err is %d.",
                               vsmi_subscribe_fault_event(VSMI_ALL_DEVICES, &copy, callback));
    }
    unsigned int logicId = 0;
    int ret = vcmi_get_device_logic_id(&logicId, card_id, device_id);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_get_device_logic_id failed. err is %d.", ret);
        return ret;
    }
    return LogEveryFailure(VCMI_SITE, "call vcmi_subscribe_npu_fault_event failed. err is %d.",
                           vsmi_subscribe_fault_event(logicId, &copy, callback));
}

int vcmi_npu_create_capability_group(int card_id, int device_id, int ts_id,
                                     const struct vsmi_capability_group_info *group)
{
    struct vsmi_capability_group_info copy;
    // The record is copied, and a null one refused, before any id is resolved. The rules of
    // vcmi_check_capability_group_para are not applied here; they are a separate step for the
    // caller.
    int err = group == nullptr ? -1 : memcpy_s(&copy, sizeof(copy), group, sizeof(*group));
    if (err != 0) {
        VCMI_LOG_ERR("memcpy_s vcmi_capability_group_info failed. err is %d.", err);
        return VCMI_ERR_SECURE_FUNC;
    }
    unsigned int logicId = 0;
    int ret = vcmi_get_device_logic_id(&logicId, card_id, device_id);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_get_device_logic_id failed. err is %d.", ret);
        return ret;
    }
    return LogEveryFailure(VCMI_SITE, "vsmi_create_capability_group failed. err is %d",
                           vsmi_create_capability_group(static_cast<int>(logicId), ts_id, &copy));
}

int vcmi_npu_delete_capability_group(int card_id, int device_id, int ts_id, int group_id)
{
    // Only the ids are resolved here; ts_id and group_id reach the driver as given.
    unsigned int logicId = 0;
    int ret = vcmi_get_device_logic_id(&logicId, card_id, device_id);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_get_device_logic_id failed. err is %d.", ret);
        return ret;
    }
    return LogEveryFailure(VCMI_SITE, "vsmi_create_capability_group failed. err is %d",
                           vsmi_delete_capability_group(static_cast<int>(logicId), ts_id, group_id));
}

// The driver addresses the chip by its logic id, so (card id, device id)
// is resolved like every other member rather than passing the caller's
// device id through as if it were one.
int vcmi_set_sleep_state(int card_id, int device_id, const struct vsmi_power_state_info_v2 *state)
{
    struct vsmi_power_state_info_v2 copy;
    int err = state == nullptr ? -1 : memcpy_s(&copy, sizeof(copy), state, sizeof(*state));
    if (err != 0) {
        VCMI_LOG_ERR("call memcpy_s failed. err is %d.", err);
        // A null state is answered with VCMI_ERR_INVALID_PARA, unlike the other members that copy
        // a record, which use VCMI_ERR_SECURE_FUNC for null as well. The err value of -1 serves
        // only the log line.
        return state == nullptr ? VCMI_ERR_INVALID_PARA : VCMI_ERR_SECURE_FUNC;
    }
    return VcmiNpuCall(VCMI_SITE, "vsmi_set_power_state_v2", card_id, device_id,
                       [&](int logic) { return vsmi_set_power_state_v2(logic, &copy); });
}

// Checks the length, then the data count, then applies the split rule of the chip. It touches no
// device, and vcmi_set_npu_device_user_config runs it before the item is written.
int vcmi_check_cpu_num_config(const unsigned char *buf, unsigned int buf_size)
{
    if (buf == nullptr || buf_size != VCMI_CPU_NUM_CFG_SIZE) {
        VCMI_LOG_ERR("buf_size invalid, the value should be 16!");
        return VCMI_ERR_INVALID_PARA;
    }
    // Only the first three bytes are read; the rest of the buffer is not looked at. The bytes 1,
    // 0, 7 mean control 1, data 0, AI 7: good for a finch with 8 CPUs, refused on wren because 7
    // is above 4.
    CpuNum n{buf[0], buf[1], buf[2]};
    if (n.data != 0) {
        VCMI_LOG_ERR("data_cpu_num[%u] invalid, the value should be 0!", n.data);
        return VCMI_ERR_INVALID_PARA;
    }
    if (vcmi_chip_is_wren()) {
        int ret = CheckRangedSplit(n, kWrenCpuTotal);
        if (ret != VCMI_OK) {
            VCMI_LOG_ERR("vcmi_check_cpu_num_config_wren failed, ret = %d.", ret);
        }
        return ret;
    }
    if (vcmi_chip_is_finch()) {
        int ret = CheckFinch(n);
        if (ret != VCMI_OK) {
            VCMI_LOG_ERR("vcmi_check_cpu_num_config_finch failed, ret = %d.", ret);
        }
        return ret;
    }
    // A chip of neither family has no known total to check against, so even a well-formed buffer
    // is refused.
    VCMI_LOG_ERR("This device does not support, ret = %d.", VCMI_ERR_NOT_SUPPORT);
    return VCMI_ERR_NOT_SUPPORT;
}

int vcmi_check_capability_group_para(int ts_id, const struct vsmi_capability_group_info *group)
{
    // Only ts_id 0 is accepted, and it is tested before the record, so a bad ts_id is what gets
    // reported when both are wrong.
    if (ts_id != 0) {
        VCMI_LOG_ERR("ts_id invalid. ts_id=%d", ts_id);
        return VCMI_ERR_INVALID_PARA;
    }
    if (group == nullptr) {
        VCMI_LOG_ERR("group_info invalid. group_info is NULL");
        return VCMI_ERR_INVALID_PARA;
    }
    // One count other than 255 is enough to refuse the record. The log prints all four, since the
    // test does not tell which one failed; further fields of the record are not examined.
    if (group->aivector_number != kGroupUnlimited || group->sdma_number != kGroupUnlimited ||
        group->aicpu_number != kGroupUnlimited || group->active_sq_number != kGroupUnlimited) {
        VCMI_LOG_ERR("para of group_info invalid. aivector_number=%u,sdma_number=%u, aicpu_number=%u, "
                     "active_sq_number=%u",
                     group->aivector_number, group->sdma_number, group->aicpu_number, group->active_sq_number);
        return VCMI_ERR_INVALID_PARA;
    }
    return VCMI_OK;
}

int vcmi_check_capability_group_support(void)
{
    // Support is decided by the board id in g_board_details alone, without a driver call, so those
    // details must be filled in before this is asked. A miss is not logged.
    for (int id : kGroupBoardIds) {
        if (g_board_details.board_id == id) {
            return VCMI_OK;
        }
    }
    return VCMI_ERR_NOT_SUPPORT;
}

int vcmi_get_npu_device_aicpu_count_info(int card_id, int device_id, unsigned char *count)
{
    if (count == nullptr) {
        VCMI_LOG_ERR("count is invalid.");
        return VCMI_ERR_INVALID_PARA;
    }
    // Starts as a non-NPU type, so the test below can only pass on a type that the query itself
    // has written.
    enum vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
    int ret = vcmi_get_device_type(card_id, device_id, &type);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_get_device_type failed. err is %d.", ret);
        return ret;
    }
    if (type != VCMI_DEVICE_TYPE_NPU) {
        VCMI_LOG_ERR("device_type %d is error.", static_cast<int>(type));
        return VCMI_ERR_NOT_SUPPORT;
    }
    // The count is the one-byte "aicpu_config" item, read straight into the caller's byte with a
    // length of 1. Its result goes back as it is, with no log line here.
    return vcmi_get_user_config(card_id, device_id, "aicpu_config", 1, count);
}

}  // extern "C"
