// The exception events the host dumps and the memory areas of each: data,
// transcribed once.
#include <iterator>

#include "bbox_exception.h"
#include "bbox_mem_reader.h"
#include "bbox_plaintext.h"
#include "bbox_rdr.h"

// Answers lookups by event from constant tables: one describes the event for names and the history
// line, the other lists the areas to read. The order of the area rows matters, because
// BboxGetDumpDataStatus walks them from the top and a nonzero check drops the rows that follow.
// Returned pointers lead into these static tables, so callers must not free them. An event without
// an entry yields null, 0 or "UNDEF".
const HostExceptionList g_hostExceptionList[] = {
    {EVENT_OOM, 42, 0xA4040001, "AP", "OS_OOM", "OOM"},
    {EVENT_LOAD_TIMEOUT, 138, 0x68020001, "DRIVER", "DEVICE_LTO_EXCEPTION", "LTO"},
    {EVENT_HEARTBEAT_LOST, 139, 0x68020002, "DRIVER", "DEVICE_HBL_EXCEPTION", "HBL"},
    {EVENT_HDC_EXCEPTION, 142, 0x64021001, "DRIVER", "DEVICE_HDC_EXCEPTION", "HDC"},
    {EVENT_DUMP_FORCE, 63, 0x721E0000, "TOOLCHAIN", "TOOLCHAIN_EXCEPTION", "DUMP FORCE"},
};
// Adding or removing a row breaks the build until BBOX_HOST_EXCEPTION_ROWS agrees.
static_assert(std::size(g_hostExceptionList) == BBOX_HOST_EXCEPTION_ROWS);

namespace {

// The five areas the event tables use, with the check a row may add.
constexpr DumpDataConfig DdrSram(BboxDataCheckPtr check)
{
    // Ends at 0x3D800 + 0x400 = 0x3DC00, exactly where bios_sram begins.
    return {"ddr_sram", 0x3D800, 0x400, BBOX_DUMP_FILE_DDR_SRAM, PLAINTEXT_TABLE_DDR_SRAM, check,
            BboxPcieDumpSramData, BboxParseDdrMntnData};
}
constexpr DumpDataConfig HdrSnapshot()
{
    // Has no check, so this row never ends the list.
    return {"hdr_snapshot", 0, 0x80000, BBOX_DUMP_FILE_HDR, PLAINTEXT_TABLE_MAX, nullptr, BboxPcieDumpHdrData,
            BboxParseHdrData};
}
constexpr DumpDataConfig BiosSram(BboxDataCheckPtr check)
{
    return {"bios_sram", 0x3DC00, 0x400, BBOX_DUMP_FILE_BIOS_SRAM, PLAINTEXT_TABLE_BIOS_SRAM, check,
            BboxPcieDumpSramData, BboxParseDdrMntnData};
}
constexpr DumpDataConfig KernelLog(BboxDataCheckPtr check)
{
    // Offset and size together end at 0x4000 + 0x1FC000 = 0x200000, or 2 MiB.
    return {"kernel_log", 0x4000, 0x1FC000, BBOX_DUMP_FILE_KLOG, PLAINTEXT_TABLE_MAX, check, BboxPcieDumpKlogData,
            BboxParseKlogData};
}
constexpr DumpDataConfig BboxDdr()
{
    // Stands last in the tables that use it, so a check here would have no later row to stop.
    return {"bbox_ddr_dump", 0, 0xF00000, BBOX_DUMP_FILE_DDR_DMA, PLAINTEXT_TABLE_MAX, nullptr, BboxDmaDumpBboxData,
            BboxParseBboxDdrData};
}

// Leaves out bbox_ddr_dump; kernel_log is last and needs no check.
const DumpDataConfig g_bootFailedConfig[] = {
    DdrSram(BboxCheckDdrStatus),
    HdrSnapshot(),
    BiosSram(BboxCheckBiosStage),
    KernelLog(nullptr),
};
// BboxCheckBboxDdr sits on the kernel_log row but decides about the next one: when it returns
// nonzero, the log is still dumped and bbox_ddr_dump is skipped.
const DumpDataConfig g_heatbeatLostConfig[] = {
    DdrSram(BboxCheckDdrStatus), HdrSnapshot(), BiosSram(BboxCheckBiosStage), KernelLog(BboxCheckBboxDdr), BboxDdr(),
};
const DumpDataConfig g_forceConfig[] = {
    DdrSram(BboxCheckDdrStatus), HdrSnapshot(), BiosSram(BboxCheckBiosStage), KernelLog(BboxCheckBboxDdr), BboxDdr(),
};
// With no checks in the table, both areas are tried whatever state the device is in.
const DumpDataConfig g_hdcExceptionConfig[] = {KernelLog(nullptr), BboxDdr()};
const DumpDataConfig g_oomConfig[] = {KernelLog(nullptr), BboxDdr()};

struct EventTable {
    EXCEPTION_EVENT_TYPE event;
    const DumpDataConfig *rows;
    uint32_t count;
};

// Takes the count from the array's type, so it follows the rows: g_bootFailedConfig gives 4. A
// plain pointer would not compile here.
template <size_t N>
constexpr EventTable Table(EXCEPTION_EVENT_TYPE event, const DumpDataConfig (&rows)[N])
{
    return {event, rows, static_cast<uint32_t>(N)};
}

const EventTable g_eventTables[] = {
    Table(EVENT_LOAD_TIMEOUT, g_bootFailedConfig), Table(EVENT_HEARTBEAT_LOST, g_heatbeatLostConfig),
    Table(EVENT_DUMP_FORCE, g_forceConfig),        Table(EVENT_HDC_EXCEPTION, g_hdcExceptionConfig),
    Table(EVENT_OOM, g_oomConfig),
};

const EventTable *FindTable(EXCEPTION_EVENT_TYPE event)
{
    for (const EventTable &t : g_eventTables) {
        if (t.event == event) {
            return &t;
        }
    }
    return nullptr;
}

// The status value is the index, so the order must match the status codes.
const char *const g_statusText[] = {"unknown", "no device", "boot failed", "heartbeat lost", "os running"};

}  // namespace

const HostExceptionList *BboxGetHostException(EXCEPTION_EVENT_TYPE event)
{
    for (const HostExceptionList &row : g_hostExceptionList) {
        if (row.event == event) {
            return &row;
        }
    }
    return nullptr;
}

// The fallback text keeps a null pointer out of the log formats that print the name.
const char *BboxGetEventName(EXCEPTION_EVENT_TYPE event)
{
    const HostExceptionList *row = BboxGetHostException(event);
    return row != nullptr ? row->eventName : "UNDEF";
}

const DumpDataConfig *BboxGetDataConfig(EXCEPTION_EVENT_TYPE event)
{
    const EventTable *t = FindTable(event);
    return t != nullptr ? t->rows : nullptr;
}

// Goes with BboxGetDataConfig: an unknown event gives null rows and count 0, and
// BboxDumpExcepEvent refuses either.
uint32_t BboxGetDataConfigSize(EXCEPTION_EVENT_TYPE event)
{
    const EventTable *t = FindTable(event);
    return t != nullptr ? t->count : 0;
}

const char *BboxGetDevicesStatusDes(uint32_t status)
{
    // Five texts cover 0 to 4; a status of 5 or more reads "unknown" instead of running past the
    // array.
    return status < std::size(g_statusText) ? g_statusText[status] : "unknown";
}
