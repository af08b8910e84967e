// A PCI function's configuration space as the topology view reads it: the
// bytes come from sysfs (outside the tool), so every value is read through
// one bounds-checked view and a field past the bytes is an error.
#ifndef NPU_PCI_CONFIG_H
#define NPU_PCI_CONFIG_H

#include <cstddef>
#include <cstdint>

#define NPU_PCI_CONFIG_SIZE 256

// The configuration bytes of one function, zero past what was read.
struct npu_pci_config_view {
    const unsigned char *data;
    size_t size;
};

// The little-endian value of `length` (1 to 4) bytes at `offset`: 0, or
// -9001 when the field does not lie within the view.
int npu_pci_config_bytes(const npu_pci_config_view *view, uint32_t offset, uint32_t length, uint32_t *value);

// What the topology keeps of a function.
struct npu_pci_config_info {
    uint32_t dev_class;      // 24-bit class code
    uint32_t header_type;    // bits 0 to 6 of the header type byte
    uint32_t primary_bus;    // bus numbers: read only from a bridge (type-1) header,
    uint32_t secondary_bus;  // 0 for other headers, where those bytes mean
    uint32_t subordinate_bus;  // something else
    uint32_t link_cap_speed;
    uint32_t link_cap_width;
    uint32_t link_status_speed;
    uint32_t link_status_bits;  // bits 8 to 9 of the link status
};

#define NPU_PCI_HEADER_BRIDGE 1
#define NPU_PCI_BASE_CLASS_BRIDGE 0x06

// Where a parse stopped: the field's name as the log names it ("dev_class",
// "bus", "cap_ptr", "lnk_cap", "lnk_sta"), its offset and length.
struct npu_pci_config_fault {
    const char *field;
    uint32_t offset;
    uint32_t length;
};

// Fills `info` from the view: 0, or -9001 with *fault set when a field lies
// past it. Pure: no log, no allocation (the caller logs).
int npu_pci_config_parse(const npu_pci_config_view *view, npu_pci_config_info *info, npu_pci_config_fault *fault);

// Base class of a function (bits 16 to 23 of the class code).
inline uint32_t npu_pci_base_class(const npu_pci_config_info *info)
{
    return (info->dev_class >> 16) & 0xff;
}

inline bool npu_pci_is_bridge_header(const npu_pci_config_info *info)
{
    return info->header_type == NPU_PCI_HEADER_BRIDGE;
}

#endif
