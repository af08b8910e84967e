// TEMPORARY stand-ins until the card library carries its public queries.
#include "npu_pending_queries.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

extern "C" {
// Like every query in this block, it ignores its arguments and returns the not-supported code: ids
// are not checked and nothing is written. A caller must test the result before reading the output,
// which keeps whatever it held.
int vcmi_get_device_chip_info_v2(int card_id, int device_id, struct vcmi_chip_info_v2 *chip_info) { return VCMI_ERR_NOT_SUPPORT; }
// Gives the same code as the v2 form, so falling back from one to the other changes nothing.
int vcmi_get_device_chip_info(int card_id, int device_id, struct vcmi_chip_info *chip_info) { return VCMI_ERR_NOT_SUPPORT; }
int vcmi_get_device_pcie_info_v2(int card_id, int device_id, struct vsmi_pcie_info_v2 *pcie_info) { return VCMI_ERR_NOT_SUPPORT; }
int vcmi_get_device_board_info(int card_id, int device_id, struct vcmi_board_info *board_info) { return VCMI_ERR_NOT_SUPPORT; }
// An uninitialised power variable is still uninitialised after the call.
int vcmi_get_device_power_info(int card_id, int device_id, int *power) { return VCMI_ERR_NOT_SUPPORT; }
int vcmi_get_device_pcie_error_cnt(int card_id, int device_id, struct vsmi_pcie_err_rate *info) { return VCMI_ERR_NOT_SUPPORT; }
int vcmi_get_device_die_v2(int card_id, int device_id, unsigned int input_type, struct vsmi_die_id *die_id) { return VCMI_ERR_NOT_SUPPORT; }
int vcmi_get_device_health(int card_id, int device_id, unsigned int *health) { return VCMI_ERR_NOT_SUPPORT; }
// Neither the count nor the list is filled, so a loop bounded by *error_count must not start until
// the result has been checked.
int vcmi_get_device_errorcode_v2(int card_id, int device_id, int *error_count, unsigned int *error_code_list, unsigned int list_len) { return VCMI_ERR_NOT_SUPPORT; }
// No terminator is stored in error_info, so the buffer must not be printed as a string after this
// result.
int vcmi_get_device_errorcode_string(int card_id, int device_id, unsigned int error_code, unsigned char *error_info, int buff_size) { return VCMI_ERR_NOT_SUPPORT; }
// The count stays unset too; it cannot serve as the limit for flash_index in the next query.
int vcmi_get_device_flash_count(int card_id, int device_id, unsigned int *flash_count) { return VCMI_ERR_NOT_SUPPORT; }
int vcmi_get_device_flash_info_v2(int card_id, int device_id, unsigned int flash_index, struct vsmi_flash_info *flash_info) { return VCMI_ERR_NOT_SUPPORT; }
int vcmi_get_device_aicore_info(int card_id, int device_id, struct vsmi_aicore_info *aicore_info) { return VCMI_ERR_NOT_SUPPORT; }
int vcmi_get_device_system_time(int card_id, int device_id, unsigned int *time) { return VCMI_ERR_NOT_SUPPORT; }
int vcmi_get_device_temperature(int card_id, int device_id, int *temperature) { return VCMI_ERR_NOT_SUPPORT; }
int vcmi_get_device_voltage(int card_id, int device_id, unsigned int *voltage) { return VCMI_ERR_NOT_SUPPORT; }
// input_type is not examined, so a caller that steps through several types gets this same code for
// each one.
int vcmi_get_device_ecc_info(int card_id, int device_id, unsigned int input_type, struct vcmi_ecc_info *ecc_info) { return VCMI_ERR_NOT_SUPPORT; }
int vcmi_get_device_frequency(int card_id, int device_id, unsigned int input_type, unsigned int *frequency) { return VCMI_ERR_NOT_SUPPORT; }
int vcmi_get_device_hbm_info(int card_id, int device_id, struct vsmi_hbm_info *hbm_info) { return VCMI_ERR_NOT_SUPPORT; }
int vcmi_get_device_memory_info_v3(int card_id, int device_id, struct vcmi_memory_info_v3 *memory_info) { return VCMI_ERR_NOT_SUPPORT; }
int vcmi_get_device_utilization_rate(int card_id, int device_id, int input_type, unsigned int *utilization_rate) { return VCMI_ERR_NOT_SUPPORT; }
int vcmi_get_device_sensor_info(int card_id, int device_id, unsigned int sensor_id, union vsmi_sensor_reply *sensor_info) { return VCMI_ERR_NOT_SUPPORT; }
// A nonzero len makes no difference: not even an empty string is written.
int vcmi_get_device_component_static_version(int card_id, int device_id, unsigned int component, unsigned char *version_str, unsigned int len) { return VCMI_ERR_NOT_SUPPORT; }
int vcmi_get_device_pixa_ratio_info(int card_id, int device_id, struct vcmi_pixa_ratio_info *usage) { return VCMI_ERR_NOT_SUPPORT; }
// The text buffer is left as it was here as well, so callers that want a default must fill it
// themselves.
int vcmi_get_product_type(int card_id, int device_id, char *product_type_str, int buf_size) { return VCMI_ERR_NOT_SUPPORT; }
int vcmi_get_card_elabel_v2(int card_id, struct vcmi_elabel_info_v2 *elabel_info) { return VCMI_ERR_NOT_SUPPORT; }
}
