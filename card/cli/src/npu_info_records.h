// The records the info handlers fill through the card library and hand to
// the printers (npu_info_printers.h). Each is filled by one handler and read
// by one printer; the library's own records are embedded as they are.
#ifndef NPU_INFO_RECORDS_H
#define NPU_INFO_RECORDS_H

#include <cstdint>

#include "vcmi.h"

#define NPU_VERSION_TEXT_LEN 256
#define NPU_HEALTH_TEXT_LEN 16
#define NPU_MAX_ERROR_CODES 128
#define NPU_MAX_FLASH_NUM 32
#define NPU_CARD_TEXT_LEN 256
#define NPU_CARD_MAX_DEVICES 16
#define NPU_DIE_WORDS 5

// A usage value with this bit set is "not supported": its line is left out.
constexpr uint32_t NPU_USAGE_NOT_SUPPORTED_BIT = 0x200;
constexpr uint32_t NPU_VALUE_ABSENT = 0xFFFFFFFFu;  // -1: no value
constexpr int NPU_TEMPERATURE_ABSENT = -200;

// Board lines of one device (info -t board -c).
struct npu_chip_base_info {
    int32_t card_id;
    int32_t device_id;
    uint32_t logic_id;
    int32_t chip_slot;  // "Chip Position ID"
    char firmware_version[NPU_VERSION_TEXT_LEN];
    uint32_t die_id[NPU_DIE_WORDS];   // die type 1
    uint32_t ndie_id[NPU_DIE_WORDS];  // die type 0 (heron, egret)
    struct vcmi_chip_info_v2 chip_info;
    struct vcmi_board_info board_info;
    struct vsmi_pcie_info_v2 pcie_info;
};

// info -t memory.
struct npu_chip_memory_record {
    uint32_t ddr_clock;  // MHz
    uint32_t hbm_clock;  // MHz
    struct vcmi_memory_info_v3 memory;
    struct vsmi_hbm_info hbm;  // sizes in MiB
    uint16_t hbm_manufacturer_id;  // 255 when it could not be read
};

// info -t health.
struct npu_chip_health_record {
    char health_text[NPU_HEALTH_TEXT_LEN];
    int32_t error_count;
    uint32_t error_codes[NPU_MAX_ERROR_CODES];
};

// info -t flash.
struct npu_chip_flash_record {
    uint32_t flash_count;
    struct vsmi_flash_info flash[NPU_MAX_FLASH_NUM];
};

// info -t usages. Cleared first; a getter that is not supported leaves its
// field alone (or sets all ones where it presets -1).
struct npu_chip_usages_record {
    struct vcmi_memory_info_v3 memory;
    struct vsmi_hbm_info hbm;  // sizes in MiB
    uint32_t hbm_bandwidth_usage;
    struct vcmi_pixa_ratio_info pixa;
    uint32_t ddr_usage;
    uint32_t hbm_usage;
    uint32_t aicore_usage;
    uint32_t aivector_usage;
    uint32_t aicpu_usage;
    uint32_t ctrlcpu_usage;
    uint32_t vectorcore_usage;
    uint32_t ddr_bandwidth_usage;
};

// One device's entry of the card's common information (info -t common and
// the summary of every card).
struct npu_chip_common_info {
    uint32_t ddr_usage;  // NPU_VALUE_ABSENT: not available
    uint32_t hbm_usage;
    uint32_t aicore_usage;
    uint32_t temperature;  // signed degrees
    uint32_t aicore_count;
    uint32_t power;  // 0.1 W, signed
    struct vsmi_aicore_info aicore;  // MHz: maximum, current
};

struct npu_card_common_info {
    int32_t card_id;
    int32_t chip_count;
    int32_t mcu_id;  // -1: none
    int32_t cpu_id;  // -1: none
    struct npu_chip_common_info device[NPU_CARD_MAX_DEVICES];  // by device id
};

// Board lines of one card (info -t board -i).
struct npu_card_device_info {
    int32_t card_id;
    int32_t chip_count;
    int32_t mcu_id;
    int32_t cpu_id;
    int32_t faulty_chip_count;
    int32_t pcie_slot;  // -1: none
    int32_t main_board_id;
    char product_name[NPU_CARD_TEXT_LEN];
    char model[NPU_CARD_TEXT_LEN];
    char manufacturer[NPU_CARD_TEXT_LEN];
    char serial_number[NPU_CARD_TEXT_LEN];
    char software_version[NPU_CARD_TEXT_LEN];
    char firmware_version[NPU_CARD_TEXT_LEN];
    int32_t compatibility_result;  // library code of the compatibility query
    int32_t compatibility_state;   // 1 OK, 2 NOK, else unknown
    char pcie_text[NPU_CARD_TEXT_LEN];
    struct vsmi_pcie_info_v2 pcie_info;  // chip 0
    struct vcmi_board_info board_info;
};

// PCIe link counters of a chip as the device-information command 55/1
// answers them (148 bytes; the first five words are named).
#define NPU_PCIE_LINK_ERROR_LEN 148
struct npu_pcie_link_errors {
    uint32_t tx_error_count;
    uint32_t rx_error_count;
    uint32_t lcrc_error_count;
    uint32_t ecrc_error_count;
    uint32_t retry_count;
    uint8_t reserve[NPU_PCIE_LINK_ERROR_LEN - 5 * sizeof(uint32_t)];
};
static_assert(sizeof(npu_pcie_link_errors) == NPU_PCIE_LINK_ERROR_LEN, "148-byte answer");

// Serial link counters (16-bit).
struct npu_sio_errors {
    uint16_t tx_error_count;
    uint16_t rx_error_count;
};

struct npu_spod_info {
    uint32_t sdid;
    uint32_t super_pod_size;
    uint32_t super_pod_id;
    uint32_t server_index;
};

// The three QCCS records of a chip (device-information command 16): the
// status word (sub command 0), the lane information (1: a presence mask,
// then one entry per set bit) and the counters (3: indexed by port).
#define NPU_QCCS_STATUS_LEN 12
#define NPU_QCCS_LANE_LEN 132
#define NPU_QCCS_STATS_LEN 512
struct npu_qccs_records {
    uint32_t status[NPU_QCCS_STATUS_LEN / sizeof(uint32_t)];
    uint32_t lane[NPU_QCCS_LANE_LEN / sizeof(uint32_t)];
    uint32_t stats[NPU_QCCS_STATS_LEN / sizeof(uint32_t)];
};

#endif
