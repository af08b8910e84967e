// The one road of every public device query: the member checks its
// permission and arguments itself (VcmiRefuseArgument for the latter), then
// VcmiRunQuery asks the device type, applies the member's board and chip
// restrictions and hands the request to the back-end that serves the type.
// A back-end's result is returned as it is; a type no back-end serves is
// reported the member's way.
#ifndef VCMI_QUERY_PATTERN_H
#define VCMI_QUERY_PATTERN_H

#include <cstddef>
#include <type_traits>

#include "vcmi_device.h"
#include "core/vcmi_internal.h"

// How a member reports a device type that none of its back-ends serves.
enum class VcmiUnserved {
    Error,           // LOG_ERR "device_type %d is error."
    NotSupport,      // LOG_ERR "device_type %d is not support."
    InfoNotSupport,  // LOG_INFO "device_type is not support.%d."
    Text,            // LOG_ERR, the member's own text (VcmiQuery::unservedText)
    Silent,          // no log line
};

struct VcmiQuery {
    VcmiSite site;
    VcmiUnserved unserved;
    // Appended to "vcmi_get_device_type failed. err is %d." (a few members
    // end that line in "\n").
    const char *typeFailureTail = "";
    const char *unservedText = nullptr;
};

// A back-end slot that serves nothing.
inline constexpr std::nullptr_t kVcmiNotServed = nullptr;

// Restriction of a member that has none.
inline constexpr auto kVcmiNoRestriction = [](vcmi_device_type) { return VCMI_OK; };

// Logs an argument refusal at LOG_ERR and gives -8001.
int VcmiRefuseArgument(const VcmiSite &site, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Logs the unserved device type the member's way; -8255.
int VcmiUnservedType(const VcmiQuery &query, vcmi_device_type type);

// Logs a failed type lookup the member's way and returns its code.
int VcmiTypeLookupFailed(const VcmiQuery &query, int code);

template <typename Backend>
int VcmiCallBackend(const VcmiQuery &query, vcmi_device_type type, Backend &&backend)
{
    if constexpr (std::is_same_v<std::decay_t<Backend>, std::nullptr_t>) {
        return VcmiUnservedType(query, type);
    } else {
        return backend();
    }
}

// Steps 3 to 6 of a member: device type, restrictions (type -> 0 or a code),
// dispatch to the back-end of the type.
template <typename Restriction, typename Npu, typename Mcu, typename Cpu>
int VcmiRunQuery(const VcmiQuery &query, int cardId, int deviceId, Restriction &&restriction, Npu &&npu, Mcu &&mcu,
                 Cpu &&cpu)
{
    vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
    int ret = vcmi_get_device_type(cardId, deviceId, &type);
    if (ret != VCMI_OK) {
        return VcmiTypeLookupFailed(query, ret);
    }
    ret = restriction(type);
    if (ret != VCMI_OK) {
        return ret;
    }
    switch (type) {
        case VCMI_DEVICE_TYPE_NPU:
            return VcmiCallBackend(query, type, npu);
        case VCMI_DEVICE_TYPE_MCU:
            return VcmiCallBackend(query, type, mcu);
        case VCMI_DEVICE_TYPE_CPU:
            return VcmiCallBackend(query, type, cpu);
        default:
            return VcmiUnservedType(query, type);
    }
}

#endif
