// The whole-system views of the info command: the summary table of
// "npuctl info" (plain layout, or the HBM layout on heron, egret and
// crane), the card list of -l and the chip mapping of -m. Each collects
// every card into one zeroed record on the heap first, then prints it; a
// value that can not be read is logged and stays 0.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "boundsafe.h"
#include "npu_chip_handler_support.h"
#include "npu_chip_info.h"
#include "npu_commands.h"
#include "npu_device_metrics.h"
#include "npu_dispatch.h"
#include "npu_info_views.h"
#include "seam/sysroot.h"
#include "vcmi_file.h"

namespace {

// Gathers readings from every card and chip and prints them as fixed-width tables or labelled
// lists. The summary runs in two strict phases: CollectSummary walks cards, chips and processes
// into a Summary, and only then does PrintHbm or PrintPlain read it, so a fatal error while
// collecting leaves no half-drawn table. The printers still ask the driver for logic or physical
// ids as they go. The card list and the chip mapping follow paths of their own and share only the
// clamping of the card count. Counts from the driver are forced into the array bounds before they
// are used as indexes.
constexpr char kLogUnit[] = "npu_info";

constexpr int kMaxCards = NPU_MAX_CARDS;
constexpr int kMaxChips = NPU_CARD_MAX_DEVICES;
// Limits the rows printed for one chip, not the rows stored: procs holds up to VCMI_MAX_PROC_NUM
// entries, and those past the eighth are left out without a note.
constexpr int kProcsShown = 8;
constexpr int kProcNameLen = 16;
constexpr int kDriverVersionLen = 256;
// A percentage from 0 to 100 can not reach this bit, whose value is 512, so it can travel in the
// same word as the usage.
constexpr unsigned int kUsageUnsupportedBit = 0x200;
// Compared with memory.utiliz in PrintPlain, where it selects the row that shows NA in place of
// the used memory.
constexpr unsigned int kNoUsage = 0xFFFFFFFFu;
constexpr char kInstallInfo[] = "/etc/zentra_install.info";
constexpr char kInstallComplete[] = "Driver_Install_Status=complete";

struct Proc {
    uint32_t pid;
    char name[kProcNameLen];
    unsigned long long bytes;
};

// Everything the printers need for one chip. All parts start as zero, so a part that was not
// collected, such as hbm on a chip outside the HBM class, reads as 0 and not as garbage.
struct SummaryChip {
    char health[NPU_HEALTH_TEXT_LEN];
    // Result of turning the health code into text, kept because the printing comes later. The
    // printers leave out the chip's first row when it is not NPU_OK.
    int healthRet;
    struct vcmi_chip_info chip;
    struct vsmi_pcie_info_v2 pcie;
    // Tells a real bus address of all zeros from one that was not read. PrintPlain shows NA when
    // it is false.
    bool pcieRead;
    npu_chip_common_info common;
    struct vcmi_memory_info_v3 memory;
    struct vsmi_hbm_info hbm;
    int procCount;
    Proc procs[VCMI_MAX_PROC_NUM];
};

struct SummaryCard {
    int cardId;
    // Holds the count as the driver gave it. Loops over chips must take their limit from ChipsOf,
    // since this value may be negative or larger than the array.
    int chipCount;
    int mcuId;
    int cpuId;
    SummaryChip chips[kMaxChips];
};

// The arrays nest as cards, chips and processes, so the record grows with the product of three
// limits. That is why query_total_info puts it on the heap.
struct Summary {
    char driverVersion[kDriverVersionLen];
    int cardCount;
    SummaryCard cards[kMaxCards];
};

// Forces the stored count into 0 to kMaxChips. A count of -1 gives 0 and the chip loop does not
// run; a count above kMaxChips gives kMaxChips, so chips[] is not indexed past its end.
int ChipsOf(const SummaryCard &card)
{
    return card.chipCount < 0 ? 0 : (card.chipCount > kMaxChips ? kMaxChips : card.chipCount);
}

// 0 for a usage the device marks as not supported.
unsigned int Usage(unsigned int value)
{
    // The whole value is dropped when the bit is set, not just the bit: 0x200 and 0x239 both give
    // 0, while 57 comes back as 57.
    return (value & kUsageUnsupportedBit) != 0 ? 0 : value;
}

// Reads into a local list first and copies only the checked number of entries into the record. A
// failure does not stop the summary: the chip just keeps a procCount of 0 and adds no process
// rows.
void CollectProcesses(int card, int chip, SummaryChip *out)
{
    struct vcmi_proc_mem_info list[VCMI_MAX_PROC_NUM];
    std::memset(list, 0, sizeof(list));
    int count = 0;
    int ret = vcmi_get_device_resource_info(card, chip, list, &count);
    if (ret != VCMI_OK) {
        if (ret != VCMI_ERR_NOT_SUPPORT) {
            NPU_LOG_ERR("vcmi_get_device_resource_info failed. err is %d", ret);
        }
        return;
    }
    // Both list and out->procs have VCMI_MAX_PROC_NUM entries, so the count must be held to that
    // before it drives the copy loop.
    count = count < 0 ? 0 : (count > VCMI_MAX_PROC_NUM ? VCMI_MAX_PROC_NUM : count);
    for (int i = 0; i < count; ++i) {
        Proc &p = out->procs[i];
        p.pid = list[i].proc_id;
        p.bytes = list[i].proc_mem_usage;
        // A process may end between the listing and this lookup. The failure is logged and the
        // entry stays, so its pid and memory are still printed.
        ret = get_pid_name(p.pid, p.name, sizeof(p.name));
        if (ret != NPU_OK) {
            NPU_LOG_ERR("get_pid_name failed. err is %d", ret);
        }
    }
    // Set last, after the entries are filled. The early return above leaves it at 0.
    out->procCount = count;
}

// Fills one chip's record. Only a device type that can not be read returns an error, and that
// stops the whole summary; each later reading logs its failure and lets the next one run.
int CollectChip(int card, int chip, SummaryChip *out)
{
    vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
    int ret = vcmi_get_device_type(card, chip, &type);
    // This call acts as the gate for the chip. A "not supported" answer passes, since it says
    // nothing against the other readings.
    if (ret != VCMI_OK && ret != VCMI_ERR_NOT_SUPPORT) {
        std::puts("Failed to get device type.");
        std::puts("Failed to query card chip total info.");
        return NPU_ERR_QUERY;
    }
    unsigned int health = 0;
    ret = vcmi_get_device_health(card, chip, &health);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("vcmi_get_device_health failed. err is %d", ret);
    }
    out->healthRet = npu_common_get_health_state_str(static_cast<int>(health), out->health, sizeof(out->health));
    ret = vcmi_get_device_chip_info(card, chip, &out->chip);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("vcmi_get_device_chip_info failed. err is %d", ret);
    }
    ret = vcmi_get_device_pcie_info_v2(card, chip, &out->pcie);
    // Becomes true on full success only. A "not supported" answer is not logged, but it still
    // leaves the address marked as unread.
    out->pcieRead = ret == VCMI_OK;
    if (ret != VCMI_OK && ret != VCMI_ERR_NOT_SUPPORT) {
        NPU_LOG_ERR("vcmi_get_device_pcie_info_v2 failed. err is %d", ret);
    }
    ret = npu_get_chip_common_info(card, chip, &out->common);
    if (ret != NPU_OK && ret != NPU_ERR_NOT_SUPPORT) {
        NPU_LOG_ERR("get card %d device %d common info failed. err is %d", card, chip, ret);
    }
    // On egret and crane this reading is skipped and memory stays zero. PrintHbm prints 0 for the
    // memory columns of these chips to match.
    if (!npu_chip_is_egret_or_crane()) {
        ret = vcmi_get_device_memory_info_v3(card, chip, &out->memory);
        if (ret != VCMI_OK) {
            NPU_LOG_ERR("vcmi_get_device_memory_info_v3 failed. err is %d", ret);
            // Clears whatever the failed call may have left here, so that PrintPlain does not
            // mistake the chip for one that reports kNoUsage.
            out->memory.utiliz = 0;
        }
    }
    // The same test picks the layout in query_total_info, so hbm is filled exactly when PrintHbm
    // will read it.
    if (npu_chip_is_hbm_class()) {
        ret = vcmi_get_device_hbm_info(card, chip, &out->hbm);
        if (ret != VCMI_OK && ret != VCMI_ERR_NOT_SUPPORT) {
            NPU_LOG_ERR("vcmi_get_device_hbm_info failed. err is %d", ret);
        }
    }
    CollectProcesses(card, chip, out);
    return NPU_OK;
}

// Fills the whole record and returns the first fatal error. The caller must not print after a
// failure, because cards after the failing one have not been visited.
int CollectSummary(Summary *s)
{
    int cards[kMaxCards] = {0};
    int count = 0;
    int ret = vcmi_get_card_list(&count, cards, kMaxCards);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("vcmi_get_card_list failed. err is %d", ret);
        std::puts("Failed to get card number.");
        return NPU_ERR_INTERNAL;
    }
    // From here on cardCount is a valid limit for both the local id list and s->cards, and the
    // printers use it without another check.
    s->cardCount = count < 0 ? 0 : (count > kMaxCards ? kMaxCards : count);
    for (int i = 0; i < s->cardCount; ++i) {
        SummaryCard &card = s->cards[i];
        // Cards are stored by their position in the list, while driver calls take the id. The two
        // can differ, so later calls must use cardId and not i.
        card.cardId = cards[i];
        ret = npu_get_card_device_id(card.cardId, &card.chipCount, &card.mcuId, &card.cpuId);
        if (ret != NPU_OK) {
            std::printf("npu_get_card_device_id failed. err is %d\n", ret);
            std::puts("Failed to query card total info.");
            return ret;
        }
        // The count was written by the call just above, so the limit can only be taken after that
        // call has succeeded.
        for (int chip = 0; chip < ChipsOf(card); ++chip) {
            ret = CollectChip(card.cardId, chip, &card.chips[chip]);
            if (ret != NPU_OK) {
                std::puts("Failed to query card total info.");
                return ret;
            }
        }
    }
    ret = vcmi_get_driver_version(s->driverVersion, sizeof(s->driverVersion));
    // The version is read after all cards. A driver that does not support the query still gets its
    // table; another failure gives up the table although the card data is complete.
    if (ret != VCMI_OK && ret != VCMI_ERR_NOT_SUPPORT) {
        NPU_LOG_ERR("vcmi_get_driver_version failed. err is %d", ret);
        return ret;
    }
    return NPU_OK;
}

// ---- summary printing ----------------------------------------------------------

constexpr char kPlainTop[] =
    "+--------------------------------------------------------------------------------------------------------+";
// Columns are 31, 17 and 54 characters wide between the plus signs. A row format must add up to
// the same: " %-7d %-22s" is 1 + 7 + 1 + 22 = 31. Changing a width in one place shifts the borders
// unless the rules, headings and rows all follow.
constexpr char kPlainRule[] =
    "+-------------------------------+-----------------+------------------------------------------------------+";
constexpr char kPlainDouble[] =
    "+===============================+=================+======================================================+";
constexpr char kHbmTop[] =
    "+------------------------------------------------------------------------------------------------+";
// The HBM layout is narrower, with columns of 27, 15 and 52 characters. Its first column is " %-5d
// %-20s", or 1 + 5 + 1 + 20 = 27.
constexpr char kHbmRule[] =
    "+---------------------------+---------------+----------------------------------------------------+";
constexpr char kHbmDouble[] =
    "+===========================+===============+====================================================+";

// The subtraction is unsigned, so a free count above the total would wrap to a huge number. With
// 10 total and 4 free the result is 6; with 0 total and 4 free it is 0.
unsigned long long HugepagesUsed(const vcmi_memory_info_v3 &m)
{
    return m.hugepages_total >= m.hugepages_free ? m.hugepages_total - m.hugepages_free : 0;
}

unsigned long long MemoryUsed(const vcmi_memory_info_v3 &m)
{
    // Guards against the same wrap as for hugepages when more memory is reported available than
    // exists.
    return m.memory_size >= m.memory_available ? m.memory_size - m.memory_available : 0;
}

double Watts(const npu_chip_common_info &c)
{
    // The reading is in tenths of a watt, so 723 becomes 72.3. The signed cast makes a word of all
    // ones come out as -0.1 and not as hundreds of millions of watts.
    return static_cast<int32_t>(c.power) * 0.1;
}

// Shared by both layouts, which pass their own formats. rowFormat must take three ints, a string
// and an unsigned long in that order, and noneFormat one int; the formats are not literals here,
// so a mismatch is easy to miss when building.
void PrintProcessRows(const Summary &s, const char *rowFormat, const char *noneFormat, const char *endRule)
{
    for (int i = 0; i < s.cardCount; ++i) {
        const SummaryCard &card = s.cards[i];
        // Skips the card completely, including its closing rule.
        if (card.cardId < 0) {
            NPU_LOG_ERR("get card_id failed, card_id = %d", card.cardId);
            continue;
        }
        bool any = false;
        for (int chip = 0; chip < ChipsOf(card); ++chip) {
            const SummaryChip &c = card.chips[chip];
            // The limit of kProcsShown applies to each chip separately, so a card with two busy
            // chips can show 16 rows.
            for (int p = 0; p < c.procCount && p < kProcsShown; ++p) {
                // Shifting right by 20 turns bytes into whole megabytes and rounds down: 3145728
                // gives 3, and 1048575 gives 0.
                std::printf(rowFormat, card.cardId, chip, static_cast<int>(c.procs[p].pid), c.procs[p].name,
                            static_cast<unsigned long>(c.procs[p].bytes >> 20));
                any = true;
            }
        }
        // The flag covers the card as a whole, so an idle chip beside a busy one gets no line of
        // its own.
        if (!any) {
            std::printf(noneFormat, card.cardId);
        }
        std::puts(endRule);
    }
}

// Prints two rows per chip, the first with card values and the second with chip values. Either row
// can be missing when its data failed, without affecting the other.
void PrintPlain(const Summary &s)
{
    std::puts(kPlainTop);
    std::printf("| %s %-40s Version: %-44s |\n", NPU_TOOL_NAME, NPU_TOOL_VERSION, s.driverVersion);
    std::puts(kPlainRule);
    std::puts("| NPU     Name                  | Health          | Power(W)     Temp(C)           Hugepages-Usage(page) |");
    std::printf("| Chip    Device                | Bus-Id          | AICore(%%)    Memory-Usage(MB)                        |\n");
    std::puts(kPlainDouble);
    // On finch the power column shows NA whatever was collected; the same flag later lets the
    // process table through.
    const bool finch = npu_chip_is(NPU_CHIP_FINCH);
    for (int i = 0; i < s.cardCount; ++i) {
        const SummaryCard &card = s.cards[i];
        for (int chip = 0; chip < ChipsOf(card); ++chip) {
            const SummaryChip &c = card.chips[chip];
            // The rule goes between chips only. The end of the card is closed by the double rule
            // after the loop.
            if (chip > 0) {
                std::puts(kPlainRule);
            }
            if (c.healthRet != NPU_OK) {
                NPU_LOG_ERR("call npu_common_get_health_state_str failed. err is %d.", c.healthRet);
            } else if (finch) {
                std::printf("| %-7d %-22s| %-15s | %-12s %-17d %-6llu/ %-13llu |\n", card.cardId, c.chip.chip_name,
                            c.health, "NA", static_cast<int32_t>(c.common.temperature), HugepagesUsed(c.memory),
                            c.memory.hugepages_total);
            } else {
                std::printf("| %-7d %-22s| %-15s | %-12.1f %-17d %-6llu/ %-13llu |\n", card.cardId, c.chip.chip_name,
                            c.health, Watts(c.common), static_cast<int32_t>(c.common.temperature),
                            HugepagesUsed(c.memory), c.memory.hugepages_total);
            }
            unsigned int logic = 0;
            // Asked for at print time and not stored in the record. On failure only the second row
            // is lost, as the first is already out.
            int ret = vcmi_get_device_logic_id(&logic, card.cardId, chip);
            if (ret != VCMI_OK) {
                NPU_LOG_ERR("vcmi_get_device_logic_id failed. err is %d.", ret);
                continue;
            }
            const unsigned int aicore = Usage(c.common.aicore_usage);
            // Must be tested before pcieRead: it replaces both the bus address and the used memory
            // with NA, but still prints the total.
            if (c.memory.utiliz == kNoUsage) {
                std::printf("| %-7d %-22d| %-15s | %-12u %-3s/ %-34llu |\n", chip, logic, "NA", aicore, "NA",
                            c.memory.memory_size);
            } else if (c.pcieRead) {
                // The address fills the same 15 characters as the text column: 4 + 1 + 2 + 1 + 2 +
                // 1 + 4. Domain 0, bus 59, device 0 and function 0 print as 0000:3B:00.0 followed
                // by padding.
                std::printf("| %-7d %-22d| %04X:%02X:%02X.%-4X | %-12u %-5llu/ %-32llu |\n", chip, logic, c.pcie.domain,
                            c.pcie.bdf_busid, c.pcie.bdf_deviceid, c.pcie.bdf_funcid, aicore, MemoryUsed(c.memory),
                            c.memory.memory_size);
            } else {
                std::printf("| %-7d %-22d| %-15s | %-12u %-5llu/ %-32llu |\n", chip, logic, "NA", aicore,
                            MemoryUsed(c.memory), c.memory.memory_size);
            }
        }
        std::puts(kPlainDouble);
    }
    const int board = npu_get_board_class();
    const bool procClass = npu_chip_is(NPU_CHIP_LARK) || finch;
    // The process table needs both a lark or finch chip and a board class that is known and not
    // SOC. Otherwise the output ends after the chip table.
    if (!procClass || board == NPU_BOARD_SOC || board == NPU_BOARD_UNKNOWN) {
        return;
    }
    std::puts(kPlainRule);
    std::puts("| NPU     Chip                  | Process id      | Process name             | Process memory(MB)        |");
    std::puts(kPlainDouble);
    PrintProcessRows(s, "| %-7d %-22d| %-15d | %-24s | %-25lu |\n",
                     "| No running processes found in NPU %-7d                                                              |\n",
                     kPlainDouble);
}

// Follows the same two-row scheme as PrintPlain, with an HBM column added. Its process table is
// printed on each run, without the board test of the plain layout.
void PrintHbm(const Summary &s)
{
    const bool crane = npu_chip_is(NPU_CHIP_CRANE);
    std::puts(kHbmTop);
    std::printf("| %s %-24s Version: %-52s |\n", NPU_TOOL_NAME, NPU_TOOL_VERSION, s.driverVersion);
    std::puts(kHbmRule);
    std::puts("| NPU   Name                | Health        | Power(W)    Temp(C)           Hugepages-Usage(page)|");
    if (crane) {
        std::printf("| Chip  Phy-ID              | Bus-Id        | AICore(%%)   Memory-Usage(MB)  HBM-Usage(MB)        |\n");
    } else {
        std::printf("| Chip                      | Bus-Id        | AICore(%%)   Memory-Usage(MB)  HBM-Usage(MB)        |\n");
    }
    std::puts(kHbmDouble);
    // Forces both DDR figures to 0 on the chips where CollectChip skips that reading, so the
    // columns do not depend on what the record holds.
    const bool noDdr = npu_chip_is_egret_or_crane();
    for (int i = 0; i < s.cardCount; ++i) {
        const SummaryCard &card = s.cards[i];
        for (int chip = 0; chip < ChipsOf(card); ++chip) {
            const SummaryChip &c = card.chips[chip];
            unsigned int phy = 0;
            // The lookup runs before either row is printed and on all chips in this layout,
            // although only crane shows the result. A failure ends the card: its remaining chips
            // are not printed, but its closing rule is.
            if (vcmi_get_phyid_by_cardid_and_devid(card.cardId, chip, &phy) != VCMI_OK) {
                NPU_LOG_ERR("Get phyid failed. card id:%d, device id:%d.", card.cardId, chip);
                break;
            }
            if (chip > 0) {
                std::puts(kHbmTop);
            }
            if (c.healthRet != NPU_OK) {
                NPU_LOG_ERR("get health state failed, chip_index is %d err is %d.", chip, c.healthRet);
            } else if (crane && chip == 1) {
                // The second chip of a crane card shows a dash for power, while its temperature
                // and hugepages are printed as usual.
                std::printf("| %-5d %-20s| %-13s | %-11s %-17d %-5llu/ %-13llu |\n", card.cardId, c.chip.chip_name,
                            c.health, "-", static_cast<int32_t>(c.common.temperature), HugepagesUsed(c.memory),
                            c.memory.hugepages_total);
            } else {
                std::printf("| %-5d %-20s| %-13s | %-11.1f %-17d %-5llu/ %-13llu |\n", card.cardId, c.chip.chip_name,
                            c.health, Watts(c.common), static_cast<int32_t>(c.common.temperature),
                            HugepagesUsed(c.memory), c.memory.hugepages_total);
            }
            if (crane) {
                std::printf("| %-5d %-20u| ", chip, phy);
            } else {
                // One field of 26 characters stands for the two of crane, 5 + 1 + 20, so the part
                // of the row printed next starts in the same column.
                std::printf("| %-26d| ", chip);
            }
            const unsigned long long hbmUsed = c.hbm.memory_usage;
            // Finishes the line begun by one of the two calls above, which is why those print no
            // newline. The address takes 13 characters here, as the function part is padded to 2
            // and not to 4.
            std::printf("%04X:%02X:%02X.%-2X | %-11u %-5llu/ %-10llu %-5llu/ %-13llu |\n", c.pcie.domain,
                        c.pcie.bdf_busid, c.pcie.bdf_deviceid, c.pcie.bdf_funcid, Usage(c.common.aicore_usage),
                        noDdr ? 0ULL : MemoryUsed(c.memory), noDdr ? 0ULL : c.memory.memory_size, hbmUsed,
                        c.hbm.memory_size);
        }
        std::puts(kHbmDouble);
    }
    std::puts(kHbmRule);
    std::puts("| NPU     Chip              | Process id    | Process name             | Process memory(MB)      |");
    std::puts(kHbmDouble);
    PrintProcessRows(s, "| %-7d %-18d| %-13d | %-24s | %-23lu |\n",
                     "| No running processes found in NPU %-7d                                                      |\n",
                     kHbmDouble);
    // The file is opened only when the container flag is 0. check_file answers 0 both for a
    // missing file and for one without the text, so either case brings the warning.
    if (vcmi_get_container_flag() == 0 && check_file(kInstallInfo, kInstallComplete) == 0) {
        std::puts("[WARNING]The driver package may not be completely installed, which may cause function abnormal. "
                  "Please reinstall it.");
    }
}

}  // namespace

// An unresolved path, a file that can not be opened and a text that is not found all return 0;
// only the log tells them apart.
int check_file(const char *path, const char *text)
{
    // The path is mapped first, and an empty result is handled like a missing file. The log names
    // the path as the caller gave it, not the mapped one.
    const std::string host = zentra::SysPath(path);
    FILE *f = host.empty() ? nullptr : vcmi_fopen_regular(host.c_str());
    if (f == nullptr) {
        NPU_LOG_ERR("File %s does not exist.", path);
        return 0;
    }
    // Pieces of at most 63 characters, as the line reader takes them; a
    // text across two pieces is not seen.
    char piece[64];
    while (std::fgets(piece, sizeof(piece), f) != nullptr) {
        if (std::strstr(piece, text) != nullptr) {
            std::fclose(f);
            return 1;
        }
    }
    std::fclose(f);
    NPU_LOG_ERR("The character string %s is not found.", text);
    return 0;
}

// Runs the two phases of the summary and chooses the layout. The record is released on each way
// out by its owner, so the early returns need no cleanup.
int query_total_info(npu_cmd_context *ctx)
{
    // Having no NPU is not an error: the usage text is printed and the command still succeeds.
    if (!npu_is_npu_present()) {
        npu_info_usage(ctx);
        return NPU_OK;
    }
    // The empty parentheses matter: they zero the whole record, which the collectors rely on for
    // values they skip. The nothrow form returns null on failure, so the check below can report
    // it.
    std::unique_ptr<Summary> s(new (std::nothrow) Summary());
    if (!s) {
        std::puts("Failed to alloc memory.");
        return NPU_ERR_MEMORY;
    }
    int ret = CollectSummary(s.get());
    if (ret != NPU_OK) {
        return ret;
    }
    if (npu_chip_is_hbm_class()) {
        PrintHbm(*s);
    } else {
        PrintPlain(*s);
    }
    return NPU_OK;
}

// Fills one record per card and prints them afterwards. Boards of two classes can report a single
// product without any chip being counted, and that case runs through record 0 with count left at
// 0.
int query_all_info(npu_cmd_context *)
{
    std::unique_ptr<npu_card_pn_sn[]> records(new (std::nothrow) npu_card_pn_sn[NPU_PN_SN_MAX_CARDS]());
    if (!records) {
        std::puts("Failed to malloc memory.");
        return NPU_ERR_MEMORY;
    }
    int count = 0;
    const int board = npu_get_board_class();
    const bool single = board == NPU_BOARD_CFG || board == NPU_BOARD_GLINT;
    if (npu_get_total_chip_count() != 0) {
        int cards[NPU_PN_SN_MAX_CARDS] = {0};
        int ret = vcmi_get_card_list(&count, cards, NPU_PN_SN_MAX_CARDS);
        if (ret != VCMI_OK) {
            std::puts("Failed to get card number.");
            return NPU_ERR_INTERNAL;
        }
        count = count < 0 ? 0 : (count > NPU_PN_SN_MAX_CARDS ? NPU_PN_SN_MAX_CARDS : count);
        for (int i = 0; i < count; ++i) {
            npu_card_pn_sn &r = records[i];
            r.card_id = cards[i];
            // Printed but not fatal: the card keeps its place in the list, and its label data is
            // still asked for.
            if (npu_get_card_device_id(r.card_id, &r.chip_count, &r.mcu_id, &r.cpu_id) != NPU_OK) {
                std::puts("Failed to get device num.");
            }
            // Takes the position in the array and the array itself, not a card id. The number in
            // the failure message is therefore the position too.
            if (npu_get_elabel_pn_sn_items_info(i, records.get()) != NPU_OK) {
                std::printf("Failed to get card(%d) PN and SN number.\n", i);
            }
        }
    } else if (single) {
        // Here the label is the only source of data, so its failure ends the command, unlike in
        // the loop above.
        int ret = npu_get_elabel_pn_sn_items_info(0, records.get());
        if (ret != NPU_OK) {
            std::puts("Failed to get card PN and SN number.");
            return ret;
        }
    }
    auto entry = [](const npu_card_pn_sn &r, bool label) {
        std::printf("\t%-30s : %d\n", "NPU ID", r.card_id);
        if (label) {
            std::printf("\t%-30s : %s\n", "Product Name", r.pn);
            std::printf("\t%-30s : %s\n", "Serial Number", r.sn);
        }
        std::printf("\t%-30s : %d\n\n", "Chip Count", r.chip_count);
    };
    // A count of 0 has two meanings. On a single-product board record 0 is printed as the answer;
    // elsewhere it means that no card was listed.
    if (count == 0) {
        if (!single) {
            std::puts("There is no NPU card on this server.");
        } else {
            entry(records[0], true);
        }
        return NPU_OK;
    }
    const bool larkOrWren = npu_chip_is(NPU_CHIP_LARK) || npu_chip_is(NPU_CHIP_WREN);
    std::printf("\t%-30s : %d\n\n", larkOrWren ? "Card Count" : "Total Count", count);
    // Product name and serial number are left out for HBM-class chips on a server board. They are
    // still queried above, so a failure message can appear even when the fields are not shown.
    const bool label = !(npu_chip_is_hbm_class() && board == NPU_BOARD_SERVER);
    for (int i = 0; i < count; ++i) {
        entry(records[i], label);
    }
    return NPU_OK;
}

// Prints while it reads, with no record in between, so rows already shown stay on screen when a
// later card fails. A chip that fails a lookup loses its own row and the loop goes on.
int query_mapping_info(npu_cmd_context *)
{
    int cards[kMaxCards] = {0};
    int count = 0;
    int ret = vcmi_get_card_list(&count, cards, kMaxCards);
    if (ret != VCMI_OK) {
        std::puts("Failed to get card number.");
        return NPU_ERR_QUERY;
    }
    count = count < 0 ? 0 : (count > kMaxCards ? kMaxCards : count);
    if (count == 0) {
        std::puts("There is no NPU card on this server.");
        return NPU_OK;
    }
    const bool crane = npu_chip_is(NPU_CHIP_CRANE);
    const bool lark = npu_chip_is(NPU_CHIP_LARK);
    if (crane) {
        std::printf("\t%-30s %-30s %-30s %-30s %-30s\n", "NPU ID", "Chip ID", "Chip Logic ID", "Chip Phy-ID",
                    "Chip Name");
    } else {
        std::printf("\t%-30s %-30s %-30s %-30s\n", "NPU ID", "Chip ID", "Chip Logic ID", "Chip Name");
    }
    int result = NPU_OK;
    for (int i = 0; i < count; ++i) {
        const int card = cards[i];
        int chips = 0;
        // Both ids start at -1, the value that marks a part as absent in the rows printed after
        // the chips.
        int mcu = -1;
        int cpu = -1;
        result = vcmi_get_device_id_in_card(card, &chips, &mcu, &cpu);
        if (result != VCMI_OK) {
            std::printf("Failed to get chip number of card%d.\n", i);
            result = npu_convert_vcmi_errcode(result);
            continue;
        }
        // Two limits apply: the count from the driver and kMaxChips. A negative count gives no
        // chip rows, but the mcu and cpu rows can still follow.
        for (int chip = 0; chip < chips && chip < kMaxChips; ++chip) {
            unsigned int logic = 0;
            ret = vcmi_get_device_logic_id(&logic, card, chip);
            if (ret != VCMI_OK) {
                NPU_LOG_ERR("vcmi_get_device_logic_id card %d chip %d failed. err is %d", card, chip, ret);
                continue;
            }
            unsigned int phy = 0;
            // The order in the condition is needed: other chips never make the physical id call,
            // and ret is assigned only when it is made.
            if (crane && (ret = vcmi_get_device_phyid_from_logicid(logic, &phy)) != VCMI_OK) {
                NPU_LOG_ERR("vcmi_get_device_phyid_from_logicid failed. ret is %d", ret);
                continue;
            }
            struct vcmi_chip_info info;
            // The chip info failure below does not skip the row, so the names must already be
            // valid empty strings in case the call writes nothing.
            std::memset(&info, 0, sizeof(info));
            ret = vcmi_get_device_chip_info(card, chip, &info);
            if (ret != VCMI_OK && ret != VCMI_ERR_NOT_SUPPORT) {
                NPU_LOG_ERR("vcmi_get_device_chip_info card %d, chip %d failed. err is %d", card, chip, ret);
            }
            if (crane) {
                std::printf("\t%-30d %-30d %-30d %-30d %s\n", card, chip, static_cast<int>(logic),
                            static_cast<int>(phy), info.chip_name);
            } else if (lark) {
                // Lark shows a fixed name here and ignores the one in info.
                std::printf("\t%-30d %-30d %-30d %-30s\n", card, chip, static_cast<int>(logic), "RobinD");
            } else {
                std::printf("\t%-30d %-30d %-30d %s %s\n", card, chip, static_cast<int>(logic), info.chip_type,
                            info.chip_name);
            }
        }
        for (auto [id, name] : {std::pair<int, const char *>{mcu, "Mcu"}, {cpu, "petrel"}}) {
            if (id == -1) {
                continue;
            }
            if (crane) {
                // These parts have no logic or physical id to show, so dashes hold those columns
                // and keep the name under its heading.
                std::printf("\t%-30d %-30d %-30s %-30s %-30s\n", card, id, "-", "-", name);
            } else {
                std::printf("\t%-30d %-30d %-30s %-30s\n", card, id, "-", name);
            }
        }
    }
    return result;
}
