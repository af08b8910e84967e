// zentra_sim_host <root>: writes the host's view of the simulated machine in
// force (ZENTRA_SIM_MACHINE, else the default machine) under <root>, a host
// tree that programs then see through ZENTRA_SYSROOT: the PCI functions under
// sys/devices, usr/sbin/dmidecode with the slot table, run/board_cfg.ini.
#include <cstdio>
#include <string>

#include "sim/host_tree.h"
#include "sim/sim.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: zentra_sim_host <host tree directory>\n");
        return 2;
    }
    std::string error;
    if (!zsim::WriteHostTree(*zsim::Current(), argv[1], &error)) {
        std::fprintf(stderr, "zentra_sim_host: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
