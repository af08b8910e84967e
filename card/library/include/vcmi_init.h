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

/* Table builders, by board kind. */
int vcmi_init_for_card(const int *logic_id_list, int count);
int vcmi_flush_device_id(void);
void vcmi_sort_board_details(void);

#ifdef __cplusplus
}
#endif

#endif
