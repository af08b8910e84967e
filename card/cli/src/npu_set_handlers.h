// The set command's type handlers: card level (every chip of a card),
// chip level (one chip) and system wide. Each takes the command context and
// returns a tool code; npu_set.cpp's tables name them.
#ifndef NPU_SET_HANDLERS_H
#define NPU_SET_HANDLERS_H

#include "npu_context.h"

// ---- card level ---------------------------------------------------------------
int set_card_ecc_enable(npu_cmd_context *ctx);
int set_card_ssh_enable(npu_cmd_context *ctx);
int set_card_collect_log(npu_cmd_context *ctx);
int set_card_customized_info(npu_cmd_context *ctx);
int set_card_err_count_clear(npu_cmd_context *ctx);
int set_card_share(npu_cmd_context *ctx);
int npu_card_set_revocation(npu_cmd_context *ctx);
int set_card_ecc_info_clear(npu_cmd_context *ctx);
int set_card_cpu_num_config(npu_cmd_context *ctx);
int set_card_p2p_mem_cfg(npu_cmd_context *ctx);
int set_card_cpu_freq_up_cfg(npu_cmd_context *ctx);
int set_card_reset(npu_cmd_context *ctx);
int set_card_reset_vnpu(npu_cmd_context *ctx);

// ---- chip level ---------------------------------------------------------------
int set_chip_ssh_enable(npu_cmd_context *ctx);
int set_chip_boot_area(npu_cmd_context *ctx);
int set_chip_mcu_monitor(npu_cmd_context *ctx);
int set_chip_err_count_clear(npu_cmd_context *ctx);
int set_chip_share(npu_cmd_context *ctx);
int set_chip_nve_level(npu_cmd_context *ctx);
int set_disk_power(npu_cmd_context *ctx);
int set_device_ip(npu_cmd_context *ctx);
int set_chip_mac_addr(npu_cmd_context *ctx);
int set_aicpu_config(npu_cmd_context *ctx);
int set_chip_ecc_info_clear(npu_cmd_context *ctx);
int set_chip_cpu_num_config(npu_cmd_context *ctx);
int set_chip_p2p_mem_cfg(npu_cmd_context *ctx);
int set_power_state(npu_cmd_context *ctx);
int set_chip_boot_sel(npu_cmd_context *ctx);
int set_chip_reset(npu_cmd_context *ctx);
int set_chip_create_vdevice(npu_cmd_context *ctx);
int set_chip_destroy_vdevice(npu_cmd_context *ctx);
int set_chip_vdevice_svm(npu_cmd_context *ctx);
int set_tls_cert(npu_cmd_context *ctx);
int set_tls_cert_period(npu_cmd_context *ctx);
int set_chip_sec_revocation(npu_cmd_context *ctx);

// The p2p-mem-cfg writers the chip and card handlers share (card wording).
int npu_p2p_bar_cfg_on(npu_cmd_context *ctx);
int npu_p2p_bar_cfg_off(npu_cmd_context *ctx);

// ---- system wide --------------------------------------------------------------
int set_vdevice_mode(npu_cmd_context *ctx);
int set_key_manage_status(npu_cmd_context *ctx);
int npu_set_vnpu_cfg_recover_state(npu_cmd_context *ctx);
int set_pkcs_enable(npu_cmd_context *ctx);
int set_pwm_mode(npu_cmd_context *ctx);
int set_pwm_duty_ratio(npu_cmd_context *ctx);
int set_sys_log_dump(npu_cmd_context *ctx);
int npu_clear_syslog_cfg_handler(npu_cmd_context *ctx);

// ---- shared by the handlers ---------------------------------------------------
// The certificate report: OK lines, not-supported, CSR mismatch (-9022) or
// Fail lines.
void print_cert_set_status(const npu_cmd_context *ctx, int code);
// The certificate expiry alarm threshold back at 90 days; a library code.
int set_user_config(unsigned int card, unsigned int chip);
// The card's chip count; "Failed to query chip count." and the code when
// it can not be read.
int npu_card_chip_count(int card, int *count);
// "Must input parameter of -d." and -9001 when -d was not given.
int npu_require_set_value(const npu_cmd_context *ctx);
// The -v numbers of cpu-num-cfg as the library's 16-byte configuration
// (control, data, AI CPUs); -9001 with its line when absent or refused.
int npu_build_cpu_num_config(const npu_cmd_context *ctx, unsigned char *cfg, unsigned int len);

#endif
