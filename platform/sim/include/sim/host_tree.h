// What the host shows of a simulated machine outside the driver: the PCI
// functions under /sys/devices (with their configuration space and NUMA
// files, listed again under /sys/bus/pci/devices; the configuration space
// also as /proc/bus/pci/<dddd:bb>/<dd.f>), the slot table the firmware reports
// (dmidecode -t 9) and the board configuration file /run/board_cfg.ini.
//
// Machine keys (docs/simulator.md):
//   pci_bridges     chip key (usually given per card): the bridge addresses
//                   above the chip, root port first, blank-separated. Absent:
//                   one root port per machine card, chosen so that it equals
//                   no other address of the machine. Empty: the chip sits on
//                   the root bus itself.
//   slot            [card <n>]: the card sits in this slot (a used slot of
//                   the slot table).
//   slot_address    [card <n>]: the slot table's bus address of that slot;
//                   default: the address right below the root port on the
//                   path of the card's first chip (the device in the slot).
//   lost_chips      [card <n>]: chips of the card that the driver does not
//                   list (they still answer on the bus): addresses placed
//                   next to the card's first chip, with its vendor.
//   numa_node       chip key (usually per card): NUMA node of the chip and
//                   of the bridges above it (default -1, no node).
//   numa_cpulist.<n> [machine]: CPU list of node n (default "8n-8n+7").
//   pci_host_bridges [machine]: host bridges (class 0x0600, header type 0)
//                   placed on their root bus.
//   pci_config.<address>@<offset> [machine]: bytes written over the built
//                   configuration space of that function.
//   [board_cfg]     every key = value line becomes "key=value" in
//                   /run/board_cfg.ini.
#ifndef SIM_HOST_TREE_H
#define SIM_HOST_TREE_H

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/machine.h"

namespace zsim {

// One PCI function as sysfs shows it.
struct PciFunction {
    std::string address;    // "0000:81:00.0"
    std::string dir;        // its directory under /sys/devices
    std::string config;     // "config": the 256 bytes of its configuration space
    int numaNode = -1;      // "numa_node"
    std::string localCpus;  // "local_cpulist": its node's CPUs
};

struct HostTree {
    // Directories of the PCI functions, e.g.
    // "/sys/devices/pci0000:80/0000:80:01.0/0000:81:00.0".
    std::vector<std::string> sysfsDirs;
    // Files in them: the "vendor" of each chip, as sysfs shows it.
    std::vector<std::pair<std::string, std::string>> sysfsFiles;
    // Every chip and bridge, then the host bridges; each also appears as the
    // link /sys/bus/pci/devices/<address>.
    std::vector<PciFunction> pciFunctions;
    // /sys/devices/system/node/node<n>/cpulist of the nodes in use.
    std::map<int, std::string> nodeCpuLists;
    // What "dmidecode -t 9" prints.
    std::string slotTable;
    // The content of /run/board_cfg.ini, when the machine has one.
    std::optional<std::string> boardCfg;
};

// Fails (nullopt, *error set) on a malformed address.
std::optional<HostTree> HostTreeOf(const Machine &m, std::string *error);

// Writes the host tree of `m` under `root` (a test's host tree, never "/"):
// <root>/sys/devices, <root>/sys/bus/pci/devices and <root>/proc/bus/pci
// are replaced, <root>/run and <root>/etc are made,
// <root>/dev/ipmi0 is made when the machine has a [bmc] section,
// <root>/usr/sbin/dmidecode becomes a script
// printing the slot table (each run appends its arguments to
// <root>/usr/sbin/dmidecode.calls), and <root>/run/board_cfg.ini is written
// when the machine has a [board_cfg] section (else left as it is).
bool WriteHostTree(const Machine &m, const std::string &root, std::string *error);

}  // namespace zsim

#endif
