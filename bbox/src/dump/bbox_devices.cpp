// The device table of one dump: which physical ids the driver probed, which
// it reports with a logical id, and the state each one is in; written to
// device_info.txt in the dump root.
#include <cstring>

#include "bbox_exception.h"
#include "bbox_fs.h"
#include "bbox_log.h"
#include "boundsafe.h"
#include "zentra_hal.h"

namespace {

constexpr char kDevicesInfoFile[] = "device_info.txt";
constexpr size_t kHeadSize = 256;
constexpr size_t kLineSize = 128;

// The probed physical ids, or false when the list can not be read.
bool ProbeList(uint32_t (&list)[BBOX_MAX_DEVICES])
{
    std::memset(list, 0, sizeof(list));
    int ret = halGetDevProbeList(list, BBOX_MAX_DEVICES);
    if (ret != 0) {
        BBOX_ERR("get physical id list failed(%u).", static_cast<unsigned>(ret));
        return false;
    }
    return true;
}

// Sorts the devices the driver reports into states. It changes only ids still marked
// SOC_STATUS_UNKNOWN, so BboxInitDevicesStatus has to run before it.
void BboxOnlineDeviceState(BboxDevicesInfo *info)
{
    uint32_t devNum = 0;
    int ret = drvGetDevNum(&devNum);
    if (ret != 0) {
        BBOX_WAR("get dev number failed(%u).", static_cast<unsigned>(ret));
        return;
    }
    info->devNum = devNum;
    // devNum is stored as the driver gave it, while the loop stops at the table size.
    for (uint32_t i = 0; i < devNum && i < BBOX_MAX_DEVICES; ++i) {
        uint32_t phyId = 0;
        ret = drvDeviceGetPhyIdByIndex(i, &phyId);
        if (ret != 0) {
            BBOX_ERR("get phyId by index[%u] failed(%u).", i, static_cast<unsigned>(ret));
            continue;
        }
        if (phyId >= BBOX_MAX_DEVICES) {
            continue;
        }
        // Stored before the state queries, so the logical id is known even when one of them fails.
        info->devId[phyId] = i;
        // Skips ids that were not probed and ids already sorted, so a device is not counted twice
        // in the totals.
        if (info->status[phyId] != SOC_STATUS_UNKNOWN) {
            continue;
        }
        unsigned int boot = 0;
        ret = drvGetDeviceBootStatus(phyId, &boot);
        if (ret != 0) {
            BBOX_ERR("get device[%u] boot status failed with %u.", phyId, static_cast<unsigned>(ret));
            // The id stays unknown here, and BboxOfflineDeviceState later marks it as a failed
            // boot and counts it offline.
            continue;
        }
        drvStatus_t run = DRV_STATUS_INITING;
        // Takes the logical index i, whereas the boot status above takes the physical id; swapping
        // them would query another device wherever the two differ.
        ret = drvDeviceStatus(i, &run);
        if (ret != 0) {
            BBOX_ERR("get device[%u] run status failed with %u.", phyId, static_cast<unsigned>(ret));
            continue;
        }
        // A device that still communicates counts as running whatever its boot status says. Once
        // contact is lost, a finished boot means a lost heartbeat, which still counts as online,
        // and anything else a failed boot.
        if (run != DRV_STATUS_COMMUNICATION_LOST) {
            info->status[phyId] = SOC_STATUS_OS_RUNNING;
            ++info->onlineNum;
        } else if (boot == DRV_BOOT_STATUS_FINISHED) {
            info->status[phyId] = SOC_STATUS_HEARTBEAT_LOST;
            ++info->onlineNum;
        } else {
            info->status[phyId] = SOC_STATUS_BOOT_FAILED;
            ++info->offlineNum;
        }
    }
}

// Takes the probed ids that the online pass left unknown. If 4 devices were probed and 3 were
// given a state, the fourth becomes a failed boot and offlineNum grows by one.
void BboxOfflineDeviceState(BboxDevicesInfo *info)
{
    uint32_t list[BBOX_MAX_DEVICES];
    if (!ProbeList(list)) {
        return;
    }
    for (uint32_t id : list) {
        // The range test comes first because id indexes the status table.
        if (id < BBOX_MAX_DEVICES && info->status[id] == SOC_STATUS_UNKNOWN) {
            info->status[id] = SOC_STATUS_BOOT_FAILED;
            ++info->offlineNum;
        }
    }
}

}  // namespace

// Resets the table, then marks the probed ids as unknown, the state the later passes look for. If
// the list can't be read, the whole table stays at SOC_STATUS_NO_DEVICE and those passes assign no
// state.
void BboxInitDevicesStatus(BboxDevicesInfo *info)
{
    BBOX_CHK_NULL_PTR(info, return);
    info->onlineNum = 0;
    info->offlineNum = 0;
    info->probNum = 0;
    info->devNum = 0;
    for (uint32_t i = 0; i < BBOX_MAX_DEVICES; ++i) {
        info->devId[i] = BBOX_NO_LOGIC_ID;
        info->status[i] = SOC_STATUS_NO_DEVICE;
    }
    uint32_t list[BBOX_MAX_DEVICES];
    if (!ProbeList(list)) {
        return;
    }
    for (uint32_t id : list) {
        if (id < BBOX_MAX_DEVICES) {
            info->status[id] = SOC_STATUS_UNKNOWN;
            ++info->probNum;
        }
    }
}

void BboxGetDevicesStatus(BboxDevicesInfo *info)
{
    BBOX_CHK_NULL_PTR(info, return);
    // The online pass must come first: the offline pass marks every probed id still unknown as a
    // failed boot, so in reverse order running devices would be listed as failed. Calling this
    // again without a new init doesn't refresh states already set.
    BboxOnlineDeviceState(info);
    BboxOfflineDeviceState(info);
}

void BboxSaveDevicesInfo(const BboxDevicesInfo *info, const char *path)
{
    BBOX_CHK_NULL_PTR(info, return);
    BBOX_CHK_NULL_PTR(path, return);
    char head[kHeadSize] = {0};
    // The fixed text alone fills most of kHeadSize, so longer headings need a larger buffer.
    int n = sprintf_s(head, sizeof(head),
                      "base info:\n==================================================\n"
                      "device num:\t\t0x%x\nprobe num:\t\t0x%x\nonline num:\t\t0x%x\noffline num:\t\t0x%x\n\n"
                      "devices info:\n==================================================\n"
                      "dir        phy-id    logic-id    status\n",
                      info->devNum, info->probNum, info->onlineNum, info->offlineNum);
    if (n <= 0) {
        BBOX_ERR("format devices information failed.");
        return;
    }
    // The head goes out before the rows, and n leaves the terminator out of the file.
    if (BboxSaveBuf2Fs(path, kDevicesInfoFile, head, static_cast<uint32_t>(n), 0) < 0) {
        BBOX_ERR("save devices information failed");
        return;
    }
    for (uint32_t phy = 0; phy < BBOX_MAX_DEVICES; ++phy) {
        // Rows cover only ids that were probed; a gap in the physical ids is a gap in the table,
        // not an empty row.
        if (info->status[phy] == SOC_STATUS_NO_DEVICE) {
            continue;
        }
        char line[kLineSize] = {0};
        n = sprintf_s(line, sizeof(line), "device-%-2d  %-2d        %-2d          %s\n", static_cast<int>(phy),
                      static_cast<int>(phy), static_cast<int32_t>(info->devId[phy]),
                      BboxGetDevicesStatusDes(info->status[phy]));
        if (n <= 0) {
            BBOX_ERR("format device-%d information failed.", static_cast<int>(phy));
            // A failed row ends the table; the rows saved before it stay in the file.
            return;
        }
        if (BboxSaveBuf2Fs(path, kDevicesInfoFile, line, static_cast<uint32_t>(n), 1) < 0) {
            BBOX_ERR("save device-%d information failed.", static_cast<int>(phy));
            return;
        }
    }
}
