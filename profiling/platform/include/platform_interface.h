// A chip description: which profiling features the chip supports, how many
// AI-core PMU events it counts at once, its default clocks and which PMU
// events make up each AI-core metric group. The base class answers every
// question, so a concrete description overrides only what differs. Concrete
// descriptions are registered by platform type in PlatformReflection by code
// loaded together with the library; the library itself registers none.
#ifndef DEVPROF_PLATFORM_INTERFACE_H
#define DEVPROF_PLATFORM_INTERFACE_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform_feature.h"
#include "pmu_analyzer.h"

namespace Vtvp::Collect::Platform {

inline constexpr char INTERFACE_AIRTHMETICUTILIZATION[] = "0x49,0x4a,0x4b,0x4c,0x4d,0x4e,0x4f";
inline constexpr char INTERFACE_PIPEUTILIZATION[] = "0x8,0xa,0x9,0xb,0xc,0xd,0x54,0x55";
inline constexpr char INTERFACE_PIPEUTILIZATIONEXCT[] = "0x416,0x417,0x9,0x302,0xc,0x303,0x54,0x55";
inline constexpr char INTERFACE_PIPELINEEXECUTEUTILIZATION[] = "0x12c,0x49,0x4a,0x9,0x302,0xc,0xd,0x303";
inline constexpr char INTERFACE_RESOURCECONFLICTRATIO[] = "0x64,0x65,0x66";
inline constexpr char INTERFACE_MEMORY[] = "0x15,0x16,0x31,0x32,0xf,0x10,0x12,0x13";
inline constexpr char INTERFACE_MEMORYL0[] = "0x1b,0x1c,0x21,0x22,0x27,0x28,0x29,0x2a";
inline constexpr char INTERFACE_MEMORYUB[] = "0x10,0x13,0x37,0x38,0x3d,0x3e,0x43,0x44";
inline constexpr char INTERFACE_L2CACHE[] = "0x500,0x502,0x504,0x506,0x508,0x50a";
inline constexpr char INTERFACE_L2CACHEEVENT[] = "0xF6,0xFB,0xFC,0xBF,0x90,0x91,0x9C,0x9D";
inline constexpr char EMPTY_FREQUENCY[] = "";
inline constexpr uint16_t MAX_COLLECT_MONITOR_NUM = 8;
inline constexpr uint16_t MAX_OSPREY_MONITOR_NUM = 10;

class PlatformInterface {
public:
    PlatformInterface() = default;
    virtual ~PlatformInterface() = default;
    PlatformInterface(const PlatformInterface &) = delete;
    PlatformInterface &operator=(const PlatformInterface &) = delete;

    virtual std::string GetDeviceOscDefaultFreq();
    virtual std::string GetAicDefaultFreq();
    virtual std::string GetAivDefaultFreq();
    virtual int GetAiPmuMetrics(const std::string &aicMetrics, std::string &events);
    virtual bool FeatureIsSupport(PlatformFeature feature) const;
    virtual std::string GetL2CacheEvents();
    virtual PlatformFeature PmuMetricsToFeature(const std::string &metric) const;
    virtual uint16_t GetMaxMonitorNumber() const;
    virtual int InitOnlineAnalyzer();
    virtual uint32_t GetMetricsPmuNum(const std::string &metric) const;
    virtual std::string GetMetricsTopName(const std::string &metric) const;
    virtual const PmuCalculationAttr *GetMetricsFunc(const std::string &metric, uint32_t index) const;
    virtual float GetTotalTime(uint64_t cycles, double freq, uint16_t blockNum, int64_t coreNum) const;
    virtual void SetSubscribeFeature();
    virtual std::string GetMetricsValue(PlatformFeature feature);
    virtual std::string GetArithmeticUtilizationMetrics();
    virtual std::string GetPipeUtilizationMetrics();
    virtual std::string GetPipeUtilizationExctMetrics();
    virtual std::string GetPipelineExecuteUtilizationMetrics();
    virtual std::string GetPipeStallCycleMetrics();
    virtual std::string GetResourceConflictRatioMetrics();
    virtual std::string GetMemoryMetrics();
    virtual std::string GetMemoryL0Metrics();
    virtual std::string GetMemoryUBMetrics();
    virtual std::string GetL2CacheMetrics();
    virtual std::string GetScalarMetrics();

protected:
    std::set<PlatformFeature> supportFeatures_;
    std::shared_ptr<BaseAnalyzer> analyzer_;
};

using PlatformCreator = std::function<std::shared_ptr<PlatformInterface>()>;

class PlatformReflection {
public:
    // The row's creator called once; null without a row, with a row that
    // holds no creator, or when the creator fails.
    static std::shared_ptr<PlatformInterface> CreatePlatformClass(PlatformTypeEnum type);

    static std::map<PlatformTypeEnum, PlatformCreator> platformMap_;
};

}  // namespace Vtvp::Collect::Platform

#endif
