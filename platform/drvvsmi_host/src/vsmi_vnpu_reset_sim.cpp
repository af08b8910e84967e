// Stand-in for the driver's hot reset of one vNPU: the request is shown in
// the call log (or answers a forced result); nothing else changes.
#include "drvvsmi_host.h"
#include "sim/sim.h"

extern "C" {

ZSIM_EXPORT int vsmi_hot_reset_soc(unsigned int vdev_id)
{
    zsim::Call call("vsmi_hot_reset_soc", {static_cast<long long>(vdev_id)});
    if (auto forced = call.Forced(-1)) {
        return call.Return(*forced);
    }
    return call.Return(zsim::kOk);
}

}  // extern "C"
