/*
 * Turns chains of PCI addresses, root port first, into the functions of a simulated host tree,
 * each with a built configuration space, NUMA node and CPU list. A first pass over the places
 * merges what shared bridges forward and lists each address once; host bridges are added next. The
 * configuration spaces are built after that, since a bridge's bus range is known only when all
 * chains have been seen. Byte patches from the machine description come last, so that they win
 * over the built values.
 */
#include "host_pci.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

namespace zsim {

namespace {

constexpr size_t kConfigSize = 256;
constexpr unsigned int kClassAccelerator = 0x120000;
constexpr unsigned int kClassPciBridge = 0x060400;
constexpr unsigned int kClassHostBridge = 0x060000;
constexpr unsigned int kCapPointer = 0x40;
constexpr unsigned int kCapIdExpress = 0x10;
constexpr unsigned int kStatusCapList = 0x10;
// Express port types (capabilities register bits 4 to 7).
constexpr unsigned int kPortEndpoint = 0;
constexpr unsigned int kPortRoot = 4;
constexpr unsigned int kPortUpstream = 5;
constexpr unsigned int kPortDownstream = 6;
// Every link runs at 16 GT/s (speed code 4), 16 lanes wide.
constexpr unsigned int kLinkSpeed = 4;
constexpr unsigned int kLinkWidth = 16;
constexpr int kCpusPerNode = 8;

unsigned int BusOf(const std::string &address)
{
    auto a = ParseAddress(address);
    return a ? a->bus : 0;
}

std::string RootBusOf(const std::string &address)
{
    PciAddress a = ParseAddress(address).value_or(PciAddress{});
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%04x:%02x", a.domain, a.bus);
    return buf;
}

// Stores the value little-endian, as configuration space is laid out: 0x0406 at offset 4 gives 06
// then 04. Bytes past the end are dropped.
void Put(std::string &config, unsigned int offset, unsigned long long value, unsigned int bytes)
{
    for (unsigned int i = 0; i < bytes && offset + i < config.size(); ++i) {
        config[offset + i] = static_cast<char>((value >> (8 * i)) & 0xff);
    }
}

// The fallback also serves a malformed number and a negative logic id, which host bridges carry. A
// negative value wraps to unsigned here; the numa_node caller casts it back, so -1 survives.
unsigned long long ChipNumber(const Machine &m, int logicId, const char *key, unsigned long long fallback)
{
    const std::string *v = logicId >= 0 ? m.ChipValue(logicId, key) : nullptr;
    auto n = v != nullptr ? ParseInt(*v) : std::nullopt;
    return n ? static_cast<unsigned long long>(*n) : fallback;
}

// What a bridge forwards: the bus right below it and the highest bus under it.
struct BridgeBuses {
    // Starts at the highest bus and `subordinate` at the lowest, so the first chain merged by min
    // and max replaces both.
    unsigned int secondary = 0xff;
    unsigned int subordinate = 0;
    unsigned int portType = kPortRoot;
};

struct Function {
    std::string address;
    // Path from the root port down to and including this function; the directory is derived from
    // it.
    std::vector<std::string> chain;
    int logicId;
    enum { kChip, kBridge, kHostBridge } kind;
};

// `buses` is read for bridges alone, so chips and host bridges may come with null.
std::string Config(const Machine &m, const Function &f, const BridgeBuses *buses)
{
    std::string c(kConfigSize, '\0');
    const bool chip = f.kind == Function::kChip;
    // Bridges carry no identity the system reads: their ids stay 0.
    if (chip) {
        Put(c, 0x00, ChipNumber(m, f.logicId, "pci_vendor", 0xffff), 2);
        Put(c, 0x02, ChipNumber(m, f.logicId, "pci_device", 0xffff), 2);
    }
    Put(c, 0x04, 0x0406, 2);
    Put(c, 0x08, 0x01, 1);
    const unsigned int cls =
        chip ? kClassAccelerator : (f.kind == Function::kBridge ? kClassPciBridge : kClassHostBridge);
    // The three class bytes start at 0x09, lowest first: 0x060400 is stored as 00 04 06.
    Put(c, 0x09, cls, 3);
    if (f.kind == Function::kBridge) {
        // Header type 1 tells readers that 0x18 to 0x1a hold the primary, secondary and
        // subordinate bus numbers.
        Put(c, 0x0e, 0x01, 1);
        Put(c, 0x18, BusOf(f.address), 1);
        Put(c, 0x19, buses->secondary, 1);
        Put(c, 0x1a, buses->subordinate, 1);
    } else if (chip) {
        Put(c, 0x2c, ChipNumber(m, f.logicId, "pci_subvendor", 0), 2);
        Put(c, 0x2e, ChipNumber(m, f.logicId, "pci_subdevice", 0), 2);
    }
    if (f.kind != Function::kHostBridge) {
        // Without this status bit readers ignore the capability pointer at 0x34 and would not find
        // the Express capability.
        Put(c, 0x06, kStatusCapList, 2);
        Put(c, 0x34, kCapPointer, 1);
        const unsigned int portType = chip ? kPortEndpoint : buses->portType;
        Put(c, kCapPointer, kCapIdExpress, 1);
        // The low four bits are the capability version, the next four the port type: a root port
        // gives 0x02 | 4 << 4 = 0x42.
        Put(c, kCapPointer + 2, 0x02 | (portType << 4), 2);
        // Speed sits in bits 0 to 3 and width from bit 4, so both link registers read 4 | 16 << 4
        // = 0x104. This one is what the link can do; the one at +18 is its current state.
        Put(c, kCapPointer + 12, kLinkSpeed | (kLinkWidth << 4), 4);
        Put(c, kCapPointer + 18, kLinkSpeed | (kLinkWidth << 4), 2);
    }
    return c;
}

// "pci_config.<address>@<offset> = <bytes>" of [machine], over the built
// configuration space of a function of the tree.
bool Patch(const Machine &m, std::vector<PciFunction> &functions, std::string *error)
{
    const Section *machine = m.Find("machine");
    if (machine == nullptr) {
        return true;
    }
    const std::string prefix = "pci_config.";
    // The keys are sorted, so those with the prefix are adjacent and the first key without it ends
    // the walk.
    for (auto it = machine->keys.lower_bound(prefix); it != machine->keys.end(); ++it) {
        const std::string &key = it->first;
        if (key.compare(0, prefix.size(), prefix) != 0) {
            break;
        }
        const size_t at = key.find('@');
        // A key without '@' gives an empty address and offset -1, which the check below rejects.
        // The address is compared as text, so it must be spelled as in the tree.
        const std::string address = key.substr(prefix.size(), at == std::string::npos ? 0 : at - prefix.size());
        auto f = std::find_if(functions.begin(), functions.end(),
                              [&](const PciFunction &fn) { return fn.address == address; });
        const long long offset = at == std::string::npos ? -1 : ParseInt(key.substr(at + 1)).value_or(-1);
        auto bytes = ParseIntList(it->second);
        // Two bytes at offset 254 end exactly at 256 and pass; three do not. Patches from earlier
        // keys stay applied when a later one fails.
        if (f == functions.end() || offset < 0 || !bytes ||
            static_cast<size_t>(offset) + bytes->size() > f->config.size()) {
            *error = m.Name() + ": " + key + ": not a function of the tree's <address>@<offset> = <bytes> within " +
                     std::to_string(kConfigSize);
            return false;
        }
        for (size_t i = 0; i < bytes->size(); ++i) {
            f->config[static_cast<size_t>(offset) + i] = static_cast<char>((*bytes)[i] & 0xff);
        }
    }
    return true;
}

std::string NodeCpuList(const Machine &m, int node)
{
    if (const std::string *given = m.MachineValue("numa_cpulist." + std::to_string(node))) {
        return *given;
    }
    // Node 1 gives "8-15".
    return std::to_string(node * kCpusPerNode) + "-" + std::to_string(node * kCpusPerNode + kCpusPerNode - 1);
}

}  // namespace

std::string PciAddress::Text() const
{
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%04x:%02x:%02x.%1x", domain, bus, device, function);
    return buf;
}

std::optional<PciAddress> ParseAddress(const std::string &text)
{
    PciAddress a;
    char extra = 0;
    // The trailing %c catches leftover text: "0000:81:00.0x" converts five items instead of four
    // and is refused.
    if (std::sscanf(text.c_str(), "%x:%x:%x.%x%c", &a.domain, &a.bus, &a.device, &a.function, &extra) != 4 ||
        a.domain > 0xffff || a.bus > 0xff || a.device > 0x1f || a.function > 7) {
        return std::nullopt;
    }
    return a;
}

std::vector<std::string> Words(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string w;
    while (in >> w) {
        out.push_back(w);
    }
    return out;
}

// Each chain must hold at least one address. A false return sets *error; after a bad patch the
// tree already holds the functions, after a bad host bridge nothing was added.
bool AddPciFunctions(const Machine &m, const std::vector<PciPlace> &places,
                     std::string (*dirOf)(const std::vector<std::string> &), HostTree *tree, std::string *error)
{
    std::vector<Function> functions;
    std::map<std::string, BridgeBuses> bridges;
    std::set<std::string> listed;
    std::map<std::string, int> nodeOfRootBus;
    std::map<std::string, int> nodeOf;
    for (const PciPlace &p : places) {
        const int node = static_cast<int>(ChipNumber(m, p.logicId, "numa_node", static_cast<unsigned long long>(-1)));
        // emplace keeps the first entry, so the first place on a root bus decides the node of its
        // host bridges. Bridges shared by several chains keep their first node in the same way.
        nodeOfRootBus.emplace(RootBusOf(p.chain.front()), node);
        for (size_t i = 0; i < p.chain.size(); ++i) {
            const std::string &a = p.chain[i];
            const bool last = i + 1 == p.chain.size();
            if (!last) {
                BridgeBuses &b = bridges[a];
                const unsigned int below = BusOf(p.chain[i + 1]);
                // For a chain on buses 80, 81, 82, 83 the root port gets secondary 81 and
                // subordinate 83. A second chain through it that reaches bus 85 raises subordinate
                // to 85.
                b.secondary = std::min(b.secondary, below);
                for (size_t j = i + 1; j < p.chain.size(); ++j) {
                    b.subordinate = std::max(b.subordinate, BusOf(p.chain[j]));
                }
                // The type follows from the depth: root port first, then the upstream and
                // downstream ports of switches in turn, so depths 1 and 3 are upstream and 2 is
                // downstream.
                b.portType = i == 0 ? kPortRoot : (i % 2 == 1 ? kPortUpstream : kPortDownstream);
            }
            nodeOf.emplace(a, node);
            if (listed.insert(a).second) {
                // Cut after this function, so a bridge's directory does not include the devices
                // below it.
                std::vector<std::string> chain(p.chain.begin(), p.chain.begin() + static_cast<long>(i) + 1);
                functions.push_back(Function{a, chain, p.logicId,
                                             last && p.isChip ? Function::kChip : Function::kBridge});
            }
        }
    }
    if (const std::string *hosts = m.MachineValue("pci_host_bridges")) {
        for (const std::string &w : Words(*hosts)) {
            auto a = ParseAddress(w);
            if (!a) {
                *error = m.Name() + ": pci_host_bridges: \"" + w + "\" is not dddd:bb:dd.f";
                return false;
            }
            // Rewritten in full form, so that "0:80:0.0" is recognised as the already listed
            // "0000:80:00.0".
            const std::string text = a->Text();
            if (listed.insert(text).second) {
                auto node = nodeOfRootBus.find(RootBusOf(text));
                nodeOf.emplace(text, node != nodeOfRootBus.end() ? node->second : -1);
                functions.push_back(Function{text, {text}, -1, Function::kHostBridge});
            }
        }
    }

    for (const Function &f : functions) {
        auto b = bridges.find(f.address);
        PciFunction out;
        out.address = f.address;
        out.dir = dirOf(f.chain);
        // A function without an entry in `bridges` forwards nothing and passes null.
        out.config = Config(m, f, b != bridges.end() ? &b->second : nullptr);
        out.numaNode = nodeOf[f.address];
        // sysfs reports -1 on a machine without NUMA; its CPUs are node 0's.
        const int node = out.numaNode < 0 ? 0 : out.numaNode;
        out.localCpus = NodeCpuList(m, node);
        tree->nodeCpuLists.emplace(node, out.localCpus);
        tree->pciFunctions.push_back(std::move(out));
    }
    return Patch(m, tree->pciFunctions, error);
}

}  // namespace zsim
