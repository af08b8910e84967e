// The profiling features a chip may support, and the tables that tie them to
// the AI-core metric names, the profiling switch names and the bits of the
// runtime's 64-bit profiling-switch word. Built at load time, never changed.
#ifndef DEVPROF_PLATFORM_FEATURE_H
#define DEVPROF_PLATFORM_FEATURE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Vtvp::Collect::Platform {

enum PlatformFeature : uint32_t {
    PLATFORM_FEATURE_NONE = 0,  // what a metric name without a row maps to
    PLATFORM_TASK_SWITCH = 1,
    PLATFORM_TASK_ZENTRACL = 2,
    PLATFORM_TASK_AICPU = 5,
    PLATFORM_TASK_QCCL = 6,
    PLATFORM_TASK_L2_CACHE = 7,
    PLATFORM_METRIC_L2_CACHE = 8,
    PLATFORM_METRIC_ARITHMETIC_UTILIZATION = 9,
    PLATFORM_METRIC_PIPE_UTILIZATION = 10,
    PLATFORM_METRIC_PIPELINE_EXECUTE_UTILIZATION = 11,
    PLATFORM_METRIC_PIPE_UTILIZATION_EXCT = 12,
    PLATFORM_METRIC_RESOURCE_CONFLICT_RATIO = 13,
    PLATFORM_METRIC_PIPE_STALL_CYCLE = 14,
    PLATFORM_METRIC_SCALAR_RATIO = 15,
    PLATFORM_METRIC_MEMORY = 16,
    PLATFORM_METRIC_MEMORY_L0 = 17,
    PLATFORM_METRIC_MEMORY_UB = 18,
    PLATFORM_TASK_FWK_SCHEDULE = 29,
    PLATFORM_TASK_TRACE = 30,
    PLATFORM_TASK_KYPROFTX = 31,
    PLATFORM_TASK_TSFW = 32,
    PLATFORM_TASK_RUNTIME_API = 33,
    PLATFORM_TASK_BLOCK = 34,
    PLATFORM_TASK_SWITCH_BIT_4 = 35,
    PLATFORM_TASK_TRAINING_TRACE = 36,
    PLATFORM_TASK_MEMORY = 37,
    PLATFORM_SYS_HARDWARE_MEM_48 = 48,
    PLATFORM_SYS_HARDWARE_MEM_LLC = 49,
    PLATFORM_SYS_HARDWARE_MEM_50 = 50,
    PLATFORM_SYS_HARDWARE_MEM_51 = 51,
    PLATFORM_SYS_IO_52 = 52,
    PLATFORM_SYS_IO_53 = 53,
    PLATFORM_SYS_INTERCONNECTION_54 = 54,
    PLATFORM_SYS_INTERCONNECTION_55 = 55,
    PLATFORM_SYS_PIXA_57 = 57,
    PLATFORM_SYS_PIXA_58 = 58,
    PLATFORM_TASK_INSTR_PROFILING = 59,
    PLATFORM_SYS_LOW_POWER = 60,
    PLATFORM_QOS_STREAM = 61,
    PLATFORM_HOST_SYS_USAGE_63 = 63,
    PLATFORM_HOST_SYS_USAGE_65 = 65,
    PLATFORM_HOST_SYS_69 = 69,
    PLATFORM_HOST_SYS_70 = 70,
    PLATFORM_UNSUBSCRIBED = 72,  // replaced by 73 when a chip description subscribes
    PLATFORM_SUBSCRIBED = 73,
    PLATFORM_MEMORY_SERVICEFLOW = 76,
};

// Platform-type codes as the driver numbers them (the configuration
// manager's type); they key the chip-description registry.
enum PlatformTypeEnum : uint32_t {
    PLATFORM_TYPE_ROBIN = 0,
    PLATFORM_TYPE_STORK = 1,
    PLATFORM_TYPE_HELPER = 2,
    PLATFORM_TYPE_LINNET = 5,
};

// AI-core metric name to its feature.
extern const std::map<std::string, PlatformFeature> METRIC_FEATURE_MAP;
// Switch name to the features that carry it, in the order they are tested.
extern const std::map<std::string, std::vector<PlatformFeature>> PLATFORM_FEATURE_MAP;
// Bit of the runtime's profiling-switch word to its feature.
extern const std::map<uint64_t, PlatformFeature> PLATFORM_BITE_MAP;

}  // namespace Vtvp::Collect::Platform

#endif
