// System-wide set handlers: vNPU mode, key management service, vNPU
// configuration recovery, PKCS, fan PWM mode and duty ratio.
#include <cstdio>
#include <cstring>

#include "npu_common.h"
#include "npu_errcode.h"
#include "npu_log.h"
#include "npu_pwm.h"
#include "npu_set_handlers.h"
#include "npu_set_print.h"
#include "vcmi.h"

namespace {

// Applies settings that belong to the whole system, not to a chosen card. Most handlers fetch the
// number given by the user through npu_require_set_value, pass it to the vcmi library or the fan
// control calls, then log and print the outcome; key management takes a word instead and runs a
// script. Library errors are matched against a few known codes to pick a message before being
// converted to the tool's own codes. The two fan handlers are linked: both record their result
// through save_usr_pwm_set, and the duty ratio is accepted only outside auto mode.
constexpr char kLogUnit[] = "npu_set";
// These are raw library codes, so they must be compared with ret before npu_convert_vcmi_errcode
// is applied to it.
constexpr int kLibNotSupport = -8255;
constexpr int kLibNoPermission = -8002;
constexpr int kLibConflict = -8020;
constexpr unsigned int kPkcsCmd = 53;

}  // namespace

int set_vdevice_mode(npu_cmd_context *ctx)
{
    int ret = npu_require_set_value(ctx);
    if (ret != NPU_OK) {
        return ret;
    }
    const unsigned int mode = static_cast<unsigned int>(ctx->set_value);
    ret = vcmi_set_vdevice_mode(mode);
    if (ret == VCMI_OK) {
        NPU_LOG_OP("set vnpu mode success. mode=%d", ctx->set_value);
        npu_print_status(true);
        std::printf("\t%-30s : Set vnpu %s mode success\n", "Message", mode == 0 ? "docker" : "vm");
        return NPU_OK;
    }
    // The branches only choose what is logged and printed. All of them go on to the conversion
    // below, so a refusal that has been explained to the user still returns an error code.
    if (ret == kLibNotSupport) {
        NPU_LOG_OP("This device does not support setting %s. mode=%d", ctx->type_name, ctx->set_value);
        npu_print_set_not_support(ctx);
    } else if (ret == kLibConflict) {
        NPU_LOG_OP("can not setting %s. mode=%d, because has other vnpu", ctx->type_name, ctx->set_value);
        npu_print_status(false);
        npu_print_message("The vNPU(s) in another mode already exist. Destroy them before switching the mode");
    } else {
        NPU_LOG_OP("vcmi_set_vdevice_mode failed. ret=%d", ret);
        std::puts("set vnpu mode failed.");
    }
    return npu_convert_vcmi_errcode(ret);
}

// Accepts exactly start or stop, finds the script's path, then runs it. The word is checked before
// the path is looked up, so a bad -s never gets as far as the script.
int set_key_manage_status(npu_cmd_context *ctx)
{
    if (ctx->sdata[0] == '\0') {
        NPU_LOG_OP("Set %s without -s. ", ctx->type_name);
        return NPU_ERR_PARAM;
    }
    // The match is exact and case-sensitive: "Start" is neither word and is refused.
    const bool start = std::strcmp(ctx->sdata, "start") == 0;
    if (!start && std::strcmp(ctx->sdata, "stop") != 0) {
        NPU_LOG_OP("Set %s with wrong parameter:%s. ", ctx->type_name, ctx->sdata);
        std::puts("Error parameter of -s");
        return NPU_ERR_PARAM;
    }
    char script[NPU_REAL_PATH_LEN] = {0};
    int ret = npu_get_key_manage_path(script, sizeof(script));
    if (ret != NPU_OK) {
        NPU_LOG_ERR("npu_get_key_manage_path failed. err is %d.", ret);
        NPU_LOG_OP("Set %s %s fail.", ctx->type_name, ctx->sdata);
        npu_print_status(false);
        std::printf("\t%-30s : Failed to set %s %s\n", "Message", ctx->type_name, ctx->sdata);
        return ret;
    }
    // The driver's script is run directly with its two words, never through
    // a shell.
    char keyagent[] = "keyagent";
    char enable[] = "enable";
    char disable[] = "disable";
    // For start the arguments are the script path, keyagent and enable; for stop the last word is
    // disable. The closing nullptr marks the end of the list.
    char *const argv[] = {script, keyagent, start ? enable : disable, nullptr};
    const bool ok = npu_run_silent(argv) == 0;
    npu_print_status(ok);
    if (ok) {
        std::printf("\t%-30s : Set %s %s successfully\n", "Message", ctx->type_name, ctx->sdata);
    } else {
        std::printf("\t%-30s : Failed to set %s %s\n", "Message", ctx->type_name, ctx->sdata);
    }
    NPU_LOG_OP("Set %s %s %s.", ctx->type_name, ctx->sdata, ok ? "success" : "fail");
    return NPU_OK;
}

int npu_set_vnpu_cfg_recover_state(npu_cmd_context *ctx)
{
    // Finch chips are exempt from this limit, and the && means the VM query is not even made for
    // them. The refusal is printed and counts as handled, so NPU_OK is returned.
    if (npu_get_chip_type_class() != NPU_CHIP_FINCH && npu_is_in_vm() != 0) {
        std::puts("This command cannot be executed on a VM or container.");
        return NPU_OK;
    }
    int ret = npu_require_set_value(ctx);
    if (ret != NPU_OK) {
        return ret;
    }
    ret = vcmi_set_vnpu_config_recover_mode(static_cast<unsigned int>(ctx->set_value));
    if (ret != VCMI_OK) {
        NPU_LOG_OP("vcmi_set_vnpu_config_recover_mode failed. ret %d", ret);
        // Two codes have a message of their own and end with NPU_OK once it is printed. Any other
        // code is only logged here and goes back converted, which leaves the caller to deal with
        // it.
        if (ret == kLibNotSupport) {
            std::printf("NPU is working in SMP mode, does not support setting %s\n", ctx->type_name);
            return NPU_OK;
        }
        if (ret == kLibNoPermission) {
            npu_print_set_not_support(ctx);
            return NPU_OK;
        }
        return npu_convert_vcmi_errcode(ret);
    }
    // Here 1 means enable, the opposite of set_pkcs_enable, where 0 does.
    const bool enable = ctx->set_value == 1;
    NPU_LOG_OP("set vnpu config recover %s success.", enable ? "enable" : "disable");
    npu_print_status(true);
    std::printf("\t%-30s : The VNPU config recover mode %s is set successfully.\n", "Message",
                enable ? "Enable" : "Disable");
    return NPU_OK;
}

int set_pkcs_enable(npu_cmd_context *ctx)
{
    int ret = npu_require_set_value(ctx);
    if (ret != NPU_OK) {
        return ret;
    }
    // The value travels as a single byte, so this type and the length of 1 in the call below have
    // to change together.
    const unsigned char value = static_cast<unsigned char>(ctx->set_value);
    // The first two arguments are card and chip. The setting takes neither from the user, so it is
    // always sent to card 0, chip 0.
    ret = vcmi_set_device_info(0, 0, kPkcsCmd, 0, &value, 1);
    if (ret == kLibNotSupport) {
        NPU_LOG_OP("This device does not support setting %s. value=%d", ctx->type_name, ctx->set_value);
        npu_print_set_not_support(ctx);
        return npu_convert_vcmi_errcode(ret);
    }
    if (ret != VCMI_OK) {
        NPU_LOG_OP("vcmi_set_device_info failed. ret=%d", ret);
        npu_print_status(false);
        npu_print_message("The pkcs-enable is set failed");
        return npu_convert_vcmi_errcode(ret);
    }
    NPU_LOG_OP("set pkcs-enable success. value=%d", ctx->set_value);
    // Zero is the enabling value for this setting, so the warning belongs to 0 and not to 1. The
    // message below uses the same mapping.
    if (ctx->set_value == 0) {
        std::puts("[WARNING]: Enabling pkcs will raise safety risks.");
    }
    npu_print_status(true);
    std::printf("\t%-30s : The pkcs %s is set successfully\n", "Message", ctx->set_value == 0 ? "Enable" : "Disable");
    return NPU_OK;
}

// The fan is switched first and the choice recorded second. If recording fails, the new mode is
// already in force, yet the error is returned and no success is printed.
int set_pwm_mode(npu_cmd_context *ctx)
{
    int ret = npu_require_set_value(ctx);
    if (ret != NPU_OK) {
        return ret;
    }
    ret = ioctl_set_pwm_mode(ctx->set_value);
    if (ret != NPU_OK) {
        std::puts("Set pwm mode failed.");
        return ret;
    }
    const bool autoMode = ctx->set_value == NPU_PWM_MODE_AUTO;
    // The mode is recorded as one of two special values, through the same function that
    // set_pwm_duty_ratio uses for a plain ratio.
    ret = save_usr_pwm_set(autoMode ? NPU_PWM_SAVED_AUTO : NPU_PWM_SAVED_CURRENT);
    if (ret != NPU_OK) {
        return ret;
    }
    NPU_LOG_OP("set pwm mode success. mode=%d", ctx->set_value);
    npu_print_status(true);
    std::printf("\t%-30s : Set pwm %s mode success\n", "Message", autoMode ? "auto" : "manual");
    return NPU_OK;
}

int set_pwm_duty_ratio(npu_cmd_context *ctx)
{
    int ret = npu_require_set_value(ctx);
    if (ret != NPU_OK) {
        return ret;
    }
    // The mode is read from the device on each call, because a ratio may be set only under manual
    // control. A failed query ends the handler before anything is changed.
    uint32_t mode = 0;
    ret = query_pwm_mode(&mode);
    if (ret != NPU_OK) {
        NPU_LOG_ERR("Get pwm mode failed. err is %d", ret);
        return ret;
    }
    if (mode == NPU_PWM_MODE_AUTO) {
        std::puts("Setting duty ratio is not allowed in the current auto mode.");
        return NPU_ERR_INTERNAL;
    }
    const uint32_t ratio = static_cast<uint32_t>(ctx->set_value);
    ret = ioctl_set_pwm_duty_ratio(ratio);
    if (ret != NPU_OK) {
        std::puts("Set pwm duty ratio failed.");
        return ret;
    }
    // Recorded only after the fan has accepted the ratio, so a refused value is not kept. With 60,
    // the fan gets 60 first and then 60 is saved; if the save fails, the fan keeps the new ratio
    // and the error is returned without a success message.
    ret = save_usr_pwm_set(ratio);
    if (ret == NPU_OK) {
        NPU_LOG_OP("set pwm duty ratio success. duty_ratio=%d", ctx->set_value);
        npu_print_status(true);
        std::printf("\t%-30s : Set pwm duty ratio %d success\n", "Message", ctx->set_value);
    }
    return ret;
}
