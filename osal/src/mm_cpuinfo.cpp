// CPU description: /proc/cpuinfo turned into one record per CPU package.
#include <sys/utsname.h>
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "boundsafe.h"
#include "mm_cpuinfo_internal.h"
#include "portos.h"

namespace {

struct TextPair {
    const char *key;
    const char *value;
};

// Implementer code followed by part number, and the core it names.
const TextPair g_paramatersTable[] = {
    {"0x410xd03", "ARMv8_Cortex_A53"},
    {"0x410xd05", "ARMv8_Cortex_A55"},
    {"0x410xd07", "ARMv8_Cortex_A57"},
    {"0x410xd08", "ARMv8_Cortex_A72"},
    {"0x410xd09", "ARMv8_Cortex_A73"},
    {"0x480xd01", "BrannicV110"},
};

// Implementer code and the vendor it names.
const TextPair g_manufacturerTable[] = {
    {"0x41", "ARM"},      {"0x42", "Broadcom"}, {"0x43", "Cavium"},  {"0x44", "DigitalEquipment"},
    {"0x48", "Voskon"},   {"0x49", "Infineon"}, {"0x4D", "Freescale"}, {"0x4E", "NVIDIA"},
    {"0x50", "APM"},      {"0x51", "Qualcomm"}, {"0x56", "Marvell"}, {"0x69", "Intel"},
};

constexpr const char *CPUINFO_PATH = "/proc/cpuinfo";
constexpr size_t LINE_SIZE = 256;       // lines of up to 255 characters
constexpr int32_t MAX_PACKAGES = 4096;  // distinct physical ids kept

// Everything read from the file before it becomes entries.
struct CpuWork {
    mmCpuInfoEntry entry;
    char implementer[MM_CPU_TEXT_SIZE];
    char part[MM_CPU_TEXT_SIZE];
    char mhz[MM_CPU_TEXT_SIZE];
    char cores[MM_CPU_TEXT_SIZE];
    char processor[MM_CPU_TEXT_SIZE];
    char physicalId[MM_CPU_TEXT_SIZE];
    char threadCount[MM_CPU_TEXT_SIZE];
    char maxSpeed[MM_CPU_TEXT_SIZE];
    int32_t *ids;
    int32_t idCount;
};

struct KeyField {
    const char *key;
    size_t offset;  // of the 64-byte text in CpuWork
    // A number's largest value; 0 for text. A line whose value is no number
    // from 0 to this is ignored like any other line that can not be read.
    int32_t maxNumber;
};

// The processor line holds the highest processor number; the count is one
// more, so the number itself stays below INT32_MAX.
constexpr int32_t MAX_PROCESSOR_NUMBER = INT32_MAX - 1;

// Tested in this order on every line; the first match wins.
const KeyField KEY_FIELDS[] = {
    {"manufacturer", offsetof(CpuWork, entry) + offsetof(mmCpuInfoEntry, manufacturer), 0},
    {"vendor_id", offsetof(CpuWork, entry) + offsetof(mmCpuInfoEntry, manufacturer), 0},
    {"CPU implementer", offsetof(CpuWork, implementer), 0},
    {"CPU part", offsetof(CpuWork, part), 0},
    {"model name", offsetof(CpuWork, entry) + offsetof(mmCpuInfoEntry, version), 0},
    {"cpu MHz", offsetof(CpuWork, mhz), INT32_MAX},
    {"cpu cores", offsetof(CpuWork, cores), INT32_MAX},
    {"processor", offsetof(CpuWork, processor), MAX_PROCESSOR_NUMBER},
    {"physical id", offsetof(CpuWork, physicalId), INT32_MAX},
    {"Thread Count", offsetof(CpuWork, threadCount), INT32_MAX},
    {"Max Speed", offsetof(CpuWork, maxSpeed), INT32_MAX},
};

const char *SkipSpace(const char *p)
{
    while (*p != '\0' && isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    return p;
}

// "  key <ws> sep <ws> value <ws>": copies the value when the line is about
// key and the value fits the 64-byte field.
bool LocalLookup(const char *line, const char *key, char *value)
{
    const char *p = SkipSpace(line);
    size_t keyLen = strlen(key);
    if (strncmp(p, key, keyLen) != 0) {
        return false;
    }
    p = SkipSpace(p + keyLen);
    if (*p == '\0') {
        return false;
    }
    p = SkipSpace(p + 1);  // the separator, normally ':'
    const char *end = p + strlen(p);
    while (end > p && isspace(static_cast<unsigned char>(end[-1]))) {
        --end;
    }
    size_t len = static_cast<size_t>(end - p);
    if (len >= MM_CPU_TEXT_SIZE) {
        return false;
    }
    if (len > 0 && memcpy_s(value, MM_CPU_TEXT_SIZE, p, len) != EOK) {
        return false;
    }
    value[len] = '\0';
    return true;
}

int32_t ToInt(const char *text)
{
    errno = 0;
    char *end = nullptr;
    long v = strtol(text, &end, 10);
    if (end == text || errno != 0 || v > INT32_MAX || v < INT32_MIN) {
        return 0;
    }
    return static_cast<int32_t>(v);
}

// Keeps each package id once; ids past the list's capacity are dropped.
void LocalGetDeduplicateCnt(CpuWork *work, const char *idText)
{
    int32_t id = ToInt(idText);
    for (int32_t i = 0; i < work->idCount; ++i) {
        if (work->ids[i] == id) {
            return;
        }
    }
    if (work->idCount < MAX_PACKAGES) {
        work->ids[work->idCount++] = id;
    }
}

// A number from 0 to max at the start of text ("2400.000" reads 2400).
bool NumberInRange(const char *text, int32_t max)
{
    if (*text < '0' || *text > '9') {
        return false;
    }
    errno = 0;
    char *end = nullptr;
    long long v = strtoll(text, &end, 10);
    return errno == 0 && v <= max;
}

void ParseLine(CpuWork *work, const char *line)
{
    for (const KeyField &kf : KEY_FIELDS) {
        char *field = reinterpret_cast<char *>(work) + kf.offset;
        char value[MM_CPU_TEXT_SIZE];
        if (LocalLookup(line, kf.key, value)) {
            if (kf.maxNumber > 0 && !NumberInRange(value, kf.maxNumber)) {
                return;
            }
            (void)memcpy_s(field, MM_CPU_TEXT_SIZE, value, strlen(value) + 1);
            if (field == work->physicalId) {
                LocalGetDeduplicateCnt(work, work->physicalId);
            }
            return;
        }
    }
}

// Reads the file line by line. The rest of a line longer than the line
// buffer is dropped: a piece cut out of its middle is not a line of its own.
void LocalGetCpuProc(const char *path, CpuWork *work)
{
    FILE *fp = fopen(path, "re");
    if (fp == nullptr) {
        return;
    }
    char line[LINE_SIZE];
    bool continuation = false;
    while (fgets(line, sizeof(line), fp) != nullptr) {
        size_t len = strlen(line);
        bool complete = len > 0 && line[len - 1] == '\n';
        if (!continuation) {
            ParseLine(work, line);
        }
        continuation = !complete;
    }
    fclose(fp);

    work->entry.frequency = ToInt(work->mhz);
    work->entry.ncores = ToInt(work->cores);
    work->entry.ncounts = work->processor[0] != '\0' ? ToInt(work->processor) + 1 : 0;
    work->entry.nthreads = ToInt(work->threadCount);
    work->entry.maxFrequency = ToInt(work->maxSpeed);
}

// Tables are searched from their last row to their first.
const char *FindLast(const TextPair *table, size_t rows, const char *key)
{
    for (size_t i = rows; i > 0; --i) {
        if (strcasecmp(table[i - 1].key, key) == 0) {
            return table[i - 1].value;
        }
    }
    return nullptr;
}

void LocalGetArmVersion(CpuWork *work)
{
    char key[2 * MM_CPU_TEXT_SIZE];
    if (strcpy_s(key, sizeof(key), work->implementer) != EOK ||
        strcat_s(key, sizeof(key), work->part) != EOK) {
        return;
    }
    const char *core = FindLast(g_paramatersTable, std::size(g_paramatersTable), key);
    if (core != nullptr) {
        (void)strcpy_s(work->entry.version, sizeof(work->entry.version), core);
    }
}

void LocalGetArmManufacturer(CpuWork *work)
{
    if (work->entry.manufacturer[0] != '\0') {
        return;
    }
    const char *vendor =
        FindLast(g_manufacturerTable, std::size(g_manufacturerTable), work->implementer);
    if (vendor != nullptr) {
        (void)strcpy_s(work->entry.manufacturer, sizeof(work->entry.manufacturer), vendor);
    }
}

int32_t GetCpuInfoFrom(const char *path, mmCpuInfoEntry **cpuInfo, int32_t *count)
{
    if (cpuInfo == nullptr || count == nullptr) {
        return MM_INVALID_PARAM;
    }
    CpuWork work {};
    work.ids = static_cast<int32_t *>(calloc(MAX_PACKAGES, sizeof(int32_t)));
    if (work.ids != nullptr) {
        LocalGetCpuProc(path, &work);
        free(work.ids);
        work.ids = nullptr;
    }
    int32_t packages = work.idCount > 0 ? work.idCount : 1;
    LocalGetArmVersion(&work);
    LocalGetArmManufacturer(&work);
    if (packages < 1 || packages > MAX_PACKAGES) {
        return MM_FAILED;
    }
    auto *entries = static_cast<mmCpuInfoEntry *>(calloc(static_cast<size_t>(packages),
                                                         sizeof(mmCpuInfoEntry)));
    if (entries == nullptr) {
        return MM_FAILED;
    }
    struct utsname uts {};
    if (uname(&uts) == 0 &&
        strcpy_s(work.entry.arch, sizeof(work.entry.arch), uts.machine) != EOK) {
        free(entries);
        return MM_FAILED;
    }
    work.entry.ncounts /= packages;
    for (int32_t i = 0; i < packages; ++i) {
        entries[i] = work.entry;
    }
    *cpuInfo = entries;
    *count = packages;
    return MM_OK;
}

}  // namespace

extern "C" {

int32_t portos_internal_cpuinfo_from_file(
    const char *path, mmCpuInfoEntry **cpuInfo, int32_t *count)
{
    if (path == nullptr) {
        return MM_INVALID_PARAM;
    }
    return GetCpuInfoFrom(path, cpuInfo, count);
}

int32_t mmGetCpuInfo(mmCpuInfoEntry **cpuInfo, int32_t *count)
{
    return GetCpuInfoFrom(CPUINFO_PATH, cpuInfo, count);
}

int32_t mmCpuInfoFree(mmCpuInfoEntry *cpuInfo, int32_t count)
{
    if (cpuInfo == nullptr || count == 0) {
        return MM_INVALID_PARAM;
    }
    free(cpuInfo);
    return MM_OK;
}

}  // extern "C"
