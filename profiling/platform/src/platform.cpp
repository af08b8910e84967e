#include "platform.h"

namespace Vtvp::Collect::Platform {

const std::map<std::string, std::vector<PlatformFeature>> PLATFORM_FEATURE_MAP = {
    {"switch", {1}},
    {"fwk_schedule", {29}},
    {"task_memory", {37}},
    {"task_trace", {30}},
    {"aicpu", {5}},
    {"l2", {7}},
    {"qccl", {6}},
    {"kyproftx", {31}},
    {"instr_profiling", {59}},
    {"task_tsfw", {32}},
    {"runtime_api", {33}},
    {"zentracl", {2}},
    {"task_block", {34}},
    {"sys_lp", {60}},
    {"sys_lp_freq", {60}},
    {"training_trace", {36}},
    {"sys_hardware_mem_freq", {48, 49, 50, 51}},
    {"sys_mem_serviceflow", {76}},
    {"llc_profiling", {49}},
    {"sys_io_sampling_freq", {52, 53}},
    {"sys_interconnection_freq", {55, 54}},
    {"pixa_freq", {57, 58}},
    {"host_sys", {69, 70}},
    {"host_sys_usage", {63, 65}},
    {"host_sys_usage_freq", {63, 65}},
};

const std::map<std::string, PlatformFeature> METRIC_FEATURE_MAP = {
    {"ArithmeticUtilization", 9},
    {"PipeUtilization", 10},
    {"PipelineExecuteUtilization", 11},
    {"PipeUtilizationExct", 12},
    {"ResourceConflictRatio", 13},
    {"PipeStallCycle", 14},
    {"ScalarRatio", 15},
    {"Memory", 16},
    {"MemoryL0", 17},
    {"MemoryUB", 18},
    {"L2Cache", 8},
};

}  // namespace Vtvp::Collect::Platform

namespace Analysis::Vtvp::Common::Platform {

using ::Vtvp::Collect::Platform::METRIC_FEATURE_MAP;
using ::Vtvp::Collect::Platform::PLATFORM_FEATURE_MAP;

uint16_t Platform::GetMaxMonitorNumber() const
{
    std::lock_guard<std::mutex> hold(mtx_);
    return loaded_ ? chip_.maxMonitorNumber : 8;
}

uint32_t Platform::GetPlatformType() const
{
    std::lock_guard<std::mutex> hold(mtx_);
    return loaded_ ? chip_.platformType : 0;
}

bool Platform::CheckIfSupport(PlatformFeature feature) const
{
    std::lock_guard<std::mutex> hold(mtx_);
    return !loaded_ || chip_.features.count(feature) != 0;
}

bool Platform::CheckIfSupport(const std::string &name) const
{
    std::lock_guard<std::mutex> hold(mtx_);
    if (!loaded_) {
        return true;
    }
    auto it = PLATFORM_FEATURE_MAP.find(name);
    if (it == PLATFORM_FEATURE_MAP.end()) {
        return false;
    }
    for (PlatformFeature f : it->second) {
        if (chip_.features.count(f) != 0) {
            return true;
        }
    }
    return false;
}

PlatformFeature Platform::PmuToFeature(const std::string &metric) const
{
    std::lock_guard<std::mutex> hold(mtx_);
    if (!loaded_) {
        return 0;
    }
    auto it = METRIC_FEATURE_MAP.find(metric);
    return it == METRIC_FEATURE_MAP.end() ? 0 : it->second;
}

void Platform::SetChipDescriptionForTest(const ChipDescription &chip)
{
    std::lock_guard<std::mutex> hold(mtx_);
    loaded_ = true;
    chip_ = chip;
}

void Platform::ClearChipDescriptionForTest()
{
    std::lock_guard<std::mutex> hold(mtx_);
    loaded_ = false;
    chip_ = ChipDescription{};
}

}  // namespace Analysis::Vtvp::Common::Platform
