// Stand-in for the driver's reset requests: each is checked and shown in the
// call log; nothing on the simulated machine changes.
#include "drvvsmi_host.h"
#include "sim/sim.h"

namespace {

constexpr unsigned int kAllSmall = 255;

// A request for every chip names no chip; any other names one.
int Request(const char *function, unsigned int device, unsigned int flag)
{
    zsim::Call call(function, {static_cast<long long>(device), static_cast<long long>(flag)});
    bool all = device == kAllSmall || device == VSMI_ALL_DEVICES;
    int logic = all ? -1 : static_cast<int>(device);
    if (auto forced = call.Forced(logic)) {
        return call.Return(*forced);
    }
    if (!all && call.machine().Chip(logic) == nullptr) {
        return call.Return(zsim::kNoDevice);
    }
    return call.Return(zsim::kOk);
}

// The halves of a manual reset cycle name a chip by the id the library
// passes: its logic id, or on some chip kinds its physical id.
bool NamesChip(const zsim::Machine &m, unsigned int device)
{
    return m.Chip(static_cast<int>(device)) != nullptr || m.LogicIdOfPhy(device).has_value();
}

}  // namespace

extern "C" {

ZSIM_EXPORT int vsmi_hot_reset_soc_v2(unsigned int device_id, unsigned int flag)
{
    return Request("vsmi_hot_reset_soc_v2", device_id, flag);
}

ZSIM_EXPORT int vsmi_pre_reset_soc_v2(unsigned int device_id, unsigned int flag)
{
    zsim::Call call("vsmi_pre_reset_soc_v2", {static_cast<long long>(device_id), static_cast<long long>(flag)});
    if (auto forced = call.Forced(static_cast<int>(device_id))) {
        return call.Return(*forced);
    }
    return call.Return(NamesChip(call.machine(), device_id) ? zsim::kOk : zsim::kNoDevice);
}

ZSIM_EXPORT int vsmi_rescan_soc(unsigned int device_id)
{
    zsim::Call call("vsmi_rescan_soc", {static_cast<long long>(device_id)});
    if (auto forced = call.Forced(static_cast<int>(device_id))) {
        return call.Return(*forced);
    }
    return call.Return(NamesChip(call.machine(), device_id) ? zsim::kOk : zsim::kNoDevice);
}

}  // extern "C"
