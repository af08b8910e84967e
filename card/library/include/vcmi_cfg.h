/*
 * Saved command configuration files, replayed at boot by a service outside
 * the library:
 *
 *   /etc/vnpu.cfg            one npuctl command line per vNPU created while
 *                            vNPU recovery is enabled, sorted by (physical
 *                            id, vNPU id) between "[vnpu-config start]" and
 *                            "[vnpu-config end]", after the line
 *                            "vnpu_config_recover:enable|disable";
 *   /etc/npu_dev_syslog.cfg  "syslog_persistence_config_mode:enable|disable",
 *                            optionally followed by the command that starts
 *                            permanent device-log collection and "y".
 *
 * Every read and write takes the file's lock (an fcntl write lock on a file
 * under /run, tried for VCMI_CFG_LOCK_CYCLES milliseconds) and a rewrite
 * never leaves a half-written file: on failure the previous content stays
 * as it was. Functions return 0 or a library code (vcmi_errcode.h); the
 * device-log legality check returns VCMI_SYSLOG_CFG_NOT_LEGAL for a file it
 * refuses.
 */
#ifndef VCMI_CFG_H
#define VCMI_CFG_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VCMI_CFG_LOCK_CYCLES 5000
#define VCMI_VNPU_ID_ALL 0xFFFF
#define VCMI_VNPU_TEMPLATE_NAME_LEN 32
#define VCMI_SYSLOG_CFG_NOT_LEGAL 10
#define VCMI_SYSLOG_LEVEL_MIN 1
#define VCMI_SYSLOG_LEVEL_MAX 3

/* Lock files (host paths; the library applies the sysroot). The tool locks
 * the device-log file through its own lock file. */
#define VCMI_VNPU_CFG_LOCK_FILE "/run/vnpu_cfg_lock/vnpu_cfg_lock_flag"
#define VCMI_SYSLOG_CFG_LOCK_FILE "/run/npu_dev_syslog_cfg_lock/syslog_cfg_lock_flag"
#define VCMI_SYSLOG_CFG_NPUCTL_LOCK_FILE "/run/npu_dev_syslog_cfg_lock/syslog_cfg_npuctl_lock_flag"

/* A saved vNPU creation: what vcmi_cfg_get_create_vnpu_template fills. */
struct vcmi_vnpu_create_info {
    unsigned int vdev_id;
    unsigned int vfg_id;
    char template_name[VCMI_VNPU_TEMPLATE_NAME_LEN];
};

/* What the driver reports for a created vNPU: its id first, its group id at
 * byte 16. */
struct vcmi_vnpu_created {
    unsigned int vdev_id;
    unsigned int reserved[3];
    unsigned int vfg_id;
};

/* vNPU file. A template name is 1 to 31 of A-Z a-z 0-9 _ . - */
int vcmi_cfg_insert_creat_vnpu_cmdline(unsigned int phy_id, const struct vcmi_vnpu_created *vdev, int card_id,
                                       int chip_id, const char *template_name);
/* vdev_id VCMI_VNPU_ID_ALL removes every saved command. */
int vcmi_cfg_insert_destroy_vnpu_cmdline(unsigned int phy_id, unsigned int vdev_id, int card_id, int chip_id);
/* -8008 when no command of that vNPU is saved. */
int vcmi_cfg_get_create_vnpu_template(unsigned int phy_id, unsigned int vdev_id, struct vcmi_vnpu_create_info *vdev);
/* Mode 1 enables recovery; any other value disables it and drops every
 * saved command. */
int vcmi_cfg_set_config_recover_mode(unsigned int mode);
int vcmi_cfg_get_config_recover_mode(unsigned int *flag);
/* Whether commands are saved for a card or a chip; a missing file has none
 * (and is not created). */
int vcmi_cfg_card_exist_vnpu_config(int card_id, int *flag);
int vcmi_cfg_chip_exist_vnpu_config(int card_id, int chip_id, int *flag);

/* Lock directories, made by vcmi_init. */
int vcmi_cfg_create_lock_dir(void);
int vcmi_cfg_create_syslog_lock_dir(void);

/* Device-log file. The command is only ever stored as the library builds
 * it: "/usr/local/bin/npuctl set -t sys-log-dump -s <level> -f <path>\ny"
 * with a level of 1 to 3 and an existing directory or file path that is
 * canonical and made of A-Z a-z 0-9 / _ . - only. */
int vcmi_cfg_build_syslog_cmdline(int level, const char *path, char *cmdline, size_t cmdline_len);
/* Keeps the mode line and stores `cmdline` after it; a command that is not
 * exactly what vcmi_cfg_build_syslog_cmdline builds is refused (-8001). */
int vcmi_cfg_insert_syslog_persistence_cmdline(const char *cmdline);
int vcmi_set_syslog_cfg_recover_mode(unsigned int mode);
int vcmi_cfg_get_syslog_mode(unsigned int *flag);
/* Leaves the mode line alone in the file. */
int vcmi_cfg_syslog_clear_file(unsigned int mode);
/* 0 and the command line (with its line end; empty for a file of the mode
 * line alone) for a legal file, VCMI_SYSLOG_CFG_NOT_LEGAL, or a code. */
int vcmi_check_syslog_cfg_legal(char *cmdline, unsigned int cmdline_len);

/* Locks and whole-file access. A lock holds until vcmi_cfg_set_unlock;
 * -8005 when it was not obtained within `cycles` milliseconds. */
int vcmi_cfg_set_lock(int *fd, int cycles);
int vcmi_cfg_syslog_set_lock(int *fd, int cycles, const char *lock_path);
void vcmi_cfg_set_unlock(int fd);
/* Opens the file for reading, first writing its default content when it is
 * missing, or restoring the backup when it is empty. */
int vcmi_cfg_open_file(FILE **stream);
int vcmi_cfg_syslog_open_file(FILE **stream);
/* Replaces the whole file with `len` bytes of `text`. */
int vcmi_cfg_write_to_file(const char *text, unsigned int len);
int vcmi_cfg_syslog_write_to_file(const char *text, unsigned int len);

#ifdef __cplusplus
}
#endif

#endif
