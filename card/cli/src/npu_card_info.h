// Card-level info handlers (a type with -i and no -c) and the pieces they
// share: the per-device loop that runs a chip-level handler for each NPU
// chip, then the MCU, then the CPU of a card, its head and Chip ID lines,
// and the collectors of the board records.
#ifndef NPU_CARD_INFO_H
#define NPU_CARD_INFO_H

#include "npu_commands.h"
#include "npu_info_records.h"

void npu_print_card_head(int type_id, int card, int chip_count);
void npu_print_chip_id(int type_id, int chip);
// The result of the last device run; -9255 counts as 0.
int npu_show_card_chips(npu_cmd_context *ctx, npu_type_handler printer);

int npu_get_card_info(int card, npu_card_device_info *out);
int npu_get_card_version_info(int card, npu_card_device_info *out);
int npu_get_card_pcie_info(int card, npu_card_device_info *out);
void copy_elabel_info(const struct vcmi_elabel_info_v2 *label, npu_card_device_info *out);

int show_npu_card_info(npu_cmd_context *ctx);
int show_zentra_card_common_info(npu_cmd_context *ctx);
int show_card_volt(npu_cmd_context *ctx);
int show_card_temp(npu_cmd_context *ctx);
int show_card_power(npu_cmd_context *ctx);
int show_card_health(npu_cmd_context *ctx);
int show_card_memory(npu_cmd_context *ctx);
int show_card_flash(npu_cmd_context *ctx);
int show_card_ecc_enable(npu_cmd_context *ctx);
int show_card_p2p_enable(npu_cmd_context *ctx);
int show_card_ssh_enable(npu_cmd_context *ctx);
int show_card_usages(npu_cmd_context *ctx);
int show_card_ecc(npu_cmd_context *ctx);
int show_card_i2c_check(npu_cmd_context *ctx);
int show_card_mcu_monitor(npu_cmd_context *ctx);
int show_card_customized_info(npu_cmd_context *ctx);
int show_card_err_count(npu_cmd_context *ctx);
int show_card_device_share(npu_cmd_context *ctx);
int show_card_product(npu_cmd_context *ctx);
int show_card_first_power_on_date(npu_cmd_context *ctx);
int show_card_proc_mem(npu_cmd_context *ctx);
int show_card_cpu_num_cfg(npu_cmd_context *ctx);
int show_card_p2p_mem_cfg(npu_cmd_context *ctx);
int show_card_mac_addr(npu_cmd_context *ctx);
int show_zentra_card_template_info(npu_cmd_context *ctx);
int show_zentra_card_work_mode(npu_cmd_context *ctx);
int show_zentra_card_cpu_freq_up(npu_cmd_context *ctx);
// The per-chip line of cpu-freq-up.
int show_zentra_chip_cpu_freq_up_info(npu_cmd_context *ctx);

#endif
