// Every line the info command prints about a chip or a card: the handlers
// collect a record through the card library and pass it here. The lines a
// printer chooses depend on the chip class and board (product) class decided
// at start; values that are not available print "NA".
#ifndef NPU_INFO_PRINTERS_H
#define NPU_INFO_PRINTERS_H

#include <cstddef>
#include <cstdint>

#include "npu_context.h"
#include "npu_info_records.h"

// ---- chip lines ---------------------------------------------------------------
void print_chip_info_by_type(int device_type, const npu_chip_base_info *record, int module_board_id);
void print_memory_info(int card_id, int chip_id, const npu_chip_memory_record *record);
void print_usage_info(const npu_chip_usages_record *record);
void print_flash_info(const npu_chip_flash_record *record);
// Prints only for code 0; returns the code.
int print_chip_temperature_line(int code, int temperature);
// The MCU's temperature list: a count byte, then 10-byte entries (8-byte
// name, 16-bit value); entries past `size` bytes are not read.
void print_chip_temperature_for_outband(int card_id, const unsigned char *data, size_t size);
void print_ddr_ecc_info(const struct vcmi_ecc_info *record);
void print_hbm_ecc_info(const struct vcmi_ecc_info *record);
void print_hbm_next_isolated_pages(uint32_t single_bit, uint32_t double_bit);
void print_diagnosis_info(int card_id, int chip_id, const npu_chip_health_record *record);
void print_chip_voltage(uint32_t raw);
void print_chip_power(int device_type, int raw);
void print_chip_sensor(const char *label, const union vsmi_sensor_reply *reply, bool first_byte);
void print_chip_system_time(const char *asctime_text);
void print_chip_product_type(const char *product);
void print_chip_health_line(const char *health);
// words: the 12-word counter record of the card's PCIe function.
void print_chip_err_count_info(const uint32_t *words, size_t count);
void print_chip_pcie_error_info(const npu_pcie_link_errors *record);
void print_chip_sio_info(const npu_sio_errors *record);
void print_chip_spod_info(const npu_spod_info *record);

// ---- card lines ---------------------------------------------------------------
void print_card_board_info(const npu_card_device_info *record);
void print_server_card_board_info(const npu_card_device_info *record);
void print_common_info(const npu_card_common_info *record);
void npu_print_template_table(const struct vcmi_computing_template *templates, unsigned int count);
void npu_print_work_mode(int card_id, unsigned char mode);

// ---- QCCS interconnect ---------------------------------------------------------
// The qccs view of one chip from its three records: -R wiring, one port
// (-lane), the finch counters or every port. 0, or the negative result of
// the port-offset query.
int chip_qccs_lane_info_show(const npu_cmd_context *ctx, const npu_qccs_records *records);
void print_npu_qccs_topo(const npu_cmd_context *ctx);
// Wiring rows of one port, or of every port of the board for port -1.
void print_npu_qccs_topo_total(unsigned int mainboard_id, int card, int port);

// ---- topology matrix -----------------------------------------------------------
#define NPU_TOPO_MAX_DEVICES 64
#define NPU_TOPO_CPU_TEXT_LEN 32  // a CPU list of at most 31 characters

// The relation of every pair of devices (codes of enum vcmi_topo_type) and
// each device's NUMA CPU list.
struct npu_topo_matrix {
    int count;
    int ids[NPU_TOPO_MAX_DEVICES];
    char affinity[NPU_TOPO_MAX_DEVICES][NPU_TOPO_CPU_TEXT_LEN];
    int codes[NPU_TOPO_MAX_DEVICES][NPU_TOPO_MAX_DEVICES];
};
// Header, one row per device and the legend; crane labels devices by
// physical id and has no affinity column.
void npu_print_topo_matrix(const npu_topo_matrix *matrix, bool crane);

// ---- vNPU ----------------------------------------------------------------------
void printf_vnpu_static_info(uint32_t vnpu_count, const unsigned char *free_record,
                             const unsigned char *total_record);
void printf_each_vnpu_info(int card, int chip, const uint32_t *vnpu_ids, uint32_t count);

#endif
