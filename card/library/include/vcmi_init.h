/*
 * Library start: vcmi_init caches the environment, builds the card table
 * from the driver's device list and marks the library initialised.
 */
#ifndef VCMI_INIT_H
#define VCMI_INIT_H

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

/* Table builders, by board kind. */
int vcmi_init_for_card(const int *logic_id_list, int count);
int vcmi_flush_device_id(void);
void vcmi_sort_board_details(void);

#ifdef __cplusplus
}
#endif

#endif
