/*
 * Parses a dash-separated name into module, pid and device by working from the right, so a module
 * name may itself contain dashes; the output parameters are written only when the whole name is
 * accepted.
 */
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "report_records.h"

namespace Kyprof::Engine {

namespace {

bool WholeInt32(const std::string &text, int32_t &out)
{
    if (text.empty()) {
        return false;
    }
    errno = 0;
    char *end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) {
        return false;
    }
    out = static_cast<int32_t>(v);
    return true;
}

}  // namespace

// "a-b-12-3" gives module "a-b", pid 12 and device 3. Without a dash the whole name is the module
// and both numbers are -1; with a single dash the name is refused.
bool GetNameAndId(const std::string &name, std::string &module, int32_t &hostPid, int32_t &devId)
{
    const size_t last = name.rfind('-');
    if (last == std::string::npos) {
        module = name;
        hostPid = -1;
        devId = -1;
        return true;
    }
    if (last == 0 || name.find('-') == last) {
        return false;
    }
    const size_t middle = name.rfind('-', last - 1);
    int32_t pid = 0;
    int32_t dev = 0;
    if (middle == std::string::npos || !WholeInt32(name.substr(middle + 1, last - middle - 1), pid) ||
        !WholeInt32(name.substr(last + 1), dev)) {
        return false;
    }
    module = name.substr(0, middle);
    hostPid = pid;
    devId = dev;
    return true;
}

}  // namespace Kyprof::Engine
