// zentra_sim_host <root>: writes the host's view of the simulated machine in
// force (ZENTRA_SIM_MACHINE, else the default machine) under <root>, a host
// tree that programs then see through ZENTRA_SYSROOT: the PCI functions under
// sys/devices, usr/sbin/dmidecode with the slot table, run/board_cfg.ini.
#include <cstdio>
#include <cstring>
#include <string>

#include "sim/host_tree.h"
#include "sim/sim.h"
#include "testsupport/helper_cli.h"

namespace {

void Usage(FILE *to)
{
    std::fprintf(to,
                 "usage: zentra_sim_host HOST-TREE-FOLDER\n"
                 "Writes the host's view of the simulated machine (ZENTRA_SIM_MACHINE, else the\n"
                 "default machine) below HOST-TREE-FOLDER.\n");
}

}  // namespace

int main(int argc, char **argv)
{
    if (testsupport::WantsHelp(argc, argv) || argc != 2 || argv[1][0] == '-' || argv[1][0] == '\0') {
        return testsupport::HelpOrBadCommandLine(argc, argv, Usage);
    }
    std::string error;
    if (!zsim::WriteHostTree(*zsim::Current(), argv[1], &error)) {
        std::fprintf(stderr, "zentra_sim_host: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
