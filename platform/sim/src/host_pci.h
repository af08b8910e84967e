// The PCI functions of the host tree as sysfs shows them beyond their
// directories: configuration space, NUMA node, CPU lists, and the flat list
// /sys/bus/pci/devices.
#ifndef SIM_HOST_PCI_H
#define SIM_HOST_PCI_H

#include <optional>
#include <string>
#include <vector>

#include "sim/host_tree.h"
#include "sim/machine.h"

namespace zsim {

// A PCI address "dddd:bb:dd.f".
struct PciAddress {
    unsigned int domain = 0;
    unsigned int bus = 0;
    unsigned int device = 0;
    unsigned int function = 0;

    std::string Text() const;
};

// nullopt unless the text is a whole, valid address.
std::optional<PciAddress> ParseAddress(const std::string &text);

// The blank-separated words of a description value.
std::vector<std::string> Words(const std::string &text);

// A function's place: the addresses from its root port down to itself, and
// the chip whose keys describe it (a bridge takes the first chip below it).
struct PciPlace {
    std::vector<std::string> chain;
    int logicId;
    bool isChip;  // the last address is a chip (described or lost), not a bridge
};

// Fills tree->pciFunctions and tree->nodeCpuLists for the chips and bridges
// of `places` and the machine's host bridges; `dirOf` is the sysfs directory
// of a chain. Fails (false, *error set) on a malformed key.
bool AddPciFunctions(const Machine &m, const std::vector<PciPlace> &places,
                     std::string (*dirOf)(const std::vector<std::string> &), HostTree *tree, std::string *error);

}  // namespace zsim

#endif
