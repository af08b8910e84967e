// Stand-in for the driver calls the device profiling library makes: the API
// version (`hal_api_version` of [machine]), a chip's split mode
// (`split_mode`, 0 by default) and its QoS streams (`qos_streams`, the ids
// the list answer reports, and `qos_stream.<id>`, each stream's name).
#include <cstring>
#include <string>

#include "hal_qos_sim.h"
#include "sim/sim.h"
#include "zentra_hal_prof.h"

using zsim::ChipView;
using zsim::kInvalidArg;
using zsim::kNotSupported;
using zsim::kOk;

static_assert(sizeof(hal_qos_stream_info) == 284, "the QoS record is 284 bytes");

extern "C" {

ZSIM_EXPORT int halGetAPIVersion(int *version)
{
    return zsim::MachineAnswer("halGetAPIVersion", {}, [&](const zsim::Machine &m) {
        if (version == nullptr) {
            return kInvalidArg;
        }
        const std::string *v = m.MachineValue("hal_api_version");
        auto n = v != nullptr ? zsim::ParseInt(*v) : std::nullopt;
        if (!n) {
            return kNotSupported;
        }
        *version = static_cast<int>(*n);
        return kOk;
    });
}

ZSIM_EXPORT int drvGetDeviceSplitMode(unsigned int devId, unsigned int *mode)
{
    return zsim::ChipAnswer("drvGetDeviceSplitMode", static_cast<int>(devId), {devId}, [&](const ChipView &c) {
        if (mode == nullptr) {
            return kInvalidArg;
        }
        *mode = static_cast<unsigned int>(c.Int("split_mode").value_or(0));
        return kOk;
    });
}

}  // extern "C"

namespace zsim {

// The list answer reports as many streams as `qos_streams` names, even more
// than the record holds, so a caller's check of the count can be exercised.
int QosStreamAnswer(const Machine &m, unsigned int devId, void *buf, int32_t *size)
{
    if (static_cast<size_t>(*size) < sizeof(hal_qos_stream_info)) {
        return kInvalidArg;
    }
    if (m.Chip(static_cast<int>(devId)) == nullptr) {
        return kNoDevice;
    }
    ChipView chip(m, static_cast<int>(devId));
    auto ids = chip.IntList("qos_streams");
    if (!ids) {
        return kNotSupported;
    }
    hal_qos_stream_info info;
    std::memcpy(&info, buf, sizeof(info));
    switch (info.mode) {
    case HAL_QOS_MODE_LIST:
        info.stream_count = static_cast<uint16_t>(ids->size());
        for (size_t i = 0; i < ids->size() && i < HAL_QOS_STREAM_MAX; ++i) {
            info.ids[i] = static_cast<uint8_t>((*ids)[i]);
        }
        break;
    case HAL_QOS_MODE_NAME_OF: {
        auto name = chip.Text("qos_stream." + std::to_string(info.ids[0]));
        if (!name) {
            return kInvalidArg;
        }
        CopyText(*name, info.name, sizeof(info.name));
        break;
    }
    case HAL_QOS_MODE_ID_OF: {
        const std::string wanted(info.name, strnlen(info.name, sizeof(info.name)));
        bool found = false;
        for (long long id : *ids) {
            auto name = chip.Text("qos_stream." + std::to_string(id));
            if (name && *name == wanted) {
                info.ids[0] = static_cast<uint8_t>(id);
                info.stream_count = 1;
                found = true;
                break;
            }
        }
        if (!found) {
            return kInvalidArg;
        }
        break;
    }
    default:
        return kInvalidArg;
    }
    std::memcpy(buf, &info, sizeof(info));
    *size = static_cast<int32_t>(sizeof(info));
    return kOk;
}

}  // namespace zsim
