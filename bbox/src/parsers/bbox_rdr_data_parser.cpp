// The RDR image parser and the parse entries of the dumped areas. Nothing
// here decodes fields of a record: it finds byte ranges, checks magics and
// lengths, and names the table. Every range taken from the image is checked
// against the image (or the area it lies in) before it is handed on; an
// area that the head says runs past the image is cut to the image.
#include <string>

#include "bbox_ap.h"
#include "bbox_common.h"
#include "bbox_fs.h"
#include "bbox_klog.h"
#include "bbox_log.h"
#include "bbox_plaintext.h"
#include "bbox_rdr.h"
#include "boundsafe.h"
#include "parsers/bbox_bytes.h"
#include "parsers/bbox_rdr_layout.h"

namespace {

constexpr char kBboxInfo[] = "bbox_info.txt";
// Size of the text buffer in which the sections of the info file are put together before each is
// saved.
constexpr size_t kInfoTextSize = 1024;

// RdrHead field offsets.
using bbox_rdr::kDateLen;
using bbox_rdr::kLogBuffer;
using bbox_rdr::kLogInfo;
using bbox_rdr::kLogRecordLen;
using bbox_rdr::kTopMagic;
using bbox_rdr::kTopVersion;
constexpr uint32_t kTopAreaNumber = 8;
constexpr uint32_t kTopProductName = 16;
constexpr uint32_t kBase = 32;
constexpr uint32_t kAreaInfo = 2584;
constexpr uint32_t kAreaInfoLen = 16;

using View = BboxFields;

struct AreaEntry {
    // A device address, not a position in the image; AreaPosition turns it into one.
    uint64_t offset;
    uint32_t length;
    uint8_t coreid;
};

AreaEntry AreaAt(const View &head, uint32_t i)
{
    // Entries are 16 bytes: address at 0, length at 8, core id at 12. Entry 2 starts at 2584 + 32
    // = 2616, so its length is at 2624 and its core id at 2628.
    uint64_t at = kAreaInfo + static_cast<uint64_t>(i) * kAreaInfoLen;
    return AreaEntry{head.U64(at), head.U32(at + 8), head.U8(at + 12)};
}

// The device address that maps to image byte 4096: the first OS area's.
uint64_t ApBase(const View &head)
{
    // Returns 0 if no entry belongs to the OS core; callers take 0 as "no base" and give up.
    for (uint32_t i = 0; i < BBOX_RDR_AREA_NUM; ++i) {
        AreaEntry a = AreaAt(head, i);
        if (a.coreid == BBOX_OS) {
            return a.offset;
        }
    }
    return 0;
}

// Image position of an area that lies above the AP base and starts inside
// the image; false for any other area.
bool AreaPosition(const AreaEntry &a, uint64_t apBase, uint32_t len, uint64_t *pos)
{
    // The order matters: the address and len tests come first so that neither subtraction can
    // wrap. An area 0x2000 above the base lands 8192 bytes behind BBOX_RDR_AP_OFFSET. The OS area
    // that set the base is itself refused, as its offset equals apBase. The area's length is not
    // looked at, so callers must bound it themselves.
    if (!BboxCoreIdValid(a.coreid) || a.offset <= apBase || len < BBOX_RDR_AP_OFFSET ||
        a.offset - apBase >= len - BBOX_RDR_AP_OFFSET) {
        return false;
    }
    *pos = BBOX_RDR_AP_OFFSET + (a.offset - apBase);
    return true;
}

// The name lookups can give null, which must not reach a %s.
const char *NameOr(const char *name)
{
    return name != nullptr ? name : "UNKNOWN";
}

int32_t SaveSection(BboxDataInfo *text, const char *logPath)
{
    return BboxDataSave2FS(text, logPath, kBboxInfo);
}

int32_t BboxDdrdumpTopHead(const View &head, const char *logPath, BboxDataInfo *text)
{
    std::string product = head.bytes.Text(kTopProductName, 16);
    if (BboxDataPrint(text,
                      "product info:\n==================================================\nproduct version\t 0x%x\n"
                      "product name\t %s\narea number\t 0x%x\n",
                      head.U32(kTopVersion), product.c_str(), head.U32(kTopAreaNumber)) != 0) {
        // The caller goes on to the next section with this same text buffer, so it is reset after
        // a failed print.
        BBOX_ERR("BboxDataPrint top head info failed");
        (void)BboxDataReinit(text);
        return -1;
    }
    return SaveSection(text, logPath);
}

int32_t BboxDdrdumpBaseInfo(const View &head, const char *logPath, BboxDataInfo *text)
{
    // Field positions count from kBase: the module name is 16 bytes at 64, the description 48
    // bytes at 80 and the date at 20. The core id at 13 is printed before the exception type at
    // 12, so the output order differs from the order in the image.
    std::string module = head.bytes.Text(kBase + 64, 16);
    std::string desc = head.bytes.Text(kBase + 80, 48);
    std::string date = head.bytes.Text(kBase + 20, kDateLen);
    if (BboxDataPrint(text,
                      "\ncurrent info:\n==================================================\nexcepid\t\t 0x%x\n"
                      "dev\t\t 0x%x\narg\t\t 0x%x\ncore\t\t 0x%x\neType\t\t 0x%x\nmodule\t\t %s\ndesc\t\t %s\n"
                      "date\t\t %s UTC\n",
                      head.U32(kBase), head.U32(kBase + 4), head.U32(kBase + 8),
                      static_cast<unsigned>(head.U8(kBase + 13)), static_cast<unsigned>(head.U8(kBase + 12)),
                      module.c_str(), desc.c_str(), date.c_str()) != 0) {
        BBOX_ERR("BboxDataPrint base info failed");
        (void)BboxDataReinit(text);
        return -1;
    }
    return SaveSection(text, logPath);
}

// Prints one slot of the log ring: a type word, then the exception's details from byte 4 on. The
// type picks the sentence.
int32_t BboxDdrdumpLogRecord(const View &head, uint64_t rec, const char *logPath, BboxDataInfo *text)
{
    uint32_t type = head.U32(rec);
    uint64_t info = rec + 4;
    uint32_t devid = head.U32(info);
    uint32_t excepid = head.U32(info + 4);
    uint8_t eType = head.U8(info + 8);
    uint8_t coreid = head.U8(info + 9);
    uint32_t arg = head.U32(info + 12);
    std::string date = head.bytes.Text(info + 16, kDateLen);
    int32_t ret;
    switch (type) {
        case RDR_RECORD_DEFINE_EXCEPTION:
        case RDR_RECORD_RESET_EXCEPTION:
            // Both kinds take the same arguments and differ only in the wording, so the two format
            // strings must keep the same conversions in the same order.
            ret = BboxDataPrint(text,
                                type == RDR_RECORD_DEFINE_EXCEPTION
                                    ? "system exception code[0x%08X]: Device[%d], ModuleName[%s], "
                                      "ExceptionReason[%s], TimeStamp [%s].\n"
                                    : "system recovery code[0x%08X]: Device[%d], ModuleName[%s], "
                                      "ExceptionReason[%s], TimeStamp [%s].\n",
                                excepid, static_cast<int>(devid), NameOr(BboxGetCoreName(coreid)),
                                NameOr(BboxGetRebootReason(eType)), date.c_str());
            break;
        case RDR_RECORD_UNDEFINE_EXCEPTION:
            ret = BboxDataPrint(text,
                                "system undefined exception code[0x%08X]: Device[%d], Arg[0x%x], TimeStamp[%s].\n",
                                excepid, static_cast<int>(devid), arg, date.c_str());
            break;
        default:
            // A slot of another type prints nothing and is no failure; otherwise one odd slot
            // would end the listing in BboxDdrdumpLogInfo.
            return 0;
    }
    if (ret != 0) {
        BBOX_ERR("save log(%d) failed", static_cast<int>(type));
        (void)BboxDataReinit(text);
        return -1;
    }
    return SaveSection(text, logPath);
}

int32_t BboxDdrdumpLogInfo(const View &head, const char *logPath, BboxDataInfo *text)
{
    uint8_t logNum = head.U8(kLogInfo + 2);
    // The word at kLogInfo also covers the bytes at +2 and +3, which are read separately as record
    // count and slot, so only its low 16 bits are shown as the event flag.
    if (BboxDataPrint(text,
                      "\nlog info (UTC time):\n==================================================\n"
                      "event flag\t %u\nlog num\t\t %u\n",
                      static_cast<unsigned>(head.U32(kLogInfo) & 0xFFFF), static_cast<unsigned>(logNum)) != 0) {
        BBOX_ERR("BboxDataPrint rdr log info failed");
        (void)BboxDataReinit(text);
        return -1;
    }
    (void)SaveSection(text, logPath);
    // Until the ring has filled up, the records lie from slot 0 on. After that, every slot is
    // printed, starting at the one named by the byte at +3. In a ring of 10 slots with a start of
    // 3, the order is 3 to 9, then 0 to 2. The modulo keeps a start value from the image inside
    // the ring.
    uint32_t count = logNum < BBOX_RDR_LOG_NUM ? logNum : BBOX_RDR_LOG_NUM;
    uint32_t slot = logNum < BBOX_RDR_LOG_NUM ? 0 : head.U8(kLogInfo + 3) % BBOX_RDR_LOG_NUM;
    for (uint32_t k = 0; k < count; ++k, slot = (slot + 1) % BBOX_RDR_LOG_NUM) {
        if (BboxDdrdumpLogRecord(head, kLogBuffer + static_cast<uint64_t>(slot) * kLogRecordLen, logPath, text) != 0) {
            return -1;
        }
    }
    return 0;
}

// Lists the area table as the head gives it, without checking that an area lies in the image. It
// has its own text buffer, and after a successful init every path runs through the clear at the
// end, so leave the loop with break and not with return.
int32_t BboxDdrdumpAreaInfo(const View &head, const char *logPath)
{
    BboxDataInfo text{};
    if (BboxDataInit(&text, kInfoTextSize) != 0) {
        BBOX_ERR("BboxDataInit areas info failed.");
        return -1;
    }
    int32_t ret = 0;
    if (BboxDataPrint(&text, "\narea info:\n==================================================\n") != 0) {
        BBOX_ERR("BboxDataPrint areas info failed");
        ret = -1;
    } else {
        (void)SaveSection(&text, logPath);
    }
    // The test of ret skips the loop when the heading could not be printed.
    for (uint32_t i = 0; i < BBOX_RDR_AREA_NUM && ret == 0; ++i) {
        AreaEntry a = AreaAt(head, i);
        // Entries whose core id is not valid are left out; they do not end the list, as valid ones
        // may follow.
        if (!BboxCoreIdValid(a.coreid)) {
            continue;
        }
        const char *name = BboxGetCoreName(a.coreid);
        if (BboxDataPrint(&text, "%-15s\t offset:0x%llx\t length:0x%x\n", name != nullptr ? name : "(null)",
                          static_cast<unsigned long long>(a.offset), a.length) != 0) {
            BBOX_ERR("BboxDataPrint areas item failed");
            ret = -1;
            break;
        }
        (void)SaveSection(&text, logPath);
    }
    (void)BboxDataClear(&text);
    return ret;
}

// ---------------------------------------------------------------- module areas

int32_t RunTable(const char *logPath, uint32_t type, BboxBytes data)
{
    // An empty range still goes to the interpreter, which refuses it at its
    // first output element; a null pointer would be taken for a bad call.
    static uint8_t empty = 0;
    // The size passed on is the range's own, so for an empty range it is 0 and the stand-by byte
    // only supplies a non-null address.
    return BboxPlaintextData(logPath, type, data.Data() != nullptr ? data.Data() : &empty,
                             static_cast<uint32_t>(data.Size()));
}

// Module areas are told apart by this word, and it decides which layout the functions below read.
uint32_t FirstWord(BboxBytes area)
{
    uint32_t magic = 0;
    (void)area.U32(0, &magic);
    return magic;
}

// Finds exception id, offset and length of block b in one of three layouts, chosen by the area's
// first word. False means an unknown layout or a field outside the area. The offset and length are
// only read here; DumpData checks them against the area.
bool BboxParseDdrDumpInfo(uint32_t b, BboxBytes area, DdrDumpInfo *info)
{
    if (b >= BBOX_BLOCK_MAX) {
        BBOX_ERR("Invalid parameter [bIndex](%d).", static_cast<int>(b));
        return false;
    }
    *info = DdrDumpInfo{};
    switch (FirstWord(area)) {
        case BBOX_PROXY_CTRL_MAGIC: {
            // Two tables run side by side: 12-byte block entries from byte 8, and 40-byte entries
            // from byte 80 with the exception id at 16. For b = 2 the block entry is at 32 and the
            // id at 80 + 80 + 16 = 176.
            uint64_t blockInfo = 8 + static_cast<uint64_t>(b) * 12;
            uint32_t ctrl = 0;
            info->isStartUp = 0;
            bool ok = area.U32(80 + static_cast<uint64_t>(b) * 40 + 16, &info->excepId) &&
                      area.U32(blockInfo, &ctrl) && area.U32(blockInfo + 4, &info->offset) &&
                      area.U32(blockInfo + 8, &info->len);
            // Only the low 16 bits of the control word hold the block type.
            info->isStartUp = (ctrl & 0xFFFF) == BLOCK_TYPE_STARTUP ? 1 : 0;
            return ok;
        }
        case BBOX_MODULE_CTRL_MAGIC: {
            // Entries are 32 bytes from byte 8. For b = 1 the entry starts at 40, with the id at
            // 56, the offset at 60 and the length at 68.
            uint64_t block = 8 + static_cast<uint64_t>(b) * 32;
            return area.U32(block + 16, &info->excepId) && area.U32(block + 20, &info->offset) &&
                   area.U32(block + 28, &info->len);
        }
        case BBOX_MODULE_INFO_MAGIC:
            // This layout describes a single block at fixed positions, so b plays no part;
            // BboxGetBlockNum answers 1 for it.
            return area.U32(40, &info->excepId) && area.U32(56, &info->offset) && area.U32(60, &info->len);
        default:
            return false;
    }
}

// The count byte comes from the image and is capped at BBOX_BLOCK_MAX, so DumpData asks only for
// block numbers that BboxParseDdrDumpInfo accepts. An unknown magic gives 0 blocks, and so a dump
// that does nothing.
uint32_t BboxGetBlockNum(BboxBytes area)
{
    uint32_t magic = FirstWord(area);
    if (magic == BBOX_PROXY_CTRL_MAGIC || magic == BBOX_MODULE_CTRL_MAGIC) {
        uint8_t n = 0;
        (void)area.U8(4, &n);
        return n < BBOX_BLOCK_MAX ? n : BBOX_BLOCK_MAX;
    }
    return magic == BBOX_MODULE_INFO_MAGIC ? 1 : 0;
}

int32_t DumpData(const char *logPath, uint8_t coreid, BboxBytes area)
{
    uint32_t blocks = BboxGetBlockNum(area);
    int32_t ret = 0;
    // A block whose table fails makes the result -1, but the blocks after it are still dumped.
    for (uint32_t b = 0; b < blocks; ++b) {
        DdrDumpInfo info{};
        // A start-up block is dumped whatever its exception id, while a normal one needs an id
        // that passes BboxCheckExcepId. Empty blocks and those reaching outside the area are
        // skipped without an error. The range test here is also why the result of Sub below can be
        // dropped.
        if (!BboxParseDdrDumpInfo(b, area, &info) || (info.isStartUp == 0 && !BboxCheckExcepId(info.excepId)) ||
            info.len == 0 || !area.Has(info.offset, info.len)) {
            continue;
        }
        // The block's kind picks the table, so one area can use both the start-up and the normal
        // table of its core.
        uint32_t table = BboxPlaintextGetType(coreid, info.isStartUp != 0 ? STARTUP_DATA_TYPE : NORMAL_DATA_TYPE);
        BboxPlaintextHeader(logPath, table, area.Data(), static_cast<uint32_t>(area.Size()), b);
        BboxBytes block;
        (void)area.Sub(info.offset, info.len, &block);
        if (RunTable(logPath, table, block) != 0) {
            ret = -1;
        }
    }
    return ret;
}

// Areas with a proxy or module-info head are dumped block by block. Without such a head only
// BBOX_LPM is parsed, its whole area going to one table; the other cores yield nothing and still
// return 0.
int32_t BboxDdrdumpGetRmodule(const char *logPath, uint8_t coreid, BboxBytes area)
{
    uint32_t magic = FirstWord(area);
    if (magic == BBOX_PROXY_CTRL_MAGIC || magic == BBOX_MODULE_INFO_MAGIC) {
        return DumpData(logPath, coreid, area);
    }
    if (coreid == BBOX_LPM) {
        return RunTable(logPath, PLAINTEXT_TABLE_LPM_START, area);
    }
    return 0;
}

// Differs from BboxDdrdumpGetRmodule in two ways: a module-info head is read as one range, with
// its offset at 12 and length at 16, and an area with no known magic goes to the core's table
// whole instead of being passed over.
int32_t BboxDdrdumpGetLmodule(const char *logPath, uint8_t coreid, BboxBytes area)
{
    uint32_t magic = FirstWord(area);
    if (magic == BBOX_MODULE_CTRL_MAGIC) {
        return DumpData(logPath, coreid, area);
    }
    uint32_t table = BboxPlaintextGetType(coreid, NORMAL_DATA_TYPE);
    if (magic == BBOX_MODULE_INFO_MAGIC) {
        uint32_t infoOffset = 0;
        uint32_t infoLen = 0;
        BboxBytes info;
        // A missing, empty or outlying range means nothing to parse, not a failure.
        if (!area.U32(12, &infoOffset) || !area.U32(16, &infoLen) || infoLen == 0 ||
            !area.Sub(infoOffset, infoLen, &info)) {
            return 0;
        }
        return RunTable(logPath, table, info);
    }
    return RunTable(logPath, table, area);
}

// The area holds two equal parts: the first goes the way of an ordinary module, the second to a
// table of its own. With an odd size the last byte belongs to neither: 101 bytes give 0 to 49 and
// 50 to 99. Both parts are run before the results are looked at, so a failure in the first does
// not hide the second.
int32_t BboxDdrdumpGetTee(const char *logPath, BboxBytes area)
{
    uint64_t half = area.Size() / 2;
    int32_t first = BboxDdrdumpGetLmodule(logPath, BBOX_TEEOS, area.Clip(0, half));
    int32_t second = RunTable(logPath, PLAINTEXT_TABLE_TF, area.Clip(half, half));
    return (first == -1 || second == -1) ? -1 : 0;
}

int32_t BboxDdrdumpGetKbox(const char *logPath, uint8_t coreid, BboxBytes area)
{
    // This table serves the cores that the switch below does not name, which from GetModule means
    // BBOX_AOS_DP.
    uint32_t table = PLAINTEXT_TABLE_DP;
    switch (coreid) {
        case BBOX_AOS_SD:
            table = PLAINTEXT_TABLE_SD;
            break;
        case BBOX_AOS_LINUX:
            table = PLAINTEXT_TABLE_AOS_LINUX;
            break;
        case BBOX_AOS_CORE:
            table = PLAINTEXT_TABLE_AOS_CORE;
            break;
        default:
            break;
    }
    uint32_t magic = FirstWord(area);
    if (magic == BBOX_KBOX_MAGIC) {
        return RunTable(logPath, table, area);
    }
    // A wrong magic leaves the area unparsed but returns 0; the core id only changes the log level
    // and wording.
    if (coreid == BBOX_AOS_SD) {
        BBOX_WAR("os kbox magic[0x%x] invalid, do not parse", magic);
    } else if (coreid == BBOX_AOS_CORE) {
        BBOX_INF("aos-core kbox magic[0x%x] invalid, do not parse", magic);
    } else {
        BBOX_INF("os kbox magic[0x%x] invalid, do not parse", magic);
    }
    return 0;
}

// Sends an area to the parser for its core. A new core id needs a case here, or its area is logged
// as unknown and dropped.
int32_t GetModule(const char *logPath, uint8_t coreid, BboxBytes area)
{
    switch (coreid) {
        case BBOX_DRIVER:
        case BBOX_PIXA:
        case BBOX_NETWORK:
            return BboxDdrdumpGetLmodule(logPath, coreid, area);
        case BBOX_TS:
        case BBOX_AICPU:
        case BBOX_LPM:
        case BBOX_BIOS:
        case BBOX_LPFW:
        case BBOX_HSM:
        case BBOX_ISP:
        case BBOX_SIL:
            return BboxDdrdumpGetRmodule(logPath, coreid, area);
        case BBOX_TEEOS:
            return BboxDdrdumpGetTee(logPath, area);
        case BBOX_AOS_SD:
        case BBOX_AOS_DP:
        case BBOX_AOS_LINUX:
        case BBOX_AOS_CORE:
            return BboxDdrdumpGetKbox(logPath, coreid, area);
        // These cores are known but have nothing parsed here, so they return without the error
        // that the default case logs.
        case BBOX_ATF:
        case BBOX_OS:
        case BBOX_DSS:
        case BBOX_COMISOLATOR:
            return 0;
        default:
            BBOX_ERR("unknown coreid[0x%x].", static_cast<unsigned>(coreid));
            return 0;
    }
}

// Out must have room for BBOX_PATH_LEN bytes, as that size is passed on without being checked
// against the buffer. The flag withDot changes only the full stop in the log message.
int32_t AddFolder(const char *parent, const char *folder, char *out, bool withDot)
{
    int32_t ret = BboxAgeAddFolder(parent, folder, out, BBOX_PATH_LEN);
    if (ret != 0) {
        if (withDot) {
            BBOX_ERR("path add failed(%d), %s/%s.", ret, parent, folder);
        } else {
            BBOX_ERR("path add failed(%d), %s/%s", ret, parent, folder);
        }
        return -1;
    }
    return 0;
}

}  // namespace

// Takes no length, so the caller must make sure that a whole head is there; BboxDdrDump tests the
// length before it calls this.
bool BboxDdrdumpCheck(const void *head)
{
    if (head == nullptr) {
        return false;
    }
    uint32_t magic = 0;
    (void)BboxConstBytes(static_cast<const uint8_t *>(head), BBOX_RDR_HEAD_SIZE).U32(kTopMagic, &magic);
    return magic == BBOX_RDR_MAGIC;
}

// Writes the info file in four sections: product, current exception, log ring and area table. A
// section that fails is logged and the next one is still tried. The first three share one text
// buffer, which is freed before the area section makes its own.
void BboxDdrdumpRdr(const void *head, uint32_t len, const char *logPath)
{
    BBOX_CHK_NULL_PTR(head, return);
    BBOX_CHK_NULL_PTR(logPath, return);
    View view{BboxConstBytes(static_cast<const uint8_t *>(head), len)};
    BboxDataInfo text{};
    if (BboxDataInit(&text, kInfoTextSize) != 0) {
        BBOX_ERR("BboxDataInit rdr data failed.");
        return;
    }
    if (BboxDdrdumpTopHead(view, logPath, &text) != 0) {
        BBOX_ERR("save rdr top head failed with %d", -1);
    }
    if (BboxDdrdumpBaseInfo(view, logPath, &text) != 0) {
        BBOX_ERR("save rdr base info failed with %d", -1);
    }
    if (BboxDdrdumpLogInfo(view, logPath, &text) != 0) {
        BBOX_ERR("save rdr log info failed with %d", -1);
    }
    (void)BboxDataClear(&text);
    if (BboxDdrdumpAreaInfo(view, logPath) != 0) {
        BBOX_ERR("save rdr area info failed with %d", -1);
    }
}

void BboxDdrdumpModules(void *head, uint32_t len, const char *logPath)
{
    BBOX_CHK_NULL_PTR(logPath, return);
    BBOX_CHK_NULL_PTR(head, return);
    if (len == 0) {
        BBOX_ERR("invalid param, length[%u].", len);
        return;
    }
    BboxBytes image(static_cast<uint8_t *>(head), len);
    View view{image};
    uint64_t apBase = ApBase(view);
    // Without the base no device address can be turned into an image position, so no module can be
    // found.
    if (apBase == 0) {
        BBOX_WAR("no get ap ddr addr.");
        return;
    }
    for (uint32_t i = 0; i < BBOX_RDR_AREA_NUM; ++i) {
        AreaEntry a = AreaAt(view, i);
        uint64_t pos = 0;
        if (!AreaPosition(a, apBase, len, &pos)) {
            continue;
        }
        // An area that starts inside the image but runs past its end is cut here, and what is left
        // is still parsed.
        BboxBytes area = image.Clip(pos, a.length);
        // An area with length 0 in the table ends here, since the tables have nothing to read.
        if (area.Empty()) {
            BBOX_ERR("invalid param, length[%u].", 0U);
            continue;
        }
        (void)GetModule(logPath, a.coreid, area);
    }
}

// Entry for a single area without the image around it: the caller names the core, and no area
// table is consulted. The results of the module parser are passed back, unlike in
// BboxDdrdumpModules, which drops them to reach the remaining areas.
int32_t BboxDdrdumpGetModule(const char *logPath, uint8_t coreid, void *buffer, uint32_t length)
{
    BBOX_CHK_NULL_PTR(logPath, return -1);
    BBOX_CHK_NULL_PTR(buffer, return -1);
    if (length == 0) {
        BBOX_ERR("invalid param, length[%u].", length);
        return -1;
    }
    return GetModule(logPath, coreid, BboxBytes(static_cast<uint8_t *>(buffer), length));
}

// Goes straight to the block dump, so the area must begin with one of the three control magics;
// others give no blocks and a result of 0.
int32_t BboxDdrDumpData(const char *logPath, uint8_t coreid, void *buffer, uint32_t length)
{
    BBOX_CHK_NULL_PTR(logPath, return -1);
    BBOX_CHK_NULL_PTR(buffer, return -1);
    return DumpData(logPath, coreid, BboxBytes(static_cast<uint8_t *>(buffer), length));
}

// Parses a whole image: the head into the info file, then the OS part, then the modules. Only bad
// arguments, a wrong magic or a folder that cannot be added give -1; failures inside the parsers
// are logged and the result stays 0.
int32_t BboxDdrDump(char *buffer, uint32_t len, const char *logPath)
{
    BBOX_CHK_NULL_PTR(buffer, return -1);
    BBOX_CHK_NULL_PTR(logPath, return -1);
    // The length comes first because the magic test below reads from the buffer without knowing
    // its size.
    if (len < BBOX_RDR_MIN_LEN) {
        BBOX_ERR("invalid param, length[%u].", len);
        return -1;
    }
    View view{BboxConstBytes(reinterpret_cast<const uint8_t *>(buffer), len)};
    if (!BboxDdrdumpCheck(buffer)) {
        BBOX_ERR("magic(0x%x) and version(0x%x) is wrong", view.U32(kTopMagic), view.U32(kTopVersion));
        return -1;
    }
    char bboxPath[BBOX_PATH_LEN] = {0};
    if (AddFolder(logPath, "bbox", bboxPath, true) != 0) {
        return -1;
    }
    BboxDdrdumpRdr(buffer, len, bboxPath);
    char osPath[BBOX_PATH_LEN] = {0};
    // Built on the bbox path, so the OS output lands in a folder below it. A failure here ends the
    // run with the info file already written and the modules not parsed.
    if (AddFolder(bboxPath, "os", osPath, true) != 0) {
        return -1;
    }
    // The OS part has its own parser and gets everything from the AP offset to the end of the
    // image. BboxDdrdumpModules then works on the whole image again, since its positions count
    // from byte 0.
    BboxDdrdumpAp(buffer + BBOX_RDR_AP_OFFSET, len - BBOX_RDR_AP_OFFSET, osPath);
    BboxDdrdumpModules(buffer, len, bboxPath);
    return 0;
}

int32_t BboxHdrDump(char *buffer, uint32_t len, const char *logPath)
{
    BBOX_CHK_NULL_PTR(logPath, return -1);
    BBOX_CHK_NULL_PTR(buffer, return -1);
    // The length must match exactly; longer data is refused as well.
    if (len != BBOX_HDR_LEN) {
        BBOX_ERR("data len invalid, now is %u, at least %u bytes.", len, BBOX_HDR_LEN);
        return -1;
    }
    char path[BBOX_PATH_LEN] = {0};
    if (AddFolder(logPath, "snapshot", path, false) != 0) {
        return -1;
    }
    return BboxPlaintextData(path, PLAINTEXT_TABLE_HDR, buffer, len);
}

namespace {

// Shared by the full and the short dump, which differ only in the limit. A length equal to the
// limit is accepted, and the type doubles as the number of the table that is run.
int32_t CdrDump(uint32_t type, char *buffer, uint32_t len, const char *logPath, uint32_t limit)
{
    BBOX_CHK_NULL_PTR(logPath, return -1);
    BBOX_CHK_NULL_PTR(buffer, return -1);
    if (len > limit) {
        BBOX_ERR("data len invalid, %u bytes, out of range[1 - %d].", len, static_cast<int>(limit));
        return -1;
    }
    char path[BBOX_PATH_LEN] = {0};
    if (AddFolder(logPath, "mntn", path, false) != 0) {
        return -1;
    }
    return BboxPlaintextData(path, type, buffer, len);
}

}  // namespace

int32_t BboxCdrFullDump(uint32_t type, char *buffer, uint32_t len, const char *logPath)
{
    return CdrDump(type, buffer, len, logPath, BBOX_CDR_FULL_MAX);
}

int32_t BboxCdrMinDump(uint32_t type, char *buffer, uint32_t len, const char *logPath)
{
    return CdrDump(type, buffer, len, logPath, BBOX_CDR_MIN_MAX);
}

int32_t BboxCdrDump(char *buffer, uint32_t len, const char *logPath)
{
    return BboxCdrFullDump(PLAINTEXT_TABLE_CDR, buffer, len, logPath);
}

// The type does two jobs: it picks the folder and is then used as the table number. A new log type
// needs a case here, because unknown ones are refused before a path is made.
int32_t BboxYlogDump(uint32_t type, char *buffer, uint32_t len, const char *logPath)
{
    BBOX_CHK_NULL_PTR(logPath, return -1);
    BBOX_CHK_NULL_PTR(buffer, return -1);
    const char *kind = nullptr;
    switch (type) {
        case PLAINTEXT_TABLE_RUN_DEVICE_OS_LOG:
        case PLAINTEXT_TABLE_RUN_EVENT_LOG:
            kind = "run";
            break;
        case PLAINTEXT_TABLE_DEBUG_DEVICE_OS_LOG:
        case PLAINTEXT_TABLE_DEBUG_DEVICE_FW_LOG:
            kind = "debug";
            break;
        case PLAINTEXT_TABLE_SEC_DEVICE_OS_LOG:
            kind = "security";
            break;
        default:
            BBOX_ERR("invalid ylog log file type %u.", type);
            return -1;
    }
    char rel[BBOX_PATH_LEN] = {0};
    // A run log, for example, gives "log/ylog/run", which is then added to logPath in one step.
    int ret = sprintf_s(rel, sizeof(rel), "%s/%s/%s", "log", "ylog", kind);
    if (ret < 0) {
        BBOX_ERR("sprintf_s failed with %d.", ret);
        return -1;
    }
    char path[BBOX_PATH_LEN] = {0};
    if (AddFolder(logPath, rel, path, false) != 0) {
        return -1;
    }
    return BboxPlaintextData(path, type, buffer, len);
}

// Parses one module's area and puts the output in the bbox folder below path, the folder being set
// up by BboxCreateBboxSubPath first.
int32_t BboxDdrdumpModule(uint8_t coreId, char *data, uint32_t len, const char *path)
{
    BBOX_CHK_NULL_PTR(data, return -1);
    BBOX_CHK_NULL_PTR(path, return -1);
    char bboxPath[BBOX_PATH_LEN] = {0};
    int32_t ret = BboxCreateBboxSubPath(bboxPath, sizeof(bboxPath), path);
    if (ret != 0) {
        BBOX_ERR("bbox create bbox sub path failed with %d.", ret);
        return -1;
    }
    return BboxDdrdumpGetModule(bboxPath, coreId, data, len);
}

// Copies the module areas of current into the image in out, at the same positions. The area table
// is the one in out, so its head must be filled in before the call, and both buffers must hold len
// bytes. The head and the OS area of out are left as they are.
int32_t BboxDdrdumpJointDump(const void *current, void *out, uint32_t len)
{
    BBOX_CHK_NULL_PTR(current, return -1);
    BBOX_CHK_NULL_PTR(out, return -1);
    BboxBytes dst(static_cast<uint8_t *>(out), len);
    BboxConstBytes src(static_cast<const uint8_t *>(current), len);
    View view{dst};
    uint64_t apBase = ApBase(view);
    if (apBase == 0) {
        BBOX_ERR("ap addr error, NULL.");
        return -1;
    }
    for (uint32_t i = 0; i < BBOX_RDR_AREA_NUM; ++i) {
        AreaEntry a = AreaAt(view, i);
        uint64_t pos = 0;
        if (!AreaPosition(a, apBase, len, &pos)) {
            continue;
        }
        // Checked before the copy: a refused bounded copy would clear the
        // rest of the output image.
        const uint8_t *from = src.Ptr(pos, a.length);
        // Stricter than BboxDdrdumpModules: an area that runs past the image fails the call
        // instead of being cut. Areas copied before it stay in out. The code logged is the one a
        // bounded copy gives for a range error.
        if (from == nullptr) {
            BBOX_ERR("memcpy_s failed, ret(%d)", BOUNDS_ERANGE_AND_RESET);
            return -1;
        }
        if (a.length != 0) {
            (void)memcpy_s(dst.Data() + pos, len - pos, from, a.length);
        }
    }
    return 0;
}

// This and the functions after it share one signature, type, data, length and path, and only
// reorder the arguments for the function that does the work. Null and length checks are left to
// that function.
int32_t BboxParseDdrMntnData(uint32_t type, char *data, uint32_t len, const char *path)
{
    return BboxMntnPlaintextData(path, type, data, len);
}

int32_t BboxParseLogData(uint32_t type, char *data, uint32_t len, const char *path)
{
    return BboxLogPlaintextData(path, type, data, len);
}

// The type is ignored here because BboxHdrDump uses a fixed table.
int32_t BboxParseHdrData(uint32_t, char *data, uint32_t len, const char *path)
{
    return BboxHdrDump(data, len, path);
}

int32_t BboxParseYlogData(uint32_t type, char *data, uint32_t len, const char *path)
{
    return BboxYlogDump(type, data, len, path);
}

// The type is ignored, since the kernel log's format is found from markers in the data. A result
// of 0 does not prove that the log was parsed: it may have been saved only in its raw form.
int32_t BboxParseKlogData(uint32_t, char *data, uint32_t len, const char *path)
{
    return BboxKlogDump(data, len, path);
}

// The type is ignored: the image's own area table decides which parsers run.
int32_t BboxParseBboxDdrData(uint32_t, char *data, uint32_t len, const char *path)
{
    return BboxDdrDump(data, len, path);
}

int32_t BboxParseCdrMinData(uint32_t type, char *data, uint32_t len, const char *path)
{
    return BboxCdrMinDump(type, data, len, path);
}

int32_t BboxParseCdrFullData(uint32_t type, char *data, uint32_t len, const char *path)
{
    return BboxCdrFullDump(type, data, len, path);
}
