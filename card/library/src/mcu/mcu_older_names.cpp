// The MCU upgrade operations under their older names and argument lists:
// each adds its own checks and audit lines around the current member
// (mcu_upgrade.cpp).
#include <cstring>

#include "core/vcmi_internal.h"
#include "vcmi_device.h"
#include "vcmi_env.h"
#include "vcmi_mcu_ops.h"
#include "vcmi_older.h"

namespace {

// The MCU of these chips was never reachable through the older names.
bool OlderNamesRefused() { return vcmi_chip_is_egret() || vcmi_chip_is_crane(); }

// Both spellings of the status query; `what` names the operation in its
// log lines ("status" or "statues"), `api` the entry point.
int OlderUpgradeStatus(const VcmiSite &site, const char *api, const char *what, int cardId, unsigned int *status,
                       int *progress)
{
    // The privilege check comes before the card lookup, so a caller without the right is refused
    // before the card id is looked at. The refusal code is returned as it is.
    int ret = VcmiRequire(VcmiRule::RootOnPhysicalMachine, site, VCMI_LOG_LEVEL_ERR);
    if (ret != VCMI_OK) {
        return ret;
    }
    // Whatever code the id check gives, the caller sees VCMI_ERR_INVALID_PARA; the original code
    // survives only in the log line.
    ret = vcmi_check_card_id(cardId);
    if (ret != VCMI_OK) {
        VcmiLogAt(site, VCMI_LOG_LEVEL_ERR, "check card id %d failed %d.", cardId, ret);
        return VCMI_ERR_INVALID_PARA;
    }
    if (OlderNamesRefused()) {
        VcmiLogAt(site, VCMI_LOG_LEVEL_ERR, "This device does not support %s.", api);
        return VCMI_ERR_NOT_SUPPORT;
    }
    int current = 0;
    // The current member works with an int while the older signature has an unsigned int, hence
    // the local and the cast after success. On failure *status keeps its old value.
    ret = vcmi_get_mcu_upgrade_status(cardId, status != nullptr ? &current : nullptr, progress);
    if (ret != VCMI_OK) {
        VcmiLogAt(site, VCMI_LOG_LEVEL_ERR, "get mcu upgrade %s failed. card_id=%d, err=%d", what, cardId, ret);
        return ret;
    }
    *status = static_cast<unsigned int>(current);
    return VCMI_OK;
}

}  // namespace

extern "C" {

// VCMI_SITE is taken in the entry point and handed down, so the shared helper logs under the
// caller's site and not its own.
int vcmi_mcu_get_upgrade_status(int card_id, unsigned int *status, int *progress)
{
    return OlderUpgradeStatus(VCMI_SITE, "vcmi_mcu_get_upgrade_status", "status", card_id, status, progress);
}

int vcmi_mcu_get_upgrade_statues(int card_id, unsigned int *status, int *progress)
{
    return OlderUpgradeStatus(VCMI_SITE, "vcmi_mcu_get_upgrade_statues", "statues", card_id, status, progress);
}

int vcmi_mcu_get_version(int card_id, char *version_str, int len, int *version_len)
{
    if (version_str == nullptr || version_len == nullptr) {
        VCMI_LOG_ERR("version_str or len is invalid.");
        return VCMI_ERR_INVALID_PARA;
    }
    if (OlderNamesRefused()) {
        VCMI_LOG_ERR("This device does not support vcmi_mcu_get_version.");
        return VCMI_ERR_NOT_SUPPORT;
    }
    // The current member fills the text but reports no length, so the length is measured
    // afterwards, looking at no more than len bytes. "1.2.3" in a 16-byte buffer gives 5. On
    // failure *version_len is left alone.
    int ret = vcmi_get_mcu_version(card_id, version_str, len);
    if (ret != VCMI_OK) {
        return ret;
    }
    *version_len = static_cast<int>(strnlen(version_str, static_cast<size_t>(len)));
    return VCMI_OK;
}

int vcmi_mcu_upgrade_control(int card_id, int upgrade_type)
{
    int ret = VcmiRequire(VcmiRule::RootOnPhysicalMachine, VCMI_SITE);
    if (ret != VCMI_OK) {
        return ret;
    }
    // The result is not returned at once: it goes through VcmiAudit, which gets both texts. They
    // share one argument list, and the failure text ends in one extra %d for the error code, so
    // that must stay last.
    ret = vcmi_set_mcu_upgrade_stage(card_id, upgrade_type);
    return VcmiAudit(VCMI_SITE, ret, VCMI_LOG_LEVEL_OP,
                     "mcu upgrade control failed. card_id=%d, upgrade_type=%d, err=%d",
                     "mcu upgrade control success. card_id=%d, upgrade_type=%d", card_id, upgrade_type);
}

int vcmi_mcu_upgrade_transfile(int card_id, const char *file)
{
    int ret = VcmiRequire(VcmiRule::RootOnPhysicalMachine, VCMI_SITE);
    if (ret != VCMI_OK) {
        return ret;
    }
    // Same pattern as the control call. A caller refused by the privilege check returned earlier
    // and does not reach this audit call.
    ret = vcmi_set_mcu_upgrade_file(card_id, file);
    return VcmiAudit(VCMI_SITE, ret, VCMI_LOG_LEVEL_OP, "mcu upgrade transfile failed. card_id=%d, err=%d",
                     "mcu upgrade transfile success. card_id=%d", card_id);
}

}  // extern "C"
