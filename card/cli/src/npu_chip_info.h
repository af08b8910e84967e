// The chip-level info handlers of the hardware status types (board, volt,
// temp, power, health, memory, flash, usages, ecc, sensors, sys-time,
// product, err-count and pcie-err) and the collectors other views share.
// Each handler takes the command context (card id and chip id filled) and
// returns a tool code; -9255 means the type does not apply to the device.
#ifndef NPU_CHIP_INFO_H
#define NPU_CHIP_INFO_H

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

#endif
