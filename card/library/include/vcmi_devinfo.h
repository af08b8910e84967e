/*
 * Public setters and waits of a device: the device-information command pair
 * (reading is vcmi_get_device_info of vcmi_query.h), security revocation,
 * power state, boot area, first power-on date, fault events, the container
 * service, the out-band channel state and the card's customized
 * information. All return 0 or a library code; setters leave an audit line.
 */
#ifndef VCMI_DEVINFO_H
#define VCMI_DEVINFO_H

#include "drvvsmi_host.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VCMI_SET_MAIN_CMD_MAX 32771
#define VCMI_REVOCATION_FILE_SIZE 544
#define VCMI_REVOCATION_TYPE_MAX 2
#define VCMI_FAULT_EVENT_TIMEOUT_MAX 30000
#define VCMI_CUSTOMIZED_INFO_BUF 256

int vcmi_set_device_info(int card_id, int device_id, unsigned int main_cmd, unsigned int sub_cmd, const void *buf,
                         unsigned int len);
int vcmi_set_device_sec_revocation(int card_id, int device_id, unsigned int revo_type, const unsigned char *file_data,
                                   unsigned int file_size);
int vcmi_set_power_state(int card_id, int device_id, const struct vsmi_power_state_info_v2 *state);
int vcmi_switch_boot_area(int card_id, int device_id);
int vcmi_get_first_power_on_date(int card_id, unsigned int *first_power_on_date);
int vcmi_get_fault_event(int card_id, int device_id, int timeout, const struct vsmi_event_filter *filter,
                         struct vsmi_event *event);
/* Card id and device id both -1: every device. */
int vcmi_subscribe_fault_event(int card_id, int device_id, const struct vsmi_event_filter *filter,
                               vsmi_fault_event_callback handler);
int vcmi_set_container_service_enable(void);
/* Writes 1 when the board controller is ready for an out-band reset. */
int vcmi_get_device_outband_channel_state(int card_id, int device_id, unsigned int *channel_state);

/* The card's customized information, written once. */
int vcmi_set_card_customized_info(int card_id, const char *info, int len);
int vcmi_get_card_customized_info(int card_id, char *info, int len);
/* `data_info` holds VCMI_CUSTOMIZED_INFO_BUF bytes. */
int vcmi_get_customized_info_api(int card_id, char *data_info, int *len);

#ifdef __cplusplus
}
#endif

#endif
