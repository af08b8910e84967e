// The upgrade command: one action (upgrade, progress, version, activate)
// for one card. Root and a physical machine are needed for every action
// that changes or watches the firmware; reading its version is open to all.
#include <cstdio>
#include <cstring>
#include <string>

#include "npu_commands.h"
#include "npu_common.h"
#include "npu_errcode.h"
#include "npu_log.h"
#include "npu_options.h"

namespace {

constexpr char kLogUnit[] = "npu_upgrade";

// The actions in order of precedence; null until the flow is in this build.
struct UpgradeAction {
    unsigned char npu_cmd_context::*flag;
    const char *option;
    npu_type_handler run;
};
const UpgradeAction kActions[] = {
    {&npu_cmd_context::upgrade_flag, "-t", nullptr},
    {&npu_cmd_context::query_flag, "-q", nullptr},
    {&npu_cmd_context::version_flag, "-b", nullptr},
    {&npu_cmd_context::active_flag, "-a", nullptr},
};

bool NeedsPrivilege(int argc, char **argv)
{
    for (int i = 1; i < argc; i += 2) {
        if (std::strcmp(argv[i], "-t") == 0 || std::strcmp(argv[i], "-a") == 0 || std::strcmp(argv[i], "-q") == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

const npu_type_handler_row npu_upgrade_handlers[] = {
    {26, nullptr},
    {31, nullptr},
    {99, nullptr},
    {-1, npu_reject_type},
};
const size_t npu_upgrade_handler_count = sizeof(npu_upgrade_handlers) / sizeof(npu_upgrade_handlers[0]);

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
    if (!npu_board_has_mcu()) {
        print_upgrade_result(NPU_ERR_NOT_SUPPORT, ctx);
        return NPU_ERR_NOT_SUPPORT;
    }
    for (const UpgradeAction &action : kActions) {
        if (!(ctx->*action.flag)) {
            continue;
        }
        if (action.run == nullptr) {
            return npu_report_not_built(ctx, (std::string(action.option) + " " + ctx->type_name).c_str());
        }
        int ret = action.run(ctx);
        if (ret == NPU_ERR_NOT_SUPPORT) {
            NPU_LOG_OP("This device does not support upgrading %s, card_id=%d, device_id=%d", ctx->type_name,
                       ctx->card_id, ctx->chip_id);
        }
        return ret;
    }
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
        npu_free_file_path(ctx);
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
