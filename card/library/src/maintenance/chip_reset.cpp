// Chip resets: the permission ladder, the in-band flow through the driver,
// the out-band flow through the BMC, pre-reset and rescan with the parent
// port's link-disable bit, and the boot status.
#include <cstring>

#include "seam/sleep.h"
#include "vcmi_devlog.h"
#include "vcmi_device.h"
#include "vcmi_env.h"
#include "core/vcmi_internal.h"
#include "vcmi_npu.h"
#include "vcmi_reset.h"
#include "vcmi_topo.h"
#include "vcmi_vnpu.h"

namespace {

// Resets chips either in-band through the driver or out-band through the BMC, and takes a chip off
// its PCIe link and back again around a reset done elsewhere. The public entries check permission,
// environment and device rules first and then hand over to an npu function that does the work and
// can be called without those checks. Both reset channels stop the log collectors of the affected
// cards before resetting. Pre-reset and rescan mirror each other: the first tells the driver and
// then disables the link, the second enables the link and then tells the driver.
constexpr unsigned int kAllChipsSmall = 255;  // lark, finch and heron
// The reset entry casts this to int for its log line, where it shows as -1.
constexpr unsigned int kAllChips = 0xFFFFFFFFu;
constexpr int kRetryWaitMs = 3000;
constexpr int kSettleWaitMs = 1000;
constexpr unsigned int kLinkControlOffset = 0x50;
constexpr unsigned int kLinkControlOffsetBoard172 = 0x90;
constexpr int kBoard172 = 172;
// Bit 4 of the PCI Express Link Control register: setting it takes the link down, clearing it lets
// the link train again.
constexpr unsigned int kLinkDisable = 0x10;
constexpr int kMaxSlot = 15;

// Chip number the BMC uses, by the chip's slot on its card.
struct OutbandRow {
    // A row serves up to three boards; -1 fills the places not used.
    int boardIds[3];
    int bySlot[4];  // slots 4 to 15: 0
};
// The position in the second list is the chip's slot: on board 3 the chip in slot 1 is number 2 to
// the BMC, on board 200 the chip in slot 0 is number 3.
constexpr OutbandRow kOutbandRows[] = {
    {{1, 3, 5}, {0, 2, 1, 3}},
    {{200, -1, -1}, {3, 2, 1, 0}},
};
static_assert(sizeof(kOutbandRows) / sizeof(kOutbandRows[0]) == 2, "two boards number chips their own way");

bool InContainerOrVm() { return vcmi_get_container_flag() != 0 || vcmi_get_vm_flag() != 0; }

// Asked only inside a container or VM. Egret and crane must also pass the environment check in
// vcmi_set_device_reset when they are in a container outside a VM.
bool ResettableInsideGuests()
{
    return vcmi_chip_is_lark() || vcmi_chip_is_finch() || vcmi_chip_is_heron() || vcmi_chip_is_egret() ||
           vcmi_chip_is_crane();
}

// The device type and pair-card rules every reset entry shares.
int DeviceRules(const VcmiSite &site, int cardId, int deviceId)
{
    // On the pair-card family only device 0 is accepted, and this is settled before the device
    // type is looked up. The site comes from the caller, so the log line points at the entry that
    // was called.
    if (vcmi_is_pair_card_family() && deviceId != 0) {
        VcmiLogAt(site, VCMI_LOG_LEVEL_OP, "device_id %d is not support.", deviceId);
        return VCMI_ERR_NOT_SUPPORT;
    }
    return VcmiRequireNpu(site, cardId, deviceId, VCMI_LOG_LEVEL_OP, "device_type %d is not support.");
}

// Gives a pointer into the library's card record, not a copy, so the caller must not free it. Null
// means the reason is already logged, and both callers turn it into VCMI_ERR_INVALID_PARA.
const vcmi_device_record *ChipRecord(int cardId, int deviceId, const VcmiSite &site)
{
    vcmi_card_record *card = nullptr;
    int ret = vcmi_get_card_info(cardId, &card);
    if (ret != VCMI_OK || card == nullptr) {
        VcmiLogAt(site, VCMI_LOG_LEVEL_ERR, "call vcmi_get_card_info failed. err is %d.", ret);
        return nullptr;
    }
    // chip_count limits the id to chips the card has; the second bound keeps the index inside the
    // array even if the count were larger.
    if (deviceId < 0 || deviceId >= card->chip_count || deviceId >= VCMI_MAX_CHIP_NUM_IN_CARD) {
        VcmiLogAt(site, VCMI_LOG_LEVEL_ERR, "device_id %d is invalid.", deviceId);
        return nullptr;
    }
    return &card->devices[deviceId];
}

// The register sits behind the port's PCI Express capability, whose place in configuration space
// differs between ports, so the offset depends on the board.
unsigned int LinkControlOffset(int mcuBoardId)
{
    return mcuBoardId == kBoard172 ? kLinkControlOffsetBoard172 : kLinkControlOffset;
}

// Lark chips take the physical id, the others their logic id.
int DriverIdOf(const vcmi_device_record &chip, unsigned int *id)
{
    // This path makes no driver call and so cannot fail; only lark needs the translation below.
    if (!vcmi_chip_is_lark()) {
        *id = chip.logic_id;
        return VCMI_OK;
    }
    return VcmiDriverResult(VCMI_SITE, "vsmi_get_phyid_from_logicid", vsmi_get_phyid_from_logicid(chip.logic_id, id));
}

}  // namespace

extern "C" {

int vcmi_set_all_npu_hot_reset(void)
{
    // The driver is given a special id for all chips instead of a logic id, and its value depends
    // on the chip family.
    unsigned int device = (vcmi_chip_is_lark() || vcmi_chip_is_finch() || vcmi_chip_is_heron()) ? kAllChipsSmall
                                                                                                 : kAllChips;
    VCMI_LOG_OP("Reset all device. device_id is %d.", static_cast<int>(device));
    int drv = vsmi_hot_reset_soc_v2(device, 0);
    if (drv != 0) {
        VCMI_LOG_ERR("call vsmi_hot_reset_soc_v2 failed. ret is %d.", drv);
    } else {
        VCMI_LOG_OP("Resetting all npu successfully.");
    }
    return vcmi_vsmi_errcode_convert(drv);
}

int qccs_reset_all(void)
{
    // An id of -1 makes the cleanup kill the collectors of all chips, matching the reach of the
    // reset that follows. They are not started again here, even if the reset fails.
    vcmi_npu_kyn_env_clean(-1);
    int ret = vcmi_set_all_npu_hot_reset();
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("Reset all device failed. err is %d.", ret);
    }
    return ret;
}

// The result reads the other way round from most calls here: VCMI_OK means the card is split into
// virtual devices and must not be reset. VCMI_ERR_INTERNAL means it is not split, or that a
// guest's queries failed. Callers have to compare with VCMI_OK and not treat it as permission.
int vcmi_check_device_reset_vnpu_mode(int card_id)
{
    bool split = false;
    if (InContainerOrVm()) {
        int envFlag = 0;
        int vir = 0;
        if (vcmi_get_environment_flag(&envFlag) != VCMI_OK) {
            VCMI_LOG_ERR("Failed to get vcmi_get_environment_flag.");
        } else if (vcmi_check_vnpu_chip_is_vir(card_id, 0, &vir) != VCMI_OK) {
            VCMI_LOG_ERR("Failed to get vcmi_check_vnpu_chip_is_vir.");
        } else {
            // Both must hold: a driver container running on a physical machine, and device 0 of
            // the card being a virtual one.
            split = envFlag == VCMI_ENV_DRIVER_CONTAINER_ON_PHYSICAL && vir == 1;
        }
    } else {
        unsigned int qccs = 0;
        if (vcmi_chip_is_egret() && vcmi_get_qccs_status(card_id, 0, &qccs) != VCMI_OK) {
            VCMI_LOG_ERR("Failed to get vcmi_get_qccs_status.");
            // A failed status query narrows the check to this one card instead of ending it.
            qccs = 0;
        }
        // With a qccs status of 1 an in-band reset takes all chips together, so a split on another
        // card matters as much as one here.
        split = vcmi_check_card_is_split_phy(qccs == 1 ? VCMI_ALL_CARDS : card_id);
    }
    return split ? VCMI_OK : VCMI_ERR_INTERNAL;
}

int vcmi_set_npu_device_reset_inband(int card_id, int device_id)
{
    if (!vcmi_is_card_mode() && !vcmi_is_server_mode() && !vcmi_is_plain_model_board()) {
        VCMI_LOG_OP("The device does not support in-band reset. card_id=%d device_id=%d", card_id, device_id);
        return VCMI_ERR_NOT_SUPPORT;
    }
    // A request for all cards is honoured only on crane, for root on the physical machine, with a
    // device_id no greater than 1. The id is not used beyond that test.
    if (card_id == VCMI_ALL_CARDS) {
        const char *refusal = nullptr;
        if (device_id > 1) {
            refusal = "This device_id is not supported in this scenario.";
        } else if (!(vcmi_chip_is_crane() && vcmi_is_root_on_physical_machine())) {
            refusal = "This card_id is not supported in this scenario.";
        }
        if (refusal != nullptr) {
            VCMI_LOG_ERR("%s", refusal);
            VCMI_LOG_ERR("call vcmi_get_qccs_status_inband failed. err is %d.", VCMI_ERR_INVALID_PARA);
            return VCMI_ERR_INVALID_PARA;
        }
        return qccs_reset_all();
    }
    unsigned int qccs = 0;
    if (vcmi_chip_is_egret()) {
        int ret = vcmi_get_qccs_status(card_id, device_id, &qccs);
        if (ret != VCMI_OK) {
            VCMI_LOG_ERR("Get qccs status fail. err is %d.", ret);
            return ret;
        }
    } else if (vcmi_chip_is_crane()) {
        if (vcmi_get_vm_flag() != 0) {
            VCMI_LOG_OP("VMs users are not support in-band reset.");
            return VCMI_ERR_NOT_SUPPORT;
        }
        // Crane is treated as joined without asking, so a request for one card still ends in
        // qccs_reset_all. Egret asks for its status above, and other families keep 0 and reset one
        // chip.
        qccs = 1;
    }
    unsigned int logicId = 0;
    // Looked up before the branch below although the reset of all chips does not use the id: a
    // card or device that cannot be resolved is refused before anything is reset.
    int ret = vcmi_get_device_logic_id(&logicId, card_id, device_id);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_get_device_logic_id failed. err is %d.", ret);
        return ret;
    }
    if (qccs == 1) {
        return qccs_reset_all();
    }
    // Stops the collectors of the whole card, though only the one chip is reset.
    vcmi_npu_kyn_env_clean(card_id);
    int drv = vsmi_hot_reset_soc_v2(logicId, 0);
    if (drv != 0) {
        VCMI_LOG_ERR("call vsmi_hot_reset_soc_v2 failed. err is %d.", drv);
    } else {
        VCMI_LOG_OP("Resetting npu successfully by inband. card_id=%d, device_id=%d.", card_id, device_id);
    }
    return vcmi_vsmi_errcode_convert(drv);
}

// Translates a device id into the number the BMC knows the chip by. Boards listed in kOutbandRows
// go by slot, others keep device_id as it is. On failure chip_number is left unwritten.
int vcmi_get_npu_device_outband_id(int card_id, int device_id, int *chip_number)
{
    if (chip_number == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    int slot = 0;
    int ret = vcmi_get_device_chip_slot(card_id, device_id, &slot);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_get_chip_slot failed. err is %d.", ret);
        return ret;
    }
    // Slots 4 to 15 are valid but lie beyond the four table columns, so the lookup below tests the
    // slot again before indexing.
    if (slot < 0 || slot > kMaxSlot) {
        VCMI_LOG_ERR("card(%d) device(%d) get invalid slot id(%d).", card_id, device_id, slot);
        return VCMI_ERR_INTERNAL;
    }
    *chip_number = device_id;
    for (const OutbandRow &row : kOutbandRows) {
        for (int id : row.boardIds) {
            if (id == g_board_details.board_id) {
                *chip_number = slot < 4 ? row.bySlot[slot] : 0;
                return VCMI_OK;
            }
        }
    }
    return VCMI_OK;
}

int vcmi_get_npu_outband_reset_state(int card_id, int chip_number, unsigned char *state)
{
    if (!vcmi_is_card_mode()) {
        return VCMI_ERR_NOT_SUPPORT;
    }
    const vcmi_card_record *card = VcmiFindCard(card_id);
    if (card == nullptr) {
        VCMI_LOG_ERR("Call vcmi_get_pcie_slot failed. %d.", VCMI_ERR_INVALID_PARA);
        return VCMI_ERR_INVALID_PARA;
    }
    // The first failure is not logged; the BMC gets one more chance after a second, and only the
    // second result counts.
    int ret = vcmi_ipmi_get_npu_reset_state(card->slot_id, chip_number, state);
    if (ret != VCMI_OK) {
        zentra_sleep_ms(kSettleWaitMs);
        ret = vcmi_ipmi_get_npu_reset_state(card->slot_id, chip_number, state);
        if (ret != VCMI_OK) {
            VCMI_LOG_ERR("Call vcmi_ipmi_get_npu_reset_state failed. err is %d.", ret);
        }
    }
    return ret;
}

int vcmi_set_npu_device_reset_outband(int card_id, int device_id)
{
    if (!vcmi_is_card_mode()) {
        VCMI_LOG_OP("The device does not support out-band reset. card_id %d device_id %d", card_id, device_id);
        return VCMI_ERR_NOT_SUPPORT;
    }
    int chip = device_id;
    // Only lark goes through the board table; other chips are addressed by their device id.
    if (vcmi_chip_is_lark()) {
        int ret = vcmi_get_npu_device_outband_id(card_id, device_id, &chip);
        if (ret != VCMI_OK) {
            VCMI_LOG_ERR("Call vcmi_get_device_outband_id failed. err is %d.", ret);
            return ret;
        }
    }
    const vcmi_card_record *card = VcmiFindCard(card_id);
    if (card == nullptr) {
        VCMI_LOG_ERR("Call vcmi_get_pcie_slot failed. err is %d.", VCMI_ERR_INVALID_PARA);
        return VCMI_ERR_INTERNAL;
    }
    int slot = card->slot_id;
    vcmi_npu_kyn_env_clean(card_id);
    int setRet = 0;
    int getRet = 0;
    // Starts as not done, so the log lines do not show a finished reset before the BMC has
    // reported one.
    unsigned char state = 1;
    // Each round sends the reset command again rather than only polling, and succeeds only when
    // the command, the query and a state of 0 all come together. The 3 s wait follows each
    // unsuccessful round, the last included.
    for (int attempt = 0; attempt < VCMI_OUTBAND_RESET_ATTEMPTS; ++attempt) {
        setRet = vcmi_ipmi_reset_npu(slot, chip);
        if (setRet == VCMI_OK) {
            // Read into a separate variable so that a failed query leaves the last known state for
            // the log.
            unsigned char read = 0;
            getRet = vcmi_ipmi_get_npu_reset_state(slot, chip, &read);
            if (getRet == VCMI_OK) {
                state = read;
                if (state == 0) {
                    VCMI_LOG_INFO("call vcmi_reset_device OK.card=%d chip=%d.", card_id, chip);
                    return VCMI_OK;
                }
            }
        }
        // The query is skipped when the command fails, so get_ret and reset_state may come from an
        // earlier round.
        VCMI_LOG_INFO("ipmi reset retry. card_id=%d, device_id=%d, set_ret=%d, get_ret=%d, reset_state=%d", card_id,
                      device_id, setRet, getRet, state);
        zentra_sleep_ms(kRetryWaitMs);
    }
    VCMI_LOG_ERR("ipmi reset failed. card_id=%d, device_id=%d, set_ret=%d, get_ret=%d, reset_state=%d", card_id,
                 device_id, setRet, getRet, state);
    return VCMI_ERR_INTERNAL;
}

// Works through the checks from broad to narrow: root, guest limits, card and device, then
// channel. A refusal returns at once, before any collector is stopped or chip touched.
int vcmi_set_device_reset(int card_id, int device_id, int channel_type)
{
    int ret = VcmiRequire(VcmiRule::Root, VCMI_SITE);
    if (ret != VCMI_OK) {
        return ret;
    }
    bool vm = vcmi_get_vm_flag() != 0;
    if (InContainerOrVm()) {
        if (channel_type != VCMI_RESET_CHANNEL_INBAND) {
            VCMI_LOG_OP("Operation not permitted, only inband mode is supported on virtual machine or container.");
            return VCMI_ERR_NO_PERMISSION;
        }
        if (!ResettableInsideGuests()) {
            VCMI_LOG_OP("Operation not permitted, this device can't call this api on virtual machine or container.");
            return VCMI_ERR_NO_PERMISSION;
        }
        // The VM flag takes precedence: a container inside a VM that has both flags set skips this
        // check. Lark, finch and heron skip it too.
        if (!vm && (vcmi_chip_is_egret() || vcmi_chip_is_crane())) {
            int envFlag = 0;
            ret = vcmi_get_environment_flag(&envFlag);
            if (ret != VCMI_OK) {
                VCMI_LOG_ERR("call vcmi_get_environment_flag failed. err is %d.", ret);
                return ret;
            }
            if (envFlag != VCMI_ENV_CONTAINER_ON_PHYSICAL && envFlag != VCMI_ENV_CONTAINER_IN_VM) {
                VCMI_LOG_OP("Operation not permitted, only privileged containers are supported.");
                return VCMI_ERR_NO_PERMISSION;
            }
        }
    }
    // The out-band path resets one chip in one slot, so it has no meaning for all cards.
    if (!vm && channel_type != VCMI_RESET_CHANNEL_INBAND && card_id == VCMI_ALL_CARDS) {
        VCMI_LOG_ERR("This card_id is not supported in this scenario.");
        return VCMI_ERR_INVALID_PARA;
    }
    // A request for all crane cards names no single device to check; the in-band function applies
    // its own limits to it.
    if (!(card_id == VCMI_ALL_CARDS && vcmi_chip_is_crane())) {
        ret = DeviceRules(VCMI_SITE, card_id, device_id);
        if (ret != VCMI_OK) {
            return ret;
        }
    }
    // Placed after the device rules, so a wrong card or device is reported ahead of a wrong
    // channel.
    if (channel_type != VCMI_RESET_CHANNEL_INBAND && channel_type != VCMI_RESET_CHANNEL_OUTBAND) {
        VCMI_LOG_ERR("channel_type %d is error.", channel_type);
        return VCMI_ERR_NOT_SUPPORT;
    }
    ret = channel_type == VCMI_RESET_CHANNEL_INBAND ? vcmi_set_npu_device_reset_inband(card_id, device_id)
                                                    : vcmi_set_npu_device_reset_outband(card_id, device_id);
    // Only requests that reached a channel are recorded here, whether they succeeded or not; the
    // refusals above return before it.
    return VcmiAudit(VCMI_SITE, ret, VCMI_LOG_LEVEL_OP,
                     "reset failed. card_id=%d, device_id=%d, channel_type=%d, err=%d",
                     "reset success. card_id=%d, device_id=%d, channel_type=%d", card_id, device_id, channel_type);
}

int vcmi_set_npu_device_pre_reset(int card_id, int device_id)
{
    if (!vcmi_is_card_mode()) {
        return VCMI_ERR_NOT_SUPPORT;
    }
    const vcmi_device_record *chip = ChipRecord(card_id, device_id, VCMI_SITE);
    if (chip == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    unsigned int id = 0;
    int ret = DriverIdOf(*chip, &id);
    if (ret != VCMI_OK) {
        return ret;
    }
    // The driver has to let go of the chip while the link still works, which is why this comes
    // before the link is disabled.
    int drv = vsmi_pre_reset_soc_v2(id, 0);
    if (drv != 0) {
        VCMI_LOG_ERR("pre reset soc failed, id=%d. err is %d.", static_cast<int>(id), drv);
        return vcmi_vsmi_errcode_convert(drv);
    }
    // Gives the driver's step a second to finish before the link goes down. If a later step fails,
    // the driver's pre-reset stays in effect; nothing here undoes it.
    zentra_sleep_ms(kSettleWaitMs);
    int board = 0;
    ret = vcmi_get_card_board_id(card_id, &board);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call get_card_board_id failed.err is %d.", ret);
        return ret;
    }
    // Only the link-disable bit of the parent port's link control changes.
    ret = pcidr_update_conf_bits(chip->parent_port, LinkControlOffset(board), kLinkDisable, 1);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call pcidr_write_conf_byte failed. err is %d.", ret);
    }
    return ret;
}

int vcmi_set_npu_device_rescan(int card_id, int device_id)
{
    if (!vcmi_is_card_mode()) {
        return VCMI_ERR_NOT_SUPPORT;
    }
    const vcmi_device_record *chip = ChipRecord(card_id, device_id, VCMI_SITE);
    if (chip == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    int board = 0;
    int ret = vcmi_get_card_board_id(card_id, &board);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call get_card_board_id failed.%d.", ret);
        return ret;
    }
    // Clears the bit that pre-reset set, at the same board-dependent offset. Until the link is
    // back the driver could not reach the chip.
    ret = pcidr_update_conf_bits(chip->parent_port, LinkControlOffset(board), kLinkDisable, 0);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call pcidr_write_conf_byte failed.%d.", ret);
        return ret;
    }
    // The link needs time to train and the chip to answer before the driver looks for it.
    zentra_sleep_ms(kSettleWaitMs);
    unsigned int id = 0;
    ret = DriverIdOf(*chip, &id);
    if (ret != VCMI_OK) {
        return ret;
    }
    int drv = vsmi_rescan_soc(id);
    // A driver without rescan support is not logged as an error, but its code is still converted
    // and returned to the caller.
    if (drv != 0 && drv != VCMI_DRIVER_NOT_SUPPORTED) {
        VCMI_LOG_ERR("call vsmi_rescan_soc failed, id=%d. err is %d.", static_cast<int>(id), drv);
    }
    return vcmi_vsmi_errcode_convert(drv);
}

int vcmi_set_device_pre_reset(int card_id, int device_id)
{
    int ret = VcmiRequire(VcmiRule::RootOnPhysicalMachine, VCMI_SITE);
    if (ret != VCMI_OK) {
        return ret;
    }
    // VCMI_OK is the refusing answer here: it says the card is split into virtual devices.
    if (vcmi_check_device_reset_vnpu_mode(card_id) == VCMI_OK) {
        VCMI_LOG_OP("card_id %d is in vnpu mode can not reset.", card_id);
        return VCMI_ERR_NO_PERMISSION;
    }
    ret = DeviceRules(VCMI_SITE, card_id, device_id);
    if (ret != VCMI_OK) {
        return ret;
    }
    ret = vcmi_set_npu_device_pre_reset(card_id, device_id);
    return VcmiAudit(VCMI_SITE, ret, VCMI_LOG_LEVEL_OP, "set pre reset failed. card_id=%d, device_id=%d, err=%d",
                     "set pre reset success. card_id=%d, device_id=%d", card_id, device_id);
}

// Unlike pre-reset, this does not ask about virtual devices; it needs only root on the physical
// machine and the device rules.
int vcmi_set_device_rescan(int card_id, int device_id)
{
    int ret = VcmiRequire(VcmiRule::RootOnPhysicalMachine, VCMI_SITE);
    if (ret != VCMI_OK) {
        return ret;
    }
    ret = DeviceRules(VCMI_SITE, card_id, device_id);
    if (ret != VCMI_OK) {
        return ret;
    }
    ret = vcmi_set_npu_device_rescan(card_id, device_id);
    return VcmiAudit(VCMI_SITE, ret, VCMI_LOG_LEVEL_OP, "set device rescan failed. card_id=%d, device_id=%d, err=%d",
                     "set device rescan success. card_id=%d, device_id=%d", card_id, device_id);
}

// Only reads, so it asks for neither root nor a physical machine, and the pair-card rule of the
// reset entries does not apply.
int vcmi_get_device_boot_status(int card_id, int device_id, unsigned int *boot_status)
{
    if (boot_status == nullptr) {
        VCMI_LOG_ERR("boot_status is invalid.");
        return VCMI_ERR_INVALID_PARA;
    }
    int ret = VcmiRequireNpu(VCMI_SITE, card_id, device_id, VCMI_LOG_LEVEL_ERR, "device_type %d is error.");
    if (ret != VCMI_OK) {
        return ret;
    }
    return vcmi_get_npu_device_boot_status(card_id, device_id, boot_status);
}

}  // extern "C"
