/*
 * Holds constant tables that translate outside identifiers into PlatformFeature values: metric
 * names, switch names and single bits. The name tables are searched by exact, case-sensitive text,
 * and the result is then checked against the features a chip supports. The maps are built during
 * static initialisation, so static initialisers in other source files must not rely on them.
 */
#include "platform_feature.h"

namespace Vtvp::Collect::Platform {

// Used by PmuMetricsToFeature. A new metric needs a row here and a getter in METRIC_GETTERS, or
// its event string comes back empty. Custom metrics bypass this table.
const std::map<std::string, PlatformFeature> METRIC_FEATURE_MAP = {
    {"ArithmeticUtilization", PLATFORM_METRIC_ARITHMETIC_UTILIZATION},
    {"PipeUtilization", PLATFORM_METRIC_PIPE_UTILIZATION},
    {"PipeUtilizationExct", PLATFORM_METRIC_PIPE_UTILIZATION_EXCT},
    {"PipelineExecuteUtilization", PLATFORM_METRIC_PIPELINE_EXECUTE_UTILIZATION},
    {"ResourceConflictRatio", PLATFORM_METRIC_RESOURCE_CONFLICT_RATIO},
    {"PipeStallCycle", PLATFORM_METRIC_PIPE_STALL_CYCLE},
    {"Memory", PLATFORM_METRIC_MEMORY},
    {"MemoryL0", PLATFORM_METRIC_MEMORY_L0},
    {"MemoryUB", PLATFORM_METRIC_MEMORY_UB},
    {"L2Cache", PLATFORM_METRIC_L2_CACHE},
    {"ScalarRatio", PLATFORM_METRIC_SCALAR_RATIO},
};

// A name with several features is supported when the chip has at least one of them. A feature may
// serve several names: the LLC one counts for both "sys_hardware_mem_freq" and "llc_profiling".
const std::map<std::string, std::vector<PlatformFeature>> PLATFORM_FEATURE_MAP = {
    {"switch", {PLATFORM_TASK_SWITCH}},
    {"fwk_schedule", {PLATFORM_TASK_FWK_SCHEDULE}},
    {"task_memory", {PLATFORM_TASK_MEMORY}},
    {"task_trace", {PLATFORM_TASK_TRACE}},
    {"aicpu", {PLATFORM_TASK_AICPU}},
    {"l2", {PLATFORM_TASK_L2_CACHE}},
    {"qccl", {PLATFORM_TASK_QCCL}},
    {"kyproftx", {PLATFORM_TASK_KYPROFTX}},
    {"instr_profiling", {PLATFORM_TASK_INSTR_PROFILING}},
    {"task_tsfw", {PLATFORM_TASK_TSFW}},
    {"runtime_api", {PLATFORM_TASK_RUNTIME_API}},
    {"zentracl", {PLATFORM_TASK_ZENTRACL}},
    {"task_block", {PLATFORM_TASK_BLOCK}},
    {"sys_lp", {PLATFORM_SYS_LOW_POWER}},
    {"sys_lp_freq", {PLATFORM_SYS_LOW_POWER}},
    {"training_trace", {PLATFORM_TASK_TRAINING_TRACE}},
    {"sys_hardware_mem_freq",
     {PLATFORM_SYS_HARDWARE_MEM_48, PLATFORM_SYS_HARDWARE_MEM_LLC, PLATFORM_SYS_HARDWARE_MEM_50,
      PLATFORM_SYS_HARDWARE_MEM_51}},
    {"sys_mem_serviceflow", {PLATFORM_MEMORY_SERVICEFLOW}},
    {"llc_profiling", {PLATFORM_SYS_HARDWARE_MEM_LLC}},
    {"sys_io_sampling_freq", {PLATFORM_SYS_IO_52, PLATFORM_SYS_IO_53}},
    {"sys_interconnection_freq", {PLATFORM_SYS_INTERCONNECTION_55, PLATFORM_SYS_INTERCONNECTION_54}},
    {"pixa_freq", {PLATFORM_SYS_PIXA_57, PLATFORM_SYS_PIXA_58}},
    {"host_sys", {PLATFORM_HOST_SYS_69, PLATFORM_HOST_SYS_70}},
    {"host_sys_usage", {PLATFORM_HOST_SYS_USAGE_63, PLATFORM_HOST_SYS_USAGE_65}},
    {"host_sys_usage_freq", {PLATFORM_HOST_SYS_USAGE_63, PLATFORM_HOST_SYS_USAGE_65}},
};

// Each key is one bit, so a combined mask must be split before lookup: 0x3 has no row although 0x1
// and 0x2 do. Several bits can share a feature, as 0x2, 0x800, 0x2000 and 0x4000 do, so the
// mapping cannot be reversed.
const std::map<uint64_t, PlatformFeature> PLATFORM_BITE_MAP = {
    {0x1, PLATFORM_TASK_ZENTRACL},
    {0x2, PLATFORM_TASK_TRACE},
    {0x4, PLATFORM_TASK_SWITCH_BIT_4},
    {0x8, PLATFORM_TASK_AICPU},
    {0x10, PLATFORM_TASK_L2_CACHE},
    {0x20, PLATFORM_TASK_QCCL},
    {0x40, PLATFORM_TASK_TRAINING_TRACE},
    {0x80, PLATFORM_TASK_KYPROFTX},
    {0x100, PLATFORM_TASK_RUNTIME_API},
    {0x200, PLATFORM_TASK_FWK_SCHEDULE},
    {0x800, PLATFORM_TASK_TRACE},
    {0x1000, PLATFORM_TASK_MEMORY},
    {0x2000, PLATFORM_TASK_TRACE},
    {0x4000, PLATFORM_TASK_TRACE},
    {0x1000000, PLATFORM_TASK_FWK_SCHEDULE},
};

}  // namespace Vtvp::Collect::Platform
