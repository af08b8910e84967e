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
#include "npu_set_handlers.h"
#include "npu_device_metrics.h"
#include "vcmi.h"

namespace {

// Takes a set request from raw arguments to one handler call and turns the outcome into an exit
// code. npu_set_main runs the gates in a fixed order and leaves at the first that fails; the
// option parser then fills the context, which is the only state handed on. npu_set_run picks one
// table from that context, looks the type up and calls the row's handler. The file path held by
// the context is released on both ways out once parsing has started.
constexpr char kLogUnit[] = "npu_set";

}  // namespace

// clang-format off
const npu_type_handler_row npu_set_chip_handlers[] = {
    {28, set_chip_reset}, {9, set_chip_ssh_enable}, {19, set_chip_boot_area}, {15, set_chip_mcu_monitor},
    {30, set_chip_err_count_clear}, {22, set_chip_share}, {32, set_chip_nve_level}, {34, set_chip_sec_revocation},
    {29, set_disk_power}, {20, set_device_ip}, {62, set_chip_mac_addr}, {33, set_aicpu_config},
    {35, set_chip_ecc_info_clear}, {37, set_chip_create_vdevice}, {38, set_chip_destroy_vdevice},
    {47, set_tls_cert}, {49, set_tls_cert_period}, {41, set_chip_vdevice_svm},
    {98, set_chip_cpu_num_config}, {109, set_chip_p2p_mem_cfg},
    {-1, npu_reject_type},
    {112, set_power_state}, {119, set_chip_boot_sel},
};

// Several types exist per chip only: 32, 37, 38 and 119 stay listed here so that a card-wide
// request is sent to npu_require_chip_id. Type 34 has its own handler because its answer depends
// on the chip class.
const npu_type_handler_row npu_set_card_handlers[] = {
    {7, set_card_ecc_enable}, {28, set_card_reset}, {9, set_card_ssh_enable}, {27, set_card_collect_log},
    {16, set_card_customized_info}, {30, set_card_err_count_clear}, {22, set_card_share},
    {32, npu_require_chip_id},
    {34, npu_card_set_revocation},
    {35, set_card_ecc_info_clear},
    {37, npu_require_chip_id}, {38, npu_require_chip_id},
    {98, set_card_cpu_num_config}, {109, set_card_p2p_mem_cfg},
    {-1, npu_reject_type},
    {119, npu_require_chip_id},
    {40, set_card_reset_vnpu}, {133, set_card_cpu_freq_up_cfg},
};

// npu_set_run checks neither card id nor chip id before it calls a handler from this table.
const npu_type_handler_row npu_set_common_handlers[] = {
    {43, set_key_manage_status}, {36, set_vdevice_mode}, {105, set_pkcs_enable},
    {102, npu_set_vnpu_cfg_recover_state}, {106, set_pwm_mode}, {107, set_pwm_duty_ratio},
    {-1, npu_reject_type},
    {134, set_sys_log_dump}, {135, npu_clear_syslog_cfg_handler}, {136, set_card_syslog_enable},
};
// clang-format on

#define NPU_COUNT(table) (sizeof(table) / sizeof((table)[0]))
// The sizes are taken here, where the array bounds are known; sizeof cannot measure an array
// declared without its bound.
const size_t npu_set_chip_handler_count = NPU_COUNT(npu_set_chip_handlers);
const size_t npu_set_card_handler_count = NPU_COUNT(npu_set_card_handlers);
const size_t npu_set_common_handler_count = NPU_COUNT(npu_set_common_handlers);
// The counts include the -1 row. Adding or removing a row stops the build until the number here is
// changed too.
static_assert(NPU_COUNT(npu_set_chip_handlers) == 23, "23 chip-level rows");
static_assert(NPU_COUNT(npu_set_card_handlers) == 18, "18 card-level rows");
static_assert(NPU_COUNT(npu_set_common_handlers) == 10, "10 common-level rows");

// Works on the raw arguments because it runs before the options are parsed; the context is not
// used.
int npu_set_env_check(npu_cmd_context *, int argc, char **argv)
{
    const int chip = npu_get_chip_type_class();
    const bool exempt = npu_set_skips_env_check(argc, argv) == 1;
    // Egret, Crane and product type 17 are refused in a virtual machine as well as in a container.
    // An exempt command skips the probes altogether.
    if ((chip == NPU_CHIP_EGRET || chip == NPU_CHIP_CRANE || vcmi_get_product_type_id() == 17) && !exempt &&
        npu_is_in_vm_or_container()) {
        std::puts("This command cannot be executed on a VM or container.");
        return NPU_ERR_PERMISSION;
    }
    // For the remaining chips only a container is refused, so a virtual machine passes. An
    // unreadable cgroup file counts as a container and therefore ends here too.
    if (!exempt && npu_is_in_container()) {
        std::puts("This command cannot be executed on a container.");
        return NPU_ERR_PERMISSION;
    }
    return NPU_OK;
}

// Common level is tested first and wins over a given chip. Each branch leaves either a row to call
// or NPU_ERR_PARAM.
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
        // -1 marks an id that was not given.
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
        ret = row->handler(ctx);
    }
    // This also catches NPU_ERR_PARAM returned by a handler, so a message such as the one for a
    // missing -d is followed by the usage text.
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
    // Parsing may stop after a file path was stored, so the path is released before the code is
    // sorted. Unsupported types and help requests end as NPU_OK here, while codes from npu_set_run
    // are returned unchanged.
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
    // The path must outlive the handler, which gets the same context.
    npu_free_file_path(ctx);
    return ret;
}
