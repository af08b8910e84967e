// The set command: root and environment gates, the option walk, then the
// handler of the selected type from the common, chip or card table. The
// handlers plug into those tables.
#include <cstdio>
#include <string>

#include "npu_commands.h"
#include "npu_common.h"
#include "npu_errcode.h"
#include "npu_log.h"
#include "npu_options.h"
#include "vcmi.h"

namespace {

constexpr char kLogUnit[] = "npu_set";

// A card-level revocation exists only as a chip setting on these chips.
int SetCardRevocate(npu_cmd_context *ctx)
{
    const int chip = npu_get_chip_type_class();
    if (chip == NPU_CHIP_HERON || chip == NPU_CHIP_EGRET) {
        std::puts("Must input parameter of chip id.");
        return NPU_ERR_PARAM;
    }
    std::printf("This device does not support setting %s.\n", ctx->type_name);
    return NPU_ERR_NOT_SUPPORT;
}

}  // namespace

// clang-format off
const npu_type_handler_row npu_set_chip_handlers[] = {
    {28, nullptr}, {9, nullptr}, {19, nullptr}, {15, nullptr}, {30, nullptr}, {22, nullptr},
    {32, nullptr}, {34, nullptr}, {29, nullptr}, {20, nullptr}, {62, nullptr}, {33, nullptr},
    {35, nullptr}, {37, nullptr}, {38, nullptr}, {47, nullptr}, {49, nullptr}, {41, nullptr},
    {98, nullptr}, {109, nullptr},
    {-1, npu_reject_type},
    {112, nullptr}, {119, nullptr},
};

const npu_type_handler_row npu_set_card_handlers[] = {
    {7, nullptr}, {28, nullptr}, {9, nullptr}, {27, nullptr}, {16, nullptr}, {30, nullptr},
    {22, nullptr},
    {32, npu_require_chip_id},
    {34, SetCardRevocate},
    {35, nullptr},
    {37, npu_require_chip_id}, {38, npu_require_chip_id},
    {98, nullptr}, {109, nullptr},
    {-1, npu_reject_type},
    {119, npu_require_chip_id},
    {40, nullptr}, {133, nullptr},
};

const npu_type_handler_row npu_set_common_handlers[] = {
    {43, nullptr}, {36, nullptr}, {105, nullptr}, {102, nullptr}, {106, nullptr}, {107, nullptr},
    {-1, npu_reject_type},
    {134, nullptr}, {135, nullptr}, {136, nullptr},
};
// clang-format on

#define NPU_COUNT(table) (sizeof(table) / sizeof((table)[0]))
const size_t npu_set_chip_handler_count = NPU_COUNT(npu_set_chip_handlers);
const size_t npu_set_card_handler_count = NPU_COUNT(npu_set_card_handlers);
const size_t npu_set_common_handler_count = NPU_COUNT(npu_set_common_handlers);
static_assert(NPU_COUNT(npu_set_chip_handlers) == 23, "23 chip-level rows");
static_assert(NPU_COUNT(npu_set_card_handlers) == 18, "18 card-level rows");
static_assert(NPU_COUNT(npu_set_common_handlers) == 10, "10 common-level rows");

int npu_set_env_check(npu_cmd_context *, int argc, char **argv)
{
    const int chip = npu_get_chip_type_class();
    const bool exempt = npu_set_skips_env_check(argc, argv) == 1;
    if ((chip == NPU_CHIP_EGRET || chip == NPU_CHIP_CRANE || vcmi_get_product_type_id() == 17) && !exempt &&
        npu_is_in_vm_or_container()) {
        std::puts("This command cannot be executed on a VM or container.");
        return NPU_ERR_PERMISSION;
    }
    if (!exempt && npu_is_in_container()) {
        std::puts("This command cannot be executed on a container.");
        return NPU_ERR_PERMISSION;
    }
    return NPU_OK;
}

int npu_set_run(npu_cmd_context *ctx)
{
    const npu_type_handler_row *row = nullptr;
    int ret = NPU_OK;
    if (ctx->common_level) {
        row = npu_find_type_handler(npu_set_common_handlers, npu_set_common_handler_count, ctx->type_id);
        if (row == nullptr) {
            std::printf("Error parameter in set common info, type: \"%s\".\n", ctx->type_name);
            ret = NPU_ERR_PARAM;
        }
    } else if (ctx->chip_given) {
        if (ctx->card_id == -1 || ctx->chip_id == -1) {
            std::puts("This command must input card id and chip id.");
            ret = NPU_ERR_PARAM;
        } else {
            row = npu_find_type_handler(npu_set_chip_handlers, npu_set_chip_handler_count, ctx->type_id);
            if (row == nullptr) {
                std::printf("Error parameter in set chip info, type: \"%s\".\n", ctx->type_name);
                ret = NPU_ERR_PARAM;
            }
        }
    } else {
        if (ctx->card_id == -1) {
            std::puts("This command must input card id.");
            ret = NPU_ERR_PARAM;
        } else {
            row = npu_find_type_handler(npu_set_card_handlers, npu_set_card_handler_count, ctx->type_id);
            if (row == nullptr) {
                std::printf("Error parameter in set card info, type: \"%s\".\n", ctx->type_name);
                ret = NPU_ERR_PARAM;
            }
        }
    }
    if (row != nullptr) {
        if (row->handler == nullptr) {
            return npu_report_not_built(ctx, (std::string("-t ") + ctx->type_name).c_str());
        }
        ret = row->handler(ctx);
    }
    if (ret == NPU_ERR_PARAM) {
        npu_set_usage(ctx);
    } else if (ret == NPU_ERR_NOT_SUPPORT) {
        NPU_LOG_OP("This device does not support setting %s. card_id=%d, device_id=%d", ctx->type_name,
                   ctx->card_id, ctx->chip_id);
    }
    return ret;
}

int npu_set_main(npu_cmd_context *ctx, int argc, char **argv)
{
    int ret = npu_check_root();
    if (ret != NPU_OK) {
        return ret;
    }
    if (argc < 2) {
        std::printf("\nThere has no options.\n");
        npu_set_usage(ctx);
        return NPU_ERR_HELP;
    }
    ret = npu_set_env_check(ctx, argc, argv);
    if (ret != NPU_OK) {
        return ret;
    }
    ret = npu_set_parse_options(ctx, argc, argv);
    if (ret != NPU_OK) {
        npu_free_file_path(ctx);
        switch (ret) {
            case NPU_ERR_NOT_SUPPORT:
                NPU_LOG_OP("This device does not support setting %s.", ctx->type_name);
                return NPU_OK;
            case NPU_ERR_HELP:
                npu_set_usage(ctx);
                return NPU_OK;
            case NPU_ERR_PARAM:
                npu_set_usage(ctx);
                return NPU_ERR_PARAM;
            case NPU_ERR_PERMISSION:
                return NPU_OK;
            default:
                return ret;
        }
    }
    ret = npu_set_run(ctx);
    npu_free_file_path(ctx);
    return ret;
}

// ---- usage --------------------------------------------------------------------

void npu_set_usage(const npu_cmd_context *ctx)
{
    // Types with a usage of their own join here with their printer; the
    // others, and a line without a type, get the general usage.
    npu_set_print_usage(ctx->cmd_name != nullptr ? ctx->cmd_name : "set");
}

void npu_set_print_usage(const char *cmd_name)
{
    std::printf("Usage: %s %s <-h|-t type> [Options...]\n", NPU_TOOL_NAME, cmd_name);
    std::puts("\nCommands:");
    std::puts("       -h, --help     Show this help text and exit");
    std::puts("       -t type        The set type for device");
    std::puts("                      type: ecc-enable, collect-log, reset, device-share, nve-level, clear-ecc-info,");
    std::puts("                            ssh-enable, customized-info, clear-pcie-err, revocate, mac-addr,");
    std::puts("                            mcu-monitor, boot-area, aicpu-config, disk-power, ip, errcount-clear,");
    std::puts("                            vnpu-mode, create-vnpu, destroy-vnpu, vnpu-svm, cpu-num-cfg, vnpu-cfg-recover,");
    std::puts("                            key-manage, pkcs-enable, p2p-mem-cfg, pwm-mode, pwm-duty-ratio, power-state,");
    std::puts("                            boot-select, reset-vnpu, tls-cert, tls-cert-period, cpu-freq-up,");
    std::puts("                            sys-log-dump, clear-syslog-cfg, sys-log-enable.");
    std::puts("\nOptions:");
    std::printf("       -i %%d          Card ID\n");
    std::printf("       -c %%d          Chip ID\n");
    std::printf("       -d %%d          Config value\n");
    std::puts("       -s             String format configuration");
    std::puts("       -f             Path of SoC certificate files");
    std::puts("       -m             By in-band reset, only can input 1");
}
