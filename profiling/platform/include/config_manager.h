// The device facts the rest of the library consults: the chip's platform
// type, read once from the driver, with the default device and AI-core
// frequencies and the L2-cache PMU events that belong to it.
#ifndef DEVPROF_CONFIG_MANAGER_H
#define DEVPROF_CONFIG_MANAGER_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "singleton.h"

namespace analysis::vtvp::message {
class ProfileParams;
}

namespace Analysis::Vtvp::Common::Config {

inline constexpr char INOTIFY_CFG_PATH_STR[] = "/var/log/npu/profiling/";
inline constexpr char TYPE_CONFIG[] = "type";
inline constexpr char FRQ_CONFIG[] = "frq";
inline constexpr char AIC_CONFIG[] = "aicFrq";

// Chip platform types as the driver numbers them.
enum PlatformType : uint32_t {
    HELPER_DEVICE_TYPE = 2,  // also taken when the driver can not report the type
    VER_LINNET = 5,
};

// One row per platform type with defaults; a type without a row has none.
struct PlatformDefaults {
    uint32_t type;
    const char *deviceFrequency;  // MHz
    const char *aicFrequency;     // MHz
    const char *l2CacheMetric;    // nullptr: no L2-cache events
    bool driverSupportsLlc;
};

extern const std::map<PlatformType, std::string> FREQUENCY_TYPE;
extern const std::map<PlatformType, std::string> AIC_TYPE;
extern const std::map<PlatformType, std::string> L2_CACHE_PLATFORM_METRICS_MAP;
extern const std::map<std::string, std::string> L2_CACHE_METRICS_EVENTS_MAP;
// The rows the four tables above are built from.
const PlatformDefaults *PlatformDefaultsBegin();
const PlatformDefaults *PlatformDefaultsEnd();

class ConfigManager : public analysis::vtvp::common::singleton::Singleton<ConfigManager> {
public:
    ConfigManager();
    ~ConfigManager() override;

    int Init();
    void Uninit();
    int GetPlatformType() const;
    std::string GetChipIdStr();
    std::string GetFrequency() const;
    std::string GetAicDefFrequency() const;
    void InitFrequency();
    int GetL2cacheEvents(std::string &events);
    void KyprofL2CacheAdapter(std::shared_ptr<analysis::vtvp::message::ProfileParams> params) const;
    void GetVersionSpecificMetrics(std::string &metric) const;
    bool IsDriverSupportLlc() const;
    std::string GetPerfDataDir(int devId) const;
    std::string GetDefaultWorkDir() const;

private:
    std::string Entry(const char *key) const;

    bool isInit_ = false;
    std::map<std::string, std::string> configMap_;
};

}  // namespace Analysis::Vtvp::Common::Config

#endif
