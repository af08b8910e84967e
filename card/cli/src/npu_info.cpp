// The info command: parses its arguments, then runs one of its modes
// (summary, watch/proc, card list, chip mapping, type query). A type query
// goes to the common, chip or card handler table; the handlers plug into
// those tables.
#include <cstdio>
#include <cstring>
#include <string>

#include "npu_card_info.h"
#include "npu_chip_info.h"
#include "npu_commands.h"
#include "npu_info_common.h"
#include "npu_info_views.h"
#include "npu_common.h"
#include "npu_errcode.h"
#include "npu_log.h"
#include "npu_options.h"
#include "vcmi.h"

namespace {

constexpr char kLogUnit[] = "npu_info";
// The one chip type addressed by physical id instead of a card and chip pair;
// npu_info_chip_dispatch tests for it.
constexpr int kPhyidRemapTypeId = 101;

}  // namespace

// Stands in the card table for types that have a real handler only in the chip table, such as 19
// or 127. Its NPU_ERR_PARAM makes npu_info_main print the usage after the message.
int npu_require_chip_id(npu_cmd_context *)
{
    std::puts("Must input parameter of chip id.");
    return NPU_ERR_PARAM;
}

// Handler of the -1 row in the card and common tables, so a query without a type gets this message
// rather than "does not support".
int npu_require_type(npu_cmd_context *)
{
    std::puts("Must input parameter of type.");
    return NPU_ERR_PARAM;
}

// Counterpart of npu_require_type for the -1 row of the chip table.
int npu_chip_info_require_type(npu_cmd_context *)
{
    std::puts("Must input parameter of type.");
    return NPU_ERR_PARAM;
}

// clang-format off
const npu_type_handler_row npu_card_info_handler_table[] = {
    {0, show_npu_card_info}, {1, show_card_volt}, {2, show_card_temp}, {3, show_card_power},
    {4, show_card_health}, {5, show_card_memory}, {6, show_card_flash}, {7, show_card_ecc_enable},
    {8, show_card_p2p_enable}, {9, show_card_ssh_enable}, {10, show_card_usages},
    {11, show_zentra_card_common_info}, {12, show_card_ecc}, {14, show_card_i2c_check},
    {15, show_card_mcu_monitor}, {16, show_card_customized_info},
    {19, npu_require_chip_id}, {20, npu_require_chip_id},
    {21, show_card_err_count}, {22, show_card_device_share},
    {32, npu_require_chip_id}, {23, npu_require_chip_id}, {24, npu_require_chip_id},
    {25, show_card_product},
    {39, npu_require_chip_id}, {42, npu_require_chip_id},
    {43, show_key_manage_info}, {44, show_card_first_power_on_date}, {51, show_card_proc_mem},
    {98, show_card_cpu_num_cfg},
    {-1, npu_require_type},
    {109, show_card_p2p_mem_cfg}, {103, show_zentra_card_template_info}, {62, show_card_mac_addr},
    {118, show_zentra_card_work_mode},
    {119, npu_require_chip_id}, {127, npu_require_chip_id},
    {133, show_zentra_card_cpu_freq_up},
};

// Looked up by type id through npu_find_type_handler, so the rows need not be sorted. An id may
// appear in several tables with different handlers: 0 is show_npu_card_info for a card and
// show_zentra_chip_board_info here, while 43 uses the same handler in all three.
const npu_type_handler_row npu_chip_info_handler_table[] = {
    {0, show_zentra_chip_board_info},
    {1, show_zentra_chip_volt_info},
    {2, show_zentra_chip_temp_info},
    {3, show_zentra_chip_power_info},
    {4, show_zentra_chip_health_info},
    {5, show_zentra_chip_memory_info},
    {6, show_zentra_chip_flash_info},
    {9, show_zentra_chip_ssh_enable_info},
    {10, show_zentra_chip_usages_info},
    {12, show_zentra_chip_ecc_info},
    {15, show_zentra_chip_mcu_monitor_info},
    {19, show_zentra_chip_boot_area_info},
    {20, show_zentra_chip_ip_info},
    {21, show_zentra_chip_err_count_info},
    {22, show_zentra_chip_device_share_info},
    {32, show_zentra_chip_nve_level_info},
    {33, show_zentra_chip_ai_cpu_count_info},
    {23, show_zentra_chip_sensor_info},
    {24, show_zentra_chip_sys_time_info},
    {25, show_zentra_chip_product_info},
    {39, show_zentra_vnpu_info},
    {42, show_zentra_vnpu_svm_info},
    {43, show_key_manage_info},
    {45, npu_chip_tls_csr_get},
    {47, show_cert_info},
    {49, show_tls_cert_period_info},
    {50, show_tls_rootkey_info},
    {51, show_zentra_chip_proc_mem_info},
    {98, show_zentra_chip_cpu_num_info},
    {101, show_zentra_chip_phyid_remap_info},
    {-1, npu_chip_info_require_type},
    {109, show_zentra_chip_p2p_mem_cfg_status},
    {62, show_zentra_chip_mac_addr_info},
    {119, show_zentra_chip_mcu_bootsel_info},
    {127, show_zentra_chip_qccs_lane_info},
    {131, show_zentra_chip_spod_info},
    {128, show_zentra_chip_sio_info},
};

// Used only when the parsed context has common_level set. Type 103 is listed here and in the card
// table with the same handler.
const npu_type_handler_row npu_info_common_handler_table[] = {
    {43, show_key_manage_info}, {36, show_zentra_vnpu_mode}, {102, show_vnpu_cfg_recover_state},
    {105, show_pkcs_enable_info}, {106, show_pwm_mode}, {107, show_pwm_duty_ratio},
    {-1, npu_require_type},
    {103, show_zentra_card_template_info}, {124, show_zentra_topo}, {132, show_qccs_bandwidth_info},
};
// clang-format on

#define NPU_COUNT(table) (sizeof(table) / sizeof((table)[0]))
// These tables have no end row, unlike the command table, so each lookup must be given the count
// that belongs to its table.
const size_t npu_card_info_handler_count = NPU_COUNT(npu_card_info_handler_table);
const size_t npu_chip_info_handler_count = NPU_COUNT(npu_chip_info_handler_table);
const size_t npu_info_common_handler_count = NPU_COUNT(npu_info_common_handler_table);
// Adding or removing a row breaks the build until the number here is changed too, which catches a
// row lost by accident.
static_assert(NPU_COUNT(npu_card_info_handler_table) == 38, "38 card-level rows");
static_assert(NPU_COUNT(npu_chip_info_handler_table) == 37, "37 chip-level rows");
static_assert(NPU_COUNT(npu_info_common_handler_table) == 10, "10 common-level rows");

namespace {

using InfoMode = int (*)(npu_cmd_context *);

// Lets proc pass through the same path as watch: its parameters are checked first, then this code
// makes RunWatchProc print the "does not support" message.
int ProcNotSupported(npu_cmd_context *)
{
    return NPU_ERR_NOT_SUPPORT;
}

// RunWatchProc calls check first and reaches run only if it returned NPU_OK.
struct WatchProcRow {
    int (*check)(const npu_cmd_context *);
    InfoMode run;
};
// Indexed by ctx->watch_proc, as is kWatchProcRows, so the two arrays must keep the same order as
// the selector values.
const char *const kSelectorNames[] = {"null", "watch", "proc"};
// The first row holds null functions and must never be run; npu_info_main enters RunWatchProc only
// for a selector other than NPU_SELECTOR_NONE.
const WatchProcRow kWatchProcRows[] = {
    {nullptr, nullptr},
    {npu_check_watch_params, query_watch_info},
    {npu_check_proc_params, ProcNotSupported},
};

// Shared by the usage texts so that their common options read alike. The doubled percent sign
// makes printf show a literal "%d".
void PrintCardChipLines(void)
{
    std::printf("       -i %%d          Card ID\n");
    std::printf("       -c %%d          Chip ID\n");
}

// Types with a usage of their own and the option line each adds.
struct TypeUsageRow {
    int type_id;
    // Null when the type takes nothing beyond the card and chip options. The text is written with
    // fputs, so its percent sign is single, not doubled as for printf.
    const char *extra;
};
// A type without a row here gets the general usage from npu_info_usage.
const TypeUsageRow kTypeUsages[] = {
    {132, "       -time %d       Profiling Time\n"},
    {127, "       -lane %d       Lane ID\n"},
    {45, nullptr},
    {47, nullptr},
    {49, nullptr},
};

// Depends on what the parser has stored in the context so far, so after a parse error the usage
// follows the selector only if that was already set.
void PrintUsageForSelector(const npu_cmd_context *ctx)
{
    if (ctx->watch_proc == NPU_SELECTOR_WATCH) {
        npu_info_watch_usage();
    } else if (ctx->watch_proc == NPU_SELECTOR_PROC) {
        npu_info_proc_usage();
    } else {
        npu_info_usage(ctx);
    }
}

// The info-vnpu query needs the card's own view of its vNPUs, which a
// container only has on egret systems.
int CheckEnvInfo(int argc, char **argv)
{
    // Looks at the raw arguments because it runs before npu_info_parse has filled the context. All
    // three conditions must hold: the same query on the host, or in a container on an egret
    // system, goes on.
    if (type_is_info_vnpu(argc, argv) == 1 && !vcmi_chip_is_egret() && npu_is_in_container()) {
        NPU_LOG_OP("This device does not support querying info-vnpu.");
        std::puts("This command cannot be executed on a container.");
        return NPU_ERR_NOT_SUPPORT;
    }
    return NPU_OK;
}

// Runs watch or proc in three steps: device present, parameters valid, then the query. Unlike the
// type queries, it returns NPU_ERR_NOT_SUPPORT unchanged after its message, so the command does
// not end with 0 in that case.
int RunWatchProc(npu_cmd_context *ctx)
{
    const char *name = kSelectorNames[ctx->watch_proc];
    if (!npu_is_npu_present()) {
        std::printf("This device does not support querying %s info.\n", name);
        return NPU_ERR_NOT_SUPPORT;
    }
    const WatchProcRow &row = kWatchProcRows[ctx->watch_proc];
    // Whatever code the check gave, the result is NPU_ERR_PARAM, which makes npu_info_main print
    // the usage of the chosen selector.
    if (row.check(ctx) != NPU_OK) {
        return NPU_ERR_PARAM;
    }
    int ret = row.run(ctx);
    if (ret == NPU_ERR_NOT_SUPPORT) {
        std::printf("This device does not support querying %s info.\n", name);
    } else if (ret == NPU_ERR_NO_PROCESS) {
        std::puts("No matrix process exists, please check.");
    } else if (ret != NPU_OK) {
        std::printf("Failed to query \"%s\" info.\n", name);
    }
    return ret;
}

}  // namespace

// Answers a type query for a whole card. A type the device can not answer is reported in text but
// counts as success, whether the table has no row for it or the handler returned
// NPU_ERR_NOT_SUPPORT.
int npu_card_info_run(npu_cmd_context *ctx)
{
    if (ctx->card_id == -1) {
        std::printf("\nThis command must input card id.\n");
        return NPU_ERR_PARAM;
    }
    const npu_type_handler_row *row =
        npu_find_type_handler(npu_card_info_handler_table, npu_card_info_handler_count, ctx->type_id);
    // The chip-level lookup treats the same case as a parameter error instead.
    if (row == nullptr) {
        std::printf("This device does not support querying %s.\n", ctx->type_name);
        return NPU_OK;
    }
    int ret = row->handler(ctx);
    if (ret == NPU_OK) {
        return NPU_OK;
    }
    // NPU_ERR_PARAM and -1 pass without this line. For example, a handler returning -9019 for a
    // given type prints "Failed to query" and -9019 is returned, while -9001 falls through to the
    // last return and leads to the usage.
    if (ctx->type_id != NPU_NO_TYPE && ret != NPU_ERR_NOT_SUPPORT && ret != NPU_ERR_PARAM && ret != -1) {
        std::printf("Failed to query \"%s\" info.\n", ctx->type_name);
        return ret;
    }
    if (ret == NPU_ERR_NOT_SUPPORT) {
        std::printf("This device does not support querying %s.\n", ctx->type_name);
        return NPU_OK;
    }
    // Reached by NPU_ERR_PARAM, by -1, and by other failures when no type was given, where there
    // is no type to name in a message.
    return ret;
}

// Checks the ids the query needs before the lookup, so a missing id is reported even when the type
// is unknown too. Its handlers can rely on either the physical id or both card and chip id being
// set.
int npu_info_chip_dispatch(npu_cmd_context *ctx)
{
    // For this type card and chip id may stay unset; only the physical id is required.
    if (ctx->type_id == kPhyidRemapTypeId) {
        if (ctx->phy_id == NPU_UNSET_U64) {
            std::puts("This command must input phy id. Input parameter of -p");
            return NPU_ERR_PARAM;
        }
    } else if (ctx->card_id == -1 || ctx->chip_id == -1) {
        std::puts("This command must input card id and chip id.");
        return NPU_ERR_PARAM;
    }
    const npu_type_handler_row *row =
        npu_find_type_handler(npu_chip_info_handler_table, npu_chip_info_handler_count, ctx->type_id);
    // Returns NPU_ERR_PARAM, so the usage follows the message, whereas the card and common levels
    // report an unknown type and return NPU_OK.
    if (row == nullptr) {
        std::printf("Error parameter in querying chip info, type: \"%s\".\n", ctx->type_name);
        return NPU_ERR_PARAM;
    }
    int ret = row->handler(ctx);
    if (ret == NPU_OK) {
        return NPU_OK;
    }
    // Tested before the general failure message, so an unsupported type prints one line and ends
    // with 0.
    if (ret == NPU_ERR_NOT_SUPPORT) {
        std::printf("This device does not support querying %s.\n", ctx->type_name);
        return NPU_OK;
    }
    // The message is skipped for some codes, but the code itself is returned in every case that
    // gets here.
    if (ctx->type_id != NPU_NO_TYPE && ret != NPU_ERR_PARAM && ret != -1) {
        std::printf("Failed to query \"%s\" result.\n", ctx->type_name);
    }
    return ret;
}

// Routes a type query: common_level wins over the chip flag, and without it chip_given chooses
// between the chip and card tables. Only the common table is handled in this function.
int npu_info_run(npu_cmd_context *ctx)
{
    if (!ctx->common_level) {
        return ctx->chip_given ? npu_info_chip_dispatch(ctx) : npu_card_info_run(ctx);
    }
    const npu_type_handler_row *row =
        npu_find_type_handler(npu_info_common_handler_table, npu_info_common_handler_count, ctx->type_id);
    if (row == nullptr) {
        std::printf("This device does not support querying %s.\n", ctx->type_name);
        return NPU_OK;
    }
    int ret = row->handler(ctx);
    if (ret == NPU_OK) {
        return NPU_OK;
    }
    if (ret == NPU_ERR_NOT_SUPPORT) {
        std::printf("This device does not support querying %s.\n", ctx->type_name);
        return NPU_OK;
    }
    // Unlike the card and chip levels, this one also returns NPU_ERR_PERMISSION without the
    // "Failed to query" line.
    if (ctx->type_id == NPU_NO_TYPE || ret == NPU_ERR_PERMISSION || ret == NPU_ERR_PARAM || ret == -1) {
        return ret;
    }
    std::printf("Failed to query \"%s\" info.\n", ctx->type_name);
    return ret;
}

// Entry of the command, called by the dispatcher. It parses, picks one mode and prints the usage
// on a parameter error; the value returned becomes the result of the command.
int npu_info_main(npu_cmd_context *ctx, int argc, char **argv)
{
    // The command word is counted: plain "npuctl info" arrives with argc 1 and goes straight to
    // the summary, with no environment check and no parsing.
    if (argc < 2) {
        ctx->no_arg_flag = 1;
    } else {
        int ret = CheckEnvInfo(argc, argv);
        if (ret != NPU_OK) {
            return ret;
        }
        ret = npu_info_parse(ctx, argc, argv);
        if (ret != NPU_OK) {
            // Asking for help and giving bad arguments both show the usage, but only the second
            // stays an error.
            if (ret == NPU_ERR_HELP || ret == NPU_ERR_PARAM) {
                PrintUsageForSelector(ctx);
            }
            // These outcomes end the command with 0: help gives -9017 from the parser and 0 here,
            // while -9001 is returned as it is.
            bool quiet = ret == NPU_ERR_HELP || ret == NPU_ERR_NOT_SUPPORT || ret == NPU_ERR_PERMISSION;
            return quiet ? NPU_OK : ret;
        }
    }
    int ret;
    // The order decides which mode runs if several flags are set: summary, watch or proc, card
    // list, mapping, and last the type query.
    if (ctx->no_arg_flag) {
        ret = query_total_info(ctx);
    } else if (ctx->watch_proc != NPU_SELECTOR_NONE) {
        ret = RunWatchProc(ctx);
    } else if (ctx->list_flag) {
        ret = query_all_info(ctx);
    } else if (ctx->mapping_flag) {
        ret = query_mapping_info(ctx);
    } else {
        ret = npu_info_run(ctx);
    }
    // Covers parameter errors found after parsing, such as a missing card id. Parser errors have
    // already returned above, so the usage is not printed twice.
    if (ret == NPU_ERR_PARAM) {
        PrintUsageForSelector(ctx);
    }
    return ret;
}

// ---- usage --------------------------------------------------------------------

void npu_info_print_usage(const char *cmd_name)
{
    // The command name comes from the caller, while the watch and proc usages spell out "info"
    // themselves.
    std::printf("Usage: %s %s <watch|proc|-h|-m|-l|-t type> [Options...]\n", NPU_TOOL_NAME, cmd_name);
    std::puts("\nCommands:");
    std::puts("       watch          Show all device's status in scrolling format");
    std::puts("       proc           Show device's matrix process status in scrolling format");
    std::puts("       -h, --help     Show this help text and exit");
    std::puts("       -m             Show all device's mapping information");
    std::puts("       -l             Show all device's topology information");
    std::puts("       -t type        Show information for type");
    std::puts("                      type: board, flash, memory, usages, sensors, temp, power, volt, mac-addr,");
    std::puts("                            common, health, product, ecc, ip, sys-time, i2c_check, work-mode,");
    std::puts("                            ecc-enable, p2p-enable, ssh-enable, customized-info,");
    std::puts("                            device-share, nve-level, aicpu-config, pcie-err, mcu-monitor,");
    std::puts("                            err-count, boot-area, vnpu-mode, info-vnpu, vnpu-svm, cpu-num-cfg,");
    std::puts("                            first-power-on-date, proc-mem, phyid-remap, vnpu-cfg-recover, key-manage,");
    std::puts("                            template-info, pkcs-enable, p2p-mem-cfg, pwm-mode, pwm-duty-ratio,");
    std::puts("                            boot-select, topo, qccs, sio-info, spod-info, tls-csr-get, tls-cert,");
    std::puts("                            tls-cert-period, rootkey, qccs-bw, cpu-freq-up.");
    std::puts("\nOptions:");
    PrintCardChipLines();
    // Listed only in this general usage; phyid-remap is the type that requires it.
    std::printf("       -p %%d          Chip Physical ID\n");
}

// Picks the usage by type: 132 prints the short form with the extra "-time" line, 45 the short
// form with card and chip only, and a type without a row the full list.
void npu_info_usage(const npu_cmd_context *ctx)
{
    // The dispatcher sets cmd_name before it calls a handler; the fallback serves a context filled
    // in another way.
    const char *cmd = ctx->cmd_name != nullptr ? ctx->cmd_name : "info";
    for (const TypeUsageRow &row : kTypeUsages) {
        if (row.type_id != ctx->type_id) {
            continue;
        }
        std::printf("Usage: %s %s -t %s [Options...]\n", NPU_TOOL_NAME, cmd, ctx->type_name);
        std::puts("\nOptions:");
        PrintCardChipLines();
        if (row.extra != nullptr) {
            std::fputs(row.extra, stdout);
        }
        // Leaving here keeps the general usage from being printed after the short one.
        return;
    }
    npu_info_print_usage(cmd);
}

// Takes no context, since nothing in the text depends on the parsed arguments.
void npu_info_watch_usage(void)
{
    std::printf("Usage: %s info watch [Options...]\n", NPU_TOOL_NAME);
    std::puts("\nOptions:");
    PrintCardChipLines();
    // The same range and default are printed by npu_info_proc_usage, so a change to either belongs
    // in both texts.
    std::printf("       -d %%d          Collection delay in seconds [1~100, default is 1 second]\n");
    std::puts("       -s             One or more metrics [eg. info watch -s ptaicmb]");
    std::puts("                      Can be any of the following:");
    std::puts("                          p - Power Usage");
    std::puts("                          t - Temperature");
    std::puts("                          a - AI Core Usage");
    std::puts("                          i - AI Cpu Usage");
    std::puts("                          c - Control Cpu Usage");
    std::puts("                          m - Memory Usage");
    std::puts("                          b - Memory Bandwidth Usage");
}

// Offers the options of watch without "-s", as there are no metrics to choose from.
void npu_info_proc_usage(void)
{
    std::printf("Usage: %s info proc [Options...]\n", NPU_TOOL_NAME);
    std::puts("\nOptions:");
    PrintCardChipLines();
    std::printf("       -d %%d          Collection delay in seconds [1~100, default is 1 second]\n");
}
