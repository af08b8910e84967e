// The plaintext data-model interpreter: a black-box structure is described
// as an array of 44-byte elements (what to print, where, and a few control
// elements for conditions, switches, repeated blocks and jumps into other
// tables); the interpreter walks such an array over a byte range and appends
// the text to the table's file. The product's tables are data
// (bbox_data_model.h).
#ifndef BBOX_PLAINTEXT_H
#define BBOX_PLAINTEXT_H

#include <cstdint>

enum ModelElementType : uint32_t {
    ELEM_OUTPUT_TYPE = 0,
    ELEM_OUTPUT_BIN = 1,
    ELEM_OUTPUT_STR = 2,
    ELEM_OUTPUT_STR_NL = 3,
    ELEM_OUTPUT_HEX = 4,
    ELEM_OUTPUT_INT = 5,
    ELEM_OUTPUT_CHAR = 6,
    ELEM_OUTPUT_INT_CONST = 7,
    ELEM_OUTPUT_STR_CONST = 8,
    ELEM_OUTPUT_NL = 9,
    ELEM_OUTPUT_DIVIDE = 10,
    ELEM_OUTPUT_REG = 32,
    ELEM_OUTPUT_R4_BLOCK = 35,
    ELEM_OUTPUT_MAX = 4095,
    ELEM_FEATURE_TYPE = 4096,
    ELEM_FEATURE_TABLE = 4097,
    ELEM_FEATURE_COMPARE = 4098,
    ELEM_FEATURE_LOOPBUF = 4099,
    ELEM_FEATURE_CHARLOG = 4100,
    ELEM_FEATURE_LISTLOG = 4101,
    ELEM_FEATURE_MAX = 8191,
    ELEM_CTRL_TYPE = 8192,
    ELEM_CTRL_TABLE = 8193,
    ELEM_CTRL_TABLE_GOTO = 8194,
    ELEM_CTRL_TABLE_RANGE = 8195,
    ELEM_CTRL_SWITCH = 8272,
    ELEM_CTRL_OUT_CASE = 8288,
    ELEM_CTRL_OUT_DCASE = 8289,
    ELEM_CTRL_COMPARE = 8448,
    ELEM_CTRL_CMP_JUMP_NE = 8449,
    ELEM_CTRL_CMP_JUMP_LE = 8450,
    ELEM_CTRL_CMP_JUMP_LT = 8451,
    ELEM_CTRL_CMP_JUMP_GE = 8452,
    ELEM_CTRL_CMP_JUMP_GT = 8453,
    ELEM_CTRL_CMP_JUMP_EQ = 8454,
    ELEM_CTRL_CMP_MAX = 8473,
    ELEM_CTRL_LOOP = 8528,
    ELEM_CTRL_LOOP_BLOCK = 8560,
    ELEM_CTRL_BLOCK_VALUE = 8561,
    ELEM_CTRL_BLOCK_TABLE = 8562,
    ELEM_CTRL_LOOPBUF = 8704,
    ELEM_CTRL_LPBF_READ = 8705,
    ELEM_CTRL_LPBF_WRITE = 8706,
    ELEM_CTRL_LPBF_SIZE = 8707,
    ELEM_CTRL_LPBF_D_SIZE = 8708,
    ELEM_CTRL_LPBF_ROLLBK = 8709,
    ELEM_CTRL_LSTLOG = 8960,
    ELEM_CTRL_LSTLOG_START = 8961,
    ELEM_CTRL_LSTLOG_MAGIC = 8962,
    ELEM_CTRL_LSTLOG_CHECK = 8963,
    ELEM_CTRL_LSTLOG_STRPTR = 8964,
    ELEM_CTRL_LSTLOG_STRLEN = 8965,
    ELEM_CTRL_LSTLOG_BUFLEN = 8966,
    ELEM_CTRL_LSTLOG_NEXT = 8967,
    ELEM_CTRL_LSTLOG_STEP = 8968,
    ELEM_CTRL_MAX = 12287,
};

// Bits of a comparison result (the compared constant against the value).
enum ElemConditionType : uint32_t {
    ELEM_EQUAL = 1,
    ELEM_GRATER = 2,
    ELEM_LESS = 4,
};

constexpr uint32_t BBOX_ELEM_NAME_LEN = 32;

// One element of a data-model table. The two parameters mean different
// things by type; the union members name them.
struct ModelElement {
    char name[BBOX_ELEM_NAME_LEN];
    uint32_t type;
    union {
        uint32_t arg1;
        uint32_t offset;
        uint32_t value;
        uint32_t num;
        uint32_t tableEnumType;
        uint32_t indexOffset;
    };
    union {
        uint32_t arg2;
        uint32_t size;
        uint32_t maxSize;
        uint32_t splitChar;
        uint32_t indexCnt;
    };
};
static_assert(sizeof(ModelElement) == 44, "a data-model element is 44 bytes");
using ModelElemT = ModelElement;

enum PlaintextTableType : uint32_t {
    PLAINTEXT_TABLE_NONE = 0,
    PLAINTEXT_TABLE_DRIVER = 1,
    PLAINTEXT_TABLE_TS = 2,
    PLAINTEXT_TABLE_LPM = 3,
    PLAINTEXT_TABLE_PIXA = 4,
    PLAINTEXT_TABLE_BIOS = 5,
    PLAINTEXT_TABLE_TEEOS = 6,
    PLAINTEXT_TABLE_LPFW = 7,
    PLAINTEXT_TABLE_MICROWATT = 8,
    PLAINTEXT_TABLE_NETWORK = 9,
    PLAINTEXT_TABLE_LPM_START = 10,
    PLAINTEXT_TABLE_TF = 11,
    PLAINTEXT_TABLE_BIOS_SRAM = 12,
    PLAINTEXT_TABLE_AP_EPRINT = 13,
    PLAINTEXT_TABLE_TS_START = 14,
    PLAINTEXT_TABLE_TS_LOG = 15,
    PLAINTEXT_TABLE_RUN_DEVICE_OS_LOG = 16,
    PLAINTEXT_TABLE_DEBUG_DEVICE_OS_LOG = 17,
    PLAINTEXT_TABLE_DEBUG_DEVICE_FW_LOG = 18,
    PLAINTEXT_TABLE_RUN_EVENT_LOG = 19,
    PLAINTEXT_TABLE_SEC_DEVICE_OS_LOG = 20,
    PLAINTEXT_TABLE_LPM_SRAM = 21,
    PLAINTEXT_TABLE_LPM_PMU = 22,
    PLAINTEXT_TABLE_LPM_LOG = 23,
    PLAINTEXT_TABLE_LPFW_SRAM = 24,
    PLAINTEXT_TABLE_LPFW_PMU = 25,
    PLAINTEXT_TABLE_LPFW_LOG = 26,
    PLAINTEXT_TABLE_MICROWATT_SRAM = 27,
    PLAINTEXT_TABLE_MICROWATT_PMU = 28,
    PLAINTEXT_TABLE_MICROWATT_LOG = 29,
    PLAINTEXT_TABLE_IMU_BOOT_LOG = 30,
    PLAINTEXT_TABLE_UEFI_BOOT_LOG = 31,
    PLAINTEXT_TABLE_IMU_RUN_LOG = 32,
    PLAINTEXT_TABLE_HSM = 33,
    PLAINTEXT_TABLE_HSM_START = 34,
    PLAINTEXT_TABLE_HSM_LOG = 35,
    PLAINTEXT_TABLE_ISP = 36,
    PLAINTEXT_TABLE_SIL = 37,
    PLAINTEXT_TABLE_DDR_SRAM = 38,
    PLAINTEXT_TABLE_BBOX_KBOX = 39,
    PLAINTEXT_TABLE_AOS_LINUX = 40,
    PLAINTEXT_TABLE_AOS_CORE = 41,
    PLAINTEXT_TABLE_DP = 42,
    PLAINTEXT_TABLE_SD = 43,
    PLAINTEXT_TABLE_HDR_BOOT_BIOS = 44,
    PLAINTEXT_TABLE_HDR_BOOT_DDR = 45,
    PLAINTEXT_TABLE_HDR_BOOT_TEE = 46,
    PLAINTEXT_TABLE_HDR_BOOT_ATF = 47,
    PLAINTEXT_TABLE_HDR_BOOT_AREA = 48,
    PLAINTEXT_TABLE_HDR_BOOT = 49,
    PLAINTEXT_TABLE_HDR_RUN_OS = 50,
    PLAINTEXT_TABLE_HDR_RUN_LPM = 51,
    PLAINTEXT_TABLE_HDR_RUN_LPFW = 52,
    PLAINTEXT_TABLE_HDR_RUN_MICROWATT = 53,
    PLAINTEXT_TABLE_HDR_RUN_TEE = 54,
    PLAINTEXT_TABLE_HDR_RUN_ATF = 55,
    PLAINTEXT_TABLE_HDR_RUN_AREA = 56,
    PLAINTEXT_TABLE_HDR_RUN = 57,
    PLAINTEXT_TABLE_HDR_BOOT_INFO = 58,
    PLAINTEXT_TABLE_HDR_RUN_INFO = 59,
    PLAINTEXT_TABLE_HDR_LOG = 60,
    PLAINTEXT_TABLE_HDR_STATUS_BLOCK_BOOT = 61,
    PLAINTEXT_TABLE_HDR_STATUS_BLOCK_RUN = 62,
    PLAINTEXT_TABLE_HDR_STATUS_BLOCK = 63,
    PLAINTEXT_TABLE_HDR_STATUS_DATA = 64,
    PLAINTEXT_TABLE_HDR_STATUS = 65,
    PLAINTEXT_TABLE_HDR = 66,
    PLAINTEXT_TABLE_CDR = 67,
    PLAINTEXT_TABLE_CDR_FULL = 68,
    PLAINTEXT_TABLE_CDR_MIN = 69,
    PLAINTEXT_TABLE_CDR_SRAM_MIN = 70,
    PLAINTEXT_TABLE_CDR_SRAM = 71,
    PLAINTEXT_TABLE_CDR_SRAM_LOOSE = 72,
    PLAINTEXT_TABLE_CDR_LOOSE = 73,
    PLAINTEXT_TABLE_MAX = 74,
};

enum DataParseType : uint32_t {
    NORMAL_DATA_TYPE = 0,
    STARTUP_DATA_TYPE = 1,
    COMMON_LOG_TYPE = 2,
};

// A row of the table map: table type -> element array and output file. The
// map ends with the row whose fname is null.
struct BboxPlaintextTableMap {
    uint32_t type;
    uint32_t num;
    const ModelElement *table;
    const char *fname;
};

// A row of the module map: core id -> its tables. The map ends with the row
// of core 37.
struct BboxPlaintextModuleMap {
    uint8_t coreid;
    uint32_t normalType;
    uint32_t startType;
    uint32_t logType;
};

// Where one table run writes: the file `name` in the folder `path`, opened
// for every append (fd stays -1).
struct FileHdlT {
    const char *path;
    const char *name;
    int32_t fd;
};

constexpr uint32_t BBOX_MAX_TABLE_DEPTH = 10;
constexpr uint8_t BBOX_MODULE_MAP_END = 37;

// Runs table `type` over buffer[0, length) into the table's file under
// logPath. The buffer must be writable: string fields get a terminating zero
// written into them. 0, or -1.
int32_t BboxPlaintextData(const char *logPath, uint32_t type, void *buffer, uint32_t length);
// The same into the "bbox", "mntn" or "log" folder under logPath.
int32_t BboxBboxPlaintextData(const char *logPath, uint32_t type, char *data, uint32_t length);
int32_t BboxMntnPlaintextData(const char *logPath, uint32_t type, char *data, uint32_t length);
int32_t BboxLogPlaintextData(const char *logPath, uint32_t type, char *data, uint32_t length);
// The "block id" line of block blockId of a module area of `length` bytes,
// when the block carries a valid exception id.
void BboxPlaintextHeader(const char *logPath, uint32_t type, const void *buffer, uint32_t length, uint32_t blockId);
uint32_t BboxPlaintextGetType(uint8_t coreid, uint32_t dataParseType);
const char *BboxPlaintextGetFname(uint32_t type);
const BboxPlaintextTableMap *BboxPlaintextGetMap(uint32_t type);
// A 1-, 2-, 4- or 8-byte little-endian value; 0 or -1.
int32_t BboxGetValWithSize(const void *data, uint32_t length, uint64_t *number);
bool BboxPlaintextCheckDataOffset(uint32_t offset, uint32_t length, uint32_t spaceSize);

// Runs an element array that is not in the table map (layouts of other
// firmware, tests) exactly as a mapped table: 0 or -1. Table jumps look in
// extraMap (rows up to the one whose fname is null) before the product's.
int32_t BboxPlaintextRunTable(const FileHdlT *file, const ModelElement *table, uint32_t num, void *buffer,
                              uint32_t length, const BboxPlaintextTableMap *extraMap = nullptr);
// Prints one output element over data[0, length) into the file; 0 or -1.
int32_t BboxPlaintextOutData(const FileHdlT *file, const ModelElement *elem, const char *data, uint32_t length);

#endif
