// The dispatcher and its command table. Help and version are rows like the
// commands, so they too run only after the card library has started and
// the board is known.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "npu_common.h"
#include "npu_dispatch.h"
#include "npu_errcode.h"
#include "npu_log.h"
#include "npu_options.h"
#include "seam/sysroot.h"
#include "vcmi.h"

namespace {

constexpr char kLogUnit[] = "npu_init";
// Stays 0 until npu_init_total_zentra_chip_count has run. npu_get_total_chip_count only reads it
// and never asks the library.
int g_totalChipCount = 0;

}  // namespace

// Row order is the order of the help listing. The dispatcher compares names exactly, and both
// loops over the table stop at the null handler, so that row must stay last.
const npu_cmd_row npu_cmd_table[] = {
    {npu_print_usage, "-h", "This command's help information"},
    {npu_print_usage, "--help", "This command's help information"},
    {npu_print_version, "-v", "Show npuctl version information"},
    {npu_info_main, "info", "Show hardware details"},
    {npu_set_main, "set", "Modify device configuration properties"},
    {npu_clear_main, "clear", "Clear device information"},
    {npu_upgrade_main, "upgrade", "Upgrade MCU firmware"},
    {nullptr, nullptr, nullptr},
};
// The end row is not counted: 8 entries give 7.
const size_t npu_cmd_table_rows = sizeof(npu_cmd_table) / sizeof(npu_cmd_table[0]) - 1;
static_assert(sizeof(npu_cmd_table) / sizeof(npu_cmd_table[0]) == 8, "seven commands and the end row");

// Ignores its arguments, so the dispatcher can also call it with a context that is only zeroed.
int npu_print_usage(npu_cmd_context *, int, char **)
{
    std::printf("Usage: %s <Command|-h|-v> [Options...]\n\n", NPU_TOOL_NAME);
    std::printf("%s Command:\n", NPU_TOOL_NAME);
    for (const npu_cmd_row *row = npu_cmd_table; row->handler != nullptr; ++row) {
        std::printf("\t%-12s  %s\n", row->name, row->help);
    }
    return NPU_OK;
}

int npu_print_version(npu_cmd_context *, int, char **)
{
    std::printf("%s version: %s\n", NPU_TOOL_NAME, NPU_TOOL_VERSION);
    return NPU_OK;
}

// Sums the chips of each listed card into the global. It starts again from 0, so a second call
// does not double the total, and a failed card list leaves 0.
int npu_init_total_zentra_chip_count(void)
{
    g_totalChipCount = 0;
    std::string marker = zentra::SysPath("/run/robind_not_present");
    // With the marker file present, zero chips is a valid result and the library is not asked.
    if (!marker.empty() && access(marker.c_str(), F_OK) == 0) {
        return NPU_OK;
    }
    int count = 0;
    int cards[NPU_MAX_CARDS] = {0};
    int ret = vcmi_get_card_list(&count, cards, NPU_MAX_CARDS);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("vcmi_get_card_list failed. err is %d", ret);
        return npu_convert_vcmi_errcode(ret);
    }
    // The second bound keeps the index inside the array if the reported count is larger than
    // NPU_MAX_CARDS.
    for (int i = 0; i < count && i < NPU_MAX_CARDS; ++i) {
        int chips = 0;
        int mcu = -1;
        int cpu = -1;
        ret = vcmi_get_device_id_in_card(cards[i], &chips, &mcu, &cpu);
        // A card that can not be read is skipped, so the total may be partial while the function
        // still returns NPU_OK.
        if (ret != VCMI_OK) {
            NPU_LOG_ERR("vcmi_get_device_id_in_card card %d failed. err is %d", cards[i], ret);
            continue;
        }
        g_totalChipCount += chips;
    }
    return NPU_OK;
}

int npu_get_total_chip_count(void)
{
    return g_totalChipCount;
}

int npu_cmd_dispatch(int argc, char **argv)
{
    npu_cmd_context ctx;
    std::memset(&ctx, 0, sizeof(ctx));
    if (argc < 2 || argv == nullptr || argv[1] == nullptr) {
        npu_print_usage(&ctx, argc, argv);
        return NPU_ERR_PARAM;
    }
    const char *word = argv[1];
    // Zero could be a real id, so the zeroed fields get explicit "not given" values that later
    // checks such as card_id == -1 rely on.
    ctx.card_id = -1;
    ctx.chip_id = -1;
    ctx.type_id = NPU_NO_TYPE;
    ctx.set_value = -1;
    ctx.time_value = NPU_UNSET_U32;
    ctx.phy_id = NPU_UNSET_U64;
    ctx.vnpu_id = NPU_UNSET_U64;
    ctx.vgroup_id = NPU_UNSET_U32;
    npu_init_type_option_matrix();

    for (const npu_cmd_row *row = npu_cmd_table; row->handler != nullptr; ++row) {
        if (row->name == nullptr || std::strcmp(word, row->name) != 0) {
            continue;
        }
        ctx.cmd_name = row->name;
        ctx.cmd_help = row->help;
        // Started only after a name matched, so an unknown word never reaches the library.
        int ret = vcmi_init();
        if (ret != VCMI_OK) {
            if (ret == VCMI_ERR_CONFLICT) {
                std::printf("vcmi model initialized failed, because the device is used. ret is %d\n", ret);
            } else {
                std::printf("vcmi module initialize failed. ret is %d\n", ret);
            }
            return ret;
        }
        // The board id is consulted only when the configuration does not settle the type.
        if (npu_get_board_type_by_config() != NPU_OK) {
            ret = npu_get_board_type_by_board_id();
            if (ret != NPU_OK) {
                std::printf("npu get board type failed. ret is %d\n", ret);
                return ret;
            }
        }
        (void)npu_init_total_zentra_chip_count();
        // The handler sees its own command word as argv[0]: "npuctl info -l" arrives with argc 2.
        ret = row->handler(&ctx, argc - 1, argv + 1);
        // Runs whatever the handler returned; the result is already held in ret.
        npu_free_file_path(&ctx);
        return ret;
    }
    std::puts("Command or option is not found.");
    npu_print_usage(&ctx, argc, argv);
    return NPU_ERR_INTERNAL;
}
