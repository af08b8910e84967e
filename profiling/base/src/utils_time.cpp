// Clocks, time texts, result-folder names, trace ids and the CRC-32C
// signature.
#include <time.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "prof_config.h"
#include "prof_log.h"
#include "prof_osal.h"
#include "utils.h"

namespace analysis::vtvp::common::utils {

namespace {

// Reads the clocks, formats times, builds result-folder names and trace ids, and computes a
// table-driven checksum. CreateProfDir and CreateHelperDir differ in the suffix they prepare; both
// pass it to CreateProfDirSuffix, which adds index, local time and process id. Folder letters and
// trace ids come from hashing clock readings, so they vary from call to call. The checksum table
// is a constant built at compile time, so signatures need no set-up call.
constexpr size_t kPidWidth = 8;
constexpr uint64_t kDirIndexModulo = 999999;

uint64_t Nanoseconds(int64_t sec, int64_t nsec)
{
    return static_cast<uint64_t>(sec) * CHANGE_FROM_S_TO_NS + static_cast<uint64_t>(nsec);
}

std::string PadLeft(const std::string &text, size_t width, char fill)
{
    // The size test also protects the subtraction, which is unsigned and would wrap to a huge
    // count for a longer text.
    return text.size() >= width ? text : std::string(width - text.size(), fill) + text;
}

constexpr std::array<uint32_t, 256> BuildCrc32cTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit) {
            // Works from the low bit up, as the reflected polynomial requires; GenerateSignature
            // must shift the same way. Entry 0x80 shifts down to 1 in seven steps, and the eighth
            // makes it 0x82F63B78.
            crc = (crc & 1u) ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
        }
        table[i] = crc;
    }
    return table;
}

constexpr auto kCrc32cTable = BuildCrc32cTable();

uint64_t SteadyNanoseconds()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

}  // namespace

uint64_t Utils::GetClockMonotonicRaw()
{
    mmTickTime t = OsalGetTickCount();
    return Nanoseconds(t.tv_sec, t.tv_nsec);
}

uint64_t Utils::GetClockRealtime()
{
    // Zeroed first because the call's result is dropped; a failed read then gives 0 instead of
    // stack contents.
    struct timespec ts {};
    (void)clock_gettime(CLOCK_REALTIME, &ts);
    return Nanoseconds(ts.tv_sec, ts.tv_nsec);
}

// The unit depends on the platform: counter ticks on aarch64, nanoseconds elsewhere. Differences
// from the two cannot be compared without converting.
uint64_t Utils::GetCPUCycleCounter()
{
#if defined(__aarch64__)
    uint64_t value = 0;
    asm volatile("mrs %0, cntvct_el0" : "=r"(value));
    return value;
#else
    // Hosts without the Arm virtual counter: a monotonic nanosecond count.
    struct timespec ts {};
    (void)clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return Nanoseconds(ts.tv_sec, ts.tv_nsec);
#endif
}

uint64_t Utils::GreenwichToMonotonic(uint64_t seconds)
{
    return seconds * 1000000ULL;
}

std::string Utils::GetHostTime()
{
    mmTimeval tv{};
    if (OsalGetTimeOfDay(&tv, nullptr) != 0) {
        PROF_LOGE("[GetHostTime]Failed to get time of day.");
        return {};
    }
    return std::to_string(static_cast<uint64_t>(tv.tv_sec) * 1000000ULL + static_cast<uint64_t>(tv.tv_usec));
}

// `unit` is the number of stamp ticks in a second. With 1000000, "1500042" splits into 1 s and
// 500042, and the text ends in ".500042". The date follows the local time zone.
std::string Utils::TimestampToTime(const std::string &stamp, int unit)
{
    if (!IsAllDigit(stamp) || unit == 0) {
        return "0";
    }
    errno = 0;
    char *end = nullptr;
    long long value = std::strtoll(stamp.c_str(), &end, 10);
    if (errno == ERANGE) {
        return "0";
    }
    const time_t seconds = static_cast<time_t>(value / unit);
    const long long fraction = value % unit;
    struct tm local {};
    if (localtime_r(&seconds, &local) == nullptr) {
        return "0-0-0 0:0:0.0";
    }
    char date[32] = {};
    if (std::strftime(date, sizeof(date), "%Y-%m-%d %H:%M:%S", &local) == 0) {
        return "0";
    }
    char frac[32] = {};
    // The zero fill keeps a microsecond fraction in its place: 42 must print as "000042", since
    // ".42" would read as 420000.
    if (std::snprintf(frac, sizeof(frac), "%06u", static_cast<unsigned>(fraction)) <= 0) {
        return "0";
    }
    return std::string(date) + "." + frac;
}

// Fills to eight digits, "1234" giving "00001234". A longer pid is logged but returned whole, so
// the width is a minimum.
std::string Utils::CreatePidStr(const std::string &pid)
{
    if (pid.size() > kPidWidth) {
        PROF_LOGE("The length of input pid str is bigger than %d.", static_cast<int>(kPidWidth));
    }
    return PadLeft(pid, kPidWidth, '0');
}

std::string Utils::CreateResultPath(const std::string &devId)
{
    const std::string name = devId == std::to_string(DEFAULT_HOST_ID) ? "host" : "device_" + devId;
    PROF_LOGI("[KYPROF][ProfStart] created task id %s of device %s", name.c_str(), devId.c_str());
    return name;
}

std::string Utils::CreateProfDirSuffix(uint64_t index, std::string suffix, const std::string &prefix)
{
    std::string name = prefix;
    // The modulo comes before the +1, which keeps the number within 1 to 999999 and so to six
    // digits: index 0 gives "000001", and 999999 starts again at "000001".
    name += PadLeft(std::to_string(index % kDirIndexModulo + 1), 6, '0') + "_";
    mmDateTime now{};
    // A failed clock read only warns; the name is still built, so callers get no sign of it in the
    // result.
    if (OsalGetLocalTime(&now) != 0) {
        PROF_LOGW("Get time failed");
    }
    char stamp[32] = {};
    if (std::snprintf(stamp, sizeof(stamp), "%04d%02d%02d%02d%02d%02d%03d", now.wYear, now.wMonth, now.wDay,
                      now.wHour, now.wMinute, now.wSecond, static_cast<int>(now.wMilliseconds)) <= 0) {
        PROF_LOGW("Format time failed");
    }
    name += std::string(stamp) + "_";
    name += CreatePidStr(std::to_string(GetPid()));
    name += suffix;
    PROF_LOGI("Created output dir name %s", BaseName(name).c_str());
    return name;
}

std::string Utils::CreateProfDir(uint64_t index, const std::string &prefix)
{
    // Restarts the generator that the whole process shares. Calls within one second draw the same
    // 32 letters, so the clock readings added below are what tell their seeds apart.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    std::string seed;
    for (int i = 0; i < 32; ++i) {
        seed += static_cast<char>('A' + std::rand() % 26);
    }
    seed += std::to_string(SteadyNanoseconds()) + std::to_string(GetClockMonotonicRaw());
    uint64_t hash = std::hash<std::string>{}(seed);
    std::string letters;
    for (int i = 0; i < 8; ++i) {
        // Takes base-18 digits, lowest first, as letters A to R. A hash of 20 would give
        // "CBAAAAAA".
        letters += static_cast<char>('A' + hash % 18);
        hash /= 18;
    }
    return CreateProfDirSuffix(index, letters, prefix);
}

// The given pid serves as the suffix, so it follows this process's own padded pid with no
// separator between them.
std::string Utils::CreateHelperDir(uint64_t index, const std::string &pid)
{
    return CreateProfDirSuffix(index, CreatePidStr(pid), "PROF_");
}

std::string Utils::ProfCreateId(uint64_t seed)
{
    const std::string text = std::to_string(seed) + std::to_string(SteadyNanoseconds()) +
                             std::to_string(GetClockMonotonicRaw());
    // std::hash is only bound to agree within one run of a program, so an id cannot be recomputed
    // later from its inputs.
    const uint64_t hash = std::hash<std::string>{}(text);
    return "trace" + PadLeft(std::to_string(hash), config::PROF_MGR_TRACE_ID_DEFAULT_LEN, '0');
}

// Starts from all ones and returns the register without the final inversion that CRC-32C usually
// has, so the result is the complement of the usual value. Null data gives 0xFFFFFFFF, the same as
// a length of 0.
uint32_t Utils::GenerateSignature(const uint8_t *data, uint64_t length)
{
    uint32_t crc = 0xFFFFFFFFu;
    if (data == nullptr) {
        return crc;
    }
    for (uint64_t i = 0; i < length; ++i) {
        crc = kCrc32cTable[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
    }
    return crc;
}

}  // namespace analysis::vtvp::common::utils
