/*
 * Creates the description object for a chip type and supplies the base behaviour of such
 * descriptions. The factory looks the type up in a map of creators and returns null if it cannot
 * build one. A description turns a metric name into a feature, checks it against supportFeatures_
 * and calls the matching getter for the event string. Questions about counters and their
 * calculation go to analyzer_, which exists only after InitOnlineAnalyzer.
 */
#include "platform_interface.h"

#include <exception>

#include "param_validation.h"
#include "prof_log.h"
#include "utils.h"

namespace Vtvp::Collect::Platform {

namespace {

using ::analysis::vtvp::common::utils::Utils;
using ::analysis::vtvp::common::validation::ParamValidation;

using MetricGetter = std::string (PlatformInterface::*)();

// Which getter gives the events of each AI-core metric group.
const std::map<PlatformFeature, MetricGetter> METRIC_GETTERS = {
    {PLATFORM_METRIC_ARITHMETIC_UTILIZATION, &PlatformInterface::GetArithmeticUtilizationMetrics},
    {PLATFORM_METRIC_PIPE_UTILIZATION, &PlatformInterface::GetPipeUtilizationMetrics},
    {PLATFORM_METRIC_PIPE_UTILIZATION_EXCT, &PlatformInterface::GetPipeUtilizationExctMetrics},
    {PLATFORM_METRIC_PIPELINE_EXECUTE_UTILIZATION, &PlatformInterface::GetPipelineExecuteUtilizationMetrics},
    {PLATFORM_METRIC_PIPE_STALL_CYCLE, &PlatformInterface::GetPipeStallCycleMetrics},
    {PLATFORM_METRIC_RESOURCE_CONFLICT_RATIO, &PlatformInterface::GetResourceConflictRatioMetrics},
    {PLATFORM_METRIC_MEMORY, &PlatformInterface::GetMemoryMetrics},
    {PLATFORM_METRIC_MEMORY_L0, &PlatformInterface::GetMemoryL0Metrics},
    {PLATFORM_METRIC_MEMORY_UB, &PlatformInterface::GetMemoryUBMetrics},
    {PLATFORM_METRIC_L2_CACHE, &PlatformInterface::GetL2CacheMetrics},
    {PLATFORM_METRIC_SCALAR_RATIO, &PlatformInterface::GetScalarMetrics},
};

}  // namespace

// CreatePlatformClass reads this without a lock, so a type must be registered before it is asked
// for and not while a lookup is running.
std::map<PlatformTypeEnum, PlatformCreator> PlatformReflection::platformMap_;

// Null covers three cases: the type is not registered, its creator is empty, or the creator threw
// a std::exception. Callers therefore need a null check but no exception handling for those.
std::shared_ptr<PlatformInterface> PlatformReflection::CreatePlatformClass(PlatformTypeEnum type)
{
    auto it = platformMap_.find(type);
    // The only one of these failures that is not logged here.
    if (it == platformMap_.end()) {
        return nullptr;
    }
    if (!it->second) {
        PROF_LOGE("Platform type %u is registered without a creator", static_cast<unsigned>(type));
        return nullptr;
    }
    try {
        return it->second();
    } catch (const std::exception &e) {
        PROF_LOGE("make shared failed, message: %s", e.what());
        return nullptr;
    }
}

std::string PlatformInterface::GetDeviceOscDefaultFreq() { return EMPTY_FREQUENCY; }
std::string PlatformInterface::GetAicDefaultFreq() { return EMPTY_FREQUENCY; }
std::string PlatformInterface::GetAivDefaultFreq() { return EMPTY_FREQUENCY; }

// Writes events only on success, so on -1 the caller's string is unchanged. A plain name such as
// "Memory" goes through the feature check, while text starting with CUSTOM_METRICS carries its own
// event list.
int PlatformInterface::GetAiPmuMetrics(const std::string &aicMetrics, std::string &events)
{
    const size_t prefix = std::char_traits<char>::length(CUSTOM_METRICS);
    // compare with a length copes with names shorter than the prefix; they simply differ and take
    // the named-metric path.
    if (aicMetrics.compare(0, prefix, CUSTOM_METRICS) != 0) {
        const PlatformFeature feature = PmuMetricsToFeature(aicMetrics);
        if (!FeatureIsSupport(feature)) {
            return -1;
        }
        events = GetMetricsValue(feature);
        return 0;
    }
    // The custom path does not consult supportFeatures_; the hex check below is its only test.
    // Lowering the case first turns "0xA,0x4B" into "0xa,0x4b", the spelling used by the
    // analyser's tables.
    std::string custom = Utils::ToLower(aicMetrics.substr(prefix));
    if (ParamValidation::instance()->CustomHexCharConfig(custom, ",") == -1) {
        PROF_LOGE("The aic_metrics[%s] of input config is invalid", aicMetrics.c_str());
        return -1;
    }
    events = custom;
    return 0;
}

bool PlatformInterface::FeatureIsSupport(PlatformFeature feature) const
{
    return supportFeatures_.count(feature) != 0;
}

std::string PlatformInterface::GetL2CacheEvents() { return INTERFACE_L2CACHEEVENT; }

// An unknown name becomes PLATFORM_FEATURE_NONE rather than an error, so GetAiPmuMetrics refuses
// it unless that value is in supportFeatures_.
PlatformFeature PlatformInterface::PmuMetricsToFeature(const std::string &metric) const
{
    auto it = METRIC_FEATURE_MAP.find(metric);
    return it == METRIC_FEATURE_MAP.end() ? PLATFORM_FEATURE_NONE : it->second;
}

uint16_t PlatformInterface::GetMaxMonitorNumber() const { return MAX_COLLECT_MONITOR_NUM; }

int PlatformInterface::InitOnlineAnalyzer()
{
    try {
        // The assignment happens only after construction succeeds, so an exception leaves any
        // earlier analyzer in place. A repeated call replaces the analyzer, but rows already
        // handed out stay valid because the tables behind them are shared.
        analyzer_ = std::make_shared<BaseAnalyzer>();
    } catch (const std::exception &e) {
        PROF_LOGE("make shared failed, message: %s", e.what());
        return -1;
    }
    return 0;
}

// This and the three queries below give 0, an empty string or null until InitOnlineAnalyzer has
// succeeded.
uint32_t PlatformInterface::GetMetricsPmuNum(const std::string &metric) const
{
    return analyzer_ == nullptr ? 0 : analyzer_->GetMetricsPmuNum(metric);
}

std::string PlatformInterface::GetMetricsTopName(const std::string &metric) const
{
    return analyzer_ == nullptr ? "" : analyzer_->GetMetricsTopName(metric);
}

const PmuCalculationAttr *PlatformInterface::GetMetricsFunc(const std::string &metric, uint32_t index) const
{
    return analyzer_ == nullptr ? nullptr : analyzer_->GetMetricsFunc(metric, index);
}

float PlatformInterface::GetTotalTime(uint64_t cycles, double freq, uint16_t blockNum, int64_t coreNum) const
{
    return analyzer_ == nullptr ? 0.0F : analyzer_->GetTotalTime(cycles, freq, blockNum, coreNum);
}

// Can be repeated, since erasing an absent value and inserting a present one change nothing.
// FeatureIsSupport reads the same set without a lock, so this must not run alongside queries from
// other threads.
void PlatformInterface::SetSubscribeFeature()
{
    supportFeatures_.erase(PLATFORM_UNSUBSCRIBED);
    supportFeatures_.insert(PLATFORM_SUBSCRIBED);
}

std::string PlatformInterface::GetMetricsValue(PlatformFeature feature)
{
    auto it = METRIC_GETTERS.find(feature);
    // Happens when a feature is supported but has no row in METRIC_GETTERS, for instance one that
    // is not a metric group.
    if (it == METRIC_GETTERS.end()) {
        PROF_LOGE("Failed to find [%d] metrics function", static_cast<int>(feature));
        return "";
    }
    // Calls the member through its pointer on this object; where a getter is virtual, the override
    // of the actual chip class runs.
    return (this->*(it->second))();
}

std::string PlatformInterface::GetArithmeticUtilizationMetrics() { return INTERFACE_AIRTHMETICUTILIZATION; }
std::string PlatformInterface::GetPipeUtilizationMetrics() { return INTERFACE_PIPEUTILIZATION; }
std::string PlatformInterface::GetPipeUtilizationExctMetrics() { return INTERFACE_PIPEUTILIZATIONEXCT; }
std::string PlatformInterface::GetPipelineExecuteUtilizationMetrics() { return INTERFACE_PIPELINEEXECUTEUTILIZATION; }
std::string PlatformInterface::GetPipeStallCycleMetrics() { return INTERFACE_PIPELINEEXECUTEUTILIZATION; }
std::string PlatformInterface::GetResourceConflictRatioMetrics() { return INTERFACE_RESOURCECONFLICTRATIO; }
std::string PlatformInterface::GetMemoryMetrics() { return INTERFACE_MEMORY; }
std::string PlatformInterface::GetMemoryL0Metrics() { return INTERFACE_MEMORYL0; }
std::string PlatformInterface::GetMemoryUBMetrics() { return INTERFACE_MEMORYUB; }
std::string PlatformInterface::GetL2CacheMetrics() { return INTERFACE_L2CACHE; }
std::string PlatformInterface::GetScalarMetrics() { return ""; }

}  // namespace Vtvp::Collect::Platform
