// Stand-in for the driver's hardware access layer, answering from the
// machine description (sim/machine.h).
#include <string>

#include "sim/sim.h"
#include "zentra_hal.h"

using zsim::kInvalidArg;
using zsim::kOk;

namespace {

// An absent key and a value that does not parse as an integer both give the fallback, so a caller
// cannot tell the two cases apart.
long long MachineInt(const zsim::Machine &m, const std::string &key, long long fallback)
{
    const std::string *v = m.MachineValue(key);
    auto n = v != nullptr ? zsim::ParseInt(*v) : std::nullopt;
    return n ? *n : fallback;
}

}  // namespace

extern "C" {

// "host_flag" of the chip (or its card, or the machine); a physical host by
// default.
ZSIM_EXPORT int devdrv_get_host_phy_mach_flag(unsigned int logic_id, unsigned int *flag)
{
    return zsim::ChipAnswer("devdrv_get_host_phy_mach_flag", static_cast<int>(logic_id), {logic_id},
                            [&](const zsim::ChipView &c) {
                                if (flag == nullptr) {
                                    return kInvalidArg;
                                }
                                *flag = static_cast<unsigned int>(c.Int("host_flag").value_or(DEVDRV_HOST_PHY_MACH_FLAG));
                                return kOk;
                            });
}

ZSIM_EXPORT int dmanage_get_container_flag(unsigned int *flag)
{
    return zsim::MachineAnswer("dmanage_get_container_flag", {}, [&](const zsim::Machine &m) {
        if (flag == nullptr) {
            return kInvalidArg;
        }
        *flag = static_cast<unsigned int>(MachineInt(m, "container_flag", 0));
        return kOk;
    });
}

// "platform = ep" (default) or "rc".
ZSIM_EXPORT int drvGetPlatformInfo(unsigned int *info)
{
    return zsim::MachineAnswer("drvGetPlatformInfo", {}, [&](const zsim::Machine &m) {
        if (info == nullptr) {
            return kInvalidArg;
        }
        const std::string *v = m.MachineValue("platform");
        // An absent key counts as "ep". A value other than the two known ones is answered with
        // kInternal and leaves *info untouched, so a misspelt platform shows up as an error and
        // does not pass for the default.
        if (v == nullptr || *v == "ep") {
            *info = DRV_PLATFORM_EP;
        } else if (*v == "rc") {
            *info = DRV_PLATFORM_RC;
        } else {
            return zsim::kInternal;
        }
        return kOk;
    });
}

// "relation.<phy id 1>.<phy id 2>" (either order); 0 when not described.
ZSIM_EXPORT int halGetPairPhyDevicesInfo(unsigned int phy_id1, unsigned int phy_id2, int flag, int *relation)
{
    return zsim::MachineAnswer("halGetPairPhyDevicesInfo", {phy_id1, phy_id2, flag}, [&](const zsim::Machine &m) {
        if (relation == nullptr) {
            return kInvalidArg;
        }
        // Both ids must belong to described chips before a relation is looked up. An unknown id
        // therefore gives kNoDevice, while two known chips without a relation entry give success
        // and 0.
        if (!m.LogicIdOfPhy(phy_id1) || !m.LogicIdOfPhy(phy_id2)) {
            return zsim::kNoDevice;
        }
        std::string a = std::to_string(phy_id1), b = std::to_string(phy_id2);
        // The reversed key is read first and becomes the fallback for the key in argument order,
        // which wins when both are present. For ids 0 and 1 with only "relation.1.0 = 3", this
        // line yields 3, the lookup of "relation.0.1" finds nothing, and 3 is answered.
        long long fallback = MachineInt(m, "relation." + b + "." + a, 0);
        *relation = static_cast<int>(MachineInt(m, "relation." + a + "." + b, fallback));
        return kOk;
    });
}

}  // extern "C"
