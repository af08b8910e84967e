// Info types of the whole system (level 4): the vNPU mode and its recovery
// switch, the PKCS switch, the fan's mode and duty ratio from /dev/pwm, and
// the interconnect bandwidth sample of one chip.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "npu_chip_handler_support.h"
#include "npu_chip_info.h"
#include "npu_info_common.h"
#include "npu_library_gaps.h"
#include "seam/sysroot.h"

namespace {

constexpr char kLogUnit[] = "npu_info";

constexpr char kPwmDevice[] = "/dev/pwm";
constexpr unsigned long kPwmModeRequest = 0x80047002UL;
constexpr unsigned long kPwmDutyRequest = 0x80047000UL;
constexpr uint32_t kPwmChannel = 2;
constexpr unsigned int kPkcsMainCmd = 53;
constexpr int kLastLink = 7;

struct PwmDuty {
    uint32_t channel;
    uint32_t ratio;
};

// The fan device, read-only, through the host-path seam; -1 when it does
// not open (logged).
int OpenPwm()
{
    const std::string path = zentra::SysPath(kPwmDevice);
    int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        NPU_LOG_ERR("open pwm dev failed.");
    }
    return fd;
}

}  // namespace

int show_zentra_vnpu_mode(npu_cmd_context *)
{
    unsigned int mode = 0;
    int ret = vcmi_get_vdevice_mode(&mode);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("vcmi_get_vdevice_mode failed. err is %d", ret);
        return npu_convert_vcmi_errcode(ret);
    }
    if (mode > 1) {
        NPU_LOG_ERR("mode %u is invalid.", mode);
        return NPU_ERR_QUERY;
    }
    std::printf("\t%-30s : %s\n", "vnpu-mode", mode == 0 ? "docker" : "VM");
    return NPU_OK;
}

int show_vnpu_cfg_recover_state(npu_cmd_context *ctx)
{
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

int query_pwm_mode(uint32_t *mode)
{
    int fd = OpenPwm();
    if (fd < 0) {
        return NPU_ERR_FILE;
    }
    int ret = ioctl(fd, kPwmModeRequest, mode);
    close(fd);
    if (ret != 0) {
        NPU_LOG_ERR("ioctl query pwm mode failed. err is %d", ret);
        return NPU_ERR_IOCTL;
    }
    return NPU_OK;
}

int show_pwm_mode(npu_cmd_context *)
{
    uint32_t mode = 0;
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
    int fd = OpenPwm();
    if (fd < 0) {
        return NPU_ERR_FILE;
    }
    PwmDuty duty = {kPwmChannel, 0};
    int ret = ioctl(fd, kPwmDutyRequest, &duty);
    close(fd);
    if (ret != 0) {
        NPU_LOG_ERR("ioctl query pwm duty ratio failed. err is %d", ret);
        return NPU_ERR_IOCTL;
    }
    std::printf("\t%-30s : %u\n", "pwm-duty-ratio(%)", duty.ratio);
    return NPU_OK;
}

int show_qccs_bandwidth_info(npu_cmd_context *ctx)
{
    if (ctx->card_id == -1 || ctx->chip_id == -1) {
        std::printf("\nThis command must input card id and chip id.\n");
        return NPU_ERR_PARAM;
    }
    if (ctx->time_value == NPU_UNSET_U32) {
        std::printf("\nThis command must input profiling_time(1-1000, ms).\n");
        return NPU_ERR_PARAM;
    }
    npu_qccs_bandwidth record;
    std::memset(&record, 0, sizeof(record));
    record.profiling_time = ctx->time_value;
    int ret = npu_lib_get_qccs_link_bandwidth_info(ctx->card_id, ctx->chip_id, &record);
    if (ret != VCMI_OK) {
        return npu_convert_vcmi_errcode(ret);
    }
    std::printf("%-30s %-30s %-30s\n", "qccs link", "tx_bandwidth(GB/S)", "rx_bandwidth(GB/S)");
    const int first = get_env_offset_info(ctx);
    for (int link = first; first > 0 && link <= kLastLink; ++link) {
        std::printf("%-35d %-30.6f %-30.6f\n", link, record.tx[link], record.rx[link]);
    }
    std::printf("%-35s %-30.6f %-30.6f\n", "total", record.total_tx, record.total_rx);
    return NPU_OK;
}
