// Device metric getters, support and mode checks, the boot wait and the
// actions outside the process. Outside programs run with an argument vector
// (never through a shell) at their fixed host paths.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "boundsafe.h"
#include "npu_common.h"
#include "npu_device_metrics.h"
#include "npu_errcode.h"
#include "npu_log.h"
#include "seam/run.h"
#include "seam/sleep.h"
#include "seam/sysroot.h"
#include "vcmi_dir.h"
#include "vcmi_file.h"

namespace {

constexpr char kLogUnit[] = "npu_common";

// Host paths below go through zentra::SysPath before use, so the strings stay absolute host paths
// here and are not opened as they stand.
constexpr char kQccnTool[] = "/usr/bin/qccn_tool";
constexpr char kInstallInfoFile[] = "/etc/zentra_install.info";
constexpr char kInstallPathKey[] = "Driver_Install_Path_Param";
constexpr char kKynRecoverScript[] = "/driver/script/kyn_config_recover.sh";
// Used only in log messages. The file itself is opened through kRobindRoot, kRobindDirName and
// kRobindName, so a change of location has to touch all four.
constexpr char kRobindConf[] = "/home/data/iqz/robind.ini";
constexpr char kRobindRoot[] = "/home/data";
constexpr char kRobindDirName[] = "iqz";
constexpr char kRobindName[] = "robind.ini";
constexpr int kRobindLineLen = 64;  // lines of up to 63 characters
constexpr mode_t kRobindMode = 0640;

// The boot status that ends the wait in get_chip_boot_status; other values count as still
// starting.
constexpr unsigned int kBootedStatus = 16;
constexpr int kBootQueries = 50;
constexpr unsigned int kBootQueryGapMs = 2000;
// Extra attempts for a whole card, not for each chip; see npu_recover_nic_network.
constexpr int kRecoverRetries = 3;
constexpr unsigned int kRecoverRetryGapMs = 1000;

constexpr int kProductTextLen = 64;
// Result of vcmi_set_syslog_persistence_mode that set_card_syslog_enable reports with its own
// message instead of the general failure text.
constexpr int kSyslogCfgTampered = 10;

bool IsChip(int chipClass)
{
    return npu_get_chip_type_class() == chipClass;
}

// One utilisation kind: `notSupported` is the answer for -8255, any other
// failure is -9019.
int Utilization(int card, int device, int kind, uint32_t *usage, int notSupported)
{
    if (usage == nullptr) {
        return NPU_ERR_PARAM;
    }
    unsigned int value = 0;
    int ret = vcmi_get_device_utilization_rate(card, device, kind, &value);
    if (ret == VCMI_OK) {
        *usage = value;
        return NPU_OK;
    }
    // With NPU_OK as `notSupported` the caller gets success although *usage was not written here,
    // so it must set a start value it can recognise.
    if (ret == VCMI_ERR_NOT_SUPPORT) {
        return notSupported;
    }
    NPU_LOG_ERR("vcmi_get_device_utilization_rate failed. card %d device %d type %d err is %d", card, device, kind,
                ret);
    return NPU_ERR_QUERY;
}

// An empty result means the formatting failed. A 32-bit int needs at most 12 bytes with sign and
// terminator ("-2147483648"), so 16 are enough.
std::string Decimal(int value)
{
    char text[16] = {0};
    if (sprintf_s(text, sizeof(text), "%d", value) < 0) {
        return std::string();
    }
    return text;
}

bool ToolExists()
{
    // An empty path from SysPath counts as a missing tool. F_OK tests only that the file exists,
    // not that it may be executed.
    std::string path = zentra::SysPath(kQccnTool);
    return !path.empty() && access(path.c_str(), F_OK) == 0;
}

// Count preset to 0 and "not supported" taken as success: unless the library stores a number, the
// loops of the callers then run zero times and they return NPU_OK without touching a link.
int CardChipCount(int card, int *count)
{
    *count = 0;
    int ret = vcmi_get_device_num_in_card(card, count);
    if (ret != VCMI_OK && ret != VCMI_ERR_NOT_SUPPORT) {
        NPU_LOG_ERR("vcmi_get_device_num_in_card failed. card %d err is %d", card, ret);
        return NPU_ERR_QUERY;
    }
    return NPU_OK;
}

// One run of the network tool for a device index; the raw result goes to
// *status (exit status, 128 + signal, or -1 when it could not start).
bool RunQccn(const std::vector<std::string> &words, const std::string &input, int *status)
{
    zentra::RunOptions opts;
    opts.silent = true;
    // Text for the tool's standard input, such as the answer to its question; empty when it asks
    // nothing.
    opts.input = input;
    // The tool's path is argv[0] and each word stays one argument, so nothing needs quoting.
    std::vector<std::string> argv{zentra::SysPath(kQccnTool)};
    argv.insert(argv.end(), words.begin(), words.end());
    zentra::RunResult r = zentra::Run(argv, opts);
    *status = !r.started ? -1 : (r.signaled ? 128 : r.status);
    return r.Succeeded();
}

}  // namespace

// ---- metric getters -----------------------------------------------------------

int npu_get_device_power_info(int card, int device, int *power)
{
    if (power == nullptr) {
        return NPU_ERR_PARAM;
    }
    // The device type is needed before the reading, because the Finch rule below applies to NPU
    // devices only; another device on the same card, such as the MCU, is still queried.
    vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
    int ret = vcmi_get_device_type(card, device, &type);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("vcmi_get_device_type failed. card %d device %d err is %d", card, device, ret);
        return NPU_ERR_INTERNAL;
    }
    // Finch chips measure no power of their own; the card's MCU does.
    if (IsChip(NPU_CHIP_FINCH) && type == VCMI_DEVICE_TYPE_NPU) {
        return NPU_ERR_NOT_SUPPORT;
    }
    ret = vcmi_get_device_power_info(card, device, power);
    // "Not supported" is reported as success here, and this function writes no value of its own
    // for it. Callers that show the number should preset *power.
    if (ret == VCMI_OK || ret == VCMI_ERR_NOT_SUPPORT) {
        return NPU_OK;
    }
    NPU_LOG_ERR("vcmi_get_device_power_info failed. card %d device %d err is %d", card, device, ret);
    return NPU_ERR_QUERY;
}

// Same contract as the power getter without the chip rule: "not supported" gives NPU_OK, and
// *temperature then holds whatever the caller or the library left there.
int npu_get_device_temperature(int card, int device, int *temperature)
{
    if (temperature == nullptr) {
        return NPU_ERR_PARAM;
    }
    int ret = vcmi_get_device_temperature(card, device, temperature);
    if (ret == VCMI_OK || ret == VCMI_ERR_NOT_SUPPORT) {
        return NPU_OK;
    }
    NPU_LOG_ERR("vcmi_get_device_temperature failed. card %d device %d err is %d", card, device, ret);
    return NPU_ERR_QUERY;
}

int npu_get_ai_core_usage(int card, int device, uint32_t *usage)
{
    return Utilization(card, device, NPU_UTIL_AICORE, usage, NPU_OK);
}

int npu_get_ai_vector_usage(int card, int device, uint32_t *usage)
{
    return Utilization(card, device, NPU_UTIL_AIVECTOR, usage, NPU_OK);
}

int npu_get_ai_cpu_usage(int card, int device, uint32_t *usage)
{
    return Utilization(card, device, NPU_UTIL_AICPU, usage, NPU_OK);
}

// Unlike the AI core, vector and AI CPU getters, this one passes "not supported" on as an error,
// so the caller can tell it from a real reading.
int npu_get_ctrl_cpu_usage(int card, int device, uint32_t *usage)
{
    return Utilization(card, device, NPU_UTIL_CTRLCPU, usage, NPU_ERR_NOT_SUPPORT);
}

// Only Finch chips are asked. For other chips the function returns NPU_OK before it looks at
// `usage`, which therefore keeps the caller's value.
int npu_get_vector_core_usage(int card, int device, uint32_t *usage)
{
    if (!IsChip(NPU_CHIP_FINCH)) {
        return NPU_OK;
    }
    return Utilization(card, device, NPU_UTIL_AIVECTOR, usage, NPU_OK);
}

// The chip class is checked before the library is called, so Egret and Crane get the "not
// supported" answer whatever the library would say, even with a null `usage`.
int npu_get_ddr_usage(int card, int device, uint32_t *usage)
{
    // Egret and crane chips have no DDR of their own.
    if (IsChip(NPU_CHIP_EGRET) || IsChip(NPU_CHIP_CRANE)) {
        return NPU_ERR_NOT_SUPPORT;
    }
    return Utilization(card, device, NPU_UTIL_DDR, usage, NPU_ERR_NOT_SUPPORT);
}

int npu_get_hbm_usage(int card, int device, uint32_t *usage)
{
    return Utilization(card, device, NPU_UTIL_HBM, usage, NPU_ERR_NOT_SUPPORT);
}

// Presets the output to all bits set, so after a failure the caller finds NPU_UNSET_U32 rather
// than an old value. That write is why null is checked here as well as in Utilization.
int npu_get_ddr_bandwidth_usage(int card, int device, uint32_t *usage)
{
    if (usage == nullptr) {
        return NPU_ERR_PARAM;
    }
    *usage = NPU_UNSET_U32;
    return Utilization(card, device, NPU_UTIL_DDR_BANDWIDTH, usage, NPU_ERR_NOT_SUPPORT);
}

int npu_get_hbm_bandwidth_usage(int card, int device, uint32_t *usage)
{
    if (usage == nullptr) {
        return NPU_ERR_PARAM;
    }
    *usage = NPU_UNSET_U32;
    return Utilization(card, device, NPU_UTIL_HBM_BANDWIDTH, usage, NPU_ERR_NOT_SUPPORT);
}

// Differs from the other getters in its codes: null gives NPU_ERR_MEMORY, and other library
// failures are converted one by one instead of becoming NPU_ERR_QUERY.
int npu_get_pixa_info_usage(int card, int device, struct vcmi_pixa_ratio_info *usage)
{
    if (usage == nullptr) {
        return NPU_ERR_MEMORY;
    }
    int ret = vcmi_get_device_pixa_ratio_info(card, device, usage);
    if (ret == VCMI_OK) {
        return NPU_OK;
    }
    if (ret == VCMI_ERR_NOT_SUPPORT) {
        return NPU_ERR_NOT_SUPPORT;
    }
    NPU_LOG_ERR("vcmi_get_device_pixa_ratio_info failed. card %d device %d err is %d", card, device, ret);
    return npu_convert_vcmi_errcode(ret);
}

int npu_get_hbm_info(int card, int device, struct vsmi_hbm_info *hbm, uint32_t *usage)
{
    if (hbm == nullptr || usage == nullptr) {
        return NPU_ERR_PARAM;
    }
    int ret = vcmi_get_device_hbm_info(card, device, hbm);
    // A record that is not supported does not end the call; the utilisation is still read. Since
    // that step also maps "not supported" to NPU_OK, success does not prove that either output was
    // filled.
    if (ret != VCMI_OK && ret != VCMI_ERR_NOT_SUPPORT) {
        NPU_LOG_ERR("vcmi_get_device_hbm_info failed. card %d device %d err is %d", card, device, ret);
        return NPU_ERR_QUERY;
    }
    return Utilization(card, device, NPU_UTIL_HBM, usage, NPU_OK);
}

// ---- mode and support checks --------------------------------------------------

int check_vnpu_workmode(const npu_cmd_context *ctx)
{
    // Card boards and Egret chips pass without a query; on the rest the card must be in AMP mode.
    if (npu_is_card_board() || IsChip(NPU_CHIP_EGRET)) {
        return NPU_OK;
    }
    unsigned char mode = 0;
    int ret = vcmi_get_npu_work_mode(ctx->card_id, &mode);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("Failed to get npu work mode. err is %d", ret);
        return npu_convert_vcmi_errcode(ret);
    }
    if (mode != VCMI_NPU_WORK_MODE_AMP) {
        NPU_LOG_ERR("NPU is not working in AMP mode.");
        return NPU_ERR_NOT_SUPPORT;
    }
    return NPU_OK;
}

// Mode 0 is the docker mode; any other value is refused. The mode is asked for the whole system,
// so no card id is needed.
int check_vnpu_docker_mode(void)
{
    unsigned int mode = 0;
    int ret = vcmi_get_vdevice_mode(&mode);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("vcmi_get_vdevice_mode failed. err is %d", ret);
        return npu_convert_vcmi_errcode(ret);
    }
    if (mode != 0) {
        NPU_LOG_ERR("VNPU is not in docker mode.");
        return NPU_ERR_NOT_SUPPORT;
    }
    return NPU_OK;
}

int npu_check_customized_info_support(const npu_cmd_context *)
{
    // Finch depends on the board having an MCU. Chip classes not listed, such as Wren, Crane or
    // unknown, end in NPU_ERR_INTERNAL, so a new class needs its own case to be reported as
    // unsupported.
    switch (npu_get_chip_type_class()) {
        case NPU_CHIP_FINCH:
            return npu_board_has_mcu() ? NPU_OK : NPU_ERR_NOT_SUPPORT;
        case NPU_CHIP_LARK:
        case NPU_CHIP_HERON:
        case NPU_CHIP_EGRET:
            return NPU_ERR_NOT_SUPPORT;
        default:
            return NPU_ERR_INTERNAL;
    }
}

// Each chip class accepts one type name, and only on a card board: Lark takes errcount-clear,
// Finch takes clear-pcie-err. Everything else, including the right name on the wrong chip, prints
// the refusal for the operator.
int npu_check_err_count_clear_support(const npu_cmd_context *ctx)
{
    if (npu_is_card_board()) {
        if (IsChip(NPU_CHIP_LARK) && std::strcmp(ctx->type_name, "errcount-clear") == 0) {
            return NPU_OK;
        }
        if (IsChip(NPU_CHIP_FINCH) && std::strcmp(ctx->type_name, "clear-pcie-err") == 0) {
            return NPU_OK;
        }
    }
    std::printf("This device does not support setting %s.\n", ctx->type_name);
    return NPU_ERR_NOT_SUPPORT;
}

// Compares the product text of device 0 on each card with that of the first card. *mixed is 0
// unless a difference is found, so it is also 0 after an error; check the return code first.
int check_is_mixed_env(const npu_cmd_context *, int *mixed)
{
    if (mixed == nullptr) {
        return NPU_ERR_PARAM;
    }
    *mixed = 0;
    // On these chips the answer is "not mixed" without asking the library.
    if (IsChip(NPU_CHIP_HERON) || IsChip(NPU_CHIP_EGRET)) {
        return NPU_OK;
    }
    int count = 0;
    int cards[NPU_MAX_CARDS] = {0};
    int ret = vcmi_get_card_list(&count, cards, NPU_MAX_CARDS);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("vcmi_get_card_list failed. err is %d", ret);
        return npu_convert_vcmi_errcode(ret);
    }
    char first[kProductTextLen] = {0};
    // The second bound keeps the index inside `cards` should the library report more than
    // NPU_MAX_CARDS. With no card or one card the loop finds no difference.
    for (int i = 0; i < count && i < NPU_MAX_CARDS; ++i) {
        char product[kProductTextLen] = {0};
        ret = vcmi_get_product_type(cards[i], 0, product, sizeof(product));
        if (ret != VCMI_OK) {
            NPU_LOG_ERR("vcmi_get_product_type card %d failed. err is %d", cards[i], ret);
            // This path returns the library's own code, while the card list failure above is
            // converted.
            return ret;
        }
        if (i == 0) {
            // Both buffers have the same size and start zeroed, so copying the whole buffer is
            // enough.
            std::memcpy(first, product, sizeof(first));
        } else if (std::strncmp(first, product, sizeof(first)) != 0) {
            *mixed = 1;
            break;
        }
    }
    return NPU_OK;
}

// ---- boot wait ----------------------------------------------------------------

int get_chip_boot_status(int card, int device)
{
    unsigned int status = 0;
    for (int i = 0; i < kBootQueries; ++i) {
        // No pause before the first query, so a booted chip is answered at once. A full timeout
        // sleeps 49 times 2000 ms, about 98 seconds, plus the time of the queries.
        if (i > 0) {
            zentra_sleep_ms(kBootQueryGapMs);
        }
        int ret = vcmi_get_device_boot_status(card, device, &status);
        // Waiting cannot help here, so this ends the loop at once. Other failures are retried, as
        // a chip in the middle of a reset may not answer yet.
        if (ret == VCMI_ERR_NOT_SUPPORT) {
            return NPU_ERR_NOT_SUPPORT;
        }
        if (ret == VCMI_OK && status == kBootedStatus) {
            return NPU_OK;
        }
    }
    NPU_LOG_ERR("device%d reboot time out, boot status is %u", device, status);
    return NPU_ERR_INTERNAL;
}

// ---- actions ------------------------------------------------------------------

int npu_close_nic_network(int card)
{
    int chips = 0;
    int ret = CardChipCount(card, &chips);
    if (ret != NPU_OK) {
        return ret;
    }
    if (!ToolExists()) {
        NPU_LOG_ERR("Failed to disable NIC, qccn_tool maybe not exit!");
        return NPU_ERR_INTERNAL;
    }
    for (int i = 0; i < chips; ++i) {
        // The tool counts devices across the system, which assumes equal chip counts on the cards:
        // card 2 with 4 chips gives 8 to 11.
        const int index = card * chips + i;
        std::string id = Decimal(index);
        if (id.empty()) {
            return NPU_ERR_COPY;
        }
        int status = 0;
        // The tool asks before it takes a link down.
        if (!RunQccn({"-i", id, "-link", "-s", "down"}, "y\n", &status)) {
            NPU_LOG_ERR("failed to shutdown device %d.%d.", index, status);
            // Stops at the first failure; links of earlier chips on the card stay down.
            return NPU_ERR_INTERNAL;
        }
    }
    return NPU_OK;
}

int npu_recover_nic_network(int card)
{
    int chips = 0;
    int ret = CardChipCount(card, &chips);
    if (ret != NPU_OK) {
        return ret;
    }
    if (!ToolExists()) {
        NPU_LOG_ERR("Failed to disable NIC, qccn_tool maybe not exit!");
        return NPU_ERR_INTERNAL;
    }
    int retriesLeft = kRecoverRetries;  // shared by the card's chips
    for (int i = 0; i < chips; ++i) {
        const int index = card * chips + i;
        std::string id = Decimal(index);
        if (id.empty()) {
            return NPU_ERR_COPY;
        }
        int status = 0;
        // Success costs no retry. With 4 chips there are at most 4 + 3 = 7 runs: if chip 0 fails
        // twice before it succeeds, one retry is left for chips 1 to 3 together.
        while (!RunQccn({"-i", id, "-cfg", "recovery"}, std::string(), &status)) {
            if (retriesLeft == 0) {
                NPU_LOG_ERR("failed to recover device %d.%d.", index, status);
                return NPU_ERR_INTERNAL;
            }
            --retriesLeft;
            zentra_sleep_ms(kRecoverRetryGapMs);
        }
    }
    return NPU_OK;
}

int npu_kyn_log_cfg_recover(int card)
{
    std::string infoPath = zentra::SysPath(kInstallInfoFile);
    // The value is on the heap and owned here. It is freed as soon as the script path has been
    // built from it, ahead of the checks that can return early.
    char *root = infoPath.empty() ? nullptr : get_param_value(infoPath.c_str(), kInstallPathKey);
    if (root == nullptr) {
        NPU_LOG_ERR("Failed to get the Firmware_Install_Path_Param");
        return NPU_ERR_INTERNAL;
    }
    std::string script = zentra::SysPath(std::string(root) + kKynRecoverScript);
    std::free(root);
    std::string id = Decimal(card);
    // The command line of the script is at most 255 characters.
    if (script.empty() || id.empty() || script.size() + id.size() + 3 > 255) {
        NPU_LOG_ERR("format kyn_config_recover command failed.");
        return NPU_ERR_COPY;
    }
    zentra::RunOptions opts;
    opts.silent = true;
    zentra::RunResult r = zentra::Run({script, id, "1"}, opts);
    // The script's own status is not ours to judge: it only re-applies the
    // device's log configuration.
    if (!r.started) {
        NPU_LOG_ERR("Run complete_path cmd failed.");
        return NPU_ERR_COPY;
    }
    return NPU_OK;
}

// Replaces the whole file with the single line name=value, without a newline; earlier settings in
// it are lost.
int update_robind_conf(const char *name, int value)
{
    char line[kRobindLineLen] = {0};
    // The null test must come first, since name is formatted right after it. A line that does not
    // fit in 63 characters makes sprintf_s return a negative value, and the file is left
    // untouched.
    if (name == nullptr || sprintf_s(line, sizeof(line), "%s=%d", name, value) < 0) {
        NPU_LOG_ERR("format robind config line failed.");
        return NPU_ERR_INTERNAL;
    }
    // Never through a link and never into anything but a regular file: the
    // file is rewritten by root, in a folder reached from /home/data by
    // descriptor (a link, FIFO or file in the folder's place is refused).
    const std::string root = zentra::SysPath(kRobindRoot);
    // The folder descriptor is needed only for opening the file, so it is closed before the result
    // is judged, on success and failure alike.
    const int dir = root.empty() ? -1 : vcmi_dir_open_path(root.c_str(), kRobindDirName, 0, 0);
    int fd = dir < 0 ? -1 : vcmi_open_regular_at(dir, kRobindName, O_WRONLY | O_CREAT | O_TRUNC, kRobindMode);
    if (dir >= 0) {
        (void)close(dir);
    }
    if (fd < 0) {
        NPU_LOG_ERR("failed open %s.", kRobindConf);
        return NPU_ERR_FILE;
    }
    const size_t len = std::strlen(line);
    // One write is enough for so short a line; a partial write is treated as a failure below. Both
    // results are kept until the descriptor is closed, so no path leaks it.
    ssize_t written = write(fd, line, len);
    // Forces the line to storage before success is reported.
    int synced = fsync(fd);
    (void)fchmod(fd, kRobindMode);
    close(fd);
    if (written != static_cast<ssize_t>(len) || synced != 0) {
        NPU_LOG_ERR("write %s failed.", kRobindConf);
        return NPU_ERR_FILE;
    }
    return NPU_OK;
}

int set_card_syslog_enable(npu_cmd_context *ctx)
{
    // Checked before the library call, so a container cannot change the host's setting. The
    // function returns library codes on its failures, not the tool's NPU_ERR codes.
    if (npu_is_in_container()) {
        NPU_LOG_ERR("Operation not permitted, not in docker can not call this api.");
        return VCMI_ERR_NO_PERMISSION;
    }
    int ret = vcmi_set_syslog_persistence_mode(static_cast<unsigned int>(ctx->set_value));
    if (ret == kSyslogCfgTampered) {
        const char *text = "ERROR: The configuration file has been maliciously modified, please clear "
                           "configuration and stop syslog collecting process first.";
        std::puts(text);
        NPU_LOG_ERR("%s", text);
        return VCMI_ERR_INTERNAL;
    }
    if (ret != VCMI_OK) {
        std::puts("Set syslog mode failed.");
        return ret;
    }
    std::printf("Set syslog mode success, mode = %d\n", ctx->set_value);
    return NPU_OK;
}

// The caller must have set records[index].card_id; only pn and sn are written here.
int npu_get_elabel_pn_sn_items_info(int index, npu_card_pn_sn *records)
{
    if (records == nullptr || index < 0 || index >= NPU_PN_SN_MAX_CARDS) {
        NPU_LOG_ERR("card index invalid .%d", index);
        return NPU_ERR_PARAM;
    }
    npu_card_pn_sn &rec = records[index];
    struct vcmi_elabel_info_v2 label;
    std::memset(&label, 0, sizeof(label));
    int ret = vcmi_get_card_elabel_v2(rec.card_id, &label);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("vcmi_get_card_elabel_v2 card %d failed. err is %d", rec.card_id, ret);
        (void)strcpy_s(rec.pn, sizeof(rec.pn), "NA");
        (void)strcpy_s(rec.sn, sizeof(rec.sn), "NA");
        // A card whose label cannot be read shows "NA" and still counts as success, so one such
        // card does not end the list.
        return NPU_OK;
    }
    (void)strncpy_s(rec.pn, sizeof(rec.pn), label.product_name, strnlen(label.product_name, sizeof(rec.pn) - 1));
    (void)strncpy_s(rec.sn, sizeof(rec.sn), label.serial_number,
                    strnlen(label.serial_number, sizeof(rec.sn) - 1));
    return NPU_OK;
}
