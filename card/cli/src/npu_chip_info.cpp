// Chip-level info handlers of the hardware status types. Each collects one
// record through the card library and hands it to its printer; a library
// failure is logged with the call's name and code, then converted to the
// tool's code. The larger records are allocated, so running out of memory
// is a result code (-9003) like any other failure.
#include <ctime>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "boundsafe.h"
#include "npu_chip_handler_support.h"
#include "npu_chip_info.h"
#include "npu_common.h"
#include "npu_device_metrics.h"
#include "npu_errcode.h"
#include "npu_info_printers.h"
#include "npu_log.h"
#include "vcmi.h"

namespace {

// Fills a zeroed record or a few locals from a series of library calls and prints them once the
// required values are in; ECC and sensor output instead appears part by part. Chip class, board
// class and device type decide which calls are made. A value the hardware does not support is
// tolerated in many places, so its failure does not cost the rest of the output. The collectors
// between the private helpers and the handlers are shared: npu_chip_device_type also serves the
// configuration handlers. kLogUnit is needed by NPU_QUERY_FAILED.
constexpr char kLogUnit[] = "npu_info";

constexpr unsigned int kClockDdr = 1;
constexpr unsigned int kClockHbm = 6;
constexpr int kProductTextLen = 64;
constexpr int kMcuTemperatureLen = 256;
constexpr int kSensorReplyLen = 64;
constexpr unsigned int kPcieErrorWords = 12;  // the 48-byte counter record
constexpr unsigned int kPcieLinkMainCmd = 55;
constexpr unsigned int kPcieLinkSubCmd = 1;
constexpr char kWrenModuleBus[] = "/dev/i2c-9";
constexpr unsigned char kWrenModuleAddr = 0x20;

// Firmware component of the NPU's version text by chip class.
constexpr unsigned int kComponentLark = 1;
constexpr unsigned int kComponentHeron = 8;
constexpr unsigned int kComponentOther = 18;

// Both conditions have to hold: a SoC board outside a container, or another board inside one,
// still gets its usages and ECC output.
bool SocBoardInContainer()
{
    return npu_is_soc_board() && npu_is_in_container();
}

// A failed allocation gives an empty pointer instead of an exception, so a caller must test the
// result before using it. Ownership lies with the returned pointer, which frees the record on any
// early return.
template <typename T>
std::unique_ptr<T> NewRecord()
{
    // Value-initialised: every field zero.
    return std::unique_ptr<T>(new (std::nothrow) T());
}

// Egret and crane chips have no DDR memory record; only an MCU is refused.
int GetChipMemoryUsagesInfo(int card, int chip, npu_chip_usages_record *record)
{
    // Success here leaves the memory and DDR fields of the record as they were, zero when it comes
    // from NewRecord. The usages handler adds the HBM figures of these chips afterwards.
    if (npu_chip_is_egret_or_crane()) {
        vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
        if (npu_chip_device_type(card, chip, &type) != VCMI_OK) {
            return NPU_ERR_QUERY;
        }
        return type == VCMI_DEVICE_TYPE_MCU ? NPU_ERR_NOT_SUPPORT : NPU_OK;
    }
    int ret = vcmi_get_device_memory_info_v3(card, chip, &record->memory);
    if (ret != VCMI_OK) {
        return NPU_QUERY_FAILED("vcmi_get_device_memory_info_v3", ret);
    }
    ret = npu_get_ddr_usage(card, chip, &record->ddr_usage);
    if (ret != NPU_OK) {
        NPU_LOG_ERR("npu_get_ddr_usage failed. err is %d", ret);
        return ret;
    }
    ret = npu_get_ddr_bandwidth_usage(card, chip, &record->ddr_bandwidth_usage);
    // Bandwidth is optional, unlike the two DDR values before it: a chip that can not report it
    // still gets its other usages.
    if (ret != NPU_OK && ret != NPU_ERR_NOT_SUPPORT) {
        NPU_LOG_ERR("npu_get_ddr_bandwidth_usage failed. err is %d", ret);
        return ret;
    }
    return NPU_OK;
}

// The chain of usage getters; the first failure ends it.
int GetChipUsages(int card, int chip, npu_chip_usages_record *r)
{
    // Each step runs only while ret is still NPU_OK, so the order of the calls decides which
    // failure is reported when several would fail.
    int ret = npu_get_ai_core_usage(card, chip, &r->aicore_usage);
    // Vector usage is asked from egret and crane chips alone; on others the field keeps its
    // initial value and the chain continues.
    if (ret == NPU_OK && npu_chip_is_egret_or_crane()) {
        ret = npu_get_ai_vector_usage(card, chip, &r->aivector_usage);
    }
    if (ret == NPU_OK) {
        ret = npu_get_ai_cpu_usage(card, chip, &r->aicpu_usage);
    }
    if (ret == NPU_OK) {
        ret = npu_get_ctrl_cpu_usage(card, chip, &r->ctrlcpu_usage);
        // Not supported is turned into success so that the chain goes on. This applies to the
        // control CPU and pixa getters; from the other getters the same answer ends the chain.
        ret = ret == NPU_ERR_NOT_SUPPORT ? NPU_OK : ret;
    }
    if (ret == NPU_OK) {
        ret = npu_get_vector_core_usage(card, chip, &r->vectorcore_usage);
    }
    if (ret == NPU_OK) {
        ret = npu_get_pixa_info_usage(card, chip, &r->pixa);
        ret = ret == NPU_ERR_NOT_SUPPORT ? NPU_OK : ret;
    }
    if (ret != NPU_OK) {
        NPU_LOG_ERR("get usages of card %d chip %d failed. err is %d", card, chip, ret);
    }
    return ret;
}

int ShowDdrEccInfo(int card, int chip)
{
    // Returns success without output, because the ECC handler goes on to the HBM part only after
    // NPU_OK.
    if (npu_chip_is_egret_or_crane()) {
        return NPU_OK;
    }
    struct vcmi_ecc_info ecc;
    std::memset(&ecc, 0, sizeof(ecc));
    int ret = vcmi_get_device_ecc_info(card, chip, VCMI_ECC_MEMORY_DDR, &ecc);
    if (ret != VCMI_OK) {
        // Not supported changes just the wording of the log line; it is returned as a failure like
        // any other code.
        NPU_LOG_ERR("vcmi_get_device_ecc_info of DDR %s. err is %d",
                    ret == VCMI_ERR_NOT_SUPPORT ? "not support" : "failed", ret);
        return npu_convert_vcmi_errcode(ret);
    }
    print_ddr_ecc_info(&ecc);
    return NPU_OK;
}

int ShowHbmEccInfo(int card, int chip)
{
    // Chips without HBM have nothing to add, so the ECC handler ends successfully with the DDR
    // part alone.
    if (!npu_chip_is_hbm_class()) {
        return NPU_OK;
    }
    struct vcmi_ecc_info ecc;
    std::memset(&ecc, 0, sizeof(ecc));
    int ret = vcmi_get_device_ecc_info(card, chip, VCMI_ECC_MEMORY_HBM, &ecc);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("vcmi_get_device_ecc_info of HBM %s. err is %d",
                    ret == VCMI_ERR_NOT_SUPPORT ? "not support" : "failed", ret);
        return npu_convert_vcmi_errcode(ret);
    }
    // A failed allocation leaves the pointer empty instead of throwing. The array has room for
    // VSMI_MAX_ECC_RECORDS entries, starts zeroed and is freed on each return below.
    std::unique_ptr<vsmi_ecc_common_data[]> records(new (std::nothrow) vsmi_ecc_common_data[VSMI_MAX_ECC_RECORDS]());
    if (!records) {
        return NPU_ERR_MEMORY;
    }
    unsigned int recordCount = 0;
    struct vcmi_ecc_record_option option = {2, VCMI_ECC_MODULE_HBM};
    // The record list is needed as a destination for the call, but only the count is used
    // afterwards. Printing waits for this query, so its failure shows no HBM counters at all.
    ret = vcmi_get_multi_ecc_record_info_v2(card, chip, option, &recordCount, records.get());
    if (ret != VCMI_OK) {
        return NPU_QUERY_FAILED("vcmi_get_multi_ecc_record_info_v2", ret);
    }
    print_hbm_ecc_info(&ecc);
    if (npu_chip_is_egret_or_crane()) {
        // Recorded double-bit pages not isolated yet; never below zero.
        const unsigned int isolated = ecc.double_bit_isolated_pages_cnt;
        // With 5 recorded and 3 isolated pages this passes 2. With 3 recorded and 5 isolated the
        // unsigned difference would wrap to 4294967294, so the comparison turns it into 0.
        print_hbm_next_isolated_pages(0, recordCount > isolated ? recordCount - isolated : 0);
    }
    return NPU_OK;
}

int FirmwareComponent(unsigned int *component)
{
    switch (npu_get_chip_type_class()) {
        case NPU_CHIP_LARK:
            *component = kComponentLark;
            return NPU_OK;
        case NPU_CHIP_HERON:
            *component = kComponentHeron;
            return NPU_OK;
        // No component is chosen for an unknown class and the output stays unwritten, so a caller
        // must check the code before using it. Known classes without a case of their own share the
        // default component.
        case NPU_CHIP_UNKNOWN:
            return NPU_ERR_NOT_SUPPORT;
        default:
            *component = kComponentOther;
            return NPU_OK;
    }
}

bool BoardReadsVersions()
{
    // A SoC board qualifies only with a finch chip, apart from the separate check for the b750 r6
    // board. On boards refused here the firmware text stays "NA", and the PCIe and logic id
    // queries are skipped.
    const int board = npu_get_board_class();
    return board == NPU_BOARD_CARD || board == NPU_BOARD_SERVER || board == NPU_BOARD_CFG ||
           vcmi_is_b750_r6_board() || (board == NPU_BOARD_SOC && npu_chip_is(NPU_CHIP_FINCH));
}

// For optional values: not supported counts as an answer, and the field simply keeps what it held.
// It expects library codes, not the tool's converted ones.
bool Accepted(int ret)
{
    return ret == VCMI_OK || ret == VCMI_ERR_NOT_SUPPORT;
}

}  // namespace

// ---- shared collectors --------------------------------------------------------

int npu_chip_device_type(int card, int chip, vcmi_device_type *type)
{
    *type = VCMI_DEVICE_TYPE_NONE;
    // The result is a library code, so callers compare it with VCMI_OK and either convert it or
    // replace it with a code of their own. The type was preset to none, which leaves a defined
    // value after a failure.
    int ret = vcmi_get_device_type(card, chip, type);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("vcmi_get_device_type failed. card %d chip %d err is %d", card, chip, ret);
    }
    return ret;
}

// Fills text with the version of an NPU or MCU. Success does not promise a version: some failures
// and other device types also give NPU_OK, so the caller should put a fallback text into the
// buffer first.
int npu_get_chip_firmware_version(int card, int chip, char *text, int len)
{
    vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
    // The arguments are tested before the device is asked, and the || stops at the first problem.
    // A bad buffer and a failed type query give the same code.
    if (text == nullptr || len <= 0 || npu_chip_device_type(card, chip, &type) != VCMI_OK) {
        return NPU_ERR_QUERY;
    }
    int ret = VCMI_OK;
    if (type == VCMI_DEVICE_TYPE_NPU) {
        unsigned int component = 0;
        ret = FirmwareComponent(&component);
        if (ret == NPU_OK) {
            ret = vcmi_get_device_component_static_version(card, chip, component,
                                                           reinterpret_cast<unsigned char *>(text),
                                                           static_cast<unsigned int>(len));
        }
    } else if (type == VCMI_DEVICE_TYPE_MCU) {
        // An MCU is addressed by its card alone; the chip id is not needed.
        ret = vcmi_get_mcu_version(card, text, len);
    } else {
        // Other device types have no version to read. The text is left untouched, so the "NA" set
        // by get_zentra_chip_board_info is what gets printed.
        return NPU_OK;
    }
    // A missing permission is accepted along with not supported, so that an ordinary user still
    // gets the rest of the board information.
    if (ret == VCMI_OK || ret == VCMI_ERR_NOT_SUPPORT || ret == VCMI_ERR_NO_PERMISSION) {
        return NPU_OK;
    }
    NPU_LOG_ERR("npu_get_chip_firmware_version failed. err is %d", ret);
    return NPU_ERR_QUERY;
}

int npu_get_chip_heath_state(int card, int chip, char *text, int len)
{
    unsigned int health = 0;
    int ret = vcmi_get_device_health(card, chip, &health);
    if (ret != VCMI_OK) {
        return NPU_QUERY_FAILED("vcmi_get_device_health", ret);
    }
    // A state past the known ones is shown as unknown, not as a usage error.
    constexpr unsigned int kUnknownHealth = 4;
    // Limiting the value before the cast also keeps it positive: 0xFFFFFFFF would typically become
    // -1 as an int, but is passed on as 4. States 0 to 4 go through unchanged.
    return npu_common_get_health_state_str(static_cast<int>(health > kUnknownHealth ? kUnknownHealth : health), text,
                                           len);
}

// Gathers what it can: a failed value is skipped and the next one is still asked. The result is
// that of the power query, which runs last, so it says nothing about the values before it.
int npu_get_chip_common_info(int card, int chip, npu_chip_common_info *record)
{
    int ret = npu_get_ddr_usage(card, chip, &record->ddr_usage);
    if (ret != NPU_OK && ret != NPU_ERR_NOT_SUPPORT) {
        NPU_LOG_ERR("npu_get_ddr_usage failed. err is %d", ret);
    }
    if (npu_chip_is_hbm_class()) {
        // Utilisation is asked first, and the AI core count is read only if that query succeeded
        // or is not supported. Any other failure skips the count as well.
        ret = vcmi_get_device_utilization_rate(card, chip, NPU_UTIL_HBM, &record->hbm_usage);
        if (!Accepted(ret)) {
            NPU_LOG_ERR("vcmi_get_device_utilization_rate of HBM failed. err is %d", ret);
        } else {
            struct vcmi_chip_info chip_info;
            std::memset(&chip_info, 0, sizeof(chip_info));
            ret = vcmi_get_device_chip_info(card, chip, &chip_info);
            if (ret == VCMI_OK) {
                record->aicore_count = chip_info.aicore_cnt;
            } else if (ret != VCMI_ERR_NOT_SUPPORT) {
                NPU_LOG_ERR("vcmi_get_device_chip_info failed. err is %d", ret);
            }
        }
    }
    // Lark chips are not asked for AI core details, so that part of the record keeps its initial
    // content.
    if (!npu_chip_is(NPU_CHIP_LARK)) {
        ret = vcmi_get_device_aicore_info(card, chip, &record->aicore);
        if (ret != VCMI_OK) {
            NPU_LOG_ERR("vcmi_get_device_aicore_info failed. err is %d", ret);
        }
    }
    (void)npu_get_ai_core_usage(card, chip, &record->aicore_usage);
    int temperature = 0;
    // The field is written only after a successful read; a failure is not logged here and does not
    // change the result.
    if (npu_get_device_temperature(card, chip, &temperature) == NPU_OK) {
        record->temperature = static_cast<uint32_t>(temperature);
    }
    int power = 0;
    // ret is set anew here and returned at the end, so a query added below must not reuse it
    // unless the result is meant to change.
    ret = npu_get_device_power_info(card, chip, &power);
    if (ret == NPU_OK) {
        record->power = static_cast<uint32_t>(power);
    } else if (ret != NPU_ERR_NOT_SUPPORT) {
        NPU_LOG_ERR("npu_get_device_power_info failed. err is %d", ret);
    }
    return ret;
}

// Reads two bytes from the module's I2C device and takes the second as the board id, so a
// successful result lies between 0 and 255. On failure the id is set to 0, which lets a caller
// ignore the return code.
int vcmi_get_board_info_for_wren(int *module_board_id)
{
    unsigned char id[2] = {0};
    int ret = vcmi_i2c_get_data(kWrenModuleBus, kWrenModuleAddr, 0, id, sizeof(id));
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("vcmi_i2c_get_data of the module board id failed. err is %d", ret);
        *module_board_id = 0;
        return ret;
    }
    *module_board_id = id[1];
    return VCMI_OK;
}

// Fills the record step by step and stops at the first failure that is not merely "not supported".
// The record may then be partly filled, so it should be printed only after VCMI_OK. device_type is
// written once the type query has succeeded.
int get_zentra_chip_board_info(const npu_cmd_context *ctx, npu_chip_base_info *record, int *device_type)
{
    const int card = ctx->card_id;
    const int chip = ctx->chip_id;
    record->card_id = card;
    record->device_id = chip;
    vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
    int ret = npu_chip_device_type(card, chip, &type);
    if (ret != VCMI_OK) {
        return ret;
    }
    *device_type = type;
    struct vsmi_die_id die;
    std::memset(&die, 0, sizeof(die));
    ret = vcmi_get_device_die_v2(card, chip, VCMI_DIE_TYPE_VDIE, &die);
    if (ret == VCMI_OK) {
        // The size is taken from the destination, so die_id must not be larger than the soc_die
        // field it is copied from.
        std::memcpy(record->die_id, die.soc_die, sizeof(record->die_id));
    }
    // The second die is asked on heron and egret chips, and only if the first answer was
    // acceptable. Since ret is reused, a hard failure of the first query skips this block and is
    // reported by the check below.
    if (Accepted(ret) && (npu_chip_is(NPU_CHIP_HERON) || npu_chip_is(NPU_CHIP_EGRET))) {
        // Cleared again so that nothing of the first die is left in the structure for the second
        // query.
        std::memset(&die, 0, sizeof(die));
        ret = vcmi_get_device_die_v2(card, chip, VCMI_DIE_TYPE_NDIE, &die);
        if (ret == VCMI_OK) {
            std::memcpy(record->ndie_id, die.soc_die, sizeof(record->ndie_id));
        }
    }
    if (!Accepted(ret)) {
        NPU_LOG_ERR("vcmi_get_device_die_v2 failed. err is %d", ret);
        return NPU_ERR_QUERY;
    }
    (void)strcpy_s(record->firmware_version, sizeof(record->firmware_version), "NA");
    // "NA" is already in place at this point, so boards that skip this block, and devices whose
    // version can not be read, still have a text to print.
    if (BoardReadsVersions()) {
        ret = npu_get_chip_firmware_version(card, chip, record->firmware_version,
                                            static_cast<int>(sizeof(record->firmware_version)));
        // Checked against NPU_OK because this helper returns tool codes and has already absorbed
        // the unsupported case; the library calls after it go through Accepted.
        if (ret != NPU_OK) {
            std::puts("Failed to get device firmware version information.");
            return ret;
        }
        ret = vcmi_get_device_pcie_info_v2(card, chip, &record->pcie_info);
        if (!Accepted(ret)) {
            std::puts("Failed to get device pcie information.");
            return NPU_ERR_QUERY;
        }
        // The logic id is asked for NPUs only; for other device types the field keeps its initial
        // value.
        if (type == VCMI_DEVICE_TYPE_NPU) {
            ret = vcmi_get_device_logic_id(&record->logic_id, card, chip);
            if (!Accepted(ret)) {
                std::puts("Failed to get chip logic_id.");
                return NPU_ERR_QUERY;
            }
        }
    }
    // The remaining three queries run on any board. Unsupported answers are passed over, so the
    // final VCMI_OK means that no query failed hard, not that each field was filled.
    ret = vcmi_get_device_chip_info_v2(card, chip, &record->chip_info);
    if (!Accepted(ret)) {
        return ret;
    }
    ret = vcmi_get_device_board_info(card, chip, &record->board_info);
    if (!Accepted(ret)) {
        return ret;
    }
    ret = vcmi_get_device_chip_slot(card, chip, &record->chip_slot);
    if (!Accepted(ret)) {
        return ret;
    }
    return VCMI_OK;
}

// ---- handlers -----------------------------------------------------------------

int show_zentra_chip_board_info(npu_cmd_context *ctx)
{
    auto record = NewRecord<npu_chip_base_info>();
    if (!record) {
        NPU_LOG_ERR("chip_info malloc failed.");
        return NPU_ERR_MEMORY;
    }
    // Stays 0 on chips other than wren and after a failed I2C read, so a missing module id never
    // stops the board information from being shown.
    int moduleBoardId = 0;
    if (npu_chip_is(NPU_CHIP_WREN)) {
        (void)vcmi_get_board_info_for_wren(&moduleBoardId);
    }
    int deviceType = VCMI_DEVICE_TYPE_NONE;
    int ret = get_zentra_chip_board_info(ctx, record.get(), &deviceType);
    if (ret != VCMI_OK) {
        return ret;
    }
    // The printer gets the device type found during collection, which spares a second type query.
    print_chip_info_by_type(deviceType, record.get(), moduleBoardId);
    return NPU_OK;
}

int show_zentra_chip_volt_info(npu_cmd_context *ctx)
{
    unsigned int raw = 0;
    int ret = vcmi_get_device_voltage(ctx->card_id, ctx->chip_id, &raw);
    if (ret != VCMI_OK) {
        return NPU_QUERY_FAILED("vcmi_get_device_voltage", ret);
    }
    print_chip_voltage(raw);
    return NPU_OK;
}

int show_zentra_chip_temp_info(npu_cmd_context *ctx)
{
    vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
    if (npu_chip_device_type(ctx->card_id, ctx->chip_id, &type) != VCMI_OK) {
        return NPU_ERR_INTERNAL;
    }
    // These MCUs answer with the temperature list of the card's sensors.
    const bool mcuList = npu_is_cfg_board() || npu_chip_is(NPU_CHIP_WREN) || npu_chip_is_egret_or_crane() ||
                         (npu_is_card_board() && (npu_chip_is(NPU_CHIP_FINCH) || npu_chip_is(NPU_CHIP_HERON)));
    // Both parts are needed: an NPU on the same card, or an MCU outside the listed boards and
    // chips, is asked for a single temperature below.
    if (type == VCMI_DEVICE_TYPE_MCU && mcuList) {
        unsigned char data[kMcuTemperatureLen] = {0};
        int length = 0;
        int ret = vcmi_mcu_get_chip_temperature(ctx->card_id, data, sizeof(data), &length);
        if (ret != VCMI_OK) {
            return NPU_QUERY_FAILED("vcmi_mcu_get_chip_temperature", ret);
        }
        print_chip_temperature_for_outband(ctx->card_id, data, sizeof(data));
        return NPU_OK;
    }
    int temperature = 0;
    int ret = vcmi_get_device_temperature(ctx->card_id, ctx->chip_id, &temperature);
    if (ret != VCMI_OK) {
        return NPU_QUERY_FAILED("vcmi_get_device_temperature", ret);
    }
    // ret is VCMI_OK at this point, so the printer's own result decides what the handler returns.
    return print_chip_temperature_line(ret, temperature);
}

int show_zentra_chip_power_info(npu_cmd_context *ctx)
{
    vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
    if (npu_chip_device_type(ctx->card_id, ctx->chip_id, &type) != VCMI_OK) {
        return NPU_ERR_INTERNAL;
    }
    // The refusal concerns the NPU of a finch chip; its other device types are still asked for
    // their power.
    if (npu_chip_is(NPU_CHIP_FINCH) && type == VCMI_DEVICE_TYPE_NPU) {
        return NPU_ERR_NOT_SUPPORT;
    }
    int raw = 0;
    int ret = vcmi_get_device_power_info(ctx->card_id, ctx->chip_id, &raw);
    if (ret != VCMI_OK) {
        return NPU_QUERY_FAILED("vcmi_get_device_power_info", ret);
    }
    // The raw reading is passed on together with the device type, so any conversion for display is
    // left to the printer.
    print_chip_power(type, raw);
    return NPU_OK;
}

int show_zentra_chip_health_info(npu_cmd_context *ctx)
{
    auto record = NewRecord<npu_chip_health_record>();
    if (!record) {
        return NPU_ERR_MEMORY;
    }
    // The length handed over is one below the constant, and the record starts zeroed.
    int ret = npu_get_chip_heath_state(ctx->card_id, ctx->chip_id, record->health_text, NPU_HEALTH_TEXT_LEN - 1);
    if (ret != NPU_OK) {
        NPU_LOG_ERR("npu_get_chip_heath_state failed. err is %d", ret);
        return ret;
    }
    // NPU_MAX_ERROR_CODES tells the library how many codes the array may receive. Health and error
    // codes are both required, so nothing is printed unless the two queries succeed.
    ret = vcmi_get_device_errorcode_v2(ctx->card_id, ctx->chip_id, &record->error_count, record->error_codes,
                                       NPU_MAX_ERROR_CODES);
    if (ret != VCMI_OK) {
        return NPU_QUERY_FAILED("vcmi_get_device_errorcode_v2", ret);
    }
    print_diagnosis_info(ctx->card_id, ctx->chip_id, record.get());
    return NPU_OK;
}

int show_zentra_chip_memory_info(npu_cmd_context *ctx)
{
    const int card = ctx->card_id;
    const int chip = ctx->chip_id;
    auto record = NewRecord<npu_chip_memory_record>();
    if (!record) {
        std::puts("Failed to malloc memory info memory.");
        return NPU_ERR_MEMORY;
    }
    int ret = vcmi_get_device_memory_info_v3(card, chip, &record->memory);
    // Not supported is tolerated on egret and crane chips, whose memory is described by the HBM
    // part further down. On other chips it is a failure like the rest.
    if (ret != VCMI_OK && !(ret == VCMI_ERR_NOT_SUPPORT && npu_chip_is_egret_or_crane())) {
        return NPU_QUERY_FAILED("vcmi_get_device_memory_info_v3", ret);
    }
    // Kept in its own variable because ret is reused, while the branch for chips without HBM still
    // has to know whether the DDR clock was supported.
    const int ddrClock = vcmi_get_device_frequency(card, chip, kClockDdr, &record->ddr_clock);
    if (!Accepted(ddrClock)) {
        return NPU_QUERY_FAILED("vcmi_get_device_frequency of DDR", ddrClock);
    }
    if (npu_chip_is_hbm_class()) {
        ret = vcmi_get_device_hbm_info(card, chip, &record->hbm);
        // The clock is asked only after the HBM record was read, so the check below handles the
        // failure of either call.
        if (ret == VCMI_OK) {
            ret = vcmi_get_device_frequency(card, chip, kClockHbm, &record->hbm_clock);
        }
        if (ret != VCMI_OK) {
            // The macro logs the library code and yields the converted one. It is stored because
            // it is used twice; invoking the macro again would log the failure a second time.
            int converted = NPU_QUERY_FAILED("vcmi_get_device_hbm_info or HBM frequency", ret);
            NPU_LOG_ERR("get_zentra_heron_hbm_info failed. err is %d", converted);
            return converted;
        }
        if (npu_chip_is_egret_or_crane()) {
            ret = vcmi_get_device_hbm_product_info(card, chip, &record->hbm_manufacturer_id);
            if (ret != VCMI_OK) {
                NPU_LOG_ERR("vcmi_get_device_hbm_product_info failed. err is %d", ret);
                // The manufacturer is optional: a failure stores 255 in place of an id, and the
                // memory information is still shown.
                record->hbm_manufacturer_id = 255;
            }
        }
    } else if (ddrClock == VCMI_ERR_NOT_SUPPORT) {
        // Without a DDR clock there is nothing to show; the caller reports
        // the library's own code.
        return VCMI_ERR_NOT_SUPPORT;
    }
    print_memory_info(card, chip, record.get());
    return NPU_OK;
}

int show_zentra_chip_flash_info(npu_cmd_context *ctx)
{
    auto record = NewRecord<npu_chip_flash_record>();
    if (!record) {
        std::puts("Failed to alloc flash memory.");
        return NPU_ERR_MEMORY;
    }
    // Written straight into the record, so the printer receives the count as the library reported
    // it.
    int ret = vcmi_get_device_flash_count(ctx->card_id, ctx->chip_id, &record->flash_count);
    if (ret != VCMI_OK) {
        return NPU_QUERY_FAILED("vcmi_get_device_flash_count", ret);
    }
    // The record holds NPU_MAX_FLASH_NUM parts; a larger count is shown as
    // it is, but only that many parts are read.
    const unsigned int count = record->flash_count < NPU_MAX_FLASH_NUM ? record->flash_count : NPU_MAX_FLASH_NUM;
    // One unreadable part ends the handler before anything is printed. With a count of 0 the loop
    // is skipped and the printer gets a record without parts.
    for (unsigned int i = 0; i < count; ++i) {
        ret = vcmi_get_device_flash_info_v2(ctx->card_id, ctx->chip_id, i, &record->flash[i]);
        if (ret != VCMI_OK) {
            return NPU_QUERY_FAILED("vcmi_get_device_flash_info_v2", ret);
        }
    }
    print_flash_info(record.get());
    return NPU_OK;
}

int show_zentra_chip_usages_info(npu_cmd_context *ctx)
{
    const int card = ctx->card_id;
    const int chip = ctx->chip_id;
    // Checked before the allocation and the queries, so a refused environment costs no device
    // access.
    if (SocBoardInContainer()) {
        return NPU_ERR_NOT_SUPPORT;
    }
    auto record = NewRecord<npu_chip_usages_record>();
    if (!record) {
        std::puts("Failed to alloc usages info memory.");
        return NPU_ERR_MEMORY;
    }
    int ret = GetChipMemoryUsagesInfo(card, chip, record.get());
    if (ret != NPU_OK) {
        return ret;
    }
    // Heron chips get both the DDR values collected above and the HBM values; egret and crane
    // chips get HBM only.
    if (npu_chip_is_hbm_class()) {
        ret = npu_get_hbm_info(card, chip, &record->hbm, &record->hbm_usage);
        if (ret != NPU_OK) {
            NPU_LOG_ERR("npu_get_hbm_info failed. err is %d", ret);
            return ret;
        }
        // The HBM record carries the bandwidth rate; shown with the usages.
        record->hbm_bandwidth_usage = record->hbm.bandwith_util_rate;
    }
    // Comes last and logs its own failure, so the code is passed on as it is. Memory figures
    // already collected are not printed when a usage getter fails.
    ret = GetChipUsages(card, chip, record.get());
    if (ret != NPU_OK) {
        return ret;
    }
    print_usage_info(record.get());
    return NPU_OK;
}

int show_zentra_chip_ecc_info(npu_cmd_context *ctx)
{
    if (SocBoardInContainer()) {
        return NPU_ERR_NOT_SUPPORT;
    }
    // DDR is printed before HBM is asked. A DDR failure therefore ends the handler without HBM
    // output, while an HBM failure leaves the DDR lines on the screen.
    int ret = ShowDdrEccInfo(ctx->card_id, ctx->chip_id);
    if (ret != NPU_OK) {
        return ret;
    }
    return ShowHbmEccInfo(ctx->card_id, ctx->chip_id);
}

int show_zentra_chip_pcie_error_info(npu_cmd_context *ctx)
{
    npu_pcie_link_errors record;
    std::memset(&record, 0, sizeof(record));
    // Gives the library the capacity of the record, which is filled in place, so it has to be set
    // before the call.
    unsigned int size = sizeof(record);
    int ret = vcmi_get_device_info(ctx->card_id, ctx->chip_id, kPcieLinkMainCmd, kPcieLinkSubCmd, &record, &size);
    if (ret != VCMI_OK) {
        return NPU_QUERY_FAILED("vcmi_get_device_info", ret);
    }
    print_chip_pcie_error_info(&record);
    return NPU_OK;
}

int show_zentra_chip_err_count_info(npu_cmd_context *ctx)
{
    // The general check comes first and its code is returned unchanged; the code below only
    // chooses between the two sources of counters.
    int ret = npu_check_err_count_support(ctx);
    if (ret != NPU_OK) {
        return ret;
    }
    if (npu_is_card_board() && (npu_chip_is(NPU_CHIP_LARK) || npu_chip_is(NPU_CHIP_FINCH))) {
        // Twelve 32-bit words give the 48 bytes the library fills through the cast. The printer
        // reads the same buffer as plain words, so buffer, structure and word count have to be
        // changed together.
        uint32_t words[kPcieErrorWords] = {0};
        ret = vcmi_get_device_pcie_error_cnt(ctx->card_id, ctx->chip_id,
                                             reinterpret_cast<struct vsmi_pcie_err_rate *>(words));
        if (ret != VCMI_OK) {
            return NPU_QUERY_FAILED("vcmi_get_device_pcie_error_cnt", ret);
        }
        print_chip_err_count_info(words, kPcieErrorWords);
        return NPU_OK;
    }
    // Crane chips qualify only on the board that npu_is_crane_board_21 recognises; egret chips
    // need no board check. A lark or finch chip outside a card board ends up here too and is
    // refused.
    const bool served = npu_chip_is(NPU_CHIP_EGRET) || (npu_chip_is(NPU_CHIP_CRANE) && npu_is_crane_board_21(ctx->card_id));
    // The split mode is queried only for chips that are served. Any answer other than 0 refuses
    // the request, so an error code from this check does so too.
    if (!served || vcmi_check_chip_is_in_split_mode(ctx->card_id) != 0) {
        return NPU_ERR_NOT_SUPPORT;
    }
    return show_zentra_chip_pcie_error_info(ctx);
}

int show_zentra_chip_sensor_info(npu_cmd_context *ctx)
{
    struct SensorRow {
        unsigned int id;
        const char *label;
    };
    // The order matters: finch chips are asked for the first row alone, so the SoC temperature has
    // to stay on top.
    static const SensorRow kSensors[] = {
        {11, "Soc Max Temperature (C)"},
        {12, "SFP Temperature (C)"},
        {13, "NDIE Temperature (C)"},
        {14, "HBM Temperature (C)"},
    };
    if (npu_chip_is(NPU_CHIP_LARK)) {
        return NPU_ERR_NOT_SUPPORT;
    }
    const size_t rows = npu_chip_is(NPU_CHIP_FINCH) ? 1 : sizeof(kSensors) / sizeof(kSensors[0]);
    int ret = VCMI_OK;
    for (size_t i = 0; i < rows; ++i) {
        // The driver may answer more than the union holds.
        union {
            // The byte array enlarges the union to at least 64 bytes, giving the driver that much
            // room even if the reply type is smaller. The printer still sees only the reply view.
            union vsmi_sensor_reply reply;
            unsigned char bytes[kSensorReplyLen];
        } result;
        std::memset(&result, 0, sizeof(result));
        ret = vcmi_get_device_sensor_info(ctx->card_id, ctx->chip_id, kSensors[i].id, &result.reply);
        if (ret != VCMI_OK) {
            NPU_LOG_ERR("vcmi_get_device_sensor_info sensor %u failed. err is %d", kSensors[i].id, ret);
            // A failed sensor is logged and passed over, so the sensors after it are still shown.
            continue;
        }
        // The last argument is true for sensor 14 on heron chips only; other combinations pass
        // false.
        print_chip_sensor(kSensors[i].label, &result.reply, kSensors[i].id == 14 && npu_chip_is(NPU_CHIP_HERON));
    }
    return npu_convert_vcmi_errcode(ret);
}

int show_zentra_chip_sys_time_info(npu_cmd_context *ctx)
{
    if (npu_chip_is(NPU_CHIP_LARK)) {
        return NPU_ERR_NOT_SUPPORT;
    }
    unsigned int seconds = 0;
    int ret = vcmi_get_device_system_time(ctx->card_id, ctx->chip_id, &seconds);
    if (ret != VCMI_OK) {
        return NPU_QUERY_FAILED("vcmi_get_device_system_time", ret);
    }
    // localtime_r needs a pointer to time_t, whose width may differ from the 32-bit seconds, so
    // the value is converted into a variable of its own first.
    const time_t when = static_cast<time_t>(seconds);
    struct tm local;
    char text[64] = {0};
    // The time is shown in the time zone of the host running the tool. asctime_r needs at least 26
    // bytes, which text provides, and ends its result with a newline.
    if (localtime_r(&when, &local) == nullptr || asctime_r(&local, text) == nullptr) {
        NPU_LOG_ERR("ptr is NULL.");
        return NPU_ERR_INTERNAL;
    }
    print_chip_system_time(text);
    return NPU_OK;
}

int show_zentra_chip_product_info(npu_cmd_context *ctx)
{
    // -1 marks a card id that was not given; it is refused with a hint before the library is
    // asked.
    if (ctx->card_id == -1) {
        std::puts("Must input parameter of card id.");
        return NPU_ERR_PARAM;
    }
    char product[kProductTextLen] = {0};
    int ret = vcmi_get_product_type(ctx->card_id, ctx->chip_id, product, sizeof(product));
    if (ret != VCMI_OK) {
        return NPU_QUERY_FAILED("vcmi_get_product_type", ret);
    }
    // Ensures a terminator even if the library fills the whole buffer; a text of 64 characters
    // would then lose its last one.
    product[sizeof(product) - 1] = '\0';
    print_chip_product_type(product);
    return NPU_OK;
}

int show_zentra_chip_health_state(npu_cmd_context *ctx)
{
    vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
    // The type is fetched first because the MCU case below depends on it; without it the handler
    // stops before asking for the health.
    if (npu_chip_device_type(ctx->card_id, ctx->chip_id, &type) != VCMI_OK) {
        return NPU_ERR_INTERNAL;
    }
    char health[NPU_HEALTH_TEXT_LEN] = {0};
    int ret = npu_get_chip_heath_state(ctx->card_id, ctx->chip_id, health, sizeof(health));
    if (ret != NPU_OK) {
        return ret;
    }
    // Replaces the text only after the health query succeeded, so a failing MCU query is still
    // reported as a failure and not as "NA". The virtualisation check runs for MCUs alone, and
    // just the answer 1 counts.
    if (type == VCMI_DEVICE_TYPE_MCU && vcmi_check_vnpu_in_docker_or_virtual(ctx->card_id) == 1) {
        (void)strcpy_s(health, sizeof(health), "NA");
    }
    print_chip_health_line(health);
    return NPU_OK;
}
