// Device count of the driver: the chips the machine description lists.
#include "sim/sim.h"
#include "zentra_hal.h"

extern "C" ZSIM_EXPORT int drvGetDevNum(unsigned int *num)
{
    return zsim::MachineAnswer("drvGetDevNum", {}, [&](const zsim::Machine &m) {
        if (num == nullptr) {
            return zsim::kInvalidArg;
        }
        *num = static_cast<unsigned int>(m.ChipIds().size());
        return zsim::kOk;
    });
}
