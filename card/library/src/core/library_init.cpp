// Library start: environment cache, lock directories of the saved
// configuration files, card table, initialised flag.
#include <cstring>

#include "vcmi_cfg.h"
#include "vcmi_device.h"
#include "vcmi_env.h"
#include "vcmi_init.h"
#include "core/vcmi_internal.h"
#include "vcmi_npu.h"

namespace {

using Builder = int (*)(const int *, int);

struct BuilderRow {
    int boardType;
    Builder build;
};

// One builder per board kind.
constexpr BuilderRow kBuilders[] = {
    {VCMI_INIT_MODE_MODEL, vcmi_init_for_model},
    {VCMI_INIT_MODE_SOC, vcmi_init_for_socfinch_wren},
    {VCMI_INIT_MODE_CARD, vcmi_init_for_card},
    {VCMI_INIT_MODE_SERVER, vcmi_init_for_server},
};

// Shared by every vcmi_board_init call, which clears it first so no ids remain from an earlier
// attempt.
int g_logicIds[VCMI_MAX_DEVICE_LIST];

}  // namespace

extern "C" {

int vcmi_board_init(void)
{
    std::memset(g_logicIds, 0, sizeof(g_logicIds));
    int count = 0;
    int ret = vcmi_get_npu_device_list(g_logicIds, VCMI_MAX_DEVICE_LIST, &count);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_get_device_list failed. err is %d.", ret);
        return ret;
    }
    ret = vcmi_init_board_type(g_logicIds, count);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_init_board_type failed. err is %d.", ret);
        return ret;
    }
    // Preset so that a board type without a row in kBuilders ends as an error instead of keeping
    // the VCMI_OK of the step before.
    ret = VCMI_ERR_INTERNAL;
    for (const BuilderRow &row : kBuilders) {
        // The type is read only after vcmi_init_board_type has succeeded.
        if (row.boardType == g_board_details.board_type) {
            ret = row.build(g_logicIds, count);
            break;
        }
    }
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi init failed. err is %d", ret);
        return ret;
    }
    VCMI_LOG_INFO("vcmi board init success. device_count=%d.", count);
    return VCMI_OK;
}

int vcmi_init(void)
{
    // The table is built once per process.
    if (vcmi_get_init_flag() == 1) {
        return VCMI_OK;
    }
    // Filled before the board is set up, so later steps that read the cached flags see probed
    // values.
    vcmi_init_env_flags();
    (void)vcmi_cfg_create_lock_dir();
    (void)vcmi_cfg_create_syslog_lock_dir();
    // A failure here returns before the initialised flag is set, so the next vcmi_init call runs
    // the whole start again.
    int ret = vcmi_board_init();
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_board_init failed. err is %d", ret);
        return ret;
    }
    // From here on the start counts as done: failures of the two steps below are logged, yet
    // vcmi_init still returns VCMI_OK and a later call does not repeat them.
    vcmi_set_init_flag();
    // Station and glint boards finish their table in their own builder.
    if (!vcmi_is_station_board() && !vcmi_is_glint_board()) {
        ret = vcmi_flush_device_id();
        if (ret != VCMI_OK) {
            VCMI_LOG_ERR("vcmi_flush_device_id failed. err is %d.", ret);
        }
        ret = vcmi_pcie_slot_map_init();
        if (ret != VCMI_OK) {
            VCMI_LOG_ERR("vcmi_pcie_slot_map_init failed. err is %d.", ret);
        }
        // Sorting comes last, after the device ids and the slot map were handled, and runs even if
        // either step failed.
        vcmi_sort_board_details();
    }
    VCMI_LOG_INFO("vcmi init all success.");
    return VCMI_OK;
}

}  // extern "C"
