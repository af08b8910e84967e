/*
 * Wraps the driver's device queries and turns success, "not supported" and failure into results
 * that callers can act on. The single-value getters hand a constant DeviceFact to AskFact, which
 * makes the driver call, writes the log line and maps the result. For those getters an unsupported
 * query is a success that leaves the output as it was, so the caller must preset it. Enumeration
 * has an order: DrvGetDevNum yields the count that DrvGetDevIds needs. ConfigManager::Init uses
 * the enumeration and status functions here, while DrvGetAivNum asks ConfigManager for the
 * platform type, so the two depend on each other.
 */
#include "ai_drv_dev_api.h"

#include <cstdio>

#include "config_manager.h"
#include "prof_log.h"
#include "zentra_hal.h"

namespace analysis::vtvp::driver {

namespace {

using Analysis::Vtvp::Common::Config::ConfigManager;

// One (module, info) pair of halGetDeviceInfo and the name its lines carry.
struct DeviceFact {
    const char *name;
    int32_t module;
    int32_t info;
    const char *successTail;  // printf tail after "deviceId=%u", with the value
};

constexpr DeviceFact ENV_TYPE = {"DrvGetEnvType", 0, 0, ""};
constexpr DeviceFact CTRL_CPU_ID = {"DrvGetCtrlCpuId", 2, 9, ""};
constexpr DeviceFact CTRL_CPU_CORE_NUM = {"DrvGetCtrlCpuCoreNum", 2, 3, ""};
constexpr DeviceFact CTRL_CPU_ENDIAN_LITTLE = {"DrvGetCtrlCpuEndianLittle", 2, 11, ""};
constexpr DeviceFact AI_CPU_CORE_NUM = {"DrvGetAiCpuCoreNum", 1, 3, ""};
constexpr DeviceFact AI_CPU_CORE_ID = {"DrvGetAiCpuCoreId", 1, 9, ""};
constexpr DeviceFact AI_CPU_OCCUPY_BITMAP = {"DrvGetAiCpuOccupyBitmap", 1, 8, ""};
constexpr DeviceFact TS_CPU_CORE_NUM = {"DrvGetTsCpuCoreNum", 5, 3, ""};
constexpr DeviceFact AI_CORE_ID = {"DrvGetAiCoreId", 4, 9, ""};
// This fact and the next have a non-empty tail, so their success line also shows the value: an
// answer of 32 for device 0 ends in "deviceId=0, aicNum=32". The facts above log only that the
// query succeeded.
constexpr DeviceFact AI_CORE_NUM = {"DrvGetAiCoreNum", 4, 3, ", aicNum="};
constexpr DeviceFact AIV_NUM = {"DrvGetAivNum", 7, 3, ", aivNum="};

// Returns 0 on success and also when the driver lacks the query, and -1 on other errors. `value`
// changes only on real success, so a caller that presets 0 and gets 0 back cannot tell
// "unsupported" from an answer of 0.
int AskFact(const DeviceFact &fact, uint32_t devId, int64_t &value)
{
    // The driver writes into a copy, so whatever it leaves there on an error never reaches the
    // caller.
    int64_t answer = value;
    int ret = halGetDeviceInfo(devId, fact.module, fact.info, &answer);
    if (ret == DRV_NOT_SUPPORT) {
        PROF_LOGW("Driver doesn't support %s by halGetDeviceInfo interface, deviceId=%u, ret=%d", fact.name, devId,
                  ret);
        return 0;
    }
    if (ret != 0) {
        PROF_LOGE("Failed to %s, deviceId=%u, ret=%d", fact.name, devId, ret);
        return -1;
    }
    value = answer;
    if (fact.successTail[0] != '\0') {
        PROF_LOGI("Succeeded to %s, deviceId=%u%s%lld", fact.name, devId, fact.successTail,
                  static_cast<long long>(value));
    } else {
        PROF_LOGI("Succeeded to %s, deviceId=%u", fact.name, devId);
    }
    return 0;
}

// kHz to MHz in single precision, six decimals.
std::string FrequencyText(int64_t khz)
{
    // An int64_t has at most 19 digits, so even undivided, with a sign, six decimals and the
    // terminator, the text needs 28 bytes. Single precision holds whole numbers exactly only up to
    // 16777216; larger kHz values are rounded before the division.
    char text[64];
    std::snprintf(text, sizeof(text), "%.6f", static_cast<double>(static_cast<float>(khz) / FREQUENCY_KHZ_TO_MHZ));
    return text;
}

}  // namespace

// Returns the device count, 0 when the driver lacks the call, or -1 on failure. A count above
// DRV_MAX_DEV_NUM is a failure too, because DrvGetDevIds sizes its array by that limit.
int DrvGetDevNum()
{
    uint32_t num = 0;
    int ret = drvGetDevNum(&num);
    if (ret == DRV_NOT_SUPPORT) {
        PROF_LOGW("Driver doesn't support drvGetDevNum interface, ret=%d", ret);
        return 0;
    }
    if (ret != 0 || num > DRV_MAX_DEV_NUM) {
        PROF_LOGE("Failed to drvGetDevNum, ret=%d, num=%u", ret, num);
        return -1;
    }
    PROF_LOGI("Succeeded to drvGetDevNum, numDev=%u", num);
    return static_cast<int>(num);
}

int DrvGetDevIds(int count, std::vector<int> &ids)
{
    // Cleared before any check, so each failure path leaves the list empty; ConfigManager::Init
    // relies on this to fall back to device 0.
    ids.clear();
    // Keeps the driver from writing past `list`, and also rejects the 0 or -1 that DrvGetDevNum
    // may have returned.
    if (count <= 0 || count > DRV_MAX_DEV_NUM) {
        return -1;
    }
    unsigned int list[DRV_MAX_DEV_NUM] = {};
    int ret = drvGetDevIDs(list, static_cast<unsigned int>(count));
    if (ret != 0) {
        PROF_LOGE("Failed to drvGetDevIDs, ret=%d", ret);
        return -1;
    }
    PROF_LOGI("Succeeded to drvGetDevIDs, numDevices=%d", count);
    for (int i = 0; i < count; ++i) {
        ids.push_back(static_cast<int>(list[i]));
    }
    return 0;
}

// Gives the ids joined by commas, such as "0,1,2". No devices, an unsupported call and a failure
// all give an empty string.
std::string DrvGetDevIdsStr()
{
    std::vector<int> ids;
    if (DrvGetDevIds(DrvGetDevNum(), ids) != 0) {
        return "";
    }
    std::string text;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i != 0) {
            text += ",";
        }
        text += std::to_string(ids[i]);
    }
    return text;
}

int DrvGetPlatformInfo(uint32_t &info)
{
    unsigned int answer = info;
    int ret = drvGetPlatformInfo(&answer);
    if (ret == 0) {
        info = answer;
        return 0;
    }
    // Unsupported is reported as success with `info` unchanged, the same rule as in AskFact.
    if (ret == DRV_NOT_SUPPORT) {
        return 0;
    }
    PROF_LOGE("Failed to drvGetPlatformInfo, ret=%d", ret);
    return -1;
}

// Only the "not supported" answer marks a helper host. Other driver errors return false, just as
// success does.
bool DrvCheckIfHelperHost()
{
    uint32_t num = 0;
    if (drvGetDevNum(&num) == DRV_NOT_SUPPORT) {
        PROF_LOGI("Kyprof work in Helper.");
        return true;
    }
    return false;
}

// Tells whether the device may be queried further. A driver without the status call counts as
// usable, so ConfigManager::Init does not skip devices there; a failed call or a lost connection
// gives false.
bool DrvGetDeviceStatus(uint32_t devId)
{
    drvStatus_t status = DRV_STATUS_WORK;
    int ret = drvDeviceStatus(devId, &status);
    if (ret == DRV_NOT_SUPPORT) {
        PROF_LOGW("Driver doesn't support drvDeviceStatus interface, ret=%d", ret);
        return true;
    }
    if (ret != 0) {
        PROF_LOGE("Failed to get device %u status.", devId);
        return false;
    }
    if (status == DRV_STATUS_COMMUNICATION_LOST) {
        PROF_LOGW("Device %u status is communication lost.", devId);
        return false;
    }
    return true;
}

int DrvGetEnvType(uint32_t devId, int64_t &value) { return AskFact(ENV_TYPE, devId, value); }
int DrvGetCtrlCpuId(uint32_t devId, int64_t &value) { return AskFact(CTRL_CPU_ID, devId, value); }
int DrvGetCtrlCpuCoreNum(uint32_t devId, int64_t &value) { return AskFact(CTRL_CPU_CORE_NUM, devId, value); }
int DrvGetCtrlCpuEndianLittle(uint32_t devId, int64_t &value)
{
    return AskFact(CTRL_CPU_ENDIAN_LITTLE, devId, value);
}
int DrvGetAiCpuCoreNum(uint32_t devId, int64_t &value) { return AskFact(AI_CPU_CORE_NUM, devId, value); }
int DrvGetAiCpuCoreId(uint32_t devId, int64_t &value) { return AskFact(AI_CPU_CORE_ID, devId, value); }
int DrvGetAiCpuOccupyBitmap(uint32_t devId, int64_t &value) { return AskFact(AI_CPU_OCCUPY_BITMAP, devId, value); }
int DrvGetTsCpuCoreNum(uint32_t devId, int64_t &value) { return AskFact(TS_CPU_CORE_NUM, devId, value); }
int DrvGetAiCoreId(uint32_t devId, int64_t &value) { return AskFact(AI_CORE_ID, devId, value); }
int DrvGetAiCoreNum(uint32_t devId, int64_t &value) { return AskFact(AI_CORE_NUM, devId, value); }

int DrvGetAivNum(uint32_t devId, int64_t &value)
{
    // These chips have no vector cores to ask about.
    const int type = ConfigManager::instance()->GetPlatformType();
    // GetPlatformType also returns 0 when no chip type was stored, so after a failed
    // ConfigManager::Init this path answers 0 cores with success and the driver is not asked.
    if (type == 0 || type == 1 || type == 4) {
        value = 0;
        PROF_LOGI("Driver doesn't support DrvGetAivNum by halGetDeviceInfo interface");
        return 0;
    }
    return AskFact(AIV_NUM, devId, value);
}

// Reads the two clocks with separate calls, start time first. An unsupported clock leaves its
// output untouched and does not stop the other. If the second call fails, the result is -1
// although `startMono` may already be set.
int DrvGetDeviceTime(uint32_t devId, uint64_t &startMono, uint64_t &cntvct)
{
    int64_t value = 0;
    int ret = halGetDeviceInfo(devId, 0, 14, &value);
    if (ret == 0) {
        startMono = static_cast<uint64_t>(value);
        PROF_LOGI("Succeeded to DrvGetDeviceTime startMono, devId=%u, startMono=%llu ns", devId,
                  static_cast<unsigned long long>(startMono));
    } else if (ret == DRV_NOT_SUPPORT) {
        PROF_LOGW("Driver doesn't support DrvGetDeviceTime startMono by halGetDeviceInfo interface, deviceId=%u, "
                  "ret=%d", devId, ret);
    } else {
        PROF_LOGE("Failed to DrvGetDeviceTime startMono, deviceId=%u, ret=%d", devId, ret);
        return -1;
    }
    ret = halGetDeviceInfo(devId, 0, 13, &value);
    if (ret == 0) {
        cntvct = static_cast<uint64_t>(value);
        PROF_LOGI("Succeeded to DrvGetDeviceTime cntvct, devId=%u, cntvct=%lu", devId,
                  static_cast<unsigned long>(cntvct));
    } else if (ret == DRV_NOT_SUPPORT) {
        PROF_LOGW("Driver doesn't support DrvGetDeviceTime cntvct by halGetDeviceInfo interface, deviceId=%u, "
                  "ret=%d", devId, ret);
    } else {
        PROF_LOGE("Failed to DrvGetDeviceTime cntvct, deviceId=%u, ret=%d", devId, ret);
        return -1;
    }
    return 0;
}

// Asks device 0. An error and an answer below 1 kHz are treated alike: the text becomes
// NOT_SUPPORT_FREQUENCY and the result is false.
bool DrvGetHostFreq(std::string &frequency)
{
    int64_t khz = 0;
    int ret = halGetDeviceInfo(0, 0, 24, &khz);
    if (ret != 0 || khz < 1) {
        PROF_LOGW("Driver doesn't support DrvGetHostFreq by halGetDeviceInfo interface, ret=%d", ret);
        frequency = NOT_SUPPORT_FREQUENCY;
        return false;
    }
    PROF_LOGI("Succeeded to DrvGetHostFreq frequency=%lld", static_cast<long long>(khz));
    frequency = FrequencyText(khz);
    return true;
}

bool DrvGetDeviceFreq(uint32_t devId, std::string &frequency)
{
    int64_t khz = 0;
    int ret = halGetDeviceInfo(devId, 0, 25, &khz);
    if (ret != 0 || khz < 1) {
        PROF_LOGW("Driver doesn't support DrvGetDeviceFreq by halGetDeviceInfo interface, ret=%d", ret);
        // Unlike DrvGetHostFreq, this leaves `frequency` as the caller set it.
        return false;
    }
    PROF_LOGI("Succeeded to DrvGetDeviceFreq frequency=%lld", static_cast<long long>(khz));
    frequency = FrequencyText(khz);
    return true;
}

}  // namespace analysis::vtvp::driver
