// Small device helpers the info, watch, set and reset handlers share:
// getters of one metric that turn the library's answer into the tool's
// (0, -9255 or -9019 by metric), support and mode checks, the boot wait
// after a reset, and the actions that reach outside the process (network
// tool, log-configuration script, robind configuration file, device-log
// persistence mode).
#ifndef NPU_DEVICE_METRICS_H
#define NPU_DEVICE_METRICS_H

#include <cstdint>

#include "npu_context.h"
#include "vcmi.h"

// Utilisation kinds of the library.
enum npu_utilization_kind : int {
    NPU_UTIL_DDR = 1,
    NPU_UTIL_AICORE = 2,
    NPU_UTIL_AICPU = 3,
    NPU_UTIL_CTRLCPU = 4,
    NPU_UTIL_DDR_BANDWIDTH = 5,
    NPU_UTIL_HBM = 6,
    NPU_UTIL_HBM_BANDWIDTH = 10,
    NPU_UTIL_AIVECTOR = 12,
};

// ---- metric getters (card id, device id, output) ------------------------------
int npu_get_device_power_info(int card, int device, int *power);
int npu_get_device_temperature(int card, int device, int *temperature);
int npu_get_ai_core_usage(int card, int device, uint32_t *usage);
int npu_get_ai_vector_usage(int card, int device, uint32_t *usage);
int npu_get_ai_cpu_usage(int card, int device, uint32_t *usage);
int npu_get_ctrl_cpu_usage(int card, int device, uint32_t *usage);
int npu_get_vector_core_usage(int card, int device, uint32_t *usage);
int npu_get_ddr_usage(int card, int device, uint32_t *usage);
int npu_get_hbm_usage(int card, int device, uint32_t *usage);
int npu_get_ddr_bandwidth_usage(int card, int device, uint32_t *usage);
int npu_get_hbm_bandwidth_usage(int card, int device, uint32_t *usage);
int npu_get_pixa_info_usage(int card, int device, struct vcmi_pixa_ratio_info *usage);
// The HBM record and the HBM utilisation.
int npu_get_hbm_info(int card, int device, struct vsmi_hbm_info *hbm, uint32_t *usage);

// ---- mode and support checks --------------------------------------------------
int check_vnpu_workmode(const npu_cmd_context *ctx);
int check_vnpu_docker_mode(void);
int npu_check_customized_info_support(const npu_cmd_context *ctx);
int npu_check_err_count_clear_support(const npu_cmd_context *ctx);
int check_is_mixed_env(const npu_cmd_context *ctx, int *mixed);

// ---- boot wait ----------------------------------------------------------------
// Up to 50 queries 2 seconds apart until the chip reports 16 (booted).
int get_chip_boot_status(int card, int device);

// ---- actions ------------------------------------------------------------------
int npu_close_nic_network(int card);
int npu_recover_nic_network(int card);
int npu_kyn_log_cfg_recover(int card);
int update_robind_conf(const char *name, int value);
int set_card_syslog_enable(npu_cmd_context *ctx);

// Card list view: the label's part and serial numbers of one card.
#define NPU_PN_SN_MAX_CARDS 64
#define NPU_PN_SN_TEXT_LEN 256
struct npu_card_pn_sn {
    int32_t card_id;
    int32_t chip_count;
    int32_t mcu_id;
    int32_t cpu_id;
    char pn[NPU_PN_SN_TEXT_LEN];
    char sn[NPU_PN_SN_TEXT_LEN];
};
// records holds NPU_PN_SN_MAX_CARDS entries; fills records[index].
int npu_get_elabel_pn_sn_items_info(int index, npu_card_pn_sn *records);

#endif
