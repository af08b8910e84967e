/*
 * Decodes selected fields of a PCI function's configuration bytes into a plain struct. The parser
 * fetches each field through a small helper, which calls the bounds-checked byte reader and
 * records the first field that fails. Order matters: the header type decides whether bus numbers
 * are read, and the capability pointer gives the base for both link registers. No state is kept
 * between calls.
 */
#include "npu_pci_config.h"

#include <cstring>

#include "npu_errcode.h"

namespace {

constexpr uint32_t kClassOffset = 0x09;
constexpr uint32_t kHeaderTypeOffset = 0x0e;
constexpr uint32_t kPrimaryBusOffset = 0x18;
constexpr uint32_t kSecondaryBusOffset = 0x19;
constexpr uint32_t kSubordinateBusOffset = 0x1a;
constexpr uint32_t kCapPointerOffset = 0x34;
constexpr uint32_t kLinkCapOffset = 12;     // from the express capability
constexpr uint32_t kLinkStatusOffset = 18;  // from the express capability
constexpr uint32_t kHeaderTypeMask = 0x7f;  // bit 7 marks a multi-function device

// One field read; on failure the fault names it.
bool Read(const npu_pci_config_view *view, const char *field, uint32_t offset, uint32_t length, uint32_t *value,
          npu_pci_config_fault *fault)
{
    if (npu_pci_config_bytes(view, offset, length, value) == NPU_OK) {
        return true;
    }
    if (fault != nullptr) {
        *fault = npu_pci_config_fault{field, offset, length};
    }
    return false;
}

}  // namespace

int npu_pci_config_bytes(const npu_pci_config_view *view, uint32_t offset, uint32_t length, uint32_t *value)
{
    // Checking offset first keeps the subtraction from wrapping, and subtracting avoids an
    // overflow in offset + length. In a 256-byte view, offset 254 with length 4 fails because only
    // 2 bytes remain.
    if (view == nullptr || value == nullptr || view->data == nullptr || length == 0 || length > sizeof(uint32_t) ||
        offset > view->size || length > view->size - offset) {
        return NPU_ERR_PARAM;
    }
    uint32_t v = 0;
    for (uint32_t i = 0; i < length; ++i) {
        // The lowest address supplies the lowest byte: 00 04 06 becomes 0x060400, whose top byte
        // is the base class 0x06.
        v |= static_cast<uint32_t>(view->data[offset + i]) << (8 * i);
    }
    *value = v;
    return NPU_OK;
}

int npu_pci_config_parse(const npu_pci_config_view *view, npu_pci_config_info *info, npu_pci_config_fault *fault)
{
    if (info == nullptr) {
        return NPU_ERR_PARAM;
    }
    // A failed parse keeps the fields read so far and leaves the later ones zero.
    std::memset(info, 0, sizeof(*info));
    uint32_t header = 0;
    if (!Read(view, "dev_class", kClassOffset, 3, &info->dev_class, fault) ||
        !Read(view, "dev_class", kHeaderTypeOffset, 1, &header, fault)) {
        return NPU_ERR_PARAM;
    }
    info->header_type = header & kHeaderTypeMask;
    // Only a bridge header holds bus numbers at these offsets; elsewhere
    // they are base address bytes, which must never steer the chain walk.
    if (npu_pci_is_bridge_header(info) &&
        (!Read(view, "bus", kPrimaryBusOffset, 1, &info->primary_bus, fault) ||
         !Read(view, "bus", kSecondaryBusOffset, 1, &info->secondary_bus, fault) ||
         !Read(view, "bus", kSubordinateBusOffset, 1, &info->subordinate_bus, fault))) {
        return NPU_ERR_PARAM;
    }
    uint32_t cap = 0;
    uint32_t linkCap = 0;
    uint32_t linkStatus = 0;
    // The || chain reads cap before using it and stops at the first fault. A cap of 0xf8 puts the
    // link capability at 0x104, past a 256-byte view.
    if (!Read(view, "cap_ptr", kCapPointerOffset, 1, &cap, fault) ||
        !Read(view, "lnk_cap", cap + kLinkCapOffset, 4, &linkCap, fault) ||
        !Read(view, "lnk_sta", cap + kLinkStatusOffset, 2, &linkStatus, fault)) {
        return NPU_ERR_PARAM;
    }
    // For example, 0x103 gives speed 3 and width 16.
    info->link_cap_speed = linkCap & 0xf;
    info->link_cap_width = (linkCap >> 4) & 0x3f;
    info->link_status_speed = linkStatus & 0xf;
    info->link_status_bits = (linkStatus >> 8) & 0x3;
    return NPU_OK;
}
