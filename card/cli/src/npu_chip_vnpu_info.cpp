// The chip's vNPUs: info-vnpu (free and total resources, one row per vNPU)
// and vnpu-svm (the asynchronous copy length), with the checks that say
// whether vNPUs may be asked about or set on this system.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "npu_chip_handler_support.h"
#include "npu_chip_info.h"
#include "npu_device_metrics.h"
#include "npu_info_printers.h"
#include "npu_vnpu_records.h"

namespace {

constexpr char kLogUnit[] = "npu_info";

constexpr unsigned int kVnpuMainCmd = 52;
constexpr unsigned int kVnpuTotalSub = 1;
constexpr unsigned int kVnpuFreeSub = 2;
constexpr unsigned int kSvmMainCmd = 51;
constexpr unsigned int kSvmSubCmd = 1;
// Room for exactly one uint64_t, which show_zentra_vnpu_svm_info reads at offset 0.
constexpr unsigned int kSvmLen = 8;
// Environment flags of the library: a container on a physical machine, a
// container inside a virtual machine.
constexpr int kEnvContainer = 3;
constexpr int kEnvVmContainer = 6;

const char kVmOrContainer[] = "This command cannot be executed on a VM or container.";

// Clears the record before asking, so bytes the library does not write read as zero. The raw
// library code is returned; ShowVnpuTables logs it first and converts it afterwards.
int ReadResource(const npu_cmd_context *ctx, unsigned int sub, unsigned char *record, unsigned int len)
{
    std::memset(record, 0, len);
    unsigned int size = len;
    return vcmi_get_device_info(ctx->card_id, ctx->chip_id, kVnpuMainCmd, sub, record, &size);
}

// Both variants of the chip kinds: the two resource records, then the
// tables. `kind` names the variant in the log.
int ShowVnpuTables(const npu_cmd_context *ctx, const char *kind)
{
    unsigned char total[NPU_VNPU_TOTAL_LEN];
    unsigned char free[NPU_VNPU_FREE_LEN];
    // Both records are fetched before anything is printed, so a failed read of the free resources
    // does not leave half a table on the screen.
    int ret = ReadResource(ctx, kVnpuTotalSub, total, sizeof(total));
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("%s: get total resource failed. ret is %d", kind, ret);
        return npu_convert_vcmi_errcode(ret);
    }
    ret = ReadResource(ctx, kVnpuFreeSub, free, sizeof(free));
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("%s: get free resource failed. ret is %d", kind, ret);
        return npu_convert_vcmi_errcode(ret);
    }
    // The total record starts with the vNPU count. It comes from the device, so it is capped
    // before it serves as a loop bound: a larger value would run past ids and read beyond the id
    // list in the record.
    uint32_t count = npu_record_field<uint32_t>(total, sizeof(total), 0);
    if (count > NPU_VNPU_MAX_IDS) {
        NPU_LOG_ERR("%s: vnpu count %u is above %d; the rest is not shown.", kind, count, NPU_VNPU_MAX_IDS);
        count = NPU_VNPU_MAX_IDS;
    }
    uint32_t ids[NPU_VNPU_MAX_IDS] = {0};
    for (uint32_t i = 0; i < count; ++i) {
        // The ids are packed 32-bit values, so entry 3 is read 12 bytes after NPU_VNPU_IDS_AT.
        ids[i] = npu_record_field<uint32_t>(total, sizeof(total), NPU_VNPU_IDS_AT + i * sizeof(uint32_t));
    }
    // Both printers get the capped count, which matches the number of ids filled above.
    printf_vnpu_static_info(count, free, total);
    printf_each_vnpu_info(ctx->card_id, ctx->chip_id, ids, count);
    return NPU_OK;
}

}  // namespace

int show_zentra_vnpu_info_for_finch_heron(npu_cmd_context *ctx)
{
    return ShowVnpuTables(ctx, "finch_heron");
}

int show_zentra_vnpu_info_for_egret(npu_cmd_context *ctx)
{
    return ShowVnpuTables(ctx, "egret");
}

void npu_vnpu_mem_total_round(uint64_t *gigabytes)
{
    if (!npu_chip_is(NPU_CHIP_EGRET)) {
        return;
    }
    // On Egret 0 and 20 become 32, 48 becomes 64, and exactly 32 or anything from 64 up stays as
    // it is. Other chips returned above with their value untouched.
    if (*gigabytes < 32) {
        *gigabytes = 32;
    } else if (*gigabytes > 32 && *gigabytes < 64) {
        *gigabytes = 64;
    }
}

// The chip argument is ignored: chip 0 answers for the whole card.
int npu_check_not_virtual_chip(int card, int)
{
    struct vcmi_chip_info info;
    std::memset(&info, 0, sizeof(info));
    int ret = vcmi_get_device_chip_info(card, 0, &info);
    if (ret != VCMI_OK) {
        return NPU_QUERY_FAILED("vcmi_get_device_chip_info", ret);
    }
    // The length is bounded by the array, so a name that fills chip_name without a terminator is
    // still read within it.
    const size_t len = strnlen(reinterpret_cast<const char *>(info.chip_name), sizeof(info.chip_name));
    const std::string_view name(reinterpret_cast<const char *>(info.chip_name), len);
    // The match is case-sensitive and may sit anywhere in the name, so "xvir2" is refused while
    // "VIR" passes.
    return name.find("vir") == std::string_view::npos ? NPU_OK : NPU_ERR_NOT_SUPPORT;
}

int npu_check_vnpu_query_allowed(const npu_cmd_context *ctx)
{
    int flag = 0;
    int ret = vcmi_get_environment_flag(&flag);
    if (ret != VCMI_OK) {
        return NPU_QUERY_FAILED("vcmi_get_environment_flag", ret);
    }
    const bool vm = npu_is_in_vm() != 0;
    // In a virtual machine only Finch passes. Egret is also refused when the environment flag is 3
    // or 6, whereas Heron with flag 3 and no virtual machine goes on to the chip name check.
    if ((!npu_chip_is(NPU_CHIP_FINCH) && vm) ||
        (npu_chip_is(NPU_CHIP_EGRET) && (vm || flag == kEnvContainer || flag == kEnvVmContainer))) {
        std::puts(kVmOrContainer);
        return NPU_ERR_NOT_SUPPORT;
    }
    ret = npu_check_not_virtual_chip(ctx->card_id, ctx->chip_id);
    if (ret != NPU_OK) {
        std::printf("This device does not support querying %s.\n", ctx->type_name);
    }
    return ret;
}

// Looser than the query check: the environment flag is not read, so a container by itself does not
// refuse Egret here. Finch skips the virtual machine test in both checks.
int npu_check_vnpu_set_allowed(const npu_cmd_context *ctx)
{
    if (!npu_chip_is(NPU_CHIP_FINCH) && npu_is_in_vm()) {
        std::puts(kVmOrContainer);
        return NPU_ERR_NOT_SUPPORT;
    }
    int ret = npu_check_not_virtual_chip(ctx->card_id, ctx->chip_id);
    if (ret != NPU_OK) {
        std::printf("This device does not support setting %s.\n", ctx->type_name);
    }
    return ret;
}

int show_zentra_vnpu_info(npu_cmd_context *ctx)
{
    // A refusal counts as an answered command, so the check's code is dropped and the caller sees
    // NPU_OK.
    if (npu_check_vnpu_query_allowed(ctx) != NPU_OK) {
        return NPU_OK;
    }
    // Egret inside a container skips the docker mode check; every other combination must pass it
    // before the tables are read. Both failures below end in NPU_OK after their message.
    if (!(npu_chip_is(NPU_CHIP_EGRET) && npu_is_in_container())) {
        int ret = check_vnpu_docker_mode();
        if (ret == NPU_ERR_NOT_SUPPORT) {
            std::printf("The vnpu is not in docker mode, does not support querying %s.\n", ctx->type_name);
            return NPU_OK;
        }
        if (ret != NPU_OK) {
            std::puts("Failed to get vnpu mode.");
            return NPU_OK;
        }
    }
    // SMP mode ends in NPU_OK with a message, but a failed work mode query returns its code,
    // unlike the docker mode query above.
    int ret = check_vnpu_workmode(ctx);
    if (ret == NPU_ERR_NOT_SUPPORT) {
        std::puts("NPU is working in SMP mode, does not support vnpu query.");
        return NPU_OK;
    }
    if (ret != NPU_OK) {
        std::puts("Failed to get npu work mode.");
        return ret;
    }
    vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
    ret = npu_chip_device_type(ctx->card_id, ctx->chip_id, &type);
    // npu_chip_device_type answers with a library code, hence the comparison with VCMI_OK and the
    // conversion.
    if (ret != VCMI_OK) {
        return npu_convert_vcmi_errcode(ret);
    }
    if (type != VCMI_DEVICE_TYPE_NPU) {
        return NPU_ERR_NOT_SUPPORT;
    }
    // Chip kinds outside these three are turned away only here, after the environment and mode
    // checks have run and possibly printed their own message.
    if (npu_chip_is(NPU_CHIP_FINCH) || npu_chip_is(NPU_CHIP_HERON)) {
        ret = show_zentra_vnpu_info_for_finch_heron(ctx);
    } else if (npu_chip_is(NPU_CHIP_EGRET)) {
        ret = show_zentra_vnpu_info_for_egret(ctx);
    } else {
        return NPU_ERR_NOT_SUPPORT;
    }
    if (ret != NPU_OK) {
        // ShowVnpuTables has already logged the raw library code of a failed read; this line adds
        // the converted tool code.
        NPU_LOG_ERR("show vnpu info failed. ret is %d", ret);
    }
    return ret;
}

// Needs only an NPU device: none of the environment, docker mode or work mode checks of
// show_zentra_vnpu_info apply here.
int show_zentra_vnpu_svm_info(npu_cmd_context *ctx)
{
    vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
    int ret = npu_chip_device_type(ctx->card_id, ctx->chip_id, &type);
    if (ret != VCMI_OK) {
        return npu_convert_vcmi_errcode(ret);
    }
    if (type != VCMI_DEVICE_TYPE_NPU) {
        return NPU_ERR_NOT_SUPPORT;
    }
    unsigned char answer[kSvmLen] = {0};
    unsigned int size = sizeof(answer);
    ret = vcmi_get_device_info(ctx->card_id, ctx->chip_id, kSvmMainCmd, kSvmSubCmd, answer, &size);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("vcmi_get_device_info failed. err is %d", ret);
        // Every library failure of this read becomes NPU_ERR_QUERY; the original code survives
        // only in the log.
        return NPU_ERR_QUERY;
    }
    // The cast matches %lu, since uint64_t is not unsigned long on every platform.
    std::printf("Asynchronous Copy Length: %luBytes\n",
                static_cast<unsigned long>(npu_record_field<uint64_t>(answer, sizeof(answer), 0)));
    return NPU_OK;
}
