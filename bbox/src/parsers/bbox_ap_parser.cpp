// The OS (AP) area parser. The area is read through its byte view; a
// register copy is dumped only when its device address translates into the
// area and every byte of it lies inside the bytes handed in.
#include <string>

#include "bbox_ap.h"
#include "bbox_common.h"
#include "bbox_fs.h"
#include "bbox_log.h"
#include "bbox_rdr.h"
#include "parsers/bbox_bytes.h"

namespace {

constexpr char kOsInfo[] = "os_info.txt";
constexpr char kRegsDir[] = "regs";
constexpr char kResetRegs[] = "reset_regs.txt";
constexpr size_t kTextSize = 256;

// ApRootInfo field offsets.
constexpr uint32_t kDumpMagic = 0;
constexpr uint32_t kVersion = 4;
constexpr uint32_t kDeviceNum = 8;
// Only printed. Unlike the device count it never bounds a loop, so BboxDdrCheckAp doesn't limit
// it.
constexpr uint32_t kCpuNum = 12;
constexpr uint32_t kEndMagic = 20;
constexpr uint32_t kCurDevid = 24;
constexpr uint32_t kCurExcepid = 28;
constexpr uint32_t kCurEType = 32;
constexpr uint32_t kCurCoreid = 33;
constexpr uint32_t kEventFlag = 56;
constexpr uint32_t kLogNum = 58;
constexpr uint32_t kLogNext = 59;
// Start of a ring of 40-byte records. In each, the device is at 0, the exception code at 4, the
// reason byte at 8, the core byte at 9 and the date text at 12, ending at 37.
constexpr uint32_t kLogBuffer = 60;
constexpr uint32_t kLogRecordLen = 40;
constexpr uint32_t kLogDateLen = 25;
constexpr uint32_t kMapAddr = 464;
constexpr uint32_t kAreaLen = 480;
constexpr uint32_t kRegionsNum = 484;
// Start of the register table, 40 bytes an entry: name at 0, size at 12, base at 16 and, at 32,
// the device address of the saved copy.
constexpr uint32_t kRegsInfo = 488;
constexpr uint32_t kRegsInfoLen = 40;
constexpr uint32_t kRegNameLen = 12;

struct ApArea : BboxFields {
    // Each device owns BBOX_AP_REGION_MAX entries even if fewer are in use, so the stride must be
    // that maximum and not the region count. The cast makes the sum 64-bit before it is
    // multiplied.
    uint64_t Region(uint32_t dev, uint32_t reg) const
    {
        return kRegsInfo + (static_cast<uint64_t>(dev) * BBOX_AP_REGION_MAX + reg) * kRegsInfoLen;
    }
    // The count comes from the dump. Without the limit, a large value would run on into the next
    // device's entries and then past the table.
    uint32_t RegionCount() const
    {
        uint32_t n = U32(kRegionsNum);
        return n < BBOX_AP_REGION_MAX ? n : BBOX_AP_REGION_MAX;
    }
};

// The name lookups can give null, and printing null with %s is undefined.
const char *NameOr(const char *name)
{
    return name != nullptr ? name : "UNKNOWN";
}

// The device limit matters later: BboxApRegsDump loops up to the raw count and relies on this test
// having passed.
bool BboxDdrCheckAp(const ApArea &ap)
{
    return ap.U32(kDumpMagic) == BBOX_AP_DUMP_MAGIC && ap.U32(kEndMagic) == BBOX_AP_END_MAGIC &&
           ap.U32(kDeviceNum) <= BBOX_AP_DEVICE_MAX;
}

void BboxApBaseInfoDump(const ApArea &ap, const char *logPath, BboxDataInfo *text)
{
    if (BboxDataPrint(text,
                      "basic info:\n==================================================\nversion\t\t0x%lx\n"
                      "device num\t0x%x\ncpu num\t\t0x%x\n\ncurrent info:\n"
                      "==================================================\ndevice id\t0x%x\nexcep id\t0x%x\n"
                      "excep type\t0x%x\ncore id\t\t0x%x\n",
                      static_cast<unsigned long>(ap.U32(kVersion)), ap.U32(kDeviceNum), ap.U32(kCpuNum),
                      ap.U32(kCurDevid), ap.U32(kCurExcepid), static_cast<unsigned>(ap.U8(kCurEType)),
                      static_cast<unsigned>(ap.U8(kCurCoreid))) != 0) {
        // A failed print drops this block only. The buffer is reset because BBoxApInfoDump goes on
        // to use it for the next block.
        BBOX_ERR("print ap base info failed");
        (void)BboxDataReinit(text);
        return;
    }
    (void)BboxDataSave2FS(text, logPath, kOsInfo);
}

void BboxApLogInfoDump(const ApArea &ap, const char *logPath, BboxDataInfo *text)
{
    uint8_t logNum = ap.U8(kLogNum);
    // The event flag is 16 bits wide, but the 32-bit read at 56 also takes in the log count at 58
    // and the next index at 59, so the mask removes them.
    if (BboxDataPrint(text,
                      "\nlog info (UTC time):\n==================================================\n"
                      "event flag\t%u\nlog num\t\t%u\n",
                      static_cast<unsigned>(ap.U32(kEventFlag) & 0xFFFF), static_cast<unsigned>(logNum)) != 0) {
        BBOX_ERR("print ap log info failed");
        (void)BboxDataReinit(text);
        return;
    }
    (void)BboxDataSave2FS(text, logPath, kOsInfo);
    uint32_t count = logNum < BBOX_AP_LOG_NUM ? logNum : BBOX_AP_LOG_NUM;
    // While the ring isn't full, the records start at slot 0. Once it is, the next slot to be
    // written holds the oldest record, so starting there prints them in time order. With 4 slots
    // and a next index of 2, the order is 2, 3, 0, 1. The modulo keeps a bad index from the dump
    // inside the ring.
    uint32_t slot = logNum < BBOX_AP_LOG_NUM ? 0 : ap.U8(kLogNext) % BBOX_AP_LOG_NUM;
    for (uint32_t k = 0; k < count; ++k, slot = (slot + 1) % BBOX_AP_LOG_NUM) {
        uint64_t rec = kLogBuffer + static_cast<uint64_t>(slot) * kLogRecordLen;
        std::string date = ap.bytes.Text(rec + 12, kLogDateLen);
        if (BboxDataPrint(text,
                          "system exception code[0x%08X]: Device[%d], ModuleName[%s], ExceptionReason[%s], "
                          "TimeStamp [%s].\n",
                          ap.U32(rec + 4), static_cast<int>(ap.U32(rec)), NameOr(BboxGetCoreName(ap.U8(rec + 9))),
                          NameOr(BboxGetRebootReason(ap.U8(rec + 8))), date.c_str()) != 0) {
            BBOX_ERR("print ap log item failed");
            (void)BboxDataReinit(text);
            return;
        }
        (void)BboxDataSave2FS(text, logPath, kOsInfo);
    }
}

void BboxApRegsInfoDump(const ApArea &ap, const char *logPath, BboxDataInfo *text)
{
    // Prints the count as stored, while the loop below uses the limited one, so fewer entries than
    // announced may follow.
    if (BboxDataPrint(text, "\nregister: \t%u\n==================================================\n",
                      ap.U32(kRegionsNum)) != 0) {
        BBOX_ERR("print regs info failed");
        (void)BboxDataReinit(text);
        return;
    }
    (void)BboxDataSave2FS(text, logPath, kOsInfo);
    for (uint32_t r = 0; r < ap.RegionCount(); ++r) {
        // Lists the entries of device 0 only; BboxApRegsDump goes through all devices.
        uint64_t reg = ap.Region(0, r);
        std::string name = ap.bytes.Text(reg, kRegNameLen);
        if (BboxDataPrint(text, "reg_name\t%s\nreg_size\t0x%x\nreg_base\t0x%llx\n", name.c_str(), ap.U32(reg + 12),
                          static_cast<unsigned long long>(ap.U64(reg + 16))) != 0) {
            BBOX_ERR("print regs item failed");
            (void)BboxDataReinit(text);
            return;
        }
        (void)BboxDataSave2FS(text, logPath, kOsInfo);
    }
}

void BBoxApInfoDump(const ApArea &ap, const char *logPath)
{
    BboxDataInfo text{};
    if (BboxDataInit(&text, kTextSize) != 0) {
        BBOX_ERR("BboxDataInit ap info buf failed.");
        return;
    }
    BboxApBaseInfoDump(ap, logPath, &text);
    BboxApLogInfoDump(ap, logPath, &text);
    BboxApRegsInfoDump(ap, logPath, &text);
    (void)BboxDataClear(&text);
}

// The area byte a device address maps to, with the bytes the area has
// from there; false for an address outside the area.
bool BboxRdrApVaddrConvert(const ApArea &ap, uint64_t vaddr, uint64_t *off, uint64_t *left)
{
    // Both values come from the dump, so areaLen may be larger than the bytes at hand and the
    // caller has to check against the real size. Testing vaddr against base first keeps the
    // subtraction from wrapping. With base 0x1000 and length 0x100, 0x1040 gives offset 0x40 with
    // 0xC0 left, while base itself is refused.
    uint64_t base = ap.U64(kMapAddr);
    uint64_t areaLen = ap.U32(kAreaLen);
    if (vaddr <= base || vaddr - base > areaLen) {
        return false;
    }
    *off = vaddr - base;
    *left = areaLen - *off;
    return true;
}

void BboxApPmuRegsDump(BboxConstBytes regs, const char *path, uint32_t devid)
{
    BboxDataInfo text{};
    if (BboxDataInit(&text, kTextSize) != 0) {
        BBOX_ERR("BboxDataInit pmu regs buf failed.");
        return;
    }
    // The finished line has the form "pmu-0[3]: 0a0b0c", with the device, the byte count and the
    // bytes in hex. It is saved only once complete, so a failed print leaves no partial line in
    // the file.
    if (BboxDataPrint(&text, "pmu-%u[%u]: ", devid, static_cast<uint32_t>(regs.Size())) != 0) {
        BBOX_ERR("BboxDataPrint pmu regs key failed");
        (void)BboxDataClear(&text);
        return;
    }
    // An empty region still ends its line.
    if (regs.Empty() && BboxDataPrint(&text, "\n") != 0) {
        (void)BboxDataClear(&text);
        return;
    }
    for (size_t i = 0; i < regs.Size(); ++i) {
        uint8_t b = 0;
        (void)regs.U8(i, &b);
        // The last byte brings the line end with it, which is why an empty region needs the
        // separate print above.
        if (BboxDataPrint(&text, i + 1 == regs.Size() ? "%02x\n" : "%02x", static_cast<unsigned>(b)) != 0) {
            BBOX_ERR("BboxDataPrint pmu regs value failed");
            (void)BboxDataClear(&text);
            return;
        }
    }
    (void)BboxDataSave2FS(&text, path, kResetRegs);
    (void)BboxDataClear(&text);
}

void BboxApRegDump(const ApArea &ap, const char *path, uint32_t devid, uint32_t regid)
{
    uint64_t reg = ap.Region(devid, regid);
    std::string name = ap.bytes.Text(reg, kRegNameLen);
    uint32_t size = ap.U32(reg + 12);
    uint64_t off = 0;
    uint64_t left = 0;
    // The conversion comes first because it sets off. off is at most the 32-bit area length and
    // size is 32-bit too, so their 64-bit sum can't wrap. Only names starting with "pmu" are
    // dumped; a name shorter than three characters never matches.
    if (!BboxRdrApVaddrConvert(ap, ap.U64(reg + 32), &off, &left) || off + size >= ap.bytes.Size() ||
        name.compare(0, 3, "pmu") != 0) {
        return;
    }
    BboxConstBytes regs;
    if (ap.bytes.Sub(off, size, &regs)) {
        BboxApPmuRegsDump(regs, path, devid);
    }
}

void BboxApRegsDump(const ApArea &ap, const char *logPath)
{
    char regsPath[BBOX_PATH_LEN] = {0};
    // The folder must exist before the loop, as every region is saved into it.
    if (BboxAgeAddFolder(logPath, kRegsDir, regsPath, sizeof(regsPath)) != 0) {
        BBOX_ERR("add path[%s] fail", kRegsDir);
        return;
    }
    uint32_t devices = ap.U32(kDeviceNum);
    // All devices write to the same reset_regs.txt, and the device number in each line tells them
    // apart.
    for (uint32_t d = 0; d < devices; ++d) {
        for (uint32_t r = 0; r < ap.RegionCount(); ++r) {
            BboxApRegDump(ap, regsPath, d, r);
        }
    }
}

}  // namespace

void BboxDdrdumpAp(const void *ap, uint32_t len, const char *logPath)
{
    BBOX_CHK_NULL_PTR(ap, return);
    BBOX_CHK_NULL_PTR(logPath, return);
    // The root block must be complete before any field is read, including the magic words tested
    // next.
    if (len < BBOX_AP_ROOT_SIZE) {
        BBOX_ERR("Invalid parameter [len](%u).", len);
        return;
    }
    ApArea area{{BboxConstBytes(static_cast<const uint8_t *>(ap), len)}};
    if (!BboxDdrCheckAp(area)) {
        BBOX_INF("data is invalid. magic(0x%x) version(0x%x) end magic(0x%x) deviceNum(%u)", area.U32(kDumpMagic),
                 area.U32(kVersion), area.U32(kEndMagic), area.U32(kDeviceNum));
        return;
    }
    // The two dumps don't depend on each other: if the text report fails, the register copies are
    // still written.
    BBoxApInfoDump(area, logPath);
    BboxApRegsDump(area, logPath);
}
