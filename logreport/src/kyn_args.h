// The parsed command of one kynpureport run and the tables of its options.
#ifndef LOGREPORT_KYN_ARGS_H
#define LOGREPORT_KYN_ARGS_H

#include <cstddef>
#include <cstdint>

// KynCreateReqPacket puts this number into the request as it stands, so a renumbered entry changes
// what the device receives. KynConfig refuses INVALID_CMD before it allocates or sends anything.
enum CmdType : uint32_t {
    CONFIG_GET = 0,
    CONFIG_SET = 1,
    REPORT = 2,
    REPORT_PERMANENT = 3,
    INVALID_CMD = 4,
};

enum ConfigType : uint32_t {
    LOG_LEVEL = 0,
    ICACHE_RANGE = 1,
    ACCELERATOR_RECOVER = 2,
    AIC_SWITCH = 3,
    AIV_SWITCH = 4,
    SINGLE_COMMIT = 5,
    INVALID_TYPE = 6,
};

enum ReportType : uint32_t {
    REPORT_DEFAULT = 0,
    REPORT_ALL = 1,
    REPORT_FORCE = 2,
    REPORT_TYPE = 3,
};

enum LogLevelType : int32_t {
    LOGLEVEL_GLOBAL = 0,
    LOGLEVEL_MODULE = 1,
    LOGLEVEL_EVENT = 2,
};

// Numbered and lettered options share one integer without clashing, because the numbers stop at 9
// while a letter such as 'd' is 100 in ASCII. A new numbered option has to stay clear of the
// letters too.
enum ConfigArgType : int32_t {
    CONFIG_ARGS_DOCKER = 0,
    CONFIG_ARGS_GET = 1,
    CONFIG_ARGS_SET = 2,
    CONFIG_ARGS_ICACHE_CHECK = 3,
    CONFIG_ARGS_ACCELERATOR_RECOVER = 4,
    CONFIG_ARGS_AIC_SWITCH = 5,
    CONFIG_ARGS_AIV_SWITCH = 6,
    CONFIG_ARGS_SINGLE_COMMIT = 7,
    CONFIG_ARGS_CORE_ID = 8,
    CONFIG_ARGS_LOG_LEVEL = 9,
    CONFIG_ARGS_DEVICE = 'd',
    CONFIG_ARGS_EVENT_LEVEL = 'e',
    CONFIG_ARGS_GLOBAL_LEVEL = 'g',
    CONFIG_ARGS_HELP = 'h',
    CONFIG_ARGS_MODULE_LEVEL = 'm',
};

// Entries 4 to 16 double as row numbers of the PERMANENT_ARGS tables, so they can't be renumbered
// alone, and a seventeenth would need PERMANENT_ARGS_COUNT raised. The letters lie far outside
// those tables ('a' is 97) and must not be used as an index.
enum ReportArgType : int32_t {
    REPORT_ARGS_DOCKER = 0,
    REPORT_ARGS_PRINT = 1,
    REPORT_ARGS_KYN_LOG_LEVEL = 2,
    REPORT_ARGS_PERMANENT = 3,
    REPORT_ARGS_SYS_LOG_NUM = 4,
    REPORT_ARGS_SYS_LOG_SIZE = 5,
    REPORT_ARGS_FW_LOG_NUM = 6,
    REPORT_ARGS_FW_LOG_SIZE = 7,
    REPORT_ARGS_EVENT_LOG_NUM = 8,
    REPORT_ARGS_EVENT_LOG_SIZE = 9,
    REPORT_ARGS_SEC_LOG_NUM = 10,
    REPORT_ARGS_SEC_LOG_SIZE = 11,
    REPORT_ARGS_STACKCORE_NUM = 12,
    REPORT_ARGS_FAULT_EVENT_NUM = 13,
    REPORT_ARGS_BBOX_NUM = 14,
    REPORT_ARGS_YLOGD_LOG_NUM = 15,
    REPORT_ARGS_DEVICE_APP_DIR_NUM = 16,
    REPORT_ARGS_REPORT_ALL = 'a',
    REPORT_ARGS_DEVICE = 'd',
    REPORT_ARGS_REPORT_FORCE = 'f',
    REPORT_ARGS_REPORT_HELP = 'h',
    REPORT_ARGS_REPORT_TYPE = 't',
};

constexpr uint16_t KYN_MAX_DEV_NUM = 64;      // logical ids 0..63; 64 means "not given"
constexpr uint16_t KYN_DEVICE_NOT_GIVEN = 64;
constexpr size_t KYN_VALUE_LEN = 64;
// Lies outside ReportType's 0..3, so it can't be mistaken for a chosen type.
constexpr int32_t KYN_REPORT_TYPE_NOT_GIVEN = 6;
constexpr int32_t KYN_LOG_LEVEL_NOT_GIVEN = 8;

struct ArgInfo {
    CmdType cmdType;
    uint32_t subCmd;
    uint16_t deviceId;
    uint16_t valueLen;
    int32_t coreSwitch;
    int32_t reportType;
    int32_t dockerFlag;
    int32_t printMode;
    int32_t selfLogLevel;
    // Raw bytes, of which valueLen counts those in use. A full 64-byte value has no room for a
    // terminator, so use the count and not strlen.
    char value[KYN_VALUE_LEN];
};

// The value sent for --coreid: four core ids, three reserved bytes and the
// switch, read as a little-endian 64-bit number.
union CoreMask {
    // On a little-endian host coreid[0] is the lowest byte and operation the highest: cores 1, 2,
    // 3, 4 with operation 1 give 0x0100000004030201.
    uint64_t value;
    struct {
        uint8_t coreid[4];
        uint8_t reserve[3];
        uint8_t operation;
    } bytes;
};
static_assert(sizeof(CoreMask) == 8);

// Limits of the continuous export, carried in ArgInfo::value. The field
// order differs from the option order; PERMANENT_ARGS_FIELD binds them.
struct FileAgeingParam {
    uint32_t sysLogFileNum;
    uint32_t sysLogFileSize;
    uint32_t eventLogFileNum;
    uint32_t eventLogFileSize;
    uint32_t securityLogFileNum;
    uint32_t securityLogFileSize;
    uint32_t firmwareLogFileNum;
    uint32_t firmwareLogFileSize;
    uint32_t stackcoreFileNum;
    uint32_t ylogdLogFileNum;
    uint32_t deviceAppDirNum;
    uint32_t faultEventDirNum;
    uint32_t bboxDirNum;
};
// Thirteen 32-bit fields take 52 of the 64 bytes, which leaves room for three more.
static_assert(sizeof(FileAgeingParam) <= KYN_VALUE_LEN);

struct PermanentArgRange {
    int32_t min;
    int32_t max;
    int32_t def;
};

// Indexed by ReportArgType; rows 0..3 are zero and never read.
constexpr size_t PERMANENT_ARGS_COUNT = 17;
extern const PermanentArgRange PERMANENT_ARGS_RANGE[PERMANENT_ARGS_COUNT];
extern const char *const g_permanentHelpMsg[PERMANENT_ARGS_COUNT];
extern uint32_t FileAgeingParam::*const PERMANENT_ARGS_FIELD[PERMANENT_ARGS_COUNT];

// Returns a copy, so a changed limit reaches the record only through KynSetAgeingParam.
FileAgeingParam KynGetAgeingParam(const ArgInfo *info);
void KynSetAgeingParam(ArgInfo *info, const FileAgeingParam &param);

void KynInitArgInfo(ArgInfo *info);

#endif
