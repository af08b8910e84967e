/*
 * Versions and compatibility: keys of the driver's version file, the
 * library's and the host's versions, the driver's version, health and
 * error codes, and whether a device's firmware and the installed driver
 * accept each other. All return 0 or a library code.
 */
#ifndef VCMI_VERSION_H
#define VCMI_VERSION_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VCMI_LIBRARY_VERSION "7.2.rc4.b101"
#define VCMI_INSTALL_INFO_FILE "/etc/zentra_install.info"
#define VCMI_OS_RELEASE_FILE "/etc/os-release"
#define VCMI_DRIVER_ERRORCODE_MAX 128
#define VCMI_VERSION_LINE_MAX 1023
#define VCMI_COMPAT_BOUND_MAX 254

/* Compatibility answers. */
#define VCMI_COMPATIBLE 1
#define VCMI_NOT_COMPATIBLE 2
#define VCMI_COMPAT_LIST_UNREADABLE 3

/* The value of the first line of `file` that holds `key` (everything after
 * the line's first '=', its newline kept). -8011 when there is none. */
int vcmi_version_info_by_field(FILE *file, const char *key, char *item_out, unsigned int item_size);
int vcmi_version_info_of_drv_by_field(const char *key, char *item_out, unsigned int item_size);
int vcmi_get_firmware_version(int card_id, int device_id, char *version, unsigned int size);
/* *answer: 1 when `version` lies in one of the "[lo,hi],..." ranges, else 2. */
int vcmi_judge_compatibility(const char *version, const char *list, unsigned int *answer);

int vcmi_get_vcmi_version(char *vcmi_ver, unsigned int len);
int vcmi_get_os_version(char *os_ver, unsigned int len);
int vcmi_get_driver_version(char *driver_ver, unsigned int len);
int vcmi_get_version(int card_id, int device_id, char *version_str, unsigned int version_len, unsigned int *len);
int vcmi_get_driver_health(unsigned int *health);
int vcmi_get_driver_errorcode(int *error_count, unsigned int *error_code_list, unsigned int list_len);
int vcmi_get_all_device_count(int *all_device_count);
int vcmi_get_device_compatibility(int card_id, int device_id, unsigned int *compatibility);

#ifdef __cplusplus
}
#endif

#endif
