// The PCIe card scan: the driver lists chips, not cards, so the chips of a
// host are grouped into cards by the port above them in the PCI tree (the
// card key), and each card gets an id computed from that port's address
// until the slot numbering renames it.
//
// The tree is read from sysfs directly: no shell pipeline, nothing the
// environment could change but the tree itself.
#include "board/pcie_scan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "boundsafe.h"
#include "drvvsmi_host.h"
#include "seam/sysroot.h"
#include "vcmi_device.h"
#include "vcmi_env.h"
#include "vcmi_init.h"
#include "core/vcmi_internal.h"
#include "vcmi_npu.h"
#include "vcmi_file.h"

namespace {

// Builds the card table from the PCI tree. vcmi_init_for_card gets path lines from
// vcmi_save_pcie_info, finds the line that ends in each chip's address, takes the card key and
// parent port from the components above it, and PlaceChip adds the chip to a matching or new card.
// A second walk then counts faulty chips, which needs the finished cards. The steps share
// g_board_details; chip kind, board id and chip_num_in_one_card must be set before the scan, since
// they steer grouping and ids.
constexpr int kBoardQueryConflict = 87;
// On this board vcmi_calc_card_id divides the device number when asked to group.
constexpr int kGroupedBoardId = 200;
constexpr size_t kAddressLen = 12;   // "dddd:bb:dd.f"
constexpr int kMaxTreeDepth = 64;    // sysfs has no cycles without links; a guard all the same
constexpr size_t kComponentMax = 511;

// Written out by character range, so the result does not depend on the locale.
bool IsHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "dddd:bb:dd.f" at p (at least 12 characters readable).
bool IsAddressAt(const char *p)
{
    static constexpr char kShape[] = "xxxx:xx:xx.x";
    // Stops at the first mismatch, and a terminator matches neither a digit nor a separator, so
    // text that ends early is not read past its end.
    for (size_t i = 0; i < kAddressLen; ++i) {
        if (kShape[i] == 'x' ? !IsHex(p[i]) : p[i] != kShape[i]) {
            return false;
        }
    }
    return true;
}

// The length test keeps out longer directory names that merely begin with an address.
bool IsAddressName(const char *name)
{
    return std::strlen(name) == kAddressLen && IsAddressAt(name);
}

// Position of the first "pci" + four hex digits + ':' (a root bus), or npos.
size_t FindRootBus(const std::string &path, size_t from = 0)
{
    for (size_t i = path.find("pci", from); i != std::string::npos; i = path.find("pci", i + 1)) {
        // The pattern is 8 characters long, so the size test covers path[i + 7]. In
        // "/sys/devices/pci0000:3a/0000:3a:00.0" the match is at 13. A "pci" without the digits is
        // passed over and the search goes on one character later.
        if (i + 8 <= path.size() && IsHex(path[i + 3]) && IsHex(path[i + 4]) && IsHex(path[i + 5]) &&
            IsHex(path[i + 6]) && path[i + 7] == ':') {
            return i;
        }
    }
    return std::string::npos;
}

// A function behind a bridge (or another function): two addresses in a row.
bool HasTwoAddressesInARow(const std::string &path)
{
    // Two addresses and the slash between them take 25 characters; the bound keeps both checks
    // within the string.
    for (size_t i = 0; i + 2 * kAddressLen + 1 <= path.size(); ++i) {
        if (IsAddressAt(path.c_str() + i) && path[i + kAddressLen] == '/' &&
            IsAddressAt(path.c_str() + i + kAddressLen + 1)) {
            return true;
        }
    }
    return false;
}

// The chain of addresses below the root bus: what follows "pciDDDD:" up to
// the next root bus, less its first component (the rest of the bus name).
std::string ChainBelowRootBus(const std::string &path)
{
    size_t start = FindRootBus(path);
    if (start == std::string::npos) {
        return std::string();
    }
    // Skips the 8 characters of "pci0000:". From
    // "/sys/devices/pci0000:3a/0000:3a:00.0/0000:3b:00.0" this leaves
    // "3a/0000:3a:00.0/0000:3b:00.0", and cutting at the first slash gives
    // "0000:3a:00.0/0000:3b:00.0".
    start += 8;
    size_t end = FindRootBus(path, start);
    std::string rest = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t slash = rest.find('/');
    return slash == std::string::npos ? rest : rest.substr(slash + 1);
}

// Every directory named like a PCI address below `dir`, by host path; links
// are not followed.
void Walk(const std::string &sysDir, const std::string &hostDir, int depth, std::vector<std::string> *found)
{
    if (depth > kMaxTreeDepth) {
        return;
    }
    DIR *d = opendir(sysDir.c_str());
    // A directory that can not be opened is skipped with what lies below it, and the walk goes on
    // elsewhere.
    if (d == nullptr) {
        return;
    }
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) {
            continue;
        }
        bool isDir = e->d_type == DT_DIR;
        // Some file systems do not report the type in readdir. lstat is used rather than stat so
        // that a link to a directory is still not followed.
        if (e->d_type == DT_UNKNOWN) {
            struct stat st;
            isDir = lstat((sysDir + "/" + e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (isDir) {
            names.emplace_back(e->d_name);
        }
    }
    // The names were collected first so that the directory is closed before the recursion;
    // otherwise a descriptor would stay open for each level.
    closedir(d);
    // readdir gives no fixed order. Sorting makes the list, and with it the order in which cards
    // enter the table, the same for the same tree.
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        std::string host = hostDir + "/" + n;
        if (IsAddressName(n.c_str())) {
            // A function is recorded before the ones below it, and the walk descends into other
            // directories too, since addresses may lie under them.
            found->push_back(host);
        }
        Walk(sysDir + "/" + n, host, depth + 1, found);
    }
}

// Host paths of every PCI function under /sys/devices; false when the tree
// can not be read.
bool ListFunctionDirs(std::vector<std::string> *paths)
{
    std::string root = zentra::SysPath("/sys/devices");
    struct stat st;
    if (root.empty() || stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return false;
    }
    // The walk reads from the mapped root but records paths under /sys/devices, so later steps see
    // the same text wherever the tree is mapped. Results are appended to paths.
    Walk(root, "/sys/devices", 0, paths);
    return true;
}

// The chip's PCIe identity as the scan needs it.
struct ScanChip {
    // usable means the driver gave an address that could be formatted; found means a path line
    // ended in that address, whether or not the chip reached a card.
    int logicId;
    bool usable;
    struct vsmi_pcie_info_v2 pcie;
    char address[VCMI_PCIE_TEXT_LEN];
    bool found;
};

int CopyText(char *dst, size_t dstSize, const char *src)
{
    int rc = strcpy_s(dst, dstSize, src);
    if (rc != 0) {
        VCMI_LOG_ERR("call memcpy_s failed.%d.", rc);
    }
    return rc;
}

// Device record of a chip that the scan placed on a card. Without its
// physical id the record keeps the logic id alone.
int FillDevice(vcmi_device_record *dev, int chipSlot, const ScanChip &chip, const char *parent, bool *phyOk)
{
    // The record is cleared first, so a failed physical id lookup leaves pcie_addr and parent_port
    // empty. IsChipOfCard can not recognise such a chip by its address.
    std::memset(dev, 0, sizeof(*dev));
    dev->chip_slot = chipSlot;
    dev->logic_id = static_cast<unsigned int>(chip.logicId);
    unsigned int phyId = 0;
    int ret = vsmi_get_phyid_from_logicid(static_cast<unsigned int>(chip.logicId), &phyId);
    if (ret != 0) {
        VCMI_LOG_ERR("vsmi_get_phyid_from_logicid failed. err is %d.", ret);
        *phyOk = false;
        return vcmi_vsmi_errcode_convert(ret);
    }
    *phyOk = true;
    dev->phy_id = phyId;
    (void)CopyText(dev->pcie_addr, sizeof(dev->pcie_addr), chip.address);
    (void)CopyText(dev->parent_port, sizeof(dev->parent_port), parent);
    return VCMI_OK;
}

// Cards of switchless boards are matched by id, where CRANE uses the slot number as the id; the
// others are matched by the key text. The result points into the shared table, or is nullptr when
// the chip needs a new card.
vcmi_card_record *FindScanCard(bool switchless, int cardId, int slotId, const char *key)
{
    vcmi_board_details &t = g_board_details;
    for (int i = 0; i < t.card_count && i < VCMI_MAX_CARD_NUM; ++i) {
        vcmi_card_record &card = t.cards[i];
        if (switchless) {
            if (card.card_id == (vcmi_chip_is_crane() ? slotId : cardId)) {
                return &card;
            }
        } else if (std::strcmp(card.card_key, key) == 0) {
            return &card;
        }
    }
    return nullptr;
}

void PlaceChip(const ScanChip &chip, const char *key, const char *parent, const struct vsmi_board_info &board)
{
    vcmi_board_details &t = g_board_details;
    bool switchless = vcmi_is_switchless_card() != 0;
    int cardId = 0;
    // A key shorter than an address, such as the empty one from too few levels, gives no id; the
    // chip's bus number then stands in for it.
    if (vcmi_calc_card_id(key, &cardId, switchless ? 1 : 0) != VCMI_OK) {
        cardId = static_cast<int>(chip.pcie.bdf_busid);
    }
    int slotId = static_cast<int>(board.slot_id);
    vcmi_card_record *card = FindScanCard(switchless, cardId, slotId, key);
    bool phyOk = false;
    if (card != nullptr) {
        // The limit is tested before chip_count is raised, so a chip too many is logged and
        // dropped without changing the card.
        if (card->chip_count >= VCMI_MAX_CHIP_NUM_IN_CARD) {
            VCMI_LOG_ERR("card %d has %d chips already; chip %d left out.", card->card_id, card->chip_count,
                         chip.logicId);
            return;
        }
        vcmi_device_record *dev = &card->devices[card->chip_count++];
        // Positions are symbolic at this stage. vcmi_flush_device_id later replaces them with
        // device ids, once the number of chips is final.
        card->elabel_pos = VCMI_POS_MCU;
        card->board_id_pos = VCMI_POS_MCU;
        int ret = FillDevice(dev, slotId, chip, parent, &phyOk);
        if (!phyOk) {
            VCMI_LOG_ERR("vcmi_init_card_info_for_exist. ret is %d.", ret);
        }
        return;
    }
    if (t.card_count >= VCMI_MAX_CARD_NUM) {
        VCMI_LOG_ERR("the card table is full; chip %d left out.", chip.logicId);
        return;
    }
    // The slot is counted as used before it is filled, so the card stays in the table even when
    // the physical id lookup below fails.
    card = &t.cards[t.card_count++];
    std::memset(card, 0, sizeof(*card));
    card->card_id = vcmi_chip_is_crane() ? slotId : cardId;
    card->slot_id = vcmi_chip_is_crane() ? slotId : -1;
    card->chip_count = 1;
    // Set to -1 until vcmi_flush_device_id works the ids out from the chip count, which may still
    // grow as further chips are placed.
    card->mcu_id = -1;
    card->cpu_id = -1;
    card->elabel_pos = VCMI_POS_MCU;
    card->board_id_pos = VCMI_POS_MCU;
    static_assert(sizeof(chip.pcie) == VCMI_PCIE_INFO_LEN, "the card keeps one whole version-2 record");
    (void)memcpy_s(card->pcie_info, sizeof(card->pcie_info), &chip.pcie, sizeof(chip.pcie));
    int chipSlot = vcmi_chip_is_heron() ? 0 : slotId;
    int ret = FillDevice(&card->devices[0], chipSlot, chip, parent, &phyOk);
    if (!phyOk) {
        VCMI_LOG_ERR("vcmi_init_card_info_for_new. ret is %d.", ret);
        // The return leaves card_key empty, and CountFaultyChips passes over cards without a key.
        return;
    }
    (void)CopyText(card->card_key, sizeof(card->card_key), key);
}

// The component `up` levels above the last one of a '/'-separated line.
bool ComponentAbove(const std::vector<std::string> &parts, int up, std::string *out)
{
    // Level 0 is the last component. With three parts, level 2 is the first one, and level 3 gives
    // false and an empty string.
    if (up < 0 || static_cast<size_t>(up) >= parts.size()) {
        out->clear();
        return false;
    }
    *out = parts[parts.size() - 1 - static_cast<size_t>(up)];
    return true;
}

// Splits at slashes, drops one leading slash and stops at a newline. The part after the last slash
// is added even when empty, so the result has at least one element. Characters past kComponentMax
// in a component are dropped.
std::vector<std::string> SplitPath(const char *line)
{
    std::vector<std::string> parts;
    const char *p = line;
    if (*p == '/') {
        ++p;
    }
    std::string cur;
    for (; *p != '\0' && *p != '\n'; ++p) {
        if (*p == '/') {
            parts.push_back(cur);
            cur.clear();
        } else if (cur.size() < kComponentMax) {
            cur += *p;
        }
    }
    parts.push_back(cur);
    return parts;
}

// Faulty chips of a card: functions of the chips' vendor below the card key
// that the driver did not list (a chip that dropped off the driver still
// answers on the bus).
bool ReadVendor(const std::string &hostDir, unsigned int *vendor)
{
    std::string path = zentra::SysPath(hostDir + "/vendor");
    FILE *f = path.empty() ? nullptr : vcmi_fopen_regular(path.c_str());
    if (f == nullptr) {
        return false;
    }
    // %x also takes the 0x prefix with which sysfs writes the number.
    bool ok = std::fscanf(f, "%x", vendor) == 1;
    std::fclose(f);
    return ok;
}

// A plain text comparison: it works because chip addresses are formatted in the lower-case,
// zero-padded form that sysfs uses for directory names.
bool IsChipOfCard(const vcmi_card_record &card, const std::string &address)
{
    for (int d = 0; d < card.chip_count && d < VCMI_MAX_CHIP_NUM_IN_CARD; ++d) {
        if (address == card.devices[d].pcie_addr) {
            return true;
        }
    }
    return false;
}

void CountFaultyChips(const std::vector<std::string> &hostPaths)
{
    vcmi_board_details &t = g_board_details;
    for (int i = 0; i < t.card_count && i < VCMI_MAX_CARD_NUM; ++i) {
        vcmi_card_record &card = t.cards[i];
        // Reset first, so that a repeated count does not add to the former one.
        card.fault_device_count = 0;
        if (card.card_key[0] == '\0') {
            continue;
        }
        // The slashes on both sides make the key match a whole component, and the trailing one
        // leaves out the key's own directory.
        const std::string key = std::string("/") + card.card_key + "/";
        for (const std::string &path : hostPaths) {
            size_t at = path.find(key);
            if (at == std::string::npos) {
                continue;
            }
            int below = 0;
            (void)vcmi_count_substr(path.c_str() + at + key.size() - 1, "/", &below);
            std::string address = path.substr(path.rfind('/') + 1);
            unsigned int vendor = 0;
            // The vendor file is opened last, after the cheaper tests. A function whose vendor can
            // not be read is not counted.
            if (below > 0 && !IsChipOfCard(card, address) && ReadVendor(path, &vendor) &&
                vendor == VCMI_CHIP_PCI_VENDOR_ID) {
                ++card.fault_device_count;
            }
        }
    }
}

}  // namespace

// Gives one line per candidate function, each ending in the function's own address. In a virtual
// machine or container these are full paths that contain a root bus; elsewhere they are chains
// below the root bus, and just for functions that sit behind another one.
int vcmi_save_pcie_info(std::vector<std::string> *lines)
{
    if (lines == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    lines->clear();
    std::vector<std::string> paths;
    if (!ListFunctionDirs(&paths)) {
        VCMI_LOG_ERR("Failed to run the find pcie command on the popen.\n");
        return VCMI_ERR_INTERNAL;
    }
    bool fullPaths = vcmi_get_vm_flag() != 0 || vcmi_get_container_flag() != 0;
    for (const std::string &p : paths) {
        if (fullPaths) {
            if (FindRootBus(p) != std::string::npos) {
                lines->push_back(p);
            }
        } else if (HasTwoAddressesInARow(p)) {
            std::string chain = ChainBelowRootBus(p);
            if (!chain.empty()) {
                lines->push_back(chain);
            }
        }
    }
    return VCMI_OK;
}

extern "C" {

int vcmi_count_substr(const char *text, const char *pattern, int *count)
{
    // An empty pattern is refused because the search would match without moving on and the loop
    // would not end.
    if (text == nullptr || pattern == nullptr || count == nullptr || *pattern == '\0') {
        return VCMI_ERR_INVALID_PARA;
    }
    int n = 0;
    size_t len = std::strlen(pattern);
    // Goes on after the whole match, so overlaps are not counted: "aa" occurs twice in "aaaa".
    for (const char *p = std::strstr(text, pattern); p != nullptr; p = std::strstr(p + len, pattern)) {
        ++n;
    }
    *count = n;
    return VCMI_OK;
}

// Reads length hex digits at position: for "0000:3b:00.0", position 5 and length 2 give 0x3b,
// which is 59. id is written only on success.
int vcmi_trans_pcie_common_id(const char *text, size_t length, size_t position, unsigned int *id)
{
    if (text == nullptr || id == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    char buf[12];
    // At most 11 digits fit beside the terminator, and the text must reach to the end of the
    // field; strnlen stops there, so longer text is not scanned in full.
    if (length >= sizeof(buf) || strnlen(text, position + length) < position + length ||
        memcpy_s(buf, sizeof(buf) - 1, text + position, length) != 0) {
        VCMI_LOG_ERR("call memcpy_s failed.%d.", VCMI_ERR_SECURE_FUNC);
        return VCMI_ERR_SECURE_FUNC;
    }
    buf[length] = '\0';
    unsigned int value = 0;
    if (sscanf_s(buf, "%x", &value) != 1) {
        VCMI_LOG_ERR("common_curr call sscanf_s failed.%d.", VCMI_ERR_SECURE_FUNC);
        return VCMI_ERR_SECURE_FUNC;
    }
    *id = value;
    return VCMI_OK;
}

// Folds an address into one number: "0000:3b:00.0" gives 59 * 256 = 15104. The steps of 8 for the
// device leave room for the function, 0 to 7.
int vcmi_calc_card_id(const char *address, int *card_id, int grouped)
{
    if (address == nullptr || card_id == nullptr || std::strlen(address) < kAddressLen) {
        return VCMI_ERR_INVALID_PARA;
    }
    struct Field {
        size_t position;
        size_t length;
    };
    // Domain, bus, device and function; the gaps between the fields are the separators.
    static constexpr Field kFields[] = {{0, 4}, {5, 2}, {8, 2}, {11, 1}};
    unsigned int v[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < 4; ++i) {
        int ret = vcmi_trans_pcie_common_id(address, kFields[i].length, kFields[i].position, &v[i]);
        if (ret != VCMI_OK) {
            VCMI_LOG_ERR("vcmi_trans_pcie_common_id failed.%d", ret);
            return ret;
        }
    }
    int perCard = g_board_details.chip_num_in_one_card;
    // A zero is refused even when no grouping is asked for, so chip_num_in_one_card must be set
    // before the first id is computed.
    if (perCard == 0) {
        VCMI_LOG_ERR("chip_num_in_one_card is zero.");
        return VCMI_ERR_INTERNAL;
    }
    unsigned int device = v[2];
    if (grouped != 0 && g_board_details.board_id == kGroupedBoardId && perCard > 0) {
        // Neighbouring devices fold into one card: with 4 chips per card, devices 4 to 7 become 1,
        // so "0000:3b:05.0" gives 15104 + 8 = 15112 instead of 15144.
        device /= static_cast<unsigned int>(perCard);
    }
    *card_id = static_cast<int>(v[0] * 65536U + v[1] * 256U + device * 8U + v[3]);
    return VCMI_OK;
}

// For the line "0000:3a:00.0/0000:3b:00.0/0000:3c:08.0/0000:3d:00.0" and chip "0000:3d:00.0",
// parent level 1 gives "0000:3c:08.0" and key level 2 gives "0000:3b:00.0". A line of another chip
// returns VCMI_ERR_INTERNAL without a log entry, as callers try many lines.
int vcmi_get_pcie_before_info(const char *line, const char *chip_address, int key_level, int parent_level,
                              char *key, size_t key_len, char *parent, size_t parent_len, int *found)
{
    if (line == nullptr || chip_address == nullptr || key == nullptr || parent == nullptr || found == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    std::vector<std::string> parts = SplitPath(line);
    // The chip must be the function the line ends in: an address met higher
    // up is a bridge, and keys taken from it would be wrong.
    if (parts.empty() || parts.back() != chip_address) {
        return VCMI_ERR_INTERNAL;
    }
    std::string keyText;
    std::string parentText;
    (void)ComponentAbove(parts, key_level, &keyText);  // too few levels: an empty key
    (void)ComponentAbove(parts, parent_level, &parentText);
    if (strcpy_s(key, key_len, keyText.c_str()) != 0 || strcpy_s(parent, parent_len, parentText.c_str()) != 0) {
        VCMI_LOG_ERR("call strcpy_s failed.%d.", VCMI_ERR_SECURE_FUNC);
        return VCMI_ERR_SECURE_FUNC;
    }
    // Raises the caller's running total rather than setting a flag, so it must be initialised by
    // the caller.
    ++*found;
    return VCMI_OK;
}

// Cards are added to those the table already holds, since card_count is not reset here. Failing
// chips are left out one by one; bad arguments or an unreadable tree end the scan with an error.
int vcmi_init_for_card(const int *logic_id_list, int count)
{
    if (logic_id_list == nullptr || count < 0) {
        return VCMI_ERR_INVALID_PARA;
    }
    vcmi_board_details &t = g_board_details;
    t.device_count = count;
    std::vector<std::string> lines;
    int ret = vcmi_save_pcie_info(&lines);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_save_pcie_info. ret is %d", ret);
        VCMI_LOG_ERR("vcmi_get_card_id_from_bus_id failed. ret is %d", ret);
        return ret;
    }

    // Each chip's address once; a chip the driver can not place is left out.
    std::vector<ScanChip> chips(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        ScanChip &c = chips[static_cast<size_t>(i)];
        std::memset(&c, 0, sizeof(c));
        c.logicId = logic_id_list[i];
        // A failure leaves usable false, so the chip takes no part in the matching below.
        int rc = vsmi_get_pcie_info_v2(c.logicId, &c.pcie);
        if (rc != 0) {
            VCMI_LOG_INFO("vsmi_get_pcie_info failed.%d. %s %d %s.", rc, "Get chip", c.logicId,
                          "PCIE information failed");
            continue;
        }
        if (VcmiFormat(c.address, sizeof(c.address), "%04x:%02x:%02x.%1x", c.pcie.domain, c.pcie.bdf_busid,
                       c.pcie.bdf_deviceid, c.pcie.bdf_funcid) != 0) {
            VCMI_LOG_ERR("call sprintf_s failed.%d", VCMI_ERR_SECURE_FUNC);
            continue;
        }
        c.usable = true;
    }

    bool vm = vcmi_get_vm_flag() != 0;
    // In a virtual machine key and parent are the chip's own address. Without a switch the key is
    // the port right above the chip; otherwise it lies two levels up, so chips behind the same
    // switch share it.
    int keyLevel = vm ? 0 : (vcmi_is_switchless_card() ? 1 : 2);
    int parentLevel = vm ? 0 : 1;
    int found = 0;
    // Lines form the outer loop, so cards enter the table in tree order, not in the order of
    // logic_id_list. The search ends early once as many chips are matched as were listed.
    for (size_t l = 0; l < lines.size() && found < count; ++l) {
        for (ScanChip &chip : chips) {
            if (!chip.usable || chip.found) {
                continue;
            }
            char key[VCMI_PCIE_TEXT_LEN];
            char parent[VCMI_PCIE_TEXT_LEN];
            if (vcmi_get_pcie_before_info(lines[l].c_str(), chip.address, keyLevel, parentLevel, key, sizeof(key),
                                          parent, sizeof(parent), &found) != VCMI_OK) {
                continue;
            }
            // Set before the board query, so a chip whose query fails is not tried again on a
            // later line.
            chip.found = true;
            struct vsmi_board_info board;
            std::memset(&board, 0, sizeof(board));
            int rc = vsmi_get_board_info(chip.logicId, &board);
            if (rc != 0) {
                // This one code is skipped without a log entry; the chip is left out of the table
                // either way.
                if (rc != kBoardQueryConflict) {
                    VCMI_LOG_ERR("vsmi_get_board_info failed.%d. %s %d %s.", rc, "get chip", chip.logicId,
                                 "board information failed. Reboot OS to repair if necessary");
                }
                continue;
            }
            PlaceChip(chip, key, parent, board);
        }
    }

    // In a virtual machine a card is one chip: nothing lies below its key.
    std::vector<std::string> hostPaths;
    // A failed second listing is only logged: the cards are already placed, and the scan still
    // returns VCMI_OK.
    if (!ListFunctionDirs(&hostPaths)) {
        VCMI_LOG_ERR("call vcmi_save_pcie_info. ret is %d", VCMI_ERR_INTERNAL);
    } else if (!vm) {
        CountFaultyChips(hostPaths);
    }

    // vcmi_flush_device_id reads mcu_flag to decide whether a card has an MCU id, so the scan has
    // to come before it. The FINCH board 200 gets none, and LARK cards depend on whether this is a
    // physical machine.
    if (vcmi_is_finch_board_200()) {
        t.mcu_flag = 0;
    } else if (vcmi_chip_is_lark()) {
        t.mcu_flag = vcmi_is_physical_machine();
    } else {
        t.mcu_flag = 1;
    }
    t.npu_flag = 1;
    t.mcu_via_npu = 1;
    return VCMI_OK;
}

}  // extern "C"
