// Stand-in for the driver's version, health and error-code queries and its
// container-service switch.
//
// Machine keys:
//   version           = <text>    the driver version every chip reports
//   driver_health     = <number>
//   driver_errorcodes = <list>    at most 128 codes
#include <string>

#include "drvvsmi_host.h"
#include "sim/sim.h"

using zsim::kInvalidArg;
using zsim::kNotSupported;
using zsim::kOk;

namespace {

constexpr size_t kMaxCodes = 128;

}  // namespace

extern "C" {

ZSIM_EXPORT int vsmi_get_version(int logic_id, char *version, unsigned int len, unsigned int *ret_len)
{
    return zsim::ChipAnswer("vsmi_get_version", logic_id, {logic_id, len}, [&](const zsim::ChipView &c) {
        // A len of 0 must be refused here, since len - 1 below would wrap around to a huge value.
        if (version == nullptr || len == 0 || ret_len == nullptr) {
            return kInvalidArg;
        }
        auto text = c.Text("version");
        if (!text) {
            return kNotSupported;
        }
        // The reported length leaves out the terminating zero and never exceeds len - 1. With len
        // 8, texts of 7 and of 10 characters both report 7.
        zsim::CopyText(*text, version, len);
        *ret_len = static_cast<unsigned int>(text->size() < len ? text->size() : len - 1);
        return kOk;
    });
}

ZSIM_EXPORT int vsmi_get_driver_health(unsigned int *health)
{
    return zsim::MachineAnswer("vsmi_get_driver_health", {}, [&](const zsim::Machine &m) {
        if (health == nullptr) {
            return kInvalidArg;
        }
        const std::string *v = m.MachineValue("driver_health");
        // A missing key and a value that does not parse end the same way: not supported, with
        // *health left untouched.
        auto n = v != nullptr ? zsim::ParseInt(*v) : std::nullopt;
        if (!n) {
            return kNotSupported;
        }
        *health = static_cast<unsigned int>(*n);
        return kOk;
    });
}

ZSIM_EXPORT int vsmi_get_driver_errorcode(int *count, unsigned int *codes)
{
    return zsim::MachineAnswer("vsmi_get_driver_errorcode", {}, [&](const zsim::Machine &m) {
        if (count == nullptr || codes == nullptr) {
            return kInvalidArg;
        }
        const std::string *v = m.MachineValue("driver_errorcodes");
        auto list = v != nullptr ? zsim::ParseIntList(*v) : std::nullopt;
        // The caller passes no capacity, so this limit bounds what is written to codes. Exactly
        // 128 codes pass; 129 are refused as a whole instead of being cut, and neither output
        // changes.
        if (!list || list->size() > kMaxCodes) {
            return kNotSupported;
        }
        // A list without entries writes no code and reports a count of 0.
        for (size_t i = 0; i < list->size(); ++i) {
            codes[i] = static_cast<unsigned int>((*list)[i]);
        }
        *count = static_cast<int>(list->size());
        return kOk;
    });
}

ZSIM_EXPORT int vsmi_enable_container_service(void)
{
    // Nothing is remembered, so no later query can tell that the service was enabled.
    return zsim::MachineAnswer("vsmi_enable_container_service", {}, [](const zsim::Machine &) { return kOk; });
}

}  // extern "C"
