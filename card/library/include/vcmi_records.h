/*
 * Public device records that the library's device queries fill and the
 * command-line tool reads. Widths are exact; texts are NUL-terminated within
 * their field.
 */
#ifndef VCMI_RECORDS_H
#define VCMI_RECORDS_H

#ifdef __cplusplus
extern "C" {
#endif

#define VCMI_CHIP_NAME_LEN 32
#define VCMI_ELABEL_FIELD_LEN 256
#define VCMI_MAX_PROC_NUM 32

struct vcmi_chip_info_v2 {
    char chip_type[VCMI_CHIP_NAME_LEN];
    char chip_name[VCMI_CHIP_NAME_LEN];
    char chip_ver[VCMI_CHIP_NAME_LEN];
    unsigned int aicore_cnt;
    char npu_name[VCMI_CHIP_NAME_LEN];
};

/* The first four fields of version 2, for older callers. */
struct vcmi_chip_info {
    char chip_type[VCMI_CHIP_NAME_LEN];
    char chip_name[VCMI_CHIP_NAME_LEN];
    char chip_ver[VCMI_CHIP_NAME_LEN];
    unsigned int aicore_cnt;
};

/* Sizes in MiB; utiliz in percent, all ones when the driver has no
 * available size. */
struct vcmi_memory_info_v3 {
    unsigned long long memory_size;
    unsigned long long memory_available;
    unsigned int freq;
    unsigned long long hugepagesize;
    unsigned long long hugepages_total;
    unsigned long long hugepages_free;
    unsigned int utiliz;
};

struct vcmi_memory_info_v2 {
    unsigned long long memory_size;
    unsigned int freq;
    unsigned int utiliz;
};

struct vcmi_ecc_info {
    unsigned int enable_flag;
    unsigned int single_bit_error_cnt;
    unsigned int double_bit_error_cnt;
    unsigned int total_single_bit_error_cnt;
    unsigned int total_double_bit_error_cnt;
    unsigned int single_bit_isolated_pages_cnt;
    unsigned int double_bit_isolated_pages_cnt;
};

/* Board identity. The MCU and CPU back-ends leave `slot_id` alone. */
struct vcmi_board_info {
    unsigned int board_id;
    unsigned int pcb_id;
    unsigned int bom_id;
    unsigned int slot_id;
};

/* Label texts; `reserve` is written by no back-end. */
struct vcmi_elabel_info_v2 {
    char product_name[VCMI_ELABEL_FIELD_LEN];
    char model[VCMI_ELABEL_FIELD_LEN];
    char manufacturer[VCMI_ELABEL_FIELD_LEN];
    char reserve[VCMI_ELABEL_FIELD_LEN];
    char serial_number[VCMI_ELABEL_FIELD_LEN];
};

/* The older, shorter label: the four named texts of version 2, its
 * serial number included, without the reserved field. */
struct vcmi_elabel_info {
    char product_name[VCMI_ELABEL_FIELD_LEN];
    char model[VCMI_ELABEL_FIELD_LEN];
    char manufacturer[VCMI_ELABEL_FIELD_LEN];
    char serial_number[VCMI_ELABEL_FIELD_LEN];
};

/* The first three fields of vcmi_ecc_info, for older callers. */
struct vcmi_ecc_info_v1 {
    unsigned int enable_flag;
    unsigned int single_bit_error_cnt;
    unsigned int double_bit_error_cnt;
};

/* Media engine usage in percent; bit 0x200 set means "not supported". */
struct vcmi_pixa_ratio_info {
    unsigned int vdec_ratio;
    unsigned int vpc_ratio;
    unsigned int venc_ratio;
    unsigned int jpege_ratio;
    unsigned int jpegd_ratio;
};

/* Device memory of one process on a chip. */
struct vcmi_proc_mem_info {
    unsigned int proc_id;
    unsigned long long proc_mem_usage;
};

#ifdef __cplusplus
}
#endif

#endif
