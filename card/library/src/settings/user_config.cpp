// Named user configuration items: the board rules that tie four item names
// to the boards that have them, and the public set, get and clear.
#include <cstring>

#include "vcmi_config.h"
#include "vcmi_device.h"
#include "core/vcmi_internal.h"
#include "vcmi_npu.h"
#include "vcmi_npu_set.h"
#include "vcmi_vnpu.h"

namespace {

// Checks requests to set, read or clear a named configuration item, then hands them to the NPU
// layer. A request goes through a chain of checks, and the first failure is returned before
// anything reaches the device. Board limits sit in a table whose rules pair an item with a mask of
// actions, hence the one-bit values here: 1 | 2 | 4 = 7 covers all three. Setting and clearing
// first require root on a physical machine and pass their result through VcmiAudit; reading does
// neither.
enum Action : unsigned { kSet = 1, kGet = 2, kClear = 4 };

struct ItemRule {
    const char *name;
    unsigned actions;          // the actions the rule applies to
    int (*supported)();        // the board has the item
    // Used as a printf format with exactly two string arguments, so a new rule must keep both "%s"
    // in this order.
    const char *refusal;       // "%s" the action, then "%s" the item name
};

int FinchOrWren() { return vcmi_chip_is_finch() || vcmi_chip_is_wren(); }
int NotEgretBoard40() { return !vcmi_is_egret_board_40(); }

// Tested in this order; the first rule of the item decides.
constexpr ItemRule kItemRules[] = {
    {"cpu_num_cfg", kSet | kGet | kClear, FinchOrWren, "board_type is not finch or wren and does not support %s %s."},
    {"p2p_mem_cfg", kSet | kGet | kClear, vcmi_chip_is_finch, "board_type is not finch and does not support %s %s."},
    {"mac_info", kSet | kGet | kClear, NotEgretBoard40, "board_type is egret 630n r6 and does not support %s %s."},
    {"set_cpu_freq", kSet, vcmi_is_finch_630m_board, "board_type is not finch 630m and does not support %s %s."},
    {"get_cpu_freq", kGet, vcmi_is_finch_630m_board, "board_type is not finch 630m and does not support %s %s."},
};
// Changing the number of rules breaks the build until this count is updated too.
static_assert(sizeof(kItemRules) / sizeof(kItemRules[0]) == 5, "five item rules");

const char *ActionName(Action a) { return a == kSet ? "set" : a == kGet ? "get" : "clear"; }

// Refuses only if action, name and board all count against the request. An item without a rule for
// the action passes: "set_cpu_freq" with kGet gives 1 & 2 = 0, so its rule is skipped and the
// result is VCMI_OK.
int CheckItemBoard(const VcmiSite &site, const char *name, Action action)
{
    for (const ItemRule &rule : kItemRules) {
        if ((rule.actions & action) != 0 && std::strcmp(rule.name, name) == 0 && !rule.supported()) {
            VcmiLogAt(site, VCMI_LOG_LEVEL_ERR, rule.refusal, ActionName(action), name);
            return VCMI_ERR_NOT_SUPPORT;
        }
    }
    return VCMI_OK;
}

// Shared body of both public setters; `site` comes from the caller, so log lines point to the
// function that was called. Permission is tested before the parameters, so a caller without it
// gets that error even with a null name.
int SetItem(const VcmiSite &site, int cardId, int deviceId, const char *name, unsigned int size,
            const unsigned char *buf)
{
    int ret = VcmiRequire(VcmiRule::RootOnPhysicalMachine, site);
    if (ret == VCMI_OK) {
        // Must precede the board rules, which hand `name` to strcmp and need it non-null.
        ret = vcmi_check_user_config_parameter(name, size, buf);
    }
    if (ret == VCMI_OK) {
        // Builds its own site so that a refusal is logged under the name of the support check, not
        // of the setter.
        ret = CheckItemBoard(VcmiSite{VCMI_FILE_NAME, "vcmi_check_user_config_support", __LINE__}, name, kSet);
    }
    if (ret == VCMI_OK) {
        ret = VcmiRequireNpu(site, cardId, deviceId, VCMI_LOG_LEVEL_OP, "device_type %d is not support.");
    }
    if (ret != VCMI_OK) {
        return ret;
    }
    ret = vcmi_set_npu_device_user_config(cardId, deviceId, name, size, buf);
    // Reached only once the NPU layer was called; earlier refusals return above without this audit
    // line.
    return VcmiAudit(site, ret, VCMI_LOG_LEVEL_OP, "set user config failed. card_id=%d, device_id=%d,err=%d",
                     "set user config success. card_id=%d, device_id=%d", cardId, deviceId);
}

}  // namespace

extern "C" {

// Tests run in the order name, size, buffer, and the first bad one decides the log line. A size of
// 0 is refused even with a valid buffer.
int vcmi_check_user_config_parameter(const char *config_name, unsigned int buf_size, const unsigned char *buf)
{
    if (config_name == nullptr) {
        VCMI_LOG_ERR("input para config_name is NULL.");
        return VCMI_ERR_INVALID_PARA;
    }
    if (buf_size == 0) {
        VCMI_LOG_ERR("input para buf_size is invalid. buf_size=%u.", buf_size);
        return VCMI_ERR_INVALID_PARA;
    }
    if (buf == nullptr) {
        VCMI_LOG_ERR("input para buf is NULL.");
        return VCMI_ERR_INVALID_PARA;
    }
    return VCMI_OK;
}

int vcmi_set_user_config(int card_id, int device_id, const char *config_name, unsigned int buf_size,
                         const unsigned char *buf)
{
    return SetItem(VCMI_SITE, card_id, device_id, config_name, buf_size, buf);
}

int vcmi_set_device_user_config(int card_id, int device_id, const char *config_name, unsigned int buf_size,
                                const unsigned char *buf)
{
    return SetItem(VCMI_SITE, card_id, device_id, config_name, buf_size, buf);
}

int vcmi_get_user_config(int card_id, int device_id, const char *config_name, unsigned int buf_size,
                         unsigned char *buf)
{
    // The buffer is an output here, but it has to meet the same non-null and non-zero size rules
    // as the input of a set.
    int ret = vcmi_check_user_config_parameter(config_name, buf_size, buf);
    if (ret == VCMI_OK) {
        ret = CheckItemBoard(VCMI_SITE, config_name, kGet);
    }
    if (ret == VCMI_OK) {
        ret = VcmiRequireNpu(VCMI_SITE, card_id, device_id, VCMI_LOG_LEVEL_ERR, "device_type %d is error.");
    }
    if (ret != VCMI_OK) {
        return ret;
    }
    return vcmi_get_npu_device_user_config(card_id, device_id, config_name, buf_size, buf);
}

int vcmi_clear_device_user_config(int card_id, int device_id, const char *config_name)
{
    int ret = VcmiRequire(VcmiRule::RootOnPhysicalMachine, VCMI_SITE);
    if (ret != VCMI_OK) {
        return ret;
    }
    // Refuses a card split into vNPUs before the name is looked at, so a null name on such a card
    // yields VCMI_ERR_NO_PERMISSION.
    if (vcmi_check_card_is_split_phy(card_id)) {
        VCMI_LOG_OP("In the vNPU scenario, this device does not support vcmi_clear_device_user_config.");
        return VCMI_ERR_NO_PERMISSION;
    }
    // Tested by hand because a clear has no buffer, and the shared parameter check would reject
    // its size of 0.
    if (config_name == nullptr) {
        VCMI_LOG_ERR("config_name is invalid.");
        return VCMI_ERR_INVALID_PARA;
    }
    ret = CheckItemBoard(VCMI_SITE, config_name, kClear);
    if (ret == VCMI_OK) {
        ret = VcmiRequireNpu(VCMI_SITE, card_id, device_id, VCMI_LOG_LEVEL_OP, "device_type %d is not support.");
    }
    if (ret != VCMI_OK) {
        return ret;
    }
    ret = vcmi_clear_npu_device_user_config(card_id, device_id, config_name);
    return VcmiAudit(VCMI_SITE, ret, VCMI_LOG_LEVEL_OP, "clear user config failed. card_id=%d, device_id=%d, err=%d",
                     "clear user config success. card_id=%d, device_id=%d", card_id, device_id);
}

}  // extern "C"
