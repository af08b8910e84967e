// The clear command: root and environment gates, the option walk, then the
// handler of the selected type from the chip or card table.
#include <cstdio>
#include <string>

#include "npu_commands.h"
#include "npu_common.h"
#include "npu_errcode.h"
#include "npu_log.h"
#include "npu_options.h"
#include "npu_set_handlers.h"
#include "vcmi.h"

namespace {

// Runs the clear command from its gates to the printed result. npu_clear_main checks the caller
// and the environment, has the options parsed into the context, and passes the context to
// npu_clear_run. That picks the chip table or the card table by whether a chip was given, finds
// the row for the type id and calls its handler. The handlers check hardware support first, then
// call the card library, print a status and message pair, and return a code that decides whether
// usage text or a log entry follows.
constexpr char kLogUnit[] = "npu_clear";
// Raw codes of the card library, to be compared before npu_convert_vcmi_errcode changes them.
constexpr int kLibNoPermission = -8002;
constexpr int kLibNotSupport = -8255;

void PrintClearResult(int result, const npu_cmd_context *ctx)
{
    std::printf("\t%-30s : %s\n", "Status", result == NPU_OK ? "OK" : "Fail");
    if (result == NPU_OK) {
        std::printf("\t%-30s : Clear %s successfully.\n", "Message", ctx->type_name);
    } else {
        std::printf("\t%-30s : Failed to clear %s.\n", "Message", ctx->type_name);
    }
}

// Returning the code from here lets a handler refuse in one statement, and npu_clear_run adds the
// log entry for it.
int NotSupported(const npu_cmd_context *ctx)
{
    std::printf("This device does not support clearing %s.\n", ctx->type_name);
    return NPU_ERR_NOT_SUPPORT;
}

// Lists the supporting chips, so a new or undetected chip class is refused until it is added here.
bool EccClearSystem()
{
    switch (npu_get_chip_type_class()) {
        case NPU_CHIP_FINCH:
        case NPU_CHIP_HERON:
        case NPU_CHIP_EGRET:
        case NPU_CHIP_CRANE:
            return true;
        default:
            return false;
    }
}

// Recognises a permission error caused by the card being split. The split query runs only after
// that specific error, so the normal path costs no extra call. True means the refusal has already
// been printed and logged, and the caller must not print a result as well.
bool SplitRefusal(const npu_cmd_context *ctx, int ret)
{
    if (ret != kLibNoPermission || vcmi_check_card_is_split_phy(ctx->card_id) == 0) {
        return false;
    }
    std::printf("In the vNPU scenario, this device does not support clearing %s.\n", ctx->type_name);
    NPU_LOG_OP("In the vNPU scenario, this device does not support clearing %s.", ctx->type_name);
    return true;
}

int ClearChipEcc(npu_cmd_context *ctx)
{
    if (!EccClearSystem()) {
        return NotSupported(ctx);
    }
    vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
    int ret = vcmi_get_device_type(ctx->card_id, ctx->chip_id, &type);
    if (ret != VCMI_OK) {
        NPU_LOG_OP("vcmi_get_device_type failed. err is %d", ret);
        return npu_convert_vcmi_errcode(ret);
    }
    // A card can hold devices other than an NPU, and a chip id may point at one of them.
    if (type != VCMI_DEVICE_TYPE_NPU) {
        return NotSupported(ctx);
    }
    ret = vcmi_set_device_clear_ecc_statistics_info(ctx->card_id, ctx->chip_id);
    // Must be asked before PrintClearResult, or the user would see both the vNPU message and a
    // plain failure.
    if (SplitRefusal(ctx, ret)) {
        return NPU_ERR_PERMISSION;
    }
    PrintClearResult(ret, ctx);
    if (ret != VCMI_OK) {
        NPU_LOG_OP("clear ecc_info for chip%d of card%d failed.", ctx->chip_id, ctx->card_id);
        return npu_convert_vcmi_errcode(ret);
    }
    NPU_LOG_OP("clear ecc_info for chip%d of card%d success.", ctx->chip_id, ctx->card_id);
    return NPU_OK;
}

// Clears the chips one after another and prints a single result for the card. With 4 chips and a
// failure on chip 2, chips 0 and 1 are already cleared, chip 3 is untouched and the card is
// reported as failed; nothing is rolled back.
int ClearCardEcc(npu_cmd_context *ctx)
{
    if (!EccClearSystem()) {
        return NotSupported(ctx);
    }
    int chips = 0;
    int ret = npu_card_chip_count(ctx->card_id, &chips);
    if (ret != NPU_OK) {
        return ret;
    }
    for (int chip = 0; chip < chips; ++chip) {
        ret = vcmi_set_device_clear_ecc_statistics_info(ctx->card_id, chip);
        if (ret == VCMI_OK) {
            continue;
        }
        // The first failure ends the loop: later chips are not touched.
        if (SplitRefusal(ctx, ret)) {
            return NPU_ERR_PERMISSION;
        }
        PrintClearResult(ret, ctx);
        if (ret != kLibNotSupport) {
            NPU_LOG_OP("clear ecc info for card%d failed.", ctx->card_id);
        }
        return npu_convert_vcmi_errcode(ret);
    }
    PrintClearResult(NPU_OK, ctx);
    NPU_LOG_OP("clear ecc info for card%d success.", ctx->card_id);
    return NPU_OK;
}

int ClearTlsCertPeriod(npu_cmd_context *ctx)
{
    const int chip = npu_get_chip_type_class();
    // The chip class is tested first, so the device is queried only on the two supporting chips.
    // An error from that query also ends as not supported; its own code reaches only the log.
    if ((chip != NPU_CHIP_EGRET && chip != NPU_CHIP_FINCH) ||
        npu_check_npu_chip_id(ctx->card_id, ctx->chip_id) != NPU_OK) {
        return NotSupported(ctx);
    }
    // On this card family the setting is accepted for chip 0 only.
    if (vcmi_is_pair_card_family() != 0 && ctx->chip_id != 0) {
        NPU_LOG_OP("The Borea 630N Pair card is only supported on chip 0.");
        return NotSupported(ctx);
    }
    int ret = vcmi_clear_device_user_config(ctx->card_id, ctx->chip_id, "cert_expired_threshold");
    PrintClearResult(ret, ctx);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("Failed to clear tls cert period for card%d chip%d, err is %d.", ctx->card_id, ctx->chip_id,
                    ret);
        return npu_convert_vcmi_errcode(ret);
    }
    ret = set_user_config(static_cast<unsigned int>(ctx->card_id), static_cast<unsigned int>(ctx->chip_id));
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("Failed to set user config, err is %d.", ret);
    } else {
        NPU_LOG_OP("clear tls cert period for card%d chip%d successfully.", ctx->card_id, ctx->chip_id);
    }
    return ret;
}

}  // namespace

// The row with -1 is not an end mark: the search stops by count, and this row catches a command
// given without a type. Each row needs a real handler, because npu_clear_run calls it directly.
const npu_type_handler_row npu_clear_chip_handlers[] = {
    {13, ClearChipEcc},
    {49, ClearTlsCertPeriod},
    {-1, npu_reject_type},
};
// Type 49 has no row here, so asking for it without a chip id ends in the error parameter message.
const npu_type_handler_row npu_clear_card_handlers[] = {
    {13, ClearCardEcc},
    {-1, npu_reject_type},
};
// Counted here because the header declares the arrays without a size, so sizeof would not compile
// in other files.
const size_t npu_clear_chip_handler_count = sizeof(npu_clear_chip_handlers) / sizeof(npu_clear_chip_handlers[0]);
const size_t npu_clear_card_handler_count = sizeof(npu_clear_card_handlers) / sizeof(npu_clear_card_handlers[0]);

int npu_clear_run(npu_cmd_context *ctx)
{
    const npu_type_handler_row *row = nullptr;
    // Starting from the parameter error means that missing ids and an unmatched type both reach
    // the usage text below without setting a code of their own.
    int ret = NPU_ERR_PARAM;
    if (ctx->chip_given) {
        if (ctx->card_id == -1 || ctx->chip_id == -1) {
            std::puts("This command must input card id and chip id.");
        } else {
            row = npu_find_type_handler(npu_clear_chip_handlers, npu_clear_chip_handler_count, ctx->type_id);
            if (row == nullptr) {
                std::printf("Error parameter in clear chip info, type: \"%s\".\n", ctx->type_name);
            }
        }
    } else if (ctx->card_id == -1) {
        std::puts("This command must input card id.");
    } else {
        row = npu_find_type_handler(npu_clear_card_handlers, npu_clear_card_handler_count, ctx->type_id);
        if (row == nullptr) {
            std::printf("Error parameter in clear card info, type: \"%s\".\n", ctx->type_name);
        }
    }
    if (row != nullptr) {
        ret = row->handler(ctx);
    }
    // Also covers a handler that returned this code, such as npu_reject_type, so its message is
    // followed by the usage text.
    if (ret == NPU_ERR_PARAM) {
        npu_clear_usage(ctx->cmd_name);
    } else if (ret == NPU_ERR_NOT_SUPPORT) {
        NPU_LOG_OP("This device does not support clearing %s, card_id=%d, device_id=%d", ctx->type_name,
                   ctx->card_id, ctx->chip_id);
    }
    return ret;
}

int npu_clear_main(npu_cmd_context *ctx, int argc, char **argv)
{
    // The gates run before the options are read, so even a request for help needs root and a host
    // that is neither VM nor container.
    int ret = npu_check_root();
    if (ret != NPU_OK) {
        return ret;
    }
    if (npu_is_in_vm_or_container()) {
        std::puts("This command cannot be executed on a VM or container.");
        return NPU_ERR_PERMISSION;
    }
    if (argc < 2) {
        std::printf("\nThere has no options.\n");
        npu_clear_usage(ctx->cmd_name);
        return NPU_ERR_HELP;
    }
    ret = npu_clear_parse_options(ctx, argc, argv);
    // Help, and a type refused while parsing, both end as NPU_OK; codes from npu_clear_run go back
    // to the caller unchanged.
    switch (ret) {
        case NPU_OK:
            return npu_clear_run(ctx);
        case NPU_ERR_NOT_SUPPORT:
            NPU_LOG_OP("This device does not support clearing %s.", ctx->type_name);
            return NPU_OK;
        case NPU_ERR_HELP:
            npu_clear_usage(ctx->cmd_name);
            return NPU_OK;
        case NPU_ERR_PARAM:
            npu_clear_usage(ctx->cmd_name);
            return NPU_ERR_PARAM;
        default:
            return ret;
    }
}

void npu_clear_usage(const char *cmd_name)
{
    std::printf("Usage: %s %s <-h|-t type> [Options...]\n", NPU_TOOL_NAME, cmd_name != nullptr ? cmd_name : "clear");
    std::puts("\nCommands:");
    std::puts("       -h, --help     Show this help text and exit");
    std::puts("       -t type        The clear type for device");
    std::puts("                      type: ecc-info, tls-cert-period.");
    std::puts("\nOptions:");
    // Needs printf, which turns the doubled percent sign into one; puts would show both.
    std::printf("       -i %%d          Card ID\n");
    std::printf("       -c %%d          Chip ID\n");
}
