/*
 * Device-log collection control: one background collector (the log report
 * tool in its permanent mode) per NPU chip, writing below
 * "<operator's folder>/card-id-<card id>"; old dated dump folders pruned,
 * collectors found again by their exact command line and stopped, and the
 * persistent collection setting kept in /etc/npu_dev_syslog.cfg.
 */
#ifndef VCMI_DEVLOG_H
#define VCMI_DEVLOG_H

#ifdef __cplusplus
extern "C" {
#endif

/* The collector program (a host path; the library applies the sysroot). */
#define VCMI_LOG_REPORT_PROGRAM "/usr/local/bin/kynpureport"
#define VCMI_DEVLOG_LEVELS 3
#define VCMI_DEVLOG_OPTIONS 11
#define VCMI_DUMP_NAME_LEN 19
#define VCMI_DUMP_DIRS_MAX 100
#define VCMI_DUMP_DIRS_KEPT 2

/* Starts the collector of one chip (level 1 to 3). */
int vcmi_set_npu_syslog_dump(int card_id, unsigned int logic_id, int level, const char *directory);
/* 1 when a collector of the chip with this logic id runs: a process whose
 * argument vector starts with the collector's program, "report",
 * "--permanent", "-d" and exactly that id; else 0. */
int vcmi_npu_syslog_collector_running(unsigned int logic_id);
/* Stops (signal 9) the collectors of every chip of the card; card id -1
 * stops every collector. */
void vcmi_npu_kyn_env_clean(int card_id);
/* Stops the first collector of every chip (signal 15), then clears the
 * configuration. */
int vcmi_clear_npu_syslog_cfg(void);
int vcmi_set_syslog_persistence_cfg(const char *cmdline, int cmdline_len);
int vcmi_clear_syslog_cfg(void);
int vcmi_set_syslog_persistence_mode(unsigned int mode);

/* Pruning of a card folder: keeps the two newest dump folders. */
int vcmi_delete_extra_dev_syslog(const char *card_directory);
/* 1 for a name of the dump-folder form ("yyyy-mm-dd-hh-mm-ss"). */
int vcmi_is_dump_dir_name(const char *name);
/* The options and values of a level's row: NULL for a level outside 1..3. */
const char *vcmi_devlog_option_name(int index);
int vcmi_devlog_option_value(int level, int index);

#ifdef __cplusplus
}
#endif

#endif
