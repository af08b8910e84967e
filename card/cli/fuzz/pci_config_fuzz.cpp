// The configuration-space reader of the topology view on any bytes: the
// whole input as read from sysfs, and the same bytes in the zeroed 256-byte
// buffer the view reads into.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "npu_pci_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    npu_pci_config_info info;
    npu_pci_config_fault fault{};
    const npu_pci_config_view raw{data, size};
    (void)npu_pci_config_parse(&raw, &info, &fault);

    unsigned char buffer[NPU_PCI_CONFIG_SIZE] = {};
    std::memcpy(buffer, data, size < sizeof(buffer) ? size : sizeof(buffer));
    const npu_pci_config_view padded{buffer, sizeof(buffer)};
    if (npu_pci_config_parse(&padded, &info, &fault) == 0 && !npu_pci_is_bridge_header(&info) &&
        (info.primary_bus | info.secondary_bus | info.subordinate_bus) != 0) {
        __builtin_trap();  // bus numbers only ever come from a bridge header
    }
    return 0;
}
