/*
 * Turns the collector's command-line arguments into a key:value map and reads typed values out of
 * it. Parsing comes first and checks only the shape of each argument; the readers then check the
 * value they need. Optional settings keep their old value with a warning when the text is missing
 * or malformed, while the device id and host pid make the start fail.
 */
#include "zdprof_args.h"

#include <climits>

#include "prof_log.h"
#include "utils.h"

namespace Analysis::Vtvp::JobWrapper {

using analysis::vtvp::common::utils::Utils;

namespace {

constexpr char BLANKS[] = " \t\n\v\f\r";
constexpr char DEV_ID_KEY[] = "dev_id";
constexpr char HOST_PID_KEY[] = "host_pid";

}  // namespace

int ParseZdprofArgs(int argc, const char *const *argv, ZdprofParams &params)
{
    if (argc < ZDPROF_MIN_ARGC || argv == nullptr) {
        PROF_LOGE("argc is less than %d.", ZDPROF_MIN_ARGC);
        return -1;
    }
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        // A null argument becomes empty text, which has no colon and is rejected below like other
        // malformed arguments.
        const std::string_view text = arg != nullptr ? std::string_view(arg) : std::string_view();
        const size_t colon = text.find(':');
        if (colon == std::string_view::npos) {
            PROF_LOGE("argv[%d]:%s invalid", i, arg != nullptr ? arg : "(null)");
            return -1;
        }
        // Only the first colon splits, so "a:b:c" stores the value "b:c" under "a". Pairs stored
        // before a bad argument stay in the map when the parse fails.
        params.insert_or_assign(std::string(text.substr(0, colon)), std::string(text.substr(colon + 1)));
    }
    return 0;
}

std::string ZdprofFirstWord(std::string_view text)
{
    const size_t begin = text.find_first_not_of(BLANKS);
    if (begin == std::string_view::npos) {
        return {};
    }
    const size_t end = text.find_first_of(BLANKS, begin);
    // For "  top -n" the word begins at 2 and ends at 5, giving "top"; without a blank after the
    // word it runs to the end of the text.
    return std::string(text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
}

void ModifyZdprofParam(const ZdprofParams &params, std::string &field, const std::string &key)
{
    auto it = params.find(key);
    if (it == params.end()) {
        PROF_LOGW("zdprof kvPairs missing key: %s", key.c_str());
        return;
    }
    field = ZdprofFirstWord(it->second);
}

void ModifyZdprofParam(const ZdprofParams &params, int32_t &field, const std::string &key)
{
    auto it = params.find(key);
    if (it == params.end()) {
        PROF_LOGW("zdprof kvPairs missing key: %s", key.c_str());
        return;
    }
    // Parsed into a local first, so a malformed value cannot disturb the field's default.
    int32_t value = 0;
    if (!Utils::StrToInt32(value, it->second)) {
        PROF_LOGW("zdprof kvPairs %s: '%s' is invalid", key.c_str(), it->second.c_str());
        return;
    }
    field = value;
}

int ZdprofDeviceId(const ZdprofParams &params, uint32_t &devId)
{
    auto it = params.find(DEV_ID_KEY);
    if (it == params.end()) {
        PROF_LOGE("not find device id");
        return -1;
    }
    // The jobs take the id as a signed number: one past INT32_MAX would turn
    // into device 0 there.
    uint32_t value = 0;
    // 2147483647 is the largest id accepted; 2147483648 still fits the unsigned parse but fails
    // the second test.
    if (!Utils::StrToUint32(value, it->second) || value > static_cast<uint32_t>(INT32_MAX)) {
        PROF_LOGE("device id '%s' is invalid", it->second.c_str());
        return -1;
    }
    devId = value;
    return 0;
}

int ZdprofHostPid(const ZdprofParams &params, int32_t &hostPid)
{
    auto it = params.find(HOST_PID_KEY);
    if (it == params.end()) {
        PROF_LOGE("not find host pid");
        return -1;
    }
    if (!Utils::StrToInt32(hostPid, it->second)) {
        PROF_LOGE("host pid '%s' is invalid", it->second.c_str());
        return -1;
    }
    return 0;
}

}  // namespace Analysis::Vtvp::JobWrapper
