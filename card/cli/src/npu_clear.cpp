// The clear command: root and environment gates, the option walk, then the
// handler of the selected type from the chip or card table.
#include <cstdio>
#include <string>

#include "npu_commands.h"
#include "npu_common.h"
#include "npu_errcode.h"
#include "npu_log.h"
#include "npu_options.h"

namespace {

constexpr char kLogUnit[] = "npu_clear";

}  // namespace

const npu_type_handler_row npu_clear_chip_handlers[] = {
    {13, nullptr},
    {49, nullptr},
    {-1, npu_reject_type},
};
const npu_type_handler_row npu_clear_card_handlers[] = {
    {13, nullptr},
    {-1, npu_reject_type},
};
const size_t npu_clear_chip_handler_count = sizeof(npu_clear_chip_handlers) / sizeof(npu_clear_chip_handlers[0]);
const size_t npu_clear_card_handler_count = sizeof(npu_clear_card_handlers) / sizeof(npu_clear_card_handlers[0]);

int npu_clear_run(npu_cmd_context *ctx)
{
    const npu_type_handler_row *row = nullptr;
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
        if (row->handler == nullptr) {
            return npu_report_not_built(ctx, (std::string("-t ") + ctx->type_name).c_str());
        }
        ret = row->handler(ctx);
    }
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
    std::printf("       -i %%d          Card ID\n");
    std::printf("       -c %%d          Chip ID\n");
}
