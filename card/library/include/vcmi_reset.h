/*
 * Chip resets: in-band through the driver (one chip, or every chip when
 * chips are joined by the interconnect), out-band through the server's BMC
 * over IPMI, and the two halves of a manual reset cycle (pre-reset and
 * rescan). Every reset first stops the device-log collectors of the chips it
 * resets. All return 0 or a library code.
 */
#ifndef VCMI_RESET_H
#define VCMI_RESET_H

#ifdef __cplusplus
extern "C" {
#endif

#define VCMI_RESET_CHANNEL_OUTBAND 0
#define VCMI_RESET_CHANNEL_INBAND 1
#define VCMI_ALL_CARDS 255
#define VCMI_OUTBAND_RESET_ATTEMPTS 5

/* Public. Card id 255 with the in-band channel addresses every chip. */
int vcmi_set_device_reset(int card_id, int device_id, int channel_type);
int vcmi_set_device_pre_reset(int card_id, int device_id);
int vcmi_set_device_rescan(int card_id, int device_id);
int vcmi_get_device_boot_status(int card_id, int device_id, unsigned int *boot_status);

/* 0 when the card counts as split into vNPUs (a reset is refused), -8005
 * when it does not. */
int vcmi_check_device_reset_vnpu_mode(int card_id);
int vcmi_set_npu_device_reset_inband(int card_id, int device_id);
int vcmi_set_npu_device_reset_outband(int card_id, int device_id);
int vcmi_set_npu_device_pre_reset(int card_id, int device_id);
int vcmi_set_npu_device_rescan(int card_id, int device_id);
/* The chip number the BMC uses for a chip. */
int vcmi_get_npu_device_outband_id(int card_id, int device_id, int *chip_number);
int vcmi_get_npu_outband_reset_state(int card_id, int chip_number, unsigned char *state);
int qccs_reset_all(void);
int vcmi_set_all_npu_hot_reset(void);

/* IPMI requests to the BMC (network function 0x30), one device open per
 * request. The slot is the card's PCIe slot, the chip number the BMC's. */
int vcmi_ipmi_reset_npu(int slot, int chip_number);
/* State 0: the reset is done. */
int vcmi_ipmi_get_npu_reset_state(int slot, int chip_number, unsigned char *state);
int vcmi_ipmi_get_cpld_value(unsigned int value_number, unsigned char *value);
/* Opens the first IPMI device node that exists: the descriptor in *fd. */
int vcmi_open_ipmi(int *fd);

#ifdef __cplusplus
}
#endif

#endif
