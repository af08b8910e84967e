// The checks of a whole profiling parameter record: storage limit, every
// sampling interval, the switch groups and the record as a whole.
#include <exception>
#include <utility>

#include "param_validation.h"
#include "prof_config.h"
#include "prof_log.h"
#include "profile_params.h"
#include "utils.h"

namespace analysis::vtvp::common::validation {

namespace {

using message::ProfileParams;
using utils::Utils;

// The suffix comparison in CheckStorageLimit subtracts the unit's length from the text's length in
// unsigned arithmetic, so text shorter than the unit must be turned away before it.
constexpr size_t kStorageMinLength = 3;
// The largest accepted value, 4294967295, has ten digits. Longer numbers are refused before
// std::stoull, which would throw on a value too large for its type.
constexpr size_t kStorageMaxDigits = 10;
constexpr uint64_t kStorageMax = 4294967295ULL;

using IntervalField = std::pair<int32_t ProfileParams::*, const char *>;

// Each row pairs a pointer to a record field with the name used in the error log, so a further
// interval needs just a new row. roceInterval is also in the second table; as this one is checked
// first, a bad value is logged as "roce".
const IntervalField kIntervalsOne[] = {
    {&ProfileParams::aiv_sampling_interval, "aiv"}, {&ProfileParams::qccsInterval, "qccl"},
    {&ProfileParams::pcieInterval, "pcie"},         {&ProfileParams::roceInterval, "roce"},
    {&ProfileParams::llc_interval, "llc"},          {&ProfileParams::ddr_interval, "ddr"},
    {&ProfileParams::hbmInterval, "hbm"},           {&ProfileParams::cpu_sampling_interval, "cpu_profiling"},
};

const IntervalField kIntervalsTwo[] = {
    {&ProfileParams::sys_sampling_interval, "sys_profiling"},
    {&ProfileParams::pid_sampling_interval, "pid_profiling"},
    {&ProfileParams::hardware_mem_sampling_interval, "hardware_mem"},
    {&ProfileParams::io_sampling_interval, "io_profiling"},
    {&ProfileParams::interconnection_sampling_interval, "interconnection_profiling"},
    {&ProfileParams::pixa_sampling_interval, "pixa_profiling"},
    {&ProfileParams::nicInterval, "nicProfiling"},
    {&ProfileParams::roceInterval, "roceProfiling"},
    {&ProfileParams::aicore_sampling_interval, "aicore_profiling"},
};

using SwitchField = std::string ProfileParams::*;

// The switch tables carry no names, and SwitchesValid logs nothing about which field failed.
const SwitchField kTsSwitches[] = {
    &ProfileParams::ts_task_track, &ProfileParams::ts_cpu_usage,   &ProfileParams::ai_core_status,
    &ProfileParams::ts_timeline,   &ProfileParams::ts_keypoint,    &ProfileParams::ai_vector_status,
    &ProfileParams::ts_fw_training, &ProfileParams::hwts_log,      &ProfileParams::hwts_log1,
    &ProfileParams::ts_memcpy,
};

const SwitchField kPmuSwitches[] = {
    &ProfileParams::ai_core_profiling, &ProfileParams::aiv_profiling, &ProfileParams::ddr_profiling,
    &ProfileParams::qccsProfiling,     &ProfileParams::pcieProfiling, &ProfileParams::hbmProfiling,
};

const SwitchField kSystemTraceSwitches[] = {
    &ProfileParams::cpu_profiling,      &ProfileParams::tsCpuProfiling, &ProfileParams::aiCtrlCpuProfiling,
    &ProfileParams::sys_profiling,      &ProfileParams::pid_profiling,  &ProfileParams::hardware_mem,
    &ProfileParams::io_profiling,       &ProfileParams::interconnection_profiling,
    &ProfileParams::pixa_profiling,     &ProfileParams::nicProfiling,   &ProfileParams::roceProfiling,
};

// Taking the table as an array reference lets the compiler deduce N, so the loop follows the table
// when rows are added. It stops at the first bad interval, which IsValidInterval has then logged.
template <size_t N>
bool IntervalsValid(const ParamValidation &v, const ProfileParams &p, const IntervalField (&table)[N])
{
    for (const auto &[field, name] : table) {
        if (!v.IsValidInterval(p.*field, name)) {
            return false;
        }
    }
    return true;
}

template <size_t N>
bool SwitchesValid(const ParamValidation &v, const ProfileParams &p, const SwitchField (&table)[N])
{
    for (const auto field : table) {
        if (!v.IsValidSwitch(p.*field)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Expects digits followed by the unit, and passes an empty text as no limit given. The steps build
// on each other: length, unit, digits, digit count, then the value. CheckProfilingParams does not
// run this check, so it has to be called separately.
bool ParamValidation::CheckStorageLimit(const ParamsPtr &params) const
{
    if (params == nullptr) {
        return false;
    }
    // A reference and not a copy, because the adjustment further down writes into the caller's
    // record.
    std::string &limit = params->storageLimit;
    if (limit.empty()) {
        PROF_LOGI("storage_limit is empty");
        return true;
    }
    if (limit.size() < kStorageMinLength) {
        PROF_LOGE("storage_limit:%s, length is less than %u", limit.c_str(), static_cast<unsigned>(kStorageMinLength));
        return false;
    }
    const std::string unit = config::STORAGE_LIMIT_UNIT;
    if (limit.compare(limit.size() - unit.size(), unit.size(), unit) != 0) {
        PROF_LOGE("storage_limit:%s, not end with MB", limit.c_str());
        return false;
    }
    const std::string number = limit.substr(0, limit.size() - unit.size());
    if (!Utils::IsAllDigit(number)) {
        PROF_LOGE("storage_limit:%s, invalid numbers", limit.c_str());
        return false;
    }
    if (number.size() > kStorageMaxDigits) {
        PROF_LOGE("storage_limit:%s, valid range is 200~4294967296", limit.c_str());
        return false;
    }
    // Cannot throw here: the text is known to consist of one to ten digits, which fits easily in
    // 64 bits.
    const uint64_t value = std::stoull(number);
    if (value < config::STORAGE_LIMIT_DOWN_THD) {
        PROF_LOGE("storage_limit:%s, min value is %uMB", limit.c_str(),
                  static_cast<unsigned>(config::STORAGE_LIMIT_DOWN_THD));
        limit = std::to_string(config::STORAGE_LIMIT_DOWN_THD) + unit;
        PROF_LOGW("auto adjust storage_limit to:%s", limit.c_str());
        return false;
    }
    if (value > kStorageMax) {
        PROF_LOGE("storage_limit:%s, max value is %uMB", limit.c_str(), static_cast<unsigned>(kStorageMax));
        return false;
    }
    return true;
}

// Runs the first table and then hands over to CheckProfilingIntervalIsValidTWO for the second. The
// switches are not consulted, so an interval must be at least 1 even when its kind of profiling is
// off; a record with a zero interval fails.
bool ParamValidation::CheckProfilingIntervalIsValid(const ParamsPtr &params) const
{
    if (params == nullptr || !IntervalsValid(*this, *params, kIntervalsOne)) {
        return false;
    }
    return CheckProfilingIntervalIsValidTWO(params);
}

bool ParamValidation::CheckProfilingIntervalIsValidTWO(const ParamsPtr &params) const
{
    if (params == nullptr) {
        PROF_LOGE("[CheckProfilingIntervalIsValidTWO]params is null");
        return false;
    }
    return IntervalsValid(*this, *params, kIntervalsTwo);
}

bool ParamValidation::CheckControlSwitchProfiling(const ParamsPtr &params) const
{
    if (params == nullptr) {
        return false;
    }
    if (!IsValidSwitch(params->taskTsfw)) {
        PROF_LOGE("Control switch taskTsfw is not valid.");
    }
    return true;
}

// The null test must stay on the left, since the right side dereferences params to build the
// record reference.
bool ParamValidation::CheckTsSwitchProfiling(const ParamsPtr &params) const
{
    return params != nullptr && SwitchesValid(*this, *params, kTsSwitches);
}

// An empty switch counts as not set and passes, so a record that names none of these switches is
// valid here.
bool ParamValidation::CheckPmuSwitchProfiling(const ParamsPtr &params) const
{
    return params != nullptr && SwitchesValid(*this, *params, kPmuSwitches);
}

bool ParamValidation::CheckSystemTraceSwitchProfiling(const ParamsPtr &params) const
{
    if (params == nullptr) {
        PROF_LOGE("[CheckSystemTraceSwitchProfiling]params is null");
        return false;
    }
    return SwitchesValid(*this, *params, kSystemTraceSwitches);
}

// The groups run from left to right and stop at the first one that fails, so later groups write no
// log lines in that case.
bool ParamValidation::CheckProfilingSwitchIsValid(const ParamsPtr &params) const
{
    return params != nullptr && CheckControlSwitchProfiling(params) && CheckTsSwitchProfiling(params) &&
           CheckPmuSwitchProfiling(params) && CheckSystemTraceSwitchProfiling(params);
}

// Checks the record as a whole and returns at the first failing part, logging which part it was.
// The detail usually stands in the line logged just before by the check that failed. The parts do
// not depend on each other's results, so the order decides which error is reported first.
bool ParamValidation::CheckProfilingParams(const ParamsPtr &params) const
{
    if (params == nullptr) {
        PROF_LOGE("[CheckProfilingParams]params is nullptr.");
        return false;
    }
    // Host profiling skips the device check altogether, so the devices text is not examined in
    // that case.
    if (!params->hostProfiling && !CheckParamsDevices(params->app, params->devices, params->host_sys)) {
        PROF_LOGE("[CheckProfilingParams]devices:%s is illegal", params->devices.c_str());
        return false;
    }
    std::shared_ptr<std::vector<std::string>> l2Events;
    // Both the splitting and the allocation can throw; catching std::exception turns this into a
    // plain false, so callers need not handle exceptions from this step.
    try {
        l2Events = std::make_shared<std::vector<std::string>>(
            Utils::Split(params->l2CacheTaskProfilingEvents, false, "", ","));
    } catch (const std::exception &e) {
        PROF_LOGE("make shared failed, message: %s", e.what());
        return false;
    }
    if (!CheckL2CacheEventsValid(*l2Events)) {
        PROF_LOGE("[CheckProfilingParams]l2CacheTaskProfilingEvents is illegal");
        return false;
    }
    if (!CheckLlcEventsIsValid(params->llc_profiling_events)) {
        PROF_LOGE("[CheckProfilingParams]llc_profiling_events is illegal");
        return false;
    }
    if (!CheckProfilingIntervalIsValid(params)) {
        PROF_LOGE("[CheckProfilingParams]profiling interval is illegal");
        return false;
    }
    if (!CheckProfilingSwitchIsValid(params)) {
        PROF_LOGE("[CheckProfilingParams]profiling switch is illegal");
        return false;
    }
    // The metrics are passed as they stand in the record and are not rewritten, so custom events
    // keep the user's mix of decimal and hexadecimal after a successful check.
    if (!CheckAicoreMetricsIsValid(params->ai_core_metrics)) {
        PROF_LOGE("[CheckProfilingParams]profiling ai_core_metrics is illegal");
        return false;
    }
    return true;
}

}  // namespace analysis::vtvp::common::validation
