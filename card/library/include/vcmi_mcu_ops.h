/*
 * Long MCU operations: collecting one of the MCU's three logs into
 * /run/mcu_log/, and the firmware upgrades the MCU manages (its own image,
 * the voltage regulators and its bootloader). All return 0 or a library
 * code.
 */
#ifndef VCMI_MCU_OPS_H
#define VCMI_MCU_OPS_H

#ifdef __cplusplus
extern "C" {
#endif

#define VCMI_MCU_LOG_TYPES 3
#define VCMI_MCU_LOG_DIR "/run/mcu_log"
#define VCMI_MCU_LOG_DIR_NAME "mcu_log"
#define VCMI_MCU_LOG_ATTEMPTS 5
#define VCMI_MCU_LOG_YIELD_FRAMES 50
#define VCMI_MCU_UPGRADE_FILE_MAX 745472
#define VCMI_MCU_UPGRADE_LOCK_CYCLES 1000
#define VCMI_MCU_STAGE_PREPARE 1
#define VCMI_MCU_STAGE_ACTIVATE 3
#define VCMI_VRD_STAGE 11
#define VCMI_MCU_ERR_UPGRADE_RUNNING (-8017)

/* Log type 0 error log, 1 operation log, 2 maintenance log. */
int vcmi_mcu_collect_log(int card_id, int log_type);
int vcmi_mcu_collect_log_once(int card_id, int log_type);
/* Reads the whole log into buf (its type's maximum size). */
int vcmi_mcu_get_log_info(int card_id, int log_type, unsigned char *buf, unsigned int *length);
int vcmi_mcu_get_log_length(int card_id, int log_type, unsigned int *length);
/* The type's maximum size, or 0 for a type outside 0..2. */
unsigned int vcmi_mcu_log_max_size(int log_type);
int wirte_buf_to_file(const char *path, const unsigned char *data, unsigned int length);

int vcmi_set_mcu_upgrade_file(int card_id, const char *file);
int vcmi_set_mcu_upgrade_file_linux(int card_id, const char *file);
int vcmi_set_mcu_upgrade_stage(int card_id, int stage);
int vcmi_get_mcu_upgrade_status(int card_id, int *status, int *progress);
int vcmi_get_mcu_version(int card_id, char *text, int size);
int vcmi_set_vrd_upgrade_stage(int card_id, int stage);
int vcmi_get_vrd_upgrade_status(int card_id, int *status, int *progress);
int vcmi_get_vrd_info(int card_id, char *text, int size);
int vcmi_mcu_start_bootloader_upgrade(int card_id, const unsigned char *image, int length);

#ifdef __cplusplus
}
#endif

#endif
