// The collector's arguments: NUL-separated texts become the argument vector
// (after a program name), then every value the collector reads is converted.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "profile_params.h"
#include "zdprof_args.h"

namespace {

// Counts the program name too, so the input supplies at most 63 arguments.
constexpr size_t MAX_ARGS = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace Analysis::Vtvp::JobWrapper;
    std::vector<std::string> texts{"zdprof"};
    std::string current;
    for (size_t i = 0; i < size && texts.size() < MAX_ARGS; ++i) {
        if (data[i] == 0) {
            texts.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    // The text after the last NUL is an argument too: "a", NUL, "b" gives zdprof, a, b, and an
    // empty input gives zdprof and one empty text. At the limit the remaining bytes are dropped.
    if (texts.size() < MAX_ARGS) {
        texts.push_back(current);
    }
    // These pointers borrow from texts, so they are taken only once it is complete; a later
    // push_back could move the strings and leave them dangling.
    std::vector<const char *> argv;
    for (const auto &t : texts) {
        argv.push_back(t.c_str());
    }
    ZdprofParams params;
    if (ParseZdprofArgs(static_cast<int>(argv.size()), argv.data(), params) != 0) {
        return 0;
    }
    analysis::vtvp::message::ProfileParams profile;
    // The conversions share one target field, since only their running matters, not the result.
    for (const char *key : {"cpu_profiling", "tsCpuProfiling", "ts_cpu_profiling_events", "aiCtrlCpuProfiling",
                            "ai_ctrl_cpu_profiling_events", "sys_profiling", "pid_profiling"}) {
        ModifyZdprofParam(params, profile.cpu_profiling, key);
    }
    for (const char *key : {"cpu_sampling_interval", "sys_sampling_interval", "pid_sampling_interval"}) {
        ModifyZdprofParam(params, profile.cpu_sampling_interval, key);
    }
    uint32_t devId = 0;
    int32_t hostPid = 0;
    (void)ZdprofDeviceId(params, devId);
    (void)ZdprofHostPid(params, hostPid);
    return 0;
}
