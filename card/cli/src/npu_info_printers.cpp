// The output side of the info command: labelled lines, label left-aligned
// in 30 columns (40 for ECC counters). Which lines appear is decided by the
// chip class and board class of the running system.
#include <cstdio>
#include <cstring>

#include "boundsafe.h"
#include "npu_common.h"
#include "npu_info_printers.h"
#include "npu_log.h"
#include "seam/sysroot.h"
#include "vcmi.h"

namespace {

constexpr char kLogUnit[] = "npu_info";
constexpr char kNa[] = "NA";

// Driver device-information command of the total DDR capacity (MiB).
constexpr unsigned int kTotalMemoryMainCmd = 9;
constexpr unsigned int kTotalMemorySubCmd = 1;

// Out-of-band temperature list entries.
constexpr size_t kOutbandNameLen = 8;
// One entry is the 8 name bytes followed by a 2-byte value, so this must change together with
// kOutbandNameLen and the type of the value.
constexpr size_t kOutbandEntryLen = 10;
// Marker values in the place of a temperature: this one prints as "Failed", kOutbandNa as "NA".
// Both are compared as unsigned words before the value is read as signed.
constexpr uint16_t kOutbandFailed = 0x7FFF;
constexpr uint16_t kOutbandNa = 0x7FFD;

// Size of the text buffer for one error code, its last byte included, which print_diagnosis_info
// reserves for the terminator.
constexpr int kErrorTextLen = 256;

// The base of all the chip predicates below. Nothing is kept here, so each predicate asks
// npu_get_chip_type_class again.
int ChipClass()
{
    return npu_get_chip_type_class();
}

bool IsChip(int chipClass)
{
    return ChipClass() == chipClass;
}

bool IsLarkOrWren()
{
    return IsChip(NPU_CHIP_LARK) || IsChip(NPU_CHIP_WREN);
}

bool IsEgretOrCrane()
{
    return IsChip(NPU_CHIP_EGRET) || IsChip(NPU_CHIP_CRANE);
}

// Heron, Egret and Crane, the classes that get the HBM lines. Heron differs from the other two in
// that its DDR figures are printed from the record, where Egret and Crane show a fixed 0.
bool IsHbmClass()
{
    return IsChip(NPU_CHIP_HERON) || IsEgretOrCrane();
}

// Only the answer 1 means a guest. Every other return value counts as "not a guest", so the
// callers then print the value they hold instead of NA.
bool IsVnpuGuest(int card)
{
    return vcmi_check_vnpu_in_docker_or_virtual(card) == 1;
}

// The driver's usage words carry the "not supported" state as a flag bit inside the number, so
// this test has to come before a word is printed as a percentage.
bool Supported(uint32_t usage)
{
    return (usage & NPU_USAGE_NOT_SUPPORTED_BIT) == 0;
}

void Text(const char *label, const char *value)
{
    std::printf("\t%-30s : %s\n", label, value);
}

void Int(const char *label, long long value)
{
    std::printf("\t%-30s : %lld\n", label, value);
}

void Unsigned(const char *label, unsigned long long value)
{
    std::printf("\t%-30s : %llu\n", label, value);
}

void Hex2(const char *label, unsigned int value)
{
    std::printf("\t%-30s : 0x%02x\n", label, value);
}

void Hex4(const char *label, unsigned int value)
{
    std::printf("\t%-30s : 0x%04X\n", label, value);
}

// Power arrives in tenths of a watt: 1234 prints as 123.4. The argument is signed, so callers
// holding an unsigned word cast it first.
void Watts(const char *label, int tenths)
{
    std::printf("\t%-30s : %.1f\n", label, tenths * 0.1);
}

void Counter(const char *label, unsigned int value)
{
    std::printf("\t%-40s : %u\n", label, value);
}

// A line shown whatever the value; -1 is "no value".
void Always(const char *label, uint32_t usage)
{
    if (usage == NPU_VALUE_ABSENT) {
        Text(label, kNa);
    } else {
        Unsigned(label, usage);
    }
}

// Leaves the whole line out when the flag bit is set, unlike Always, which keeps the label and
// shows NA. Choosing between the two decides whether the number of output lines varies.
void Usage(const char *label, uint32_t usage)
{
    if (Supported(usage)) {
        Unsigned(label, usage);
    }
}

// Writes each word with a leading space and no line end. The caller prints the label before it and
// must finish the line after it.
void DieWords(const uint32_t *words)
{
    for (int i = 0; i < NPU_DIE_WORDS; ++i) {
        std::printf(" %08X", words[i]);
    }
}

// Domain, bus, device and function in the usual PCI notation, in hexadecimal: domain 0, bus 0x3B,
// device 0 and function 0 give 0000:3B:00.0.
void PcieBusInfo(const struct vsmi_pcie_info_v2 &pcie)
{
    std::printf("\t%-30s : %04X:%02X:%02X.%X\n", "PCIe Bus Info", pcie.domain, pcie.bdf_busid, pcie.bdf_deviceid,
                pcie.bdf_funcid);
}

// Lines of a compute chip, in a fixed order with the chip class choosing between variants.
// moduleBoardId matters on Wren alone, where 0 is shown as NA.
void PrintNpuChip(const npu_chip_base_info *r, int moduleBoardId)
{
    const vcmi_chip_info_v2 &chip = r->chip_info;
    Int("NPU ID", r->card_id);
    if (IsChip(NPU_CHIP_CRANE)) {
        Text("NPU Name", chip.npu_name);
    }
    Int("Chip ID", r->device_id);
    if (!IsChip(NPU_CHIP_CRANE)) {
        Text("Chip Type", chip.chip_type);
    }
    Text("Chip Name", chip.chip_name);
    Text("Chip Version", chip.chip_ver);
    Hex2("Board ID", r->board_info.board_id);
    if (IsChip(NPU_CHIP_WREN)) {
        if (moduleBoardId == 0) {
            Text("Module Board ID", kNa);
        } else {
            Hex2("Module Board ID", static_cast<unsigned int>(moduleBoardId));
        }
    }
    if (!IsChip(NPU_CHIP_FINCH)) {
        Text("PCB ID", kNa);
        Unsigned("BOM ID", r->board_info.bom_id);
    }
    // Three layouts of the die identity. The HBM classes have two dies and so two lines; Lark and
    // Wren put the chip version and a comma before the words; Finch prints the words alone.
    if (IsHbmClass()) {
        std::printf("\t%-30s :", "VDie ID");
        DieWords(r->die_id);
        std::printf("\n\t%-30s :", "NDie ID");
        DieWords(r->ndie_id);
        std::printf("\n");
    } else if (IsLarkOrWren()) {
        std::printf("\t%-30s : %s,", "Die ID", chip.chip_ver);
        DieWords(r->die_id);
        std::printf("\n");
    } else if (IsChip(NPU_CHIP_FINCH)) {
        std::printf("\t%-30s :", "Die ID");
        DieWords(r->die_id);
        std::printf("\n");
    }
    // The board class has one value, so at most one of the two blocks runs and the firmware line
    // cannot appear twice. On boards matching neither, the firmware version is left out.
    const int board = npu_get_board_class();
    if (board == NPU_BOARD_SOC && IsChip(NPU_CHIP_FINCH)) {
        Text("Firmware Version", r->firmware_version);
    }
    if (board == NPU_BOARD_CARD || board == NPU_BOARD_SERVER) {
        Int("Chip Position ID", r->chip_slot);
        PcieBusInfo(r->pcie_info);
        Text("Firmware Version", r->firmware_version);
    }
}

// Lines of the management chip. PCB ID has no source here and is always NA; on Lark and Wren the
// same holds for the die and the PCIe address, whose labels are kept.
void PrintMcuChip(const npu_chip_base_info *r)
{
    const bool egret = IsChip(NPU_CHIP_EGRET);
    Int("NPU ID", r->card_id);
    Int("Chip ID", r->device_id);
    if (IsLarkOrWren()) {
        Text("Chip Type", r->chip_info.chip_type);
    }
    Text("Chip Name", r->chip_info.chip_name);
    // On Egret a zero board or BOM id means there is no value and becomes NA. On the other classes
    // zero is printed as a number, 0x00 here and 0 for the BOM.
    if (egret && r->board_info.board_id == 0) {
        Text("Board ID", kNa);
    } else {
        Hex2("Board ID", r->board_info.board_id);
    }
    Text("PCB ID", kNa);
    if (egret && r->board_info.bom_id == 0) {
        Text("BOM ID", kNa);
    } else {
        Unsigned("BOM ID", r->board_info.bom_id);
    }
    if (IsLarkOrWren()) {
        Text("Die ID", kNa);
    }
    Int("Chip Position ID", r->chip_slot);
    if (IsLarkOrWren()) {
        Text("PCIe Bus Info", kNa);
    }
    // A guest's MCU answers no version; the library leaves "0" there.
    if (std::strcmp(r->firmware_version, "0") == 0 && IsVnpuGuest(r->card_id)) {
        Text("Firmware Version", kNa);
    } else {
        Text("Firmware Version", r->firmware_version);
    }
}

// Lines of the CPU chip, the same for every chip class: no predicate is consulted here.
void PrintCpuChip(const npu_chip_base_info *r)
{
    Int("NPU ID", r->card_id);
    Int("Chip ID", r->device_id);
    Text("Chip Type", r->chip_info.chip_type);
    Text("Chip Name", r->chip_info.chip_name);
    Hex2("Board ID", r->board_info.board_id);
    Text("PCB ID", kNa);
    Unsigned("BOM ID", r->board_info.bom_id);
    std::printf("\t%-30s : %s,", "Die ID", r->chip_info.chip_ver);
    DieWords(r->die_id);
    // The leading line break closes the "Die ID" line that DieWords left open.
    std::printf("\n\t%-30s : %d\n", "Chip Position ID", r->chip_slot);
}

// "PCB ID" of a card: the letter of the revision (1 is "A").
void PcbLetter(unsigned int pcb, bool na)
{
    if (na || pcb == 0) {
        Text("PCB ID", kNa);
    } else {
        // 64 is the character just before 'A' in ASCII, so 1 gives 'A' and 2 gives 'B'. Zero never
        // gets here; it would print '@'.
        std::printf("\t%-30s : %c\n", "PCB ID", static_cast<char>(pcb + 64));
    }
}

void PciIds(const struct vsmi_pcie_info_v2 &pcie)
{
    Hex4("PCI Vendor ID", pcie.venderid);
    Hex4("PCI Device ID", pcie.deviceid);
    Hex4("Subsystem Vendor ID", pcie.subvenderid);
    Hex4("Subsystem Device ID", pcie.subdeviceid);
}

void CardPcieBlock(const npu_card_device_info *r)
{
    // These three classes have the address formatted from its numeric fields; the others print the
    // text already held in the record, so that text must be filled in before this call.
    if (IsChip(NPU_CHIP_FINCH) || IsChip(NPU_CHIP_HERON) || IsChip(NPU_CHIP_EGRET)) {
        PcieBusInfo(r->pcie_info);
    } else {
        Text("PCIe Bus Info", r->pcie_text);
    }
    if (r->pcie_slot == -1) {
        Text("Slot ID", kNa);
    } else {
        Int("Slot ID", r->pcie_slot);
    }
    Text("Class ID", kNa);
    PciIds(r->pcie_info);
}

// Prints one line or none: SoC boards and Lark chips get no compatibility line at all. Elsewhere
// the word stays UNKNOWN unless one of the tests below matches.
void Compatibility(const npu_card_device_info *r)
{
    if (npu_get_board_class() == NPU_BOARD_SOC || vcmi_chip_is_lark()) {
        return;
    }
    const char *word = "UNKNOWN";
    // This test precedes the state on purpose of order: a caller whose user id is not 0 sees NOT
    // SUPPORT even if the state is 1. The state counts only when the query was permitted and
    // supported.
    if (zentra_geteuid() != 0 || r->compatibility_result == VCMI_ERR_NOT_SUPPORT ||
        r->compatibility_result == VCMI_ERR_NO_PERMISSION) {
        word = "NOT SUPPORT";
    } else if (r->compatibility_state == 1) {
        word = "OK";
    } else if (r->compatibility_state == 2) {
        word = "NOK";
    }
    Text("Compatibility", word);
}

void LabelTexts(const npu_card_device_info *r)
{
    Text("Product Name", r->product_name);
    Text("Model", r->model);
    Text("Manufacturer", r->manufacturer);
    Text("Serial Number", r->serial_number);
}

// One chip's block within the card summary. The line break in front separates it from the block
// before, so the caller adds none.
void CommonChipEntry(int chip, const npu_chip_common_info &e)
{
    std::printf("\n\t%-30s : %d\n", "Chip ID", chip);
    // An absent rate drops the line. With a rate present, Egret still shows 0 in place of it.
    if (e.ddr_usage != NPU_VALUE_ABSENT) {
        Unsigned("Memory Usage Rate(%)", IsChip(NPU_CHIP_EGRET) ? 0 : e.ddr_usage);
    }
    if (IsHbmClass()) {
        Unsigned("HBM Usage Rate(%)", e.hbm_usage);
    }
    Unsigned("Aicore Usage Rate(%)", e.aicore_usage);
    if (!IsChip(NPU_CHIP_LARK) && !IsChip(NPU_CHIP_WREN)) {
        Unsigned("Aicore Freq(MHZ)", e.aicore.freq);
        Unsigned("Aicore curFreq(MHZ)", e.aicore.cur_freq);
    }
    // The HBM classes end here with their own core count, temperature and real-time power. The
    // return keeps the temperature below from being printed a second time.
    if (IsHbmClass()) {
        Unsigned("Aicore Count", e.aicore_count);
        // The cast restores the sign of readings below zero: a word of 0xFFFFFFFB prints as -5 and
        // not as 4294967291.
        Int("Temperature(C)", static_cast<int32_t>(e.temperature));
        Watts("NPU Real-time Power(W)", static_cast<int32_t>(e.power));
        return;
    }
    Int("Temperature(C)", static_cast<int32_t>(e.temperature));
    if (IsLarkOrWren()) {
        Watts("Rated Power Dissipation(W)", static_cast<int32_t>(e.power));
    }
}

}  // namespace

// ---- chip lines ---------------------------------------------------------------

void print_chip_info_by_type(int device_type, const npu_chip_base_info *record, int module_board_id)
{
    switch (device_type) {
        case VCMI_DEVICE_TYPE_NPU:
            PrintNpuChip(record, module_board_id);
            return;
        case VCMI_DEVICE_TYPE_MCU:
            PrintMcuChip(record);
            return;
        case VCMI_DEVICE_TYPE_CPU:
            PrintCpuChip(record);
            return;
        default:
            NPU_LOG_INFO("device_type is not support.%d.\n", device_type);
            return;
    }
}

// Combines capacities from the caller's record with a total asked from the driver here. Egret and
// Crane take their DDR lines from constants, and the HBM classes add a second block.
void print_memory_info(int card_id, int chip_id, const npu_chip_memory_record *record)
{
    unsigned int logicId = 0;
    // The vsmi call below addresses a chip by its logic id, while the caller knows card and chip.
    // Without the translation no memory line is printed at all.
    int ret = vcmi_get_device_logic_id(&logicId, card_id, chip_id);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("call vcmi_get_device_logic_id failed. err is %d.", ret);
        return;
    }
    unsigned int total = 0;
    unsigned int size = sizeof(total);
    ret = vsmi_get_device_info(static_cast<int>(logicId), kTotalMemoryMainCmd, kTotalMemorySubCmd, &total, &size);
    // A failure here is logged without a return: the total is used on Finch and Wren only, and the
    // remaining lines come from the record.
    if (ret != VSMI_OK) {
        NPU_LOG_ERR("call vsmi_get_device_info failed. err is %d.", ret);
    }
    const vcmi_memory_info_v3 &mem = record->memory;
    if (IsEgretOrCrane()) {
        Unsigned("DDR Capacity(MB)", 0);
        Unsigned("DDR Clock Speed(MHz)", 0);
    } else if (IsChip(NPU_CHIP_FINCH) || IsChip(NPU_CHIP_HERON)) {
        if (IsChip(NPU_CHIP_FINCH)) {
            Unsigned("Total DDR Capacity(MB)", total);
        }
        Unsigned("DDR Capacity(MB)", mem.memory_size);
        Unsigned("DDR Clock Speed(MHz)", record->ddr_clock);
    } else if (IsLarkOrWren()) {
        if (IsChip(NPU_CHIP_WREN)) {
            Unsigned("Total Capacity(MB)", total);
        }
        Unsigned("Capacity(MB)", mem.memory_size);
        Unsigned("Clock Speed(MHz)", record->ddr_clock);
    }
    // Independent of the chain above, so Heron prints both its DDR lines and these, while Egret
    // and Crane print them after their fixed zeros.
    if (IsHbmClass()) {
        Unsigned("HBM Capacity(MB)", record->hbm.memory_size);
        Unsigned("HBM Clock Speed(MHz)", record->hbm_clock);
        Int("HBM Temperature(C)", record->hbm.temp);
        if (IsEgretOrCrane()) {
            std::printf("\t%-30s : 0x%X\n", "HBM Manufacturer ID", record->hbm_manufacturer_id);
        }
    }
}

// Prints the usage rates in the order memory, HBM, cores, bandwidth, then the media engines on
// Finch. Rates passed to Usage vanish when unsupported; those passed to Always keep their line.
void print_usage_info(const npu_chip_usages_record *record)
{
    const vcmi_memory_info_v3 &mem = record->memory;
    if (IsEgretOrCrane()) {
        Unsigned("DDR Capacity(MB)", 0);
        // The record decides only whether this line appears; the number shown is the constant 0.
        if (mem.utiliz != NPU_VALUE_ABSENT) {
            Unsigned("DDR Usage Rate(%)", 0);
        }
        Unsigned("DDR Hugepages Total(page)", 0);
        Unsigned("DDR Hugepages Usage Rate(%)", 0);
    } else {
        const bool ddr = IsChip(NPU_CHIP_FINCH) || IsChip(NPU_CHIP_HERON);
        unsigned long long hugeRate = 0;
        // Guards the division: with no hugepages configured the rate stays 0. Otherwise it is the
        // used share in whole percent, so 1000 pages with 250 free give 750 * 100 / 1000 = 75.
        if (mem.hugepages_total != 0) {
            // The counts are unsigned, so a free count above the total would wrap to a huge
            // number; it is treated as nothing used.
            unsigned long long used =
                mem.hugepages_total >= mem.hugepages_free ? mem.hugepages_total - mem.hugepages_free : 0;
            hugeRate = used * 100 / mem.hugepages_total;
        }
        Unsigned(ddr ? "DDR Capacity(MB)" : "Memory Capacity(MB)", mem.memory_size);
        if (mem.utiliz != NPU_VALUE_ABSENT) {
            Unsigned(ddr ? "DDR Usage Rate(%)" : "Memory Usage Rate(%)", mem.utiliz);
        }
        Unsigned(ddr ? "DDR Hugepages Total(page)" : "Hugepages Total(page)", mem.hugepages_total);
        Unsigned(ddr ? "DDR Hugepages Usage Rate(%)" : "Hugepages Usage Rate(%)", hugeRate);
    }
    if (IsHbmClass()) {
        uint32_t hbmRate = record->hbm_usage;
        // Egret's rate is worked out from used and total memory, rounded down: 3000 of 16000 gives
        // 18. If the size is 0 the division is skipped and the rate from the record stands.
        if (IsChip(NPU_CHIP_EGRET) && record->hbm.memory_size != 0) {
            hbmRate = static_cast<uint32_t>(record->hbm.memory_usage * 100 / record->hbm.memory_size);
        }
        Unsigned("HBM Capacity(MB)", record->hbm.memory_size);
        Usage("HBM Usage Rate(%)", hbmRate);
    }
    Usage("Aicore Usage Rate(%)", record->aicore_usage);
    if (IsEgretOrCrane()) {
        Usage("Aivector Usage Rate(%)", record->aivector_usage);
    }
    Usage("Aicpu Usage Rate(%)", record->aicpu_usage);
    Usage("Ctrlcpu Usage Rate(%)", record->ctrlcpu_usage);
    if (IsChip(NPU_CHIP_FINCH)) {
        Always("Vectorcore Usage Rate(%)", record->vectorcore_usage);
    }
    // Lark and Wren show NA for an absent bandwidth rate, Egret shows a constant 0, and the rest
    // omit the line when the rate is unsupported.
    if (IsLarkOrWren()) {
        Always("Memory Bandwidth Usage Rate(%)", record->ddr_bandwidth_usage);
    } else if (IsChip(NPU_CHIP_EGRET)) {
        Unsigned("DDR Bandwidth Usage Rate(%)", 0);
    } else {
        Usage("DDR Bandwidth Usage Rate(%)", record->ddr_bandwidth_usage);
    }
    if (IsHbmClass()) {
        Always("HBM Bandwidth Usage Rate(%)", record->hbm_bandwidth_usage);
    }
    if (IsChip(NPU_CHIP_FINCH)) {
        const vcmi_pixa_ratio_info &p = record->pixa;
        std::printf("\t%-30s : %d\n", "PIXA VDEC Usage Rate(%)", static_cast<int>(p.vdec_ratio));
        std::printf("\t%-30s : %d\n", "PIXA VPC Usage Rate(%)", static_cast<int>(p.vpc_ratio));
        // VENC and JPEGE can be missing, so their lines depend on the flag bit; VDEC, VPC and
        // JPEGD are printed without that test.
        if (Supported(p.venc_ratio)) {
            std::printf("\t%-30s : %d\n", "PIXA VENC Usage Rate(%)", static_cast<int>(p.venc_ratio));
        }
        if (Supported(p.jpege_ratio)) {
            std::printf("\t%-30s : %d\n", "PIXA JPEGE Usage Rate(%)", static_cast<int>(p.jpege_ratio));
        }
        std::printf("\t%-30s : %d\n", "PIXA JPEGD Usage Rate(%)", static_cast<int>(p.jpegd_ratio));
    }
}

void print_flash_info(const npu_chip_flash_record *record)
{
    Unsigned("Flash Count", record->flash_count);
    // The count line above shows what was reported, but the loop is held to the size of the
    // record's array. A larger report therefore prints fewer blocks than it announces.
    const uint32_t count = record->flash_count < NPU_MAX_FLASH_NUM ? record->flash_count : NPU_MAX_FLASH_NUM;
    for (uint32_t i = 0; i < count; ++i) {
        const vsmi_flash_info &f = record->flash[i];
        std::printf("\n");
        Unsigned("Flash ID", f.flash_id);
        std::printf("\t%-30s : 0x%X\n", "Manufacturer ID", f.manufacturer_id);
        // Divides by 1024 * 1024, so a size of 16777216 prints as 16. Any remainder is dropped.
        Unsigned("Capacity(MB)", f.size / 1048576ULL);
    }
}

// Passes the query's code through unchanged and prints only when it is 0, so a caller can hand
// over the result of its query and return what comes back.
int print_chip_temperature_line(int code, int temperature)
{
    if (code != 0) {
        return code;
    }
    Int(IsChip(NPU_CHIP_CRANE) ? "NPU Temperature (C)" : "Temperature (C)", temperature);
    return code;
}

// Walks a packed answer of the MCU: one count byte, then entries of 10 bytes. Each entry becomes
// one line with its name and a temperature, "Failed" or NA.
void print_chip_temperature_for_outband(int card_id, const unsigned char *data, size_t size)
{
    if (data == nullptr || size == 0) {
        return;
    }
    // The HBM classes use two entries whatever the first byte says; the other classes take the
    // count from that byte. Either number is still cut to what fits below.
    size_t count = IsHbmClass() ? 2 : data[0];
    // The list never runs past what the MCU answered.
    const size_t fits = (size - 1) / kOutbandEntryLen;
    // The count byte is subtracted before dividing, so 25 bytes hold (25 - 1) / 10 = 2 entries and
    // a stated count of 5 becomes 2. The earlier check for size 0 keeps the subtraction from
    // wrapping.
    if (count > fits) {
        count = fits;
    }
    // The guest query is made only when a zero reading calls for it, and at most once per call;
    // its answer is then reused for the later entries.
    bool guest = false;
    bool guestKnown = false;
    for (size_t i = 0; i < count; ++i) {
        const unsigned char *entry = data + 1 + i * kOutbandEntryLen;
        // One byte longer than the field, since a name filling all 8 bytes has no terminator in
        // the data.
        char name[kOutbandNameLen + 1] = {0};
        int err = strncpy_s(name, sizeof(name), reinterpret_cast<const char *>(entry), kOutbandNameLen);
        if (err != 0) {
            NPU_LOG_ERR("strncpy_s failed. err is %d", err);
            return;
        }
        uint16_t value = 0;
        // Copied bytewise because entries follow a single count byte and the value may lie at an
        // odd address. The two bytes are taken in the host's byte order.
        std::memcpy(&value, entry + kOutbandNameLen, sizeof(value));
        if (IsEgretOrCrane() && name[0] == '\0') {
            std::printf("\t%-8s%-22s :", kNa, " (C)");
        } else {
            std::printf("\t%-8s%-22s :", name, " (C)");
        }
        bool na = value == kOutbandNa;
        // On Egret and Crane a reading of 0 is ambiguous: in a vNPU guest it stands for "no value"
        // and turns into NA, on a host it is printed as 0 degrees.
        if (!na && value == 0 && IsEgretOrCrane()) {
            if (!guestKnown) {
                guest = IsVnpuGuest(card_id);
                guestKnown = true;
            }
            na = guest;
        }
        if (value == kOutbandFailed) {
            std::printf(" %s\n", "Failed");
        } else if (na) {
            std::printf(" %s\n", kNa);
        } else {
            // Going through int16_t first gives the sign back: 0xFFFB prints as -5. Casting
            // straight to int would print 65531.
            std::printf(" %d\n", static_cast<int>(static_cast<int16_t>(value)));
        }
    }
}

// The first two counters are the same on every class, but Lark and Wren carry labels without
// "DDR".
void print_ddr_ecc_info(const struct vcmi_ecc_info *record)
{
    if (IsLarkOrWren()) {
        Counter("Single-bit Error Count", record->single_bit_error_cnt);
        Counter("Double-bit Error Count", record->double_bit_error_cnt);
    } else {
        Counter("DDR Single Bit Error Count", record->single_bit_error_cnt);
        Counter("DDR Double Bit Error Count", record->double_bit_error_cnt);
    }
    // Aggregate and isolated-page counters appear on Heron, and on Finch unless it is SoC sub type
    // 0. The predicate is asked on Finch only.
    if (IsChip(NPU_CHIP_HERON) || (IsChip(NPU_CHIP_FINCH) && !vcmi_is_soc_sub_type_0())) {
        Counter("DDR Single Bit Aggregate Total Err Cnt", record->total_single_bit_error_cnt);
        Counter("DDR Double Bit Aggregate Total Err Cnt", record->total_double_bit_error_cnt);
        Counter("DDR Single Bit Isolated Pages Count", record->single_bit_isolated_pages_cnt);
        Counter("DDR Double Bit Isolated Pages Count", record->double_bit_isolated_pages_cnt);
    }
}

// Makes no chip test of its own, so the caller decides whether the chip has HBM counters worth
// printing.
void print_hbm_ecc_info(const struct vcmi_ecc_info *record)
{
    Counter("HBM Single Bit Error Count", record->single_bit_error_cnt);
    Counter("HBM Double Bit Error Count", record->double_bit_error_cnt);
    Counter("HBM Single Bit Aggregate Total Err Cnt", record->total_single_bit_error_cnt);
    Counter("HBM Double Bit Aggregate Total Err Cnt", record->total_double_bit_error_cnt);
    Counter("HBM Single Bit Isolated Pages Count", record->single_bit_isolated_pages_cnt);
    Counter("HBM Double Bit Isolated Pages Count", record->double_bit_isolated_pages_cnt);
}

void print_hbm_next_isolated_pages(uint32_t single_bit, uint32_t double_bit)
{
    Counter("HBM Single Bit Next-Isolated Pages Count", single_bit);
    Counter("HBM Double Bit Next-Isolated Pages Count", double_bit);
}

// Prints the health text, then all codes on one line, then one description per code. If the device
// type cannot be read, nothing is printed.
void print_diagnosis_info(int card_id, int chip_id, const npu_chip_health_record *record)
{
    vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
    int ret = vcmi_get_device_type(card_id, chip_id, &type);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("vcmi_get_device_type failed. err is %d.", ret);
        return;
    }
    if (type == VCMI_DEVICE_TYPE_MCU && IsVnpuGuest(card_id)) {
        Text("Health Status", kNa);
    } else {
        Text("Health Status", record->health_text);
    }
    int count = record->error_count;
    // Held to the size of the error_codes array. A negative count passes this test and is caught
    // by the next one, which prints NA for both lines.
    if (count > NPU_MAX_ERROR_CODES) {
        count = NPU_MAX_ERROR_CODES;
    }
    if (count <= 0) {
        Text("Error Code", kNa);
        Text("Error Information", kNa);
        return;
    }
    std::printf("\t%-30s :", "Error Code");
    for (int i = 0; i < count; ++i) {
        std::printf(" %04X", record->error_codes[i]);
    }
    std::printf("\n\t%-30s :", "Error Information");
    for (int i = 0; i < count; ++i) {
        const uint32_t code = record->error_codes[i];
        unsigned char text[kErrorTextLen] = {0};
        ret = vcmi_get_device_errorcode_string(card_id, chip_id, code, text, sizeof(text));
        // Set after the call so the text ends inside the buffer even if the library filled all 256
        // bytes.
        text[sizeof(text) - 1] = '\0';
        if (ret == VCMI_OK) {
            // The first description continues the open "Error Information" line; later ones start
            // a new line under a blank label so that the texts line up.
            if (i == 0) {
                std::printf(" %s\n", reinterpret_cast<const char *>(text));
            } else {
                std::printf("\t%-30s : %s\n", " ", reinterpret_cast<const char *>(text));
            }
        } else if (ret == VCMI_ERR_NOT_SUPPORT) {
            // Where the library cannot translate codes, the code itself stands in for the text, in
            // decimal, though the "Error Code" line shows it in hexadecimal.
            if (i == 0) {
                std::printf(" %u\n", code);
            } else {
                std::printf("\t%-30s : %u\n", " ", code);
            }
        } else {
            std::printf("Failed to get error information for error code : 0x%04x\n", code);
        }
    }
}

void print_chip_voltage(uint32_t raw)
{
    // Three reserved words that are no measurement; scaled like the others they would print as
    // about 327 volts. Real readings are in hundredths, so 1200 prints as 12.00.
    if (raw == 32765 || raw == 32766 || raw == 32767) {
        Text("Voltage(V)", kNa);
        return;
    }
    std::printf("\t%-30s : %.2f\n", "Voltage(V)", raw * 0.01);
}

// The figure is scaled the same way each time and only the label changes. The device type is
// tested first, so the "Rated" label is used for a Lark compute chip and never for its MCU or CPU.
void print_chip_power(int device_type, int raw)
{
    const char *label = "NPU Real-time Power(W)";
    if (device_type != VCMI_DEVICE_TYPE_NPU) {
        label = "Power Dissipation(W)";
    } else if (IsChip(NPU_CHIP_LARK)) {
        label = "Rated Power Dissipation(W)";
    }
    Watts(label, raw);
}

// The caller must know which member of the union the sensor filled: first_byte reads the single
// byte, otherwise the whole word is read.
void print_chip_sensor(const char *label, const union vsmi_sensor_reply *reply, bool first_byte)
{
    if (first_byte) {
        std::printf("\t%-30s : %d\n", label, static_cast<int>(reply->uchar));
        return;
    }
    const uint32_t word = reply->uint;
    // Masking out bit 0x100 lets one comparison catch two words, 0x7EFF and 0x7FFF, and both print
    // as NA.
    if ((word & ~0x100u) == 0x7EFFu) {
        Text(label, kNa);
        return;
    }
    std::printf("\t%-30s : %d\n", label, static_cast<int32_t>(word));
}

void print_chip_system_time(const char *asctime_text)
{
    // No line break in the format, because the text that asctime produces already ends with one.
    std::printf("\t%-30s : %s", "System Time(local)", asctime_text);
}

void print_chip_product_type(const char *product)
{
    Text("Product Type", product);
}

void print_chip_health_line(const char *health)
{
    Text("Health", health);
}

// Picks four counters out of a raw word array by fixed position. The array may be shorter than the
// table expects.
void print_chip_err_count_info(const uint32_t *words, size_t count)
{
    struct Row {
        const char *label;
        size_t word;
    };
    static const Row kRows[] = {
        {"Pcs Rx Error Count", 5},
        {"Phy Lane Error Count", 6},
        {"Dl Lcrc Error Count", 10},
        {"Dl Dcrc Error Count", 11},
    };
    for (const Row &row : kRows) {
        // A position past the end reads as 0: with 8 words, rows 5 and 6 show real values and rows
        // 10 and 11 show 0.
        std::printf("\t%-30s : %u\n", row.label, row.word < count ? words[row.word] : 0u);
    }
}

void print_chip_pcie_error_info(const npu_pcie_link_errors *record)
{
    std::printf("\t%-30s : %u\n", "TX Error Count", record->tx_error_count);
    std::printf("\t%-30s : %u\n", "RX Error Count", record->rx_error_count);
    std::printf("\t%-30s : %u\n", "Lcrc Error Count", record->lcrc_error_count);
    std::printf("\t%-30s : %u\n", "Ecrc Error Count", record->ecrc_error_count);
    std::printf("\t%-30s : %u\n", "Retry Count", record->retry_count);
}

void print_chip_sio_info(const npu_sio_errors *record)
{
    std::printf("\t%-s : %u\n", "TX Error Count", static_cast<unsigned int>(record->tx_error_count));
    std::printf("\t%-s : %u\n", "RX Error Count", static_cast<unsigned int>(record->rx_error_count));
}

void print_chip_spod_info(const npu_spod_info *record)
{
    std::printf("\t%-30s : %u\n", "SDID", record->sdid);
    std::printf("\t%-30s : %u\n", "Super Pod Size", record->super_pod_size);
    std::printf("\t%-30s : %u\n", "Super Pod ID", record->super_pod_id);
    std::printf("\t%-30s : %u\n", "Server Index", record->server_index);
}

// ---- card lines ---------------------------------------------------------------

void print_card_board_info(const npu_card_device_info *record)
{
    const int board = npu_get_board_class();
    Int("NPU ID", record->card_id);
    LabelTexts(record);
    Text("Software Version", record->software_version);
    Text("Firmware Version", record->firmware_version);
    Compatibility(record);
    if (record->board_info.board_id == 0) {
        Text("Board ID", kNa);
    } else {
        Hex2("Board ID", record->board_info.board_id);
    }
    // On the model board the PCB revision is suppressed even when the record holds one.
    PcbLetter(record->board_info.pcb_id, board == NPU_BOARD_MODEL);
    Unsigned("BOM ID", record->board_info.bom_id);
    if (board == NPU_BOARD_CARD) {
        CardPcieBlock(record);
    }
    Int("Chip Count", record->chip_count);
    // The label depends on the class, "Chip Fault" or "Faulty Chip Count". Only Lark and Wren hide
    // the number inside a container.
    if (!IsLarkOrWren()) {
        Int("Chip Fault", record->faulty_chip_count);
    } else if (npu_is_in_container()) {
        Text("Faulty Chip Count", kNa);
    } else {
        Int("Faulty Chip Count", record->faulty_chip_count);
    }
}

// Server variant: the PCIe lines are printed without asking for the board class, and the slot is
// shown as stored. Label texts such as the model appear on Egret and Crane only.
void print_server_card_board_info(const npu_card_device_info *record)
{
    const bool egret = IsChip(NPU_CHIP_EGRET);
    Int("NPU ID", record->card_id);
    if (IsEgretOrCrane()) {
        LabelTexts(record);
    }
    Text("Software Version", record->software_version);
    Text("Firmware Version", record->firmware_version);
    Compatibility(record);
    if (egret && record->board_info.board_id == 0) {
        Text("Board ID", kNa);
    } else {
        Hex2("Board ID", record->board_info.board_id);
    }
    if (IsChip(NPU_CHIP_CRANE)) {
        Hex2("Main Board ID", static_cast<unsigned int>(record->main_board_id));
    }
    PcbLetter(record->board_info.pcb_id, false);
    if (egret && record->board_info.bom_id == 0) {
        Text("BOM ID", kNa);
    } else {
        Unsigned("BOM ID", record->board_info.bom_id);
    }
    PcieBusInfo(record->pcie_info);
    Int("Slot ID", record->pcie_slot);
    Text("Class ID", kNa);
    PciIds(record->pcie_info);
    Int("Chip Count", record->chip_count);
}

// Summary of a card: its compute chips first, then the MCU and the CPU, all taken from the same
// device array. The ids in the record say which elements are the last two.
void print_common_info(const npu_card_common_info *record)
{
    const int board = npu_get_board_class();
    // An empty card stops here, except on the CFG and GLINT boards, which go on and print a chip
    // count of 0 and any MCU or CPU block.
    if (board != NPU_BOARD_CFG && board != NPU_BOARD_GLINT && record->chip_count <= 0) {
        std::puts("There is no NPU chip on this card.");
        return;
    }
    Int("NPU ID", record->card_id);
    Int("Chip Count", record->chip_count);
    const int chips = record->chip_count < NPU_CARD_MAX_DEVICES ? record->chip_count : NPU_CARD_MAX_DEVICES;
    for (int i = 0; i < chips; ++i) {
        // Asked again before each chip. If the NPU is gone, the loop ends but the MCU and CPU
        // blocks below are still printed.
        if (!npu_is_npu_present()) {
            NPU_LOG_ERR("npu chip not present.");
            break;
        }
        CommonChipEntry(i, record->device[i]);
    }
    // The id is used as an index, so one outside the array, such as -1, means there is no such
    // block.
    if (record->mcu_id >= 0 && record->mcu_id < NPU_CARD_MAX_DEVICES) {
        const npu_chip_common_info &mcu = record->device[record->mcu_id];
        std::printf("\n");
        Text("Chip Name", IsLarkOrWren() ? "MCU" : "mcu");
        // As with the other MCU readings, 0 inside a vNPU guest means "no value"; the guest query
        // is made only for a zero.
        if (mcu.temperature == 0 && IsVnpuGuest(record->card_id)) {
            Text("Temperature(C)", kNa);
        } else {
            Int("Temperature(C)", static_cast<int32_t>(mcu.temperature));
        }
        // Finch and Lark or Wren differ in the power label; the HBM classes print no MCU power.
        if (IsChip(NPU_CHIP_FINCH)) {
            Watts("NPU Real-time Power(W)", static_cast<int32_t>(mcu.power));
        } else if (IsLarkOrWren()) {
            Watts("Power Dissipation(W)", static_cast<int32_t>(mcu.power));
        }
    }
    if (record->cpu_id >= 0 && record->cpu_id < NPU_CARD_MAX_DEVICES) {
        const npu_chip_common_info &cpu = record->device[record->cpu_id];
        std::printf("\n");
        Text("Chip Name", "petrel");
        Int("Temperature(C)", static_cast<int32_t>(cpu.temperature));
        Watts("Power Dissipation(W)", static_cast<int32_t>(cpu.power));
    }
}

// Draws a fixed table 90 columns wide between the bars, two rows per template. A null list or a
// count of 0 leaves the heading alone.
void npu_print_template_table(const struct vcmi_computing_template *templates, unsigned int count)
{
    static const char kBorder[] =
        "+------------------------------------------------------------------------------------------+";
    std::puts(kBorder);
    std::puts("|NPU instance template info is:                                                            |");
    std::puts("|Name                AICORE    Memory    AICPU     VPC            VENC           JPEGD     |");
    std::puts("|                               GB                 PNGD           VDEC           JPEGE     |");
    std::puts("|==========================================================================================|");
    for (unsigned int i = 0; templates != nullptr && i < count; ++i) {
        const vcmi_computing_template &t = templates[i];
        char name[VCMI_TEMPLATE_NAME_LEN + 1] = {0};
        // The name field may be full and without a terminator; the extra zeroed byte in the local
        // copy ends it.
        std::memcpy(name, t.name, VCMI_TEMPLATE_NAME_LEN);
        // The shift turns the memory size into the GB of the heading: 32768 >> 10 is 32. %g lets a
        // fractional AICPU share print as 0.5 and a whole one as 1.
        std::printf("|%-19s %-9u %-9u %-9g %-14d %-14d %-10d|\n", name, t.aicore_num, t.memory_size >> 10,
                    static_cast<double>(t.aicpu_num), static_cast<int>(t.vpc_num), static_cast<int>(t.venc_num),
                    static_cast<int>(t.jpegd_num));
        // The 49 blank columns cover the first four columns above, 19 + 9 + 9 + 9 and three
        // spaces. Changing one of those widths means changing this one too.
        std::printf("|%-49s %-14g %-14d %-10d|\n", " ", static_cast<double>(t.pngd_num), static_cast<int>(t.vdec_num),
                    static_cast<int>(t.jpege_num));
        std::puts(kBorder);
    }
}

void npu_print_work_mode(int card_id, unsigned char mode)
{
    Int("NPU ID", card_id);
    Text("work-mode", mode != 0 ? "SMP" : "AMP");
}
