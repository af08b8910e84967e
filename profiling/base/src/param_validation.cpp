/*
 * Checks single profiling options, such as event lists, switches, frequencies, names, device ids
 * and a process id, before they are used. The public checks are const methods that hold no data of
 * their own; what depends on the hardware is asked from the Platform singleton on each call.
 * Shared rules sit in the unnamed namespace, and some of those helpers call back into the public
 * size checks, so a limit changed there reaches several options at once. The bool checks return
 * true for an acceptable value, even where the method name ends in Invalid, while two event-text
 * checks return 0 or -1. Whether an empty value passes differs from option to option.
 */
#include "param_validation.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <utility>

#include "platform.h"
#include "prof_config.h"
#include "prof_log.h"
#include "prof_osal.h"
#include "seam/sysroot.h"
#include "utils.h"

namespace analysis::vtvp::common::validation {

namespace {

using Analysis::Vtvp::Common::Platform::Platform;
using utils::Utils;

// An inclusive limit: 50 cores pass and 51 are refused.
constexpr int kMaxCoreIds = 50;
constexpr uint32_t kL2EventMax = 0xff;
constexpr size_t kMaxMetricsLen = config::MAX_PARAMS_LEN;
constexpr size_t kMaxEventsInText = 8;
constexpr int kIntervalMax = 1296000000;
// The log text of IsValidSleepPeriod gives the unit as seconds, so this is 30 days: 30 * 86400 =
// 2592000.
constexpr int kSleepPeriodMax = 2592000;
// An exclusive limit, unlike the other maxima here: ids 0 to 63 pass and 64 is refused.
constexpr int kDeviceIdLimit = 64;
constexpr size_t kJobIdMax = 512;

// Entries are matched whole and case-sensitively by ProfStarsAcsqParamIsValid, so a new name must
// be added in exactly the spelling users type.
const char *const kStarsAcsqNames[] = {"dsa", "vdec", "jpegd", "jpege", "vpc", "topic", "pcie", "rocee", "sdma",
                                       "ctrl_task"};

struct FreqRange {
    const char *name;
    uint32_t min;
    uint32_t max;
};

// Both bounds are inclusive. CheckFreqIsValid refuses a name that has no row here, so a new
// frequency option needs a row as well as platform support.
const FreqRange kFreqTable[] = {
    {"sys_hardware_mem_freq", 1, 100},   {"sys_io_sampling_freq", 1, 100}, {"sys_interconnection_freq", 1, 50},
    {"pixa_freq", 1, 100},               {"host_sys_usage_freq", 1, 50},   {"sys_lp_freq", 1, 10000},
};

// Dereferences the singleton without a test, so each caller relies on instance() giving a non-null
// pointer.
Platform &ThePlatform()
{
    return *Platform::instance();
}

// Plain range comparisons keep the result independent of the locale and are well defined for
// negative char values, which std::isalnum is not. Bytes of non-ASCII text therefore fail the name
// checks.
bool IsAsciiAlnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// An empty text gives true, as std::all_of does on an empty range, so a check that must refuse
// empty input has to test for it first.
template <typename Pred>
bool AllOf(const std::string &text, Pred ok)
{
    return std::all_of(text.begin(), text.end(), ok);
}

std::vector<std::string> SplitComma(const std::string &text)
{
    return Utils::Split(text, false, "", ",");
}

// The AI-core event limit of the platform type.
uint32_t AiCoreEventLimit()
{
    const uint32_t type = ThePlatform().GetPlatformType();
    return (type == 12 || type == 15) ? config::PLOVER_MAX_PMU_EVENT : config::MAX_PMU_EVENT;
}

// Serves both the AI core and the AI vector checks. The count is tested against the platform's
// monitor number first, then each event is read as hexadecimal and must lie between 1 and the
// platform's limit. An empty list passes.
bool CheckEventsInRange(const std::vector<std::string> &events)
{
    const uint16_t monitors = ThePlatform().GetMaxMonitorNumber();
    if (events.size() > monitors) {
        PROF_LOGE("ai core events size(%u) is bigger than %hu", static_cast<unsigned>(events.size()), monitors);
        return false;
    }
    const uint32_t limit = AiCoreEventLimit();
    for (const auto &e : events) {
        // Base 16 accepts the digits with or without a 0x prefix, so "0x1f" and "1f" both give 31.
        // Text that starts with no hex digit gives 0 and falls to the lower bound, and an
        // overflowing value saturates and falls to the upper one.
        const long value = std::strtol(e.c_str(), nullptr, 16);
        if (value < 1 || value > static_cast<long>(limit)) {
            PROF_LOGE("ai core event[0x%x] out of range1-%d(0x1-0x%x). please check ai core pmu event.",
                      static_cast<unsigned>(value), static_cast<int>(limit), limit);
            return false;
        }
    }
    return true;
}

// Refuses more than kMaxCoreIds entries and any negative id. Duplicates are not looked for, and an
// empty list passes.
bool CheckCoresList(const std::vector<int> &cores, const ParamValidation &v)
{
    if (!v.CheckCoreIdSizeIsValid(static_cast<int>(cores.size()))) {
        PROF_LOGE("ai core events cores size(%zu) is bigger than %d", cores.size(), kMaxCoreIds);
        return false;
    }
    return std::none_of(cores.begin(), cores.end(), [](int c) { return c < 0; });
}

// Common rule for the control CPU and TS CPU events. The ParamValidation object is passed in so
// that the size limit stays in CheckPmuEventSizeIsValid; lowercasing first lets "0X11" count as
// prefixed.
bool HexEventsWithPrefix(const std::vector<std::string> &events, const ParamValidation &v)
{
    if (!v.CheckPmuEventSizeIsValid(events.size())) {
        return false;
    }
    for (const auto &e : events) {
        if (Utils::ToLower(e).find("0x") == std::string::npos) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The limit comes from the platform at run time and is inclusive. A count of zero passes, so
// callers that need at least one event must test that themselves.
bool ParamValidation::CheckPmuEventSizeIsValid(uint64_t count) const
{
    const uint16_t monitors = ThePlatform().GetMaxMonitorNumber();
    if (count > monitors) {
        PROF_LOGE("check event monitor size(%zu) is bigger than %hu", static_cast<size_t>(count), monitors);
        return false;
    }
    PROF_LOGD("eventSize: %zu", static_cast<size_t>(count));
    return true;
}

bool ParamValidation::CheckCtrlCpuEventIsValid(const std::vector<std::string> &events) const
{
    return HexEventsWithPrefix(events, *this);
}

bool ParamValidation::CheckTsCpuEventIsValid(const std::vector<std::string> &events) const
{
    return HexEventsWithPrefix(events, *this);
}

// Works on the raw text, before any splitting, and restricts nothing but the characters; count and
// meaning of the events are not examined. An empty text passes, which lets a record without LLC
// events through.
bool ParamValidation::CheckLlcEventsIsValid(const std::string &events) const
{
    if (!AllOf(events, [](char c) { return IsAsciiAlnum(c) || c == '_' || c == '/' || c == ',' || c == ' '; })) {
        PROF_LOGE("llc events is invalid.%s", events.c_str());
        return false;
    }
    PROF_LOGD("llc events is %s", events.c_str());
    return true;
}

bool ParamValidation::CheckAiCoreEventsIsValid(const std::vector<std::string> &events) const
{
    return CheckEventsInRange(events);
}

bool ParamValidation::CheckAivEventsIsValid(const std::vector<std::string> &events) const
{
    return CheckEventsInRange(events);
}

bool ParamValidation::CheckCoreIdSizeIsValid(int count) const
{
    return count <= kMaxCoreIds;
}

bool ParamValidation::CheckAiCoreEventCoresIsValid(const std::vector<int> &cores) const
{
    return CheckCoresList(cores, *this);
}

bool ParamValidation::CheckAivEventCoresIsValid(const std::vector<int> &cores) const
{
    return CheckCoresList(cores, *this);
}

// The size test comes first so that it also applies to a list containing master_id, which returns
// before the read and write names are compared.
bool ParamValidation::CheckDdrEventsIsValid(const std::vector<std::string> &events) const
{
    if (!CheckPmuEventSizeIsValid(events.size())) {
        PROF_LOGE("ddr events size(%zu) is invalid.", events.size());
        return false;
    }
    if (std::find(events.begin(), events.end(), "master_id") != events.end()) {
        return true;
    }
    return CheckHbmEventsIsValid(events);
}

// Also the last step of the DDR check, so widening the accepted names here widens them for DDR
// too.
bool ParamValidation::CheckHbmEventsIsValid(const std::vector<std::string> &events) const
{
    if (!CheckPmuEventSizeIsValid(events.size())) {
        PROF_LOGE("hbm events size(%zu) is invalid.", events.size());
        return false;
    }
    return std::all_of(events.begin(), events.end(), [](const std::string &e) {
        return e == config::LLC_PROFILING_READ || e == config::LLC_PROFILING_WRITE;
    });
}

// Stricter than the AI core check: the 0x prefix is required and the range is fixed at 1 to 0xff
// on all platforms. For example "0x1F" becomes 31 and passes, while "0x100" becomes 256 and is
// refused.
bool ParamValidation::CheckL2CacheEventsValid(const std::vector<std::string> &events) const
{
    if (!CheckPmuEventSizeIsValid(events.size())) {
        PROF_LOGE("Input npu events size(%zu) is invalid", events.size());
        return false;
    }
    for (const auto &e : events) {
        // CheckHexOrDec accepts lowercase alone and rewrites its argument, so it gets a lowered
        // copy and the caller's list stays as it was.
        std::string copy = Utils::ToLower(e);
        if (!CheckHexOrDec(copy, static_cast<int>(config::HEX_MODE))) {
            PROF_LOGE("[%s] is invalid, hexadecimal parameters are allowed.", e.c_str());
            return false;
        }
        const long value = std::strtol(copy.c_str(), nullptr, 16);
        if (value < 1 || value > static_cast<long>(kL2EventMax)) {
            PROF_LOGE("Npu event out of range, which should be in %d-%d(0x%x-0x%x)", 1, static_cast<int>(kL2EventMax),
                      1u, kL2EventMax);
            return false;
        }
    }
    return true;
}

// Returns 0 for acceptable and -1 for too many, not a bool. Eight comma-separated events pass,
// nine do not, and an empty text counts as acceptable.
int ParamValidation::CheckEventsSize(const std::string &events) const
{
    if (events.empty()) {
        PROF_LOGI("events is empty");
        return 0;
    }
    if (SplitComma(events).size() > kMaxEventsInText) {
        PROF_LOGE("events Size is incorrect. %s", events.c_str());
        return -1;
    }
    return 0;
}

// Checks one event and rewrites it in place to lowercase hexadecimal with a 0x prefix: in decimal
// mode "17" becomes "0x11", in hex mode " 0x11 " becomes "0x11". Uppercase is refused, so callers
// lower the text first. After a failure the text may already be trimmed or have lost its prefix,
// so it should not be used as the original input.
bool ParamValidation::CheckHexOrDec(std::string &event, int base) const
{
    if (event.empty()) {
        return false;
    }
    event = Utils::Trim(event);
    const bool hex = base == static_cast<int>(config::HEX_MODE);
    if (hex) {
        // Requires at least one character after the prefix, and also catches text that was blank
        // before trimming.
        if (event.size() <= 2 || event.compare(0, 2, "0x") != 0) {
            return false;
        }
        event.erase(0, 2);
    }
    // The empty test is needed because AllOf is true for an empty string, which is what trimming a
    // blank decimal input leaves.
    const bool digitsOk = !event.empty() && AllOf(event, [hex](char c) {
        return (c >= '0' && c <= '9') || (hex && c >= 'a' && c <= 'f');
    });
    if (!digitsOk) {
        return false;
    }
    if (!hex) {
        int32_t value = 0;
        // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
        // otherwise reject a good number.
        errno = 0;
        char *end = nullptr;
        const long v = std::strtol(event.c_str(), &end, 10);
        // The upper bound keeps the cast to int32_t exact: 2147483647 passes and 2147483648 is
        // refused. A sign cannot occur, since the digit test above has already run.
        if (end == event.c_str() || errno == ERANGE || v > INT32_MAX) {
            PROF_LOGE("Failed to transfer events(%s) to integer.", event.c_str());
            return false;
        }
        value = static_cast<int32_t>(v);
        char buf[16] = {};
        std::snprintf(buf, sizeof(buf), "%x", static_cast<unsigned>(value));
        event = buf;
    }
    event = "0x" + event;
    return true;
}

// Normalizes a list in place and returns 0, or -1 on failure. With "," as separator, "0x11,17"
// becomes "0x11,0x11". The text is cleared before the pieces are checked, so after a failure it
// holds nothing or just the pieces accepted so far.
int ParamValidation::CustomHexCharConfig(std::string &events, const std::string &sep) const
{
    if (events.empty()) {
        PROF_LOGE("Custom PMU event is empty.");
        return -1;
    }
    std::vector<std::string> pieces = Utils::Split(events, false, "", sep);
    events.clear();
    if (!CheckPmuEventSizeIsValid(pieces.size())) {
        PROF_LOGE("ai core events size(%zu) is invalid", pieces.size());
        return -1;
    }
    for (auto &piece : pieces) {
        // Hexadecimal is tried first. An unprefixed piece such as "17" is refused there with
        // nothing changed but outer whitespace, so the decimal attempt still sees the number.
        if (!CheckHexOrDec(piece, static_cast<int>(config::HEX_MODE)) &&
            !CheckHexOrDec(piece, static_cast<int>(config::DEC_MODE))) {
            PROF_LOGE("0x%s is invalid, hexadecimal or decimal parameters are allowed.", piece.c_str());
            return -1;
        }
        events += piece + sep;
    }
    if (!events.empty()) {
        // Drops the separator left after the last piece. It removes a single character, so sep has
        // to be one character long.
        events.pop_back();
    }
    return 0;
}

// Takes one of two routes: text starting with the custom prefix is checked as an event list,
// anything else must map to a feature the platform supports. An empty value passes as not set, but
// a custom prefix with nothing after it fails in CustomHexCharConfig.
bool ParamValidation::CheckAicoreMetricsIsValid(const std::string &metrics) const
{
    if (metrics.empty()) {
        PROF_LOGI("aicoreMetrics is empty");
        return true;
    }
    if (metrics.size() > kMaxMetricsLen) {
        PROF_LOGE("The parameter length exceeds the specified value of %d.", static_cast<int>(kMaxMetricsLen));
        return false;
    }
    const std::string prefix = config::CUSTOM_METRICS;
    bool ok = false;
    if (metrics.compare(0, prefix.size(), prefix) == 0) {
        // The list is a lowered copy, so the rewriting done by CustomHexCharConfig is dropped and
        // the caller's metrics keep their spelling. The prefix itself was compared before lowering
        // and is case-sensitive.
        std::string list = Utils::ToLower(metrics.substr(prefix.size()));
        ok = CustomHexCharConfig(list, ",") == 0;
    } else {
        ok = ThePlatform().CheckIfSupport(ThePlatform().PmuToFeature(metrics));
    }
    if (!ok) {
        PROF_LOGE("The aic_metrics[%s] of input config is invalid", metrics.c_str());
    }
    return ok;
}

bool ParamValidation::IsValidSwitch(const std::string &value) const
{
    return value.empty() || value == config::VIRU_PROF_ON || value == config::VIRU_PROF_OFF;
}

// Returns true when the value is acceptable. An empty value passes before the platform is asked,
// so an option left unset raises no error on a platform that lacks it.
bool ParamValidation::CheckParamEmptyInvalid(const std::string &name, const std::string &value) const
{
    if (value.empty()) {
        PROF_LOGI("Argument %s is empty.", name.c_str());
        return true;
    }
    if (!ThePlatform().CheckIfSupport(name)) {
        PROF_LOGE("Argument [%s] is not supported.", name.c_str());
        return false;
    }
    if (value != config::VIRU_PROF_ON && value != config::VIRU_PROF_OFF) {
        PROF_LOGE("Argument %s: invalid value: %s. Please input 'on' or 'off'.", name.c_str(), value.c_str());
        return false;
    }
    return true;
}

// Like CheckParamEmptyInvalid, but the accepted values depend on the option: "on" passes for
// task_trace and fails for fwk_schedule. A name without a row in the table fails for any non-empty
// value.
bool ParamValidation::CheckParamL0L1Invalid(const std::string &name, const std::string &value) const
{
    if (value.empty()) {
        PROF_LOGI("Argument %s is empty.", name.c_str());
        return true;
    }
    if (!ThePlatform().CheckIfSupport(name)) {
        PROF_LOGE("Argument [%s] is not supported.", name.c_str());
        return false;
    }
    static const std::map<std::string, std::vector<std::string>> kLevels = {
        {"fwk_schedule", {"l0", "l1", "off"}},
        {"task_trace", {"l0", "l1", "l2", "on", "off"}},
    };
    auto it = kLevels.find(name);
    if (it != kLevels.end() && std::find(it->second.begin(), it->second.end(), value) != it->second.end()) {
        return true;
    }
    const char *hint = name == config::PROF_FEATURE_TASK ? "Please input 'on', 'off', 'l0', 'l1' or 'l2'."
                                                         : "Please input 'l0', 'l1' or 'off'.";
    PROF_LOGE("Argument %s: invalid value: %s. %s", name.c_str(), value.c_str(), hint);
    return false;
}

// An empty value is an error here, unlike for the switches. Support is asked for one fixed
// feature; the name serves the log text.
bool ParamValidation::CheckMemServiceflowValid(const std::string &name, const std::string &value) const
{
    if (!ThePlatform().CheckIfSupport(Vtvp::Collect::Platform::PLATFORM_MEMORY_SERVICEFLOW)) {
        PROF_LOGE("Argument %s is not supported", name.c_str());
        return false;
    }
    if (value.empty()) {
        PROF_LOGE("Argument %s is empty.", name.c_str());
        return false;
    }
    return true;
}

bool ParamValidation::CheckLlcConfigValid(const std::string &value) const
{
    if (ThePlatform().GetPlatformType() == 0) {
        PROF_LOGE("larkcore llc is supported only in the kyprof command line tool");
        return false;
    }
    if (value != config::LLC_PROFILING_READ && value != config::LLC_PROFILING_WRITE) {
        PROF_LOGE("Argument llc config: invalid value: %s. Please input in the range of 'read|write'", value.c_str());
        return false;
    }
    return true;
}

// Accepts exactly one option, not a comma-separated list. Empty input gives false too, though it
// is logged as information and not as an error.
bool ParamValidation::CheckHostSysOptionsIsValid(const std::string &value) const
{
    if (value.empty()) {
        PROF_LOGI("hostSysOptions is empty");
        return false;
    }
    for (const char *option : {config::HOST_SYS_CPU, config::HOST_SYS_MEM, config::HOST_SYS_DISK,
                               config::HOST_SYS_NETWORK, config::HOST_SYS_OSRT}) {
        if (value == option) {
            PROF_LOGD("hostSysOptions is %s", value.c_str());
            return true;
        }
    }
    PROF_LOGE("hostSysOptions[%s] is invalid", value.c_str());
    return false;
}

bool ParamValidation::CheckHostSysUsageOptionsIsValid(const std::string &value) const
{
    if (value.empty()) {
        PROF_LOGI("hostSysUsageOptions is empty.");
        return false;
    }
    if (value == config::HOST_SYS_CPU || value == config::HOST_SYS_MEM) {
        PROF_LOGD("hostSysUsageOptions is %s.", value.c_str());
        return true;
    }
    PROF_LOGE("hostSysUsageOptions[%s] is invalid.", value.c_str());
    return false;
}

// A single unknown piece refuses the whole list: "dsa,vpc" passes and "dsa,gpu" does not.
bool ParamValidation::ProfStarsAcsqParamIsValid(const std::string &value) const
{
    if (value.empty()) {
        return true;
    }
    for (const auto &piece : SplitComma(value)) {
        if (std::none_of(std::begin(kStarsAcsqNames), std::end(kStarsAcsqNames),
                         [&piece](const char *n) { return piece == n; })) {
            PROF_LOGE("Invalid stars acsq params.");
            return false;
        }
    }
    return true;
}

bool ParamValidation::CheckParamsModeRegexMatch(const std::string &value) const
{
    return value.empty() || value == message::PROFILING_MODE_DEF || value == message::PROFILING_MODE_SYSTEM_WIDE;
}

bool ParamValidation::IsValidInterval(int interval, const std::string &name) const
{
    if (interval < 1 || interval > kIntervalMax) {
        PROF_LOGE("invalid %s interval: %d", name.c_str(), interval);
        return false;
    }
    return true;
}

bool ParamValidation::IsValidSleepPeriod(int period) const
{
    if (period < 1 || period > kSleepPeriodMax) {
        PROF_LOGE("Invalid --sys-period: %d s", period);
        return false;
    }
    return true;
}

bool ParamValidation::CheckInstrProfilingFreqValid(uint32_t freq) const
{
    if (freq < config::INSTR_PROFILING_SAMPLE_FREQ_MIN || freq > config::INSTR_PROFILING_SAMPLE_FREQ_MAX) {
        PROF_LOGE("instr_profiling_freq %u cycle is invalid (%u~%u).", freq, config::INSTR_PROFILING_SAMPLE_FREQ_MIN,
                  config::INSTR_PROFILING_SAMPLE_FREQ_MAX);
        return false;
    }
    return true;
}

// Accepts decimal digits whose value lies between min and max, both included.
bool ParamValidation::CheckArgRange(const std::string &name, const std::string &value, uint32_t min,
                                    uint32_t max) const
{
    // Comparing lengths first keeps strtoull from overflowing, as a uint32_t maximum has at most
    // ten digits. With a maximum of 100, "007" is read as 7, while "0050" is refused for its four
    // characters.
    bool ok = Utils::IsAllDigit(value) && value.size() <= std::to_string(max).size();
    if (ok) {
        const unsigned long long v = std::strtoull(value.c_str(), nullptr, 10);
        ok = v >= min && v <= max;
    }
    if (!ok) {
        PROF_LOGE("Argument %s: invalid value: %s. Please input an integer value in %u-%u.", name.c_str(),
                  value.c_str(), min, max);
    }
    return ok;
}

// The number is turned into text so that CheckArgRange does the comparison and writes the error
// with the allowed range. For sys_lp_freq 10000 passes and 10001 fails.
bool ParamValidation::CheckFreqIsValid(const std::string &name, uint32_t freq) const
{
    if (!ThePlatform().CheckIfSupport(name)) {
        PROF_LOGE("Argument [%s] is not supported.", name.c_str());
        return false;
    }
    for (const auto &row : kFreqTable) {
        if (name == row.name) {
            return CheckArgRange(name, std::to_string(freq), row.min, row.max);
        }
    }
    return false;
}

bool ParamValidation::CheckDataTagIsValid(const std::string &tag) const
{
    if (tag.empty()) {
        PROF_LOGE("tag is empty");
        return false;
    }
    if (!AllOf(tag, [](char c) { return IsAsciiAlnum(c) || c == '_'; })) {
        PROF_LOGE("tag is invalid.%s", tag.c_str());
        return false;
    }
    return true;
}

bool ParamValidation::CheckAppNameIsValid(const std::string &name) const
{
    if (name.empty()) {
        PROF_LOGE("appName is empty");
        return false;
    }
    if (!AllOf(name, [](char c) { return IsAsciiAlnum(c) || c == '_' || c == '-' || c == '.'; })) {
        PROF_LOGE("appName is invalid.%s", name.c_str());
        return false;
    }
    return true;
}

// Joins three conditions without logging, so a caller has to report the failure itself. The empty
// test is needed because AllOf accepts an empty text.
bool ParamValidation::CheckParamsJobIdRegexMatch(const std::string &jobId) const
{
    return !jobId.empty() && jobId.size() <= kJobIdMax && AllOf(jobId, [](char c) { return IsAsciiAlnum(c) || c == '-'; });
}

// The text must be a non-negative integer before it is converted, which is why the limit test
// below looks at the upper end alone.
bool ParamValidation::CheckDeviceIdIsValid(const std::string &devId) const
{
    if (!Utils::CheckStringIsNonNegativeIntNum(devId)) {
        PROF_LOGE("devId(%s) is not valid.", devId.c_str());
        return false;
    }
    int32_t id = 0;
    if (!Utils::StrToInt32(id, devId)) {
        PROF_LOGE("devId %s is invalid", devId.c_str());
        return false;
    }
    if (id >= kDeviceIdLimit) {
        PROF_LOGW("devId(%s) is over limited.", devId.c_str());
        return false;
    }
    return true;
}

// With neither an application nor devices given, the request is valid just when host data was
// asked for. The word "all" is accepted before splitting, since it would fail as a device id.
bool ParamValidation::CheckParamsDevices(const std::string &app, const std::string &devices,
                                         const std::string &hostSys) const
{
    if (devices.empty() && app.empty()) {
        return !hostSys.empty();
    }
    if (devices == "all") {
        return true;
    }
    bool ok = true;
    for (const auto &piece : SplitComma(devices)) {
        if (!ParamValidation::instance()->CheckDeviceIdIsValid(piece)) {
            PROF_LOGE("device:%s is not valid!", piece.c_str());
            // The loop goes on after a bad id so that the log names all bad ones in the list.
            ok = false;
        }
    }
    return ok;
}

// Takes a process as existing when its status entry under /proc can be read by stat. A negative
// pid is refused before any path is built. The answer holds for the moment of the call, as the
// process may exit right after.
bool ParamValidation::CheckHostSysPidIsValid(int pid) const
{
    struct stat st {};
    if (pid < 0 || OsalStatGet(zentra::SysPath("/proc/" + std::to_string(pid) + "/status").c_str(), &st) < 0) {
        PROF_LOGE("Invalid --host-sys-pid: %d", pid);
        return false;
    }
    return true;
}

}  // namespace analysis::vtvp::common::validation
