// Every option of one profiling job. Fields are named by their JSON keys;
// the key table (`ProfileParamKeys`) drives writing, reading and the tests,
// so a key and its field are named in one place.
#ifndef DEVPROF_PROFILE_PARAMS_H
#define DEVPROF_PROFILE_PARAMS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base_info.h"
#include "prof_config.h"

namespace analysis::vtvp::message {

namespace config = ::analysis::vtvp::common::config;

// Fields without an initializer start as empty strings, so an option nobody set can be told from
// one set to "off". Changing an initializer changes what a job gets when its JSON omits that key,
// since reading leaves the field alone.
class ProfileParams : public BaseInfo {
public:
    ~ProfileParams() override = default;
    void ToObject(NanoJson::Json &doc) const override;
    // Reading into an object that already holds values merges: keys missing from the document keep
    // the earlier job's values, so start from a fresh object when that is not wanted.
    void FromObject(NanoJson::Json &doc) override;
    std::string GetStructName() const override { return "ProfileParams"; }

    // The record is split into three parts for writing and three for reading. The table gives each
    // key a separate part number for the two directions, so a key's write part does not tell where
    // it is read.
    void ToObjectPartOne(NanoJson::Json &doc) const;
    void ToObjectPartTwo(NanoJson::Json &doc) const;
    void ToObjectPartThree(NanoJson::Json &doc) const;
    void FromObjectPartOne(NanoJson::Json &doc);
    void FromObjectPartTwo(NanoJson::Json &doc);
    void FromObjectPartThree(NanoJson::Json &doc);

    // In declaration order; taskBlockShrink, qosEventIds, iterationId and
    // modelId have no JSON key.
    std::string job_id;
    std::string result_dir;
    std::string storageLimit;
    std::string profiling_mode;
    std::string devices;
    // -1 is no valid process id, so it marks the field as not set; host_sys_pid starts the same
    // way.
    int32_t kyprofBinPid{-1};
    bool isCancel{false};
    // Starts negative, so an unset period differs from a period of 0.
    int32_t profiling_period{-1};
    std::string profiling_options;
    std::string jobInfo;
    std::string profMode;
    std::string app;
    std::string app_dir;
    std::string app_parameters;
    std::string app_location;
    std::string app_env;
    std::string ai_core_profiling;
    int32_t aicore_sampling_interval{10};
    std::string ai_core_profiling_mode;
    std::string ai_core_profiling_events;
    // A different field from ai_core_profiling_metrics further down; aiv_metrics and
    // aiv_profiling_metrics form the same kind of pair. Check which one is meant before using
    // either.
    std::string ai_core_metrics;
    std::string ai_core_lpm{"off"};
    std::string aiv_profiling;
    int32_t aiv_sampling_interval{10};
    std::string aiv_profiling_events;
    std::string aiv_metrics;
    std::string aiv_profiling_mode;
    std::string npuEvents;
    std::string ai_core_status;
    std::string ts_task_track;
    std::string ts_cpu_usage;
    std::string ts_timeline;
    std::string ts_keypoint;
    std::string ts_memcpy;
    std::string taskTsfw{"off"};
    std::string ai_vector_status;
    std::string ts_fw_training;
    std::string hwts_log;
    std::string hwts_log1;
    std::string stars_acsq_task;
    std::string taskBlock;
    // Having no key, it is lost in a round trip: after ToString and FromString the receiving
    // object still has its own value, empty in a fresh one.
    std::string taskBlockShrink;
    std::string sysLp{"off"};
    int32_t sysLpFreq{100};
    // Starts as "all", where the neighbouring options start as "off".
    std::string aicScale{"all"};
    std::string ccuInstr{"off"};
    std::string cpu_profiling{"off"};
    int32_t cpu_sampling_interval{20};
    std::string aiCtrlCpuProfiling{"off"};
    std::string ai_ctrl_cpu_profiling_events;
    std::string tsCpuProfiling{"off"};
    std::string ts_cpu_profiling_events;
    std::string sys_profiling{"off"};
    int32_t sys_sampling_interval{100};
    std::string pid_profiling{"off"};
    int32_t pid_sampling_interval{100};
    std::string hardware_mem{"off"};
    int32_t hardware_mem_sampling_interval{20};
    std::string llc_profiling;
    std::string kyprof_llc_profiling;
    std::string memProfiling{"off"};
    int32_t memInterval{20};
    std::string llc_profiling_events;
    int32_t llc_interval{20};
    std::string ddr_profiling;
    std::string ddr_profiling_events;
    int32_t ddr_interval{20};
    int32_t ddr_master_id{0};
    std::string hbmProfiling;
    std::string hbm_profiling_events;
    int32_t hbmInterval{20};
    std::string qosProfiling;
    std::string qosEvents;
    // The one vector in the record. The variant in ProfileParamKey has no alternative for it, so
    // giving it a key would take a new alternative and a matching ReadKey overload.
    std::vector<uint8_t> qosEventIds;
    std::string memServiceflow;
    std::string l2CacheTaskProfiling;
    std::string l2CacheTaskProfilingEvents;
    std::string io_profiling{"off"};
    int32_t io_sampling_interval{10};
    std::string nicProfiling{"off"};
    int32_t nicInterval{10};
    std::string roceProfiling{"off"};
    int32_t roceInterval{10};
    std::string interconnection_profiling{"off"};
    int32_t interconnection_sampling_interval{20};
    std::string qccsProfiling{"off"};
    int32_t qccsInterval{20};
    std::string pcieProfiling;
    int32_t pcieInterval{20};
    std::string ubProfiling{"off"};
    int32_t ubInterval{20};
    std::string pixa_profiling{"off"};
    int32_t pixa_sampling_interval{20};
    std::string ai_core_profiling_metrics;
    std::string aiv_profiling_metrics;
    std::string ts_cpu_hot_function;
    std::string pcSampling{"off"};
    std::string instrProfiling;
    int32_t instrProfilingFreq{1000};
    std::string zcl;
    std::string runtimeApi{"off"};
    std::string aicpuTrace;
    std::string runtimeTrace;
    std::string qcclTrace;
    std::string modelLoad;
    std::string kyprof{"off"};
    std::string kyproftx{"off"};
    // This and taskTime are the two options that start as "on"; a job that wants them off has to
    // say so.
    std::string taskTrace{"on"};
    std::string taskTime{"on"};
    std::string taskMemory{"off"};
    std::string prof_level{"off"};
    std::string fwkSchedule{"off"};
    std::string host_sys;
    int32_t host_sys_pid{-1};
    std::string hostSysUsage;
    // The one unsigned field, read by the uint32_t overload of ReadKey: a JSON value of -1 arrives
    // as 4294967295 and would pass a check for values below zero.
    uint32_t hostProfilingSamplingInterval{20};
    std::string host_disk_profiling{"off"};
    std::string host_osrt_profiling{"off"};
    std::string pureCpu{"off"};
    bool hostProfiling{false};
    std::string host_cpu_profiling{"off"};
    std::string host_mem_profiling{"off"};
    std::string hostAllPidCpuProfiling{"off"};
    std::string hostAllPidMemProfiling{"off"};
    std::string host_network_profiling{"off"};
    int32_t host_disk_freq{50};
    // Starts from a config constant and has no key, so JSON input does not change it; code has to
    // assign it directly. The same holds for modelId.
    std::string iterationId{config::DEFAULT_INTERATION_ID};
    std::string modelId{config::DEFAULT_MODEL_ID};
    std::string delayTime;
    std::string durationTime;
};

// One JSON key of the record: its field and which part writes and reads it.
struct ProfileParamKey {
    // The exact, case-sensitive JSON key. The names mix snake case and camel case, so copy the
    // spelling rather than infer it.
    const char *key;
    // A pointer to member, applied to an object as params.*member after the variant is visited.
    // Its type selects the ReadKey overload, and each alternative listed here has one; uint64_t
    // has an overload but no alternative.
    std::variant<std::string ProfileParams::*, int32_t ProfileParams::*, uint32_t ProfileParams::*,
                 bool ProfileParams::*>
        field;
    // Number of the ToObject part that writes the key.
    int writePart;
    // Number of the FromObject part that reads it, kept apart from writePart.
    int readPart;
};

// The 126 keys in the order they are written.
extern const ProfileParamKey PROFILE_PARAM_KEYS[];
// The array is declared without a bound, so sizeof does not work on it here and loops need this
// count.
extern const size_t PROFILE_PARAM_KEY_COUNT;

}  // namespace analysis::vtvp::message

#endif
