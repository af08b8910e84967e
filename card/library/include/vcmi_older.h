/*
 * The older generation of the library's interface: entry points with their
 * earlier names and argument lists, each forwarding to the current member
 * (a die type, a reset channel or a device type fixed where the name
 * implies one), the older in-band reset with its own rules, the older
 * records converted from the current ones and the older MCU upgrade names.
 */
#ifndef VCMI_OLDER_H
#define VCMI_OLDER_H

#include "vcmi_query.h"
#include "vcmi_records.h"

#ifdef __cplusplus
extern "C" {
#endif

int vcmi_get_card_num_list(int *card_num, int *card_list, int list_len);
int vcmi_get_device_pcie_info_v1(int card_id, int device_id, struct vsmi_pcie_info *pcie_info);
int vcmi_get_device_board_info_v1(int card_id, int device_id, struct vcmi_board_info *board_info);
int vcmi_set_customized_info_api(int card_id, const char *info, int len);
int vcmi_set_device_clear_pcie_error_v1(int card_id, int device_id);
int vcmi_get_device_pcie_error_cnt_v1(int card_id, int device_id, struct vsmi_pcie_err_rate *pcie_err_code_info);
int vcmi_get_device_die(int card_id, int device_id, struct vsmi_die_id *die_id);  /* die type 1 */
int vcmi_get_device_ndie(int card_id, int device_id, struct vsmi_die_id *die_id); /* die type 0 */
int vcmi_get_device_errorcode_string_v1(int card_id, int device_id, unsigned int error_code,
                                        unsigned char *error_info, int buff_size);
int vcmi_get_device_flash_info_v1(int card_id, int device_id, unsigned int flash_index,
                                  struct vsmi_flash_info *flash_info);
int vcmi_get_device_aicore_info_v1(int card_id, int device_id, struct vsmi_aicore_info *aicore_info);
int vcmi_get_device_aicpu_info_v1(int card_id, int device_id, struct vsmi_aicpu_info *aicpu_info);
int vcmi_set_device_pre_reset_v1(int card_id, int device_id);
int vcmi_set_device_rescan_v1(int card_id, int device_id);
int vcmi_set_device_reset_v1(int card_id, int device_id); /* the out-band channel */
int vcmi_get_device_p2p_enable_v1(int card_id, int device_id, int *enable_flag);
int vcmi_get_device_hbm_info_v1(int card_id, int device_id, struct vsmi_hbm_info *hbm_info);
int vcmi_get_device_memory_info_v1(int card_id, int device_id, struct vcmi_memory_info_v2 *memory_info);
int vcmi_get_device_sensor_info_v1(int card_id, int device_id, unsigned int sensor_id,
                                   union vsmi_sensor_reply *sensor_info);
int vcmi_get_device_system_time_v1(int card_id, int device_id, unsigned int *time);

int vcmi_set_device_ecc_enable_v1(int card_id, int device_id, int enable_flag); /* device type 0 */

/* Root on a physical machine; NPU chips other than heron, egret and crane,
 * and only device 0 of a pair card. */
int vcmi_reset_device_inband(int card_id, int device_id);

/* Older records, converted from the current ones. -8004 when a text does
 * not fit its older field; the fields copied before it stay. */
int vcmi_get_card_elabel(int card_id, struct vcmi_elabel_info *elabel_info);
int vcmi_copy_elabel_info(struct vcmi_elabel_info *elabel_info, const struct vcmi_elabel_info_v2 *elabel_info_v2);
int vcmi_get_ecc_info(int card_id, int device_id, unsigned int input_type, struct vcmi_ecc_info_v1 *ecc_info);
/* error_code_list holds VCMI_OLD_ERROR_CODE_LIST entries: the codes, then
 * zeros; error_width becomes the width of one entry in bytes. */
#define VCMI_OLD_ERROR_CODE_LIST 128
int vcmi_get_device_errorcode(int card_id, int device_id, int *error_count, unsigned int *error_code_list,
                              int *error_width);
/* type VCMI_COMPUTING_POWER_AICORE: the AI core count of an NPU chip. */
#define VCMI_COMPUTING_POWER_AICORE 1
int vcmi_get_computing_power_info(int card_id, int device_id, int type, int *computing_power);
/* The CPU frequency setting of an NPU chip on the finch 630M board. */
int vcmi_get_device_cpu_freq_info(int card_id, int device_id, int *cpu_freq);

/* Older names of the MCU upgrade operations (vcmi_mcu_ops.h); the MCU of
 * egret and crane cards is not served through them. */
int vcmi_mcu_get_upgrade_status(int card_id, unsigned int *status, int *progress);
int vcmi_mcu_get_upgrade_statues(int card_id, unsigned int *status, int *progress);
/* version_len becomes the length of the version text. */
int vcmi_mcu_get_version(int card_id, char *version_str, int len, int *version_len);
int vcmi_mcu_upgrade_control(int card_id, int upgrade_type);
int vcmi_mcu_upgrade_transfile(int card_id, const char *file);

#ifdef __cplusplus
}
#endif

#endif
