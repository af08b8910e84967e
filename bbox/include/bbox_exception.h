// The exception dump flow per device: the device table of the host, the
// memory areas each exception event reads, the event directories with their
// DONE marker and history line, and the checks that cut an event short.
#ifndef BBOX_EXCEPTION_H
#define BBOX_EXCEPTION_H

#include <cstdint>

#include "bbox_dump.h"

constexpr uint32_t BBOX_MAX_DEVICES = 64;
constexpr uint32_t BBOX_NO_LOGIC_ID = 0xFFFFFFFF;

enum SOC_STATUS_TYPE : uint32_t {
    SOC_STATUS_UNKNOWN = 0,
    SOC_STATUS_NO_DEVICE = 1,
    SOC_STATUS_BOOT_FAILED = 2,
    SOC_STATUS_HEARTBEAT_LOST = 3,
    SOC_STATUS_OS_RUNNING = 4,
};

enum EXCEPTION_EVENT_TYPE : uint32_t {
    EVENT_NONE = 0,
    EVENT_DEVICE = 1,
    EVENT_DUMP_FILE = EVENT_DEVICE,
    EVENT_OOM = 2,
    EVENT_HOST = 3,
    EVENT_LOAD_TIMEOUT = EVENT_HOST,
    EVENT_HEARTBEAT_LOST = 4,
    EVENT_HDC_EXCEPTION = 5,
    EVENT_DUMP_FORCE = 6,
};

enum BboxDumpDataFile : int32_t {
    BBOX_DUMP_FILE_DDR_SRAM = 0,
    BBOX_DUMP_FILE_BIOS_SRAM = 1,
    BBOX_DUMP_FILE_HDR = 2,
    BBOX_DUMP_FILE_KLOG = 3,
    BBOX_DUMP_FILE_TS_LOG = 4,
    BBOX_DUMP_FILE_RUN_DEVICE_OS_LOG = 5,
    BBOX_DUMP_FILE_DEBUG_DEVICE_OS_LOG = 6,
    BBOX_DUMP_FILE_DEBUG_DEVICE_FW_LOG = 7,
    BBOX_DUMP_FILE_RUN_EVENT_LOG = 8,
    BBOX_DUMP_FILE_SEC_DEVICE_OS_LOG = 9,
    BBOX_DUMP_FILE_DDR_DMA = 10,
    BBOX_DUMP_FILE_IMU_BOOT = 11,
    BBOX_DUMP_FILE_IMU_RUN = 12,
    BBOX_DUMP_FILE_UEFI_BOOT = 13,
    BBOX_DUMP_FILE_CDR_DDR = 14,
    BBOX_DUMP_FILE_CDR_SRAM = 15,
    BBOX_DUMP_FILE_NUM = 16,
    BBOX_DUMP_FILE_NONE = BBOX_DUMP_FILE_NUM,
};

// Bits of the black-box head's event flag; 0xFFFF counts as a failed read.
enum DEVICE_EVENT_BBIT : uint16_t {
    DEVICE_EVENT_NONE = 0,
    DEVICE_EVENT_OOM_TRIGGER = 1,
    DEVICE_EVENT_CHANNEL_ERROR = 2,
    DEVICE_EVENT_MAX = 0xFFFF,
};

// A dump function that returns this has nothing to dump for its row.
constexpr int32_t BBOX_DUMP_NOTHING = -10;

using BboxDataCheckPtr = int32_t (*)(uint32_t phyId);
using BboxDataDumpPtr = int32_t (*)(uint32_t phyId, uint32_t offset, uint32_t size, uint8_t *buf);
using BboxDataParsePtr = int32_t (*)(uint32_t type, char *data, uint32_t len, const char *path);

// One memory area of one event; any of the three functions may be absent.
struct DumpDataConfig {
    const char *name;  // also the .bin file name
    uint32_t phyOffset;
    uint32_t dataSize;
    int32_t type;  // BboxDumpDataFile: the area's bit in the selection mask
    uint32_t parseType;
    BboxDataCheckPtr check;
    BboxDataDumpPtr dump;
    BboxDataParsePtr parse;
};

struct HostExceptionList {
    EXCEPTION_EVENT_TYPE event;
    uint32_t eType;
    uint32_t exceptId;
    const char *module;
    const char *reason;
    const char *eventName;
};

extern const HostExceptionList g_hostExceptionList[];
constexpr uint32_t BBOX_HOST_EXCEPTION_ROWS = 5;

struct BboxDevicesInfo {
    uint32_t onlineNum;
    uint32_t offlineNum;
    uint32_t probNum;
    uint32_t devNum;
    uint32_t devId[BBOX_MAX_DEVICES];
    uint32_t status[BBOX_MAX_DEVICES];
};

// The event's row, its name ("UNDEF" without a row), its area table and
// the table's row count (null and 0 for an event without one).
const HostExceptionList *BboxGetHostException(EXCEPTION_EVENT_TYPE event);
const char *BboxGetEventName(EXCEPTION_EVENT_TYPE event);
const DumpDataConfig *BboxGetDataConfig(EXCEPTION_EVENT_TYPE event);
uint32_t BboxGetDataConfigSize(EXCEPTION_EVENT_TYPE event);
const char *BboxGetDevicesStatusDes(uint32_t status);

// The whole dump below the dump root `path`: 0, or -1 when a device step
// failed.
int32_t BboxDumpException(int32_t devId, const char *path, uint32_t pSize, BBOX_DUMP_MODE mode);

// The device table: every physical id's status and logical id.
void BboxInitDevicesStatus(BboxDevicesInfo *info);
void BboxGetDevicesStatus(BboxDevicesInfo *info);
void BboxSaveDevicesInfo(const BboxDevicesInfo *info, const char *path);

// One event of one device into its own directory; tms names the directory,
// null for the host time.
int32_t BboxDumpExcepEvent(uint32_t phyId, const char *path, EXCEPTION_EVENT_TYPE event, const char *tms);
// A device whose OS runs: its own files, else a host-side dump; the
// out-of-memory event in the modes all and force.
int32_t BboxDumpRuntime(uint32_t phyId, const char *path, BBOX_DUMP_MODE mode);
// The selection mask of an event's rows: every row up to and including the
// first whose check fails.
uint32_t BboxGetDumpDataStatus(uint32_t phyId, const DumpDataConfig *table, uint32_t rows);

// The device's event bits and the date of its newest out-of-memory record
// (empty when none), read from the head of its black-box DDR.
int32_t BboxCheckDevEvent(uint32_t phyId, uint16_t *event, char *tms, int32_t len);
// The date text of the newest out-of-memory record of the head's record
// ring, followed by "000"; `head` holds `headLen` bytes of the image.
int32_t BboxGetDeviceLogTms(const void *head, uint32_t headLen, char *tms, int32_t len);

int32_t BboxCheckDdrStatus(uint32_t phyId);
int32_t BboxCheckBiosStage(uint32_t phyId);
int32_t BboxCheckBboxDdr(uint32_t phyId);

#endif
