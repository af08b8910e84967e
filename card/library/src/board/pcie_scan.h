// The PCI functions of the host as the PCIe card scan reads them.
#ifndef VCMI_PCIE_SCAN_H
#define VCMI_PCIE_SCAN_H

#include <string>
#include <vector>

// Lists the PCI functions under /sys/devices (through the sysroot seam; no
// program is run), in name order. Outside a virtual machine and a container a
// line is the chain of addresses below the root bus, root port first, for
// every function behind a bridge ("0000:80:01.0/0000:81:00.0"); in a virtual
// machine or a container it is the whole sysfs path of every PCI function.
// 0, or -8005 when the tree can not be read.
int vcmi_save_pcie_info(std::vector<std::string> *lines);

#endif
