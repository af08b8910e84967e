/*
 * Finds out the chip type once, stores it as text in configMap_, and answers platform questions
 * from that entry and a table of defaults. The constructor runs Init, which asks the driver for
 * devices, takes the type from the first one that answers and then calls InitFrequency to store
 * the two frequencies. Later getters read the map or look up the type's row, so they do not query
 * the driver. If no type was stored, GetPlatformType returns 0, which is also a real row of the
 * table.
 */
#include "config_manager.h"

#include <vector>

#include "ai_drv_dev_api.h"
#include "prof_log.h"
#include "profile_params.h"
#include "utils.h"
#include "zentra_hal.h"

namespace Analysis::Vtvp::Common::Config {

namespace {

namespace driver = ::analysis::vtvp::driver;
using ::analysis::vtvp::common::utils::Utils;

// One row per known platform type. Only the L2 metric may be nullptr, as for types 0 and 15:
// InitFrequency turns both frequency fields into strings without a null check.
constexpr PlatformDefaults PLATFORM_DEFAULTS[] = {
    {0, "19.2", "680", nullptr, false},
    {1, "100", "800", "HitRateAndVictimRateStork", true},
    {2, "38.4", "960", "HitRateAndVictimRate", true},
    {4, "38.4", "1150", "HitRateAndVictimRate", true},
    {5, "50", "800", "HitRateAndVictimRateAllocate", true},
    {7, "48", "1250", "HitRateAndVictimRateAllocate", true},
    {8, "48", "1250", "HitRateAndVictimRateAllocate", true},
    {11, "48", "1250", "HitRateAndVictimRateAllocate", true},
    {12, "38.4", "1250", "HitRateAndVictimRate", true},
    {15, "50", "800", nullptr, true},
};

// Picks one column of the rows into a map.
std::map<PlatformType, std::string> Column(const char *PlatformDefaults::*field)
{
    std::map<PlatformType, std::string> out;
    for (const auto &row : PLATFORM_DEFAULTS) {
        if (row.*field != nullptr) {
            out.emplace(static_cast<PlatformType>(row.type), row.*field);
        }
    }
    return out;
}

const PlatformDefaults *DefaultsOf(int type)
{
    for (const auto &row : PLATFORM_DEFAULTS) {
        // Comparing as int64_t keeps the sign, so a negative type matches no row.
        if (static_cast<int64_t>(row.type) == type) {
            return &row;
        }
    }
    return nullptr;
}

// The chip type in a halGetDeviceInfo answer.
constexpr int32_t CHIP_TYPE_MODULE = 0;
constexpr int32_t CHIP_TYPE_INFO = 1;
constexpr int DRV_OK = 0;

}  // namespace

const std::map<PlatformType, std::string> FREQUENCY_TYPE = Column(&PlatformDefaults::deviceFrequency);
const std::map<PlatformType, std::string> AIC_TYPE = Column(&PlatformDefaults::aicFrequency);
const std::map<PlatformType, std::string> L2_CACHE_PLATFORM_METRICS_MAP = Column(&PlatformDefaults::l2CacheMetric);
// Keyed by the metric names in the table. A new metric name there needs an entry here, or
// GetL2cacheEvents fails for that platform.
const std::map<std::string, std::string> L2_CACHE_METRICS_EVENTS_MAP = {
    {"HitRateAndVictimRate", "0x78,0x79,0x77,0x71,0x6a,0x6c,0x74,0x62"},
    {"HitRateAndVictimRateStork", "0x5b,0x59,0x5c,0x7d,0x7e,0x71,0x79,0x7c"},
    {"HitRateAndVictimRateAllocate", "0xF6,0xFB,0xFC,0xBF,0x90,0x91,0x9C,0x9D"},
};

const PlatformDefaults *PlatformDefaultsBegin() { return std::begin(PLATFORM_DEFAULTS); }
const PlatformDefaults *PlatformDefaultsEnd() { return std::end(PLATFORM_DEFAULTS); }

// The result is dropped, so a failed Init shows only in the log and in the fallback answers of the
// getters. isInit_ stays false then, and Init can be called again.
ConfigManager::ConfigManager() { (void)Init(); }

ConfigManager::~ConfigManager() { Uninit(); }

int ConfigManager::Init()
{
    if (isInit_) {
        PROF_LOGD("ConfigManager has been inited");
        return 0;
    }
    const int count = driver::DrvGetDevNum();
    std::vector<int> ids;
    if (count < 1) {
        PROF_LOGW("Get device num %d.", count);
    } else if (driver::DrvGetDevIds(count, ids) != 0) {
        PROF_LOGW("Get device id list, device num: %d.", count);
    }
    if (ids.empty()) {
        // When enumeration gives nothing, device 0 is still tried, so the type can be found on a
        // driver that cannot list its devices.
        ids.push_back(0);
    }
    // Starts as an error, so that if every device is skipped by the status check, Init fails
    // instead of storing type 0.
    int result = 1;
    uint32_t type = 0;
    for (int id : ids) {
        const auto devId = static_cast<uint32_t>(id);
        if (!driver::DrvGetDeviceStatus(devId)) {
            continue;
        }
        int64_t value = 0;
        result = halGetDeviceInfo(devId, CHIP_TYPE_MODULE, CHIP_TYPE_INFO, &value);
        if (result == DRV_OK) {
            // The type is in bits 8 to 15 of the answer: 0x0512 gives 5.
            type = static_cast<uint32_t>((value >> 8) & 0xff);
            break;
        }
        // A missing query ends the search with the helper type and counts as success. Any other
        // error moves on to the next device.
        if (result == driver::DRV_NOT_SUPPORT) {
            PROF_LOGW("Driver doesn't support device type version by halGetDeviceInfo interface, ret=%d, set "
                      "PlatformType::HELPER_DEVICE_TYPE", result);
            type = HELPER_DEVICE_TYPE;
            break;
        }
    }
    if (result != DRV_OK && result != driver::DRV_NOT_SUPPORT) {
        PROF_LOGE("Failed to get chip id.");
        return -1;
    }
    PROF_LOGI("Success to get chip id: %u.", type);
    configMap_[TYPE_CONFIG] = std::to_string(type);
    // Must come after the type is stored, because InitFrequency reads it back from the map.
    InitFrequency();
    isInit_ = true;
    return 0;
}

// Only the flag is dropped. The stored entries remain readable, and the next Init asks the driver
// again and overwrites them.
void ConfigManager::Uninit() { isInit_ = false; }

std::string ConfigManager::Entry(const char *key) const
{
    auto it = configMap_.find(key);
    return it == configMap_.end() ? std::string() : it->second;
}

int ConfigManager::GetPlatformType() const
{
    auto iter = configMap_.find(TYPE_CONFIG);
    if (iter == configMap_.end()) {
        return 0;
    }
    int32_t type = 0;
    if (!Utils::StrToInt32(type, iter->second)) {
        PROF_LOGE("iter->second %s is invalid", iter->second.c_str());
        return 0;
    }
    return type;
}

std::string ConfigManager::GetChipIdStr()
{
    auto it = configMap_.find(TYPE_CONFIG);
    return it == configMap_.end() ? "0" : it->second;
}

std::string ConfigManager::GetFrequency() const { return Entry(FRQ_CONFIG); }

std::string ConfigManager::GetAicDefFrequency() const { return Entry(AIC_CONFIG); }

void ConfigManager::InitFrequency()
{
    const std::string &text = configMap_[TYPE_CONFIG];
    int32_t type = 0;
    if (!Utils::StrToInt32(type, text)) {
        PROF_LOGE("type %s is invalid", text.c_str());
        return;
    }
    const PlatformDefaults *row = DefaultsOf(type);
    // A type without a row, such as 3, gets empty strings for both frequencies.
    configMap_[AIC_CONFIG] = row != nullptr ? row->aicFrequency : "";
    configMap_[FRQ_CONFIG] = row != nullptr ? row->deviceFrequency : "";
}

// Goes from type to metric name to event list: type 1 gives "HitRateAndVictimRateStork" and so the
// list that starts with 0x5b. On failure it returns -1 and leaves `events` alone.
int ConfigManager::GetL2cacheEvents(std::string &events)
{
    const int type = GetPlatformType();
    const PlatformDefaults *row = DefaultsOf(type);
    if (row == nullptr || row->l2CacheMetric == nullptr) {
        PROF_LOGE("Invalid platform type %d for l2 cache", type);
        return -1;
    }
    auto it = L2_CACHE_METRICS_EVENTS_MAP.find(row->l2CacheMetric);
    if (it == L2_CACHE_METRICS_EVENTS_MAP.end()) {
        return -1;
    }
    events = it->second;
    return 0;
}

void ConfigManager::KyprofL2CacheAdapter(std::shared_ptr<analysis::vtvp::message::ProfileParams> params) const
{
    if (params == nullptr) {
        return;
    }
    // With the switch off, a non-empty npuEvents turns it on and supplies the events. With the
    // switch already on, npuEvents is ignored and the platform's list replaces any events set
    // before.
    if (params->l2CacheTaskProfiling != "on") {
        if (!params->npuEvents.empty()) {
            params->l2CacheTaskProfiling = "on";
            params->l2CacheTaskProfilingEvents = params->npuEvents;
        }
        return;
    }
    // Goes through instance() because GetL2cacheEvents is not const and cannot be called on this
    // object from a const method.
    if (ConfigManager::instance()->GetL2cacheEvents(params->l2CacheTaskProfilingEvents) != 0) {
        params->l2CacheTaskProfiling = "off";
        PROF_LOGW("The platform is invalid for l2 cache, l2 cache data will not be collected");
    }
}

// Renames this one metric on this one platform; other combinations are left as they are.
void ConfigManager::GetVersionSpecificMetrics(std::string &metric) const
{
    if (GetPlatformType() == VER_LINNET && metric == "PipeUtilization") {
        metric = "PipeUtilizationExct";
    }
}

bool ConfigManager::IsDriverSupportLlc() const
{
    const PlatformDefaults *row = DefaultsOf(GetPlatformType());
    // An unknown type counts as unsupported. So does a missing one, since it reads as type 0,
    // whose row says false.
    return row != nullptr && row->driverSupportsLlc;
}

// The id is appended directly, with no separator added here.
std::string ConfigManager::GetPerfDataDir(int devId) const { return INOTIFY_CFG_PATH_STR + std::to_string(devId); }

std::string ConfigManager::GetDefaultWorkDir() const { return INOTIFY_CFG_PATH_STR; }

}  // namespace Analysis::Vtvp::Common::Config
