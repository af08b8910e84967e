// The chip-level info handlers of the hardware status types (board, volt,
// temp, power, health, memory, flash, usages, ecc, sensors, sys-time,
// product, err-count and pcie-err) and the collectors other views share.
// Each handler takes the command context (card id and chip id filled) and
// returns a tool code; -9255 means the type does not apply to the device.
#ifndef NPU_CHIP_INFO_H
#define NPU_CHIP_INFO_H

#include <cstdint>

#include "npu_context.h"
#include "npu_info_records.h"

int show_zentra_chip_board_info(npu_cmd_context *ctx);
int show_zentra_chip_volt_info(npu_cmd_context *ctx);
int show_zentra_chip_temp_info(npu_cmd_context *ctx);
int show_zentra_chip_power_info(npu_cmd_context *ctx);
int show_zentra_chip_health_info(npu_cmd_context *ctx);
int show_zentra_chip_memory_info(npu_cmd_context *ctx);
int show_zentra_chip_flash_info(npu_cmd_context *ctx);
int show_zentra_chip_usages_info(npu_cmd_context *ctx);
int show_zentra_chip_ecc_info(npu_cmd_context *ctx);
int show_zentra_chip_err_count_info(npu_cmd_context *ctx);
int show_zentra_chip_pcie_error_info(npu_cmd_context *ctx);
int show_zentra_chip_sensor_info(npu_cmd_context *ctx);
int show_zentra_chip_sys_time_info(npu_cmd_context *ctx);
int show_zentra_chip_product_info(npu_cmd_context *ctx);
// The "Health" line of one device (the card-level health view).
int show_zentra_chip_health_state(npu_cmd_context *ctx);

// Firmware version text of a device; "NA" stays where it has none.
int npu_get_chip_firmware_version(int card, int chip, char *text, int len);
// "OK", "Warning", "Alarm", "Critical" or "UNKNOWN".
int npu_get_chip_heath_state(int card, int chip, char *text, int len);
// One device's entry of the card's common information; the result is the
// power query's (0 unless it failed other than "not supported").
int npu_get_chip_common_info(int card, int chip, npu_chip_common_info *record);
int get_zentra_chip_board_info(const npu_cmd_context *ctx, npu_chip_base_info *record, int *device_type);
// Module board id of a wren system, from the board's I/O expander.
int vcmi_get_board_info_for_wren(int *module_board_id);

// ---- configuration, network and interconnect ------------------------------------
int show_zentra_chip_ssh_enable_info(npu_cmd_context *ctx);
int show_zentra_chip_device_share_info(npu_cmd_context *ctx);
// Pair cards answer for their first chip: the context's chip id becomes 0.
int show_zentra_chip_p2p_mem_cfg_status(npu_cmd_context *ctx);
int show_zentra_chip_mac_addr_info(npu_cmd_context *ctx);
int show_zentra_chip_mcu_bootsel_info(npu_cmd_context *ctx);
int show_zentra_chip_boot_area_info(npu_cmd_context *ctx);
int show_zentra_chip_mcu_monitor_info(npu_cmd_context *ctx);
int show_zentra_chip_ip_info(npu_cmd_context *ctx);
int show_zentra_chip_nve_level_info(npu_cmd_context *ctx);
int show_zentra_chip_ai_cpu_count_info(npu_cmd_context *ctx);
int show_zentra_chip_cpu_num_info(npu_cmd_context *ctx);
int show_zentra_chip_phyid_remap_info(npu_cmd_context *ctx);
int show_zentra_chip_proc_mem_info(npu_cmd_context *ctx);
int show_zentra_chip_spod_info(npu_cmd_context *ctx);
int show_zentra_chip_sio_info(npu_cmd_context *ctx);
// Name of a process from its status file under /proc (empty when it has
// no Name line); name_len counts the terminator.
int get_pid_name(uint32_t pid, char *name, int name_len);

// ---- QCCS interconnect ---------------------------------------------------------
int show_zentra_chip_qccs_lane_info(npu_cmd_context *ctx);
int get_chip_qccs_lane_records(const npu_cmd_context *ctx, npu_qccs_records *records);
// Logs the failed lane read and converts its code.
int vcmi_get_device_info_failed(unsigned int sub_cmd, int code);
// First port index of the card's lane layout: 2 on main boards 28 and 29,
// else 1; a negative tool code when the main board can not be read.
int get_env_offset_info(const npu_cmd_context *ctx);

// ---- certificates and key management -------------------------------------------
int show_key_manage_info(npu_cmd_context *ctx);
int npu_chip_tls_csr_get(npu_cmd_context *ctx);
int show_csr_info(npu_cmd_context *ctx);
int show_cert_info(npu_cmd_context *ctx);
int show_tls_cert_period_info(npu_cmd_context *ctx);
int show_tls_rootkey_info(npu_cmd_context *ctx);

// ---- vNPU ----------------------------------------------------------------------
int show_zentra_vnpu_info(npu_cmd_context *ctx);
int show_zentra_vnpu_svm_info(npu_cmd_context *ctx);
// The two chip-kind variants of info-vnpu (the same steps).
int show_zentra_vnpu_info_for_finch_heron(npu_cmd_context *ctx);
int show_zentra_vnpu_info_for_egret(npu_cmd_context *ctx);
// Egret memory totals in GB as the vNPU table shows them: below 32 reads
// 32, between 32 and 64 reads 64.
void npu_vnpu_mem_total_round(uint64_t *gigabytes);
// -9255 when the card's chips are virtual (a chip name holding "vir").
int npu_check_not_virtual_chip(int card, int chip);
// May vNPUs be asked about or set here? A refusal has been printed.
int npu_check_vnpu_query_allowed(const npu_cmd_context *ctx);
int npu_check_vnpu_set_allowed(const npu_cmd_context *ctx);

#endif
