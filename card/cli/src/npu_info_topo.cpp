// The topology matrix (info -t topo): how every pair of the host's NPUs is
// connected. On egret and crane the driver's pair relation answers; on the
// other chips it comes from the host's PCI tree in sysfs: each device's
// chain of bridges up to its root port, NUMA node and CPU lists.
#include <dirent.h>
#include <fcntl.h>
#include <regex.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "boundsafe.h"
#include "npu_chip_handler_support.h"
#include "npu_common.h"
#include "npu_errcode.h"
#include "npu_info_common.h"
#include "npu_info_printers.h"
#include "npu_log.h"
#include "npu_pci_config.h"
#include "seam/sysroot.h"
#include "vcmi.h"
#include "zentra_hal.h"
#include "vcmi_file.h"

namespace {

constexpr char kLogUnit[] = "npu_info";

constexpr char kPciDevicesDir[] = "/sys/bus/pci/devices";
constexpr char kFunctionNamePattern[] = "([0-9a-f]{4}):([0-9a-f]{2}):([0-9a-f]{2})\\.([0-f]{1})";
// Longer lines are cut at 255 characters by fgets, and ReadLineInfo then keeps at most 31 of
// those.
constexpr size_t kLineMax = 256;  // a sysfs line: 255 characters and the terminator
constexpr int kHalRelationFlag = 0;
constexpr unsigned char kWorkModeSmp = 1;
constexpr int kQccsGroupLastId = 3;  // ids 0-3 and 4-7 share an interconnect in SMP mode

// Driver pair relations 0 to 6 and the matrix codes they stand for.
constexpr vcmi_topo_type kRelationCodes[] = {
    VCMI_TOPO_TYPE_QCCS, VCMI_TOPO_TYPE_PIX, VCMI_TOPO_TYPE_PXB, VCMI_TOPO_TYPE_PHB, VCMI_TOPO_TYPE_SYS, VCMI_TOPO_TYPE_SIO, VCMI_TOPO_TYPE_QCCS_SW,
};
// The driver's relation number is the index into the table, so the order of the entries matters as
// much as their count: relation 3, for example, must stay VCMI_TOPO_TYPE_PHB.
static_assert(sizeof(kRelationCodes) / sizeof(kRelationCodes[0]) == 7, "driver relations 0 to 6");

struct PcieAddress {
    unsigned int domain = 0;
    unsigned int bus = 0;
    unsigned int device = 0;
    unsigned int function = 0;

    // PcieRelation uses this to recognise a device paired with itself, so all four parts must
    // match; two functions of one device count as different.
    bool operator==(const PcieAddress &o) const
    {
        return domain == o.domain && bus == o.bus && device == o.device && function == o.function;
    }
};

// One PCI function as the matrix needs it.
struct PcieNode {
    // Must be set before ReadFunction is called, because every sysfs path of the function is built
    // from it.
    PcieAddress address;
    npu_pci_config_info config{};
    int numaNode = 0;
    char nodeCpus[NPU_TOPO_CPU_TEXT_LEN] = {};   // CPUs of its NUMA node
    char localCpus[NPU_TOPO_CPU_TEXT_LEN] = {};  // its own local CPU list
};

// A device of the matrix: its function and the top of its bridge chain.
struct TopoDevice {
    PcieNode node;
    // Points into the bridge vector built by ScanBridges and owns nothing; that vector must
    // outlive the device and must not grow once this is set.
    const PcieNode *top = nullptr;  // last bridge of the chain, or null: the device itself
};

// Builds the sysfs path of one attribute of a function: domain 0, bus 0x3b, device 0, function 0
// and "config" give /sys/bus/pci/devices/0000:3b:00.0/config. A formatting failure gives an empty
// string, which CanonicalPath passes on as empty and the readers report as NPU_ERR_PARAM.
std::string FunctionPath(const PcieAddress &a, const char *file)
{
    char path[128];
    if (snprintf_s(path, sizeof(path), sizeof(path) - 1, "%s/%04x:%02x:%02x.%1u/%s", kPciDevicesDir, a.domain, a.bus,
                   a.device, a.function, file) < 0) {
        return std::string();
    }
    return path;
}

// The canonical host path of a fixed sysfs path, or empty.
std::string CanonicalPath(const std::string &path)
{
    if (path.empty()) {
        return std::string();
    }
    // SysPath is applied before the path is resolved, so callers pass plain /sys paths and must
    // not map them themselves.
    const std::string host = zentra::SysPath(path.c_str());
    char real[NPU_REAL_PATH_LEN];
    if (host.empty() || npu_get_real_path(host.c_str(), real, sizeof(real)) != NPU_OK) {
        return std::string();
    }
    return real;
}

// The first line of a sysfs file, without its line end, at most 31
// characters; an empty file gives an empty text.
int ReadLineInfo(const std::string &path, char *text)
{
    const std::string real = CanonicalPath(path);
    if (real.empty()) {
        NPU_LOG_ERR("node name invalid.\n");
        return NPU_ERR_PARAM;
    }
    FILE *f = vcmi_fopen_regular(real.c_str());
    if (f == nullptr) {
        NPU_LOG_ERR("file open failed. errno is %d\n", errno);
        return NPU_ERR_FILE;
    }
    char line[kLineMax] = {};
    // An empty file and a failed read both end up as an empty text with NPU_OK. That is acceptable
    // for a CPU list; for numa_node the number scan in ReadNumaNode then fails.
    if (std::fgets(line, sizeof(line), f) == nullptr) {
        line[0] = '\0';
    }
    std::fclose(f);
    // strcspn gives the full length when there is no newline, so a last line without one, or a
    // line cut by fgets, only has its terminator written again.
    line[std::strcspn(line, "\n")] = '\0';
    const size_t n = std::min(std::strlen(line), static_cast<size_t>(NPU_TOPO_CPU_TEXT_LEN - 1));
    std::memcpy(text, line, n);
    text[n] = '\0';
    return NPU_OK;
}

// Up to 256 bytes of the function's configuration space into a zeroed
// buffer; users other than root see only its first 64 bytes.
int ReadConfigData(const PcieAddress &a, unsigned char *buffer, size_t *length)
{
    std::memset(buffer, 0, NPU_PCI_CONFIG_SIZE);
    const std::string real = CanonicalPath(FunctionPath(a, "config"));
    if (real.empty()) {
        NPU_LOG_ERR("node name invalid.");
        return NPU_ERR_PARAM;
    }
    int fd = vcmi_open_regular_file(real.c_str());
    if (fd < 0) {
        NPU_LOG_ERR("failed to open file. file_name is %s", real.c_str());
        return NPU_ERR_FILE;
    }
    size_t got = 0;
    // One read may return fewer bytes than asked for, so reading goes on until the buffer is full.
    // An interrupted call is repeated; end of file or another error ends the loop and keeps what
    // has arrived.
    while (got < NPU_PCI_CONFIG_SIZE) {
        ssize_t n = read(fd, buffer + got, NPU_PCI_CONFIG_SIZE - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    close(fd);
    // Without a single byte there is no header to parse, so this is an error, unlike a short read.
    if (got == 0) {
        return NPU_ERR_FILE;
    }
    if (got < NPU_PCI_CONFIG_SIZE - 1) {
        NPU_LOG_INFO("non-root users have low read permission. len is %d", static_cast<int>(got));
    }
    *length = NPU_PCI_CONFIG_SIZE;
    return NPU_OK;
}

// Reads the raw configuration bytes and has npu_pci_config_parse turn them into named values. The
// view refers to the local buffer, so it is only good for this call. The caller may use info only
// when NPU_OK is returned.
int ReadConfigInfo(const PcieAddress &a, npu_pci_config_info *info)
{
    unsigned char buffer[NPU_PCI_CONFIG_SIZE];
    size_t length = 0;
    int ret = ReadConfigData(a, buffer, &length);
    if (ret != NPU_OK) {
        NPU_LOG_ERR("failed to topo_read_pcie_config_data. ret is %d", ret);
        return ret;
    }
    const npu_pci_config_view view{buffer, length};
    // Filled in by the parser with the field, offset and length it stopped at; used for the log
    // lines alone.
    npu_pci_config_fault fault{};
    ret = npu_pci_config_parse(&view, info, &fault);
    if (ret != NPU_OK) {
        NPU_LOG_ERR("offset is out of range. offset is %u, len is %u", fault.offset, fault.length);
        NPU_LOG_ERR("failed to topo_get_config_bytes. %s is %u, ret is %d", fault.field, fault.offset, ret);
    }
    return ret;
}

// Fills localCpus and numaNode from two sysfs files. numa_node is read only when local_cpulist
// succeeded, and either failure fails the function as a whole.
int ReadNumaNode(PcieNode *node)
{
    int ret = ReadLineInfo(FunctionPath(node->address, "local_cpulist"), node->localCpus);
    char text[NPU_TOPO_CPU_TEXT_LEN] = {};
    if (ret == NPU_OK) {
        ret = ReadLineInfo(FunctionPath(node->address, "numa_node"), text);
    }
    if (ret != NPU_OK) {
        NPU_LOG_ERR("failed to topo_read_line_info_from_file. ret is %d", ret);
        return ret;
    }
    int numa = 0;
    int n = sscanf_s(text, "%d", &numa);
    // An empty or non-numeric text converts nothing and is refused, so numaNode is not set from a
    // value that was never read.
    if (n != 1) {
        NPU_LOG_ERR("failed to sscanf_s. ret is %d", n);
        return NPU_ERR_COPY;
    }
    // A machine without NUMA reports -1: all its CPUs are node 0's.
    node->numaNode = numa == -1 ? 0 : numa;
    return NPU_OK;
}

// Depends on numaNode, so it must run after ReadNumaNode: node 1 leads to
// /sys/devices/system/node/node1/cpulist.
int ReadNodeCpus(PcieNode *node)
{
    char path[96];
    if (snprintf_s(path, sizeof(path), sizeof(path) - 1, "/sys/devices/system/node/node%d/cpulist", node->numaNode) <
        0) {
        return NPU_ERR_COPY;
    }
    return ReadLineInfo(path, node->nodeCpus);
}

// Configuration values, NUMA node and both CPU lists of one function.
int ReadFunction(PcieNode *node)
{
    // The three steps stop at the first failure. The configuration and NUMA steps come first, as
    // ReadNodeCpus needs the node number found by the second.
    int ret = ReadConfigInfo(node->address, &node->config);
    if (ret != NPU_OK) {
        NPU_LOG_ERR("failed to get pcie cfg info by pcie id. ret is %d", ret);
        return ret;
    }
    ret = ReadNumaNode(node);
    if (ret != NPU_OK) {
        NPU_LOG_ERR("failed to get numa node by pcie id. ret is %d", ret);
        return ret;
    }
    ret = ReadNodeCpus(node);
    if (ret != NPU_OK) {
        NPU_LOG_ERR("failed to get pcie affinity cpu info by device id. ret is %d", ret);
    }
    return ret;
}

// Every bridge (base class 0x06) of the host, in name order.
int ScanBridges(std::vector<PcieNode> *bridges)
{
    regex_t pattern;
    // REG_NOSUB suffices because only match or no match is asked; the address parts are taken from
    // the name later with sscanf_s.
    int rc = regcomp(&pattern, kFunctionNamePattern, REG_EXTENDED | REG_NOSUB);
    if (rc != 0) {
        NPU_LOG_ERR("regcomp failed. ret is %d", rc);
        return NPU_ERR_PARAM;
    }
    const std::string dirPath = zentra::SysPath(kPciDevicesDir);
    DIR *dir = opendir(dirPath.c_str());
    if (dir == nullptr) {
        // The pattern is already compiled here, so this early return has to release it itself.
        regfree(&pattern);
        NPU_LOG_ERR("opendir failed. dir_name is %s", kPciDevicesDir);
        return NPU_ERR_FILE;
    }
    std::vector<std::string> names;
    int ret = NPU_OK;
    // Growing the vectors can throw. Catching that here lets both closedir and regfree run on the
    // way out, and turns it into NPU_ERR_MEMORY.
    try {
        while (struct dirent *e = readdir(dir)) {
            // Entries that are not function addresses, such as "." and "..", are dropped here.
            if (regexec(&pattern, e->d_name, 0, nullptr, 0) == 0) {
                names.emplace_back(e->d_name);
            }
        }
        // readdir promises no order. Sorting makes the bridge list the same on every run, which
        // matters because TopOfChain takes the first bridge that matches.
        std::sort(names.begin(), names.end());
        for (const std::string &name : names) {
            PcieNode node;
            int n = sscanf_s(name.c_str(), "%04x:%02x:%02x.%1u", &node.address.domain, &node.address.bus,
                             &node.address.device, &node.address.function);
            if (n <= 0) {
                NPU_LOG_ERR("failed to sscanf_s. dbf_name is %s, ret is %d", name.c_str(), n);
                continue;
            }
            int r = ReadFunction(&node);
            // A function that cannot be read is logged and left out, so one bad entry does not
            // cost the whole matrix. ReadDevice is stricter: there a failure ends the query.
            if (r != NPU_OK) {
                NPU_LOG_ERR("topo_get_pcie_dev_info_from_dbf failed. ret is %d", r);
                continue;
            }
            // The class is known only after the configuration space is read, so every listed
            // function is read and the ones that are not bridges are then discarded.
            if (npu_pci_base_class(&node.config) == NPU_PCI_BASE_CLASS_BRIDGE) {
                bridges->push_back(node);
            }
        }
    } catch (const std::bad_alloc &) {
        NPU_LOG_ERR("alloc memory failed.");
        ret = NPU_ERR_MEMORY;
    }
    closedir(dir);
    regfree(&pattern);
    return ret;
}

// The bridges above a device, nearest first: the bridge whose secondary bus
// is the device's own bus, then the one above that bridge's primary bus, and
// so on. Only bridge (type-1) headers carry bus numbers, and a bridge met
// twice ends the walk, so a host bridge or a looped tree cannot hold it.
const PcieNode *TopOfChain(const PcieNode &device, const std::vector<PcieNode> &bridges)
{
    // One mark per bridge, by its index in the vector. Since each round marks a new bridge or
    // returns, the walk takes at most one round more than there are bridges.
    std::vector<bool> taken(bridges.size(), false);
    const PcieNode *top = nullptr;
    // Example: a device on bus 0x3b finds a bridge with secondary bus 0x3b and primary bus 0x3a,
    // then one with secondary bus 0x3a and primary bus 0. If no bridge has secondary bus 0, the
    // second one is the top.
    unsigned int bus = device.address.bus;
    for (;;) {
        size_t i = 0;
        for (; i < bridges.size(); ++i) {
            const PcieNode &b = bridges[i];
            // Bus numbers repeat between PCI domains, so the domain has to match as well. The
            // header test comes first because secondary_bus means nothing in other header types.
            if (npu_pci_is_bridge_header(&b.config) && b.address.domain == device.address.domain &&
                b.config.secondary_bus == bus) {
                break;
            }
        }
        // With no bridge found in the first round top is still null, which TopCpus takes as "use
        // the device itself".
        if (i == bridges.size() || taken[i]) {
            return top;
        }
        taken[i] = true;
        top = &bridges[i];
        bus = bridges[i].config.primary_bus;
    }
}

// The ids of the matrix: physical ids of every chip on crane, else the card
// ids (each card stands for its chip 0).
int DeviceList(std::vector<int> *ids)
{
    if (npu_chip_is(NPU_CHIP_CRANE)) {
        if (vcmi_get_init_flag() != 1) {
            NPU_LOG_ERR("vcmi is not init.");
            return NPU_ERR_INTERNAL;
        }
        const vcmi_board_details &t = g_board_details;
        const int cards = std::clamp(t.card_count, 0, VCMI_MAX_CARD_NUM);
        int total = 0;
        for (int c = 0; c < cards; ++c) {
            total += std::clamp(t.cards[c].chip_count, 0, VCMI_MAX_CHIP_NUM_IN_CARD);
        }
        // The matrix arrays hold NPU_TOPO_MAX_DEVICES entries and QueryTopoInfo fills them without
        // a further check, so the total is tested before the first id is added.
        if (total > NPU_TOPO_MAX_DEVICES) {
            NPU_LOG_ERR("device_count is bigger than list_len. (device_count=[%d]; list_len=[%d]", total,
                        NPU_TOPO_MAX_DEVICES);
            return NPU_ERR_PARAM;
        }
        for (int c = 0; c < cards; ++c) {
            const int chips = std::clamp(t.cards[c].chip_count, 0, VCMI_MAX_CHIP_NUM_IN_CARD);
            for (int d = 0; d < chips; ++d) {
                ids->push_back(static_cast<int>(t.cards[c].devices[d].phy_id));
            }
        }
        return NPU_OK;
    }
    int count = 0;
    int list[NPU_TOPO_MAX_DEVICES] = {};
    int ret = vcmi_get_card_num_list(&count, list, NPU_TOPO_MAX_DEVICES);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("get card number failed. ret is %d", ret);
        return npu_convert_vcmi_errcode(ret);
    }
    // The count comes from the library, so it is limited to the array's size before it is used as
    // an end pointer.
    ids->assign(list, list + std::clamp(count, 0, NPU_TOPO_MAX_DEVICES));
    return NPU_OK;
}

// Turns one matrix id into a PCI address, reads that function and finds the top of its bridge
// chain. On crane the id is a physical id and is translated to a card and chip first; elsewhere it
// already is the card id and chip 0 is used.
int ReadDevice(int id, const std::vector<PcieNode> &bridges, TopoDevice *device)
{
    int card = id;
    int chip = 0;
    int ret = VCMI_OK;
    if (npu_chip_is(NPU_CHIP_CRANE)) {
        ret = vcmi_get_card_id_device_id_from_phyid(&card, &chip, static_cast<unsigned int>(id));
        if (ret != VCMI_OK) {
            NPU_LOG_ERR("Get card id and device id failed. (ret=[%d]; phyid=[%d])", ret, id);
            return npu_convert_vcmi_errcode(ret);
        }
    }
    struct vsmi_pcie_info_v2 pcie;
    std::memset(&pcie, 0, sizeof(pcie));
    ret = vcmi_get_device_pcie_info_v2(card, chip, &pcie);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("vcmi_get_device_pcie_info_v2 failed. ret is %d", ret);
        return npu_convert_vcmi_errcode(ret);
    }
    device->node.address = PcieAddress{pcie.domain, pcie.bdf_busid, pcie.bdf_deviceid, pcie.bdf_funcid};
    ret = ReadFunction(&device->node);
    if (ret != NPU_OK) {
        return ret;
    }
    // The result points into bridges, so the caller must keep that vector unchanged while the
    // device is in use.
    device->top = TopOfChain(device->node, bridges);
    return NPU_OK;
}

// The text PcieRelation compares: the NUMA node's CPU list of the topmost bridge, or the device's
// own local list when no bridge was found above it.
const char *TopCpus(const TopoDevice &d)
{
    return d.top != nullptr ? d.top->nodeCpus : d.node.localCpus;
}

// Numbers outside the table, negative ones included, become NA, so a relation this table does not
// list cannot index past its end.
vcmi_topo_type RelationOf(int relation)
{
    const int rows = static_cast<int>(sizeof(kRelationCodes) / sizeof(kRelationCodes[0]));
    return relation >= 0 && relation < rows ? kRelationCodes[relation] : VCMI_TOPO_TYPE_NA;
}

// A failed driver query marks only this pair as NA; the rest of the matrix is still filled.
vcmi_topo_type DriverRelation(int a, int b)
{
    int relation = 0;
    int ret = halGetPairPhyDevicesInfo(static_cast<unsigned int>(a), static_cast<unsigned int>(b), kHalRelationFlag,
                                       &relation);
    if (ret != 0) {
        NPU_LOG_ERR("get pcie chain qccs status failed. ret is %d", ret);
        return VCMI_TOPO_TYPE_NA;
    }
    return RelationOf(relation);
}

// Cards 0-3 and 4-7 of a server board in SMP mode share an interconnect.
bool SmpServer()
{
    // The board class is tested first, so the work mode is asked for only on server boards. The
    // answer of card 0 is taken for the whole host, and a failed query counts as not SMP.
    if (npu_get_board_class() != NPU_BOARD_SERVER) {
        return false;
    }
    unsigned char mode = 0;
    int ret = vcmi_get_npu_work_mode(0, &mode);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("vcmi_get_npu_work_mode failed. err is %d", ret);
        return false;
    }
    return mode == kWorkModeSmp;
}

// Tests run from closest to farthest and the first that fits decides: same function, same NUMA
// node, same SMP group, otherwise SYS. Because the node test comes before the group test, two
// devices on one node never get QCCS here.
vcmi_topo_type PcieRelation(const TopoDevice &a, int idA, const TopoDevice &b, int idB, bool smpServer)
{
    if (a.node.address == b.node.address) {
        return VCMI_TOPO_TYPE_SELF;
    }
    if (a.node.numaNode == b.node.numaNode) {
        // Within one node, equal CPU lists at the top of both chains are taken as a shared host
        // bridge; the bridges themselves are not compared.
        return std::strcmp(TopCpus(a), TopCpus(b)) == 0 ? VCMI_TOPO_TYPE_PHB : VCMI_TOPO_TYPE_NA;
    }
    // True when both ids lie on the same side of the limit. On different nodes, ids 1 and 2 give
    // QCCS, while 3 and 4 give true against false and fall through to SYS.
    if (smpServer && ((idA <= kQccsGroupLastId) == (idB <= kQccsGroupLastId))) {
        return VCMI_TOPO_TYPE_QCCS;
    }
    return VCMI_TOPO_TYPE_SYS;
}

// Runs before anything is collected. A virtual machine and a container inside one are refused with
// different codes; other environment values pass.
int QueryTopoPermission()
{
    int flag = 0;
    int ret = vcmi_get_environment_flag(&flag);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("call vcmi_get_environment_flag failed. err is %d.", ret);
        return npu_convert_vcmi_errcode(ret);
    }
    if (flag == VCMI_ENV_VM) {
        std::puts("This command cannot be executed on a VM.");
        NPU_LOG_OP("This command cannot be executed on a VM.\n");
        return NPU_ERR_PERMISSION;
    }
    if (flag == VCMI_ENV_CONTAINER_IN_VM || flag == VCMI_ENV_DRIVER_CONTAINER_IN_VM) {
        NPU_LOG_OP("This command cannot be executed on a VM-based container.\n");
        return NPU_ERR_NOT_SUPPORT;
    }
    return NPU_OK;
}

int QueryTopoInfo(npu_topo_matrix *matrix)
{
    std::vector<int> ids;
    int ret = DeviceList(&ids);
    if (ret != NPU_OK) {
        return ret;
    }
    std::vector<PcieNode> bridges;
    // The bridges are collected once, before the devices, since each device's chain is looked up
    // in this list.
    ret = ScanBridges(&bridges);
    if (ret != NPU_OK) {
        NPU_LOG_ERR("topo_pcie_init failed. ret is %d", ret);
        return ret;
    }
    // Sized in advance so that each device is filled in place. All devices must be read before the
    // pair loops start, because each pair needs both of its ends.
    std::vector<TopoDevice> devices(ids.size());
    for (size_t k = 0; k < ids.size(); ++k) {
        ret = ReadDevice(ids[k], bridges, &devices[k]);
        if (ret != NPU_OK) {
            NPU_LOG_ERR("get pcie chain by device id failed. ret is %d", ret);
            NPU_LOG_ERR("query_zentra_topo_info failed. ret is %d", ret);
            return ret;
        }
    }
    const bool driverRelation = npu_chip_is_egret_or_crane();
    // Asked once here and not per pair, and skipped when the driver supplies the relations.
    const bool smpServer = !driverRelation && SmpServer();
    matrix->count = static_cast<int>(ids.size());
    for (size_t k = 0; k < ids.size(); ++k) {
        matrix->ids[k] = ids[k];
        // Both directions of a pair are worked out separately: 8 devices give 64 codes, and with
        // driver relations 56 driver calls, the diagonal needing none.
        for (size_t l = 0; l < ids.size(); ++l) {
            vcmi_topo_type code;
            if (driverRelation) {
                code = k == l ? VCMI_TOPO_TYPE_SELF : DriverRelation(ids[k], ids[l]);
            } else {
                code = PcieRelation(devices[k], ids[k], devices[l], ids[l], smpServer);
            }
            matrix->codes[k][l] = code;
        }
        // The affinity shown is the CPU list of the device's NUMA node, not its own local list.
        // Both buffers have the same size, so a terminated text fits.
        if (strcpy_s(matrix->affinity[k], sizeof(matrix->affinity[k]), devices[k].node.nodeCpus) != 0) {
            NPU_LOG_ERR("snprintf_s failed. ret is %d\n", NPU_ERR_COPY);
            return NPU_ERR_COPY;
        }
    }
    return NPU_OK;
}

}  // namespace

int show_zentra_topo(npu_cmd_context *)
{
    int ret = QueryTopoPermission();
    if (ret != NPU_OK) {
        return ret;
    }
    // The matrix is about 18 KB, mostly its 64 by 64 codes, so it lives on the heap. The
    // parentheses zero it, and nothrow makes a failed allocation a null pointer to test.
    std::unique_ptr<npu_topo_matrix> matrix(new (std::nothrow) npu_topo_matrix());
    if (matrix == nullptr) {
        std::puts("Failed to alloc memory.");
        return NPU_ERR_MEMORY;
    }
    try {
        // ScanBridges handles its own allocation failures; this catch covers the id and device
        // vectors and the path strings built outside it.
        ret = QueryTopoInfo(matrix.get());
    } catch (const std::bad_alloc &) {
        NPU_LOG_ERR("alloc memory failed.");
        ret = NPU_ERR_MEMORY;
    }
    if (ret != NPU_OK) {
        return ret;
    }
    // Reached only with a complete matrix, so a failed query never leaves a partial table on the
    // screen.
    npu_print_topo_matrix(matrix.get(), npu_chip_is(NPU_CHIP_CRANE));
    return NPU_OK;
}
