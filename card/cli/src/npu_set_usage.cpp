// The set command's usage texts: one printer per type that has its own,
// found through a table, and the general usage for the others.
#include <cstdio>
#include <initializer_list>

#include "npu_commands.h"
#include "npu_common.h"
#include "vcmi.h"

namespace {

// Prints the help of the set command and changes nothing. npu_set_usage looks up the context's
// type id in kUsages and calls the printer found there; a type without a row gets the general text
// from npu_set_print_usage. The printers are put together from small helpers for the header and
// the common option lines, and add their own lines where the wording differs. Some also ask for
// the chip or board, so their text depends on the machine the tool runs on. CmdName supplies the
// command word for the headers and falls back to "set" when the context has none.
const char *CmdName(const npu_cmd_context *ctx)
{
    return ctx->cmd_name != nullptr ? ctx->cmd_name : "set";
}

// Takes the type name from the context, which lets one printer serve several types. NamedHeader
// prints the name its caller passes and leaves ctx->type_name alone.
void Header(const npu_cmd_context *ctx)
{
    std::printf("Usage: %s %s -t %s [Options...]\n", NPU_TOOL_NAME, CmdName(ctx), ctx->type_name);
    std::puts("\nOptions:");
}

// The types whose header names the type in its own format text.
void NamedHeader(const npu_cmd_context *ctx, const char *type)
{
    std::printf("Usage: %s %s -t %s [Options...]\n", NPU_TOOL_NAME, CmdName(ctx), type);
    std::puts("\nOptions:");
}

// printf turns %%d into the literal text %d that the user should see. puts does no such
// conversion, so a line moved from one to the other needs its percent signs changed too.
void CardLine()
{
    std::printf("       -i %%d          Card ID\n");
}

void ChipLine()
{
    std::printf("       -c %%d          Chip ID\n");
}

// Shared by the two EnableForm printers. Types whose 0 and 1 mean something else print their own
// -d lines.
void EnableLines()
{
    std::printf("       -d %%d          Enable value, only can input 0 or 1\n");
    std::puts("                       (0: False, 1: TRUE)");
}

// Has its own -c line instead of ChipLine, because only the MCU chip is accepted. McuMonitor and
// DiskPower do the same, each with its own wording.
void BootArea(const npu_cmd_context *ctx)
{
    NamedHeader(ctx, "boot-area");
    CardLine();
    std::printf("       -c %%d          Chip ID, only support the chip of MCU\n");
}

void McuMonitor(const npu_cmd_context *ctx)
{
    NamedHeader(ctx, "mcu-monitor");
    CardLine();
    std::printf("       -c %%d          Chip ID. Only the MCU chip ID is supported\n");
    std::printf("       -d %%d          Enable or not. The value can only be 0 or 1\n");
    std::puts("                       (0: False, 1: True)");
}

void DiskPower(const npu_cmd_context *ctx)
{
    NamedHeader(ctx, "disk-power");
    CardLine();
    std::printf("       -c %%d          Chip ID, only support the chip of mcu\n");
    std::printf("       -d %%d          power state value, only can input 0 or 1\n");
    std::puts("                       (0: poweroff, 1: power on)");
}

void Ip(const npu_cmd_context *ctx)
{
    NamedHeader(ctx, "ip");
    CardLine();
    ChipLine();
    std::printf("       -s %%d          ip and netmask, XX.XX.XX.XX/XX.XX.XX.XX\n");
    std::puts("                          (eg:192.168.1.135/255.255.255.0)");
}

// Two options work together here: -d picks which of the four addresses is meant, and -s carries
// the address itself.
void MacAddr(const npu_cmd_context *ctx)
{
    NamedHeader(ctx, "mac-addr");
    CardLine();
    ChipLine();
    std::printf("       -d %%d          Mac Addr ID\n");
    std::puts("                       (0, 1, 2, 3)");
    std::printf("       -s %%s          mac-addr, XX:XX:XX:XX:XX:XX\n");
    std::puts("                       (eg:00:05:b8:b9:54:16)");
}

// Used by type ids 9 and 22, so it has to take the name from the context through Header; a fixed
// name would be wrong for one of them.
void EnableFormA(const npu_cmd_context *ctx)
{
    Header(ctx);
    CardLine();
    ChipLine();
    EnableLines();
}

// The same form without a chip line, for a type that is set per card.
void EnableFormB(const npu_cmd_context *ctx)
{
    Header(ctx);
    CardLine();
    EnableLines();
}

// Chooses between three level tables. A Wren chip with a board id outside 150 to 249 has two
// levels, a Wren chip inside that range has four given by core count and clock, and any other chip
// has four named Low to Full.
void NveLevel(const npu_cmd_context *ctx)
{
    NamedHeader(ctx, "nve-level");
    CardLine();
    ChipLine();
    const bool wren = npu_get_chip_type_class() == NPU_CHIP_WREN;
    // The board is asked about only on Wren chips. This branch must return, or the four-level
    // lines below would be printed as well.
    if (wren && vcmi_board_id_is_150_to_249() == 0) {
        std::printf("       -d %%d          level value, only can input 0 or 1\n");
        std::puts("                       (0: 8T_1.0GHz, 1: 4T_1.0GHz)");
        return;
    }
    std::printf("       -d %%d          level value, only can input 0 or 1 or 2 or 3\n");
    std::puts(wren ? "                       (0: 20T_1.6GHz, 1: 8T_1.0GHz, 2: 16T_1.6GHz, 3: 8T_1.6GHz)"
                   : "                       (0: Low, 1: Middle, 2: High, 3: Full)");
}

void AicpuConfig(const npu_cmd_context *ctx)
{
    NamedHeader(ctx, "aicpu-config");
    CardLine();
    ChipLine();
    std::printf("       -d %%d          AI CPU count, can only enter 2 or 4 or 6\n");
}

// A plain linear search, good enough for the short lists below; an empty list gives false.
bool BoardIn(int id, std::initializer_list<int> ids)
{
    for (int v : ids) {
        if (v == id) {
            return true;
        }
    }
    return false;
}

// Adds the template names under the -f line of CreateVnpu. The three board lists share no id, so
// the order of the tests does not matter, and a new board belongs in just one of them. Board 18
// gets the 32g pair, for example, while a board in none of the lists gets no names at all.
void EgretTemplates()
{
    // The raw id is normalized first, and the lists hold normalized ids; comparing the raw value
    // could miss its entry.
    const int board = vcmi_normalize_board_id(vcmi_get_system_board_id());
    if (BoardIn(board, {16, 18, 50, 59, 66, 83})) {
        std::puts("                           (vir10_3c_32g, vir05_1c_16g)");
    } else if (BoardIn(board, {17, 40, 51, 52, 56, 60, 61, 62, 64, 65, 82})) {
        std::puts("                           (vir10_3c_16g, vir10_4c_16g_m, vir10_3c_16g_nm, vir05_1c_8g)");
    } else if (BoardIn(board, {19, 48, 49, 57, 58, 67, 80, 81})) {
        std::puts("                           (vir12_3c_32g, vir06_1c_16g)");
    }
}

// Writes its own -i and -c lines because this text uses a wider option column than CardLine and
// ChipLine. DestroyVnpu keeps to the same width.
void CreateVnpu(const npu_cmd_context *ctx)
{
    NamedHeader(ctx, "create-vnpu");
    std::printf("       -i %%d              Card ID\n");
    std::printf("       -c %%d              Chip ID\n");
    std::printf("       -f %%s              Template Name\n");
    // The names explain -f, so this switch has to stay between the -f and -v lines. Only Finch
    // also has the -g option with groups 0 to 3; a chip without a case gets no list of names.
    switch (npu_get_chip_type_class()) {
        case NPU_CHIP_HERON:
            std::puts("                           (vir02, vir04, vir08, vir16)");
            break;
        case NPU_CHIP_FINCH:
            std::puts("                           (vir01, vir02, vir02_1c, vir04, vir04_3c, vir04_3c_npixa, "
                      "vir04_4c_pixa)");
            std::printf("       -g %%d              VGroup ID.\n");
            std::puts("                           (0, 1, 2, 3)");
            break;
        case NPU_CHIP_EGRET:
            EgretTemplates();
            break;
        default:
            break;
    }
    std::printf("       -v %%d              Vnpu ID\n");
}

void DestroyVnpu(const npu_cmd_context *ctx)
{
    NamedHeader(ctx, "destroy-vnpu");
    std::printf("       -i %%d              Card ID\n");
    std::printf("       -c %%d              Chip ID\n");
    std::printf("       -v %%d              Vnpu ID\n");
}

// There are no card or chip lines, since set_key_manage_status works on the whole system and reads
// only the word after -s.
void KeyManage(const npu_cmd_context *ctx)
{
    NamedHeader(ctx, "key-manage");
    std::puts("       -s             Manage service statuses. Enter start or stop.");
    std::puts("                      start: starts the service and enables auto startup.");
    std::puts("                      stop: stops the service and disables auto startup.");
}

void Revocate(const npu_cmd_context *ctx)
{
    NamedHeader(ctx, "revocate");
    CardLine();
    ChipLine();
    std::puts("       -f             Path of SoC certificate files");
}

void TlsCert(const npu_cmd_context *ctx)
{
    Header(ctx);
    CardLine();
    ChipLine();
    std::puts("       -f             Path of TLS certificate files");
}

void TlsCertPeriod(const npu_cmd_context *ctx)
{
    Header(ctx);
    CardLine();
    ChipLine();
    std::printf("       -s %%d          Validity period range : 7-180 days.\n");
}

// The three counts are given as one value joined by colons, and the limits printed below depend on
// the product.
void CpuNumCfg(const npu_cmd_context *ctx)
{
    Header(ctx);
    CardLine();
    ChipLine();
    std::printf("       -v %%s          ai_cpu_num:ctrl_cpu_num:data_cpu_num\n");
    std::puts("                      data_cpu_num only can input 0");
    const bool wren = npu_get_chip_type_class() == NPU_CHIP_WREN;
    // m is one less than the number of CPUs to share out and n is that number: 3 and 4 on Wren, 15
    // and 16 on a product with 16 CPUs, 7 and 8 otherwise. The product is asked about only when
    // the chip is not Wren.
    const int m = wren ? 3 : (vcmi_is_16_cpu_product() != 0 ? 15 : 7);
    const int n = m + 1;
    // Where the AI count may be 0, the control count may take all n CPUs: on Wren that is 0-3 and
    // 1-4 with a sum of 4. In the other form both need at least one, so both stop at m: with 16
    // CPUs, 1-15 and 1-15 with a sum of 16.
    if (wren || vcmi_get_product_type_id() == 14) {
        std::printf("                      sum of ai_cpu_num (0-%d) and ctrl_cpu_num (1-%d) must be %d\n", m, n, n);
    } else {
        std::printf("                      sum of ai_cpu_num (1-%d) and ctrl_cpu_num (1-%d) must be %d\n", m, m, n);
    }
}

// The meaning of 0 and 1 has to match set_vdevice_mode, which reports 0 as docker and other values
// as vm.
void VnpuMode(const npu_cmd_context *ctx)
{
    Header(ctx);
    std::printf("       -d %%d          Vnpu mode, only can input 0 or 1\n");
    std::puts("                       (0: docker, 1: VM)");
}

// Zero enables and 1 disables, as set_pkcs_enable reports it. EnableLines would state the reverse,
// so it cannot be used here.
void PkcsEnable(const npu_cmd_context *ctx)
{
    Header(ctx);
    std::printf("       -d %%d          Pkcs enable, only can input 0 or 1\n");
    std::puts("                       (0: Enable, 1: Disable)");
}

// Repeats the test made by npu_set_vnpu_cfg_recover_state, so the help is withheld just where the
// command itself refuses to run. A change to one condition belongs in the other too.
void VnpuCfgRecover(const npu_cmd_context *ctx)
{
    if (npu_get_chip_type_class() != NPU_CHIP_FINCH && npu_is_in_vm() != 0) {
        std::puts("This command cannot be executed on a VM or container.");
        return;
    }
    Header(ctx);
    std::printf("       -d %%d          Vnpu config recover mode, only can input 0 or 1\n");
    std::puts("                       (0: Disable, 1: Enable)");
}

void PwmMode(const npu_cmd_context *ctx)
{
    Header(ctx);
    std::printf("       -d %%d          Pwm mode, only can input 0 or 1\n");
    std::puts("                      (0: Manual, 1: Auto)");
}

void PwmDutyRatio(const npu_cmd_context *ctx)
{
    Header(ctx);
    std::printf("       -d %%d          Pwm duty ratio, only can input 0 - 100\n");
}

void P2pMemCfg(const npu_cmd_context *ctx)
{
    Header(ctx);
    CardLine();
    ChipLine();
    std::printf("       -d %%d          bar-cfg switch, only can input 0 or 1\n");
    std::puts("                       (0: Disable, 1: Enable)");
}

void PowerState(const npu_cmd_context *ctx)
{
    Header(ctx);
    CardLine();
    ChipLine();
    std::printf("       -d %%d          sleep time, only can input 200 - 604800000\n");
}

void BootSelect(const npu_cmd_context *ctx)
{
    Header(ctx);
    CardLine();
    ChipLine();
    std::printf("       -d %%d          Boot Select, only can input 3 or 4\n");
    std::puts("                       (3: M.2 SSD, 4: eMMC)");
}

// For this type -i carries a vNPU id and not a card, which is why CardLine is not used.
void ResetVnpu(const npu_cmd_context *ctx)
{
    Header(ctx);
    std::printf("       -i %%d          Vnpu ID\n");
}

void CpuFreqUp(const npu_cmd_context *ctx)
{
    Header(ctx);
    CardLine();
    std::printf("       -d %%d          Cpu freq up, only can input 0 or 1\n");
    std::puts("                       (0: 1.9GHz, 1: 1.0GHz)");
}

// Ties a type id to its printer. Each id appears once in the table, so the order of the rows has
// no effect; a new row also needs the number in the static_assert raised.
struct UsageRow {
    int type_id;
    void (*print)(const npu_cmd_context *ctx);
};

// clang-format off
const UsageRow kUsages[] = {
    {19, BootArea}, {15, McuMonitor}, {29, DiskPower}, {20, Ip}, {62, MacAddr},
    {9, EnableFormA}, {7, EnableFormB}, {22, EnableFormA}, {32, NveLevel}, {33, AicpuConfig},
    {37, CreateVnpu}, {38, DestroyVnpu}, {43, KeyManage}, {34, Revocate}, {47, TlsCert},
    {49, TlsCertPeriod}, {98, CpuNumCfg}, {36, VnpuMode}, {105, PkcsEnable}, {102, VnpuCfgRecover},
    {106, PwmMode}, {107, PwmDutyRatio}, {109, P2pMemCfg}, {112, PowerState}, {119, BootSelect},
    {40, ResetVnpu}, {133, CpuFreqUp},
};
// clang-format on
static_assert(sizeof(kUsages) / sizeof(kUsages[0]) == 27, "27 types have a usage of their own");

}  // namespace

// Stops at the first row whose id matches. Falling out of the loop is no error: it means the type
// has no text of its own.
void npu_set_usage(const npu_cmd_context *ctx)
{
    for (const UsageRow &row : kUsages) {
        if (row.type_id == ctx->type_id) {
            row.print(ctx);
            return;
        }
    }
    // Passes the name through CmdName because the general printer hands its argument directly to
    // %s and has no fallback for a null name.
    npu_set_print_usage(CmdName(ctx));
}

// Needs only the command word, so it can be called without a context.
void npu_set_print_usage(const char *cmd_name)
{
    std::printf("Usage: %s %s <-h|-t type> [Options...]\n", NPU_TOOL_NAME, cmd_name);
    std::puts("\nCommands:");
    std::puts("       -h, --help     Show this help text and exit");
    std::puts("       -t type        The set type for device");
    // This list is plain text and not built from kUsages, so a new type has to be added here by
    // hand, even when it has a printer of its own.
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
