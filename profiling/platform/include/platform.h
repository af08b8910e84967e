// What the chip supports: monitor count, platform type and features, asked
// by the option checks. Without a chip description every feature is
// supported, eight PMU events can be monitored at once and the type is 0.
#ifndef DEVPROF_PLATFORM_H
#define DEVPROF_PLATFORM_H

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "singleton.h"

namespace Vtvp::Collect::Platform {

using PlatformFeature = uint32_t;

constexpr PlatformFeature PLATFORM_MEMORY_SERVICEFLOW = 76;

// Switch name to the features that carry it.
extern const std::map<std::string, std::vector<PlatformFeature>> PLATFORM_FEATURE_MAP;
// AI-core metric name to its feature.
extern const std::map<std::string, PlatformFeature> METRIC_FEATURE_MAP;

}  // namespace Vtvp::Collect::Platform

namespace Analysis::Vtvp::Common::Platform {

using ::Vtvp::Collect::Platform::PlatformFeature;

// A chip description: what a loaded platform answers.
struct ChipDescription {
    uint32_t platformType = 0;
    uint16_t maxMonitorNumber = 8;
    std::set<PlatformFeature> features;
};

class Platform : public analysis::vtvp::common::singleton::Singleton<Platform> {
public:
    ~Platform() override = default;

    uint16_t GetMaxMonitorNumber() const;
    uint32_t GetPlatformType() const;
    bool CheckIfSupport(PlatformFeature feature) const;
    bool CheckIfSupport(const std::string &name) const;
    PlatformFeature PmuToFeature(const std::string &metric) const;

    // Tests describe a chip, or forget it again.
    void SetChipDescriptionForTest(const ChipDescription &chip);
    void ClearChipDescriptionForTest();

private:
    mutable std::mutex mtx_;  // guards loaded_ and chip_
    bool loaded_ = false;
    ChipDescription chip_;
};

}  // namespace Analysis::Vtvp::Common::Platform

#endif
