// The black-box data recorder (RDR) image parser and the parse entries of
// every dumped area: the image's head page becomes bbox_info.txt, each
// core's area is located and handed to the data-model interpreter with the
// core's table, and the other areas (HDR snapshot, CDR, ylog, kernel log)
// go to their own parsers. Also the two name tables every black-box text
// uses: core ids and reboot reasons.
#ifndef BBOX_RDR_H
#define BBOX_RDR_H

#include <cstdint>

enum BboxRdrCoreid : uint8_t {
    BBOX_DRIVER = 1,
    BBOX_OS = 2,
    BBOX_TS = 3,
    BBOX_AICPU = 5,
    BBOX_PIXA = 10,
    BBOX_AIPP = 11,
    BBOX_LPM = 12,
    BBOX_MICROWATT = 13,
    BBOX_TOOLCHAIN = 15,
    BBOX_BSBC = 19,
    BBOX_BIOS = 20,
    BBOX_TEEOS = 21,
    BBOX_LPFW = 23,
    BBOX_NETWORK = 24,
    BBOX_ATF = 26,
    BBOX_HSM = 27,
    BBOX_ISP = 28,
    BBOX_SIL = 29,
    BBOX_DSS = 30,
    BBOX_COMISOLATOR = 31,
    BBOX_AOS_SD = 32,
    BBOX_AOS_DP = 33,
    BBOX_AOS_LINUX = 34,
    BBOX_AOS_CORE = 35,
    BBOX_PEK = 36,
    BBOX_CORE_MAX = 37,
};

struct BboxCoreMap {
    const char *cname;
    uint8_t core;
};

struct BboxRebootReasonMap {
    const char *reason;
    uint8_t code;
};

// Both end with a row whose name is null.
extern const BboxCoreMap g_coreMap[];
extern const BboxRebootReasonMap g_eTypeMap[];
constexpr uint32_t BBOX_CORE_MAP_ROWS = 22;
constexpr uint32_t BBOX_ETYPE_MAP_ROWS = 34;

const char *BboxGetCoreName(uint32_t coreId);
const char *BboxGetRebootReason(uint32_t reason);
bool BboxCoreIdValid(uint8_t coreid);
bool BboxCheckExcepIdPostition(uint32_t excepId);
uint8_t BboxExcepIdGetCoreId(uint32_t excepId);
bool BboxCheckExcepId(uint32_t excepId);

// Magics of the image and of module areas.
constexpr uint32_t BBOX_RDR_MAGIC = 0xDEAD8D8D;
constexpr uint32_t BBOX_PROXY_CTRL_MAGIC = 0x56312E31;
constexpr uint32_t BBOX_MODULE_CTRL_MAGIC = 0x56312E32;
constexpr uint32_t BBOX_MODULE_INFO_MAGIC = 0xBABA0514;
constexpr uint32_t BBOX_KBOX_MAGIC = 0x20190326;

// Image layout: the head page, then the AP area at 4096.
constexpr uint32_t BBOX_RDR_HEAD_SIZE = 2848;
constexpr uint32_t BBOX_RDR_AP_OFFSET = 4096;
constexpr uint32_t BBOX_AP_ROOT_SIZE = 2088;
constexpr uint32_t BBOX_RDR_MIN_LEN = BBOX_RDR_AP_OFFSET + BBOX_AP_ROOT_SIZE;
constexpr uint32_t BBOX_RDR_AREA_NUM = 16;
constexpr uint32_t BBOX_RDR_LOG_NUM = 50;
constexpr uint32_t BBOX_BLOCK_MAX = 6;
constexpr uint32_t BBOX_HDR_LEN = 0x80000;
constexpr uint32_t BBOX_CDR_FULL_MAX = 0x500000;
constexpr uint32_t BBOX_CDR_MIN_MAX = 0xC000;

enum RdrRecordTypeList : uint32_t {
    RDR_RECORD_NORMAL = 0,
    RDR_RECORD_DEFINE_EXCEPTION = 1,
    RDR_RECORD_UNDEFINE_EXCEPTION = 2,
    RDR_RECORD_RESET_EXCEPTION = 3,
};

enum BBOX_PROXY_BLOCK_TYPE : uint32_t {
    BLOCK_TYPE_NORMAL = 1,
    BLOCK_TYPE_STARTUP = 2,
};

// One located block of a module area.
struct DdrDumpInfo {
    uint32_t excepId;
    int32_t isStartUp;
    uint32_t len;
    uint32_t offset;
};

// Parse entries: (table type, the area's bytes, their length, the exception
// directory) -> 0 or -1. The bytes must be writable.
int32_t BboxParseDdrMntnData(uint32_t type, char *data, uint32_t len, const char *path);
int32_t BboxParseLogData(uint32_t type, char *data, uint32_t len, const char *path);
int32_t BboxParseHdrData(uint32_t type, char *data, uint32_t len, const char *path);
int32_t BboxParseYlogData(uint32_t type, char *data, uint32_t len, const char *path);
int32_t BboxParseKlogData(uint32_t type, char *data, uint32_t len, const char *path);
int32_t BboxParseBboxDdrData(uint32_t type, char *data, uint32_t len, const char *path);
int32_t BboxParseCdrMinData(uint32_t type, char *data, uint32_t len, const char *path);
int32_t BboxParseCdrFullData(uint32_t type, char *data, uint32_t len, const char *path);

int32_t BboxDdrDump(char *buffer, uint32_t len, const char *logPath);
// The head's magic; `head` points at an image of at least BBOX_RDR_HEAD_SIZE
// bytes.
bool BboxDdrdumpCheck(const void *head);
// bbox_info.txt from the head of an image of `len` bytes.
void BboxDdrdumpRdr(const void *head, uint32_t len, const char *logPath);
// Walks the area table of an image of `len` bytes.
void BboxDdrdumpModules(void *head, uint32_t len, const char *logPath);
int32_t BboxDdrdumpGetModule(const char *logPath, uint8_t coreid, void *buffer, uint32_t length);
int32_t BboxDdrDumpData(const char *logPath, uint8_t coreid, void *buffer, uint32_t length);
int32_t BboxHdrDump(char *buffer, uint32_t len, const char *logPath);
int32_t BboxCdrFullDump(uint32_t type, char *buffer, uint32_t len, const char *logPath);
int32_t BboxCdrMinDump(uint32_t type, char *buffer, uint32_t len, const char *logPath);
int32_t BboxCdrDump(char *buffer, uint32_t len, const char *logPath);
int32_t BboxYlogDump(uint32_t type, char *buffer, uint32_t len, const char *logPath);
int32_t BboxDdrdumpModule(uint8_t coreId, char *data, uint32_t len, const char *path);
// Copies the module areas of `out`'s area table from `current` into `out`,
// both images of `len` bytes.
int32_t BboxDdrdumpJointDump(const void *current, void *out, uint32_t len);

#endif
