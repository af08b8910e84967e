/*
 * The driver's hardware access layer, libzentra_hal. Results: 0 success, any
 * other value a failure.
 */
#ifndef ZENTRA_HAL_H
#define ZENTRA_HAL_H

/* The host-device channel and device ids. */
#include "zentra_hal_hdc.h"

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

#ifdef __cplusplus
}
#endif

#endif
