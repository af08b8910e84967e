/*
 * Public setters and getters of device configuration: addresses, sharing,
 * NVE level, named user configuration items, counters, the CPU-number
 * configuration, capability groups and the vNPU operations. Each checks who
 * may call it where, its arguments, the board and the device type, in that
 * order, and every setting leaves an audit line (LOG_OP) with its outcome.
 * All return 0 or a library code (vcmi_errcode.h).
 */
#ifndef VCMI_CONFIG_H
#define VCMI_CONFIG_H

#include "drvvsmi_host.h"
#include "vcmi_cfg.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VCMI_MAC_LEN 6
#define VCMI_NVE_LEVEL_MAX 3

/* vNPU modes. */
#define VCMI_VDEVICE_MODE_DOCKER 0
#define VCMI_VDEVICE_MODE_VM 1

/* A vNPU creation request: the vNPU id asked for (0: the driver chooses),
 * the vfg id, then the template name. */
struct vcmi_create_vdev_info {
    unsigned int vdev_id;
    unsigned int vfg_id;
    char template_name[VCMI_VNPU_TEMPLATE_NAME_LEN];
};

int vcmi_get_device_p2p_enable(int card_id, int device_id, int *enable_flag);
int vcmi_set_device_mac(int card_id, int device_id, int mac_id, const char *mac_addr, unsigned int len);
int vcmi_get_device_mac(int card_id, int device_id, int mac_id, char *mac_addr, unsigned int len);
int vcmi_set_device_share_enable(int card_id, int device_id, int enable_flag);
int vcmi_get_device_share_enable(int card_id, int device_id, int *enable_flag);
/* The DDR ECC switch of an NPU chip; device_type must be
 * VCMI_ECC_ENABLE_DEVICE_TYPE, enable_flag 0 or 1. */
#define VCMI_ECC_ENABLE_DEVICE_TYPE 0
int vcmi_set_device_ecc_enable(int card_id, int device_id, int device_type, int enable_flag);
int vcmi_get_nve_level(int card_id, int device_id, int *nve_level);
int vcmi_set_nve_level(int card_id, int device_id, int nve_level);
int vcmi_set_device_user_config(int card_id, int device_id, const char *config_name, unsigned int buf_size,
                                const unsigned char *buf);
int vcmi_set_device_clear_pcie_error(int card_id, int device_id);
int vcmi_set_device_clear_ecc_statistics_info(int card_id, int device_id);
int vcmi_get_device_gateway(int card_id, int device_id, int input_type, int port_id, struct vsmi_ip_addr *gateway);
int vcmi_set_device_gateway(int card_id, int device_id, int input_type, int port_id,
                            const struct vsmi_ip_addr *gateway);
int vcmi_set_device_ip(int card_id, int device_id, int input_type, int port_id, const struct vsmi_ip_addr *ip,
                       const struct vsmi_ip_addr *mask);
int vcmi_get_device_ip(int card_id, int device_id, int input_type, int port_id, struct vsmi_ip_addr *ip,
                       struct vsmi_ip_addr *mask);
int vcmi_get_device_cpu_num_config(int card_id, int device_id, unsigned char *buf, unsigned int buf_size);
int vcmi_set_device_cpu_num_config(int card_id, int device_id, const unsigned char *buf, unsigned int buf_size);
int vcmi_create_capability_group(int card_id, int device_id, int ts_id,
                                 const struct vsmi_capability_group_info *group);
int vcmi_delete_capability_group(int card_id, int device_id, int ts_id, int group_id);
/* group_id -1 asks for every group (group_count at least 4). */
int vcmi_get_capability_group_info(int card_id, int device_id, int ts_id, int group_id,
                                   struct vsmi_capability_group_info *groups, int group_count);
int vcmi_get_capability_group_aicore_usage(int card_id, int device_id, int group_id, int *rate);

/* vNPUs. */
int vcmi_create_vdevice(int card_id, int device_id, const struct vcmi_create_vdev_info *vdev,
                        struct vcmi_vnpu_created *out);
int vcmi_set_destroy_vdevice(int card_id, int device_id, unsigned int vdev_id);
int vcmi_get_vdevice_mode(unsigned int *mode);
/* 1 when `mode` is the current one, else 0. */
int vcmi_check_vdevice_set_mode_with_curr(unsigned int mode);
int vcmi_check_set_vdevice_mode_parameter(unsigned int mode);
int vcmi_set_vdevice_mode(unsigned int mode);
/* action: "set" or "get". */
int vcmi_check_vnpu_config_recover_mode_is_permitted(const char *action);
int vcmi_set_vnpu_config_recover_mode(unsigned int mode);
int vcmi_get_vnpu_config_recover_mode(unsigned int *mode);

/* Named user configuration items. */
int vcmi_check_user_config_parameter(const char *config_name, unsigned int buf_size, const unsigned char *buf);
int vcmi_set_user_config(int card_id, int device_id, const char *config_name, unsigned int buf_size,
                         const unsigned char *buf);
int vcmi_get_user_config(int card_id, int device_id, const char *config_name, unsigned int buf_size,
                         unsigned char *buf);
int vcmi_clear_device_user_config(int card_id, int device_id, const char *config_name);

#ifdef __cplusplus
}
#endif

#endif
