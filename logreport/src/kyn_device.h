// Device ids from the driver library.
#ifndef LOGREPORT_KYN_DEVICE_H
#define LOGREPORT_KYN_DEVICE_H

#include <cstdint>

// Number and logical ids of the devices; 0 or -1 (after a log line).
int32_t KynGetDevIDs(uint32_t *devNum, uint32_t *idArray, uint32_t length);
// 0 when the id is one of the driver's logical ids.
int32_t KynCheckDeviceId(uint32_t deviceId);
// Physical id and the id of the device OS serving a logical device; 0 or -1.
int32_t KynGetDevMasterId(uint32_t devLogicId, uint32_t *phyId, int64_t *devMasterId);

#endif
