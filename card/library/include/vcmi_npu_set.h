/*
 * The NPU back-end's settings and actions: each member changes one thing on
 * a chip through the driver (logic id lookup, driver call, converted
 * result), plus the checks that belong to the chip itself. The public
 * setters (vcmi_config.h) decide who may call them first.
 */
#ifndef VCMI_NPU_SET_H
#define VCMI_NPU_SET_H

#include "drvvsmi_host.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VCMI_CPU_NUM_CFG_SIZE 16
#define VCMI_CAPABILITY_GROUP_COUNT 4

int vcmi_set_npu_device_clear_pcie_error(int card_id, int device_id);
int vcmi_clear_npu_ecc_statistics_info(int card_id, int device_id);
/* Main command 53 goes to logic id 0 without a lookup. */
int vcmi_set_npu_device_info(int card_id, int device_id, unsigned int main_cmd, unsigned int sub_cmd,
                             const void *buf, unsigned int size);
int vcmi_set_npu_device_sec_revocation(int card_id, int device_id, int kind, const unsigned char *buf,
                                       unsigned int len);
int vcmi_set_npu_device_mac(int card_id, int device_id, int mac_id, const char *mac_addr, int len);
int vcmi_set_npu_device_gateway(int card_id, int device_id, int port_type, int port_id,
                                const struct vsmi_ip_addr *gateway);
int vcmi_set_npu_device_ip(int card_id, int device_id, int port_type, int port_id,
                           const struct vsmi_ip_addr *ip_address, const struct vsmi_ip_addr *mask_address);
int vcmi_set_npu_device_ecc_enable(int card_id, int device_id, int kind, int enable_flag);
int vcmi_clear_npu_device_user_config(int card_id, int device_id, const char *config_name);
int vcmi_set_npu_device_user_config(int card_id, int device_id, const char *config_name, unsigned int buf_size,
                                    const unsigned char *buf);
int vcmi_set_npu_device_share_enable(int card_id, int device_id, int enable_flag);
/* Card id and device id both -1 subscribe every chip. */
int vcmi_subscribe_npu_fault_event(int card_id, int device_id, const struct vsmi_event_filter *filter,
                                   vsmi_fault_event_callback callback);
int vcmi_npu_create_capability_group(int card_id, int device_id, int ts_id,
                                     const struct vsmi_capability_group_info *group);
int vcmi_npu_delete_capability_group(int card_id, int device_id, int ts_id, int group_id);
int vcmi_set_sleep_state(int card_id, int device_id, const struct vsmi_power_state_info_v2 *state);

/* Checks without a driver call. */
int vcmi_check_cpu_num_config(const unsigned char *buf, unsigned int buf_size);
int vcmi_check_capability_group_para(int ts_id, const struct vsmi_capability_group_info *group);
int vcmi_check_capability_group_support(void);
int vcmi_get_npu_device_aicpu_count_info(int card_id, int device_id, unsigned char *count);

#ifdef __cplusplus
}
#endif

#endif
