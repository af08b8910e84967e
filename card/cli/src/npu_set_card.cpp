// Card-level set handlers: most repeat one library setter over every chip
// of the card, stop at the first chip that fails (chips already set keep
// their setting), and report and audit once for the card.
#include <cstdio>
#include <cstring>
#include <functional>

#include "boundsafe.h"
#include "npu_common.h"
#include "npu_errcode.h"
#include "npu_log.h"
#include "npu_device_metrics.h"
#include "npu_set_handlers.h"
#include "npu_set_print.h"
#include "seam/sleep.h"
#include "vcmi.h"

namespace {

// Applies one setting to a whole card. The usual path checks the value, asks for the chip count,
// runs the library setter through SetEveryChip, prints and logs the outcome, and converts the
// library code only on return. Everything that can be refused from the arguments is refused before
// the first chip is written. Log collection and customized info address the card itself, and the
// p2p setting is passed to helpers that work from the context.
constexpr char kLogUnit[] = "npu_set";
// These are raw library codes, so they must be compared before npu_convert_vcmi_errcode has
// changed the value.
constexpr int kLibNotSupport = -8255;
constexpr int kLibNoPermission = -8002;
constexpr unsigned int kCollectLogGapMs = 5000;
constexpr unsigned int kDeviceShareCmd = 0x8001;

int CardChipCount(const npu_cmd_context *ctx, int *count)
{
    return npu_card_chip_count(ctx->card_id, count);
}

// Runs `set` on chips 0 .. count-1 and stops at the first failure: its
// library code, or 0.
int SetEveryChip(int count, const std::function<int(int chip)> &set)
{
    // There is no rollback: with four chips and a failure on chip 2, chips 0 and 1 keep the new
    // setting and chip 3 is never tried. A count of 0 calls nothing and returns VCMI_OK.
    for (int chip = 0; chip < count; ++chip) {
        int ret = set(chip);
        if (ret != VCMI_OK) {
            return ret;
        }
    }
    return VCMI_OK;
}

// The argument is a chip class (NPU_CHIP_...), not the index of a chip on the card.
bool IsChip(int chip)
{
    return npu_get_chip_type_class() == chip;
}

// Tells a refusal caused by vNPU splitting from other permission failures. It needs the
// unconverted library code, and the card is asked about splitting only when that code is
// kLibNoPermission. On true the message and log entry are already out, so callers return without
// printing a result.
bool SplitVnpuRefusal(const npu_cmd_context *ctx, int ret)
{
    if (ret != kLibNoPermission || vcmi_check_card_is_split_phy(ctx->card_id) == 0) {
        return false;
    }
    std::printf("In the vNPU scenario, this device does not support setting %s.\n", ctx->type_name);
    NPU_LOG_OP("In the vNPU scenario, this device does not support setting %s.", ctx->type_name);
    return true;
}

}  // namespace

// The MCU and CPU ids come with the same query and are dropped. A failure is printed here, which
// is why callers just pass the code on.
int npu_card_chip_count(int card, int *count)
{
    int mcu = 0;
    int cpu = 0;
    int ret = npu_get_card_device_id(card, count, &mcu, &cpu);
    if (ret != NPU_OK) {
        std::puts("Failed to query chip count.");
    }
    return ret;
}

// -1 stands for a missing -d, so it can never be used as a value to set. The error code makes
// npu_set_run print the usage text.
int npu_require_set_value(const npu_cmd_context *ctx)
{
    if (ctx->set_value == -1) {
        std::puts("Must input parameter of -d.");
        return NPU_ERR_PARAM;
    }
    return NPU_OK;
}

// Fills cfg for the library and needs room for at least three bytes; the rest is zeroed. For
// example, -v with 5 AI, 1 control and 2 data CPUs becomes 1, 2, 5.
int npu_build_cpu_num_config(const npu_cmd_context *ctx, unsigned char *cfg, unsigned int len)
{
    // The mark byte shows that -v was given. Without this test, an absent option could not be told
    // from a list of numbers.
    if (static_cast<unsigned char>(ctx->vnpu_arg[NPU_VNPU_ARG_MARK_INDEX]) != NPU_VNPU_ARG_MARK) {
        std::puts("Must input parameter of -v.");
        return NPU_ERR_PARAM;
    }
    std::memset(cfg, 0, len);
    // -v lists AI, control and data CPUs; the library takes control, data, AI.
    cfg[0] = static_cast<unsigned char>(ctx->vnpu_arg[1]);
    cfg[1] = static_cast<unsigned char>(ctx->vnpu_arg[2]);
    cfg[2] = static_cast<unsigned char>(ctx->vnpu_arg[0]);
    // The check sees the reordered array, in the same layout the setter later receives, and runs
    // before any chip is changed.
    if (vcmi_check_cpu_num_config(cfg, len) != VCMI_OK) {
        std::puts("Error parameter of -v");
        return NPU_ERR_PARAM;
    }
    return NPU_OK;
}

int set_card_ecc_enable(npu_cmd_context *ctx)
{
    int ret = npu_require_set_value(ctx);
    int count = 0;
    // The short circuit keeps the order: the chip count is queried only if a value was given, and
    // ret holds the code of whichever step failed.
    if (ret != NPU_OK || (ret = CardChipCount(ctx, &count)) != NPU_OK) {
        return ret;
    }
    ret = SetEveryChip(count, [&](int chip) {
        return vcmi_set_device_ecc_enable(ctx->card_id, chip, 0, ctx->set_value);
    });
    if (ret != VCMI_OK) {
        print_set_result(ret, ctx, NPU_OBJ_CARD, 0);
        NPU_LOG_OP("Set the ECC function for card%d failed. enable_flag=%d.", ctx->card_id, ctx->set_value);
        return npu_convert_vcmi_errcode(ret);
    }
    npu_print_status(true);
    // The setting takes effect only after a reset, and the board kind decides whether the user is
    // told to reset the card or the system.
    if (npu_is_card_board()) {
        std::printf("\t%-30s : The %s is set successfully. Reset card for the configuration to take effect.\n",
                    "Message", ctx->type_name);
    } else {
        std::printf("\t%-30s : The %s is set successfully. Reset system for the configuration to take effect.\n",
                    "Message", ctx->type_name);
    }
    NPU_LOG_OP("Set the ECC function for card%d success. enable_flag=%d.", ctx->card_id, ctx->set_value);
    return NPU_OK;
}

int set_card_ssh_enable(npu_cmd_context *ctx)
{
    int ret = npu_require_set_value(ctx);
    int count = 0;
    if (ret != NPU_OK || (ret = CardChipCount(ctx, &count)) != NPU_OK) {
        return ret;
    }
    // The warning is shown before the write and does not wait for an answer.
    if (ctx->set_value == 1) {
        std::puts("[WARNING]: Enabling SSH will raise the safety risks.");
    }
    // The ssh_status entry is written with length 1, so the value is narrowed to a single byte
    // first: 1 becomes 0x01.
    const unsigned char value = static_cast<unsigned char>(ctx->set_value);
    ret = SetEveryChip(count, [&](int chip) {
        return vcmi_set_device_user_config(ctx->card_id, chip, "ssh_status", 1, &value);
    });
    // This printer handles success and failure alike, so it runs before the branch and takes the
    // raw library code.
    print_ssh_enable_result(ret, NPU_OBJ_CARD, ctx);
    if (ret != VCMI_OK) {
        NPU_LOG_OP("Set the SSH function for card%d failed. enable_flag=%d.", ctx->card_id, ctx->set_value);
        return npu_convert_vcmi_errcode(ret);
    }
    NPU_LOG_OP("Set the SSH function for card%d success. enable_flag=%d.", ctx->card_id, ctx->set_value);
    return NPU_OK;
}

// Unlike the setters, this walks over log types rather than chips and carries on after a failed
// type, so one bad log does not stop the others.
int set_card_collect_log(npu_cmd_context *ctx)
{
    if (!npu_board_has_mcu()) {
        npu_print_set_not_support(ctx);
        return NPU_ERR_NOT_SUPPORT;
    }
    // Only the wording differs for these two chips. Both variants of each message take the log
    // type as their one argument.
    const bool plainWords = IsChip(NPU_CHIP_LARK) || IsChip(NPU_CHIP_WREN);
    int ret = VCMI_OK;
    for (int type = 0; type < VCMI_MCU_LOG_TYPES; ++type) {
        ret = vcmi_mcu_collect_log(ctx->card_id, type);
        // A vNPU refusal ends the loop at once, and the remaining log types are not tried.
        if (SplitVnpuRefusal(ctx, ret)) {
            return NPU_ERR_PERMISSION;
        }
        if (ret == VCMI_OK) {
            std::printf(plainWords ? "\nLogs collected successfully,(%d).\n" : "\nCollect log success,(%d).\n", type);
            NPU_LOG_OP("Set the collect-log function for card%d success. logtype=%d.", ctx->card_id, type);
        } else {
            std::printf(plainWords ? "\nFailed to collect logs,(%d).\n" : "\nCollect log fail,(%d).\n", type);
            NPU_LOG_OP("Set the collect-log function for card%d failed.logtype=%d.", ctx->card_id, type);
        }
        // The pause falls between two collections only; there is none after the last type, so the
        // command returns without a useless wait.
        if (type + 1 < VCMI_MCU_LOG_TYPES) {
            zentra_sleep_ms(kCollectLogGapMs);
        }
    }
    // The last log type decides the result; earlier failures were reported.
    return npu_convert_vcmi_errcode(ret);
}

int set_card_customized_info(npu_cmd_context *ctx)
{
    // The type name is compared as well as the chip class, so reaching this handler through its
    // type id is not enough.
    if (!IsChip(NPU_CHIP_FINCH) || std::strcmp(ctx->type_name, "customized-info") != 0) {
        npu_print_set_not_support(ctx);
        return NPU_ERR_NOT_SUPPORT;
    }
    if (ctx->data_string_flag == 0) {
        std::puts("Must input parameter of customized info data.");
        return NPU_ERR_PARAM;
    }
    // The length excludes the terminator, and the bound keeps the scan inside the buffer even if
    // no terminator is found.
    const int len = static_cast<int>(strnlen(ctx->sdata, sizeof(ctx->sdata)));
    int ret = vcmi_set_card_customized_info(ctx->card_id, ctx->sdata, len);
    if (ret != VCMI_OK) {
        NPU_LOG_OP("Set %s for card%d failed.", ctx->type_name, ctx->card_id);
        // For this setter, kLibNoPermission is reported as information that already exists, not as
        // a vNPU refusal. An unsupported device gets no reason line, only the result printed
        // below.
        if (ret == kLibNoPermission) {
            std::printf("\t%-30s : %s is already exists\n", "Reason", "Customized info");
        } else if (ret != kLibNotSupport) {
            std::printf("\t%-30s : Failed to get %s\n", "Reason", "customized info");
        }
        print_set_result(ret, ctx, NPU_OBJ_CARD, 0);
        return npu_convert_vcmi_errcode(ret);
    }
    print_set_result(NPU_OK, ctx, NPU_OBJ_CARD, 0);
    NPU_LOG_OP("Set %s for card%d success.", ctx->type_name, ctx->card_id);
    return NPU_OK;
}

int set_card_err_count_clear(npu_cmd_context *ctx)
{
    // The support check comes first, so an unsupported device is turned away before its chips are
    // counted.
    int ret = npu_check_err_count_clear_support(ctx);
    int count = 0;
    if (ret != NPU_OK || (ret = CardChipCount(ctx, &count)) != NPU_OK) {
        return ret;
    }
    ret = SetEveryChip(count, [&](int chip) { return vcmi_set_device_clear_pcie_error(ctx->card_id, chip); });
    if (ret != VCMI_OK) {
        print_set_result(ret, ctx, NPU_OBJ_CARD, 0);
        NPU_LOG_OP("clear pcie error count for card%d failed.", ctx->card_id);
        return npu_convert_vcmi_errcode(ret);
    }
    npu_print_status(true);
    if (IsChip(NPU_CHIP_LARK) || IsChip(NPU_CHIP_WREN)) {
        std::printf("\t%-30s : The %s is set successfully.\n", "Message", ctx->type_name);
    } else {
        std::printf("\t%-30s : Set %s successfully\n", "Message", ctx->type_name);
    }
    NPU_LOG_OP("clear pcie error count for card%d success.", ctx->card_id);
    return NPU_OK;
}

int set_card_share(npu_cmd_context *ctx)
{
    if (!npu_is_npu_present()) {
        npu_print_set_not_support(ctx);
        return NPU_ERR_NOT_SUPPORT;
    }
    int ret = npu_require_set_value(ctx);
    if (ret != NPU_OK) {
        return ret;
    }
    // Any value other than 0 needs the user's consent, while switching sharing off does not ask.
    // The question comes before the chips are counted or written, so declining leaves the card
    // unchanged.
    if (ctx->set_value != 0 && (ret = set_device_share_confirm()) != NPU_OK) {
        print_set_result(ret, ctx, NPU_OBJ_CARD, 0);
        return ret;
    }
    int count = 0;
    if ((ret = CardChipCount(ctx, &count)) != NPU_OK) {
        return ret;
    }
    // The library is given an address and a size, so the value is put into a variable of fixed
    // 32-bit width.
    const int32_t value = ctx->set_value;
    ret = SetEveryChip(count, [&](int chip) {
        return vcmi_set_device_info(ctx->card_id, chip, kDeviceShareCmd, 0, &value, sizeof(value));
    });
    if (ret != VCMI_OK) {
        ret = npu_convert_vcmi_errcode(ret);
        print_set_result(ret, ctx, NPU_OBJ_CARD, 0);
        NPU_LOG_OP("Set device share for card%d failed. enable_flag=%d.", ctx->card_id, ctx->set_value);
        return ret;
    }
    // The configuration is updated only after every chip has accepted the value, and only on these
    // boards. The update's result is discarded and does not affect the outcome reported below.
    if (npu_is_cfg_board() || vcmi_is_b750_r6_board()) {
        (void)update_robind_conf("device_share", ctx->set_value);
    }
    npu_print_status(true);
    std::printf("\t%-30s : The %s is set successfully.\n", "Message", ctx->type_name);
    NPU_LOG_OP("Set device share for card%d success. enable_flag=%d.", ctx->card_id, ctx->set_value);
    return NPU_OK;
}

// Changes nothing at card level. Heron and Egret users are told to name a chip, since the chip
// table has a handler for this type; other chips get the not-supported answer.
int npu_card_set_revocation(npu_cmd_context *ctx)
{
    if (IsChip(NPU_CHIP_HERON) || IsChip(NPU_CHIP_EGRET)) {
        std::puts("Must input parameter of chip id.");
        return NPU_ERR_PARAM;
    }
    npu_print_set_not_support(ctx);
    return NPU_ERR_NOT_SUPPORT;
}

int set_card_ecc_info_clear(npu_cmd_context *ctx)
{
    if (!IsChip(NPU_CHIP_HERON) && !IsChip(NPU_CHIP_EGRET) && !IsChip(NPU_CHIP_CRANE)) {
        npu_print_set_not_support(ctx);
        return NPU_ERR_NOT_SUPPORT;
    }
    int count = 0;
    int ret = CardChipCount(ctx, &count);
    if (ret != NPU_OK) {
        return ret;
    }
    ret = SetEveryChip(count,
                       [&](int chip) { return vcmi_set_device_clear_ecc_statistics_info(ctx->card_id, chip); });
    // This must come before print_set_result, or a vNPU refusal would be reported twice. After a
    // success the code is not kLibNoPermission, so the call falls through.
    if (SplitVnpuRefusal(ctx, ret)) {
        return NPU_ERR_PERMISSION;
    }
    print_set_result(ret, ctx, NPU_OBJ_CARD, 0);
    if (ret != VCMI_OK) {
        NPU_LOG_OP("clear ecc info for card%d failed.", ctx->card_id);
        return npu_convert_vcmi_errcode(ret);
    }
    NPU_LOG_OP("clear ecc info for card%d success.", ctx->card_id);
    return NPU_OK;
}

int set_card_cpu_num_config(npu_cmd_context *ctx)
{
    unsigned char cfg[VCMI_CPU_NUM_CFG_SIZE];
    // The CPU split is built and checked once, and the same bytes then go to each chip.
    int ret = npu_build_cpu_num_config(ctx, cfg, sizeof(cfg));
    int count = 0;
    if (ret != NPU_OK || (ret = CardChipCount(ctx, &count)) != NPU_OK) {
        return ret;
    }
    int exists = 0;
    // Only a successful query that reports 1 blocks the change; if the query itself fails, the
    // handler goes on to the chips.
    if (vcmi_cfg_card_exist_vnpu_config(ctx->card_id, &exists) == VCMI_OK && exists == 1) {
        // Saved vNPUs would be recreated with the old CPU split at boot.
        print_cpu_num_cfg_result(NPU_ERR_INTERNAL, NPU_OBJ_CARD, ctx);
        NPU_LOG_OP("Config cpu num for card%d failed.", ctx->card_id);
        return NPU_OK;
    }
    // The array is captured by reference, so sizeof inside the lambda still gives the full array
    // size and not that of a pointer.
    ret = SetEveryChip(count, [&](int chip) {
        return vcmi_set_device_cpu_num_config(ctx->card_id, chip, cfg, sizeof(cfg));
    });
    print_cpu_num_cfg_result(ret, NPU_OBJ_CARD, ctx);
    if (ret != VCMI_OK) {
        NPU_LOG_OP("Config cpu num for card%d failed.", ctx->card_id);
        return npu_convert_vcmi_errcode(ret);
    }
    NPU_LOG_OP("Config cpu num for card%d success.", ctx->card_id);
    return NPU_OK;
}

int set_card_p2p_mem_cfg(npu_cmd_context *ctx)
{
    // The helpers receive nothing but the context, so the chip is fixed to 0 there. The change
    // stays in the context after return, and a later log line in npu_set_run shows device_id=0.
    ctx->chip_id = 0;
    int ret = npu_require_set_value(ctx);
    if (ret != NPU_OK) {
        return ret;
    }
    // Only 1 takes the on path; 0 or any other value that gets this far takes the off path.
    ret = ctx->set_value == 1 ? npu_p2p_bar_cfg_on(ctx) : npu_p2p_bar_cfg_off(ctx);
    // Only the failure is logged at this level, and the helper's code is returned as it is.
    if (ret != NPU_OK) {
        NPU_LOG_OP("Set the p2p-mem-cfg function for card%d failed. enable_flag=%d.", ctx->card_id, ctx->set_value);
    }
    return ret;
}

int set_card_cpu_freq_up_cfg(npu_cmd_context *ctx)
{
    int ret = npu_require_set_value(ctx);
    int count = 0;
    if (ret != NPU_OK || (ret = CardChipCount(ctx, &count)) != NPU_OK) {
        return ret;
    }
    if (vcmi_is_finch_630m_board() == 0) {
        NPU_LOG_ERR("board_type is not finch 630m and does not support set cpu freq.");
        std::puts("This device does not support set cpu freq.");
        return kLibNotSupport;
    }
    // Here the warning goes with 0, whereas set_card_ssh_enable warns on 1.
    if (ctx->set_value == 0) {
        std::puts("[WARNING]: CPU Frequency up will raise the safety risks.");
    }
    // The library takes this entry as bytes, so the integer is copied in host byte order. On a
    // little-endian host, 1 becomes 01 00 00 00, with length 4 instead of the single byte used for
    // ssh_status.
    unsigned char value[sizeof(int32_t)];
    std::memcpy(value, &ctx->set_value, sizeof(value));
    ret = SetEveryChip(count, [&](int chip) {
        return vcmi_set_device_user_config(ctx->card_id, chip, "set_cpu_freq", sizeof(value), value);
    });
    print_cpu_freq_up_result(ret, NPU_OBJ_CARD, ctx);
    if (ret != VCMI_OK) {
        NPU_LOG_OP("Set the CPU frequency for card%d failed. enable_flag=%d.", ctx->card_id, ctx->set_value);
        return npu_convert_vcmi_errcode(ret);
    }
    NPU_LOG_OP("Set the CPU frequency for card%d success. enable_flag=%d.", ctx->card_id, ctx->set_value);
    return NPU_OK;
}
