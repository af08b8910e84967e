// Public vNPU operations: creation and destruction, the vNPU mode (container
// or virtual machine) and the recover mode of the saved vNPU file.
#include "vcmi_config.h"
#include "vcmi_device.h"
#include "vcmi_env.h"
#include "core/vcmi_internal.h"
#include "vcmi_npu.h"
#include "vcmi_vnpu.h"

namespace {

// Checks and carries out vNPU changes. Creation and destruction share a permission gate and an NPU
// type check, then call the NPU layer; on egret chips SR-IOV is enabled before a creation, and
// set_disable_sriov follows a destruction. The container or VM mode is one driver setting
// addressed to all devices: its setter checks the caller, then the chip, the current mode and
// existing vNPUs, and only then writes. The recover mode goes through the vcmi_cfg calls instead,
// with one permission check shared by its reader and writer.
constexpr int kAllDevices = -1;
constexpr int kEnableSub = 255;

// Every value other than VM reads as "docker", so an invalid mode has to be rejected before it is
// named here.
const char *ModeName(unsigned int mode) { return mode == VCMI_VDEVICE_MODE_VM ? "VM" : "docker"; }

// Permission and device type of the two vNPU operations; `name` is the
// public function the audit lines name.
int VnpuGate(const VcmiSite &site, const char *name)
{
    int ret = vcmi_check_set_vnpu_permission();
    if (ret != VCMI_OK) {
        VcmiLogAt(site, VCMI_LOG_LEVEL_OP, "%s call vcmi_check_set_vnpu_permission failed. err is %d", name, ret);
        return ret;
    }
    return VCMI_OK;
}

// Passes only if the type can be read and is NPU. A failed read is logged twice, at ERR with the
// bare error and at OP with the public function's name; a readable but different type gives
// VCMI_ERR_NOT_SUPPORT.
int VnpuType(const VcmiSite &site, const char *name, int cardId, int deviceId)
{
    enum vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
    int ret = vcmi_get_device_type(cardId, deviceId, &type);
    if (ret != VCMI_OK) {
        VcmiLogAt(site, VCMI_LOG_LEVEL_ERR, "vcmi_get_device_type failed. err is %d.", ret);
        VcmiLogAt(site, VCMI_LOG_LEVEL_OP, "%s call vcmi_get_device_type failed. err is %d", name, ret);
        return ret;
    }
    if (type != VCMI_DEVICE_TYPE_NPU) {
        VcmiLogAt(site, VCMI_LOG_LEVEL_OP, "device_type %d is not support.", static_cast<int>(type));
        return VCMI_ERR_NOT_SUPPORT;
    }
    return VCMI_OK;
}

// The card mode condition binds to finch only; server mode is enough on any chip. That is why the
// VM check has to exclude crane separately.
bool FinchPcieOrServer()
{
    return (vcmi_chip_is_finch() && vcmi_is_card_mode()) || vcmi_is_server_mode();
}

// Root on a physical machine, or on egret boards root in a privileged
// container; the vNPU mode's own rule.
int RequireModeSetter(const VcmiSite &site)
{
    if (vcmi_chip_is_egret()) {
        return VcmiRequire(VcmiRule::RootPhysicalOrPrivilegedPlain, site);
    }
    return VcmiRequire(VcmiRule::RootOnPhysicalMachine, site);
}

}  // namespace

extern "C" {

int vcmi_create_vdevice(int card_id, int device_id, const struct vcmi_create_vdev_info *vdev,
                        struct vcmi_vnpu_created *out)
{
    int ret = VnpuGate(VCMI_SITE, "vcmi_create_vdevice");
    if (ret != VCMI_OK) {
        return ret;
    }
    // Both pointers are needed later: `vdev` is read for the log lines and `out` supplies the ids
    // reported on success.
    if (vdev == nullptr || out == nullptr) {
        VCMI_LOG_ERR("vdev or out is NULL.");
        VCMI_LOG_OP("vcmi_create_vdevice parameter vdev or out is NULL.");
        return VCMI_ERR_INVALID_PARA;
    }
    ret = VnpuType(VCMI_SITE, "vcmi_create_vdevice", card_id, device_id);
    if (ret != VCMI_OK) {
        return ret;
    }
    // On egret, SR-IOV has to be on before the vNPU is created; if enabling fails, the call ends
    // here and no creation is attempted.
    if (vcmi_chip_is_egret()) {
        unsigned int on = 1;
        ret = vcmi_set_sriov_cfg(card_id, device_id, &on);
        if (ret != VCMI_OK) {
            VCMI_LOG_ERR("vcmi_set_sriov_cfg enable failed. err is %d.", ret);
            return ret;
        }
    }
    ret = vcmi_npu_create_vdevice(card_id, device_id, vdev, out);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_npu_create_vdevice failed. err is %d.", ret);
        VCMI_LOG_OP("create vnpu failed. card_id = %d, device_id = %d, vdev_id = %u, vfg_id = %u, template_name = %s. "
                    "err is %d",
                    card_id, device_id, vdev->vdev_id, vdev->vfg_id, vdev->template_name, ret);
        return ret;
    }
    // Reports the ids from `out`, the result of the creation, whereas the failure line above can
    // only give the requested ones. The template name comes from the request in both.
    VCMI_LOG_OP("create vnpu success. card_id = %d, device_id = %d, vdev_id = %u, vfg_id = %u, template_name = %s",
                card_id, device_id, out->vdev_id, out->vfg_id, vdev->template_name);
    return VCMI_OK;
}

int vcmi_set_destroy_vdevice(int card_id, int device_id, unsigned int vdev_id)
{
    int ret = VnpuGate(VCMI_SITE, "vcmi_set_destroy_vdevice");
    if (ret == VCMI_OK) {
        ret = VnpuType(VCMI_SITE, "vcmi_set_destroy_vdevice", card_id, device_id);
    }
    if (ret != VCMI_OK) {
        return ret;
    }
    ret = vcmi_npu_destroy_vdevice(card_id, device_id, vdev_id);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_npu_destroy_vdevice failed. err is %d.", ret);
        VCMI_LOG_OP("destroy vnpu failed. card_id = %d, device_id = %d vdev_id = %d.", card_id, device_id,
                    static_cast<int>(vdev_id));
        return ret;
    }
    // The vNPU is already destroyed at this point, so an error from this step does not mean that
    // it still exists. The success line is written only when both steps went through.
    ret = set_disable_sriov(card_id, device_id, VCMI_OK);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("set_disable_sriov failed. ret is %d", ret);
        return ret;
    }
    VCMI_LOG_OP("destroy vnpu success. card_id = %d, device_id = %d vdev_id = %d", card_id, device_id,
                static_cast<int>(vdev_id));
    return VCMI_OK;
}

int vcmi_get_vdevice_mode(unsigned int *mode)
{
    // Reading is ruled separately on finch, where RootPhysicalOrVm applies; other chips use the
    // same rule as the setter. The mode check below calls this function too, so this rule also
    // decides whether the current mode can be compared.
    int ret = vcmi_chip_is_finch() ? VcmiRequire(VcmiRule::RootPhysicalOrVm, VCMI_SITE) : RequireModeSetter(VCMI_SITE);
    if (ret != VCMI_OK) {
        return ret;
    }
    if (mode == nullptr) {
        VCMI_LOG_ERR("mode is NULL");
        return VCMI_ERR_INVALID_PARA;
    }
    // Driver codes are a separate set from the VCMI ones: the raw value goes into the log and the
    // converted one to the caller.
    int drv = vsmi_get_enable(kAllDevices, VSMI_ENABLE_TYPE_VDEV_MODE, kEnableSub, mode);
    if (drv != 0) {
        VCMI_LOG_ERR("vsmi_get_enable failed. ret is %d.", drv);
    }
    return vcmi_vsmi_errcode_convert(drv);
}

// Returns a yes or no, not an error code: 1 if `mode` is already active, otherwise 0. A failed
// read also gives 0, which makes the caller carry on with its full checks instead of stopping.
int vcmi_check_vdevice_set_mode_with_curr(unsigned int mode)
{
    unsigned int current = 0;
    int ret = vcmi_get_vdevice_mode(&current);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_get_vdevice_mode failed. err is %d.", ret);
        return 0;
    }
    if (current != mode) {
        return 0;
    }
    VCMI_LOG_OP("VNPU mode is currently %s mode, no need to set", ModeName(mode));
    return 1;
}

// Decides whether a change to `mode` is allowed and changes nothing itself. Each mode goes through
// chip support, then the comparison with the current mode, then conflicts with existing vNPUs; a
// value that is neither mode gives VCMI_ERR_INVALID_PARA.
int vcmi_check_set_vdevice_mode_parameter(unsigned int mode)
{
    if (mode == VCMI_VDEVICE_MODE_VM) {
        // A crane in server mode passes FinchPcieOrServer, so the second condition is what refuses
        // it.
        if (!FinchPcieOrServer() || vcmi_chip_is_crane()) {
            VCMI_LOG_OP("This device does not support setting vm mode.");
            return VCMI_ERR_NOT_SUPPORT;
        }
        // An unchanged mode skips the work mode and conflict checks, since vNPUs of the active
        // mode are no obstacle to keeping it. The setter sees plain VCMI_OK and still writes the
        // value.
        if (vcmi_check_vdevice_set_mode_with_curr(mode) == 1) {
            return VCMI_OK;
        }
        unsigned char work = VCMI_NPU_WORK_MODE_AMP;
        // Only a successful read that shows another mode refuses; `work` starts as AMP, and a
        // failed read does not block the change.
        if (vcmi_get_npu_work_mode(0, &work) == VCMI_OK && work != VCMI_NPU_WORK_MODE_AMP) {
            VCMI_LOG_OP("The device is not in AMP mode(%d) and does not support setting to VM mode.",
                        static_cast<int>(work));
            return VCMI_ERR_NOT_SUPPORT;
        }
        // VCMI_OK from the find calls means that a vNPU of the other mode was found, so here
        // success is the reason to refuse.
        if (vcmi_find_vnpu_in_docker_mode() == VCMI_OK) {
            VCMI_LOG_OP("The docker vnpu exists and cannot be set VM mode.");
            return VCMI_ERR_CONFLICT;
        }
        return VCMI_OK;
    }
    if (mode == VCMI_VDEVICE_MODE_DOCKER) {
        if (!vcmi_chip_is_finch() && !vcmi_chip_is_heron() && !vcmi_chip_is_egret()) {
            VCMI_LOG_OP("This device does not support setting docker mode.");
            return VCMI_ERR_NOT_SUPPORT;
        }
        if (vcmi_check_vdevice_set_mode_with_curr(mode) == 1) {
            return VCMI_OK;
        }
        if (vcmi_find_vnpu_in_vm_mode() == VCMI_OK) {
            VCMI_LOG_OP("The vm vnpu exists and cannot be set docker mode.");
            return VCMI_ERR_CONFLICT;
        }
        return VCMI_OK;
    }
    VCMI_LOG_ERR("mode is invalid! mode=%d", static_cast<int>(mode));
    return VCMI_ERR_INVALID_PARA;
}

int vcmi_set_vdevice_mode(unsigned int mode)
{
    int ret = RequireModeSetter(VCMI_SITE);
    if (ret == VCMI_OK) {
        ret = vcmi_check_set_vdevice_mode_parameter(mode);
    }
    if (ret != VCMI_OK) {
        return ret;
    }
    // The value is written for all devices at once, which is why no card or device id is taken.
    int drv = vsmi_config_enable(kAllDevices, VSMI_ENABLE_TYPE_VDEV_MODE, kEnableSub, mode);
    if (drv != 0) {
        VCMI_LOG_OP("vsmi_config_enable failed. ret is %d.", drv);
        return vcmi_vsmi_errcode_convert(drv);
    }
    VCMI_LOG_OP("set vnpu mode success. mode = %d", static_cast<int>(mode));
    return VCMI_OK;
}

// Picks the permission rule by chip: heron needs root on a physical machine, finch and egret have
// wider rules of their own, and other chips are refused. `action` only fills the log text.
int vcmi_check_vnpu_config_recover_mode_is_permitted(const char *action)
{
    // A null pointer must not reach the "%s" in the log calls below.
    const char *what = action != nullptr ? action : "";
    int ret = VCMI_OK;
    if (vcmi_chip_is_heron()) {
        ret = VcmiRequire(VcmiRule::RootOnPhysicalMachine, VCMI_SITE);
    } else if (vcmi_chip_is_finch()) {
        ret = VcmiRequire(VcmiRule::RootPhysicalOrVmRecover, VCMI_SITE);
    } else if (vcmi_chip_is_egret()) {
        ret = VcmiRequire(VcmiRule::RootPhysicalOrPrivileged, VCMI_SITE);
    } else {
        VCMI_LOG_OP("This device does not support %s vnpu config recover mode.", what);
        return VCMI_ERR_NOT_SUPPORT;
    }
    if (ret != VCMI_OK) {
        return ret;
    }
    int allVir = 1;
    // Refuses only if the query succeeds and reports 1; a failed query leaves the recover mode
    // permitted.
    if (vcmi_all_vnpu_is_vir(&allVir) == VCMI_OK && allVir == 1) {
        VCMI_LOG_OP("This device does not support %s the vnpu config recovery mode, because it is all vir.", what);
        return VCMI_ERR_NO_PERMISSION;
    }
    return VCMI_OK;
}

int vcmi_set_vnpu_config_recover_mode(unsigned int mode)
{
    int ret = vcmi_check_vnpu_config_recover_mode_is_permitted("set");
    if (ret != VCMI_OK) {
        return ret;
    }
    // Failing to learn the support gives VCMI_ERR_INTERNAL, while a clear "no" gives
    // VCMI_ERR_NOT_SUPPORT, so callers can tell the two apart.
    int supported = 0;
    ret = vcmi_vnpu_work_mode_is_support(&supported);
    if (ret != VCMI_OK) {
        VCMI_LOG_OP("vcmi_vnpu_work_mode_is_support failed. err=%d", ret);
        return VCMI_ERR_INTERNAL;
    }
    if (supported == 0) {
        VCMI_LOG_OP("This device work mode is not support set vnpu config recover mode.");
        return VCMI_ERR_NOT_SUPPORT;
    }
    // The mode is unsigned, so this one test leaves just 0 (disable) and 1 (enable). It comes
    // after the support test: on an unsupported device even mode 5 returns VCMI_ERR_NOT_SUPPORT.
    if (mode > 1) {
        VCMI_LOG_ERR("mode [%u] is invalid.", mode);
        VCMI_LOG_OP("vcmi_set_vnpu_config_recover_mode parameter mode [%u] is invalid.", mode);
        return VCMI_ERR_INVALID_PARA;
    }
    ret = vcmi_cfg_set_config_recover_mode(mode);
    if (ret != VCMI_OK) {
        VCMI_LOG_OP("set vnpu config recover mode %u failed. err=%d", mode, ret);
        return VCMI_ERR_INTERNAL;
    }
    VCMI_LOG_OP("vcmi set vnpu config recover mode %s success", mode == 1 ? "enable" : "disable");
    return VCMI_OK;
}

int vcmi_get_vnpu_config_recover_mode(unsigned int *mode)
{
    int ret = vcmi_check_vnpu_config_recover_mode_is_permitted("get");
    if (ret != VCMI_OK) {
        return ret;
    }
    int supported = 0;
    ret = vcmi_vnpu_work_mode_is_support(&supported);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_vnpu_work_mode_is_support failed. err=%d", ret);
        return VCMI_ERR_INTERNAL;
    }
    if (supported == 0) {
        return VCMI_ERR_NOT_SUPPORT;
    }
    // Tested only after permission and support, so a null pointer is reported just to callers who
    // could have read the mode.
    if (mode == nullptr) {
        VCMI_LOG_ERR("mode is invalid.");
        return VCMI_ERR_INVALID_PARA;
    }
    ret = vcmi_cfg_get_config_recover_mode(mode);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("get config recover mode failed. err=%d", ret);
        return VCMI_ERR_INTERNAL;
    }
    return VCMI_OK;
}

}  // extern "C"
