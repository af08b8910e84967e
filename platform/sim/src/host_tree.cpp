/*
 * Turns a machine description into a directory tree that stands in for a host's sysfs,
 * /proc/bus/pci, device nodes and dmidecode. HostTreeOf builds the plan: it collects the chain of
 * PCI addresses above each chip, invents root ports where no bridges are described, and derives
 * directories, vendor files and the slot table from those chains. WriteHostTree asks for that plan
 * first, then puts it on disk under a root of its own, directories before the files and links that
 * live in them.
 */
#include "sim/host_tree.h"

#include "host_pci.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace zsim {

namespace {

// One chip's place in the tree: the bridges above it and itself.
struct ChipPath {
    int logicId;
    std::string group;  // its machine card, or the chip alone
    std::vector<std::string> chain;
};

// Goes through the number, not the raw text, so "card = 0x2" and "card = 2" both give "2", the
// form a card id is looked up by. A chip without a card gives "chip 5", whose blank keeps it apart
// from card ids.
std::string GroupOf(const Machine &m, int logicId)
{
    const Section *chip = m.Chip(logicId);
    const std::string *card = chip != nullptr ? chip->Get("card") : nullptr;
    auto n = card != nullptr ? ParseInt(*card) : std::nullopt;
    return n ? std::to_string(*n) : "chip " + std::to_string(logicId);
}

// The result is false in both cases, so a bool function can end with `return Fail(...)`; `error`
// may be null.
bool Fail(std::string *error, const std::string &text)
{
    if (error != nullptr) {
        *error = text;
    }
    return false;
}

// Inside single quotes the shell takes each character as it is and has no escape for a quote, so a
// quote closes the string, adds an escaped one and opens it again: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string &s)
{
    std::string out = "'";
    for (char c : s) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

void SlotRecord(std::string &out, int index, long long slot, const std::string &address)
{
    char handle[16];
    // Handles count up from 0x0900, so the third record (index 2) gets 0x0902.
    std::snprintf(handle, sizeof(handle), "0x%04X", 0x0900 + index);
    out += "Handle " + std::string(handle) + ", DMI type 9, 17 bytes\n";
    out += "System Slot Information\n";
    out += "\tDesignation: PCIe Slot " + std::to_string(slot) + "\n";
    out += "\tType: x16 PCI Express 4\n";
    out += "\tCurrent Usage: In Use\n";
    out += "\tLength: Long\n";
    out += "\tID: " + std::to_string(slot) + "\n";
    out += "\tCharacteristics:\n\t\t3.3 V is provided\n\t\tPME signal is supported\n";
    out += "\tBus Address: " + address + "\n\n";
}

// The sysfs directory of the function at the end of `chain`.
std::string DirOf(const std::vector<std::string> &chain)
{
    // The chain must not be empty and its first entry must parse, as the result is used without a
    // test. {"0000:00:01.0", "0000:01:00.0"} gives
    // /sys/devices/pci0000:00/0000:00:01.0/0000:01:00.0; the bus in the top directory is the root
    // port's.
    PciAddress top = *ParseAddress(chain.front());
    char rootBus[32];
    std::snprintf(rootBus, sizeof(rootBus), "pci%04x:%02x", top.domain, top.bus);
    std::string dir = "/sys/devices/" + std::string(rootBus);
    for (const std::string &c : chain) {
        dir += "/" + c;
    }
    return dir;
}

std::optional<std::string> VendorText(const Machine &m, int logicId)
{
    const std::string *v = m.ChipValue(logicId, "pci_vendor");
    auto n = v != nullptr ? ParseInt(*v) : std::nullopt;
    if (!n) {
        return std::nullopt;
    }
    char buf[16];
    // The mask keeps the low 16 bits, so the text has exactly four hex digits: 4660 gives 0x1234
    // and -1 gives 0xffff.
    std::snprintf(buf, sizeof(buf), "0x%04llx\n", static_cast<unsigned long long>(*n) & 0xffffULL);
    return std::string(buf);
}

bool WriteFile(const std::string &path, const std::string &content, std::string *error)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
    // Closing flushes the buffer, so a write that fails only at that point still shows in the
    // stream state tested next.
    f.close();
    return f ? true : Fail(error, path + ": can not be written");
}

// The files of each function, its link in the flat list (relative, as sysfs
// has it) and the CPU lists of the nodes.
bool WritePciFunctions(const HostTree &tree, const std::string &root, std::string *error)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const std::string list = root + "/sys/bus/pci/devices";
    fs::create_directories(list, ec);
    for (const PciFunction &f : tree.pciFunctions) {
        const std::string dir = root + f.dir;
        fs::create_directories(dir, ec);
        if (!WriteFile(dir + "/config", f.config, error) ||
            !WriteFile(dir + "/numa_node", std::to_string(f.numaNode) + "\n", error) ||
            !WriteFile(dir + "/local_cpulist", f.localCpus + "\n", error)) {
            return false;
        }
        // The link sits in /sys/bus/pci/devices, so three steps up lead to /sys, and substr(4)
        // cuts "/sys" off the directory to leave "/devices/...". A link that already exists is an
        // error here, so the list has to be emptied beforehand, as WriteHostTree does.
        fs::create_directory_symlink("../../.." + f.dir.substr(4), list + "/" + f.address, ec);
        if (ec) {
            return Fail(error, list + "/" + f.address + ": " + ec.message());
        }
        // The same space as the kernel's per-bus device file ("dddd:bb/dd.f"),
        // through which resets write the parent port's link control.
        const size_t colon = f.address.rfind(':');
        // "0000:01:00.0" splits at its last colon into the directory "0000:01" and the file
        // "00.0".
        const std::string busDir = root + "/proc/bus/pci/" + f.address.substr(0, colon);
        fs::create_directories(busDir, ec);
        if (!WriteFile(busDir + "/" + f.address.substr(colon + 1), f.config, error)) {
            return false;
        }
    }
    for (const auto &[node, cpus] : tree.nodeCpuLists) {
        const std::string dir = root + "/sys/devices/system/node/node" + std::to_string(node);
        fs::create_directories(dir, ec);
        if (!WriteFile(dir + "/cpulist", cpus + "\n", error)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The order of the passes matters. All described addresses must be in `taken` before the first
// root port is picked, or an invented port could collide with a bridge that a later chip names.
// The chains must then be complete before directories, lost chips and slots are derived from them.
std::optional<HostTree> HostTreeOf(const Machine &m, std::string *error)
{
    std::string err;
    std::set<std::string> taken;
    std::vector<ChipPath> paths;
    // Chips, and the bridges that descriptions name, own their addresses.
    for (int id : m.ChipIds()) {
        const std::string *addr = m.ChipValue(id, "pci_address");
        if (addr == nullptr) {
            continue;
        }
        auto a = ParseAddress(*addr);
        if (!a) {
            Fail(error, m.Name() + ": [chip " + std::to_string(id) + "] pci_address: not dddd:bb:dd.f");
            return std::nullopt;
        }
        ChipPath p{id, GroupOf(m, id), {}};
        if (const std::string *bridges = m.ChipValue(id, "pci_bridges")) {
            for (const std::string &w : Words(*bridges)) {
                auto b = ParseAddress(w);
                if (!b) {
                    Fail(error, m.Name() + ": [chip " + std::to_string(id) + "] pci_bridges: \"" + w +
                                    "\" is not dddd:bb:dd.f");
                    return std::nullopt;
                }
                // Text() brings the address to one spelling, so the lookups in `taken` do not
                // depend on how the description wrote it.
                p.chain.push_back(b->Text());
                taken.insert(b->Text());
            }
        }
        p.chain.push_back(a->Text());
        taken.insert(a->Text());
        paths.push_back(p);
    }

    // Cards without a described tree get a root port of their own, in the
    // order their first chips appear.
    std::map<std::string, std::string> rootPorts;
    unsigned int next = 0;  // devices 1 to 31 of function 0 first, then the other functions
    for (ChipPath &p : paths) {
        // This tests for the key, not for its words: an empty pci_bridges also counts as
        // described, and the chip is then alone in its chain.
        if (m.ChipValue(p.logicId, "pci_bridges") != nullptr) {
            continue;
        }
        auto it = rootPorts.find(p.group);
        if (it == rootPorts.end()) {
            PciAddress chip = *ParseAddress(p.chain.back());
            std::string port;
            // The counter runs from 0 to 247 over 31 devices times 8 functions: 0 is 00:01.0, 30
            // is 00:1f.0 and 31 is 00:01.1. Device 0 is not given out.
            for (; next < 31 * 8; ++next) {
                PciAddress r{chip.domain, 0, next % 31 + 1, next / 31};
                if (taken.count(r.Text()) == 0) {
                    port = r.Text();
                    break;
                }
            }
            if (port.empty()) {
                Fail(error, m.Name() + ": no free root port address on bus 00");
                return std::nullopt;
            }
            ++next;
            taken.insert(port);
            it = rootPorts.emplace(p.group, port).first;
        }
        p.chain.insert(p.chain.begin(), it->second);
    }

    HostTree tree;
    std::vector<PciPlace> places;
    // Holds pointers into `paths`, which must not grow or be reordered from here on.
    std::map<std::string, const ChipPath *> firstOfGroup;
    for (const ChipPath &p : paths) {
        places.push_back(PciPlace{p.chain, p.logicId, true});
        firstOfGroup.emplace(p.group, &p);
        std::string dir = DirOf(p.chain);
        tree.sysfsDirs.push_back(dir);
        if (auto vendor = VendorText(m, p.logicId)) {
            tree.sysfsFiles.emplace_back(dir + "/vendor", *vendor);
        }
    }
    for (const Section *card : m.All("card")) {
        const std::string *lost = card->Get("lost_chips");
        auto first = firstOfGroup.find(card->id);
        if (lost == nullptr || first == firstOfGroup.end()) {
            continue;
        }
        for (const std::string &w : Words(*lost)) {
            auto a = ParseAddress(w);
            if (!a) {
                Fail(error, m.Name() + ": [card " + card->id + "] lost_chips: \"" + w + "\" is not dddd:bb:dd.f");
                return std::nullopt;
            }
            // A lost chip is placed beside the card's first chip: the same bridges, with only the
            // last address replaced, and that chip's keys describe it.
            std::vector<std::string> chain = first->second->chain;
            chain.back() = a->Text();
            places.push_back(PciPlace{chain, first->second->logicId, true});
            std::string dir = DirOf(chain);
            tree.sysfsDirs.push_back(dir);
            if (auto vendor = VendorText(m, first->second->logicId)) {
                tree.sysfsFiles.emplace_back(dir + "/vendor", *vendor);
            }
        }
    }

    if (!AddPciFunctions(m, places, DirOf, &tree, error)) {
        return std::nullopt;
    }

    tree.slotTable = "# dmidecode 3.4\nGetting SMBIOS data from sysfs.\nSMBIOS 3.3.0 present.\n\n";
    // Counts the records written, not the cards, so a skipped card leaves no gap in the handles.
    int index = 0;
    for (const Section *card : m.All("card")) {
        const std::string *slotText = card->Get("slot");
        auto slot = slotText != nullptr ? ParseInt(*slotText) : std::nullopt;
        if (!slot) {
            continue;
        }
        std::string address;
        if (const std::string *given = card->Get("slot_address")) {
            address = *given;
        } else {
            auto first = firstOfGroup.find(card->id);
            if (first == firstOfGroup.end()) {
                continue;
            }
            const std::vector<std::string> &chain = first->second->chain;
            // The slot shows what sits right below the root port: in {port, chip} the chip, in
            // {port, bridge, chip} the bridge. A chain of one entry has only the chip.
            address = chain.size() >= 2 ? chain[1] : chain[0];
        }
        SlotRecord(tree.slotTable, index++, *slot, address);
    }

    if (const Section *cfg = m.Find("board_cfg")) {
        std::string text;
        for (const auto &[key, value] : cfg->keys) {
            text += key + "=" + value + "\n";
        }
        tree.boardCfg = text;
    }
    return tree;
}

bool WriteHostTree(const Machine &m, const std::string &root, std::string *error)
{
    namespace fs = std::filesystem;
    // The removals below are recursive, and with an empty root or "/" they would hit the real /sys
    // and /proc. The path is normalised first, so "/tmp/.." is refused as well.
    if (root.empty() || fs::path(root).lexically_normal() == fs::path("/")) {
        return Fail(error, "the host tree needs a directory of its own, not \"" + root + "\"");
    }
    // Planning comes before the removals, so a description that fails here leaves the tree on disk
    // as it was.
    auto tree = HostTreeOf(m, error);
    if (!tree) {
        return false;
    }
    std::error_code ec;
    // Functions of an earlier description would otherwise stay visible, and links left in the list
    // would make WritePciFunctions fail.
    fs::remove_all(root + "/sys/devices", ec);
    fs::remove_all(root + "/sys/bus/pci/devices", ec);
    fs::remove_all(root + "/proc/bus/pci", ec);
    for (const char *dir : {"/run", "/etc"}) {
        fs::create_directories(root + dir, ec);
    }
    for (const std::string &dir : tree->sysfsDirs) {
        fs::create_directories(root + dir, ec);
        if (ec) {
            return Fail(error, root + dir + ": " + ec.message());
        }
    }
    for (const auto &[path, content] : tree->sysfsFiles) {
        std::ofstream f(root + path, std::ios::binary | std::ios::trunc);
        f << content;
        if (!f) {
            return Fail(error, root + path + ": can not be written");
        }
    }

    if (!WritePciFunctions(*tree, root, error)) {
        return false;
    }

    const std::string dmidecode = root + "/usr/sbin/dmidecode";
    fs::create_directories(root + "/usr/sbin", ec);
    // Each run of the script appends its arguments to dmidecode.calls beside it and prints the
    // table. The table is an argument to '%s', so percent signs and backslashes in it come out
    // unchanged.
    std::ofstream script(dmidecode, std::ios::binary | std::ios::trunc);
    // Both lines are shell built-ins: the stand-in costs one process, as
    // the real program does.
    script << "#!/bin/sh\n# The slot table of the simulated machine.\necho \"$*\" >> "
           << ShellQuote(dmidecode + ".calls") << "\nprintf '%s' " << ShellQuote(tree->slotTable) << "\n";
    script.close();
    if (!script || chmod(dmidecode.c_str(), 0755) != 0) {
        return Fail(error, dmidecode + ": can not be written");
    }

    // A machine with a BMC shows its IPMI node; the simulated device library
    // answers on it (a host without the section has no BMC).
    if (m.Find("bmc") != nullptr && !fs::exists(root + "/dev/ipmi0", ec)) {
        fs::create_directories(root + "/dev", ec);
        if (!WriteFile(root + "/dev/ipmi0", "", error)) {
            return false;
        }
    }

    // The driver's node of each chip, named by its physical id, which the
    // tools look for before they name a chip by that id.
    for (int logic : m.ChipIds()) {
        auto phy = m.PhyIdOf(logic);
        const std::string node = root + "/dev/vantrel" + std::to_string(phy.value_or(logic));
        if (!fs::exists(node, ec)) {
            fs::create_directories(root + "/dev", ec);
            if (!WriteFile(node, "", error)) {
                return false;
            }
        }
    }

    // A machine with a fan controller shows its node, which holds the
    // controller's state (`mode`, `duty_ratio`, `output`) as the simulated
    // device library reads and writes it.
    if (const Section *fan = m.Find("fan"); fan != nullptr && !fs::exists(root + "/dev/pwm", ec)) {
        // Written only while the node is absent, so state stored there later outlives another run
        // on the same root.
        fs::create_directories(root + "/dev", ec);
        std::string state;
        for (const auto &[key, value] : fan->keys) {
            state += key + " = " + value + "\n";
        }
        if (!WriteFile(root + "/dev/pwm", state, error)) {
            return false;
        }
        // The board's data folder, where the tool remembers the fan choice.
        fs::create_directories(root + "/home/data", ec);
    }

    // A board whose CPU tells its die id through physical memory: the host
    // tree's /dev/mem is a sparse file with the id's words (32-bit, little
    // endian) at the address the library maps.
    if (const Section *cpu = m.Find("cpu"); cpu != nullptr && cpu->Get("die_id") != nullptr) {
        constexpr std::streamoff kDieIdAddress = 0x12020400;
        constexpr std::streamoff kPage = 4096;
        std::string words;
        std::istringstream in(*cpu->Get("die_id"));
        for (std::string w; in >> w;) {
            // Base 0 accepts hex with 0x as well as decimal; 0x12345678 becomes the bytes 78 56 34
            // 12.
            unsigned long v = std::strtoul(w.c_str(), nullptr, 0);
            for (int b = 0; b < 4; ++b) {
                words += static_cast<char>((v >> (8 * b)) & 0xff);
            }
        }
        fs::create_directories(root + "/dev", ec);
        std::ofstream mem(root + "/dev/mem", std::ios::binary | std::ios::trunc);
        mem.seekp(kDieIdAddress);
        mem << words;
        // One byte at the end fixes the file's size: 0x12020400 / 4096 is page 0x12020, so it
        // lands at 0x12021fff. The page at the address and the one after it thus lie inside the
        // file; touching a mapped page past the end raises SIGBUS.
        mem.seekp((kDieIdAddress / kPage + 2) * kPage - 1);
        mem.put('\0');
        mem.close();
        if (!mem) {
            return Fail(error, root + "/dev/mem: can not be written");
        }
    }

    if (tree->boardCfg) {
        fs::create_directories(root + "/run", ec);
        std::ofstream cfg(root + "/run/board_cfg.ini", std::ios::binary | std::ios::trunc);
        cfg << *tree->boardCfg;
        cfg.close();
        if (!cfg) {
            return Fail(error, root + "/run/board_cfg.ini: can not be written");
        }
    }
    return true;
}

}  // namespace zsim
