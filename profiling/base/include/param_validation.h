// The one place that decides whether a profiling option is acceptable: PMU
// event lists, metrics, switches, levels, intervals, frequencies, names,
// tags and device ids. Each rule returns its verdict and logs why it
// refused; two rules also rewrite event lists into one hexadecimal form.
#ifndef DEVPROF_PARAM_VALIDATION_H
#define DEVPROF_PARAM_VALIDATION_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "singleton.h"

namespace analysis::vtvp::message {
// Declared only, since this header names the type just inside a shared pointer in signatures; a
// source file that reads the record's fields needs the full definition.
class ProfileParams;
}

namespace analysis::vtvp::common::validation {

using ParamsPtr = std::shared_ptr<message::ProfileParams>;

// The class adds no data members and every rule is const, so one check leaves nothing in this
// object for the next; a rule that rewrites does so through a non-const reference argument.
class ParamValidation : public singleton::Singleton<ParamValidation> {
public:
    ~ParamValidation() override = default;
    // Init and Uninit do nothing but return 0, so no rule depends on either having run.
    int Init() { return 0; }
    int Uninit() { return 0; }

    // Event lists and metrics.
    bool CheckPmuEventSizeIsValid(uint64_t count) const;
    bool CheckCtrlCpuEventIsValid(const std::vector<std::string> &events) const;
    bool CheckTsCpuEventIsValid(const std::vector<std::string> &events) const;
    // Takes the whole list as one string, where the neighbouring event rules take one string per
    // element.
    bool CheckLlcEventsIsValid(const std::string &events) const;
    bool CheckAiCoreEventsIsValid(const std::vector<std::string> &events) const;
    bool CheckAivEventsIsValid(const std::vector<std::string> &events) const;
    // The count is a signed int, so a wider size is narrowed on the way in: with a 32-bit int,
    // 4294967297 would arrive as 1.
    bool CheckCoreIdSizeIsValid(int count) const;
    bool CheckAiCoreEventCoresIsValid(const std::vector<int> &cores) const;
    bool CheckAivEventCoresIsValid(const std::vector<int> &cores) const;
    bool CheckDdrEventsIsValid(const std::vector<std::string> &events) const;
    bool CheckHbmEventsIsValid(const std::vector<std::string> &events) const;
    bool CheckL2CacheEventsValid(const std::vector<std::string> &events) const;
    // Returns an int among bool rules; used directly as a condition, 0 would read as false.
    int CheckEventsSize(const std::string &events) const;
    // The event is a non-const reference and may come back changed, so pass a copy if the original
    // text is still needed.
    bool CheckHexOrDec(std::string &event, int base) const;
    int CustomHexCharConfig(std::string &events, const std::string &sep) const;
    bool CheckAicoreMetricsIsValid(const std::string &metrics) const;

    // Switches and levels.
    bool IsValidSwitch(const std::string &value) const;
    // Name and value have the same type, here and in the rules below, so swapped arguments still
    // compile.
    bool CheckParamEmptyInvalid(const std::string &name, const std::string &value) const;
    bool CheckParamL0L1Invalid(const std::string &name, const std::string &value) const;
    bool CheckMemServiceflowValid(const std::string &name, const std::string &value) const;
    bool CheckLlcConfigValid(const std::string &value) const;
    bool CheckHostSysOptionsIsValid(const std::string &value) const;
    bool CheckHostSysUsageOptionsIsValid(const std::string &value) const;
    bool ProfStarsAcsqParamIsValid(const std::string &value) const;
    bool CheckParamsModeRegexMatch(const std::string &value) const;

    // Intervals, periods and frequencies.
    bool IsValidInterval(int interval, const std::string &name) const;
    bool IsValidSleepPeriod(int period) const;
    // Unsigned, so a caller's -1 arrives as 4294967295 and can only be refused as too large.
    bool CheckInstrProfilingFreqValid(uint32_t freq) const;
    bool CheckArgRange(const std::string &name, const std::string &value, uint32_t min, uint32_t max) const;
    bool CheckFreqIsValid(const std::string &name, uint32_t freq) const;

    // Names and ids.
    bool CheckDataTagIsValid(const std::string &tag) const;
    bool CheckAppNameIsValid(const std::string &name) const;
    bool CheckParamsJobIdRegexMatch(const std::string &jobId) const;
    bool CheckDeviceIdIsValid(const std::string &devId) const;
    bool CheckParamsDevices(const std::string &app, const std::string &devices, const std::string &hostSys) const;
    bool CheckHostSysPidIsValid(int pid) const;

    // Whole parameter records; only CheckStorageLimit changes the record.
    bool CheckStorageLimit(const ParamsPtr &params) const;
    // The const covers the shared pointer, not the record behind it, so the compiler does not stop
    // a rule from writing fields.
    bool CheckProfilingIntervalIsValid(const ParamsPtr &params) const;
    bool CheckProfilingIntervalIsValidTWO(const ParamsPtr &params) const;
    bool CheckProfilingSwitchIsValid(const ParamsPtr &params) const;
    bool CheckControlSwitchProfiling(const ParamsPtr &params) const;
    bool CheckTsSwitchProfiling(const ParamsPtr &params) const;
    bool CheckPmuSwitchProfiling(const ParamsPtr &params) const;
    bool CheckSystemTraceSwitchProfiling(const ParamsPtr &params) const;
    bool CheckProfilingParams(const ParamsPtr &params) const;
};

}  // namespace analysis::vtvp::common::validation

#endif
