// Permission rules, and the permission classes of the driver's generic
// device-information commands. Every refusal is decided and logged here.
#include "vcmi_device.h"
#include "vcmi_env.h"
#include "core/vcmi_internal.h"

namespace {

// Pairs a rule with the text logged on its refusal. Conditions are kept apart in VcmiRuleHolds, so
// rules that test the same thing, such as RootAnywhere and Root, can still be refused in different
// words.
struct RuleRow {
    VcmiRule rule;
    const char *refusal;
};

constexpr RuleRow kRules[] = {
    {VcmiRule::RootOnPhysicalMachine, "Operation not permitted, only root user on physical machine can call this api."},
    {VcmiRule::RootOnPhysicalMachineApi,
     "Operation not permitted, only root user int physical machine can call this api."},
    {VcmiRule::RootUnlessVirtual, "Operation not permitted, only root user can call this api."},
    {VcmiRule::PhysicalMachine, "Operation not permitted, only on physical machine can call this api."},
    {VcmiRule::NotInContainer, "Operation not permitted, this api cannot be called in docker."},
    {VcmiRule::RootInContainer,
     "Operation not permitted, only root user on physical or virtual machine or privileged docker can call this "
     "api."},
    {VcmiRule::UserOnPhysicalMachine, "Operation not permitted, only user on physical machine can call this api."},
    {VcmiRule::RootPhysicalOrVm, "Operation not permitted, only root user on phy machine or vm can call this api."},
    {VcmiRule::RootPhysicalOrVmRecover,
     "Operation not permitted, only root user on physical machine or vm can call this api."},
    {VcmiRule::RootPhysicalOrPrivileged,
     "Operation not permitted, only root user on physical machine or privilegd docker can call this api."},
    {VcmiRule::RootPhysicalOrPrivilegedPlain,
     "Operation not permitted, only root user on physical machine can call this api."},
    {VcmiRule::RootAnywhere,
     "Operation not permitted, only root user on phy machine, privileged docker or vm can call this api."},
    {VcmiRule::RootNotInVm,
     "Operation not permitted, only root user on physical machine or privileged docker can call this api."},
    {VcmiRule::RootPhysicalOrPrivilegedVnpu,
     "Operation not permitted, only root user on physical machine or privileged docker can call this api."},
    {VcmiRule::Root, "Operation not permitted, only root user can call this api."},
};
// This counts rows only: a duplicated rule that displaces another one still compiles. A new
// VcmiRule needs a row here, a case in VcmiRuleHolds and a higher count.
static_assert(sizeof(kRules) / sizeof(kRules[0]) == 15, "one refusal text per rule");

// Ties a main command to the permission class that vcmi_device_info_is_support turns into a rule.
struct ClassRow {
    unsigned int mainCmd;
    int permissionClass;
};

// Every main command the library passes to the driver's generic query.
constexpr ClassRow kDeviceInfoClasses[] = {
    {0, VCMI_DEVINFO_ANY},       {1, VCMI_DEVINFO_ANY},      {2, VCMI_DEVINFO_ANY},
    {3, VCMI_DEVINFO_ANY},       {4, VCMI_DEVINFO_ANY},      {5, VCMI_DEVINFO_ANY},
    {6, VCMI_DEVINFO_ANY},       {7, VCMI_DEVINFO_ANY},      {8, VCMI_DEVINFO_ANY},
    {9, VCMI_DEVINFO_ANY},       {10, VCMI_DEVINFO_ANY},     {11, VCMI_DEVINFO_ANY},
    {12, VCMI_DEVINFO_ANY},      {13, VCMI_DEVINFO_PHYSICAL}, {14, VCMI_DEVINFO_ANY},
    {15, VCMI_DEVINFO_ANY},      {16, VCMI_DEVINFO_ANY},     {17, VCMI_DEVINFO_ANY},
    {50, VCMI_DEVINFO_ANY},      {51, VCMI_DEVINFO_ROOT_ON_PHYSICAL},
    {52, VCMI_DEVINFO_ROOT},     {53, VCMI_DEVINFO_ROOT_ON_PHYSICAL},
    {55, VCMI_DEVINFO_ANY},      {56, VCMI_DEVINFO_ANY},     {0x8000, VCMI_DEVINFO_ANY},
    {0x8001, VCMI_DEVINFO_ANY},  {0x8003, VCMI_DEVINFO_ANY},
};
// The numbers have gaps (18 to 49, 54, 0x8002), and a command in a gap is rejected as an invalid
// parameter, so a new command must be added here, with the count, before it can be classified.
static_assert(sizeof(kDeviceInfoClasses) / sizeof(kDeviceInfoClasses[0]) == 27, "27 listed main commands");

// Both commands are in class VCMI_DEVINFO_ANY above, so their limits come from the chip checks
// below and not from the user's rights.
constexpr unsigned int kQccsLaneInfoCmd = 16;
constexpr unsigned int kLpCmd = 8;

}  // namespace

// Decides from the environment flags alone and logs nothing, so it can also be asked where a
// refusal should leave no trace; VcmiRequire adds the log line.
bool VcmiRuleHolds(VcmiRule rule)
{
    switch (rule) {
        case VcmiRule::RootOnPhysicalMachine:
        case VcmiRule::RootOnPhysicalMachineApi:
            return vcmi_is_root_on_physical_machine() != 0;
        case VcmiRule::RootUnlessVirtual:
            // Both conditions must hold to refuse: non-root on a physical machine gives !(1 && 1),
            // false, while root there, or any user elsewhere, passes.
            return !(vcmi_get_nonroot_flag() && vcmi_is_physical_machine());
        case VcmiRule::PhysicalMachine:
            return vcmi_is_physical_machine() != 0;
        case VcmiRule::NotInContainer:
            return vcmi_get_container_flag() == 0;
        case VcmiRule::RootInContainer:
            // Non-root outside a container passes, and so does root inside one.
            return !(vcmi_get_nonroot_flag() && vcmi_get_container_flag());
        case VcmiRule::UserOnPhysicalMachine:
            return vcmi_is_physical_machine() != 0;
        case VcmiRule::RootPhysicalOrVm:
        case VcmiRule::RootPhysicalOrVmRecover:
            return vcmi_is_root_on_physical_machine() != 0 || vcmi_is_root_in_vm() != 0;
        case VcmiRule::RootPhysicalOrPrivileged:
        case VcmiRule::RootPhysicalOrPrivilegedPlain:
        case VcmiRule::RootPhysicalOrPrivilegedVnpu:
            return vcmi_is_root_on_physical_machine() != 0 || vcmi_is_root_in_privileged_docker_not_vm() != 0;
        case VcmiRule::RootAnywhere:
        case VcmiRule::Root:
            return vcmi_get_nonroot_flag() == 0;
        case VcmiRule::RootNotInVm:
            // Unlike RootAnywhere, this refuses root too when the VM flag is set.
            return vcmi_get_nonroot_flag() == 0 && vcmi_get_vm_flag() == 0;
    }
    // Reached only by a value that is none of the cases, which is refused. With no default label,
    // the compiler can warn about an enumerator left out of the switch.
    return false;
}

int VcmiRequire(VcmiRule rule, const VcmiSite &site, const char *level)
{
    if (VcmiRuleHolds(rule)) {
        return VCMI_OK;
    }
    // The answer does not depend on this search: a rule without a row is still refused, only
    // without a log line.
    for (const RuleRow &row : kRules) {
        if (row.rule == rule) {
            VcmiLogAt(site, level, "%s", row.refusal);
            break;
        }
    }
    return VCMI_ERR_NO_PERMISSION;
}

// The two failures are logged differently: a failed lookup always goes to the error log and keeps
// its own code, while a wrong type goes to the caller's level.
int VcmiRequireNpu(const VcmiSite &site, int cardId, int deviceId, const char *level, const char *refusal)
{
    enum vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
    int ret = vcmi_get_device_type(cardId, deviceId, &type);
    if (ret != VCMI_OK) {
        VcmiLogAt(site, VCMI_LOG_LEVEL_ERR, "vcmi_get_device_type failed. err is %d.", ret);
        return ret;
    }
    if (type != VCMI_DEVICE_TYPE_NPU) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        // The refusal text is itself the format and gets one int, so it may hold at most one
        // conversion, a %d. The compiler's check for non-literal formats is off here, so callers
        // must keep to this.
        VcmiLogAt(site, level, refusal, static_cast<int>(type));
#pragma GCC diagnostic pop
        return VCMI_ERR_NOT_SUPPORT;
    }
    return VCMI_OK;
}

extern "C" {

// Only classifies and refuses nobody; the class must then be passed to
// vcmi_device_info_is_support. Command 13, for example, gives VCMI_DEVINFO_PHYSICAL, which becomes
// the PhysicalMachine rule. On failure the output is left unwritten.
int vcmi_get_device_info_permission_type(unsigned int main_cmd, int *permission_type)
{
    if (permission_type == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    for (const ClassRow &row : kDeviceInfoClasses) {
        if (row.mainCmd == main_cmd) {
            *permission_type = row.permissionClass;
            return VCMI_OK;
        }
    }
    return VCMI_ERR_INVALID_PARA;
}

int vcmi_device_info_is_support(int permission_type)
{
    switch (permission_type) {
        case VCMI_DEVINFO_ROOT_ON_PHYSICAL:
            return VcmiRequire(VcmiRule::RootOnPhysicalMachine, VCMI_SITE);
        case VCMI_DEVINFO_ROOT:
            // Despite the class name, a non-root user is refused here only on a physical machine.
            return VcmiRequire(VcmiRule::RootUnlessVirtual, VCMI_SITE);
        case VCMI_DEVINFO_PHYSICAL:
            return VcmiRequire(VcmiRule::PhysicalMachine, VCMI_SITE);
        default:
            return VCMI_OK;
    }
}

int vcmi_check_qccs_cmd_permission(unsigned int main_cmd)
{
    // The command is compared first, so the chip and card are queried only for lane info.
    if (main_cmd == kQccsLaneInfoCmd && vcmi_chip_is_finch() && !vcmi_is_pair_card()) {
        VCMI_LOG_ERR("This device does not support getting qccs lane info.");
        return VCMI_ERR_NOT_SUPPORT;
    }
    return VCMI_OK;
}

int vcmi_check_lp_sub_cmd_permission(unsigned int main_cmd, unsigned int sub_cmd)
{
    // On these two chips, sub commands 12 to 14 and everything from 256 up are refused; 11, 15 and
    // 255 pass.
    if ((vcmi_chip_is_egret() || vcmi_chip_is_finch()) && main_cmd == kLpCmd &&
        (sub_cmd >= 256 || (sub_cmd >= 12 && sub_cmd <= 14))) {
        VCMI_LOG_ERR("sub_cmd is not support. main_cmd=%d, sub_cmd=%d", static_cast<int>(main_cmd),
                     static_cast<int>(sub_cmd));
        return VCMI_ERR_NOT_SUPPORT;
    }
    return VCMI_OK;
}

// Covers what the hardware supports, not who is asking. The two checks look at different main
// commands (16 and 8), so at most one of them can refuse a given call.
int vcmi_check_device_info_cmd(unsigned int main_cmd, unsigned int sub_cmd)
{
    int ret = vcmi_check_qccs_cmd_permission(main_cmd);
    if (ret != VCMI_OK) {
        return ret;
    }
    return vcmi_check_lp_sub_cmd_permission(main_cmd, sub_cmd);
}

}  // extern "C"
