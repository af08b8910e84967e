// What the dump asks of a device before and beside its events: the status
// words that say whether later areas can be read, the head of the black-box
// DDR (event bits, record ring) and the run-time dump of a device whose OS
// runs. Every read of the head goes through the bounds-carrying view.
#include <cstring>
#include <memory>
#include <string>

#include "bbox_common.h"
#include "bbox_exception.h"
#include "bbox_log.h"
#include "bbox_mem_reader.h"
#include "bbox_rdr.h"
#include "boundsafe.h"
#include "parsers/bbox_bytes.h"
#include "parsers/bbox_rdr_layout.h"
#include "zentra_hal.h"

namespace {

constexpr uint32_t kDdrStatusOffset = 0x3D810;
constexpr uint32_t kBiosStageOffset = 0x3DE04;
constexpr uint32_t kHeadReadSize = 0x100000;
constexpr char kRuntimeLabel[] = "bbox";

// Compared with the type byte of each ring record to pick those whose date is reported.
constexpr uint32_t kOomReason = 42;

using HeadBuffer = BboxBuffer<uint8_t>;

int32_t ReadStatusWord(uint32_t phyId, uint32_t offset, const char *what)
{
    uint32_t word = 0;
    drvError_t ret = BboxDrvPcieSramRead(phyId, offset, reinterpret_cast<uint8_t *>(&word), sizeof(word));
    if (ret != DRV_ERROR_NONE) {
        BBOX_ERR("[device-%u] pcie dump %s failed with %u", phyId, what, static_cast<unsigned>(ret));
        return -1;
    }
    // Zero is the only good value. A non-zero word and a failed read both return -1, but only the
    // failed read is logged.
    return word == 0 ? 0 : -1;
}

// The first MiB of the black-box DDR with a good head magic, or null.
HeadBuffer ReadBboxHead(uint32_t phyId)
{
    // The holder owns the block, so the early returns below need no free of their own.
    HeadBuffer buf(static_cast<uint8_t *>(BboxMalloc(kHeadReadSize)));
    if (buf == nullptr) {
        BBOX_ERR("Malloc failed.");
        return nullptr;
    }
    if (BboxDmaDumpBboxData(phyId, 0, kHeadReadSize, buf.get()) != 0) {
        BBOX_ERR("read rdr data failed.");
        return nullptr;
    }
    if (!BboxDdrdumpCheck(buf.get())) {
        BboxBytes head(buf.get(), kHeadReadSize);
        BBOX_ERR("magic(0x%x) and version(0x%x) is wrong.", head.Value<uint32_t>(bbox_rdr::kTopMagic),
                 head.Value<uint32_t>(bbox_rdr::kTopVersion));
        return nullptr;
    }
    return buf;
}

// A date the device wrote names a directory: it must stay one name.
bool SafeDirName(const char *name)
{
    // "." and ".." contain no slash, so the loop below would let them through, yet they would
    // place the dump in the parent directory or above it.
    if (name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
        return false;
    }
    for (const char *p = name; *p != '\0'; ++p) {
        // Without the cast, bytes from 0x80 up could be negative, fall below 0x20 and be refused
        // as control characters.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '/' || c < 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}

int32_t BboxDumpDevFiles(uint32_t phyId, const char *path)
{
    BBOX_INF("[device-%u] bbox runtime data, dump start.", phyId);
    BboxDevFileFetch fetch = BboxGetDevFileFetch();
    // A fetch function that is not set counts as a failure, which lets BboxDumpRuntime fall back
    // to an exception dump.
    if (fetch == nullptr || fetch(static_cast<uint16_t>(phyId), path, kRuntimeLabel) != 0) {
        BBOX_ERR("[device-%u] get bbox runtime data failed by hdc channel.", phyId);
        return -1;
    }
    BBOX_INF("[device-%u] bbox runtime data, dump end.", phyId);
    return 0;
}

int32_t BboxDumpDevEvent(uint32_t phyId, const char *path)
{
    uint16_t event = DEVICE_EVENT_NONE;
    char tms[32] = {0};
    int32_t ret = BboxCheckDevEvent(phyId, &event, tms, sizeof(tms));
    if (ret != 0 || event == DEVICE_EVENT_MAX) {
        BBOX_ERR("[device-%u] check event failed with %d", phyId, ret != 0 ? ret : static_cast<int>(event));
        return -1;
    }
    // Tests one bit of the mask; other events may be set and still end here with success, as only
    // the out-of-memory event is dumped.
    if ((event & DEVICE_EVENT_OOM_TRIGGER) == 0) {
        return 0;
    }
    // An empty buffer means no matching record was found. A null name is then passed on, as for a
    // refused name, and host time is used.
    const char *name = tms[0] != '\0' ? tms : nullptr;
    if (name != nullptr && !SafeDirName(name)) {
        BBOX_WAR("[device-%u] oom record date is not a directory name, host time used.", phyId);
        name = nullptr;
    }
    if (BboxDumpExcepEvent(phyId, path, EVENT_OOM, name) != 0) {
        BBOX_ERR("[device-%u] dump oom event data failed.", phyId);
        return -1;
    }
    return 0;
}

}  // namespace

int32_t BboxCheckDdrStatus(uint32_t phyId)
{
    return ReadStatusWord(phyId, kDdrStatusOffset, "ddr status");
}

int32_t BboxCheckBiosStage(uint32_t phyId)
{
    return ReadStatusWord(phyId, kBiosStageOffset, "bootup stage");
}

// Boot status is asked first, so the DDR head is read only from a device that has finished
// booting. A good head with no records also returns -1.
int32_t BboxCheckBboxDdr(uint32_t phyId)
{
    unsigned int boot = 0;
    int ret = drvGetDeviceBootStatus(phyId, &boot);
    if (ret != 0) {
        BBOX_ERR("[device-%u] get boot status failed with %u.", phyId, static_cast<unsigned>(ret));
        return -1;
    }
    if (boot != DRV_BOOT_STATUS_FINISHED) {
        return -1;
    }
    HeadBuffer head = ReadBboxHead(phyId);
    if (head == nullptr) {
        return -1;
    }
    return BboxBytes(head.get(), kHeadReadSize).Value<uint8_t>(bbox_rdr::kLogNum) != 0 ? 0 : -1;
}

// Walks the record ring from oldest to newest and writes the date of the last matching record.
// With no match it returns 0 and leaves tms untouched, so the caller must pass it in already
// empty, as BboxDumpDevEvent does.
int32_t BboxGetDeviceLogTms(const void *head, uint32_t headLen, char *tms, int32_t len)
{
    BBOX_CHK_NULL_PTR(head, return -1);
    BBOX_CHK_NULL_PTR(tms, return -1);
    if (len <= 0) {
        BBOX_ERR("Invalid parameter [len](%d).", len);
        return -1;
    }
    BboxBytesT<const uint8_t> bytes(static_cast<const uint8_t *>(head), headLen);
    uint8_t logNum = 0;
    uint8_t next = 0;
    if (!bytes.U8(bbox_rdr::kLogNum, &logNum) || !bytes.U8(bbox_rdr::kLogNextValid, &next)) {
        BBOX_ERR("rdr head too short(%u).", headLen);
        return -1;
    }
    // Both numbers come from the device and are brought into range before use. In a ring of 8,
    // logNum 3 reads slots 0 to 2; logNum 8 with next 10 starts at slot 2 and wraps through 7 to
    // slots 0 and 1.
    uint32_t count = logNum < BBOX_RDR_LOG_NUM ? logNum : BBOX_RDR_LOG_NUM;
    uint32_t index = logNum < BBOX_RDR_LOG_NUM ? 0 : next % BBOX_RDR_LOG_NUM;
    for (uint32_t n = 0; n < count; ++n, index = (index + 1) % BBOX_RDR_LOG_NUM) {
        uint64_t rec = bbox_rdr::kLogBuffer + static_cast<uint64_t>(index) * bbox_rdr::kLogRecordLen;
        uint8_t eType = 0;
        // Type and date are checked against headLen for each record, so a short head ends in -1
        // instead of a read past its end.
        if (!bytes.U8(rec + bbox_rdr::kRecordEType, &eType) ||
            !bytes.Has(rec + bbox_rdr::kRecordDate, bbox_rdr::kDateLen)) {
            BBOX_ERR("rdr head too short(%u).", headLen);
            return -1;
        }
        if (eType != kOomReason) {
            continue;
        }
        std::string date = bytes.Text(rec + bbox_rdr::kRecordDate, bbox_rdr::kDateLen);
        // Three zeros follow the device's date, so a date of 20 characters needs len of at least
        // 24. There is no break after it: a later match overwrites this one, and the newest wins.
        if (snprintf_s(tms, static_cast<size_t>(len), static_cast<size_t>(len) - 1, "%s000", date.c_str()) < 0) {
            BBOX_ERR("snprintf_s failed.");
            return -1;
        }
    }
    return 0;
}

int32_t BboxCheckDevEvent(uint32_t phyId, uint16_t *event, char *tms, int32_t len)
{
    BBOX_CHK_NULL_PTR(event, return -1);
    BBOX_CHK_NULL_PTR(tms, return -1);
    HeadBuffer head = ReadBboxHead(phyId);
    if (head == nullptr) {
        return -1;
    }
    *event = BboxBytes(head.get(), kHeadReadSize).Value<uint16_t>(bbox_rdr::kLogEventFlag);
    return BboxGetDeviceLogTms(head.get(), kHeadReadSize, tms, len);
}

// Runs for the master device alone; another id returns 0 with nothing dumped, so 0 doesn't prove
// that files exist.
int32_t BboxDumpRuntime(uint32_t phyId, const char *path, BBOX_DUMP_MODE mode)
{
    BBOX_CHK_NULL_PTR(path, return -1);
    uint32_t master = 0;
    drvError_t ret = BboxDrvGetMasterDevId(phyId, &master);
    if (ret != DRV_ERROR_NONE) {
        BBOX_ERR("[device-%u] get masterid failed with %u", phyId, static_cast<unsigned>(ret));
        return -1;
    }
    if (master != phyId) {
        return 0;
    }
    int32_t result = 0;
    // The exception dump runs only if fetching the files failed, and its success makes up for
    // that: result becomes -1 only when both fail.
    if (BboxDumpDevFiles(phyId, path) != 0 && BboxDumpExcepEvent(phyId, path, EVENT_HDC_EXCEPTION, nullptr) != 0) {
        result = -1;
    }
    // Runs even after a failure above, so one lost step doesn't cost the other's data; result
    // keeps the earlier -1.
    if ((mode == BBOX_DUMP_MODE_ALL || mode == BBOX_DUMP_MODE_FORCE) && BboxDumpDevEvent(phyId, path) != 0) {
        result = -1;
    }
    return result;
}
