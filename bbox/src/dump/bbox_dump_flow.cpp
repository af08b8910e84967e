// The whole dump: the device table, then each device by the state it is in
// and the mode asked for, then the final read-only pass over the dump root.
#include "bbox_exception.h"
#include "bbox_fs.h"
#include "bbox_log.h"
#include "zentra_hal.h"

namespace {

// Takes one snapshot of the device states, stores it under the dump root, and lets that snapshot
// and the mode pick the events for one device or for all. A failure is remembered while the
// remaining devices still get their turn. The mode change comes last, because the events write
// below the same root. The depth here limits that pass to ten folder levels; below them it only
// warns.
constexpr uint32_t kChmodDepth = 10;

int32_t DumpEvent(uint32_t phyId, const char *path, EXCEPTION_EVENT_TYPE event)
{
    return BboxDumpExcepEvent(phyId, path, event, nullptr);
}

// phyId indexes info.status unchecked, so callers keep it below BBOX_MAX_DEVICES.
int32_t BboxDumpExcepEventById(uint32_t phyId, const char *path, BBOX_DUMP_MODE mode, const BboxDevicesInfo &info)
{
    uint32_t status = info.status[phyId];
    if (mode == BBOX_DUMP_MODE_HBL) {
        return status == SOC_STATUS_HEARTBEAT_LOST ? DumpEvent(phyId, path, EVENT_HEARTBEAT_LOST) : 0;
    }
    int32_t ret = 0;
    switch (status) {
        case SOC_STATUS_BOOT_FAILED:
            // Returns before the force step below, so a device that failed to boot gets only this
            // event, even in force mode.
            return DumpEvent(phyId, path, EVENT_LOAD_TIMEOUT);
        case SOC_STATUS_HEARTBEAT_LOST:
            ret = DumpEvent(phyId, path, EVENT_HEARTBEAT_LOST);
            break;
        case SOC_STATUS_OS_RUNNING:
            ret = BboxDumpRuntime(phyId, path, mode);
            break;
        default:
            return 0;
    }
    // Force adds its event after the heartbeat or runtime dump; a failure here turns their result
    // into -1.
    if (mode == BBOX_DUMP_MODE_FORCE && DumpEvent(phyId, path, EVENT_DUMP_FORCE) != 0) {
        ret = -1;
    }
    return ret;
}

}  // namespace

int32_t BboxDumpException(int32_t devId, const char *path, uint32_t pSize, BBOX_DUMP_MODE mode)
{
    BBOX_CHK_NULL_PTR(path, return -1);
    if (pSize == 0) {
        BBOX_ERR("Invalid parameter [pSize](%u).", pSize);
        return -1;
    }
    BboxDevicesInfo info{};
    BboxInitDevicesStatus(&info);
    BboxGetDevicesStatus(&info);
    BboxSaveDevicesInfo(&info, path);

    bool failed = false;
    if (devId == -1) {
        for (uint32_t phy = 0; phy < BBOX_MAX_DEVICES; ++phy) {
            // The call stands left of ||, so an earlier failure can not short-circuit the later
            // devices.
            failed = BboxDumpExcepEventById(phy, path, mode, info) != 0 || failed;
        }
    } else {
        uint32_t phy = 0;
        int ret = drvDeviceGetPhyIdByIndex(static_cast<uint32_t>(devId), &phy);
        if (ret != 0) {
            BBOX_ERR("get phyId by index[%d] failed(%u).", devId, static_cast<unsigned>(ret));
            failed = true;
        } else if (phy >= BBOX_MAX_DEVICES) {
            BBOX_ERR("Invalid parameter [phyId](%u).", phy);
            failed = true;
        } else {
            failed = BboxDumpExcepEventById(phy, path, mode, info) != 0;
        }
    }
    if (mode == BBOX_DUMP_MODE_VMCORE) {
        BBOX_WAR("this chip not support export vmcore.");
    }
    (void)BboxDirChmod(path, static_cast<int32_t>(BBOX_READONLY_MODE), kChmodDepth);
    return failed ? -1 : 0;
}
