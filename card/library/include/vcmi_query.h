/*
 * Public device queries: the state of one device of one card, addressed as
 * (card id, device id). Every member checks its arguments, finds the device
 * type (NPU chip, the card's MCU or its CPU) and hands the request to the
 * back-end of that type; the back-end's result comes back as it is.
 *
 * Results: 0, -8001 (null output, kind or length out of range), -8002 (not
 * permitted), -8004 (a bounded copy failed), -8005 (error-code lists: the
 * back-end failed), -8255 (not supported by this device, board or chip), and
 * whatever the device type lookup or the back-end returned (for example
 * -8012 before vcmi_init). Nothing is written into the caller's record when
 * an argument, permission, type or board check refuses the call.
 *
 * Driver records (PCIe, flash, AI core, AI CPU, HBM, sensor, cgroup, LLC,
 * die id, PCIe error counters) pass through unchanged; units: power 0.1 W,
 * temperature degrees Celsius, voltage 0.01 V, frequency MHz, utilisation
 * percent.
 */
#ifndef VCMI_QUERY_H
#define VCMI_QUERY_H

#include "drvvsmi_host.h"
#include "vcmi_records.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VCMI_ERROR_CODE_LIST_MAX 128
#define VCMI_ERROR_TEXT_MIN 48
#define VCMI_VERSION_TEXT_MIN 64
#define VCMI_PRODUCT_TYPE_TEXT_MIN 32
#define VCMI_ECC_KIND_MAX 5
#define VCMI_FREQUENCY_KIND_MAX 12
#define VCMI_SENSOR_ID_MAX 254
#define VCMI_FREQUENCY_DDR 1

int vcmi_get_device_chip_info_v2(int card_id, int device_id, struct vcmi_chip_info_v2 *chip_info);
int vcmi_get_device_chip_info(int card_id, int device_id, struct vcmi_chip_info *chip_info);
int vcmi_get_device_pcie_info(int card_id, int device_id, struct vsmi_pcie_info *pcie_info);
int vcmi_get_device_pcie_info_v2(int card_id, int device_id, struct vsmi_pcie_info_v2 *pcie_info);
/* MCU and CPU devices report their device id as the slot id. */
int vcmi_get_device_board_info(int card_id, int device_id, struct vcmi_board_info *board_info);
int vcmi_get_device_elabel_info(int card_id, int device_id, struct vcmi_elabel_info_v2 *elabel_info);
int vcmi_get_device_power_info(int card_id, int device_id, int *power);
int vcmi_get_device_pcie_error_cnt(int card_id, int device_id, struct vsmi_pcie_err_rate *pcie_err_code_info);
/* Die type 0 the N die, 1 the die. */
int vcmi_get_device_die_v2(int card_id, int device_id, unsigned int input_type, struct vsmi_die_id *die_id);
int vcmi_get_device_health(int card_id, int device_id, unsigned int *health);
/* Copies up to list_len codes; a device with more gives -8001 and leaves
 * the count alone. */
int vcmi_get_device_errorcode_v2(int card_id, int device_id, int *error_count, unsigned int *error_code_list,
                                 unsigned int list_len);
/* buff_size at least VCMI_ERROR_TEXT_MIN. */
int vcmi_get_device_errorcode_string(int card_id, int device_id, unsigned int error_code, unsigned char *error_info,
                                     int buff_size);
int vcmi_get_device_flash_count(int card_id, int device_id, unsigned int *flash_count);
int vcmi_get_device_flash_info_v2(int card_id, int device_id, unsigned int flash_index,
                                  struct vsmi_flash_info *flash_info);
int vcmi_get_device_aicore_info(int card_id, int device_id, struct vsmi_aicore_info *aicore_info);
int vcmi_get_device_aicpu_info(int card_id, int device_id, struct vsmi_aicpu_info *aicpu_info);
int vcmi_get_device_system_time(int card_id, int device_id, unsigned int *time);
int vcmi_get_device_temperature(int card_id, int device_id, int *temperature);
int vcmi_get_device_voltage(int card_id, int device_id, unsigned int *voltage);
/* Memory kinds 0 to VCMI_ECC_KIND_MAX (0 DDR, 2 HBM). */
int vcmi_get_device_ecc_info(int card_id, int device_id, unsigned int input_type, struct vcmi_ecc_info *ecc_info);
/* Clock kinds 0 to VCMI_FREQUENCY_KIND_MAX (1 DDR, 6 HBM). */
int vcmi_get_device_frequency(int card_id, int device_id, unsigned int input_type, unsigned int *frequency);
/* Sizes in MiB. */
int vcmi_get_device_hbm_info(int card_id, int device_id, struct vsmi_hbm_info *hbm_info);
int vcmi_get_device_memory_info_v2(int card_id, int device_id, struct vcmi_memory_info_v2 *memory_info);
/* A CPU device writes memory_size, freq and utiliz only. */
int vcmi_get_device_memory_info_v3(int card_id, int device_id, struct vcmi_memory_info_v3 *memory_info);
int vcmi_get_device_utilization_rate(int card_id, int device_id, int input_type, unsigned int *utilization_rate);
/* Sensor ids 0 to VCMI_SENSOR_ID_MAX. */
int vcmi_get_device_sensor_info(int card_id, int device_id, unsigned int sensor_id,
                                union vsmi_sensor_reply *sensor_info);
int vcmi_get_device_board_id(int card_id, int device_id, unsigned int *board_id);
int vcmi_get_device_component_count(int card_id, int device_id, unsigned int *component_count);
int vcmi_get_device_component_list(int card_id, int device_id, unsigned int *component_table, int component_count);
/* len at least VCMI_VERSION_TEXT_MIN. */
int vcmi_get_device_component_static_version(int card_id, int device_id, unsigned int component,
                                             unsigned char *version_str, unsigned int len);
int vcmi_get_device_cgroup_info(int card_id, int device_id, struct vsmi_cgroup_info *cg_info);
int vcmi_get_device_llc_perf_para(int card_id, int device_id, struct vsmi_llc_perf_para *perf_para);
int vcmi_get_device_mac_count(int card_id, int device_id, int *count);
int vcmi_get_device_network_health(int card_id, int device_id, unsigned int *result);
int vcmi_get_device_fan_count(int card_id, int device_id, int *count);
int vcmi_get_device_fan_speed(int card_id, int device_id, int fan_id, int *speed);
/* Station boards: the MCU's current boot area. */
int vcmi_get_device_boot_area(int card_id, int device_id, unsigned int *status);
int vcmi_get_device_ssh_enable(int card_id, int device_id, int *enable_flag);
int vcmi_get_device_pixa_ratio_info(int card_id, int device_id, struct vcmi_pixa_ratio_info *usage);
/* Lark: the AI CPU mask byte of the chip's configuration. */
int vcmi_get_device_aicpu_count_info(int card_id, int device_id, unsigned char *count_info);
/* proc_info holds VCMI_MAX_PROC_NUM entries. */
int vcmi_get_device_resource_info(int card_id, int device_id, struct vcmi_proc_mem_info *proc_info, int *proc_num);
/* Product name of the card; buf_size at least VCMI_PRODUCT_TYPE_TEXT_MIN. */
int vcmi_get_product_type(int card_id, int device_id, char *product_type_str, int buf_size);
int vcmi_get_card_product_type_str(int card_id, int device_id, char *product_type_str, int buf_size);
int vcmi_get_board_id(int card_id, int device_id, unsigned int *board_id);
/* The driver's own chip record. */
int vcmi_get_chip_info(int card_id, int device_id, struct vsmi_chip_info *chip_info);
/* Board identity of a card, from the device that carries it; slot id 0. */
int vcmi_get_card_board_info(int card_id, struct vcmi_board_info *board_info);
/* Label of a card, from the device that carries it; "NA" in the four named
 * fields of a card without one. */
int vcmi_get_card_elabel_v2(int card_id, struct vcmi_elabel_info_v2 *elabel_info);
/* The driver's generic read: (main, sub) select what; size is the buffer's
 * capacity in and the bytes written out. */
int vcmi_get_device_info(int card_id, int device_id, unsigned int main_cmd, unsigned int sub_cmd, void *buf,
                         unsigned int *size);

#ifdef __cplusplus
}
#endif

#endif
