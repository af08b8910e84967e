// One exception event of one device: the selected areas read from the
// device, each saved raw as bin/<name>.bin and handed to its parser, inside
// an event directory of its own with a DONE marker and a history line.
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "bbox_common.h"
#include "bbox_exception.h"
#include "bbox_fs.h"
#include "bbox_log.h"
#include "bbox_os.h"
#include "boundsafe.h"

namespace {

// Turns one event into files: the event's table gives the candidate areas, the checks in its rows
// cut that list short, and each area left is read into a heap buffer, saved raw and parsed. The
// mask of wanted areas is settled before the event directory is made, and the directory must exist
// before the marker or an area can be written. An area that fails does not stop the next one; it
// only decides the closing marker and the return value.
constexpr char kHistoryFile[] = "history.log";
constexpr char kBinFolder[] = "bin";
constexpr size_t kTimeNameSize = 32;
constexpr size_t kHostTimeSize = 30;
constexpr size_t kHistLineSize = 512;

using AreaBuffer = BboxBuffer<uint8_t>;

// The line goes to the device's folder, not the event's, so the events of one device share a
// history. A failure is logged and costs only the line, not the dump.
void BboxSaveHistLog(const char *devDir, EXCEPTION_EVENT_TYPE event, struct timeval *tv, const char *name)
{
    const HostExceptionList *row = BboxGetHostException(event);
    if (row == nullptr) {
        BBOX_ERR("not support event: %u.", static_cast<unsigned>(event));
        return;
    }
    char hostTime[kHostTimeSize] = {0};
    char line[kHistLineSize] = {0};
    if (BboxHostTime2Str(hostTime, sizeof(hostTime), tv) != 0 ||
        sprintf_s(line, sizeof(line),
                  "[%s] system exception code [0x%08X]: ModuleName [%s], ExceptionReason [%s], TimeStamp [%s].\n",
                  hostTime, row->exceptId, row->module, row->reason, name) <= 0) {
        BBOX_ERR("format history log information failed.");
        return;
    }
    if (BboxSaveBuf2Fs(devDir, kHistoryFile, line, static_cast<uint32_t>(std::strlen(line)), 1) < 0) {
        BBOX_ERR("save history log information failed");
    }
}

// Builds <path>/device-<phyId>/<name> into out, where name is tms or, when that is null, the
// current time. For phyId 3 the event directory lies below <path>/device-3.
int32_t BboxCreateExcepDir(uint32_t phyId, EXCEPTION_EVENT_TYPE event, const char *path, const char *tms, char *out,
                           uint32_t outLen)
{
    char devDir[BBOX_PATH_LEN] = {0};
    if (BboxFormatDevicePath(devDir, sizeof(devDir), path, phyId) < 0) {
        BBOX_ERR("format path[%s/device-%u] failed.", path, phyId);
        return -1;
    }
    // Read even when tms is given: the history line needs the host time, and without tms the same
    // reading also names the directory, so both show one moment.
    struct timeval tv {};
    if (BboxGetTimeOfDay(&tv) != 0) {
        BBOX_ERRNO("gettimeofday", "", errno);
        return -1;
    }
    char timeName[kTimeNameSize] = {0};
    const char *name = tms;
    if (name == nullptr) {
        // Microseconds times 1000 make nanoseconds: 250000 becomes 250000000. The cast to 64 bits
        // comes before the multiplication.
        BboxTime tm{static_cast<uint64_t>(tv.tv_sec), static_cast<uint64_t>(tv.tv_usec) * 1000};
        if (BboxTime2Str(timeName, sizeof(timeName), &tm) != 0) {
            BBOX_ERR("generate timestamp failed.");
            return -1;
        }
        name = timeName;
    }
    if (BboxFormatPath(out, outLen, devDir, name) < 0) {
        BBOX_ERR("format path[%s/%s] failed.", devDir, name);
        return -1;
    }
    if (BboxMkdirRecur(out) != 0) {
        BBOX_ERR("create dir[%s] failed.", out);
        return -1;
    }
    // Comes after the directory is made, so the history names no event whose directory could not
    // be created.
    BboxSaveHistLog(devDir, event, &tv, name);
    return 0;
}

// The raw area as bin/<name>.bin of the event directory, replacing an
// earlier one.
int32_t BboxDumpBin(const char *dir, const char *name, const uint8_t *buf, uint32_t size)
{
    char binDir[BBOX_PATH_LEN] = {0};
    if (BboxAgeAddFolder(dir, kBinFolder, binDir, sizeof(binDir)) != 0) {
        BBOX_ERR("path add failed, %s", dir);
        return -1;
    }
    char fileName[BBOX_PATH_LEN] = {0};
    if (sprintf_s(fileName, sizeof(fileName), "%s.bin", name) <= 0) {
        BBOX_ERR("gen bin filename failed, %s", name);
        return -1;
    }
    // A successful save returns the byte count, folded here into 0. The last argument 0 empties an
    // earlier file instead of appending to it.
    return BboxSaveBuf2Fs(binDir, fileName, buf, size, 0) < 0 ? -1 : 0;
}

// Returns 0 when the area was kept and parsed, or when the device had nothing to give; -1
// otherwise. The buffer is freed by its owner on each way out.
int32_t BboxProcData(uint32_t phyId, const DumpDataConfig &row, const char *dir)
{
    if (row.dataSize == 0) {
        BBOX_ERR("Invalid parameter [config->dataSize](%u).", row.dataSize);
        return -1;
    }
    // Areas reach 0xF00000 bytes (15 MiB) for bbox_ddr_dump, far too much for a thread's stack.
    AreaBuffer buf(static_cast<uint8_t *>(BboxMalloc(row.dataSize)));
    if (buf == nullptr) {
        BBOX_ERR("malloc failed.");
        return -1;
    }
    if (row.dump != nullptr) {
        int32_t ret = row.dump(phyId, row.phyOffset, row.dataSize, buf.get());
        // Nothing to dump is no failure: no bin file is written, no parser runs, and the event can
        // still end as done.
        if (ret == BBOX_DUMP_NOTHING) {
            return 0;
        }
        if (ret != 0) {
            BBOX_ERR("read data[%s] failed.", row.name);
            return -1;
        }
    }
    // The raw area is what a later look at the dump relies on: an event
    // whose area was read but could not be kept is not done.
    int32_t result = 0;
    if (BboxDumpBin(dir, row.name, buf.get(), row.dataSize) != 0) {
        BBOX_ERR("save data[%s] failed.", row.name);
        result = -1;
    }
    // The parser works from the buffer, not from the saved file, so it still runs after a failed
    // save. It gets a writable pointer, which is why the raw copy is saved first.
    if (row.parse != nullptr &&
        row.parse(row.parseType, reinterpret_cast<char *>(buf.get()), row.dataSize, dir) != 0) {
        BBOX_ERR("parse data[%s] failed.", row.name);
        result = -1;
    }
    return result;
}

}  // namespace

// Collects one bit per area type, in table order, up to the first row whose check returns nonzero.
// That row's own bit is already set, so it is still dumped and only the rows after it are dropped.
// If BboxCheckBiosStage stops a heartbeat-lost dump, ddr_sram, hdr_snapshot and bios_sram remain,
// while kernel_log and bbox_ddr_dump are left out.
uint32_t BboxGetDumpDataStatus(uint32_t phyId, const DumpDataConfig *table, uint32_t rows)
{
    uint32_t mask = 0;
    for (uint32_t i = 0; table != nullptr && i < rows; ++i) {
        if (table[i].type >= 0 && table[i].type < BBOX_DUMP_FILE_NUM) {
            // Types must stay below 32, or the shift leaves the mask.
            mask |= 1u << static_cast<uint32_t>(table[i].type);
        }
        if (table[i].check != nullptr && table[i].check(phyId) != 0) {
            BBOX_INF("[device-%u] will stop dump on [%s].", phyId, table[i].name);
            break;
        }
    }
    return mask;
}

int32_t BboxDumpExcepEvent(uint32_t phyId, const char *path, EXCEPTION_EVENT_TYPE event, const char *tms)
{
    BBOX_CHK_NULL_PTR(path, return -1);
    if (phyId >= BBOX_MAX_DEVICES) {
        BBOX_ERR("Invalid parameter [phyId](%u).", phyId);
        return -1;
    }
    const char *eventName = BboxGetEventName(event);
    BBOX_INF("[device-%u] bbox exception event(%s), dump start.", phyId, eventName);
    const DumpDataConfig *table = BboxGetDataConfig(event);
    uint32_t rows = BboxGetDataConfigSize(event);
    if (table == nullptr || rows == 0) {
        BBOX_ERR("[device-%u] event[%u] config is invalid.", phyId, static_cast<unsigned>(event));
        return -1;
    }
    uint32_t mask = BboxGetDumpDataStatus(phyId, table, rows);
    char dir[BBOX_PATH_LEN] = {0};
    if (BboxCreateExcepDir(phyId, event, path, tms, dir, sizeof(dir)) != 0) {
        BBOX_ERR("create dir[%s] failed.", dir);
        return -1;
    }
    (void)BboxWriteDoneFile(dir, STORE_STARTING);
    // Cleared by any failed area and never set again, so one failure is enough for STORE_FAILED
    // and -1.
    bool done = true;
    for (uint32_t i = 0; i < rows; ++i) {
        const DumpDataConfig &row = table[i];
        // The range test comes first, so a type outside the mask is never used as a shift count.
        if (row.type < 0 || row.type >= BBOX_DUMP_FILE_NUM || (mask & (1u << static_cast<uint32_t>(row.type))) == 0) {
            continue;
        }
        if (BboxProcData(phyId, row, dir) != 0) {
            BBOX_ERR("[device-%u] dump type[%s] failed.", phyId, row.name);
            done = false;
        } else {
            BBOX_INF("[device-%u] dump type[%s] succeed.", phyId, row.name);
        }
    }
    (void)BboxWriteDoneFile(dir, done ? STORE_DONE : STORE_FAILED);
    BBOX_INF("[device-%u] bbox exception event(%s), dump end.", phyId, eventName);
    return done ? 0 : -1;
}
