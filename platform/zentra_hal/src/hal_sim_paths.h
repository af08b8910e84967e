// Files a machine description names sit beside it unless their path is
// absolute.
#ifndef ZENTRA_HAL_SIM_PATHS_H
#define ZENTRA_HAL_SIM_PATHS_H

#include <string>

#include "sim/sim.h"

namespace zsim {

inline std::string BesideMachine(const std::string &name)
{
    if (!name.empty() && name[0] == '/') {
        return name;
    }
    std::string machine = MachinePath();
    size_t slash = machine.rfind('/');
    return slash == std::string::npos ? name : machine.substr(0, slash + 1) + name;
}

}  // namespace zsim

#endif
