/*
 * NPU back-end members that build their answer from the driver's instead of
 * passing it through: chip names, memory in MiB with a utilisation, HBM sizes
 * rounded to the stacks' nominal size, ECC counters with isolated pages,
 * media engine usage, process memory, capability groups and the electronic
 * label. Each takes (card id, device id) first unless noted and returns 0 or
 * a library code.
 */
#ifndef VCMI_NPU_CONVERT_H
#define VCMI_NPU_CONVERT_H

#include "drvvsmi_host.h"
#include "vcmi_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Utilisation kind answered from the memory record. */
#define VCMI_UTILIZATION_DDR 1
/* Memory kinds of the ECC query. */
#define VCMI_ECC_MEMORY_DDR 0
#define VCMI_ECC_MEMORY_HBM 2

int vcmi_get_npu_chip_info(int card_id, int device_id, struct vcmi_chip_info_v2 *chip_info);
/* Chip and NPU names from the driver's 32-byte chip name. */
int vcmi_copy_npu_chip_name(struct vcmi_chip_info_v2 *chip_info, const unsigned char *driver_name);

int vcmi_get_npu_device_memory_info_v3(int card_id, int device_id, struct vcmi_memory_info_v3 *memory_info);
int vcmi_get_npu_device_memory_info_v2(int card_id, int device_id, struct vcmi_memory_info_v2 *memory_info);
int vcmi_get_npu_device_utilization_rate(int card_id, int device_id, int kind, unsigned int *rate);
/* Sizes in MiB. */
int vcmi_get_npu_hbm_info(int card_id, int device_id, struct vsmi_hbm_info *hbm_info);
int vcmi_get_npu_ecc_info(int card_id, int device_id, int memory_kind, struct vcmi_ecc_info *ecc_info);
int vcmi_get_npu_device_pixa_ratio_info(int card_id, int device_id, struct vcmi_pixa_ratio_info *usage);
/* proc_info holds VCMI_MAX_PROC_NUM entries. */
int vcmi_get_npu_proc_mem_info(int card_id, int device_id, struct vcmi_proc_mem_info *proc_info, int *proc_num);

/* Group id -1 asks for every group (VSMI_MAX_CAPABILITY_GROUPS records);
 * group_count is how many records `groups` holds. */
int vcmi_npu_get_capability_group_info(int card_id, int device_id, int ts_id, int group_id,
                                       struct vsmi_capability_group_info *groups, int group_count);
/* Mean usage in percent of the AI cores of one group. */
int vcmi_npu_get_capability_group_aicore_usage(int card_id, int device_id, int group_id, unsigned int *usage);

int vcmi_get_npu_device_elable_info(int card_id, int device_id, struct vcmi_elabel_info_v2 *elabel_info);

/* Board, PCB and BOM id of a developer board from its board id EEPROM
 * (address 0x20 on wren, 0x21 otherwise); slot_id is not written. */
int vcmi_get_board_info_for_develop(struct vcmi_board_info *board_info);

/* The version 1 PCIe answer of a logic id laid out as the first eight words
 * of the version 2 record (domain 0). */
int vcmi_get_pcie_info_win(unsigned int logic_id, struct vsmi_pcie_info_v2 *pcie_info);

#ifdef __cplusplus
}
#endif

#endif
