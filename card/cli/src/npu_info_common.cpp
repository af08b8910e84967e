// Info types of the whole system (level 4): the vNPU mode and its recovery
// switch, the PKCS switch, the fan's mode and duty ratio from /dev/pwm, and
// the interconnect bandwidth sample of one chip.
#include <cstdio>
#include <cstring>

#include "npu_chip_handler_support.h"
#include "npu_chip_info.h"
#include "npu_info_common.h"
#include "npu_pwm.h"

namespace {

constexpr char kLogUnit[] = "npu_info";

// Main command that show_pkcs_enable_info passes to vcmi_get_device_info; the answer to it fits
// the one-byte buffer there.
constexpr unsigned int kPkcsMainCmd = 53;
// Last link number printed, inclusive: a first link of 1 gives the rows 1 to 7.
constexpr int kLastLink = 7;

}  // namespace

int show_zentra_vnpu_mode(npu_cmd_context *)
{
    unsigned int mode = 0;
    int ret = vcmi_get_vdevice_mode(&mode);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("vcmi_get_vdevice_mode failed. err is %d", ret);
        return npu_convert_vcmi_errcode(ret);
    }
    // Rejecting everything above 1 here is what lets the ternary below treat "not 0" as VM.
    if (mode > 1) {
        NPU_LOG_ERR("mode %u is invalid.", mode);
        return NPU_ERR_QUERY;
    }
    std::printf("\t%-30s : %s\n", "vnpu-mode", mode == 0 ? "docker" : "VM");
    return NPU_OK;
}

int show_vnpu_cfg_recover_state(npu_cmd_context *ctx)
{
    // Finch skips this check and goes on to the query even inside a VM. On the other chips the
    // refusal counts as a handled answer, so NPU_OK is returned.
    if (!npu_chip_is(NPU_CHIP_FINCH) && npu_is_in_vm()) {
        std::puts("This command cannot be executed on a VM or container.");
        return NPU_OK;
    }
    unsigned int mode = 0;
    int ret = vcmi_get_vnpu_config_recover_mode(&mode);
    if (ret == VCMI_OK) {
        std::printf("\t%-30s : %s\n", "VNPU config recover mode", mode != 0 ? "Enable" : "Disable");
        return NPU_OK;
    }
    // The log entry is written for every failure, but two codes are then explained on the console
    // and end with NPU_OK. The remaining ones reach the caller as a converted error.
    NPU_LOG_ERR("vcmi_get_vnpu_config_recover_mode failed. err is %d", ret);
    if (ret == VCMI_ERR_NOT_SUPPORT) {
        std::printf("NPU is working in SMP mode, does not support querying %s\n", ctx->type_name);
        return NPU_OK;
    }
    if (ret == VCMI_ERR_NO_PERMISSION) {
        std::printf("This device does not support querying %s.\n", ctx->type_name);
        return NPU_OK;
    }
    return npu_convert_vcmi_errcode(ret);
}

int show_pkcs_enable_info(npu_cmd_context *)
{
    unsigned char value = 0;
    unsigned int size = sizeof(value);
    // The switch is read through card 0, chip 0, whatever the command line named. The size goes in
    // by pointer, so it must hold the buffer length before the call.
    int ret = vcmi_get_device_info(0, 0, kPkcsMainCmd, 0, &value, &size);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("vcmi_get_device_info failed. err is %d", ret);
        return npu_convert_vcmi_errcode(ret);
    }
    if (value > 2) {
        NPU_LOG_ERR("buf %d is invalid.", value);
        return NPU_ERR_QUERY;
    }
    std::printf("\t%-30s : %s\n", "Pkcs-enable Status", value == 0 ? "Enable" : "Disable");
    return NPU_OK;
}

int show_pwm_mode(npu_cmd_context *)
{
    uint32_t mode = 0;
    // The pwm helpers are compared with NPU_OK, so their code is returned as it is, without the
    // vcmi conversion used elsewhere.
    int ret = query_pwm_mode(&mode);
    if (ret != NPU_OK) {
        NPU_LOG_ERR("Get pwm mode failed. err is %d", ret);
        return ret;
    }
    if (mode > 1) {
        NPU_LOG_ERR("pwm mode is invalid.");
        return NPU_ERR_PARAM;
    }
    std::printf("\t%-30s : %s\n", "pwm-mode", mode == 0 ? "manual" : "auto");
    return NPU_OK;
}

int show_pwm_duty_ratio(npu_cmd_context *)
{
    uint32_t ratio = 0;
    int ret = get_pwm_duty_ratio(&ratio);
    if (ret != NPU_OK) {
        return ret;
    }
    std::printf("\t%-30s : %u\n", "pwm-duty-ratio(%)", ratio);
    return NPU_OK;
}

int show_qccs_bandwidth_info(npu_cmd_context *ctx)
{
    if (ctx->card_id == -1 || ctx->chip_id == -1) {
        std::printf("\nThis command must input card id and chip id.\n");
        return NPU_ERR_PARAM;
    }
    // The profiling time has no default: a value left unset ends the command before the library is
    // asked.
    if (ctx->time_value == NPU_UNSET_U32) {
        std::printf("\nThis command must input profiling_time(1-1000, ms).\n");
        return NPU_ERR_PARAM;
    }
    // The same record carries the request and the answer: it is cleared, given the sampling time,
    // then filled with the bandwidths. The time must be set after the memset, which would
    // otherwise wipe it.
    struct vcmi_qccs_bandwidth_info record;
    std::memset(&record, 0, sizeof(record));
    record.profiling_time = ctx->time_value;
    int ret = vcmi_get_qccs_link_bandwidth_info(ctx->card_id, ctx->chip_id, &record);
    if (ret != VCMI_OK) {
        return npu_convert_vcmi_errcode(ret);
    }
    std::printf("%-30s %-30s %-30s\n", "qccs link", "tx_bandwidth(GB/S)", "rx_bandwidth(GB/S)");
    // The first link depends on the environment. A result of 0 or less suppresses the rows per
    // link, yet the total line below still appears.
    const int first = get_env_offset_info(ctx);
    for (int link = first; first > 0 && link <= kLastLink; ++link) {
        std::printf("%-35d %-30.6f %-30.6f\n", link, record.tx_bw[link], record.rx_bw[link]);
    }
    std::printf("%-35s %-30.6f %-30.6f\n", "total", record.total_tx_bw, record.total_rx_bw);
    return NPU_OK;
}
