// Card ids by PCIe slot: the ids operators type are the slot numbers printed
// on the host, as the firmware's slot table (dmidecode -t 9) or, on heron,
// egret and crane boards, the chips' own board records report them.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "boundsafe.h"
#include "seam/run.h"
#include "seam/sysroot.h"
#include "vcmi_device.h"
#include "vcmi_env.h"
#include "vcmi_init.h"
#include "core/vcmi_internal.h"
#include "vcmi_query.h"
#include "vcmi_records.h"

namespace {

// Gives each card the id of the slot it sits in. vcmi_pcie_slot_map_init drives the work and needs
// the board type and card table filled beforehand, because it rewrites card_id and slot_id in
// existing records. On heron, egret and crane the ids come from board queries made chip by chip;
// on other kinds the dmidecode text is parsed into this map, and a card takes the first entry
// whose bus address contains its key or a chip address. The map is shared state, also handed out
// by vcmi_get_pcie_slot_map.
struct vcmi_pcie_slot_map g_slotMap;

// Boards whose slot table names the chips themselves rather than the port
// above them.
bool SlotTableNamesChips()
{
    // Chip kind and board id count together: board 200 on lark gives true, while board 200 on
    // finch gives false and is matched by card_key.
    int board = g_board_details.board_id;
    if (vcmi_chip_is_lark()) {
        return board == 200;
    }
    if (vcmi_chip_is_finch()) {
        return board == 100 || board == 104 || board == 110 || board == 151 || board == 153;
    }
    return false;
}

// An empty text is in every entry: it names nothing.
bool EntryNames(const vcmi_pcie_slot_entry &e, const char *text)
{
    return text[0] != '\0' && std::strstr(e.bus_address, text) != nullptr;
}

bool EntryNamesCard(const vcmi_pcie_slot_entry &e, const vcmi_card_record &card)
{
    if (!SlotTableNamesChips()) {
        return EntryNames(e, card.card_key);
    }
    // One matching chip is enough to claim the entry for the whole card.
    for (int d = 0; d < card.chip_count && d < VCMI_MAX_CHIP_NUM_IN_CARD; ++d) {
        if (EntryNames(e, card.devices[d].pcie_addr)) {
            return true;
        }
    }
    return false;
}

int SlotFromBoardRecords()
{
    vcmi_board_details &t = g_board_details;
    for (int i = 0; i < t.card_count && i < VCMI_MAX_CARD_NUM; ++i) {
        vcmi_card_record &card = t.cards[i];
        int slot = -1;
        // The query is made with the card's current card_id, so both ids may be overwritten only
        // after it returns.
        int ret = vcmi_get_card_slot_from_board_info(&card, &slot);
        if (ret != VCMI_OK) {
            slot = -1;
            if (ret != VCMI_ERR_CONFLICT) {
                VCMI_LOG_ERR("vcmi_get_device_board_info failed. ret is %d.", ret);
            }
        }
        // A failed query leaves -1 in both ids, unlike the dmidecode path, where an unmatched card
        // keeps its card_id. The loop still goes on to the next card.
        card.card_id = slot;
        card.slot_id = slot;
    }
    return VCMI_OK;
}

int ReadSlotTable()
{
    std::string program = zentra::SysPath("/usr/sbin/dmidecode");
    zentra::RunOptions opts;
    opts.capture = true;  // standard error too, as "2>&1"
    zentra::RunResult r = zentra::Run({program, "-t9"}, opts);
    if (!r.started) {
        VCMI_LOG_ERR("Failed to run the dmidecode command on the popen.\n");
        VCMI_LOG_ERR("Call vcmi_init_pcie_slot_info failed. ret is %d.", VCMI_ERR_INTERNAL);
        return VCMI_ERR_INTERNAL;
    }
    // No output means an empty map, not an error; fmemopen may also refuse a size of zero.
    if (r.output.empty()) {
        return VCMI_OK;
    }
    // The stream reads straight from r.output, so the string must stay unchanged until fclose.
    FILE *stream = fmemopen(r.output.data(), r.output.size(), "r");
    if (stream == nullptr) {
        VCMI_LOG_ERR("Call vcmi_init_pcie_slot_info failed. ret is %d.", VCMI_ERR_INTERNAL);
        return VCMI_ERR_INTERNAL;
    }
    (void)vcmi_init_pcie_slot_info_from_dmidecode_info(stream);
    std::fclose(stream);
    return VCMI_OK;
}

enum class SlotNumber { Absent, Valid, Bad };

// The decimal number right after `label` in `line`, when the label is there:
// a slot id from 0 to INT_MAX; anything else (a sign, no digits, too large)
// is Bad and the slot is not used.
SlotNumber NumberAfter(const char *line, const char *label, int *out)
{
    const char *p = std::strstr(line, label);
    if (p == nullptr) {
        return SlotNumber::Absent;
    }
    p += std::strlen(label);
    // strtol would skip blanks and accept a sign, so the first character is checked here: "Slot 3"
    // is Bad for the label "Designation: Slot", "Slot3" gives 3.
    if (*p < '0' || *p > '9') {
        return SlotNumber::Bad;
    }
    // strtol sets errno on overflow but does not clear it on success, so an old value would make a
    // good number Bad.
    errno = 0;
    char *end = nullptr;
    long v = std::strtol(p, &end, 10);
    // Where long is wider than int, 2147483648 parses without an error and only the comparison
    // with INT_MAX rejects it.
    if (errno != 0 || v > INT_MAX) {
        return SlotNumber::Bad;
    }
    *out = static_cast<int>(v);
    return SlotNumber::Valid;
}

bool SlotKnown(int slot)
{
    for (int i = 0; i < g_slotMap.count; ++i) {
        if (g_slotMap.entries[i].slot == slot) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" {

const struct vcmi_pcie_slot_map *vcmi_get_pcie_slot_map(void)
{
    return &g_slotMap;
}

// Appends to the map without clearing it, and returns VCMI_OK even for a null stream. It
// alternates between two states: looking for a slot label, then looking for the bus address that
// closes that slot.
int vcmi_init_pcie_slot_info_from_dmidecode_info(FILE *stream)
{
    if (stream == nullptr) {
        return VCMI_OK;
    }
    // Tried in this order, and the first label present decides. "SLOT_" must precede "SLOT":
    // otherwise "SLOT_3" would match "SLOT", meet the underscore and be Bad instead of 3.
    static constexpr const char *kSlotLabels[] = {"Designation: Slot", "Designation: SLOT_", "Designation: SLOT"};
    static constexpr const char kBusLabel[] = "Bus Address: ";
    bool seekingBus = false;
    bool used = false;
    bool badSlot = false;
    int slot = 0;
    char line[VCMI_PCIE_TEXT_LEN];
    while (std::fgets(line, sizeof(line), stream) != nullptr) {
        // Tested in both states, since the usage line lies between the slot label and the bus
        // address.
        if (std::strstr(line, "Current Usage: In Use") != nullptr) {
            used = true;
        }
        if (!seekingBus) {
            SlotNumber found = NumberAfter(line, "ID: ", &slot);
            for (size_t i = 0; found == SlotNumber::Absent && i < std::size(kSlotLabels); ++i) {
                found = NumberAfter(line, kSlotLabels[i], &slot);
            }
            if (found != SlotNumber::Absent) {
                seekingBus = true;
                badSlot = found == SlotNumber::Bad;
                if (badSlot) {
                    VCMI_LOG_ERR("invalid slot id in line: %s", line);
                }
            }
            continue;
        }
        const char *bus = std::strstr(line, kBusLabel);
        if (bus == nullptr) {
            continue;
        }
        // The bus address ends the slot whether or not it is stored. An unused slot leaves here,
        // before its id is compared, so it can not block the same id on a slot in use.
        seekingBus = false;
        if (!used) {
            continue;
        }
        used = false;
        // A slot whose id can not be read, or that repeats an id already
        // taken, is left out: its card keeps the numbering of a card
        // without a slot, and the other slots still count.
        if (badSlot) {
            continue;
        }
        if (SlotKnown(slot)) {
            VCMI_LOG_ERR("slot id %d appears twice, slot at %s skipped.", slot, bus + sizeof(kBusLabel) - 1);
            continue;
        }
        if (g_slotMap.count >= VCMI_MAX_PCIE_SLOT_NUM) {
            continue;
        }
        std::string text(bus + sizeof(kBusLabel) - 1);
        // fgets returns no newline when a line is cut at the buffer size or ends the input; adding
        // one gives all stored texts the same ending.
        if (text.empty() || text.back() != '\n') {
            text += '\n';
        }
        vcmi_pcie_slot_entry &e = g_slotMap.entries[g_slotMap.count];
        if (text.size() >= sizeof(e.bus_address) || strcpy_s(e.bus_address, sizeof(e.bus_address), text.c_str()) != 0) {
            continue;
        }
        // The count grows only after the address was copied, so a text that does not fit leaves no
        // entry behind.
        e.slot = slot;
        ++g_slotMap.count;
    }
    return VCMI_OK;
}

int vcmi_get_card_slot_from_board_info(const struct vcmi_card_record *card, int *slot_id)
{
    if (card == nullptr || slot_id == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    int ret = VCMI_ERR_INTERNAL;
    for (int d = 0; d < card->chip_count && d < VCMI_MAX_CHIP_NUM_IN_CARD; ++d) {
        struct vcmi_board_info board;
        std::memset(&board, 0, sizeof(board));
        ret = vcmi_get_device_board_info(card->card_id, d, &board);
        if (ret == VCMI_OK && static_cast<int>(board.slot_id) != -1) {
            *slot_id = static_cast<int>(board.slot_id);
            return VCMI_OK;
        }
    }
    // The error is that of the last chip asked. If that chip answered but had no slot (-1), or the
    // card has no chips, the result is VCMI_ERR_INTERNAL.
    return ret == VCMI_OK ? VCMI_ERR_INTERNAL : ret;
}

int vcmi_pcie_slot_map_init(void)
{
    if (g_board_details.board_type != VCMI_INIT_MODE_CARD) {
        return VCMI_OK;
    }
    // Without this a second run would find its slot ids already in the map and skip them as
    // duplicates.
    std::memset(&g_slotMap, 0, sizeof(g_slotMap));
    if (vcmi_chip_is_heron() || vcmi_chip_is_egret() || vcmi_chip_is_crane()) {
        return SlotFromBoardRecords();
    }
    if (vcmi_get_vm_flag() != 0) {
        VCMI_LOG_ERR("running in VM, can't get slot info.");
    } else {
        int ret = ReadSlotTable();
        if (ret != VCMI_OK) {
            return ret;
        }
    }
    vcmi_board_details &t = g_board_details;
    for (int i = 0; i < t.card_count && i < VCMI_MAX_CARD_NUM; ++i) {
        vcmi_card_record &card = t.cards[i];
        // A card that no entry names, as for every card in a virtual machine where the map stays
        // empty, ends with slot_id -1 and its earlier card_id.
        card.slot_id = -1;
        for (int s = 0; s < g_slotMap.count; ++s) {
            if (EntryNamesCard(g_slotMap.entries[s], card)) {
                card.card_id = g_slotMap.entries[s].slot;
                card.slot_id = g_slotMap.entries[s].slot;
                break;
            }
        }
    }
    return VCMI_OK;
}

}  // extern "C"
