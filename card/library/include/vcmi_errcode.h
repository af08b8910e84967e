/* Card library result codes and the conversion of driver results to them. */
#ifndef VCMI_ERRCODE_H
#define VCMI_ERRCODE_H

#ifdef __cplusplus
extern "C" {
#endif

#define VCMI_OK 0
#define VCMI_ERR_INVALID_PARA (-8001)    /* bad argument; card or device not in the table */
#define VCMI_ERR_NO_PERMISSION (-8002)   /* not permitted in this environment */
#define VCMI_ERR_MEMORY (-8003)          /* out of memory, mapping or caller-buffer copy failure */
#define VCMI_ERR_SECURE_FUNC (-8004)     /* a bounded copy or format failed */
#define VCMI_ERR_INTERNAL (-8005)        /* internal failure; driver codes without a mapping */
#define VCMI_ERR_DRIVER_16 (-8006)
#define VCMI_ERR_NO_DEVICE (-8007)       /* no device in the table */
#define VCMI_ERR_ID_NOT_FOUND (-8008)    /* logic or physical id (or saved vNPU) not found */
#define VCMI_ERR_DRIVER_17 (-8009)
#define VCMI_ERR_DRIVER_27 (-8010)
#define VCMI_ERR_KEY_NOT_FOUND (-8011)   /* key not found in a key=value file */
#define VCMI_ERR_NOT_INIT (-8012)        /* library not initialised */
#define VCMI_ERR_DOCKER_OCCUPIED (-8013) /* the device is occupied by a container */
#define VCMI_ERR_OPEN_FILE (-8014)       /* a file or device node failed to open */
#define VCMI_ERR_CONFLICT (-8020)        /* conflicts with the current state */
#define VCMI_ERR_DRIVER_86 (-8022)
#define VCMI_ERR_NO_IP (-8023)           /* the chip has no IP address */
#define VCMI_ERR_NOT_SUPPORT (-8255)     /* not supported on this board or device */

/* The driver's "not supported". */
#define VCMI_DRIVER_NOT_SUPPORTED 65534

/* The library code for a driver result; -8005 for a code without a row. */
int vcmi_vsmi_errcode_convert(int driver_code);

#ifdef __cplusplus
}
#endif

#endif
