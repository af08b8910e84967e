// Names in the perf data directory come from the collection script: the
// slice selection must take only slice names, in writing order, and leave
// the newest one alone while recording, whatever the names hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "perf_extra_task.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const bool final = (data[0] & 1) != 0;
    std::vector<std::string> paths;
    std::string current = "/var/log/npu/profiling/0/";
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == '\n') {
            paths.push_back(current);
            current = "/var/log/npu/profiling/0/";
        } else if (data[i] != '/') {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    paths.push_back(current);
    const auto taken = Analysis::Vtvp::JobWrapper::SelectPerfSlices(paths, final);
    if (taken.size() > paths.size()) {
        std::abort();
    }
    for (const auto &path : taken) {
        size_t dots = 0;
        for (char c : path) {
            dots += c == '.' ? 1 : 0;
        }
        if (dots != 3 || path.find("ai_ctrl_cpu.data.") == std::string::npos) {
            std::abort();
        }
    }
    // The final pass takes everything a running pass takes, and one more.
    const auto running = Analysis::Vtvp::JobWrapper::SelectPerfSlices(paths, false);
    const auto all = Analysis::Vtvp::JobWrapper::SelectPerfSlices(paths, true);
    if (!all.empty() && running.size() + 1 != all.size()) {
        std::abort();
    }
    for (size_t i = 0; i < running.size(); ++i) {
        if (running[i] != all[i]) {
            std::abort();
        }
    }
    return 0;
}
