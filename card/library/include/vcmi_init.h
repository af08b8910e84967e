/*
 * Library start: vcmi_init caches the environment, builds the card table
 * from the driver's device list and marks the library initialised.
 */
#ifndef VCMI_INIT_H
#define VCMI_INIT_H

#include <stddef.h>
#include <stdio.h>

#include "vcmi_card_table.h"

#ifdef __cplusplus
extern "C" {
#endif

/* PCI vendor id of the NPU chips; board detection recognises no other. */
#define VCMI_CHIP_PCI_VENDOR_ID 0x1e2d

/* Logic ids asked of the driver at start. */
#define VCMI_MAX_DEVICE_LIST 1024

int vcmi_init(void);
int vcmi_board_init(void);

/* Board detection: decides the header of the card table. */
int vcmi_init_board_type(int *logic_id_list, int count);
int vcmi_get_rc_ep_mode(unsigned int *platform_flag);
void vcmi_init_board_type_for_dlark_ep(const void *pcie_info_v2);
/* 0 when /run/board_cfg.ini decides the board (a model board); -8005 when it
 * names the B750_R6 board, -8014 when the file or its key is missing. */
int vcmi_get_board_type_by_config(void);
int vcmi_normalize_board_id(int board_id);
/* Decides the header again from one chip (after a reset). */
void vcmi_init_product_type_inner(int card_id, int device_id);

/* Table builders, by board kind: model boards (station and glint boards
 * included), SoC boards, PCIe cards in a host, servers. */
int vcmi_init_for_model(const int *logic_id_list, int count);
int vcmi_init_for_socfinch_wren(const int *logic_id_list, int count);
int vcmi_init_for_card(const int *logic_id_list, int count);
int vcmi_init_for_server(const int *logic_id_list, int count);
/* A server card that lost a chip: id, slot, MCU and CPU ids -1. */
void vcmi_invalidate_card(int card_index);
/* 1 when /run/board_cfg.ini is missing or says mcu_flag=1, 0 otherwise,
 * -8014 when it can not be read. */
int vcmi_get_mcu_flag(void);

/* MCU and CPU device ids of every card; label and board-id positions. */
int vcmi_flush_device_id(void);
void vcmi_sort_board_details(void);

/* The PCIe card scan. A card's id is computed from the address of the port
 * that keys it: domain * 65536 + bus * 256 + device * 8 + function; with
 * `grouped` on board 200 the device number is divided by the chips per
 * card first. */
int vcmi_calc_card_id(const char *address, int *card_id, int grouped);
/* Key and parent texts of a chip from one line of the PCI listing: the
 * components key_level and parent_level above the chip (0: the chip). 0 and
 * *found increased when the line ends in the chip's address, -8005 when it
 * does not; a line with too few components gives an empty text. */
int vcmi_get_pcie_before_info(const char *line, const char *chip_address, int key_level, int parent_level,
                              char *key, size_t key_len, char *parent, size_t parent_len, int *found);
int vcmi_count_substr(const char *text, const char *pattern, int *count);
/* `length` characters at `position` of `text`, read as hexadecimal. */
int vcmi_trans_pcie_common_id(const char *text, size_t length, size_t position, unsigned int *id);

/* Slot numbering of PCIe cards: the firmware's slot table (dmidecode -t9),
 * or the chips' board records on heron, egret and crane boards. */
#define VCMI_MAX_PCIE_SLOT_NUM 64
struct vcmi_pcie_slot_entry {
    int slot;
    char bus_address[VCMI_PCIE_TEXT_LEN]; /* as the table prints it, with a line end */
};
struct vcmi_pcie_slot_map {
    struct vcmi_pcie_slot_entry entries[VCMI_MAX_PCIE_SLOT_NUM];
    int count;
};
int vcmi_pcie_slot_map_init(void);
/* Adds the used slots of a slot table to the map. */
int vcmi_init_pcie_slot_info_from_dmidecode_info(FILE *stream);
const struct vcmi_pcie_slot_map *vcmi_get_pcie_slot_map(void);
/* The first slot id other than -1 that a chip of the card reports. */
int vcmi_get_card_slot_from_board_info(const struct vcmi_card_record *card, int *slot_id);

#ifdef __cplusplus
}
#endif

#endif
