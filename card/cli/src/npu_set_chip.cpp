// Chip-level set handlers: one library setter on one chip, its report and
// its audit line. Parameter errors are refused before any device access.
#include <cstdio>
#include <cstring>

#include "boundsafe.h"
#include "npu_common.h"
#include "npu_device_metrics.h"
#include "npu_errcode.h"
#include "npu_log.h"
#include "npu_options.h"
#include "npu_pwm.h"
#include "npu_set_handlers.h"
#include "npu_set_print.h"
#include "seam/sleep.h"
#include "vcmi.h"

namespace {

// Each handler follows one pattern: gate on board, chip class or device type, check the -d or -s
// input, call a library setter, print the outcome, write the audit line and return a tool code.
// The reporters get the library code as it came, because several of them recognise "not supported"
// only in that form; the conversion happens at the return. The p2p writers are also exported, so
// the card-level handler can reuse them. Some settings need more than one step, such as a
// confirmation, a read-back or disabling PWM output beforehand.
constexpr char kLogUnit[] = "npu_set";
constexpr int kLibNotSupport = -8255;
constexpr int kLibNoPermission = -8002;
constexpr int kLibInternal = -8005;
constexpr unsigned int kDeviceShareCmd = 0x8001;
constexpr unsigned int kWrenNveCmd = 8;
constexpr unsigned int kWrenNveSubCmd = 7;
// Six pairs of hex digits and five colons: 6 * 2 + 5 = 17 characters.
constexpr int kMacTextLen = 17;
// Together with the gap below this bounds the read-back wait at about three seconds, plus the time
// of the calls.
constexpr int kBootSelReads = 3;
constexpr unsigned int kBootSelGapMs = 1000;
constexpr int kPowerStateMin = 200;
constexpr int kPowerStateMax = 604800000;

bool IsChip(int chip)
{
    return npu_get_chip_type_class() == chip;
}

// Returns the tool code along with the printed line, so a gate can refuse with a single return
// statement.
int NotSupported(const npu_cmd_context *ctx)
{
    npu_print_set_not_support(ctx);
    return NPU_ERR_NOT_SUPPORT;
}

// The chip's device type; 0 is an NPU.
int DeviceType(const npu_cmd_context *ctx, int *type)
{
    // Starts as NONE so that the value copied out is defined even if the query fails. Callers must
    // look at the return code before they use the type.
    vcmi_device_type t = VCMI_DEVICE_TYPE_NONE;
    int ret = vcmi_get_device_type(ctx->card_id, ctx->chip_id, &t);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("vcmi_get_device_type failed. card_id=%d, chip_id=%d, err is %d", ctx->card_id, ctx->chip_id,
                    ret);
    }
    *type = static_cast<int>(t);
    return ret;
}

int NpuDeviceType()
{
    return static_cast<int>(VCMI_DEVICE_TYPE_NPU);
}

// The AI CPU mask of an aicpu-config count: the top 2, 4 or 6 of 8 CPUs.
unsigned char AicpuMask(int count)
{
    switch (count) {
        case 2:
            // 1100 0000 in binary, so bits 7 and 6 are set; each further pair of CPUs adds the
            // next two bits down.
            return 0xC0;
        case 4:
            return 0xF0;
        case 6:
            return 0xFC;
        default:
            return 0;
    }
}

int P2pWriter(npu_cmd_context *ctx, bool on)
{
    int ret;
    if (on) {
        // Switching on stores nothing: it removes the p2p_mem_cfg entry. Switching off is the case
        // that writes a value.
        ret = vcmi_clear_device_user_config(ctx->card_id, ctx->chip_id, "p2p_mem_cfg");
    } else {
        unsigned char value[sizeof(int32_t)];
        // The setter takes bytes, so the 32-bit value is copied in the host's byte order, four
        // bytes long.
        std::memcpy(value, &ctx->set_value, sizeof(value));
        ret = vcmi_set_device_user_config(ctx->card_id, ctx->chip_id, "p2p_mem_cfg", sizeof(value), value);
    }
    // The card handler shares these writers, so the wording is the card's.
    print_p2p_mem_cfg_result(ret, NPU_OBJ_CARD, ctx);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("set_chip_p2p_mem_cfg failed.");
        NPU_LOG_OP("Set the p2p-mem-cfg function of card%d failed. enable_flag=%d.", ctx->card_id, ctx->set_value);
        return npu_convert_vcmi_errcode(ret);
    }
    NPU_LOG_OP("Set the p2p-mem-cfg function of card%d success. enable_flag=%d.", ctx->card_id, ctx->set_value);
    return NPU_OK;
}

}  // namespace

int npu_p2p_bar_cfg_on(npu_cmd_context *ctx)
{
    return P2pWriter(ctx, true);
}

int npu_p2p_bar_cfg_off(npu_cmd_context *ctx)
{
    return P2pWriter(ctx, false);
}

// The device type is read first, because only NPU devices outside the pair card family have this
// setting. A failed type query is reported as a failed ssh-enable, then converted.
int set_chip_ssh_enable(npu_cmd_context *ctx)
{
    int type = 0;
    int ret = DeviceType(ctx, &type);
    if (ret != VCMI_OK) {
        print_ssh_enable_result(ret, NPU_OBJ_CHIP, ctx);
        return npu_convert_vcmi_errcode(ret);
    }
    if (type != NpuDeviceType() || vcmi_is_pair_card_family() != 0) {
        return NotSupported(ctx);
    }
    if ((ret = npu_require_set_value(ctx)) != NPU_OK) {
        return ret;
    }
    if (ctx->set_value == 1) {
        // A warning only: unlike device sharing, nothing is asked and the write goes ahead.
        std::puts("[WARNING]: Enabling SSH will raise the safety risks.");
    }
    const unsigned char value = static_cast<unsigned char>(ctx->set_value);
    ret = vcmi_set_device_user_config(ctx->card_id, ctx->chip_id, "ssh_status", 1, &value);
    print_ssh_enable_result(ret, NPU_OBJ_CHIP, ctx);
    if (ret != VCMI_OK) {
        NPU_LOG_OP("Set the SSH function for chip%d of card%d failed. enable_flag=%d.", ctx->chip_id, ctx->card_id,
                   ctx->set_value);
        return npu_convert_vcmi_errcode(ret);
    }
    NPU_LOG_OP("Set the SSH function for chip%d of card%d success. enable_flag=%d.", ctx->chip_id, ctx->card_id,
               ctx->set_value);
    return NPU_OK;
}

// Needs no -d value: the library call gets only the card and chip, not a target area.
int set_chip_boot_area(npu_cmd_context *ctx)
{
    if (!npu_is_cfg_board()) {
        return NotSupported(ctx);
    }
    int ret = vcmi_switch_boot_area(ctx->card_id, ctx->chip_id);
    print_set_result(ret, ctx, NPU_OBJ_CHIP, 0);
    if (ret != VCMI_OK) {
        NPU_LOG_OP("Set the boot-area for chip%d of card%d failed.", ctx->chip_id, ctx->card_id);
        return npu_convert_vcmi_errcode(ret);
    }
    NPU_LOG_OP("Set the boot-area for chip%d of card%d success.", ctx->chip_id, ctx->card_id);
    return NPU_OK;
}

// Limited to the same board kind as the boot area, and -d is checked only after that gate. On
// another board the user reads "not supported" even when -d is missing.
int set_chip_mcu_monitor(npu_cmd_context *ctx)
{
    if (!npu_is_cfg_board()) {
        return NotSupported(ctx);
    }
    int ret = npu_require_set_value(ctx);
    if (ret != NPU_OK) {
        return ret;
    }
    ret = vcmi_mcu_set_monitor_enable(ctx->card_id, ctx->chip_id, ctx->set_value);
    print_set_result(ret, ctx, NPU_OBJ_CHIP, 0);
    if (ret != VCMI_OK) {
        NPU_LOG_OP("Set the mcu-monitor for chip%d of card%d failed. enable_flag=%d.", ctx->chip_id, ctx->card_id,
                   ctx->set_value);
        return npu_convert_vcmi_errcode(ret);
    }
    NPU_LOG_OP("Set the mcu-monitor for chip%d of card%d success. enable_flag=%d.", ctx->chip_id, ctx->card_id,
               ctx->set_value);
    return NPU_OK;
}

int set_chip_err_count_clear(npu_cmd_context *ctx)
{
    if (!npu_is_pcie_supported()) {
        return NotSupported(ctx);
    }
    // A second gate after the PCIe one. Its code is returned as it is, with no report from this
    // handler.
    int ret = npu_check_err_count_clear_support(ctx);
    if (ret != NPU_OK) {
        return ret;
    }
    ret = vcmi_set_device_clear_pcie_error(ctx->card_id, ctx->chip_id);
    print_set_result(ret, ctx, NPU_OBJ_CHIP, 0);
    if (ret != VCMI_OK) {
        NPU_LOG_OP("clear pcie error count for chip%d of card%d failed.", ctx->chip_id, ctx->card_id);
        return npu_convert_vcmi_errcode(ret);
    }
    NPU_LOG_OP("clear pcie err count for chip%d of card%d success.", ctx->chip_id, ctx->card_id);
    return NPU_OK;
}

int set_chip_share(npu_cmd_context *ctx)
{
    if (!npu_is_npu_present()) {
        return NotSupported(ctx);
    }
    int ret = npu_require_set_value(ctx);
    if (ret != NPU_OK) {
        return ret;
    }
    // Only a non-zero value opens sharing and needs consent; 0 goes straight to the device. A
    // refusal leaves the device untouched and is reported through print_set_result, which knows
    // the abort code.
    if (ctx->set_value != 0 && (ret = set_device_share_confirm()) != NPU_OK) {
        print_set_result(ret, ctx, NPU_OBJ_CHIP, 0);
        return ret;
    }
    const int32_t value = ctx->set_value;
    ret = vcmi_set_device_info(ctx->card_id, ctx->chip_id, kDeviceShareCmd, 0, &value, sizeof(value));
    print_set_result(ret, ctx, NPU_OBJ_CHIP, 0);
    if (ret != VCMI_OK) {
        NPU_LOG_OP("config device share for chip%d of card%d failed.", ctx->chip_id, ctx->card_id);
        return npu_convert_vcmi_errcode(ret);
    }
    // The configuration file is updated only once the device has accepted the value, so a refused
    // setting is not recorded. The result of the update is dropped on purpose by the cast and does
    // not change the outcome.
    if (npu_is_cfg_board() || vcmi_is_b750_r6_board()) {
        (void)update_robind_conf("device_share", ctx->set_value);
    }
    NPU_LOG_OP("Set device share for chip%d of card%d success. enable_flag=%d.", ctx->chip_id, ctx->card_id,
               ctx->set_value);
    return NPU_OK;
}

// Two routes to the same setting. Wren chips take a structured device-info request and must be NPU
// devices; the other chips take a one-byte user configuration entry. The routes also use different
// reporters.
int set_chip_nve_level(npu_cmd_context *ctx)
{
    if (!npu_is_soc_board()) {
        return NotSupported(ctx);
    }
    int ret = npu_require_set_value(ctx);
    if (ret != NPU_OK) {
        return ret;
    }
    if (IsChip(NPU_CHIP_WREN)) {
        int type = 0;
        ret = DeviceType(ctx, &type);
        if (ret != VCMI_OK) {
            return npu_convert_vcmi_errcode(ret);
        }
        if (type != NpuDeviceType()) {
            return NotSupported(ctx);
        }
        // Ten 32-bit words, 40 bytes in all. Level 2 is sent as 2, 1 and then eight zeros, which
        // the initialiser fills in.
        uint32_t request[10] = {static_cast<uint32_t>(ctx->set_value), 1};
        ret = vcmi_set_device_info(ctx->card_id, ctx->chip_id, kWrenNveCmd, kWrenNveSubCmd, request, sizeof(request));
        print_nve_level_result(ret, NPU_OBJ_CHIP, ctx);
        if (ret != VCMI_OK && ret != kLibNotSupport) {
            NPU_LOG_OP("config nve level for chip%d of card%d failed.", ctx->chip_id, ctx->card_id);
        } else {
            NPU_LOG_OP("config nve level %d for chip%d of card%d success.", ctx->set_value, ctx->chip_id,
                       ctx->card_id);
        }
        return npu_convert_vcmi_errcode(ret);
    }
    const unsigned char value = static_cast<unsigned char>(ctx->set_value);
    ret = vcmi_set_device_user_config(ctx->card_id, ctx->chip_id, "set_nve_level", 1, &value);
    // The last argument asks for a restart hint. Wren has already returned above, so of the two
    // chip classes that print_set_result gives this hint to, only lark can reach it here.
    print_set_result(ret, ctx, NPU_OBJ_CHIP, 1);
    if (ret != VCMI_OK) {
        NPU_LOG_OP("config nve level for chip%d of card%d failed.", ctx->chip_id, ctx->card_id);
        return npu_convert_vcmi_errcode(ret);
    }
    NPU_LOG_OP("config nve level %d for chip%d of card%d success.", ctx->set_value, ctx->chip_id, ctx->card_id);
    return NPU_OK;
}

// Has no board or chip gate of its own: once -d is present, a "not supported" answer can come only
// from the library.
int set_disk_power(npu_cmd_context *ctx)
{
    int ret = npu_require_set_value(ctx);
    if (ret != NPU_OK) {
        return ret;
    }
    ret = vcmi_mcu_set_disk_power(ctx->card_id, ctx->chip_id, ctx->set_value);
    print_set_result(ret, ctx, NPU_OBJ_CHIP, 0);
    if (ret != VCMI_OK) {
        NPU_LOG_OP("Set the disk power for card%d failed. chip_id=%d, enable_flag=%d.", ctx->card_id, ctx->chip_id,
                   ctx->set_value);
        return npu_convert_vcmi_errcode(ret);
    }
    NPU_LOG_OP("Set the disk power for card%d success. chip_id=%d, enable_flag=%d.", ctx->card_id, ctx->chip_id,
               ctx->set_value);
    return NPU_OK;
}

int set_device_ip(npu_cmd_context *ctx)
{
    uint32_t ip[4] = {0};
    uint32_t mask[4] = {0};
    int n = sscanf_s(ctx->sdata, "%u.%u.%u.%u/%u.%u.%u.%u", &ip[0], &ip[1], &ip[2], &ip[3], &mask[0], &mask[1],
                     &mask[2], &mask[3]);
    if (n < 8) {
        std::puts("string format: XX.XX.XX.XX/XX.XX.XX.XX");
        return NPU_ERR_PARAM;
    }
    // Both checkers answer 0 for a bad value, the reverse of the tool codes, where NPU_OK means
    // success.
    if (npu_check_ip_address(ip, 4) == 0) {
        std::puts("Invalid IP address.");
        return NPU_ERR_PARAM;
    }
    if (npu_check_netmask(mask, 4) == 0) {
        std::puts("Invalid netmask.");
        return NPU_ERR_PARAM;
    }
    struct vsmi_ip_addr address = {};
    struct vsmi_ip_addr netmask = {};
    for (int i = 0; i < 4; ++i) {
        // The octets go into the first four bytes of the ip6 array in the order typed, and the
        // bytes after them stay zero. The cast keeps only the low 8 bits, so range checks belong
        // before this loop.
        address.addr.ip6[i] = static_cast<unsigned char>(ip[i]);
        netmask.addr.ip6[i] = static_cast<unsigned char>(mask[i]);
    }
    int ret = vcmi_set_device_ip(ctx->card_id, ctx->chip_id, 0, 0, &address, &netmask);
    print_set_result(ret, ctx, NPU_OBJ_CHIP, 0);
    if (ret != VCMI_OK) {
        NPU_LOG_OP("Set the device ip for card%d failed. chip_id=%d, ipstr=%s.", ctx->card_id, ctx->chip_id,
                   ctx->sdata);
        return npu_convert_vcmi_errcode(ret);
    }
    NPU_LOG_OP("Set the device ip for card%d success. chip_id=%d, ipstr=%s.", ctx->card_id, ctx->chip_id, ctx->sdata);
    return NPU_OK;
}

// Input is checked in stages: -d range, text length, then the six parsed groups. The chip class
// comes last, so on an unsupported chip a malformed address is reported as a parameter error
// first.
int set_chip_mac_addr(npu_cmd_context *ctx)
{
    int type = 0;
    int ret = DeviceType(ctx, &type);
    if (ret != VCMI_OK) {
        std::puts("This device does not support setting mac-addr.");
        return npu_convert_vcmi_errcode(ret);
    }
    if (type != NpuDeviceType()) {
        std::puts("This device does not support setting mac-addr.");
        NPU_LOG_OP("device_type %d is not support.", type);
        return NPU_ERR_NOT_SUPPORT;
    }
    // A missing -d fails here too, because the context marks it with -1.
    if (ctx->set_value < 0 || ctx->set_value > 3) {
        std::puts("Error parameter of -d");
        return NPU_ERR_PARAM;
    }
    // The length test alone does not prove the layout; the group checks after the parse do the
    // rest.
    if (strnlen(ctx->sdata, sizeof(ctx->sdata)) != kMacTextLen) {
        std::puts("Error parameter of -s");
        NPU_LOG_ERR("string format: XX:XX:XX:XX:XX:XX");
        return NPU_ERR_PARAM;
    }
    // Zeroed because the loop below looks at all six groups even when fewer were read.
    unsigned int parts[6] = {0};
    int n = sscanf_s(ctx->sdata, "%x:%x:%x:%x:%x:%x", &parts[0], &parts[1], &parts[2], &parts[3], &parts[4],
                     &parts[5]);
    bool allZero = true;
    bool allFull = true;
    bool tooLarge = false;
    for (unsigned int p : parts) {
        allZero = allZero && p == 0;
        allFull = allFull && p == 0xFF;
        // Catches text of the right length with uneven groups: 1:2:3:4:5:6789ABC has 17 characters
        // and six groups, but the last one does not fit a byte.
        tooLarge = tooLarge || p > 0xFF;
    }
    // The all-zero and all-FF addresses are refused because neither can identify a single
    // interface; the second is the Ethernet broadcast address.
    if (n < 6 || tooLarge || allZero || allFull) {
        std::puts("Error parameter of -s");
        return NPU_ERR_PARAM;
    }
    if (!IsChip(NPU_CHIP_WREN)) {
        NPU_LOG_ERR("This device does not support set mac-addr.%d", npu_get_chip_type_class());
        return NPU_ERR_NOT_SUPPORT;
    }
    char mac[VCMI_MAC_LEN];
    // The setter takes raw bytes, not text, so the group "1A" becomes the one byte 0x1A. The loop
    // depends on VCMI_MAC_LEN being no larger than the six parsed groups.
    for (int i = 0; i < VCMI_MAC_LEN; ++i) {
        mac[i] = static_cast<char>(parts[i]);
    }
    ret = vcmi_set_device_mac(ctx->card_id, ctx->chip_id, ctx->set_value, mac, VCMI_MAC_LEN);
    print_mac_addr_result(ret, ctx);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("Call vcmi_set_device_mac failed.%d", ret);
        return npu_convert_vcmi_errcode(ret);
    }
    NPU_LOG_OP("Set mac-addr succeeded.");
    return NPU_OK;
}

int set_aicpu_config(npu_cmd_context *ctx)
{
    int ret = npu_require_set_value(ctx);
    if (ret != NPU_OK) {
        return ret;
    }
    // The device gets a CPU mask, not the count: -d 4 is written as 0xF0. The audit line keeps the
    // count the user typed.
    const unsigned char mask = AicpuMask(ctx->set_value);
    ret = vcmi_set_device_user_config(ctx->card_id, ctx->chip_id, "aicpu_config", 1, &mask);
    print_set_result(ret, ctx, NPU_OBJ_CHIP, 1);
    if (ret != VCMI_OK) {
        NPU_LOG_OP("config aicpu for chip%d of card%d failed.", ctx->chip_id, ctx->card_id);
        return npu_convert_vcmi_errcode(ret);
    }
    NPU_LOG_OP("config aicpu %d for chip%d of card%d success.", ctx->set_value, ctx->chip_id, ctx->card_id);
    return NPU_OK;
}

int set_chip_ecc_info_clear(npu_cmd_context *ctx)
{
    if (!IsChip(NPU_CHIP_HERON) && !IsChip(NPU_CHIP_EGRET) && !IsChip(NPU_CHIP_CRANE)) {
        return NotSupported(ctx);
    }
    int ret = vcmi_set_device_clear_ecc_statistics_info(ctx->card_id, ctx->chip_id);
    // The split query runs only after a permission error. Both together get the vNPU wording; a
    // permission error on an unsplit card falls through to the ordinary failure report.
    if (ret == kLibNoPermission && vcmi_check_card_is_split_phy(ctx->card_id) != 0) {
        std::printf("In the vNPU scenario, this device does not support setting %s.\n", ctx->type_name);
        NPU_LOG_OP("In the vNPU scenario, this device does not support setting %s.", ctx->type_name);
        return NPU_ERR_PERMISSION;
    }
    print_set_result(ret, ctx, NPU_OBJ_CHIP, 0);
    if (ret != VCMI_OK) {
        NPU_LOG_OP("clear ecc_info for chip%d of card%d failed.", ctx->chip_id, ctx->card_id);
        return npu_convert_vcmi_errcode(ret);
    }
    NPU_LOG_OP("clear ecc_info for chip%d of card%d success.", ctx->chip_id, ctx->card_id);
    return NPU_OK;
}

int set_chip_cpu_num_config(npu_cmd_context *ctx)
{
    int type = 0;
    int ret = DeviceType(ctx, &type);
    if (ret != VCMI_OK) {
        print_cpu_num_cfg_result(ret, NPU_OBJ_CHIP, ctx);
        return npu_convert_vcmi_errcode(ret);
    }
    if (type != NpuDeviceType()) {
        return NotSupported(ctx);
    }
    unsigned char cfg[VCMI_CPU_NUM_CFG_SIZE];
    // Turns the -v numbers into the library's layout and prints its own line when they are
    // refused, so nothing more is reported here.
    if ((ret = npu_build_cpu_num_config(ctx, cfg, sizeof(cfg))) != NPU_OK) {
        return ret;
    }
    int exists = 0;
    // A chip that already has a vNPU configuration keeps its CPU split: the setter below is not
    // reached while exists is 1.
    if (vcmi_cfg_chip_exist_vnpu_config(ctx->card_id, ctx->chip_id, &exists) == VCMI_OK && exists == 1) {
        print_cpu_num_cfg_result(NPU_ERR_COPY, NPU_OBJ_CHIP, ctx);
        NPU_LOG_OP("Config cpu num for chip%d of card%d failed.", ctx->chip_id, ctx->card_id);
        return NPU_OK;
    }
    ret = vcmi_set_device_cpu_num_config(ctx->card_id, ctx->chip_id, cfg, sizeof(cfg));
    print_cpu_num_cfg_result(ret, NPU_OBJ_CHIP, ctx);
    if (ret != VCMI_OK) {
        NPU_LOG_OP("Config cpu num for chip%d of card%d failed.", ctx->chip_id, ctx->card_id);
        return npu_convert_vcmi_errcode(ret);
    }
    NPU_LOG_OP("Config cpu num for chip%d of card%d success.", ctx->chip_id, ctx->card_id);
    return NPU_OK;
}

int set_chip_p2p_mem_cfg(npu_cmd_context *ctx)
{
    int type = 0;
    int ret = DeviceType(ctx, &type);
    if (ret != VCMI_OK) {
        print_p2p_mem_cfg_result(ret, NPU_OBJ_CHIP, ctx);
        return npu_convert_vcmi_errcode(ret);
    }
    if (type != NpuDeviceType() || vcmi_is_pair_card_family() != 0) {
        return NotSupported(ctx);
    }
    if ((ret = npu_require_set_value(ctx)) != NPU_OK) {
        return ret;
    }
    // Only 1 takes the "on" route, which clears the stored entry. Any other value is written to
    // the device as given. The writers print with the card wording even for this chip command.
    return ctx->set_value == 1 ? npu_p2p_bar_cfg_on(ctx) : npu_p2p_bar_cfg_off(ctx);
}

int set_power_state(npu_cmd_context *ctx)
{
    if (!IsChip(NPU_CHIP_WREN)) {
        return NotSupported(ctx);
    }
    // Both limits are accepted. A missing -d, held as -1, is below the minimum and is refused here
    // as well.
    if (ctx->set_value < kPowerStateMin || ctx->set_value > kPowerStateMax) {
        return NPU_ERR_PARAM;
    }
    // PWM output has to be off before the power state is requested; if that fails, the state
    // change is not attempted.
    int ret = npu_pwm_disable_output();
    if (ret != NPU_OK) {
        return ret;
    }
    struct vsmi_power_state_info_v2 state = {};
    state.type = 0;
    state.mode = 1;
    // show_power_state_status builds the same request for its second attempt, so the fields must
    // be kept in step there.
    state.value = static_cast<unsigned int>(ctx->set_value);
    ret = vcmi_set_power_state(ctx->card_id, ctx->chip_id, &state);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("set_sleep_state failed.");
        // The reporter tries once more and prints only when that fails too.
        show_power_state_status(ctx);
        return npu_convert_vcmi_errcode(ret);
    }
    return NPU_OK;
}

// An accepted write is not taken as success. The value is read back until it matches, and the
// report reflects that check.
int set_chip_boot_sel(npu_cmd_context *ctx)
{
    if (!IsChip(NPU_CHIP_WREN)) {
        return NotSupported(ctx);
    }
    int ret = npu_require_set_value(ctx);
    if (ret != NPU_OK) {
        return ret;
    }
    ret = vcmi_mcu_set_boot_sel(ctx->card_id, ctx->chip_id, ctx->set_value);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("vcmi_mcu_set_boot_sel failed. err is %d", ret);
    } else {
        unsigned int current = 0;
        // Starts as a failure, so the loop is entered and the result stays an error unless some
        // read matches.
        ret = kLibInternal;
        for (int i = 0; i < kBootSelReads && ret != VCMI_OK; ++i) {
            // The pause comes before each read to give the new value time to show up. With -d 2,
            // reads of 1, 1 and 2 succeed after about three seconds; a first read of 2 ends the
            // loop after one.
            zentra_sleep_ms(kBootSelGapMs);
            unsigned int read = 0;
            if (vcmi_mcu_get_boot_sel(ctx->card_id, ctx->chip_id, &read) == VCMI_OK) {
                current = read;
            }
            if (current == static_cast<unsigned int>(ctx->set_value)) {
                ret = VCMI_OK;
            }
        }
        if (ret != VCMI_OK) {
            NPU_LOG_ERR("boot_select set failed. set value %d, cur boot_select %u", ctx->set_value, current);
        }
    }
    print_boot_select_result(ret, NPU_OBJ_CHIP, ctx);
    if (ret != VCMI_OK) {
        NPU_LOG_OP("Set the boot_select for chip%d of card%d failed. boot_select=%d.", ctx->chip_id, ctx->card_id,
                   ctx->set_value);
        return npu_convert_vcmi_errcode(ret);
    }
    NPU_LOG_OP("Set the boot_select for chip%d of card%d success. boot_select=%d.", ctx->chip_id, ctx->card_id,
               ctx->set_value);
    return NPU_OK;
}
