/*
 * The NPU back-end: each member turns (card id, device id) into the chip's
 * driver logic id, asks the driver's management library and returns its
 * answer with the result converted to a library code.
 */
#ifndef VCMI_NPU_H
#define VCMI_NPU_H

#include "drvvsmi_host.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Work mode of the NPUs. */
#define VCMI_NPU_WORK_MODE_AMP 0
#define VCMI_NPU_WORK_MODE_SMP 1

/* Die kinds of vcmi_get_npu_device_die. */
#define VCMI_DIE_TYPE_NDIE 0
/* The older calls vcmi_get_device_die and vcmi_get_device_ndie fix these numbers as 1 and 0, so
   renumbering the kinds would make each return the other die's id. */
#define VCMI_DIE_TYPE_VDIE 1

int vcmi_get_npu_pcie_info(int card_id, int device_id, struct vsmi_pcie_info *pcie_info);
/* A separate record from version 1, not interchangeable by cast. vcmi_get_pcie_info_win builds the
   first eight words of this one from a version 1 answer, with domain 0. */
int vcmi_get_npu_pcie_info_v2(int card_id, int device_id, struct vsmi_pcie_info_v2 *pcie_info);
int vcmi_get_npu_board_info(int card_id, int device_id, struct vsmi_board_info *board_info);
int vcmi_get_npu_device_board_id(int card_id, int device_id, unsigned int *board_id);
/* Tenths of a watt, so 125 means 12.5 W. */
int vcmi_get_npu_device_power_info(int card_id, int device_id, int *power);
int vcmi_get_npu_device_pcie_error(int card_id, int device_id, struct vsmi_pcie_err_rate *error_rate);
int vcmi_get_npu_device_die(int card_id, int device_id, int input_type, struct vsmi_die_id *die_id);
/* The return code tells only whether the query worked; the chip's state is in *health, which is
   meaningful only after a return of 0. */
int vcmi_get_npu_device_health(int card_id, int device_id, unsigned int *health);
/* The list's capacity is not an argument, so the caller must bring an array large enough for the
   driver's longest answer. The public query takes a list_len and does the bounding itself: 12
   codes against a list_len of 10 give -8001. */
int vcmi_get_npu_device_errorcode(int card_id, int device_id, int *error_count, unsigned int *error_code_list);
int vcmi_get_npu_device_errorcode_string(int card_id, int device_id, unsigned int error_code,
                                         unsigned char *error_info, int buf_size);
int vcmi_get_npu_device_flash_count(int card_id, int device_id, unsigned int *flash_count);
int vcmi_get_npu_device_flash_info(int card_id, int device_id, unsigned int flash_index,
                                   struct vsmi_flash_info *flash_info);
int vcmi_get_npu_aicore_info(int card_id, int device_id, struct vsmi_aicore_info *aicore_info);
int vcmi_get_npu_aicpu_info(int card_id, int device_id, struct vsmi_aicpu_info *aicpu_info);
int vcmi_get_npu_device_boot_status(int card_id, int device_id, unsigned int *boot_status);
int vcmi_get_npu_system_time(int card_id, int device_id, unsigned int *time);
int vcmi_get_npu_device_temperature(int card_id, int device_id, int *temperature);
/* Hundredths of a volt, so 80 means 0.80 V. */
int vcmi_get_npu_device_voltage(int card_id, int device_id, unsigned int *voltage);
int vcmi_get_npu_device_frequency(int card_id, int device_id, int input_type, unsigned int *frequency);
/* The reply is a union: read the member that belongs to the sensor_id asked for, since the record
   passes through unchanged. */
int vcmi_get_npu_soc_sensor_info(int card_id, int device_id, int sensor_id, union vsmi_sensor_reply *sensor_info);
int vcmi_get_npu_device_component_count(int card_id, int device_id, unsigned int *component_count);
/* component_count is unsigned here but int in the public query, so a negative count has to be
   refused before this call; -1 would arrive as 4294967295. */
int vcmi_get_npu_device_component_list(int card_id, int device_id, unsigned int *component_table,
                                       unsigned int component_count);
int vcmi_get_npu_device_component_static_version(int card_id, int device_id, unsigned int component,
                                                 unsigned char *version_str, unsigned int len);
int vcmi_get_npu_device_cgroup_info(int card_id, int device_id, struct vsmi_cgroup_info *cg_info);
int vcmi_get_npu_device_llc_perf_para(int card_id, int device_id, struct vsmi_llc_perf_para *perf_para);
int vcmi_get_npu_device_mac_count(int card_id, int device_id, int *count);
int vcmi_get_npu_device_mac(int card_id, int device_id, int mac_id, char *mac_addr, int len);
int vcmi_get_npu_device_gateway(int card_id, int device_id, int port_type, int port_id,
                                struct vsmi_ip_addr *gateway);
int vcmi_get_npu_device_ip(int card_id, int device_id, int port_type, int port_id, struct vsmi_ip_addr *ip_address,
                           struct vsmi_ip_addr *mask_address);
int vcmi_get_npu_device_network_health(int card_id, int device_id, unsigned int *result);
int vcmi_get_npu_device_fan_count(int card_id, int device_id, int *count);
int vcmi_get_npu_device_fan_speed(int card_id, int device_id, int fan_id, int *speed);
/* The size comes before the buffer here, the reverse of the error text and version calls. */
int vcmi_get_npu_device_user_config(int card_id, int device_id, const char *config_name, unsigned int buf_size,
                                    unsigned char *buf);
int vcmi_get_npu_device_ssh_enable(int card_id, int device_id, int *enable_flag);
int vcmi_get_npu_device_cpu_freq_info(int card_id, int device_id, unsigned int *cpu_freq);
int vcmi_get_npu_device_share_enable(int card_id, int device_id, int *enable_flag);
/* *size is the capacity on entry and the bytes written on return, so set it again before each
   call: after a 4-byte answer into a 256-byte buffer, reusing the variable would offer only 4
   bytes. */
int vcmi_get_npu_device_info(int card_id, int device_id, unsigned int main_cmd, unsigned int sub_cmd, void *buf,
                             unsigned int *size);
int vcmi_get_npu_fault_event(int card_id, int device_id, int timeout, const struct vsmi_event_filter *filter,
                             struct vsmi_event *event);

/* Without a (card id, device id) pair. */
int vcmi_get_npu_device_list(int *list, int list_len, int *count);
/* Both ids are unsigned int, so the compiler will not notice a physical id passed as a logic id. */
int vcmi_get_device_phyid_from_logicid(unsigned int logic_id, unsigned int *phy_id);
int vcmi_get_device_logicid_from_phyid(unsigned int phy_id, unsigned int *logic_id);
/* Writes a single byte, so pass an unsigned char and compare it with the VCMI_NPU_WORK_MODE
   values; an int behind a cast would keep stale upper bytes. */
int vcmi_get_npu_work_mode(int card_id, unsigned char *work_mode);

#ifdef __cplusplus
}
#endif

#endif
