/*
 * The driver's hardware access layer, libzentra_hal. Results: 0 success, any
 * other value a failure.
 */
#ifndef ZENTRA_HAL_H
#define ZENTRA_HAL_H

/* The host-device channel and device ids. */
#include "zentra_hal_hdc.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The host-machine flag of a physical host. */
#define DEVDRV_HOST_PHY_MACH_FLAG 0x5A6B7C8Du

/* Platform value: 0 the code runs on the device itself (RC), 1 on a host
 * that sees the chips as PCIe endpoints (EP). */
#define DRV_PLATFORM_RC 0u
#define DRV_PLATFORM_EP 1u

int devdrv_get_host_phy_mach_flag(unsigned int logic_id, unsigned int *flag);
int dmanage_get_container_flag(unsigned int *flag);
int drvGetPlatformInfo(unsigned int *info);

/* The driver's log interface: devices it serves (count may exceed max; at
 * most max ids are written), the physical id of a device seen from a virtual
 * function, and one block of channel records (len: capacity in, bytes out;
 * -2 nothing yet, -5 no such channel; channel 1 is the task-scheduler trace). */
int log_get_device_id(int *ids, int *count, int max);
int drvGetDevIDByLocalDevID(unsigned int localId, unsigned int *phyId);
int log_read_by_type(int devId, char *buf, unsigned int *len, int timeoutMs, int channel);
int halGetPairPhyDevicesInfo(unsigned int phy_id1, unsigned int phy_id2, int flag, int *relation);

/* ---- Devices, identity, status and memory (log report tool, black-box
 * dump). Ids are logical (index) or physical as named. ---- */

/* The driver's result code: DRV_ERROR_NONE (0) or another value. */
typedef int drvError_t;

/* Run status of a device (drvDeviceStatus). */
typedef enum {
    DRV_STATUS_INITING = 0,
    DRV_STATUS_WORK = 1,
    DRV_STATUS_EXCEPTION = 2,
    DRV_STATUS_SLEEP = 3,
    DRV_STATUS_COMMUNICATION_LOST = 4, /* the heartbeat was lost */
    DRV_STATUS_RESERVED = 5
} drvStatus_t;

/* drvGetDeviceBootStatus: the only value callers test. */
#define DRV_BOOT_STATUS_FINISHED 3u

/* halGetDeviceInfo: the id of the device OS that serves a device. */
#define HAL_MODULE_TYPE_SYSTEM 0
#define HAL_INFO_TYPE_MASTERID 2
/* halGetDeviceInfoByBuff: the host driver log written into a directory. */
#define HAL_MODULE_TYPE_HOST_LOG 11
#define HAL_INFO_TYPE_HOST_KERNEL_LOG 35

/* halGetDevProbeList fills the entries it has no device for with this. */
#define HAL_PROBE_LIST_UNUSED 0xFFFFFFFFu

int drvGetDevIDs(unsigned int *ids, unsigned int length);
int halGetDeviceInfo(unsigned int phyId, int32_t moduleType, int32_t infoType, int64_t *value);
int halGetDeviceInfoByBuff(unsigned int devId, int32_t moduleType, int32_t infoType, void *buf, int32_t *size);
int drvDeviceStatus(unsigned int logicId, drvStatus_t *status);
int drvGetDeviceBootStatus(unsigned int phyId, unsigned int *bootStatus);
int halGetDevProbeList(unsigned int *list, unsigned int count);
/* Copies len bytes at offset of the memory region memType of a device. */
int drvMemRead(unsigned int phyId, unsigned int memType, unsigned int offset, unsigned char *buf, unsigned int len);

#ifdef __cplusplus
}
#endif

#endif
