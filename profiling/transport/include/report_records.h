// The records profiling data travels in inside the library, from the
// exported entry points through the report rings to the transports, and the
// tables that name the report modules. The report records outside callers
// build are interface records: sizes and offsets are fixed.
#ifndef DEVPROF_REPORT_RECORDS_H
#define DEVPROF_REPORT_RECORDS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "report_buffer.h"  // REPORT_RINGBUFFER_NAME, the ring's name

// Built by the caller of the report entry points (88 bytes).
struct ReporterData {
    char tag[64];        // NUL-terminated; only the first 63 bytes are taken
    int32_t deviceId;
    uint8_t reserved[4];
    uint64_t dataLen;    // 1..320
    unsigned char *data;
};
static_assert(sizeof(ReporterData) == 88 && offsetof(ReporterData, dataLen) == 72 &&
                  offsetof(ReporterData, data) == 80,
              "ReporterData is an interface record");

inline constexpr uint16_t KYPROF_REPORT_MAGIC = 0x5A5A;

// Typed report records: a common header (magic, level, type) and a payload
// the library copies unchanged. The default constructor sets the magic only.
template <size_t Size>
struct KyprofTypedRecord {
    KyprofTypedRecord() : magicNumber(KYPROF_REPORT_MAGIC) {}
    uint16_t magicNumber;
    uint16_t level;
    uint32_t type;
    uint8_t payload[Size - 8];
};

struct KyprofApi : KyprofTypedRecord<40> {};
struct KyprofCompactInfo : KyprofTypedRecord<64> {};
struct KyprofAdditionalInfo : KyprofTypedRecord<256> {};
static_assert(sizeof(KyprofApi) == 40 && sizeof(KyprofCompactInfo) == 64 && sizeof(KyprofAdditionalInfo) == 256,
              "typed report records are interface records");

namespace analysis::vtvp {

// A piece of a data file on its way to a transport.
struct ProfileFileChunk {
    bool isLastChunk = false;
    int32_t chunkModule = 0;
    uint64_t chunkSize = 0;
    int64_t offset = 0;
    std::string chunk;
    std::string fileName;   // {file name}.{tag}
    std::string extraInfo;  // {job id}.{device id}
    std::string id;
};

}  // namespace analysis::vtvp

namespace Kyprof::Engine {

inline constexpr size_t REPORT_DATA_MAX_LEN = 320;
inline constexpr size_t REPORT_TAG_LEN = 64;

// One slot of a module report ring (408 bytes).
struct ReporterDataChunk {
    char tag[REPORT_TAG_LEN];
    int32_t deviceId;
    uint64_t timeStamp;
    uint64_t dataLen;
    uint8_t data[REPORT_DATA_MAX_LEN];
};
static_assert(sizeof(ReporterDataChunk) == 408, "one ring slot");

inline constexpr ReporterDataChunk DEFAULT_DATA_CHUNK{};

struct ModuleIdName {
    int32_t id;
    std::string name;
    size_t capacity;
};

// The modules that may own a dumper.
inline const std::vector<ModuleIdName> KYPROF_MODULE_ID_NAME_MAP = {
    {0, "DATA_PREPROCESS", 0x8000},
    {5, "Kyprof", 0x40000},
};

// The typed report modules.
inline const std::vector<ModuleIdName> KYPROF_MODULE_REPORT_TABLE = {
    {0, "api_event", 0x8000},
    {1, "compact", 0x10000},
    {2, "additional", 0x20000},
};

// The device id under which the dumpers file all report data.
inline constexpr int32_t HOST_DEVICE_ID = 64;

// Splits a dumper name {module}-{hostPid}-{devId}. A name without '-' is the
// module alone (pid and id -1). Otherwise the two numbers follow the last
// two '-' (the module may hold '-' itself) and must be whole signed 32-bit
// decimal numbers; false for a name with one '-' or a bad number.
bool GetNameAndId(const std::string &name, std::string &module, int32_t &hostPid, int32_t &devId);

}  // namespace Kyprof::Engine

#endif
