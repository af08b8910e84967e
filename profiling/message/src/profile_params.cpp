/*
 * Copies profiling parameters to and from a JSON document, driven by one table instead of code for
 * each field. A row ties a JSON key to a ProfileParams member and names the part, 1 to 3, in which
 * it is written and the part in which it is read. ToObject and FromObject run the three parts in
 * turn, and each part scans the whole table for its own rows. Since the two part numbers of a row
 * can differ, only the full run of all parts covers the same keys in both directions.
 */
#include "profile_params.h"

namespace analysis::vtvp::message {

// To add a parameter, add one row; no other code in these functions changes. The string is what
// appears in the document, so altering it breaks the exchange with documents that use the old key,
// while renaming the member alone does not. Both part numbers must be 1, 2 or 3: a row with
// another number would be passed over without any error. They need not match, as
// ts_cpu_hot_function with 1 and 2 or pixa_sampling_interval with 2 and 1 show.
const ProfileParamKey PROFILE_PARAM_KEYS[] = {
    {"result_dir", &ProfileParams::result_dir, 1, 1},
    {"storageLimit", &ProfileParams::storageLimit, 1, 1},
    {"profiling_mode", &ProfileParams::profiling_mode, 1, 1},
    {"devices", &ProfileParams::devices, 1, 1},
    {"ai_ctrl_cpu_profiling_events", &ProfileParams::ai_ctrl_cpu_profiling_events, 1, 1},
    {"ts_cpu_profiling_events", &ProfileParams::ts_cpu_profiling_events, 1, 1},
    {"app_dir", &ProfileParams::app_dir, 1, 1},
    {"app_parameters", &ProfileParams::app_parameters, 1, 1},
    {"app_location", &ProfileParams::app_location, 1, 1},
    {"app_env", &ProfileParams::app_env, 1, 1},
    {"ai_core_profiling", &ProfileParams::ai_core_profiling, 1, 1},
    {"ai_core_profiling_mode", &ProfileParams::ai_core_profiling_mode, 1, 1},
    {"ai_core_profiling_events", &ProfileParams::ai_core_profiling_events, 1, 1},
    {"ai_core_metrics", &ProfileParams::ai_core_metrics, 1, 1},
    {"ai_core_status", &ProfileParams::ai_core_status, 1, 1},
    {"ai_core_lpm", &ProfileParams::ai_core_lpm, 1, 1},
    {"aiv_profiling", &ProfileParams::aiv_profiling, 1, 1},
    {"aiv_sampling_interval", &ProfileParams::aiv_sampling_interval, 1, 1},
    {"aiv_profiling_events", &ProfileParams::aiv_profiling_events, 1, 1},
    {"aiv_metrics", &ProfileParams::aiv_metrics, 1, 1},
    {"aiv_profiling_mode", &ProfileParams::aiv_profiling_mode, 1, 1},
    {"isCancel", &ProfileParams::isCancel, 1, 1},
    {"profiling_options", &ProfileParams::profiling_options, 1, 1},
    {"jobInfo", &ProfileParams::jobInfo, 1, 1},
    {"npuEvents", &ProfileParams::npuEvents, 1, 1},
    {"cpu_profiling", &ProfileParams::cpu_profiling, 1, 1},
    {"aiCtrlCpuProfiling", &ProfileParams::aiCtrlCpuProfiling, 1, 1},
    {"tsCpuProfiling", &ProfileParams::tsCpuProfiling, 1, 1},
    {"cpu_sampling_interval", &ProfileParams::cpu_sampling_interval, 1, 1},
    {"sys_profiling", &ProfileParams::sys_profiling, 1, 1},
    {"sys_sampling_interval", &ProfileParams::sys_sampling_interval, 1, 1},
    {"pid_profiling", &ProfileParams::pid_profiling, 1, 1},
    {"pid_sampling_interval", &ProfileParams::pid_sampling_interval, 1, 1},
    {"hardware_mem", &ProfileParams::hardware_mem, 1, 1},
    {"hardware_mem_sampling_interval", &ProfileParams::hardware_mem_sampling_interval, 1, 1},
    {"memServiceflow", &ProfileParams::memServiceflow, 1, 1},
    {"io_profiling", &ProfileParams::io_profiling, 1, 1},
    {"io_sampling_interval", &ProfileParams::io_sampling_interval, 1, 1},
    {"interconnection_profiling", &ProfileParams::interconnection_profiling, 1, 1},
    {"interconnection_sampling_interval", &ProfileParams::interconnection_sampling_interval, 1, 1},
    {"pixa_profiling", &ProfileParams::pixa_profiling, 1, 1},
    {"ai_core_profiling_metrics", &ProfileParams::ai_core_profiling_metrics, 1, 1},
    {"aiv_profiling_metrics", &ProfileParams::aiv_profiling_metrics, 1, 1},
    {"ts_cpu_hot_function", &ProfileParams::ts_cpu_hot_function, 1, 2},
    {"nicProfiling", &ProfileParams::nicProfiling, 1, 1},
    {"roceProfiling", &ProfileParams::roceProfiling, 1, 1},
    {"hostProfiling", &ProfileParams::hostProfiling, 1, 1},
    {"host_cpu_profiling", &ProfileParams::host_cpu_profiling, 1, 1},
    {"host_mem_profiling", &ProfileParams::host_mem_profiling, 1, 3},
    {"host_network_profiling", &ProfileParams::host_network_profiling, 1, 3},
    {"pureCpu", &ProfileParams::pureCpu, 1, 1},
    {"pixa_sampling_interval", &ProfileParams::pixa_sampling_interval, 2, 1},
    {"aicore_sampling_interval", &ProfileParams::aicore_sampling_interval, 2, 1},
    {"zcl", &ProfileParams::zcl, 2, 2},
    {"runtimeApi", &ProfileParams::runtimeApi, 2, 2},
    {"aicpuTrace", &ProfileParams::aicpuTrace, 2, 2},
    {"runtimeTrace", &ProfileParams::runtimeTrace, 2, 2},
    {"qcclTrace", &ProfileParams::qcclTrace, 2, 2},
    {"modelLoad", &ProfileParams::modelLoad, 2, 2},
    {"kyprof", &ProfileParams::kyprof, 2, 2},
    {"kyproftx", &ProfileParams::kyproftx, 2, 2},
    {"taskTrace", &ProfileParams::taskTrace, 2, 2},
    {"taskTime", &ProfileParams::taskTime, 2, 2},
    {"taskMemory", &ProfileParams::taskMemory, 2, 2},
    {"prof_level", &ProfileParams::prof_level, 2, 2},
    {"fwkSchedule", &ProfileParams::fwkSchedule, 2, 2},
    {"job_id", &ProfileParams::job_id, 2, 2},
    {"app", &ProfileParams::app, 2, 2},
    {"ts_task_track", &ProfileParams::ts_task_track, 2, 2},
    {"ts_cpu_usage", &ProfileParams::ts_cpu_usage, 2, 2},
    {"ts_timeline", &ProfileParams::ts_timeline, 2, 2},
    {"ts_memcpy", &ProfileParams::ts_memcpy, 2, 2},
    {"ts_keypoint", &ProfileParams::ts_keypoint, 2, 2},
    {"ai_vector_status", &ProfileParams::ai_vector_status, 2, 2},
    {"taskTsfw", &ProfileParams::taskTsfw, 2, 2},
    {"ts_fw_training", &ProfileParams::ts_fw_training, 2, 2},
    {"hwts_log", &ProfileParams::hwts_log, 2, 2},
    {"hwts_log1", &ProfileParams::hwts_log1, 2, 2},
    {"l2CacheTaskProfiling", &ProfileParams::l2CacheTaskProfiling, 2, 2},
    {"l2CacheTaskProfilingEvents", &ProfileParams::l2CacheTaskProfilingEvents, 2, 2},
    {"qccsProfiling", &ProfileParams::qccsProfiling, 2, 2},
    {"qccsInterval", &ProfileParams::qccsInterval, 2, 2},
    {"pcieProfiling", &ProfileParams::pcieProfiling, 2, 2},
    {"pcieInterval", &ProfileParams::pcieInterval, 2, 2},
    {"ubProfiling", &ProfileParams::ubProfiling, 2, 2},
    {"ubInterval", &ProfileParams::ubInterval, 2, 2},
    {"roceInterval", &ProfileParams::roceInterval, 2, 2},
    {"nicInterval", &ProfileParams::nicInterval, 2, 2},
    {"llc_profiling", &ProfileParams::llc_profiling, 2, 2},
    {"kyprof_llc_profiling", &ProfileParams::kyprof_llc_profiling, 2, 2},
    {"llc_profiling_events", &ProfileParams::llc_profiling_events, 2, 2},
    {"llc_interval", &ProfileParams::llc_interval, 2, 2},
    {"pcSampling", &ProfileParams::pcSampling, 2, 1},
    {"instrProfiling", &ProfileParams::instrProfiling, 2, 1},
    {"instrProfilingFreq", &ProfileParams::instrProfilingFreq, 2, 1},
    {"memProfiling", &ProfileParams::memProfiling, 2, 3},
    {"memInterval", &ProfileParams::memInterval, 2, 3},
    {"ddr_profiling", &ProfileParams::ddr_profiling, 2, 3},
    {"ddr_profiling_events", &ProfileParams::ddr_profiling_events, 2, 3},
    {"ddr_interval", &ProfileParams::ddr_interval, 2, 3},
    {"ddr_master_id", &ProfileParams::ddr_master_id, 2, 3},
    {"hbmProfiling", &ProfileParams::hbmProfiling, 2, 3},
    {"hbm_profiling_events", &ProfileParams::hbm_profiling_events, 2, 3},
    {"hbmInterval", &ProfileParams::hbmInterval, 2, 3},
    {"profiling_period", &ProfileParams::profiling_period, 2, 3},
    {"host_sys", &ProfileParams::host_sys, 2, 3},
    {"host_sys_pid", &ProfileParams::host_sys_pid, 2, 3},
    {"host_disk_profiling", &ProfileParams::host_disk_profiling, 2, 3},
    {"host_osrt_profiling", &ProfileParams::host_osrt_profiling, 2, 3},
    {"host_disk_freq", &ProfileParams::host_disk_freq, 2, 3},
    {"stars_acsq_task", &ProfileParams::stars_acsq_task, 3, 2},
    {"taskBlock", &ProfileParams::taskBlock, 3, 2},
    {"sysLp", &ProfileParams::sysLp, 3, 2},
    {"sysLpFreq", &ProfileParams::sysLpFreq, 3, 2},
    {"aicScale", &ProfileParams::aicScale, 3, 2},
    {"ccuInstr", &ProfileParams::ccuInstr, 3, 2},
    {"kyprofBinPid", &ProfileParams::kyprofBinPid, 3, 3},
    {"delayTime", &ProfileParams::delayTime, 3, 3},
    {"durationTime", &ProfileParams::durationTime, 3, 3},
    {"profMode", &ProfileParams::profMode, 3, 3},
    {"qosProfiling", &ProfileParams::qosProfiling, 3, 3},
    {"qosEvents", &ProfileParams::qosEvents, 3, 3},
    {"hostSysUsage", &ProfileParams::hostSysUsage, 3, 3},
    {"hostProfilingSamplingInterval", &ProfileParams::hostProfilingSamplingInterval, 3, 3},
    {"hostAllPidCpuProfiling", &ProfileParams::hostAllPidCpuProfiling, 3, 3},
    {"hostAllPidMemProfiling", &ProfileParams::hostAllPidMemProfiling, 3, 3},
};

// Has to stay below the table, because sizeof needs the complete array type, whose bound comes
// from the initializer. The count therefore follows the rows by itself.
const size_t PROFILE_PARAM_KEY_COUNT = sizeof(PROFILE_PARAM_KEYS) / sizeof(PROFILE_PARAM_KEYS[0]);

namespace {

// Copies the members whose rows have this write part into doc, in table order. Keys of other parts
// are left alone, which lets the three parts fill one document one after another.
void WritePart(const ProfileParams &p, NanoJson::Json &doc, int part)
{
    for (const auto &k : PROFILE_PARAM_KEYS) {
        if (k.writePart != part) {
            continue;
        }
        // The field holds a pointer to a member, whose type depends on the row. std::visit
        // compiles the lambda once for each possible type, so the assignment works on the real
        // type of the member, with no conversion through text. A new member type must be one that
        // the JSON value accepts here.
        std::visit([&](auto member) { doc[k.key] = p.*member; }, k.field);
    }
}

// The counterpart of WritePart, but it selects rows by readPart, so the same part number can stand
// for a different set of keys. Members of other parts are not touched, and nothing is reset
// beforehand.
void ReadPart(ProfileParams &p, NanoJson::Json &doc, int part)
{
    for (const auto &k : PROFILE_PARAM_KEYS) {
        if (k.readPart != part) {
            continue;
        }
        // The member is passed as an lvalue of its own type, so that type decides which ReadKey is
        // used and ReadKey can fill the member in place. A new member type needs a ReadKey that
        // takes it.
        std::visit([&](auto member) { ReadKey(doc, k.key, p.*member); }, k.field);
    }
}

}  // namespace

// Each row has a single write part, so the three calls together write every row of the table
// exactly once. Leaving one out would drop its keys from the document without an error.
void ProfileParams::ToObject(NanoJson::Json &doc) const
{
    ToObjectPartOne(doc);
    ToObjectPartTwo(doc);
    ToObjectPartThree(doc);
}

// Expects a document with the keys of all parts, such as one filled by ToObject. Each row is read
// in just one of the calls, so no part overwrites a member that another has read.
void ProfileParams::FromObject(NanoJson::Json &doc)
{
    FromObjectPartOne(doc);
    FromObjectPartTwo(doc);
    FromObjectPartThree(doc);
}

// Used alone, this gives only a partial document: result_dir is in it, but taskTime, in part 2
// both ways, and delayTime, in part 3 both ways, are not.
void ProfileParams::ToObjectPartOne(NanoJson::Json &doc) const
{
    WritePart(*this, doc, 1);
}

void ProfileParams::ToObjectPartTwo(NanoJson::Json &doc) const
{
    WritePart(*this, doc, 2);
}

void ProfileParams::ToObjectPartThree(NanoJson::Json &doc) const
{
    WritePart(*this, doc, 3);
}

// Not the exact inverse of ToObjectPartOne. Some rows read here are written by another part, so a
// document holding only part one lacks some of the keys looked up here.
void ProfileParams::FromObjectPartOne(NanoJson::Json &doc)
{
    ReadPart(*this, doc, 1);
}

// Here too the keys differ from those of ToObjectPartTwo, so moving a row to another part for
// writing does not move it for reading.
void ProfileParams::FromObjectPartTwo(NanoJson::Json &doc)
{
    ReadPart(*this, doc, 2);
}

// Rows with 3 for both numbers, such as durationTime, are written and read in part three, but
// others read here were written in an earlier part, so this also needs the full document.
void ProfileParams::FromObjectPartThree(NanoJson::Json &doc)
{
    ReadPart(*this, doc, 3);
}

}  // namespace analysis::vtvp::message
