// TEMPORARY: the card library's public device queries, declared here until
// the library carries them; removed when it does.
#ifndef NPU_PENDING_QUERIES_H
#define NPU_PENDING_QUERIES_H

#include "vcmi.h"

extern "C" {
// Caller and implementation share this layout across a C interface, so field order, types and the
// array length must agree on both sides; changing one means rebuilding both.
struct vcmi_chip_info {
    // Used as a C string, each of these arrays has room for VCMI_CHIP_NAME_LEN - 1 characters and
    // the terminator.
    char chip_type[VCMI_CHIP_NAME_LEN];
    char chip_name[VCMI_CHIP_NAME_LEN];
    char chip_ver[VCMI_CHIP_NAME_LEN];
    unsigned int aicore_cnt;
};
// C linkage rules out overloading, so the two chip info queries need distinct names.
int vcmi_get_device_chip_info_v2(int card_id, int device_id, struct vcmi_chip_info_v2 *chip_info);
int vcmi_get_device_chip_info(int card_id, int device_id, struct vcmi_chip_info *chip_info);
int vcmi_get_device_pcie_info_v2(int card_id, int device_id, struct vsmi_pcie_info_v2 *pcie_info);
int vcmi_get_device_board_info(int card_id, int device_id, struct vcmi_board_info *board_info);
int vcmi_get_device_power_info(int card_id, int device_id, int *power);
int vcmi_get_device_pcie_error_cnt(int card_id, int device_id, struct vsmi_pcie_err_rate *info);
int vcmi_get_device_die_v2(int card_id, int device_id, unsigned int input_type, struct vsmi_die_id *die_id);
int vcmi_get_device_health(int card_id, int device_id, unsigned int *health);
// The count is signed and list_len is unsigned; comparing them directly turns a negative count
// into a very large one.
int vcmi_get_device_errorcode_v2(int card_id, int device_id, int *error_count, unsigned int *error_code_list,
                                 unsigned int list_len);
// Takes a single code, so describing a whole list needs one call per entry.
int vcmi_get_device_errorcode_string(int card_id, int device_id, unsigned int error_code, unsigned char *error_info,
                                     int buff_size);
int vcmi_get_device_flash_count(int card_id, int device_id, unsigned int *flash_count);
int vcmi_get_device_flash_info_v2(int card_id, int device_id, unsigned int flash_index,
                                  struct vsmi_flash_info *flash_info);
int vcmi_get_device_aicore_info(int card_id, int device_id, struct vsmi_aicore_info *aicore_info);
int vcmi_get_device_system_time(int card_id, int device_id, unsigned int *time);
// Signed, so a reading below zero can be represented; the voltage next to it is unsigned.
int vcmi_get_device_temperature(int card_id, int device_id, int *temperature);
int vcmi_get_device_voltage(int card_id, int device_id, unsigned int *voltage);
int vcmi_get_device_ecc_info(int card_id, int device_id, unsigned int input_type, struct vcmi_ecc_info *ecc_info);
int vcmi_get_device_frequency(int card_id, int device_id, unsigned int input_type, unsigned int *frequency);
int vcmi_get_device_hbm_info(int card_id, int device_id, struct vsmi_hbm_info *hbm_info);
int vcmi_get_device_memory_info_v3(int card_id, int device_id, struct vcmi_memory_info_v3 *memory_info);
// input_type is a plain int here but unsigned in the die, ECC and frequency queries.
int vcmi_get_device_utilization_rate(int card_id, int device_id, int input_type, unsigned int *utilization_rate);
// A union does not record which member is valid, so the caller has to choose it from the sensor_id
// it passed.
int vcmi_get_device_sensor_info(int card_id, int device_id, unsigned int sensor_id,
                                union vsmi_sensor_reply *sensor_info);
// The text is unsigned char, so C string functions need a cast.
int vcmi_get_device_component_static_version(int card_id, int device_id, unsigned int component,
                                             unsigned char *version_str, unsigned int len);
int vcmi_get_device_pixa_ratio_info(int card_id, int device_id, struct vcmi_pixa_ratio_info *usage);
int vcmi_get_product_type(int card_id, int device_id, char *product_type_str, int buf_size);
// The only query here without a device_id: it addresses the card as a whole.
int vcmi_get_card_elabel_v2(int card_id, struct vcmi_elabel_info_v2 *elabel_info);
}

#endif
