// Device lists of the HDC and socket transports and the driver's device ids.
#include "zdx_device.h"

#include "zdx_log.h"

namespace Zdx {

// An id already listed keeps its state, because emplace does not overwrite: a suspended device is
// not enabled by a second call.
void ZdxDevice::InitDevice(const std::string &id)
{
    std::lock_guard<std::mutex> g(lock_);
    devices_.emplace(id, DEVICE_ENABLE);
}

// Changes only devices already listed; unknown ids are ignored. Testing the old state keeps
// repeated notices out of the log.
void ZdxDevice::EnableNotify(const std::string &id)
{
    std::lock_guard<std::mutex> g(lock_);
    auto it = devices_.find(id);
    if (it != devices_.end() && it->second != DEVICE_ENABLE) {
        it->second = DEVICE_ENABLE;
        ZDX_LOGI("device %s going up.", id.c_str());
    }
}

void ZdxDevice::DisableNotify(const std::string &id)
{
    std::lock_guard<std::mutex> g(lock_);
    auto it = devices_.find(id);
    if (it != devices_.end() && it->second != DEVICE_DISABLE) {
        it->second = DEVICE_DISABLE;
        ZDX_LOGI("device %s going suspend.", id.c_str());
    }
}

// The caller must hold lock_, since locking it again here would deadlock. Ids are appended, so a
// caller that wants a fresh list clears out first.
void ZdxDevice::EnabledLocked(std::vector<std::string> &out) const
{
    for (const auto &[id, state] : devices_) {
        if (state == DEVICE_ENABLE) {
            out.push_back(id);
        }
    }
}

void ZdxDevice::GetEnableDevices(std::vector<std::string> &out)
{
    std::lock_guard<std::mutex> g(lock_);
    EnabledLocked(out);
}

void ZdxDevice::GetDisableDevices(std::vector<std::string> &out)
{
    std::lock_guard<std::mutex> g(lock_);
    out.clear();
    for (const auto &[id, state] : devices_) {
        if (state == DEVICE_DISABLE) {
            out.push_back(id);
        }
    }
}

bool ZdxDevice::NoDevice()
{
    std::lock_guard<std::mutex> g(lock_);
    return devices_.empty();
}

// Fills the list on first use and then returns the enabled ids. Once it holds a device, mode and
// deviceId no longer matter, and state changes made by the notify calls are kept. With mode 0 the
// ids come from the driver; otherwise the one given id is added if CheckVfId accepts it.
void ZdxHdcDevice::GetAllEnableDevices(int mode, int deviceId, std::vector<std::string> &out)
{
    // Cleared before the early returns, so a failure gives an empty list and not the caller's old
    // one.
    out.clear();
    std::lock_guard<std::mutex> g(lock_);
    if (devices_.empty()) {
        if (mode == 0) {
            uint32_t num = 0;
            std::vector<uint32_t> ids(MAX_DEVICE_NUM, 0);
            if (IdeGetDevList(&num, ids, MAX_DEVICE_NUM) != 0) {
                return;
            }
            for (uint32_t i = 0; i < num && i < MAX_DEVICE_NUM; ++i) {
                devices_.emplace(std::to_string(ids[i]), DEVICE_ENABLE);
            }
        } else if (deviceId >= 0 && CheckVfId(static_cast<uint32_t>(deviceId))) {
            devices_.emplace(std::to_string(deviceId), DEVICE_ENABLE);
        } else {
            return;
        }
    }
    EnabledLocked(out);
}

// The socket transport has a single device, "0", which is added on first use and can be suspended
// like others.
void ZdxSockDevice::GetAllEnableDevices(int, int, std::vector<std::string> &out)
{
    out.clear();
    std::lock_guard<std::mutex> g(lock_);
    if (devices_.empty()) {
        devices_.emplace("0", DEVICE_ENABLE);
    }
    EnabledLocked(out);
}

bool CheckVfId(uint32_t id)
{
    constexpr uint32_t VF_FIRST = 32;
    constexpr uint32_t VF_LAST = 63;
    // The function is tested for null before it is called; without it no id is accepted. The range
    // includes both ends: 32 and 63 pass, 31 and 64 do not.
    return ZdxFrameworkServesVfDevices != nullptr && ZdxFrameworkServesVfDevices() && id >= VF_FIRST &&
           id <= VF_LAST;
}

// Gets the device count and then the local ids. The caller must supply room for MAX_DEVICE_NUM ids
// and pass exactly that as len.
int IdeGetDevList(uint32_t *num, std::vector<uint32_t> &ids, uint32_t len)
{
    if (num == nullptr) {
        ZDX_LOGE("devNum is nullptr");
        return -1;
    }
    if (len != MAX_DEVICE_NUM || ids.size() < MAX_DEVICE_NUM) {
        ZDX_LOGE("len is invalid");
        return -1;
    }
    int err = drvGetDevNum(num);
    if (err != DRV_ERROR_NONE) {
        ZDX_LOGE("Get physical device number failed, err: %d", err);
        return -1;
    }
    // Returns success with ids untouched, so callers must look at *num before using the ids.
    if (*num == 0 || *num > MAX_DEVICE_NUM) {
        return 0;
    }
    err = drvGetDeviceLocalIDs(ids.data(), MAX_LOCAL_DEVICE_NUM);
    if (err != DRV_ERROR_NONE) {
        ZDX_LOGE("get device IDs failed, err: %d", err);
        return -1;
    }
    return 0;
}

// Puts the physical id of the i-th local device at phyIds[i]. If a lookup fails midway, *num is
// already set and the earlier entries are filled, so the output must be ignored on -1.
int IdeGetPhyDevList(uint32_t *num, std::vector<uint32_t> &phyIds, uint32_t len)
{
    if (num == nullptr) {
        ZDX_LOGE("devNum is nullptr");
        return -1;
    }
    if (len != MAX_DEVICE_NUM || phyIds.size() < MAX_DEVICE_NUM) {
        ZDX_LOGE("len is invalid");
        return -1;
    }
    std::vector<uint32_t> ids(MAX_DEVICE_NUM, 0);
    int ret = IdeGetDevList(num, ids, MAX_DEVICE_NUM);
    if (ret != 0) {
        ZDX_LOGE("IdeGetDevList failed, ret: %d", ret);
        return -1;
    }
    for (uint32_t i = 0; i < *num && i < MAX_DEVICE_NUM; ++i) {
        int err = drvDeviceGetPhyIdByIndex(ids[i], &phyIds[i]);
        if (err != DRV_ERROR_NONE) {
            ZDX_LOGE("drvDeviceGetPhyIdByIndex devIds: %u failed, err: %d", ids[i], err);
            return -1;
        }
    }
    return 0;
}

// Searches the local devices for the one with the given physical id. With local ids 0 and 1 mapped
// to physical ids 4 and 5, asking for 5 gives 1. *logId is written only on a match.
int IdeGetLogIdByPhyId(uint32_t phyId, uint32_t *logId)
{
    if (logId == nullptr) {
        ZDX_LOGE("logId is nullptr");
        return -1;
    }
    uint32_t num = 0;
    std::vector<uint32_t> ids(MAX_DEVICE_NUM, 0);
    if (IdeGetDevList(&num, ids, MAX_DEVICE_NUM) != 0) {
        ZDX_LOGE("IdeGetDevList failed");
        return -1;
    }
    if (num == 0 || num > MAX_DEVICE_NUM) {
        return -1;
    }
    for (uint32_t i = 0; i < num; ++i) {
        uint32_t phy = 0;
        // One failed query ends the search, even if a later device would have matched.
        int err = drvDeviceGetPhyIdByIndex(ids[i], &phy);
        if (err != DRV_ERROR_NONE) {
            ZDX_LOGE("drvDeviceGetPhyIdByIndex devIds: %u failed, err: %d", ids[i], err);
            return -1;
        }
        if (phy == phyId) {
            ZDX_LOGI("the logical ID(%u) is a corresponding physical ID(%u)", ids[i], phyId);
            *logId = ids[i];
            return 0;
        }
    }
    return -1;
}

// Asks the driver for the mapping directly, where IdeGetLogIdByPhyId goes through the device list.
int ZdxGetLogIdByPhyId(uint32_t phyId, uint32_t *logId)
{
    if (phyId > MAX_DEVICE_NUM || logId == nullptr) {
        return -1;
    }
    int err = drvDeviceGetIndexByPhyId(phyId, logId);
    if (err != DRV_ERROR_NONE) {
        ZDX_LOGE("drvDeviceGetIndexByPhyId devIds: %u failed, err: %d", phyId, err);
        return -1;
    }
    return 0;
}

}  // namespace Zdx
