/*
 * Virtual NPUs on the NPU back-end: who may make them, creation and
 * destruction through the driver with the saved vNPU file kept in step,
 * SR-IOV on egret chips, and the split-state questions other operations ask
 * before they act on a whole card.
 */
#ifndef VCMI_VNPU_H
#define VCMI_VNPU_H

#include <stdbool.h>

#include "drvvsmi_host.h"
#include "vcmi_cfg.h"
#include "vcmi_config.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The resource summary (main command 52, sub command 1): its first u32 is
 * the chip's vNPU count. */
#define VCMI_VNPU_SUMMARY_SIZE 360
#define VCMI_VNPU_CMD 52
#define VCMI_VNPU_SUMMARY_SUB_CMD 1
#define VCMI_SRIOV_SUB_CMD 3

int vcmi_check_set_vnpu_permission(void);
int vcmi_npu_create_vdevice(int card_id, int device_id, const struct vcmi_create_vdev_info *vdev,
                            struct vcmi_vnpu_created *out);
int vcmi_npu_destroy_vdevice(int card_id, int device_id, unsigned int vdev_id);
int vcmi_save_create_vnpu_cfg(int card_id, int device_id, unsigned int logic_id, const struct vcmi_vnpu_created *out,
                              const char *template_name);
int vcmi_save_destroy_vnpu_cfg(int card_id, int device_id, unsigned int logic_id, unsigned int vdev_id);
void vcmi_record_template_conf(int card_id, unsigned int logic_id, const char *template_name,
                               const struct vsmi_create_vdev_res *res);
int vcmi_set_sriov_cfg(int card_id, int device_id, const unsigned int *value);
int set_disable_sriov(int card_id, int device_id, int default_ret);

/* Card id 255 asks about every card. */
bool vcmi_check_card_is_split_phy(int card_id);
int vcmi_check_chip_is_in_split_mode(int card_id);
int vcmi_find_vnpu_in_docker_mode(void);
int vcmi_find_vnpu_in_vm_mode(void);
int vcmi_find_vnpu_in_vm_mode_for_one_chip(int card_id, int chip_id, int *found);
int vcmi_check_vnpu_chip_is_vir(int card_id, int chip_id, int *flag);
int vcmi_all_vnpu_is_vir(int *flag);
int vcmi_vnpu_work_mode_is_support(int *supported);
bool vcmi_check_vnpu_is_docker_mode(void);

#ifdef __cplusplus
}
#endif

#endif
