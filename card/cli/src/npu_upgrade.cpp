// The upgrade command: one action (upgrade, progress, version, activate)
// for one card. Root and a physical machine are needed for every action
// that changes or watches the firmware; reading its version is open to all.
// The upgrade flows themselves are in upgrade/.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "npu_commands.h"
#include "npu_common.h"
#include "npu_errcode.h"
#include "npu_log.h"
#include "npu_options.h"
#include "npu_upgrade_flows.h"
#include "npu_upgrade_output.h"
#include "vcmi_errcode.h"
#include "vcmi_mcu_ops.h"
#include "vcmi_vnpu.h"

namespace {

constexpr char kLogUnit[] = "npu_upgrade";
constexpr int kTypeMcu = 26;
constexpr int kTypeBootloader = 31;
constexpr int kTypeVrd = 99;
// Lies outside the states 0 to 3 that npu_print_upgrade_progress knows, so a status the driver
// call leaves unwritten is reported as an error and not as a pass.
constexpr int kUnsetStatus = 6;
constexpr int kVrdInfoSize = 256;
constexpr int kVersionSize = 256;

int npu_upgrade_start(npu_cmd_context *ctx);
int do_npu_query_progress(npu_cmd_context *ctx);
int npu_query_version(npu_cmd_context *ctx);
int do_npu_active(npu_cmd_context *ctx);

// The actions in order of precedence.
struct UpgradeAction {
    // A pointer to member lets npu_upgrade_run test each flag of the context in a loop, without a
    // branch per action.
    unsigned char npu_cmd_context::*flag;
    npu_type_handler run;
};
// The first set flag wins and the rest are ignored: with both -t and -q given, the upgrade runs
// and no progress is queried.
const UpgradeAction kActions[] = {
    {&npu_cmd_context::upgrade_flag, npu_upgrade_start},
    {&npu_cmd_context::query_flag, do_npu_query_progress},
    {&npu_cmd_context::version_flag, npu_query_version},
    {&npu_cmd_context::active_flag, do_npu_active},
};

// Works on the raw arguments because it decides whether option parsing may start at all. The
// version option -b is absent from the test, which leaves it open to ordinary users.
bool NeedsPrivilege(int argc, char **argv)
{
    for (int i = 1; i < argc; i += 2) {
        if (std::strcmp(argv[i], "-t") == 0 || std::strcmp(argv[i], "-a") == 0 || std::strcmp(argv[i], "-q") == 0) {
            return true;
        }
    }
    return false;
}

// Tells a missing type from one that the action cannot handle. In the first case there is no type
// name worth printing.
int TypeError(const npu_cmd_context *ctx, const char *what)
{
    if (ctx->type_id == NPU_NO_TYPE) {
        std::puts("Must input parameter of type.");
    } else {
        std::printf("Error parameter in %s, type: \"%s\".\n", what, ctx->type_name);
    }
    return NPU_ERR_PARAM;
}

int npu_upgrade_start(npu_cmd_context *ctx)
{
    // vrd is the one type that needs no file from the user, so the path checks are skipped for it.
    if (ctx->type_id != kTypeVrd) {
        if (ctx->file_path == nullptr || ctx->file_path[0] == '\0') {
            std::puts("This command must input file path.");
            return NPU_ERR_PARAM;
        }
        // F_OK tests existence alone. Whether the file can be read or holds valid firmware is left
        // to the handler.
        int ret = access(ctx->file_path, F_OK);
        if (ret != 0) {
            std::printf("File path does not exist. Error:%d\n", ret);
            return ret;
        }
    }
    const npu_type_handler_row *row =
        npu_find_type_handler(npu_upgrade_handlers, npu_upgrade_handler_count, ctx->type_id);
    // A type without a row and a row without a handler are treated alike, so the call below has a
    // valid target.
    if (row == nullptr || row->handler == nullptr) {
        std::printf("Error parameter in upgrade info, type: \"%s\".\n", ctx->type_name);
        return NPU_ERR_PARAM;
    }
    return row->handler(ctx);
}

// Turns the device's upgrade state into output and into the command's result. States 0 and 1 count
// as success, because an upgrade still running is a valid answer; 2 and 3 are returned unchanged
// as the result. The progress value is used in state 1 alone.
int npu_print_upgrade_progress(const npu_cmd_context *ctx, int status, int progress)
{
    switch (status) {
        case 0: {
            int chip = npu_get_chip_type_class();
            npu_upgrade_field("Conclusion", "PASS");
            npu_upgrade_field("Message", (chip == NPU_CHIP_LARK || chip == NPU_CHIP_WREN)
                                             ? "The device is upgraded successfully."
                                             : "Device upgrade successfully.");
            return NPU_OK;
        }
        case 1:
            npu_upgrade_field("Conclusion", "Running");
            npu_upgrade_number("Schedule", progress);
            return NPU_OK;
        case 2:
            std::printf("\tThis device does not support upgrading %s.\n", ctx->type_name);
            return 2;
        case 3:
            std::printf("\tFailed to upgrade Device %s.\n", ctx->type_name);
            return 3;
        default:
            std::printf("Query upgrade status error, upgrade status: %d.\n", status);
            return NPU_ERR_INTERNAL;
    }
}

int do_npu_query_progress(npu_cmd_context *ctx)
{
    // vrd gets its own answer before the general type test, which would otherwise call a known
    // type a wrong parameter.
    if (ctx->type_id == kTypeVrd) {
        std::puts("This device does not support querying upgrade progress.");
        NPU_LOG_OP("This device does not support querying upgrade progress.");
        return NPU_ERR_NOT_SUPPORT;
    }
    if (ctx->type_id != kTypeMcu) {
        return TypeError(ctx, "querying upgrade info");
    }
    int status = kUnsetStatus;
    int progress = 0;
    int ret = vcmi_get_mcu_upgrade_status(ctx->card_id, &status, &progress);
    // A permission error has a second possible cause: the card is split into vNPUs. The split is
    // looked up only after such an error, and on a card that is not split the code falls through
    // to the general failure message.
    if (ret == VCMI_ERR_NO_PERMISSION && vcmi_check_card_is_split_phy(ctx->card_id)) {
        std::puts("In the vNPU scenario, this device does not support querying upgrade progress.");
        NPU_LOG_OP("In the vNPU scenario, this device does not support querying upgrade progress.");
        return NPU_ERR_PERMISSION;
    }
    if (ret != VCMI_OK) {
        std::puts("Failed to query upgrade progress.");
        // Driver codes are translated here, so the caller sees the tool's own error numbers.
        return npu_convert_vcmi_errcode(ret);
    }
    return npu_print_upgrade_progress(ctx, status, progress);
}

int npu_query_version(npu_cmd_context *ctx)
{
    int ret;
    if (ctx->type_id == kTypeMcu) {
        char version[kVersionSize] = {};
        ret = vcmi_get_mcu_version(ctx->card_id, version, sizeof(version));
        if (ret == VCMI_OK) {
            // On this chip class a version of "0" is shown as "NA"; on others the text is printed
            // as the driver gave it.
            bool na = npu_get_chip_type_class() == NPU_CHIP_EGRET && std::strcmp(version, "0") == 0;
            npu_upgrade_field("Version", na ? "NA" : version);
            return NPU_OK;
        }
    } else if (ctx->type_id == kTypeVrd) {
        unsigned char info[kVrdInfoSize] = {};
        ret = vcmi_get_vrd_info(ctx->card_id, reinterpret_cast<char *>(info), sizeof(info));
        if (ret == VCMI_OK) {
            print_vrd_version(info, sizeof(info));
            return NPU_OK;
        }
    } else {
        // The bootloader ends up here too, since it has no version query. Returning at once also
        // means that ret is set whenever the failure lines below are reached.
        return TypeError(ctx, "querying upgrade info");
    }
    std::printf("Failed to query %s version.\n", ctx->type_name);
    return npu_convert_vcmi_errcode(ret);
}

int do_npu_active(npu_cmd_context *ctx)
{
    // The bootloader can be activated on one board class only. On another board, type 31 is
    // answered as not supported; type 26 passes both tests below, and an unknown type passes the
    // first and is refused by the second as a parameter error.
    bool bootloaderHere = ctx->type_id == kTypeBootloader && npu_get_board_class() == NPU_BOARD_CFG;
    if (ctx->type_id == kTypeVrd || (ctx->type_id == kTypeBootloader && !bootloaderHere)) {
        std::printf("This device does not support activating %s.\n", ctx->type_name);
        if (ctx->type_id == kTypeVrd) {
            NPU_LOG_OP("This device does not support activating %s.", ctx->type_name);
        }
        return NPU_ERR_NOT_SUPPORT;
    }
    if (ctx->type_id != kTypeMcu && !bootloaderHere) {
        std::printf("Error parameter in active, type: \"%s\".\n", ctx->type_name);
        return NPU_ERR_PARAM;
    }
    // Both the mcu and the bootloader are activated through this same call, which gets the card
    // but not the type.
    int ret = vcmi_set_mcu_upgrade_stage(ctx->card_id, VCMI_MCU_STAGE_ACTIVATE);
    if (ret == VCMI_OK) {
        NPU_LOG_OP("Activate the %s firmware of NPU Board(%d) successfully.", ctx->type_name, ctx->card_id);
        npu_upgrade_field("Status", "OK");
        npu_upgrade_field("Message", "The upgrade has taken effect after performed reboot successfully.\n");
        return NPU_OK;
    }
    if (ret == VCMI_ERR_NO_PERMISSION && vcmi_check_card_is_split_phy(ctx->card_id)) {
        std::printf("In the vNPU scenario, this device does not support activating %s.\n", ctx->type_name);
        NPU_LOG_OP("In the vNPU scenario, this device does not support activating %s.", ctx->type_name);
        return NPU_ERR_PERMISSION;
    }
    std::puts("Failed to activate the mcu upgrade.");
    NPU_LOG_OP("Activate the %s firmware of NPU Board(%d) failed.", ctx->type_name, ctx->card_id);
    return ret;
}

}  // namespace

// Keyed by the ids of npu_upgrade_types, so a new upgrade type needs a row in both tables. The
// closing row with -1 holds a handler that rejects the type.
const npu_type_handler_row npu_upgrade_handlers[] = {
    {kTypeMcu, do_mcu_upgrade},
    {kTypeBootloader, do_mcu_bootloader_upgrade},
    {kTypeVrd, do_vrd_upgrade},
    {-1, npu_reject_type},
};
// Includes the closing row, unlike the counts in npu_types.cpp.
const size_t npu_upgrade_handler_count = sizeof(npu_upgrade_handlers) / sizeof(npu_upgrade_handlers[0]);

// Prints nothing for results other than not supported. The flags are tested in the order of
// kActions, so the message names the action that would have run.
void print_upgrade_result(int result, const npu_cmd_context *ctx)
{
    if (result != NPU_ERR_NOT_SUPPORT) {
        return;
    }
    if (ctx->upgrade_flag) {
        std::printf("This device does not support upgrading %s.\n", ctx->type_name);
        NPU_LOG_OP("This device does not support upgrading %s.", ctx->type_name);
    } else if (ctx->query_flag) {
        std::puts("This device does not support querying upgrade progress.");
        NPU_LOG_OP("This device does not support querying upgrade progress.");
    } else if (ctx->version_flag) {
        std::puts("This device does not support querying version.");
        NPU_LOG_OP("This device does not support querying version.");
    } else if (ctx->active_flag) {
        std::printf("This device does not support activating %s.\n", ctx->type_name);
        NPU_LOG_OP("This device does not support activating %s.", ctx->type_name);
    }
}

int npu_upgrade_run(npu_cmd_context *ctx)
{
    if (ctx->card_id == -1) {
        std::puts("This command must input card id.");
        return NPU_ERR_PARAM;
    }
    // Comes before the actions, so a board without an MCU refuses all four of them, including
    // those for vrd.
    if (!npu_board_has_mcu()) {
        print_upgrade_result(NPU_ERR_NOT_SUPPORT, ctx);
        return NPU_ERR_NOT_SUPPORT;
    }
    for (const UpgradeAction &action : kActions) {
        // The parentheses around the member access are needed, since the negation would otherwise
        // apply to the context pointer first.
        if (!(ctx->*action.flag)) {
            continue;
        }
        int ret = action.run(ctx);
        if (ret == NPU_ERR_NOT_SUPPORT) {
            NPU_LOG_OP("This device does not support upgrading %s, card_id=%d, device_id=%d", ctx->type_name,
                       ctx->card_id, ctx->chip_id);
        }
        return ret;
    }
    // Reached when a card was given but none of the four action flags is set.
    std::printf("\nParameter error.\n");
    return NPU_ERR_PARAM;
}

int npu_upgrade_main(npu_cmd_context *ctx, int argc, char **argv)
{
    if (argc < 2) {
        std::printf("\nThere has no options.\n");
        npu_upgrade_usage(ctx->cmd_name);
        return NPU_ERR_PARAM;
    }
    // Rights are checked before parsing, so a refused user gets the refusal rather than option
    // errors. Nothing has been stored in the context by this command yet, so these returns have no
    // path to free.
    if (NeedsPrivilege(argc, argv)) {
        int ret = npu_check_root();
        if (ret != NPU_OK) {
            return ret;
        }
        if (npu_is_in_vm_or_container()) {
            std::puts("This command cannot be executed on a VM or container.");
            return NPU_ERR_PERMISSION;
        }
    }
    int ret = npu_upgrade_parse_options(ctx, argc, argv);
    if (ret != NPU_OK) {
        // Parsing may have stored the file path before it failed on a later option, so the path is
        // released on this way out as well.
        npu_free_file_path(ctx);
        // The parser reports a help request as an error code to stop further work; for the user it
        // is a success, so it becomes NPU_OK.
        if (ret == NPU_ERR_HELP) {
            npu_upgrade_usage(ctx->cmd_name);
            return NPU_OK;
        }
        if (ret == NPU_ERR_PARAM) {
            npu_upgrade_usage(ctx->cmd_name);
        }
        return ret;
    }
    ret = npu_upgrade_run(ctx);
    // The handlers use the path while they run, so it can be released only after npu_upgrade_run
    // has returned.
    npu_free_file_path(ctx);
    return ret;
}

void npu_upgrade_usage(const char *cmd_name)
{
    std::printf("Usage: %s %s <-h|-t type|-q type|-b type|-a type> [Options...]\n", NPU_TOOL_NAME,
                cmd_name != nullptr ? cmd_name : "upgrade");
    std::puts("\nCommands:");
    std::puts("       -h, --help     Show this help text and exit");
    std::puts("       -t type        Upgrade device firmware");
    std::puts("       -q type        Query the upgrade status");
    std::puts("       -b type        Query the firmware version");
    std::puts("       -a type        Active the firmware version");
    std::puts("                      type: mcu bootloader vrd");
    std::puts("\nOptions:");
    std::puts("       -i ID          Upgrade for this card ID");
    std::puts("       -f file        The firmware file path");
}
