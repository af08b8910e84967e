// Chip-level info handlers of a chip's settings and links: SSH, device
// sharing, peer-to-peer memory, MAC addresses, boot selection and area, MCU
// monitor, IP address, NVE level, AI CPU and CPU-number configuration, the
// physical-id mapping, per-process memory, super-pod and SIO counters.
// Each returns a tool code; -9255 when the type does not apply to the chip.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "boundsafe.h"
#include "npu_chip_handler_support.h"
#include "npu_chip_info.h"
#include "npu_info_printers.h"
#include "seam/sysroot.h"
#include "vcmi_file.h"

namespace {

// Turns one query into printed lines. A show_ handler that serves only some chips or boards
// refuses the others first; it then asks the vcmi library to fill zeroed or preset locals, checks
// the answer and prints it. Small helpers hold the shared steps: the NPU check, the switch words
// and the aligned label. Super-pod and SIO records go to print_chip_spod_info and
// print_chip_sio_info instead. Nothing is kept here between calls, but the p2p handler does write
// the chip id of the caller's context. kLogUnit must stay defined because NPU_QUERY_FAILED depends
// on it.
constexpr char kLogUnit[] = "npu_info";

constexpr unsigned int kTypedDeviceInfoLen = 8;
constexpr unsigned int kWrenNveMainCmd = 8;
constexpr unsigned int kWrenNveSubCmd = 8;
constexpr unsigned int kSpodMainCmd = 12;
constexpr unsigned int kSpodSubCmd = 1;
// This length and kSioLen size the reply buffers from which a whole record is copied, so
// npu_spod_info must not grow past 48 bytes, nor npu_sio_errors past 12.
constexpr unsigned int kSpodLen = 48;
constexpr unsigned int kSioMainCmd = 56;
constexpr unsigned int kSioSubCmd = 0;
constexpr unsigned int kSioLen = 12;
constexpr unsigned int kP2pMemCfgEnabled = 0x1000;
constexpr int kNveLevelFull = 3;
constexpr int kNveLevelReadsFull = 255;
constexpr int kAiCpuSlots = 8;
constexpr unsigned int kCpuNumConfigLen = 16;
constexpr int kProcNameLen = 16;
constexpr int kStatusLineLen = 1024;
constexpr int kMacLen = 6;
// Opened through SysPath, while the log lines name this unmapped form.
constexpr char kAiCpuSetFile[] = "/sys/fs/cgroup/cpuset/AICPU/cpuset.cpus";

const char *const kNveLevelNames[] = {"Low", "Middle", "High", "Full"};
// The NVE handler indexes the table after checking the level against kNveLevelFull alone, so a
// name added or removed without changing that limit has to stop the build.
static_assert(sizeof(kNveLevelNames) / sizeof(kNveLevelNames[0]) == kNveLevelFull + 1, "levels 0-3");

// "False"/"True" of a switch; a value the tool has no word for is shown as
// not available.
const char *SwitchText(long long value)
{
    if (value == 0) {
        return "False";
    }
    // Anything but 0 and 1, such as 2 or -1, ends as NA, so an unexpected answer is never shown as
    // enabled.
    return value == 1 ? "True" : "NA";
}

void Line(const char *label, const char *value)
{
    // The label is padded to 30 columns so that the colons line up; handlers that print numbers
    // repeat the same width in their own formats.
    std::printf("\t%-30s : %s\n", label, value);
}

// ssh-enable and p2p-mem-cfg: on the pair-card family only the card as a
// whole answers.
bool PairCardChipAsked(const npu_cmd_context *ctx)
{
    // On this family even an explicit chip 0 counts as asking for a chip; a query that gives just
    // the card passes.
    return ctx->chip_given && vcmi_is_pair_card_family();
}

// Only NPU chips; other devices are logged and refused.
int RequireNpuChip(int card, int chip)
{
    vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
    // A failed type query has already been logged by npu_chip_device_type, so it is only converted
    // here. Callers therefore get a tool code from either refusal and can return it as it is.
    int ret = npu_chip_device_type(card, chip, &type);
    if (ret != VCMI_OK) {
        return npu_convert_vcmi_errcode(ret);
    }
    if (type != VCMI_DEVICE_TYPE_NPU) {
        NPU_LOG_ERR("device_type %d is not support.", static_cast<int>(type));
        return NPU_ERR_NOT_SUPPORT;
    }
    return NPU_OK;
}

// NVE level names of wren chips by computing-power index; boards outside
// 150-249 have slower first entries.
void WrenLevelNames(const char *names[4])
{
    // Static storage keeps the strings valid after the return, as the caller receives pointers and
    // no copies. The caller's array must have room for four.
    static const char *const kNames[] = {"20T_1.6GHz", "8T_1.0GHz", "16T_1.6GHz", "8T_1.6GHz"};
    for (int i = 0; i < 4; ++i) {
        names[i] = kNames[i];
    }
    // Entries 2 and 3 are the same on both kinds of board. Index 1, for example, reads 8T_1.0GHz
    // on boards 150-249 and 4T_1.0GHz on the others.
    if (!vcmi_board_id_is_150_to_249()) {
        names[0] = "8T_1.0GHz";
        names[1] = "4T_1.0GHz";
    }
}

// Wren chips report an index into a board-dependent name table instead of a plain level, so the
// public NVE handler branches here before it makes its own query.
int ShowWrenNveLevel(const npu_cmd_context *ctx)
{
    const char *names[4];
    WrenLevelNames(names);
    vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
    int ret = npu_chip_device_type(ctx->card_id, ctx->chip_id, &type);
    if (ret != VCMI_OK) {
        return npu_convert_vcmi_errcode(ret);
    }
    if (type != VCMI_DEVICE_TYPE_NPU) {
        NPU_LOG_ERR("show_nve_level failed. err is %d", NPU_ERR_NOT_SUPPORT);
        return NPU_ERR_NOT_SUPPORT;
    }
    unsigned char answer[kTypedDeviceInfoLen] = {0};
    unsigned int len = sizeof(answer);
    ret = vcmi_get_device_info(ctx->card_id, ctx->chip_id, kWrenNveMainCmd, kWrenNveSubCmd, answer, &len);
    if (ret != VCMI_OK) {
        return NPU_QUERY_FAILED("vcmi_get_device_info", ret);
    }
    uint32_t index = 0;
    // The index is the first four bytes of the 8-byte reply, in host byte order. Copying them
    // avoids reading a byte array through an integer pointer, which may be misaligned.
    std::memcpy(&index, answer, sizeof(index));
    // Must come before names is indexed: the table has entries 0 to 3, and index 4 would read past
    // it. Being unsigned, the index needs no check below zero.
    if (index > 3) {
        std::printf("\tfail to get %s\n", "nve level");
        NPU_LOG_ERR("fail to get nve level, index %u", index);
        return NPU_ERR_PARAM;
    }
    Line("nve level", names[index]);
    return NPU_OK;
}

// "first-last" of the AI CPU cpuset: how many CPUs it holds, or -1 when the
// file can not be read or holds no number. A single number is one CPU.
int CurrentAiCpuCount()
{
    // An empty mapped path is handled like a failed open, so both end in -1.
    const std::string path = zentra::SysPath(kAiCpuSetFile);
    FILE *f = path.empty() ? nullptr : vcmi_fopen_regular(path.c_str());
    if (f == nullptr) {
        NPU_LOG_ERR("open %s failed. errno is %d", kAiCpuSetFile, errno);
        return -1;
    }
    char line[kStatusLineLen] = {0};
    // One line is enough for the range. The result is kept in a flag so that the file can be
    // closed before any early return.
    bool read = std::fgets(line, sizeof(line), f) != nullptr;
    std::fclose(f);
    int first = 0;
    int last = 0;
    // The number of converted fields tells the forms apart: "0-3" gives 2, "5" gives 1, and an
    // empty line gives a value below 1. An unread line counts as 0 without being parsed.
    int got = read ? sscanf_s(line, "%d-%d", &first, &last) : 0;
    if (got < 1) {
        NPU_LOG_ERR("%s holds no cpu number.", kAiCpuSetFile);
        return -1;
    }
    // Both ends belong to the range, hence the added one: "0-3" is 3 - 0 + 1 = 4 CPUs.
    return got == 1 ? 1 : last - first + 1;
}

// Clears the lowest set bit on each pass, so the passes equal the set bits: 10110000 becomes
// 10100000, then 10000000, then 0, which counts 3. A zero mask gives 0.
int PopCount(unsigned char mask)
{
    int n = 0;
    for (; mask != 0; mask = static_cast<unsigned char>(mask & (mask - 1))) {
        ++n;
    }
    return n;
}

}  // namespace

int show_zentra_chip_ssh_enable_info(npu_cmd_context *ctx)
{
    if (PairCardChipAsked(ctx)) {
        return NPU_ERR_NOT_SUPPORT;
    }
    int value = 0;
    int ret = vcmi_get_device_ssh_enable(ctx->card_id, ctx->chip_id, &value);
    if (ret != VCMI_OK) {
        return NPU_QUERY_FAILED("vcmi_get_device_ssh_enable", ret);
    }
    Line("SSH-Enable Status", SwitchText(value));
    return NPU_OK;
}

// Unlike the SSH handler this one has no pair-card refusal, so a single chip of such a card may be
// asked.
int show_zentra_chip_device_share_info(npu_cmd_context *ctx)
{
    int value = 0;
    int ret = vcmi_get_device_share_enable(ctx->card_id, ctx->chip_id, &value);
    if (ret != VCMI_OK) {
        return NPU_QUERY_FAILED("vcmi_get_device_share_enable", ret);
    }
    Line("Device-share Status", SwitchText(value));
    return NPU_OK;
}

int show_zentra_chip_p2p_mem_cfg_status(npu_cmd_context *ctx)
{
    if (PairCardChipAsked(ctx)) {
        return NPU_ERR_NOT_SUPPORT;
    }
    vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
    int ret = npu_chip_device_type(ctx->card_id, ctx->chip_id, &type);
    if (ret != VCMI_OK) {
        return npu_convert_vcmi_errcode(ret);
    }
    // Both chips of a pair card report the first chip's setting.
    if (vcmi_is_pair_card_family() && type == VCMI_DEVICE_TYPE_NPU) {
        // This changes the caller's context, so code that uses ctx after this handler sees chip 0
        // too. It has to follow the type query, which needs the chip id as it was passed in.
        ctx->chip_id = 0;
    }
    unsigned char value[4] = {0};
    ret = vcmi_get_user_config(ctx->card_id, ctx->chip_id, "p2p_mem_cfg", sizeof(value), value);
    if (ret != VCMI_OK) {
        return NPU_QUERY_FAILED("vcmi_get_user_config", ret);
    }
    uint32_t word = 0;
    std::memcpy(&word, value, sizeof(word));
    // The whole word is compared, not one bit: 0x1000 alone reads as Enable, while 0 or 0x1001
    // reads as Disable.
    Line("p2p-mem-cfg Status", word == kP2pMemCfgEnabled ? "Enable" : "Disable");
    return NPU_OK;
}

int show_zentra_chip_mac_addr_info(npu_cmd_context *ctx)
{
    // The device type is checked before the chip class, so a failed type query is reported ahead
    // of the refusal of chips other than wren.
    int ret = RequireNpuChip(ctx->card_id, ctx->chip_id);
    if (ret != NPU_OK) {
        return ret;
    }
    if (!npu_chip_is(NPU_CHIP_WREN)) {
        NPU_LOG_ERR("This device does not support set mac-addr.");
        return NPU_ERR_NOT_SUPPORT;
    }
    int count = 0;
    ret = vcmi_get_device_mac_count(ctx->card_id, ctx->chip_id, &count);
    if (ret != VCMI_OK) {
        return NPU_QUERY_FAILED("vcmi_get_device_mac_count", ret);
    }
    for (int id = 0; id < count; ++id) {
        // Unsigned bytes matter for the %02x output: a signed 0xab would be widened to ffffffab.
        // The library takes a char pointer, hence the cast in the call.
        unsigned char mac[kMacLen] = {0};
        ret = vcmi_get_device_mac(ctx->card_id, ctx->chip_id, id, reinterpret_cast<char *>(mac), sizeof(mac));
        if (ret != VCMI_OK) {
            // Addresses printed before the failing one stay on the screen; the code returned is
            // that of the failure. A count of zero prints nothing and succeeds.
            return NPU_QUERY_FAILED("vcmi_get_device_mac", ret);
        }
        // "mac-addr " takes 9 columns and the padded id 21, which gives the 30 columns that Line
        // uses for its labels.
        std::printf("\tmac-addr %-21d : %02x:%02x:%02x:%02x:%02x:%02x\n", id, mac[0], mac[1], mac[2], mac[3], mac[4],
                    mac[5]);
    }
    return NPU_OK;
}

int show_zentra_chip_mcu_bootsel_info(npu_cmd_context *ctx)
{
    if (!npu_chip_is(NPU_CHIP_WREN)) {
        return NPU_ERR_NOT_SUPPORT;
    }
    unsigned int value = 0;
    int ret = vcmi_mcu_get_boot_sel(ctx->card_id, ctx->chip_id, &value);
    if (ret != VCMI_OK) {
        return NPU_QUERY_FAILED("vcmi_mcu_get_boot_sel", ret);
    }
    // Just 3 and 4 have a name below. Without this check any other value would be printed as eMMC.
    if (value != 3 && value != 4) {
        NPU_LOG_ERR("boot_select %u is invalid", value);
        return NPU_ERR_INTERNAL;
    }
    Line("Boot Select", value == 3 ? "M.2 SSD" : "eMMC");
    return NPU_OK;
}

int show_zentra_chip_boot_area_info(npu_cmd_context *ctx)
{
    if (!npu_is_cfg_board()) {
        return NPU_ERR_NOT_SUPPORT;
    }
    // Preset to a value the range check refuses, so a call that succeeded without writing the area
    // would not pass for area 0.
    unsigned int area = 0xFFFFFFFFu;
    int ret = vcmi_get_device_boot_area(ctx->card_id, ctx->chip_id, &area);
    if (ret != VCMI_OK) {
        return NPU_QUERY_FAILED("vcmi_get_device_boot_area", ret);
    }
    if (area > 1) {
        NPU_LOG_ERR("boot area %u is invalid", area);
        return NPU_ERR_INTERNAL;
    }
    std::printf("\t%-30s : %d\n", "curr uboot area is", static_cast<int>(area));
    return NPU_OK;
}

int show_zentra_chip_mcu_monitor_info(npu_cmd_context *ctx)
{
    if (!npu_is_cfg_board()) {
        return NPU_ERR_NOT_SUPPORT;
    }
    unsigned int value = 0;
    int ret = vcmi_mcu_get_monitor_enable(ctx->card_id, ctx->chip_id, &value);
    if (ret != VCMI_OK) {
        return NPU_QUERY_FAILED("vcmi_mcu_get_monitor_enable", ret);
    }
    Line("MCU Monitor Status", SwitchText(value));
    return NPU_OK;
}

int show_zentra_chip_ip_info(npu_cmd_context *ctx)
{
    struct vsmi_ip_addr ip;
    struct vsmi_ip_addr mask;
    // Both structures are cleared first, so address bytes the library leaves unwritten print as 0.
    std::memset(&ip, 0, sizeof(ip));
    std::memset(&mask, 0, sizeof(mask));
    int ret = vcmi_get_device_ip(ctx->card_id, ctx->chip_id, 0, 0, &ip, &mask);
    if (ret != VCMI_OK) {
        return NPU_QUERY_FAILED("vcmi_get_device_ip", ret);
    }
    // The first four bytes of the address field are printed as a dotted IPv4 address, and the mask
    // is read in the same way.
    const unsigned char *a = ip.addr.ip6;
    const unsigned char *m = mask.addr.ip6;
    std::printf("\t%-30s : %u.%u.%u.%u\n", "ip", a[0], a[1], a[2], a[3]);
    std::printf("\t%-30s : %u.%u.%u.%u\n", "netmask", m[0], m[1], m[2], m[3]);
    return NPU_OK;
}

int show_zentra_chip_nve_level_info(npu_cmd_context *ctx)
{
    if (npu_chip_is(NPU_CHIP_WREN)) {
        return ShowWrenNveLevel(ctx);
    }
    int level = 0;
    int ret = vcmi_get_nve_level(ctx->card_id, ctx->chip_id, &level);
    if (ret != VCMI_OK) {
        return NPU_QUERY_FAILED("vcmi_get_nve_level", ret);
    }
    // 255 is a second way of saying full. It has to be mapped to 3 before the range check, which
    // would otherwise refuse it.
    if (level == kNveLevelReadsFull) {
        level = kNveLevelFull;
    }
    // Guards the index into kNveLevelNames from both sides, since level is signed: -1 and 4 are
    // both kept out.
    if (level < 0 || level > kNveLevelFull) {
        std::printf("\tfail to get %s\n", "nve level");
        NPU_LOG_ERR("fail to get nve level, level %d", level);
        return NPU_OK;
    }
    Line("nve level", kNveLevelNames[level]);
    return NPU_OK;
}

// Shows two views of the same split: the CPUs now in the cpuset file, and the number set in the
// device's mask. They come from different sources and may differ.
int show_zentra_chip_ai_cpu_count_info(npu_cmd_context *ctx)
{
    unsigned char mask = 0;
    int ret = vcmi_get_device_aicpu_count_info(ctx->card_id, ctx->chip_id, &mask);
    if (ret != VCMI_OK) {
        return NPU_QUERY_FAILED("vcmi_get_device_aicpu_count_info", ret);
    }
    int current = CurrentAiCpuCount();
    // An unreadable cpuset file drops just these two lines; the configured numbers still follow
    // and the handler succeeds. With "0-1" in the file they show 2 AI CPUs and 8 - 2 = 6 control
    // CPUs.
    if (current >= 0) {
        std::printf("\t%-30s : %d\n", "Current AI CPU number", current);
        std::printf("\t%-30s : %d\n", "Current control CPU number", kAiCpuSlots - current);
    }
    // An 8-bit mask holds at most 8 set bits, so the subtraction from kAiCpuSlots below can not go
    // negative.
    const int set = PopCount(mask);
    std::printf("\t%-30s : %u\n", "Number of AI CPUs set", static_cast<unsigned int>(set));
    std::printf("\t%-30s : %u\n", "Number of control CPUs set", static_cast<unsigned int>(kAiCpuSlots - set));
    return NPU_OK;
}

int show_zentra_chip_cpu_num_info(npu_cmd_context *ctx)
{
    unsigned char config[kCpuNumConfigLen] = {0};
    int ret = vcmi_get_device_cpu_num_config(ctx->card_id, ctx->chip_id, config, sizeof(config));
    if (ret != VCMI_OK) {
        return NPU_QUERY_FAILED("vcmi_get_device_cpu_num_config", ret);
    }
    // The print order differs from the order in the reply: byte 0 is control, byte 1 data and byte
    // 2 AI. The remaining bytes of the 16 are not shown.
    std::printf("\t%-30s : %u\n", "Current AI CPU number", config[2]);
    std::printf("\t%-30s : %u\n", "Current control CPU number", config[0]);
    std::printf("\t%-30s : %u\n", "Current data CPU number", config[1]);
    return NPU_OK;
}

int show_zentra_chip_phyid_remap_info(npu_cmd_context *ctx)
{
    // The driver numbers chips with 32 bits: a larger id names no chip (and
    // must not wrap onto one).
    if (ctx->phy_id > 0xFFFFFFFFULL) {
        NPU_LOG_ERR("phy id %llu is out of range.", static_cast<unsigned long long>(ctx->phy_id));
        return NPU_ERR_PARAM;
    }
    // Lossless after the check above; 4294967296 would have become 0 here and named another chip.
    const unsigned int phy = static_cast<unsigned int>(ctx->phy_id);
    unsigned int logic = 0;
    int ret = vcmi_get_device_logicid_from_phyid(phy, &logic);
    if (ret != VCMI_OK) {
        return NPU_QUERY_FAILED("vcmi_get_device_logicid_from_phyid", ret);
    }
    int card = -1;
    int device = -1;
    // Both lookups have to succeed before the first line is printed, so a failure never leaves
    // half a mapping on the screen.
    ret = vcmi_get_card_id_device_id_from_phyid(&card, &device, phy);
    if (ret != VCMI_OK) {
        return NPU_QUERY_FAILED("vcmi_get_card_id_device_id_from_phyid", ret);
    }
    std::printf("\t%-30s:%lu\n", "Chip Physical ID", static_cast<unsigned long>(phy));
    std::printf("\t%-30s:%u\n", "Chip Logic ID", logic);
    std::printf("\t%-30s:%d\n", "NPU ID", card);
    std::printf("\t%-30s:%d\n", "Chip ID", device);
    return NPU_OK;
}

// Reads the process name from the status file in /proc. The caller should pass a zeroed buffer:
// when no line contains "Name", the buffer is left untouched and the result is still NPU_OK.
int get_pid_name(uint32_t pid, char *name, int name_len)
{
    if (name == nullptr || name_len <= 0) {
        return NPU_ERR_PARAM;
    }
    char path[64];
    // The longest text is 6 characters of "/proc/", up to 11 of the number and 7 of "/status", 24
    // in all, which fits the 64 bytes with its terminator.
    if (sprintf_s(path, sizeof(path), "/proc/%d/status", static_cast<int>(pid)) < 0) {
        NPU_LOG_ERR("sprintf_s failed.");
        return NPU_ERR_COPY;
    }
    const std::string host = zentra::SysPath(path);
    FILE *f = host.empty() ? nullptr : vcmi_fopen_regular(host.c_str());
    if (f == nullptr) {
        NPU_LOG_ERR("open %s failed. errno is %d", path, errno);
        return NPU_ERR_QUERY;
    }
    char line[kStatusLineLen];
    while (std::fgets(line, sizeof(line), f) != nullptr) {
        if (std::strstr(line, "Name") == nullptr) {
            continue;
        }
        int n = 0;
        // Starts behind the four letters and drops colons, tabs and newlines: "Name:\tbash\n"
        // becomes "bash". One byte is held back for the terminator, so a 16-byte buffer takes 15
        // characters.
        for (const char *p = line + std::strlen("Name"); *p != '\0' && n < name_len - 1; ++p) {
            if (*p != ':' && *p != '\t' && *p != '\n') {
                name[n++] = *p;
            }
        }
        name[n] = '\0';
        break;
    }
    std::fclose(f);
    return NPU_OK;
}

int show_zentra_chip_proc_mem_info(npu_cmd_context *ctx)
{
    struct vcmi_proc_mem_info list[VCMI_MAX_PROC_NUM];
    std::memset(list, 0, sizeof(list));
    int count = 0;
    int ret = vcmi_get_device_resource_info(ctx->card_id, ctx->chip_id, list, &count);
    if (ret != VCMI_OK) {
        return NPU_QUERY_FAILED("vcmi_get_device_resource_info", ret);
    }
    if (count <= 0) {
        std::printf("\tNo process in device.\n");
        return NPU_OK;
    }
    // The list holds VCMI_MAX_PROC_NUM entries whatever count says.
    if (count > VCMI_MAX_PROC_NUM) {
        NPU_LOG_ERR("process count %d is above %d; the rest is not shown.", count, VCMI_MAX_PROC_NUM);
        count = VCMI_MAX_PROC_NUM;
    }
    for (int i = 0; i < count; ++i) {
        // Cleared for each process, so a failed lookup shows an empty name and not that of the
        // previous row.
        char name[kProcNameLen] = {0};
        // A process may end between the list query and this lookup. The failure is reported, but
        // the row is still printed with its id and memory, and the loop goes on.
        if (get_pid_name(list[i].proc_id, name, sizeof(name)) != NPU_OK) {
            NPU_LOG_ERR("get name of pid %u failed.", list[i].proc_id);
            std::puts("\tGet pid name failed.");
        }
        // Shifting by 20 divides by 1048576 and drops the remainder: 5242880 bytes show as 5, and
        // anything below 1048576 as 0.
        std::printf("\tProcess id:%-7d Process name:%-17s Process memory(MB):%lu\n", static_cast<int>(list[i].proc_id),
                    name, static_cast<unsigned long>(list[i].proc_mem_usage >> 20));
    }
    return NPU_OK;
}

int show_zentra_chip_spod_info(npu_cmd_context *ctx)
{
    // Refuses other chip classes before any library call is made for the device.
    if (!npu_chip_is(NPU_CHIP_CRANE)) {
        NPU_LOG_ERR("This device does not support get spod info.");
        return NPU_ERR_NOT_SUPPORT;
    }
    int ret = RequireNpuChip(ctx->card_id, ctx->chip_id);
    if (ret != NPU_OK) {
        return ret;
    }
    unsigned char answer[kSpodLen] = {0};
    unsigned int len = sizeof(answer);
    ret = vcmi_get_device_info(ctx->card_id, ctx->chip_id, kSpodMainCmd, kSpodSubCmd, answer, &len);
    if (ret != VCMI_OK) {
        return NPU_QUERY_FAILED("vcmi_get_device_info", ret);
    }
    npu_spod_info record;
    // The bytes are copied into a typed record because the byte buffer has no alignment guarantee
    // for the record's fields.
    std::memcpy(&record, answer, sizeof(record));
    print_chip_spod_info(&record);
    return NPU_OK;
}

int show_zentra_chip_sio_info(npu_cmd_context *ctx)
{
    if (!npu_chip_is(NPU_CHIP_CRANE)) {
        NPU_LOG_ERR("This device does not support get SIO info.");
        return NPU_ERR_NOT_SUPPORT;
    }
    int ret = RequireNpuChip(ctx->card_id, ctx->chip_id);
    if (ret != NPU_OK) {
        return ret;
    }
    unsigned char answer[kSioLen] = {0};
    // Passed by address with the buffer's capacity in it, so it must be set before the call.
    unsigned int len = sizeof(answer);
    ret = vcmi_get_device_info(ctx->card_id, ctx->chip_id, kSioMainCmd, kSioSubCmd, answer, &len);
    if (ret != VCMI_OK) {
        return NPU_QUERY_FAILED("vcmi_get_device_info", ret);
    }
    npu_sio_errors record;
    std::memcpy(&record, answer, sizeof(record));
    print_chip_sio_info(&record);
    return NPU_OK;
}
