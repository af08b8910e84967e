// PCI configuration space, NUMA affinity, the relation between two chips,
// QCCS links, root keys and main board ids.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "boundsafe.h"
#include "query/query_pattern.h"
#include "seam/sysroot.h"
#include "vcmi_device.h"
#include "vcmi_env.h"
#include "vcmi_init.h"
#include "core/vcmi_internal.h"
#include "vcmi_npu.h"
#include "vcmi_query.h"
#include "vcmi_topo.h"
#include "zentra_hal.h"
#include "vcmi_file.h"

namespace {

// Reaches PCI devices through two routes: configuration bytes are read and written through nodes
// under /proc/bus/pci, and NUMA data is read as text lines from sysfs. The remaining queries turn
// a card and device id into the logic or physical id that the driver or HAL expects, after
// checking the chip kind and often the device type. Results go to caller-supplied pointers, and
// the return value is a VCMI code. No state is kept between calls, though the chip checks read the
// shared card table.
constexpr unsigned int kMaxBus = 0xff;
// Device and function share one byte further down, five bits and three bits wide, so the largest
// values are 0x1f and 7.
constexpr unsigned int kMaxDevice = 0x1f;
constexpr unsigned int kMaxFunction = 7;
constexpr int kLineMax = 256;  // 255 characters and the terminator
constexpr char kPciProcDir[] = "/proc/bus/pci";
constexpr char kPciSysDir[] = "/sys/bus/pci/devices";
constexpr int kHalRelationFlag = 0;
constexpr unsigned int kRootKeyType = 0;

// HAL pair relation -> topology type.
constexpr vcmi_topo_type kHalRelation[] = {
    VCMI_TOPO_TYPE_QCCS, VCMI_TOPO_TYPE_PIX, VCMI_TOPO_TYPE_PXB, VCMI_TOPO_TYPE_PHB,
    VCMI_TOPO_TYPE_SYS,  VCMI_TOPO_TYPE_SIO, VCMI_TOPO_TYPE_QCCS_SW,
};
static_assert(sizeof(kHalRelation) / sizeof(kHalRelation[0]) == 7, "HAL relations 0 to 6");

// The relation is an index into kHalRelation: 0 gives VCMI_TOPO_TYPE_QCCS and 6 gives
// VCMI_TOPO_TYPE_QCCS_SW. Values outside the table, such as -1 or 7, become VCMI_TOPO_TYPE_NA, so
// a relation unknown here can not index past the end.
vcmi_topo_type TopoOfRelation(int relation)
{
    if (relation < 0 || relation >= static_cast<int>(sizeof(kHalRelation) / sizeof(kHalRelation[0]))) {
        return VCMI_TOPO_TYPE_NA;
    }
    return kHalRelation[relation];
}

// The format must hold exactly three %x fields. Ranges are not checked here, so callers compare
// the numbers with the limits above before using them. After a failed parse some outputs may
// already be overwritten.
bool ParseBdf(const char *text, const char *format, unsigned int *bus, unsigned int *dev, unsigned int *fn)
{
    int n = sscanf_s(text, format, bus, dev, fn);
    if (n < 3) {
        VCMI_LOG_ERR("pci_trans_param sscanf_s param failed(%d)!\n", n);
        return false;
    }
    return true;
}

// Takes the caller's site so that the log entry points at the query that needed the file, not at
// this helper.
int ReadLine(const VcmiSite &site, const char *path, char *out)
{
    int ret = vcmi_topo_read_line_info_from_file(path, out);
    if (ret != VCMI_OK) {
        VcmiLogAt(site, VCMI_LOG_LEVEL_ERR, "failed to vcmi_topo_read_line_info_from_file. ret is %d", ret);
    }
    return ret;
}

}  // namespace

extern "C" {

// Returns an open descriptor, which the caller must close, or a negative VCMI code; callers tell
// them apart by the sign. devfn packs device and function as (dev << 3) | fn: 0x11 is device 2,
// function 1. The domain is fixed at 0, so functions in other PCI domains can not be reached
// through here.
int vcmi_pci_dev_open(unsigned int bus, unsigned int devfn)
{
    char path[VCMI_REALPATH_LEN];
    if (VcmiFormat(path, sizeof(path), "%s/%04x:%02x/%02x.%u", kPciProcDir, 0u, bus, devfn >> 3, devfn & 7u) != 0) {
        VCMI_LOG_ERR("call snprintf_s failed.%d.\n", -1);
        return VCMI_ERR_SECURE_FUNC;
    }
    // SysPath maps the path to where the host tree is found; an empty result is handled like a
    // missing node.
    std::string host = zentra::SysPath(path);
    char real[VCMI_REALPATH_LEN];
    // The address was checked by the caller: a node that is not there is a
    // function the host does not show, a failure of the step, not a bad
    // argument.
    if (host.empty() || vcmi_file_realpath_disallow_nonexist(host.c_str(), real, sizeof(real)) != VCMI_OK) {
        VCMI_LOG_ERR("file path is invalid.");
        return VCMI_ERR_OPEN_FILE;
    }
    // Opened for reading and writing because vcmi_pci_dev_open serves both the plain byte write
    // and the read-modify-write.
    int fd = vcmi_open_regular(real, O_RDWR, 0);
    if (fd < 0) {
        return VCMI_ERR_OPEN_FILE;
    }
    return fd;
}

// Writes one byte at the given offset of the function's configuration space. Only the low 8 bits
// of value are used, so 0x1ff is written as 0xff.
int pcidr_write_conf_byte(const char *pcie_addr, unsigned int offset, unsigned int value)
{
    if (pcie_addr == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    unsigned int bus = 0, dev = 0, fn = 0;
    // Two spellings are accepted: "0000:3b:00.0" and "3b:00.0". Another domain fails both: for
    // "0001:3b:00.0" the first format stops at the 1, and the second reads 1 and 3b and then meets
    // a colon where it wants a dot. The short form logs a parse error from the first try even
    // though the second succeeds.
    bool parsed = ParseBdf(pcie_addr, "0000:%x:%x.%x", &bus, &dev, &fn) ||
                  ParseBdf(pcie_addr, "%x:%x.%x", &bus, &dev, &fn);
    // An address that does not parse names no device: nothing is written
    // rather than a byte going to some other function's registers.
    if (!parsed || bus > kMaxBus || dev > kMaxDevice || fn > kMaxFunction) {
        VCMI_LOG_ERR("Invalid input pcie parameter, please check. The parameter is %s. Error code %d \n", pcie_addr,
                     VCMI_ERR_INVALID_PARA);
        return VCMI_ERR_INVALID_PARA;
    }
    // Bus 0x3b, device 0 and function 0 give devfn 0. The range checks above keep the shifted
    // device and the function from overlapping: the largest pair gives 0xff.
    int fd = vcmi_pci_dev_open(bus, (dev << 3) | fn);
    if (fd < 0) {
        return fd;
    }
    auto byte = static_cast<unsigned char>(value);
    ssize_t n = pwrite(fd, &byte, 1, static_cast<off_t>(offset));
    (void)close(fd);
    if (n < 0) {
        VCMI_LOG_ERR("write[%02x:%02x.%x] at %d for %dB failed, ret=%d\n", bus, dev, fn, static_cast<int>(offset), 1,
                     static_cast<int>(n));
        return VCMI_ERR_OPEN_FILE;
    }
    // For a one-byte write this leaves the result 0: no error was reported, yet nothing was
    // written.
    if (n != 1) {
        VCMI_LOG_ERR("tried to write[%02x:%02x.%x] at %d for %dB, but only %d succeed\n", bus, dev, fn,
                     static_cast<int>(offset), 1, static_cast<int>(n));
        return VCMI_ERR_OPEN_FILE;
    }
    return VCMI_OK;
}

// Sets or clears the bits of mask in one configuration byte and writes the other bits back as they
// were read. set is a truth value: nonzero sets, zero clears.
int pcidr_update_conf_bits(const char *pcie_addr, unsigned int offset, unsigned int mask, int set)
{
    if (pcie_addr == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    unsigned int bus = 0, dev = 0, fn = 0;
    bool parsed = ParseBdf(pcie_addr, "0000:%x:%x.%x", &bus, &dev, &fn) ||
                  ParseBdf(pcie_addr, "%x:%x.%x", &bus, &dev, &fn);
    // Addresses are judged as in pcidr_write_conf_byte, and again before the node is opened, so a
    // bad address touches no device.
    if (!parsed || bus > kMaxBus || dev > kMaxDevice || fn > kMaxFunction) {
        VCMI_LOG_ERR("Invalid input pcie parameter, please check. The parameter is %s. Error code %d \n", pcie_addr,
                     VCMI_ERR_INVALID_PARA);
        return VCMI_ERR_INVALID_PARA;
    }
    int fd = vcmi_pci_dev_open(bus, (dev << 3) | fn);
    if (fd < 0) {
        return fd;
    }
    unsigned char byte = 0;
    // A short read counts as a failure too. Going on would compute the new value from the initial
    // 0 and wipe the bits outside mask.
    if (pread(fd, &byte, 1, static_cast<off_t>(offset)) != 1) {
        (void)close(fd);
        VCMI_LOG_ERR("read[%02x:%02x.%x] at %d for %dB failed\n", bus, dev, fn, static_cast<int>(offset), 1);
        return VCMI_ERR_OPEN_FILE;
    }
    // With 0x41 in the register, setting mask 0x04 gives 0x45, and clearing mask 0x40 gives 0x01.
    // The cast keeps the low byte, so mask bits above 7 have no effect.
    byte = static_cast<unsigned char>(set != 0 ? (byte | mask) : (byte & ~mask));
    ssize_t n = pwrite(fd, &byte, 1, static_cast<off_t>(offset));
    (void)close(fd);
    if (n != 1) {
        VCMI_LOG_ERR("write[%02x:%02x.%x] at %d for %dB failed, ret=%d\n", bus, dev, fn, static_cast<int>(offset), 1,
                     static_cast<int>(n));
        return VCMI_ERR_OPEN_FILE;
    }
    return VCMI_OK;
}

// Copies the first line of a file, without its newline, to info, which must have room for
// VCMI_TOPO_LINE_LEN bytes since no size is passed. An empty file is an error, but an empty first
// line succeeds with an empty string.
int vcmi_topo_read_line_info_from_file(const char *path, char *info)
{
    if (path == nullptr || info == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    std::string host = zentra::SysPath(path);
    char real[VCMI_REALPATH_LEN];
    if (host.empty() || vcmi_file_realpath_disallow_nonexist(host.c_str(), real, sizeof(real)) != VCMI_OK) {
        VCMI_LOG_ERR("node name invalid.\n");
        return VCMI_ERR_INVALID_PARA;
    }
    FILE *f = vcmi_fopen_regular(real);
    if (f == nullptr) {
        VCMI_LOG_ERR("file open failed. errno is %d\n", errno);
        VCMI_LOG_ERR("path is %s", path);
        return VCMI_ERR_OPEN_FILE;
    }
    char line[kLineMax];
    // Reads at most 255 characters; the rest of a longer line is dropped without an error.
    char *got = std::fgets(line, sizeof(line), f);
    std::fclose(f);
    if (got == nullptr) {
        VCMI_LOG_ERR("failed to fgets.fgets get NULL");
        return VCMI_ERR_OPEN_FILE;
    }
    // Without a newline strcspn returns the length, so the terminator is merely written over
    // itself.
    line[std::strcspn(line, "\n")] = '\0';
    if (VcmiFormat(info, VCMI_TOPO_LINE_LEN, "%s", line) != 0) {
        VCMI_LOG_ERR("failed to snprintf_s. ret is %d\n", -1);
        return VCMI_ERR_SECURE_FUNC;
    }
    return VCMI_OK;
}

// Works in two reads: the function's numa_node file names the node, then that node's cpulist file
// gives the text, such as "0-23". cpu_list needs VCMI_TOPO_LINE_LEN bytes, and length is an
// output, not the buffer's size; it is set only on success.
int vcmi_get_cpu_affinity_by_device_id(int card_id, int device_id, char *cpu_list, int *length)
{
    if (cpu_list == nullptr || length == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    struct vsmi_pcie_info_v2 pcie;
    std::memset(&pcie, 0, sizeof(pcie));
    int ret = vcmi_get_device_pcie_info_v2(card_id, device_id, &pcie);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("Failed to get device pcie info. (card_id=[%d]; device_id=[%d])", card_id, device_id);
        return ret;
    }
    char path[VCMI_REALPATH_LEN];
    if (VcmiFormat(path, sizeof(path), "%s/%04x:%02x:%02x.%1u/numa_node", kPciSysDir, pcie.domain, pcie.bdf_busid,
                   pcie.bdf_deviceid, pcie.bdf_funcid) != 0) {
        return VCMI_ERR_SECURE_FUNC;
    }
    char text[VCMI_TOPO_LINE_LEN] = {0};
    // The path is built from the driver's own PCIe data, domain included, so functions outside
    // domain 0 are found here.
    ret = ReadLine(VCMI_SITE, path, text);
    if (ret != VCMI_OK) {
        return ret;
    }
    int node = 0;
    int n = sscanf_s(text, "%d", &node);
    if (n != 1) {
        VCMI_LOG_ERR("failed to sscanf_s. ret is %d", n);
        return VCMI_ERR_SECURE_FUNC;
    }
    // Machines without NUMA report -1: all CPUs are node 0's.
    if (node < 0) {
        node = 0;
    }
    // path is reused: the numa_node path is no longer needed once node is known.
    if (VcmiFormat(path, sizeof(path), "/sys/devices/system/node/node%d/cpulist", node) != 0) {
        return VCMI_ERR_SECURE_FUNC;
    }
    ret = ReadLine(VCMI_SITE, path, cpu_list);
    if (ret != VCMI_OK) {
        return ret;
    }
    *length = static_cast<int>(strnlen(cpu_list, VCMI_TOPO_LINE_LEN));
    return VCMI_OK;
}

// The checked entry to vcmi_get_cpu_affinity_by_device_id: null pointers and chips other than
// EGRET are turned away before a query is started.
int vcmi_get_affinity_cpu_info_by_device_id(int card_id, int device_id, char *affinity_cpu, int *length)
{
    if (affinity_cpu == nullptr || length == nullptr) {
        VCMI_LOG_ERR("Affinity_cpu or length is NULL\n");
        return VCMI_ERR_INVALID_PARA;
    }
    if (!vcmi_chip_is_egret()) {
        VCMI_LOG_OP("This device does not support get Cpu affinity.");
        return VCMI_ERR_NOT_SUPPORT;
    }
    const VcmiQuery query{VCMI_SITE, VcmiUnserved::NotSupport, "\n"};
    // The lambda is the one handler that does work; the two others are kVcmiNotServed, and the
    // query says those cases answer as not supported.
    return VcmiRunQuery(
        query, card_id, device_id, kVcmiNoRestriction,
        [&] { return vcmi_get_cpu_affinity_by_device_id(card_id, device_id, affinity_cpu, length); },
        kVcmiNotServed, kVcmiNotServed);
}

// Relates two chips. Both must be NPUs, and both are reduced to physical ids, because that is what
// the HAL compares. topo_type is left as it was on the error returns.
int vcmi_get_topo_info_by_device_id(int card_id1, int device_id1, int card_id2, int device_id2,
                                    enum vcmi_topo_type *topo_type)
{
    if (topo_type == nullptr) {
        VCMI_LOG_ERR("topo_type is NULL\n");
        return VCMI_ERR_INVALID_PARA;
    }
    if (!vcmi_chip_is_egret() && !vcmi_chip_is_crane()) {
        VCMI_LOG_OP("This device does not support get Topo.");
        return VCMI_ERR_NOT_SUPPORT;
    }
    vcmi_device_type type1 = VCMI_DEVICE_TYPE_NONE;
    vcmi_device_type type2 = VCMI_DEVICE_TYPE_NONE;
    int ret = vcmi_get_device_type(card_id1, device_id1, &type1);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_get_device_type for card1 failed. err is %d.", ret);
        return ret;
    }
    ret = vcmi_get_device_type(card_id2, device_id2, &type2);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_get_device_type for card2 failed. err is %d.", ret);
        return ret;
    }
    if (type1 != VCMI_DEVICE_TYPE_NPU || type2 != VCMI_DEVICE_TYPE_NPU) {
        VCMI_LOG_ERR("device_type %d and %d is not support.", type1, type2);
        return VCMI_ERR_NOT_SUPPORT;
    }
    unsigned int phy1 = 0, phy2 = 0;
    ret = vcmi_get_phyid_by_cardid_and_devid(card_id1, device_id1, &phy1);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("Get phyid by card1 failed. card id:%d, device id:%d.", card_id1, device_id1);
        return ret;
    }
    ret = vcmi_get_phyid_by_cardid_and_devid(card_id2, device_id2, &phy2);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("Get phyid by card2 failed. card id:%d, device id:%d.", card_id2, device_id2);
        return ret;
    }
    // The same chip is answered here, so the HAL is asked only about pairs of different chips.
    if (phy1 == phy2) {
        *topo_type = VCMI_TOPO_TYPE_SELF;
        return VCMI_OK;
    }
    int relation = 0;
    ret = halGetPairPhyDevicesInfo(phy1, phy2, kHalRelationFlag, &relation);
    // A HAL failure is not passed on: the caller gets VCMI_OK with VCMI_TOPO_TYPE_NA, the same
    // answer as for a relation outside kHalRelation. A caller that must tell the cases apart has
    // only the log.
    if (ret != 0) {
        VCMI_LOG_ERR("get pcie chain qccs status failed. ret is %d", ret);
        *topo_type = VCMI_TOPO_TYPE_NA;
        return VCMI_OK;
    }
    *topo_type = TopoOfRelation(relation);
    return VCMI_OK;
}

// Gives 1 as soon as one other running chip has a link to this one, and 0 when the whole list has
// been tried without finding one. On an error return status is not written.
int vcmi_get_qccs_status(int card_id, int device_id, unsigned int *status)
{
    if (status == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    unsigned int logicId = 0;
    int ret = vcmi_get_device_logic_id(&logicId, card_id, device_id);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("Failed to invoke vcmi_get_device_logic_id. err is %d.", ret);
        return ret;
    }
    int count = 0;
    int drv = vsmi_get_device_count(&count);
    // A driver error and an empty host share the log line but not the result: only the driver
    // error is returned.
    if (drv != 0 || count <= 0) {
        VCMI_LOG_ERR("Failed to get device count. err is %d.", drv);
        if (drv != 0) {
            return vcmi_vsmi_errcode_convert(drv);
        }
        // No chip to link to: the answer is "no link", never an unset status.
        *status = 0;
        return VCMI_OK;
    }
    std::unique_ptr<int[]> list(new (std::nothrow) int[static_cast<size_t>(count)]);
    if (!list) {
        VCMI_LOG_ERR("Failed to invoke malloc function.");
        return VCMI_ERR_MEMORY;
    }
    size_t bytes = static_cast<size_t>(count) * sizeof(int);
    // Bytes of 0xff make each int -1, so entries the driver leaves unfilled are negative and get
    // skipped in the loop instead of passing for logic id 0.
    int err = memset_s(list.get(), bytes, 0xff, bytes);
    if (err != 0) {
        VCMI_LOG_ERR("Invoke memset_s failed. err is %d.", err);
        return VCMI_ERR_SECURE_FUNC;
    }
    drv = vsmi_list_device(list.get(), count);
    if (drv != 0) {
        VCMI_LOG_ERR("Failed to get device list. err is %d.", drv);
        return vcmi_vsmi_errcode_convert(drv);
    }
    // The mode is read once before the loop, since the boot check of each candidate needs it.
    unsigned int platform = 0;
    drv = vcmi_get_rc_ep_mode(&platform);
    if (drv != 0) {
        VCMI_LOG_ERR("Failed to get rc ep mode. (ret=%d)", drv);
        ret = vcmi_vsmi_errcode_convert(drv);
        VCMI_LOG_ERR("Failed to query qccs_status of device. err is %d.", ret);
        return ret;
    }
    for (int i = 0; i < count; ++i) {
        int other = list[static_cast<size_t>(i)];
        // Skips unfilled entries, the chip itself and chips whose boot status is not VCMI_OK. The
        // sign is tested first, so the casts to unsigned see no negative id.
        if (other < 0 || static_cast<unsigned int>(other) == logicId ||
            vcmi_get_boot_status(platform, static_cast<unsigned int>(other)) != VCMI_OK) {
            continue;
        }
        unsigned int link = 0;
        drv = vsmi_get_qccs_status(static_cast<int>(logicId), other, &link);
        // One failed link query ends the search with an error; reporting 0 then would claim that
        // no link exists although one pair was not checked.
        if (drv != 0) {
            VCMI_LOG_ERR("Get device qccs status failed. device_id1=%u, device_id2=%d, err=%d", logicId, other, drv);
            ret = vcmi_vsmi_errcode_convert(drv);
            VCMI_LOG_ERR("Failed to query qccs_status of device. err is %d.", ret);
            return ret;
        }
        if (link == 1) {
            *status = 1;
            return VCMI_OK;
        }
    }
    *status = 0;
    return VCMI_OK;
}

// The key type is judged before the driver is asked about the device, so an unsupported type gives
// VCMI_ERR_NOT_SUPPORT even for a card that does not exist. For the same type the device lookup
// precedes the chip test, and its error wins.
int vcmi_get_rootkey_status(int card_id, int device_id, unsigned int key_type, unsigned int *status)
{
    if (status == nullptr) {
        VCMI_LOG_ERR("The rootkey_status is null.");
        return VCMI_ERR_INVALID_PARA;
    }
    if (key_type != kRootKeyType) {
        VCMI_LOG_ERR("The key_type %u is not support. card_id=%d, device_id=%d.", key_type, card_id, device_id);
        return VCMI_ERR_NOT_SUPPORT;
    }
    vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
    int ret = vcmi_get_device_type(card_id, device_id, &type);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("Get device type failed. card_id=%d, device_id=%d, err=%d.", card_id, device_id, ret);
        return ret;
    }
    if (!vcmi_chip_is_egret()) {
        VCMI_LOG_ERR("This device does not support querying rootkey status.");
        return VCMI_ERR_NOT_SUPPORT;
    }
    if (type != VCMI_DEVICE_TYPE_NPU) {
        VCMI_LOG_ERR("The device_type %d is not support.", type);
        return VCMI_ERR_NOT_SUPPORT;
    }
    unsigned int logicId = 0;
    ret = vcmi_get_device_logic_id(&logicId, card_id, device_id);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("Failed to invoke vcmi_get_device_logic_id. card_id=%d, device_id=%d, err=%d.", card_id,
                     device_id, ret);
        return ret;
    }
    // The driver writes straight to the caller's status. Its error code is only logged: callers
    // see VCMI_ERR_INTERNAL, unlike vcmi_get_qccs_status, which converts driver codes.
    int drv = vsmi_get_rootkey_status(static_cast<int>(logicId), kRootKeyType, status);
    if (drv != 0) {
        VCMI_LOG_ERR("Failed to invoke vsmi_get_rootkey_status. card_id=%d, device_id=%d, err=%d.", card_id,
                     device_id, drv);
        return VCMI_ERR_INTERNAL;
    }
    return VCMI_OK;
}

// The driver call wants a physical id, so the ids go from card and device to logic id to physical
// id, and the first failing step ends the query. The privilege rule is checked before the chip and
// the device are looked at.
int vcmi_get_mainboard_id(int card_id, int device_id, unsigned int *mainboard_id)
{
    if (mainboard_id == nullptr) {
        VCMI_LOG_ERR("The mainboard_id is NULL.");
        return VCMI_ERR_INVALID_PARA;
    }
    int ret = VcmiRequire(VcmiRule::RootInContainer, VCMI_SITE);
    if (ret != VCMI_OK) {
        return ret;
    }
    if (!vcmi_chip_is_egret() && !vcmi_chip_is_crane()) {
        VCMI_LOG_OP("This device does not support get main board id.");
        return VCMI_ERR_NOT_SUPPORT;
    }
    vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
    ret = vcmi_get_device_type(card_id, device_id, &type);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("Call vcmi_get_device_type failed, err is %d.", ret);
        return ret;
    }
    if (type != VCMI_DEVICE_TYPE_NPU) {
        VCMI_LOG_ERR("The device_type %d is not support.", type);
        return VCMI_ERR_NOT_SUPPORT;
    }
    unsigned int logicId = 0;
    ret = vcmi_get_device_logic_id(&logicId, card_id, device_id);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("Call vcmi_get_device_logic_id failed, err is %d.", ret);
        return ret;
    }
    unsigned int phyId = 0;
    ret = vcmi_get_device_phyid_from_logicid(logicId, &phyId);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_get_device_phyid_from_logicid failed. ret is %d", ret);
        return ret;
    }
    int drv = vsmi_get_mainboard_id(phyId, mainboard_id);
    // A driver without this query is an expected case, so it is not logged as an error; the code
    // still reaches the caller through the conversion below.
    if (drv != 0 && drv != VCMI_DRIVER_NOT_SUPPORTED) {
        VCMI_LOG_ERR("Call vsmi_get_mainboard_id failed, err is %d.", drv);
    }
    return vcmi_vsmi_errcode_convert(drv);
}

}  // extern "C"
