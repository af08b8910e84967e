/*
 * The CPU device of station, glint and SoC boards (the media SoC). Answers
 * come from the board configuration file, the board's I/O expander, the
 * alarm file of glint boards, /proc/meminfo, physical memory, the
 * electronic label, the MCU or the card's NPU chip 0, by board kind.
 * Every member returns 0 or a library code.
 */
#ifndef VCMI_CPU_H
#define VCMI_CPU_H

#include "drvvsmi_host.h"
#include "vcmi_records.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VCMI_CPU_FREQUENCY_MHZ 1600
#define VCMI_PETREL_DIE_ID_ADDR 0x12020400UL
#define VCMI_DIE_ID_WORDS 5
#define VCMI_ALARM_FIELD_LEN 256
#define VCMI_ALARM_MAX_FIELDS 6

/* Board, PCB and BOM id; slot_id is not written. */
int vcmi_cpu_get_board_info(int card_id, struct vcmi_board_info *board_info);
/* Glint boards: "board_id=", "pcb_id=" and "bom_id=" lines of
 * /run/board_cfg.ini, hexadecimal. */
int vcmi_glint_cpu_get_board_info(struct vcmi_board_info *board_info);
/* The rest of a "key=" line as hexadecimal: 0, or -8001 when it is none. */
int vcmi_parse_board_cfg_hex_item(const char *text, unsigned int *value);
int vcmi_cpu_get_board_id(int card_id, unsigned int *board_id);
int vcmi_cpu_get_pcb_id(int card_id, unsigned int *pcb_id);
int vcmi_cpu_get_device_health(int card_id, unsigned int *health);
int vcmi_cpu_get_device_errorcode(int card_id, int *error_count, unsigned int *error_code_list, int list_len);
/* Glint boards: the codes of /run/all_active_alarm. */
int vcmi_glint_cpu_get_device_errorcode(int *error_count, unsigned int *error_code_list, int list_len);
/* Splits an alarm line at '@' into at most max_fields fields of
 * VCMI_ALARM_FIELD_LEN bytes; the last part must be 4 characters. */
int vcmi_get_alarm_info(const char *line, int length, char (*fields)[VCMI_ALARM_FIELD_LEN], int max_fields,
                        int *field_count);
int vcmi_cpu_get_device_frequency(int card_id, unsigned int *frequency);
/* Die type 1 on station and glint boards; the NPU's die on SoC boards. */
int vcmi_cpu_get_device_die(int card_id, unsigned int die_type, struct vsmi_die_id *die_id);
/* Five 32-bit words of physical memory at `address` (read only). */
int vcmi_petrel_voskmd(unsigned long address, unsigned int *words);
int vcmi_host_cpu_get_elabel_info(int card_id, struct vcmi_elabel_info_v2 *elabel_info);
/* memory_size only: the total of /proc/meminfo rounded up to whole GiB, in
 * MiB. */
int vcmi_cpu_get_memory_info(int card_id, struct vcmi_memory_info_v2 *memory_info);
/* "media", "petrel", "Rev1"; the AI core count is not written. */
int vcmi_cpu_get_chip_info(int card_id, struct vcmi_chip_info_v2 *chip_info);

#ifdef __cplusplus
}
#endif

#endif
