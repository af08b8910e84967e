/*
 * Asks the driver library for device ids and refuses answers outside the limits this program works
 * with. KynCheckDeviceId fetches the list anew through KynGetDevIDs on each call, so nothing is
 * cached. KynGetDevMasterId makes two driver queries, from logical to physical id and from there
 * to the device OS.
 */
#include "kyn_device.h"

#include "kyn_args.h"
#include "kyn_log.h"
#include "zentra_hal.h"

int32_t KynGetDevIDs(uint32_t *devNum, uint32_t *idArray, uint32_t length)
{
    if (devNum == nullptr || idArray == nullptr) {
        return -1;
    }
    int ret = drvGetDevNum(devNum);
    if (ret != 0) {
        KYN_LOG_ERR("Get device num failed, ret=%d.", ret);
        return -1;
    }
    if (*devNum > KYN_MAX_DEV_NUM) {
        KYN_LOG_ERR("Get device num %u invalid.", *devNum);
        return -1;
    }
    if (*devNum == 0) {
        KYN_LOG_ERR("No device is running.");
        return -1;
    }
    ret = drvGetDevIDs(idArray, length);
    if (ret != 0) {
        KYN_LOG_ERR("Get device id failed, ret=%d.", ret);
        return -1;
    }
    // The driver's count may exceed the caller's array, so both bounds apply; devNum still reports
    // the full count.
    for (uint32_t i = 0; i < *devNum && i < length; ++i) {
        if (idArray[i] >= KYN_MAX_DEV_NUM) {
            KYN_LOG_ERR("Get device id %u invalid", idArray[i]);
            return -1;
        }
    }
    return 0;
}

int32_t KynCheckDeviceId(uint32_t deviceId)
{
    uint32_t devNum = 0;
    uint32_t ids[KYN_MAX_DEV_NUM] = {0};
    if (KynGetDevIDs(&devNum, ids, KYN_MAX_DEV_NUM) != 0) {
        return -1;
    }
    for (uint32_t i = 0; i < devNum; ++i) {
        if (ids[i] == deviceId) {
            return 0;
        }
    }
    return -1;
}

int32_t KynGetDevMasterId(uint32_t devLogicId, uint32_t *phyId, int64_t *devMasterId)
{
    if (phyId == nullptr || devMasterId == nullptr) {
        return -1;
    }
    int ret = drvDeviceGetPhyIdByIndex(devLogicId, phyId);
    if (ret != 0 || *phyId >= KYN_MAX_DEV_NUM) {
        KYN_LOG_ERR("Get pyhsical id failed, dev_id=%u, ret=%d.", devLogicId, ret);
        return -1;
    }
    // This query takes the physical id just found, not the logical one. *phyId stays written even
    // if the call fails here.
    ret = halGetDeviceInfo(*phyId, HAL_MODULE_TYPE_SYSTEM, HAL_INFO_TYPE_MASTERID, devMasterId);
    if (ret != 0 || *devMasterId < 0 || *devMasterId >= KYN_MAX_DEV_NUM) {
        KYN_LOG_WARN("Get device os id failed, dev_id=%u, phy_id=%u, ret=%d.", devLogicId, *phyId, ret);
        return -1;
    }
    return 0;
}
