// Card-level info handlers (a type with -i and no -c): most repeat a
// chip-level handler for every device of the card (its NPU chips, then the
// MCU, then the CPU); board and common gather card-wide records; the rest
// print their own lines or refuse.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "boundsafe.h"
#include "npu_card_info.h"
#include "npu_chip_handler_support.h"
#include "npu_chip_info.h"
#include "npu_commands.h"
#include "npu_dispatch.h"
#include "npu_device_metrics.h"
#include "npu_info_printers.h"
#include "seam/sleep.h"

namespace {

// Runs the card-level queries: a handler passes its gates on chip, board and virtual machine, then
// either loops over the card's devices or fills one record and prints it. The loops give each
// device its own small context and call a chip-level printer through RunChip or RunOther, whose
// result becomes the handler's. The record path collects version, device ids, board, PCIe and
// label data into a record the handler owns, and prints it once the collecting is over. Printed
// output and return value are separate matters here: several handlers print a message or a failure
// and still return OK.
constexpr char kLogUnit[] = "npu_card_info";

constexpr int kEccTypeId = 12;
// These two type ids only steer the layout: type 12 gets a wider label column, and type 39 gets
// neither the card head nor the Chip ID line.
constexpr int kInfoVnpuTypeId = 39;
constexpr int kBoardAttempts = 3;
constexpr unsigned int kBoardRetryMs = 2000;
constexpr int kI2cChannels = 6;
constexpr int kCustomizedInfoLen = 256;
// Counts bytes, not templates; the number of templates that fit is worked out from it after the
// query.
constexpr unsigned int kTemplateBufferLen = 600;

const char kVmOnly[] = "This command cannot be executed on a VM.";
const char kVmOrContainer[] = "This command cannot be executed on a VM or container.";

// Decides two things below: whether the Chip ID line comes before the printer's lines, and which
// label the first ECC-Enable line carries.
bool LarkOrWren()
{
    return npu_chip_is(NPU_CHIP_LARK) || npu_chip_is(NPU_CHIP_WREN);
}

// A fresh context for one device: only the card, the device and the type.
npu_cmd_context DeviceContext(const npu_cmd_context *ctx, int device)
{
    // The zero fill clears chip_given as well, so a printer sees a chip_id but no sign that the
    // operator typed one. phy_id has its own unset mark, which must be written after the fill or
    // it would stay 0.
    npu_cmd_context one;
    std::memset(&one, 0, sizeof(one));
    one.card_id = ctx->card_id;
    one.chip_id = device;
    one.type_id = ctx->type_id;
    one.phy_id = NPU_UNSET_U64;
    (void)strcpy_s(one.type_name, sizeof(one.type_name), ctx->type_name);
    return one;
}

// The chip's lines of a loop: lark and wren print the Chip ID first.
int RunChip(const npu_cmd_context *ctx, int chip, npu_type_handler printer, bool alwaysFailLine)
{
    // The order of output depends on this flag. With it set, the id is printed before the result
    // is known, so it appears even when the printer then refuses. Without it, the printer's lines
    // come first and a refusal returns before the id, the failure line and the blank line, so this
    // function prints nothing for that chip.
    const bool idFirst = LarkOrWren();
    if (idFirst) {
        npu_print_chip_id(ctx->type_id, chip);
    }
    npu_cmd_context one = DeviceContext(ctx, chip);
    int ret = printer(&one);
    // A refusal becomes OK, so a loop over chips of which some lack the feature does not end in an
    // error. With alwaysFailLine the refusal is reported like any other failure and handed back
    // unchanged.
    if (ret == NPU_ERR_NOT_SUPPORT && !alwaysFailLine) {
        return NPU_OK;
    }
    if (!idFirst) {
        npu_print_chip_id(ctx->type_id, chip);
    }
    if (ret != NPU_OK) {
        std::printf("Failed to query npu chip: %d info.\n", chip);
    }
    std::printf("\n");
    return ret;
}

// The MCU or the CPU of a loop: its lines, then its name.
int RunOther(const npu_cmd_context *ctx, int device, npu_type_handler printer, const char *name,
             const char *failure)
{
    npu_cmd_context one = DeviceContext(ctx, device);
    int ret = printer(&one);
    if (ret == NPU_ERR_NOT_SUPPORT) {
        return NPU_OK;
    }
    // The name line is printed for a failed query too, so the failure text below it can be matched
    // to its device.
    std::printf("\t%-30s : %s\n", "Chip Name", name);
    if (ret != NPU_OK) {
        // The parameter is itself the format string, so a caller must pass a text with exactly one
        // int conversion, as the two literals in npu_show_card_chips do.
        std::printf(failure, device);
    }
    std::printf("\n");
    return ret;
}

// Only the NPU chips of the card, each with its id line and a failure line
// on any non-zero result (-9255 too when `refusalFails`).
int NpuChipsOnly(const npu_cmd_context *ctx, npu_type_handler printer, bool refusalFails)
{
    int count = 0;
    int mcu = -1;
    int cpu = -1;
    // The MCU and CPU ids are fetched because the call returns them together with the count; this
    // loop uses only the count.
    int ret = npu_get_card_device_id(ctx->card_id, &count, &mcu, &cpu);
    if (ret != NPU_OK) {
        std::puts("Failed to query chip count.");
        return ret;
    }
    npu_print_card_head(ctx->type_id, ctx->card_id, count);
    int result = NPU_OK;
    for (int chip = 0; chip < count; ++chip) {
        ret = RunChip(ctx, chip, printer, refusalFails);
        // The flag also picks how results add up. For chips returning 0, -9255, 0 the set flag
        // gives -9255, since a later success does not clear a failure. With the flag clear the
        // last chip decides, and the same three give 0.
        result = refusalFails ? (ret != NPU_OK ? ret : result) : (ret == NPU_ERR_NOT_SUPPORT ? NPU_OK : ret);
    }
    return result;
}

// A SoC board inside a container counts as having no NPU here, even when one is present. Other
// boards in a container pass. The usages, ecc and ecc-enable handlers turn false into a
// not-supported result.
bool NpuPresentOutsideSocContainer()
{
    return npu_is_npu_present() && !(npu_is_soc_board() && npu_is_in_container());
}

// Chip 0 answers for the whole card; the other chips are not asked.
int NotOnVirtualChip(const npu_cmd_context *ctx)
{
    return npu_check_not_virtual_chip(ctx->card_id, 0);
}

// Lark systems in a virtual machine show no card-wide records.
bool LarkVmWithoutChip(const npu_cmd_context *ctx)
{
    // The message is printed here, so a caller only has to stop, and both callers then return OK.
    // A context in which a chip was given passes even on a lark virtual machine.
    if (npu_chip_is(NPU_CHIP_LARK) && npu_is_in_vm() && !ctx->chip_given) {
        std::puts(kVmOnly);
        return true;
    }
    return false;
}

// Clips the label to NPU_CARD_TEXT_LEN - 1 characters so the terminator still fits; a longer text
// is cut rather than refused. The out buffer must hold NPU_CARD_TEXT_LEN bytes. A failed copy is
// only logged, and the caller is not told.
void CopyLabelText(char *out, const char *label)
{
    if (strncpy_s(out, NPU_CARD_TEXT_LEN, label, strnlen(label, NPU_CARD_TEXT_LEN - 1)) != 0) {
        NPU_LOG_ERR("copy of a label text failed.");
    }
}

// Stands in for copy_elabel_info when the label cannot be read and fills the same four fields, so
// a field added to one belongs in the other.
void NaLabel(npu_card_device_info *out)
{
    for (char *text : {out->product_name, out->model, out->manufacturer, out->serial_number}) {
        (void)strcpy_s(text, NPU_CARD_TEXT_LEN, "NA");
    }
}

// The board record for server boards with an HBM-class chip. It makes a single attempt, with no
// retry as in show_npu_card_info, and a failure before the PCIe step returns without printing the
// record.
int ShowServerBoardInfo(const npu_cmd_context *ctx)
{
    std::unique_ptr<npu_card_device_info> record(new (std::nothrow) npu_card_device_info());
    if (!record) {
        NPU_LOG_ERR("Card device info malloc failed.");
        return NPU_ERR_MEMORY;
    }
    const int card = ctx->card_id;
    int ret = npu_get_card_version_info(card, record.get());
    if (ret != NPU_OK) {
        std::puts("Failed to query board version info.");
        return ret;
    }
    // On these chips an unreadable label ends the command, whereas npu_get_card_info falls back to
    // NA texts. The other chips reach the printer without a label query.
    if (npu_chip_is_egret_or_crane()) {
        struct vcmi_elabel_info_v2 label;
        std::memset(&label, 0, sizeof(label));
        ret = vcmi_get_card_elabel_v2(card, &label);
        if (ret != VCMI_OK) {
            return NPU_QUERY_FAILED("vcmi_get_card_elabel_v2", ret);
        }
        copy_elabel_info(&label, record.get());
    }
    if (vcmi_get_device_id_in_card(card, &record->chip_count, &record->mcu_id, &record->cpu_id) != VCMI_OK) {
        NPU_LOG_ERR("vcmi_get_device_id_in_card failed.");
        return NPU_ERR_QUERY;
    }
    ret = vcmi_get_card_board_info(card, &record->board_info);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("Failed to query board info of card. err is %d", ret);
        return npu_convert_vcmi_errcode(ret);
    }
    if (npu_chip_is(NPU_CHIP_CRANE)) {
        unsigned int mainboard = 0;
        ret = vcmi_get_mainboard_id(card, 0, &mainboard);
        if (ret != VCMI_OK) {
            NPU_LOG_ERR("Failed to query main board id of card. err is %d", ret);
            return npu_convert_vcmi_errcode(ret);
        }
        record->main_board_id = static_cast<int32_t>(mainboard);
    }
    record->card_id = card;
    // A PCIe failure does not hold the record back: the rest is still printed, and the error is
    // returned afterwards so that it reaches the caller.
    ret = npu_get_card_pcie_info(card, record.get());
    if (ret != NPU_OK) {
        std::puts("Failed to query card pcie info.");
    }
    print_server_card_board_info(record.get());
    return ret;
}

}  // namespace

// ---- shared pieces -------------------------------------------------------------

void npu_print_card_head(int type_id, int card, int chip_count)
{
    if (type_id == kInfoVnpuTypeId) {
        return;
    }
    // The star in the format takes this width, so type 12 pads its labels to 40 columns and the
    // others to 30. npu_print_chip_id repeats the same choice, and the two must agree for the
    // colons to line up.
    const int width = type_id == kEccTypeId ? 40 : 30;
    std::printf("\t%-*s : %d\n", width, "NPU ID", card);
    std::printf("\t%-*s : %d\n\n", width, "Chip Count", chip_count);
}

void npu_print_chip_id(int type_id, int chip)
{
    if (type_id == kInfoVnpuTypeId) {
        return;
    }
    std::printf("\t%-*s : %d\n", type_id == kEccTypeId ? 40 : 30, "Chip ID", chip);
}

// Runs one printer over the NPU chips, then the MCU, then the CPU, where an id of -1 means the
// card has no such device. Each run replaces the result, so a failed chip 0 followed by a working
// MCU returns 0; the failure then shows only in the printed lines. If the device ids cannot be
// read, no head is printed and the error is returned.
int npu_show_card_chips(npu_cmd_context *ctx, npu_type_handler printer)
{
    int count = 0;
    int mcu = -1;
    int cpu = -1;
    int ret = npu_get_card_device_id(ctx->card_id, &count, &mcu, &cpu);
    if (ret != NPU_OK) {
        std::puts("Failed to query chip count.");
        return ret;
    }
    npu_print_card_head(ctx->type_id, ctx->card_id, count);
    int result = NPU_OK;
    for (int chip = 0; chip < count; ++chip) {
        result = RunChip(ctx, chip, printer, false);
    }
    if (mcu != -1) {
        result = RunOther(ctx, mcu, printer, "MCU", "Failed to query mcu chip: %d info.\n");
    }
    if (cpu != -1) {
        result = RunOther(ctx, cpu, printer, "petrel", "Failed to query chip: %d info.\n");
    }
    return result;
}

void copy_elabel_info(const struct vcmi_elabel_info_v2 *label, npu_card_device_info *out)
{
    CopyLabelText(out->product_name, label->product_name);
    CopyLabelText(out->model, label->model);
    CopyLabelText(out->manufacturer, label->manufacturer);
    CopyLabelText(out->serial_number, label->serial_number);
}

// Fills the version fields and the compatibility verdict. Only a failed driver version query makes
// it return an error; a missing NPU, a failed firmware query and failed compatibility queries
// still give OK, with what was learned left in the record.
int npu_get_card_version_info(int card, npu_card_device_info *out)
{
    (void)strcpy_s(out->firmware_version, sizeof(out->firmware_version), "NA");
    if (!npu_is_npu_present()) {
        return NPU_OK;
    }
    int ret = vcmi_get_driver_version(out->software_version, sizeof(out->software_version));
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("Failed to get software version. err is %d", ret);
        return npu_convert_vcmi_errcode(ret);
    }
    // The error is logged and then dropped, because ret is overwritten or OK is returned below; a
    // card without a readable firmware version still gets its other fields.
    ret = npu_get_chip_firmware_version(card, 0, out->firmware_version, sizeof(out->firmware_version));
    if (ret != NPU_OK) {
        NPU_LOG_ERR("get firmware version of card %d failed. err is %d", card, ret);
    }
    // SoC boards leave here, so their two compatibility fields keep what the caller put there.
    if (npu_is_soc_board()) {
        return NPU_OK;
    }
    int count = 0;
    int mcu = -1;
    int cpu = -1;
    ret = npu_get_card_device_id(card, &count, &mcu, &cpu);
    if (ret != NPU_OK) {
        out->compatibility_result = ret;
        out->compatibility_state = 3;
        return NPU_OK;
    }
    // Set before the loop so that a card reporting zero chips ends with state 3, the same state as
    // when the chip count cannot be read.
    out->compatibility_state = 3;
    for (int chip = 0; chip < count; ++chip) {
        unsigned int state = 0;
        ret = vcmi_get_device_compatibility(card, chip, &state);
        out->compatibility_result = ret;
        out->compatibility_state = static_cast<int32_t>(state);
        if (ret != VCMI_OK) {
            NPU_LOG_ERR("vcmi_get_device_compatibility card %d chip %d failed. err is %d", card, chip, ret);
            break;
        }
        // The state is stored before this test, so the chip that stops the loop is the one
        // recorded. Chips with states 1, 2, 1 stop at the second and leave 2; going on would
        // overwrite it with 1.
        if (state == 2 || state == 3) {
            break;
        }
    }
    return NPU_OK;
}

// Boards that are neither card nor server boards return OK with the PCIe fields untouched, so a
// caller should pass in an initialised record.
int npu_get_card_pcie_info(int card, npu_card_device_info *out)
{
    if (!npu_is_card_board() && !npu_is_server_board()) {
        return NPU_OK;
    }
    int ret = vcmi_get_device_pcie_info_v2(card, 0, &out->pcie_info);
    if (ret != VCMI_OK) {
        return NPU_QUERY_FAILED("vcmi_get_device_pcie_info_v2", ret);
    }
    ret = vcmi_get_card_pcie_info(card, out->pcie_text, sizeof(out->pcie_text));
    if (ret != VCMI_OK && ret != VCMI_ERR_NOT_SUPPORT) {
        NPU_LOG_ERR("vcmi_get_card_pcie_info failed. err is %d", ret);
        return NPU_ERR_QUERY;
    }
    // The slot must hold -1 before the call, because two of the call's errors are accepted below
    // and the record then goes on to the printer.
    out->pcie_slot = -1;
    ret = vcmi_get_card_pcie_slot(card, &out->pcie_slot);
    if (ret != VCMI_OK && ret != VCMI_ERR_NOT_SUPPORT && ret != VCMI_ERR_NO_PERMISSION) {
        NPU_LOG_ERR("vcmi_get_card_pcie_slot failed. err is %d", ret);
        return NPU_ERR_QUERY;
    }
    return NPU_OK;
}

// Each step runs only while ret is still OK, so the first fatal error skips the later ones.
// Missing permission for the fault count and missing support for board info are not fatal; those
// fields then keep the caller's values. card_id is written only after these steps have passed.
int npu_get_card_info(int card, npu_card_device_info *out)
{
    int ret = npu_get_card_version_info(card, out);
    if (ret == NPU_OK) {
        ret = npu_get_card_device_id(card, &out->chip_count, &out->mcu_id, &out->cpu_id);
    }
    if (ret == NPU_OK) {
        int faulty = 0;
        int lib = vcmi_get_fault_device_num_in_card(card, &faulty);
        if (lib == VCMI_OK) {
            out->faulty_chip_count = faulty;
        } else if (lib != VCMI_ERR_NO_PERMISSION) {
            NPU_LOG_ERR("Failed to query chip number of card %d.", card);
            ret = npu_convert_vcmi_errcode(lib);
        }
    }
    if (ret == NPU_OK) {
        int lib = vcmi_get_card_board_info(card, &out->board_info);
        if (lib != VCMI_OK && lib != VCMI_ERR_NOT_SUPPORT) {
            NPU_LOG_ERR("vcmi_get_card_board_info failed. err is %d", lib);
            ret = NPU_ERR_INTERNAL;
        }
    }
    if (ret != NPU_OK) {
        return ret;
    }
    out->card_id = card;
    // The PCIe result is held in ret while the label is filled in, so a failure here still leaves
    // a complete label but is returned in the end, which makes show_npu_card_info try again.
    ret = npu_get_card_pcie_info(card, out);
    struct vcmi_elabel_info_v2 label;
    std::memset(&label, 0, sizeof(label));
    if (vcmi_get_card_elabel_v2(card, &label) == VCMI_OK) {
        copy_elabel_info(&label, out);
    } else {
        NaLabel(out);
    }
    return ret;
}

// ---- handlers ------------------------------------------------------------------

int show_npu_card_info(npu_cmd_context *ctx)
{
    if (npu_is_server_board() && npu_chip_is_hbm_class()) {
        return ShowServerBoardInfo(ctx);
    }
    if (LarkVmWithoutChip(ctx)) {
        return NPU_OK;
    }
    std::unique_ptr<npu_card_device_info> record(new (std::nothrow) npu_card_device_info());
    if (!record) {
        std::puts("Card device info malloc failed.");
        return NPU_ERR_MEMORY;
    }
    int ret = NPU_OK;
    // Three attempts with two seconds between them, so a card that keeps failing costs two waits,
    // or four seconds, plus the queries. The record is reset on each pass so that fields from a
    // half-finished attempt cannot mix with the next, and there is no wait after the last one.
    for (int attempt = 1; attempt <= kBoardAttempts; ++attempt) {
        *record = npu_card_device_info();
        ret = npu_get_card_info(ctx->card_id, record.get());
        if (ret == NPU_OK) {
            break;
        }
        if (attempt < kBoardAttempts) {
            zentra_sleep_ms(kBoardRetryMs);
        }
    }
    if (ret != NPU_OK) {
        std::puts("show npu card info fail!");
        return ret;
    }
    print_card_board_info(record.get());
    return NPU_OK;
}

int show_zentra_card_common_info(npu_cmd_context *ctx)
{
    if (LarkVmWithoutChip(ctx)) {
        return NPU_OK;
    }
    std::unique_ptr<npu_card_common_info> record(new (std::nothrow) npu_card_common_info());
    if (!record) {
        return NPU_ERR_MEMORY;
    }
    record->card_id = ctx->card_id;
    int ret = npu_get_card_device_id(ctx->card_id, &record->chip_count, &record->mcu_id, &record->cpu_id);
    if (ret != NPU_OK) {
        return ret;
    }
    bool stopped = false;
    // The reported count is clamped because chip numbers index record->device directly. The record
    // keeps the unclamped chip_count.
    const int chips = record->chip_count < NPU_CARD_MAX_DEVICES ? record->chip_count : NPU_CARD_MAX_DEVICES;
    if (!npu_is_npu_present()) {
        NPU_LOG_ERR("npu chip not present.");
    } else {
        for (int chip = 0; chip < chips && !stopped; ++chip) {
            ret = npu_get_chip_common_info(ctx->card_id, chip, &record->device[chip]);
            // A refusal lets the loop go on to the next chip; another error ends the collecting,
            // for the MCU and CPU as well.
            stopped = ret != NPU_OK && ret != NPU_ERR_NOT_SUPPORT;
        }
    }
    for (int other : {record->mcu_id, record->cpu_id}) {
        // The ids serve as array indexes, so the range test both skips an absent device, marked
        // -1, and keeps a large id inside the array.
        if (!stopped && other >= 0 && other < NPU_CARD_MAX_DEVICES) {
            ret = npu_get_chip_common_info(ctx->card_id, other, &record->device[other]);
            stopped = ret != NPU_OK && ret != NPU_ERR_NOT_SUPPORT;
        }
    }
    // Printed even when collecting stopped early, and the result is OK either way; only a failed
    // allocation or device id query returns an error.
    print_common_info(record.get());
    return NPU_OK;
}

int show_card_flash(npu_cmd_context *ctx)
{
    // The chip count is asked only on these two board kinds, and before the virtual chip test,
    // which addresses chip 0.
    if ((npu_is_cfg_board() || npu_is_glint_board()) && npu_get_total_chip_count() == 0) {
        return NPU_ERR_NOT_SUPPORT;
    }
    int ret = NotOnVirtualChip(ctx);
    return ret != NPU_OK ? ret : npu_show_card_chips(ctx, show_zentra_chip_flash_info);
}

int show_card_usages(npu_cmd_context *ctx)
{
    if (!NpuPresentOutsideSocContainer()) {
        return NPU_ERR_NOT_SUPPORT;
    }
    return npu_show_card_chips(ctx, show_zentra_chip_usages_info);
}

int show_card_ecc(npu_cmd_context *ctx)
{
    if (!NpuPresentOutsideSocContainer()) {
        return NPU_ERR_NOT_SUPPORT;
    }
    int ret = NotOnVirtualChip(ctx);
    return ret != NPU_OK ? ret : npu_show_card_chips(ctx, show_zentra_chip_ecc_info);
}

int show_card_ecc_enable(npu_cmd_context *ctx)
{
    if (!NpuPresentOutsideSocContainer()) {
        return NPU_ERR_NOT_SUPPORT;
    }
    struct vcmi_ecc_info ecc;
    // The DDR and HBM questions are independent: a chip may get one line, both or neither. A
    // failed DDR query returns before the HBM line is tried. Both ask chip 0 on behalf of the
    // card.
    if (!npu_chip_is_egret_or_crane()) {
        std::memset(&ecc, 0, sizeof(ecc));
        int ret = vcmi_get_device_ecc_info(ctx->card_id, 0, VCMI_ECC_MEMORY_DDR, &ecc);
        if (ret != VCMI_OK) {
            return NPU_QUERY_FAILED("vcmi_get_device_ecc_info", ret);
        }
        std::printf("\t%-30s : %s\n", LarkOrWren() ? "ECC-Enable Status" : "DDR ECC-Enable Status",
                    ecc.enable_flag == 1 ? "True" : "False");
    }
    if (npu_chip_is_hbm_class()) {
        std::memset(&ecc, 0, sizeof(ecc));
        int ret = vcmi_get_device_ecc_info(ctx->card_id, 0, VCMI_ECC_MEMORY_HBM, &ecc);
        if (ret != VCMI_OK) {
            return NPU_QUERY_FAILED("vcmi_get_device_ecc_info", ret);
        }
        std::printf("\t%-30s : %s\n", "HBM ECC-Enable Status", ecc.enable_flag == 1 ? "True" : "False");
    }
    return NPU_OK;
}

int show_card_p2p_enable(npu_cmd_context *ctx)
{
    if (!npu_is_npu_present()) {
        return NPU_ERR_NOT_SUPPORT;
    }
    int value = 0;
    int ret = vcmi_get_device_p2p_enable(ctx->card_id, 0, &value);
    if (ret != VCMI_OK) {
        return NPU_QUERY_FAILED("vcmi_get_device_p2p_enable", ret);
    }
    std::printf("\t%-30s : %s\n", "P2P-Enable Status", value == 1 ? "True" : "False");
    return NPU_OK;
}

int show_card_p2p_mem_cfg(npu_cmd_context *ctx)
{
    int ret = NotOnVirtualChip(ctx);
    if (ret != NPU_OK) {
        return ret;
    }
    // The value is never printed. The query serves as a probe: if chip 0 cannot deliver the
    // setting, the command ends with that error before the card head is shown.
    unsigned char value[4] = {0};
    ret = vcmi_get_user_config(ctx->card_id, 0, "p2p_mem_cfg", sizeof(value), value);
    if (ret != VCMI_OK) {
        return NPU_QUERY_FAILED("vcmi_get_user_config", ret);
    }
    return npu_show_card_chips(ctx, show_zentra_chip_p2p_mem_cfg_status);
}

int show_card_cpu_num_cfg(npu_cmd_context *ctx)
{
    int ret = NotOnVirtualChip(ctx);
    return ret != NPU_OK ? ret : npu_show_card_chips(ctx, show_zentra_chip_cpu_num_info);
}

int show_card_i2c_check(npu_cmd_context *ctx)
{
    // A caller who fails the root check gets OK from this handler, and no query is sent to the
    // MCU.
    if (npu_check_root() != NPU_OK) {
        return NPU_OK;
    }
    if (npu_is_in_vm_or_container()) {
        std::printf("\t%-30s : %s\n", "Message", kVmOrContainer);
        return NPU_OK;
    }
    if (!(npu_chip_is(NPU_CHIP_LARK) && npu_is_card_board() && npu_board_has_mcu())) {
        return NPU_ERR_NOT_SUPPORT;
    }
    int status[kI2cChannels] = {0};
    int ret = vcmi_mcu_check_i2c(ctx->card_id, status, kI2cChannels);
    if (ret != VCMI_OK) {
        return NPU_QUERY_FAILED("vcmi_mcu_check_i2c", ret);
    }
    // The names are matched to the answer by position, so their order must follow the order of the
    // status array.
    static const char *const kChannels[kI2cChannels] = {"robinD 1 to MCU", "robinD 3 to MCU", "MCU to robinD 0",
                                                         "MCU to robinD 1", "MCU to robinD 2", "MCU to robinD 3"};
    for (int i = 0; i < kI2cChannels; ++i) {
        const char *text = status[i] == 0 ? "OK" : (status[i] == 1 ? "Fault" : "Unknown status");
        std::printf("\t%s iic channel status: %s\n", kChannels[i], text);
    }
    return NPU_OK;
}

int show_card_mcu_monitor(npu_cmd_context *ctx)
{
    int count = 0;
    int mcu = -1;
    int cpu = -1;
    int ret = npu_get_card_device_id(ctx->card_id, &count, &mcu, &cpu);
    if (ret != NPU_OK) {
        return ret;
    }
    // There is no card-level output for this type: a card with an MCU hands over to
    // npu_require_chip_id, and one without is not supported.
    return mcu != -1 ? npu_require_chip_id(ctx) : NPU_ERR_NOT_SUPPORT;
}

int show_card_customized_info(npu_cmd_context *ctx)
{
    int ret = npu_check_customized_info_support(ctx);
    if (ret != NPU_OK) {
        return ret;
    }
    char text[kCustomizedInfoLen] = {0};
    ret = vcmi_get_card_customized_info(ctx->card_id, text, sizeof(text));
    if (ret == VCMI_OK) {
        // The precision bounds the read, so a text that fills all 256 bytes without a terminator
        // is still printed within the buffer.
        std::printf("\t%-30s : %.*s\n", "Customized info", static_cast<int>(strnlen(text, sizeof(text))), text);
    }
    return npu_convert_vcmi_errcode(ret);
}

int show_card_err_count(npu_cmd_context *ctx)
{
    int ret = npu_check_err_count_support(ctx);
    if (ret != NPU_OK) {
        return ret;
    }
    // Two different printers serve this type. Lark and finch card boards show the err-count lines;
    // egret chips and the crane board tested below show PCIe errors, and the remaining
    // combinations are refused.
    if (npu_is_card_board() && (npu_chip_is(NPU_CHIP_LARK) || npu_chip_is(NPU_CHIP_FINCH))) {
        return npu_show_card_chips(ctx, show_zentra_chip_err_count_info);
    }
    if (!npu_chip_is(NPU_CHIP_EGRET) && !npu_is_crane_board_21(ctx->card_id)) {
        return NPU_ERR_NOT_SUPPORT;
    }
    // Any non-zero answer refuses the query, not just 1.
    if (vcmi_check_chip_is_in_split_mode(ctx->card_id) != 0) {
        return NPU_ERR_NOT_SUPPORT;
    }
    return npu_show_card_chips(ctx, show_zentra_chip_pcie_error_info);
}

int show_card_first_power_on_date(npu_cmd_context *ctx)
{
    if (npu_is_in_vm_or_container()) {
        std::printf("\t%-30s : %s\n", "Message", kVmOrContainer);
        return NPU_ERR_PERMISSION;
    }
    unsigned int seconds = 0;
    int ret = vcmi_get_first_power_on_date(ctx->card_id, &seconds);
    if (ret != VCMI_OK) {
        return NPU_QUERY_FAILED("vcmi_get_first_power_on_date", ret);
    }
    // Zero means nothing has been recorded yet. It has to be caught before the conversion, which
    // would otherwise print the start of the Unix epoch as a date.
    if (seconds == 0) {
        std::printf("\t%-30s : %s\n", "Message",
                    "First power-on date is not recorded. Please wait 24 hours and try again.");
        return NPU_OK;
    }
    const time_t t = static_cast<time_t>(seconds);
    struct tm local;
    if (localtime_r(&t, &local) == nullptr) {
        return NPU_ERR_INTERNAL;
    }
    // struct tm counts years from 1900 and months from 0, so tm_year 100 prints as 2000 and tm_mon
    // 0 as 1.
    std::printf("\t%-30s : %d/%d/%d\n", "First power-on date(local)", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
    return NPU_OK;
}

int show_card_proc_mem(npu_cmd_context *ctx)
{
    // With true, a chip that refuses gets a failure line and its -9255 can become the result,
    // unlike show_card_mac_addr, where a refusal counts as OK.
    return NpuChipsOnly(ctx, show_zentra_chip_proc_mem_info, true);
}

int show_card_mac_addr(npu_cmd_context *ctx)
{
    return NpuChipsOnly(ctx, show_zentra_chip_mac_addr_info, false);
}

int show_zentra_chip_cpu_freq_up_info(npu_cmd_context *ctx)
{
    unsigned int value = 0;
    int ret = vcmi_get_npu_device_cpu_freq_info(ctx->card_id, ctx->chip_id, &value);
    if (ret != VCMI_OK) {
        return NPU_QUERY_FAILED("vcmi_get_npu_device_cpu_freq_info", ret);
    }
    const char *text = value == 0 ? "1.9GHz" : (value == 1 ? "1.0GHz" : "NA");
    std::printf("\t%-30s : %s\n", "CPU-Freq Info", text);
    return NPU_OK;
}

int show_zentra_card_cpu_freq_up(npu_cmd_context *ctx)
{
    // Split mode is tested before the board, so a split card gets the permission error whatever
    // its model.
    if (vcmi_check_chip_is_in_split_mode(ctx->card_id) != 0) {
        NPU_LOG_OP("In the vNPU scenario, this device does not support get cpu frequence.");
        return NPU_ERR_PERMISSION;
    }
    if (!vcmi_is_finch_630m_board()) {
        NPU_LOG_ERR("cpu-freq-up is only served on the 630M card.");
        return NPU_ERR_NOT_SUPPORT;
    }
    // The frequency is the NPU chips' own: the card's MCU has none to report.
    return NpuChipsOnly(ctx, show_zentra_chip_cpu_freq_up_info, false);
}

int show_zentra_card_template_info(npu_cmd_context *ctx)
{
    // Works on a copy, so choosing a default card below does not alter the caller's context.
    npu_cmd_context one = *ctx;
    if (one.card_id == -1) {
        int mixed = 0;
        // The hint does not end the command: the templates of the first listed card are still
        // shown after it. A failed check only drops the hint.
        if (check_is_mixed_env(ctx, &mixed) == NPU_OK && mixed) {
            std::printf("There are different types of cards on the server. ");
            std::puts("Run npuctl info -t template-info -i id to query.");
        }
        int count = 0;
        int cards[NPU_MAX_CARDS] = {0};
        int ret = vcmi_get_card_list(&count, cards, NPU_MAX_CARDS);
        // A successful call with an empty list is an error of its own, since cards[0] would then
        // be no real card id.
        if (ret != VCMI_OK || count <= 0) {
            NPU_LOG_ERR("vcmi_get_card_list failed. err is %d", ret);
            return ret != VCMI_OK ? npu_convert_vcmi_errcode(ret) : NPU_ERR_INTERNAL;
        }
        one.card_id = cards[0];
        one.chip_id = 0;
    }
    // A refusal here ends the command with OK, as SMP mode does below; other work mode errors are
    // returned.
    if (npu_check_vnpu_query_allowed(&one) != NPU_OK) {
        return NPU_OK;
    }
    int ret = check_vnpu_workmode(&one);
    if (ret == NPU_ERR_NOT_SUPPORT) {
        std::printf("NPU is working in SMP mode, does not support querying %s\n", ctx->type_name);
        return NPU_OK;
    }
    if (ret != NPU_OK) {
        std::puts("Failed to get npu work mode.");
        return ret;
    }
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kTemplateBufferLen]());
    if (!buffer) {
        return NPU_ERR_MEMORY;
    }
    auto *templates = reinterpret_cast<struct vcmi_computing_template *>(buffer.get());
    unsigned int count = 0;
    ret = vcmi_get_show_template_info_for_egret(one.card_id, templates, kTemplateBufferLen, &count);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("vcmi_get_show_template_info_for_egret failed. err is %d", ret);
        std::puts("Failed to get template info.");
        return npu_convert_vcmi_errcode(ret);
    }
    // The reported count is limited to the whole templates that fit in 600 bytes. With a structure
    // of 64 bytes, for example, room would be 9, and a larger count would send the printer past
    // the buffer.
    const unsigned int room = kTemplateBufferLen / sizeof(struct vcmi_computing_template);
    npu_print_template_table(templates, count < room ? count : room);
    return NPU_OK;
}

int show_zentra_card_work_mode(npu_cmd_context *ctx)
{
    unsigned char mode = 0;
    int ret = vcmi_get_npu_work_mode(ctx->card_id, &mode);
    if (ret != VCMI_OK) {
        return NPU_QUERY_FAILED("vcmi_get_npu_work_mode", ret);
    }
    npu_print_work_mode(ctx->card_id, mode);
    return NPU_OK;
}

// Per-device loops of the card table: one per chip-level printer.
#define NPU_CARD_LOOP(name, printer)                  \
    int name(npu_cmd_context *ctx)                    \
    {                                                 \
        return npu_show_card_chips(ctx, printer);     \
    }
// These types have no gate of their own: the loop starts at once, and a device that lacks the
// feature is left to its printer to refuse. A type that needs a check first is written out by
// hand, as show_card_flash is.
NPU_CARD_LOOP(show_card_volt, show_zentra_chip_volt_info)
NPU_CARD_LOOP(show_card_temp, show_zentra_chip_temp_info)
NPU_CARD_LOOP(show_card_power, show_zentra_chip_power_info)
NPU_CARD_LOOP(show_card_health, show_zentra_chip_health_state)
NPU_CARD_LOOP(show_card_memory, show_zentra_chip_memory_info)
NPU_CARD_LOOP(show_card_ssh_enable, show_zentra_chip_ssh_enable_info)
NPU_CARD_LOOP(show_card_device_share, show_zentra_chip_device_share_info)
NPU_CARD_LOOP(show_card_product, show_zentra_chip_product_info)
#undef NPU_CARD_LOOP
