// Virtual NPUs on the NPU back-end: permission by chip kind, creation and
// destruction with the saved vNPU file kept in step (a failed save undoes
// the driver action), SR-IOV on egret chips, and the split-state questions.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "seam/sysroot.h"
#include "vcmi_config.h"
#include "vcmi_device.h"
#include "vcmi_env.h"
#include "core/vcmi_internal.h"
#include "vcmi_npu.h"
#include "vcmi_query.h"
#include "vcmi_template.h"
#include "vcmi_vnpu.h"
#include "vcmi_file.h"

namespace {

// Sizes the id array of ForEachCard and bounds its loop, so both change together. A card past the
// sixty-fourth is not visited.
constexpr int kMaxCards = 64;
// The recover mode under which vNPU creations and destructions are written to the saved file. With
// another value the driver action still runs and nothing is saved.
constexpr unsigned int kRecoverOn = 1;
// Size of one read from mdev_info. A longer line arrives in pieces of at most 255 characters, each
// searched on its own.
constexpr size_t kMdevLineLen = 256;

// The vNPU count of a resource summary.
unsigned int SummaryCount(const unsigned char *summary)
{
    // The count is the first unsigned int of the summary, in host byte order. Copying it out
    // avoids reading an int through a byte pointer that may not be aligned.
    unsigned int count = 0;
    std::memcpy(&count, summary, sizeof(count));
    return count;
}

// The public resource summary of one chip.
int ReadSummary(int cardId, int chipId, unsigned int *count)
{
    // The buffer starts zeroed, so bytes the query does not fill read as 0. The count is written
    // on failure too, as 0, which lets a caller log the error and carry on with "no vNPU".
    unsigned char summary[VCMI_VNPU_SUMMARY_SIZE] = {};
    unsigned int size = sizeof(summary);
    int ret = vcmi_get_device_info(cardId, chipId, VCMI_VNPU_CMD, VCMI_VNPU_SUMMARY_SUB_CMD, summary, &size);
    *count = ret == VCMI_OK ? SummaryCount(summary) : 0;
    return ret;
}

// Calls fn(card id, chip count) for every card of the card list; a card
// whose chip count can not be read is logged and skipped. fn returns true to
// stop. The card list's failure is returned.
template <typename Fn>
int ForEachCard(const VcmiSite &site, Fn &&fn)
{
    int cards[kMaxCards] = {};
    int count = 0;
    int ret = vcmi_get_card_list(&count, cards, kMaxCards);
    if (ret != VCMI_OK) {
        VcmiLogAt(site, VCMI_LOG_LEVEL_ERR, "vcmi_get_card_list failed. err is %d", ret);
        return ret;
    }
    // The second bound keeps the index inside the array even if the list reports more than
    // kMaxCards cards.
    for (int i = 0; i < count && i < kMaxCards; ++i) {
        int chips = 0;
        int mcu = -1;
        int cpu = -1;
        ret = vcmi_get_device_id_in_card(cards[i], &chips, &mcu, &cpu);
        if (ret != VCMI_OK) {
            VcmiLogAt(site, VCMI_LOG_LEVEL_ERR, "vcmi_get_device_id_in_card card %d failed. err is %d", cards[i], ret);
            continue;
        }
        if (fn(cards[i], chips)) {
            break;
        }
    }
    // Errors of skipped cards end in the log and are not returned. A caller whose fn can fail must
    // carry that failure out through a captured variable, as vcmi_all_vnpu_is_vir does.
    return VCMI_OK;
}

// Decides whether this environment keeps the saved vNPU file: a physical machine, heron in a
// container, egret as root in a privileged container outside a VM, or finch anywhere. For an egret
// chip in an ordinary container it is false, so SaveTarget reports success with save clear.
bool SavesHere()
{
    if (vcmi_is_physical_machine()) {
        return true;
    }
    if (vcmi_chip_is_heron() && vcmi_get_container_flag() != 0) {
        return true;
    }
    if (vcmi_chip_is_egret() && vcmi_is_root_in_privileged_docker_not_vm()) {
        return true;
    }
    return vcmi_chip_is_finch() != 0;
}

// 0 with *save set when the command is to be saved, else 0 with it clear,
// or the failure of a lookup.
int SaveTarget(const VcmiSite &site, unsigned int logicId, unsigned int *phyId, bool *save)
{
    *save = false;
    // Tested before the recover mode is read, so where nothing is saved a configuration error
    // cannot fail the command.
    if (!SavesHere()) {
        return VCMI_OK;
    }
    unsigned int mode = 0;
    int ret = vcmi_cfg_get_config_recover_mode(&mode);
    if (ret != VCMI_OK) {
        VcmiLogAt(site, VCMI_LOG_LEVEL_ERR, "vcmi_cfg_get_config_recover_mode failed. err is %d", ret);
        return ret;
    }
    // The physical id is looked up only past this point. Callers must test *save before they use
    // *phyId.
    if (mode != kRecoverOn) {
        return VCMI_OK;
    }
    ret = vcmi_get_device_phyid_from_logicid(logicId, phyId);
    if (ret != VCMI_OK) {
        VcmiLogAt(site, VCMI_LOG_LEVEL_ERR, "vcmi_get_device_phyid_from_logicid failed. err is %d", ret);
        return ret;
    }
    *save = true;
    return VCMI_OK;
}

// The chip name may fill its field without a terminator, so at most 63 bytes are copied into a
// zeroed buffer before the search.
bool NameHasVir(const char *name, size_t len)
{
    char text[64] = {};
    std::memcpy(text, name, len < sizeof(text) - 1 ? len : sizeof(text) - 1);
    return std::strstr(text, "vir") != nullptr;
}

}  // namespace

extern "C" {

// The chip families are tested in turn and the first match picks the rule: lark needs root on a
// physical machine, finch root anywhere, heron root outside a VM, egret and crane a physical
// machine or a privileged vNPU environment. Other chips are refused.
int vcmi_check_set_vnpu_permission(void)
{
    if (vcmi_chip_is_lark()) {
        return VcmiRequire(VcmiRule::RootOnPhysicalMachine, VCMI_SITE);
    }
    if (vcmi_chip_is_finch()) {
        return VcmiRequire(VcmiRule::RootAnywhere, VCMI_SITE);
    }
    if (vcmi_chip_is_heron()) {
        return VcmiRequire(VcmiRule::RootNotInVm, VCMI_SITE);
    }
    if (vcmi_chip_is_egret() || vcmi_chip_is_crane()) {
        return VcmiRequire(VcmiRule::RootPhysicalOrPrivilegedVnpu, VCMI_SITE);
    }
    VCMI_LOG_ERR("Unsupported chip type.");
    return VCMI_ERR_NOT_SUPPORT;
}

// Logs the resources a template grants. The casts to double and int match the format letters,
// since variable arguments are not converted to what the format expects.
void vcmi_record_template_conf(int card_id, unsigned int logic_id, const char *template_name,
                               const struct vsmi_create_vdev_res *res)
{
    if (res == nullptr) {
        return;
    }
    VCMI_LOG_INFO("card_id:[%d] device_id:[%d] template_name:[%s]", card_id, static_cast<int>(logic_id),
                  template_name != nullptr ? template_name : "");
    VCMI_LOG_INFO("alloc aic:      [%f]", static_cast<double>(res->aicore_num));
    VCMI_LOG_INFO("alloc memory:   [%llu]", res->memory_size);
    VCMI_LOG_INFO("alloc aicpu_num:[%d]", static_cast<int>(res->aicpu_num));
    VCMI_LOG_INFO("alloc vpc:      [%f]", static_cast<double>(res->vpc_num));
    VCMI_LOG_INFO("alloc vdec:     [%f]", static_cast<double>(res->vdec_num));
    VCMI_LOG_INFO("alloc jpegd:    [%f]", static_cast<double>(res->jpegd_num));
    VCMI_LOG_INFO("alloc pngd:     [%f]", static_cast<double>(res->pngd_num));
    VCMI_LOG_INFO("alloc venc:     [%f]", static_cast<double>(res->venc_num));
    VCMI_LOG_INFO("alloc jpege:    [%f]", static_cast<double>(res->jpege_num));
}

// Records a creation that the driver has already made. VCMI_OK also covers the case where nothing
// had to be saved, so it does not prove that a record exists.
int vcmi_save_create_vnpu_cfg(int card_id, int device_id, unsigned int logic_id, const struct vcmi_vnpu_created *out,
                              const char *template_name)
{
    unsigned int phyId = 0;
    bool save = false;
    int ret = SaveTarget(VCMI_SITE, logic_id, &phyId, &save);
    if (ret != VCMI_OK || !save) {
        return ret;
    }
    ret = vcmi_cfg_insert_creat_vnpu_cmdline(phyId, out, card_id, device_id, template_name);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_cfg_insert_creat_vnpu_cmdline failed. err is %d", ret);
    }
    return ret;
}

// Counterpart of vcmi_save_create_vnpu_cfg, called after the driver has destroyed the vNPU. A
// failure here makes vcmi_npu_destroy_vdevice try to create it again.
int vcmi_save_destroy_vnpu_cfg(int card_id, int device_id, unsigned int logic_id, unsigned int vdev_id)
{
    unsigned int phyId = 0;
    bool save = false;
    int ret = SaveTarget(VCMI_SITE, logic_id, &phyId, &save);
    if (ret != VCMI_OK || !save) {
        return ret;
    }
    ret = vcmi_cfg_insert_destroy_vnpu_cmdline(phyId, vdev_id, card_id, device_id);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_cfg_insert_destroy_vnpu_cmdline failed. err is %d", ret);
    }
    return ret;
}

// Looks up the template, creates the vNPU in the driver, then saves the command. If saving fails
// the new vNPU is destroyed, so driver and file agree again. In that case out already holds the
// ids, so callers must go by the return code.
int vcmi_npu_create_vdevice(int card_id, int device_id, const struct vcmi_create_vdev_info *vdev,
                            struct vcmi_vnpu_created *out)
{
    // A strnlen equal to the field size means the name has no terminator, and the later string
    // uses would run past the field.
    if (vdev == nullptr || out == nullptr ||
        strnlen(vdev->template_name, sizeof(vdev->template_name)) == sizeof(vdev->template_name)) {
        VCMI_LOG_ERR("vdev or out is invalid.");
        return VCMI_ERR_INVALID_PARA;
    }
    unsigned int logicId = 0;
    int ret = vcmi_get_device_logic_id(&logicId, card_id, device_id);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_get_device_logic_id failed. err is %d.", ret);
        return ret;
    }
    struct vsmi_create_vdev_res res;
    std::memset(&res, 0, sizeof(res));
    ret = vcmi_get_template_conf(card_id, vdev->template_name, &res);
    // Logged before the result is checked, so a failed lookup also leaves a trace. Fields it did
    // not fill show as 0 because res was zeroed.
    vcmi_record_template_conf(card_id, logicId, vdev->template_name, &res);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_get_template_conf failed. err is %d", ret);
        return ret;
    }
    // The group comes from the caller, not from the template. The memory size is cleared only
    // after logging, so the log shows the template's figure while the driver receives 0.
    res.vfg_id = vdev->vfg_id;
    res.memory_size = 0;
    struct vsmi_create_vdev_out created;
    std::memset(&created, 0, sizeof(created));
    int drv = vsmi_create_vdevice(static_cast<int>(logicId), vdev->vdev_id, &res, &created);
    if (drv != 0) {
        VCMI_LOG_ERR("vsmi_create_vdevice failed. err is %d", drv);
        return vcmi_vsmi_errcode_convert(drv);
    }
    std::memset(out, 0, sizeof(*out));
    out->vdev_id = created.vdev_id;
    out->vfg_id = created.vfg_id;
    ret = vcmi_save_create_vnpu_cfg(card_id, device_id, logicId, out, vdev->template_name);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_save_create_vnpu_cfg failed. err is %d", ret);
        (void)vsmi_destroy_vdevice(static_cast<int>(logicId), out->vdev_id);
        return ret;
    }
    return VCMI_OK;
}

// All lookups come before the driver call, so a failing one leaves the vNPU untouched. If the
// destruction cannot be saved afterwards, a vNPU with a fetched record is created again and the
// save error is still returned.
int vcmi_npu_destroy_vdevice(int card_id, int device_id, unsigned int vdev_id)
{
    unsigned int logicId = 0;
    int ret = vcmi_get_device_logic_id(&logicId, card_id, device_id);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_get_device_logic_id failed. err is %d.", ret);
        return ret;
    }
    unsigned int phyId = 0;
    ret = vcmi_get_device_phyid_from_logicid(logicId, &phyId);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_get_device_phyid_from_logicid failed. err is %d", ret);
        return ret;
    }
    unsigned int mode = 0;
    ret = vcmi_cfg_get_config_recover_mode(&mode);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_cfg_get_config_recover_mode failed. err is %d", ret);
        return ret;
    }
    struct vcmi_vnpu_create_info saved;
    std::memset(&saved, 0, sizeof(saved));
    bool fetched = false;
    // The record has to be read before the vNPU goes, because it supplies the template name and
    // ids for making it again. A request for all vNPUs has no single record, so it is never
    // undone.
    if (mode == kRecoverOn && vdev_id != VCMI_VNPU_ID_ALL) {
        ret = vcmi_cfg_get_create_vnpu_template(phyId, vdev_id, &saved);
        if (ret == VCMI_ERR_ID_NOT_FOUND) {
            // Never saved: nothing to keep in step, but the driver's answer
            // is still the caller's.
            return VcmiDriverResult(VCMI_SITE, "vsmi_destroy_vdevice",
                                    vsmi_destroy_vdevice(static_cast<int>(logicId), vdev_id));
        }
        if (ret != VCMI_OK) {
            VCMI_LOG_ERR("vcmi_cfg_get_create_vnpu_template failed. err is %d", ret);
            return ret;
        }
        fetched = true;
    }
    int drv = vsmi_destroy_vdevice(static_cast<int>(logicId), vdev_id);
    if (drv != 0) {
        VCMI_LOG_ERR("vsmi_destroy_vdevice failed. err is %d, vdev_id is %d", drv, static_cast<int>(vdev_id));
        return vcmi_vsmi_errcode_convert(drv);
    }
    ret = vcmi_save_destroy_vnpu_cfg(card_id, device_id, logicId, vdev_id);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_save_destroy_vnpu_cfg failed. err is %d", ret);
        // Only a vNPU whose creation was fetched can be made again.
        if (fetched) {
            // The vNPU is rebuilt with its saved id, group and template. The result is dropped, so
            // the caller sees the save error whether or not this worked.
            struct vcmi_create_vdev_info again;
            std::memset(&again, 0, sizeof(again));
            again.vdev_id = saved.vdev_id;
            again.vfg_id = saved.vfg_id;
            std::memcpy(again.template_name, saved.template_name, sizeof(again.template_name));
            struct vcmi_vnpu_created out;
            (void)vcmi_create_vdevice(card_id, device_id, &again, &out);
        }
    }
    return ret;
}

// The value is copied to a local, so the driver is given the copy's address and not the caller's.
int vcmi_set_sriov_cfg(int card_id, int device_id, const unsigned int *value)
{
    if (value == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    unsigned int v = *value;
    return VcmiNpuCall(VCMI_SITE, "vsmi_set_device_info", card_id, device_id, [&](int logic) {
        return vsmi_set_device_info(logic, VCMI_VNPU_CMD, VCMI_SRIOV_SUB_CMD, &v, sizeof(v));
    });
}

// Switches SR-IOV off once a chip has no vNPU left. Chips other than egret return default_ret
// unchanged, so a caller can pass in the result it already has. With one vNPU still present the
// call succeeds and changes nothing.
int set_disable_sriov(int card_id, int device_id, int default_ret)
{
    if (!vcmi_chip_is_egret()) {
        return default_ret;
    }
    unsigned int count = 0;
    int ret = ReadSummary(card_id, device_id, &count);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("get total resource failed. ret is %d", ret);
        return ret;
    }
    if (count != 0) {
        return VCMI_OK;
    }
    unsigned int off = 0;
    ret = vcmi_set_sriov_cfg(card_id, device_id, &off);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_set_sriov_cfg failed. err is %d.", ret);
    }
    return ret;
}

// Reads the vNPU count of the card's first chip. Heron outside card mode is first asked for its
// work mode, and SMP, or a mode that cannot be read, means not split. A failed summary read also
// gives false, since the count is then 0.
bool vcmi_check_card_is_split_phy(int card_id)
{
    if (vcmi_chip_is_heron() && !vcmi_is_card_mode()) {
        unsigned char mode = 0;
        int ret = vcmi_get_npu_work_mode(card_id, &mode);
        if (ret != VCMI_OK) {
            VCMI_LOG_ERR("failed to query npu work mode. err is %d.", ret);
            return false;
        }
        if (mode == VCMI_NPU_WORK_MODE_SMP) {
            return false;
        }
    }
    // For this id no single card is read: the answer is whether any scanned chip has a vNPU.
    if (card_id == 255) {
        return vcmi_find_vnpu_in_docker_mode() == VCMI_OK;
    }
    unsigned int count = 0;
    int ret = ReadSummary(card_id, 0, &count);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("get total resource failed. card_id=%d ret is %d", card_id, ret);
    }
    return count != 0;
}

// Returns VCMI_OK when the first chip is not split and VCMI_ERR_NO_PERMISSION when it is. In a
// container or VM it also refuses if the environment is neither of the two flags tested below and
// every chip found is virtual.
int vcmi_check_chip_is_in_split_mode(int card_id)
{
    if (vcmi_get_container_flag() != 0 || vcmi_get_vm_flag() != 0) {
        int envFlag = 0;
        if (vcmi_get_environment_flag(&envFlag) != VCMI_OK) {
            VCMI_LOG_ERR("Failed to get vcmi_get_environment_flag.");
            return VCMI_ERR_INTERNAL;
        }
        // Must start at 1: vcmi_all_vnpu_is_vir only ever clears it.
        int allVir = 1;
        if (vcmi_all_vnpu_is_vir(&allVir) != VCMI_OK) {
            VCMI_LOG_ERR("Failed to get vcmi_all_vnpu_is_vir.");
            return VCMI_ERR_INTERNAL;
        }
        bool privileged = envFlag == VCMI_ENV_CONTAINER_ON_PHYSICAL || envFlag == VCMI_ENV_CONTAINER_IN_VM;
        if (!privileged && allVir == 1) {
            return VCMI_ERR_NO_PERMISSION;
        }
    }
    unsigned int logicId = 0;
    int ret = vcmi_get_device_logic_id(&logicId, card_id, 0);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_get_device_logic_id failed. err is %d.", ret);
        return ret;
    }
    unsigned char summary[VCMI_VNPU_SUMMARY_SIZE] = {};
    unsigned int size = sizeof(summary);
    // Asks the driver directly, not through ReadSummary, so the command checks of
    // vcmi_get_device_info do not apply. A driver failure counts as not split.
    int drv = vsmi_get_device_info(static_cast<int>(logicId), VCMI_VNPU_CMD, VCMI_VNPU_SUMMARY_SUB_CMD, summary, &size);
    if (drv != 0) {
        VCMI_LOG_ERR("get total resource failed. card_id=%d ret is %d", card_id, drv);
        return VCMI_OK;
    }
    return SummaryCount(summary) != 0 ? VCMI_ERR_NO_PERMISSION : VCMI_OK;
}

// Writes *flag only when the name contains "vir", so the caller must set it to 0 first. A null
// flag is accepted, and then only the lookup result comes back.
int vcmi_check_vnpu_chip_is_vir(int card_id, int chip_id, int *flag)
{
    struct vcmi_chip_info info;
    std::memset(&info, 0, sizeof(info));
    int ret = vcmi_get_device_chip_info(card_id, chip_id, &info);
    if (ret == VCMI_OK && flag != nullptr && NameHasVir(info.chip_name, sizeof(info.chip_name))) {
        *flag = 1;
    }
    return ret;
}

// Clears *flag at the first chip that is not virtual and never sets it, so the caller starts it at
// 1. With no cards it stays as it was.
int vcmi_all_vnpu_is_vir(int *flag)
{
    if (flag == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    int failure = VCMI_OK;
    int ret = ForEachCard(VCMI_SITE, [&](int card, int chips) {
        for (int chip = 0; chip < chips; ++chip) {
            int vir = 0;
            int r = vcmi_check_vnpu_chip_is_vir(card, chip, &vir);
            if (r != VCMI_OK) {
                VCMI_LOG_ERR("check vnpu vir failed. cardid %d chipid %d ret:%d", card, chip, r);
                failure = r;
                return true;
            }
            // The break ends this card's chips only. Later cards are still scanned, so a failed
            // lookup there is still returned.
            if (vir == 0) {
                VCMI_LOG_INFO("find non-vir npu. cardid %d chipid %d", card, chip);
                *flag = 0;
                break;
            }
        }
        return false;
    });
    return ret != VCMI_OK ? ret : failure;
}

// VCMI_OK means a vNPU was found. A full scan without one gives VCMI_ERR_INTERNAL, and the first
// summary that cannot be read ends the scan with its own error.
int vcmi_find_vnpu_in_docker_mode(void)
{
    int result = VCMI_ERR_INTERNAL;
    int ret = ForEachCard(VCMI_SITE, [&](int card, int chips) {
        for (int chip = 0; chip < chips; ++chip) {
            unsigned int count = 0;
            int r = ReadSummary(card, chip, &count);
            if (r != VCMI_OK) {
                VCMI_LOG_ERR("get total resource failed. card_id=%d chip_id=%d ret=%d", card, chip, r);
                result = r;
                return true;
            }
            if (count != 0) {
                VCMI_LOG_INFO("find vnpu. card_id=%d chip_id=%d vdev_num=%d", card, chip, static_cast<int>(count));
                result = VCMI_OK;
                return true;
            }
        }
        return false;
    });
    return ret != VCMI_OK ? ret : result;
}

// Looks for an mdev entry with a uuid in the chip's sysfs node. A node without one gives VCMI_OK
// with *found 0, so the result and the flag must both be checked.
int vcmi_find_vnpu_in_vm_mode_for_one_chip(int card_id, int chip_id, int *found)
{
    if (found == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    *found = 0;
    struct vsmi_pcie_info_v2 pcie;
    std::memset(&pcie, 0, sizeof(pcie));
    int ret = vcmi_get_device_pcie_info_v2(card_id, chip_id, &pcie);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_get_device_pcie_info_v2 failed. cardid %d chip %d err is %d", card_id, chip_id, ret);
        return ret;
    }
    // Domain 0, bus 0x3b, device 0 and function 0 give the directory 0000:3b:00.0.
    char path[128];
    if (VcmiFormat(path, sizeof(path), "/sys/bus/pci/devices/%04x:%02x:%02x.%x/mdev_info", pcie.domain,
                   pcie.bdf_busid, pcie.bdf_deviceid, pcie.bdf_funcid) != 0) {
        VCMI_LOG_ERR("snprintf_s failed, ret %d ret1 %d", -1, -1);
        return VCMI_ERR_SECURE_FUNC;
    }
    std::string host = zentra::SysPath(path);
    FILE *fp = vcmi_fopen_regular(host.c_str());
    if (fp == nullptr) {
        VCMI_LOG_ERR("open file %s failed, errno %d", path, errno);
        return VCMI_ERR_OPEN_FILE;
    }
    char line[kMdevLineLen];
    while (std::fgets(line, sizeof(line), fp) != nullptr) {
        if (std::strstr(line, "[vd] uuid ") != nullptr) {
            *found = 1;
            break;
        }
    }
    std::fclose(fp);
    return VCMI_OK;
}

// Unlike the container search, a chip whose node cannot be read is passed over and the scan goes
// on.
int vcmi_find_vnpu_in_vm_mode(void)
{
    bool found = false;
    int ret = ForEachCard(VCMI_SITE, [&](int card, int chips) {
        for (int chip = 0; chip < chips; ++chip) {
            int one = 0;
            if (vcmi_find_vnpu_in_vm_mode_for_one_chip(card, chip, &one) == VCMI_OK && one != 0) {
                found = true;
                return true;
            }
        }
        return false;
    });
    if (ret != VCMI_OK) {
        return ret;
    }
    return found ? VCMI_OK : VCMI_ERR_INTERNAL;
}

// Egret, and finch or heron in card mode, are supported outright. Heron in server mode depends on
// its work mode, and other combinations leave 0 with VCMI_OK.
int vcmi_vnpu_work_mode_is_support(int *supported)
{
    if (supported == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    *supported = 0;
    if (vcmi_chip_is_egret() || ((vcmi_chip_is_finch() || vcmi_chip_is_heron()) && vcmi_is_card_mode())) {
        *supported = 1;
        return VCMI_OK;
    }
    if (!(vcmi_chip_is_heron() && vcmi_is_server_mode())) {
        return VCMI_OK;
    }
    bool read = false;
    unsigned char mode = VCMI_NPU_WORK_MODE_SMP;
    // The first card whose mode can be read answers for the whole machine; cards that fail are
    // logged and passed over.
    int ret = ForEachCard(VCMI_SITE, [&](int card, int) {
        int r = vcmi_get_npu_work_mode(card, &mode);
        if (r != VCMI_OK) {
            VCMI_LOG_ERR("vcmi_get_npu_work_mode card id %d failed. ret is %d", card, r);
            return false;
        }
        read = true;
        return true;
    });
    if (ret != VCMI_OK) {
        return ret;
    }
    if (read && mode == VCMI_NPU_WORK_MODE_AMP) {
        *supported = 1;
    } else {
        VCMI_LOG_ERR("SMP does not support vcmi_get_vnpu_config_recover_mode.");
    }
    return VCMI_OK;
}

// A mode that cannot be read is logged and answered as false.
bool vcmi_check_vnpu_is_docker_mode(void)
{
    unsigned int mode = 0;
    int ret = vcmi_get_vdevice_mode(&mode);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_get_vdevice_mode failed. err is %d.", ret);
        return false;
    }
    return mode == VCMI_VDEVICE_MODE_DOCKER;
}

}  // extern "C"
