// Resets: one chip, every chip of a card, the whole system of a server in
// SMP mode or with linked chips, and one vNPU. Out-band resets of two
// processes are kept apart by the lock file /run/reset; every wait goes
// through the sleep seam.
#include <cstdint>
#include <cstdio>

#include "npu_common.h"
#include "npu_device_metrics.h"
#include "npu_errcode.h"
#include "npu_file_operate.h"
#include "npu_log.h"
#include "npu_set_handlers.h"
#include "npu_set_print.h"
#include "seam/sleep.h"
#include "seam/sysroot.h"
#include "vcmi.h"

namespace {

constexpr char kLogUnit[] = "npu_set";
constexpr int kLibNotSupport = -8255;
constexpr uint32_t kResetLockCycles = 40000;
constexpr unsigned int kRescanWaitMs = 3000;
// ResetChipOutband sleeps this long after a successful rescan, before it returns and so before its
// lock is released.
constexpr unsigned int kSettleWaitMs = 2000;
constexpr unsigned int kHotResetGapMs = 3000;
// With kHotResetGapMs after each pass, 50 passes sleep for at most 50 * 3000 ms = 150 s; the
// status queries add their own time on top.
constexpr int kHotResetPasses = 50;
constexpr unsigned int kBooted = 16;
constexpr int kNoNetworkBoard = 40;
constexpr char kVmOrContainer[] = "This command cannot be executed on a VM or container.";
constexpr char kRebootAdvice[] = "Please reboot OS to reset card.";

bool IsChip(int chip)
{
    return npu_get_chip_type_class() == chip;
}

bool InVm()
{
    return npu_is_in_vm() != 0;
}

bool InContainer()
{
    return npu_is_in_container() != 0;
}

void PrintResetting(const char *text)
{
    npu_print_message(text);
    // The caller goes on to a long blocking reset, and buffered output would otherwise stay hidden
    // until that is over, so the line is pushed out first.
    std::fflush(stdout);
}

// The operator's consent, audited when refused.
int AskReset()
{
    // Only a refusal is logged here. The code goes back unchanged, and callers stop on anything
    // other than NPU_OK, so a failed prompt blocks the reset just as a refusal does.
    int ret = show_reset_risk();
    if (ret == NPU_ERR_USER_ABORT) {
        NPU_LOG_OP("User aborts reset.");
    }
    return ret;
}

// The second question of a reset that reboots every device.
int AskRebootAll(const char *question)
{
    // The question is passed as an argument to "%s", so a percent sign in it could not be taken
    // for a conversion.
    std::printf("%s", question);
    int ret = npu_confirm_prompt();
    if (ret == NPU_ERR_USER_ABORT) {
        NPU_LOG_OP("User aborts reset.");
    } else if (ret != NPU_OK) {
        NPU_LOG_ERR("check_confirm_info failed. errcode: %d", ret);
    }
    return ret;
}

// The out-band reset lock, released on every path once taken.
class ResetLock {
public:
    // 0, or -9005 after its message when another process holds it.
    int Take()
    {
        if (npu_create_lock_file(zentra::SysPath("/run").c_str(), "reset", &fd_) != NPU_OK) {
            NPU_LOG_ERR("reset_chip_outband creat lock file fail.");
            // Puts the member back to its unopened value, whatever the failed call left in it.
            fd_ = -1;
            return NPU_ERR_INTERNAL;
        }
        // On failure locked_ stays false, so the destructor does not unlock a file that another
        // process has locked.
        if (npu_set_file_lock(fd_, kResetLockCycles) != NPU_OK) {
            std::puts("Another user is resetting the NPU(s). Please try again later.");
            return NPU_ERR_INTERNAL;
        }
        // Set only once the lock is really held; this flag alone decides whether the destructor
        // unlocks.
        locked_ = true;
        return NPU_OK;
    }
    ~ResetLock()
    {
        if (locked_) {
            npu_set_file_unlock(fd_);
        }
    }
    ResetLock() = default;
    // Copying is barred because two objects with the same descriptor would each unlock it, the
    // first of them while the other still relies on the lock.
    ResetLock(const ResetLock &) = delete;
    ResetLock &operator=(const ResetLock &) = delete;

private:
    int fd_ = -1;
    bool locked_ = false;
};

// 0 when the BMC can reset the chip; else the two lines and -9005, or -9255.
int CheckOutbandChannel(int card, int chip, bool notSupportedPasses)
{
    unsigned int state = 0;
    int ret = vcmi_get_device_outband_channel_state(card, chip, &state);
    // With notSupportedPasses set, -8255 becomes NPU_ERR_NOT_SUPPORT without any output. With it
    // clear, the same -8255 falls into the next test, which prints the two lines and returns
    // NPU_ERR_INTERNAL.
    if (ret == kLibNotSupport && notSupportedPasses) {
        return NPU_ERR_NOT_SUPPORT;
    }
    // A successful query is not enough: the state must be exactly 1. It starts at 0, so a value
    // the call never filled in counts as no channel.
    if (ret != VCMI_OK || state != 1) {
        std::puts("\nChip reset is not supported. Please check BMC version and IPMI driver.");
        std::puts("Please reboot OS to reset chip if there is no BMC.");
        return NPU_ERR_INTERNAL;
    }
    return NPU_OK;
}

// Decides whether a chip reset has to be wrapped in closing and recovering the card's network.
// Both conditions must hold: one of the two chip classes, and a normalized board id other than 40.
bool HasNetwork()
{
    return (IsChip(NPU_CHIP_EGRET) || IsChip(NPU_CHIP_CRANE)) &&
           vcmi_normalize_board_id(vcmi_get_system_board_id()) != kNoNetworkBoard;
}

// Asks for consent itself, so callers must not ask first. The order is consent, network down,
// reset, wait for boot, network up; a refusal leaves before anything has been touched.
int ResetChipInband(int card, int chip)
{
    vcmi_init_product_type_inner(card, 0);
    int ret = AskReset();
    if (ret != NPU_OK) {
        return ret;
    }
    PrintResetting("resetting ...");
    if (HasNetwork()) {
        // The network goes down before the reset is sent, and if that fails the reset is not sent
        // at all.
        ret = npu_close_nic_network(card);
        if (ret != NPU_OK) {
            NPU_LOG_ERR("Failed to close device %d network. errcode: %d.", card, ret);
            return ret;
        }
    }
    ret = vcmi_set_device_reset(card, chip, VCMI_RESET_CHANNEL_INBAND);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("vcmi_set_device_reset failed. errcode: %d", ret);
        ret = npu_convert_vcmi_errcode(ret);
    } else {
        // Boot is checked only after the driver accepted the reset; otherwise the converted reset
        // error is what remains in ret.
        ret = get_chip_boot_status(card, chip);
        if (ret != NPU_OK) {
            NPU_LOG_ERR("get_chip_boot_status failed. errcode: %d", ret);
        }
    }
    // Runs after a failed reset or boot check too, because the network was closed above in either
    // case.
    if (HasNetwork()) {
        int restored = npu_recover_nic_network(card);
        if (restored != NPU_OK) {
            NPU_LOG_ERR("Failed to recover device %d network.%d.", card, restored);
            // A recovery failure takes the place of the reset's own result, even if that was an
            // error as well.
            return restored;
        }
    }
    return ret;
}

int ResetChipOutband(const npu_cmd_context *ctx)
{
    const int card = ctx->card_id;
    const int chip = ctx->chip_id;
    // Both environments are refused before the BMC is queried or the operator is asked.
    if (InContainer()) {
        std::puts("This command cannot be executed on a container.");
        return NPU_ERR_NOT_SUPPORT;
    }
    if (InVm()) {
        std::puts("This command cannot be executed on a VM.");
        return NPU_ERR_NOT_SUPPORT;
    }
    vcmi_init_product_type_inner(card, 0);
    // The operator is asked only once the BMC is known to reset the chip.
    int ret = CheckOutbandChannel(card, chip, true);
    if (ret != NPU_OK) {
        return ret;
    }
    if ((ret = AskReset()) != NPU_OK) {
        return ret;
    }
    PrintResetting("resetting ...");
    // Taken after the question, so a slow answer does not block other processes. It is held until
    // this function returns, which covers pre-reset, reset, both waits and rescan.
    ResetLock lock;
    if ((ret = lock.Take()) != NPU_OK) {
        return ret;
    }
    // The three driver steps depend on this order, pre-reset, reset, rescan, and the first failure
    // ends the sequence with advice to reboot, with no attempt to undo earlier steps.
    ret = vcmi_set_device_pre_reset(card, chip);
    if (ret != VCMI_OK) {
        std::printf("Failed to start prereset chip %d.\n", chip);
        std::puts(kRebootAdvice);
        return npu_convert_vcmi_errcode(ret);
    }
    ret = vcmi_set_device_reset(card, chip, VCMI_RESET_CHANNEL_OUTBAND);
    if (ret != VCMI_OK) {
        std::printf("Failed to reset chip %d in card %d.\n", chip, card);
        std::puts(kRebootAdvice);
        return npu_convert_vcmi_errcode(ret);
    }
    // Gives the chip time to go through the reset before the rescan looks for it.
    zentra_sleep_ms(kRescanWaitMs);
    ret = vcmi_set_device_rescan(card, chip);
    if (ret != VCMI_OK) {
        std::printf("Failed to rescan chip %d.\n", chip);
        std::puts(kRebootAdvice);
        return npu_convert_vcmi_errcode(ret);
    }
    zentra_sleep_ms(kSettleWaitMs);
    return NPU_OK;
}

// Sends the reset to the one named chip and waits for its boot. It asks nothing, so the caller
// must already have the operator's consent; it also leaves the network alone.
int ResetServerSmpNophy(int card, int chip)
{
    PrintResetting("resetting ...");
    int ret = vcmi_set_device_reset(card, chip, VCMI_RESET_CHANNEL_INBAND);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("Resetting npu board fail.%d.", ret);
        return npu_convert_vcmi_errcode(ret);
    }
    return get_chip_boot_status(card, chip);
}

// Waits until chip 0 of every listed card reports booted; one bit per card
// in a 64-bit mask, as the card list holds up to 64 cards.
int WaitSmpDevicesBooted(void)
{
    int count = 0;
    int cards[NPU_MAX_CARDS] = {0};
    int ret = vcmi_get_card_list(&count, cards, NPU_MAX_CARDS);
    if (ret != VCMI_OK) {
        std::puts("Failed to get card number.");
        NPU_LOG_ERR("Failed to get device%d-%d boot status. errcode: %d.", 0, 0, ret);
        return npu_convert_vcmi_errcode(ret);
    }
    // Keeps every later index inside cards, even if the reported count is larger than the array.
    count = count > NPU_MAX_CARDS ? NPU_MAX_CARDS : count;
    // Shifting a 64-bit value by 64 is undefined, hence the separate case for a full list. For 8
    // cards the mask is (1 << 8) - 1 = 0xFF; for none it is 0, so the loop is skipped and the
    // result is NPU_OK.
    const uint64_t expected = count >= 64 ? ~0ULL : ((1ULL << count) - 1);
    uint64_t booted = 0;
    for (int pass = 0; pass < kHotResetPasses && booted != expected; ++pass) {
        for (int i = 0; i < count; ++i) {
            unsigned int status = 0;
            // A failed query just leaves the card's bit clear, and the card is asked again on the
            // next pass, since a device in reset may not answer. Bits are never cleared, so one
            // booted report is enough.
            if (vcmi_get_device_boot_status(cards[i], 0, &status) == VCMI_OK && status == kBooted) {
                booted |= 1ULL << i;
            }
        }
        zentra_sleep_ms(kHotResetGapMs);
    }
    if (booted != expected) {
        NPU_LOG_ERR("device reboot time out, boot status flag is %llu", static_cast<unsigned long long>(expected));
        NPU_LOG_ERR("Failed to get device%d-%d boot status. errcode: %d.", cards[0], cards[count - 1],
                    NPU_ERR_INTERNAL);
        return NPU_ERR_INTERNAL;
    }
    return NPU_OK;
}

// Resets all NPUs in one driver call and waits for the listed cards to boot. On a physical machine
// it also takes every card's network down before and up afterwards. Consent is the caller's job.
int NpuBoardHotReset(void)
{
    int count = 0;
    int cards[NPU_MAX_CARDS] = {0};
    int ret = vcmi_get_card_list(&count, cards, NPU_MAX_CARDS);
    // An empty list is an error here, which also keeps cards[0] and cards[count - 1] valid in the
    // log lines below.
    if (ret != VCMI_OK || count <= 0) {
        std::puts("Failed to get card number.");
        return ret != VCMI_OK ? npu_convert_vcmi_errcode(ret) : NPU_ERR_INTERNAL;
    }
    count = count > NPU_MAX_CARDS ? NPU_MAX_CARDS : count;
    const int product = vcmi_get_product_type_id();
    // The product type affects only the duration announced to the operator.
    PrintResetting(product == 19 || product == 22 ? "resetting (about 260 seconds) ..."
                                                   : "resetting (about 150 seconds) ...");
    vcmi_npu_kyn_env_clean(-1);
    const bool physical = vcmi_is_physical_machine() != 0;
    ret = NPU_OK;
    // Stops at the first card whose network cannot be closed; the hot reset is then skipped, as
    // ret is no longer NPU_OK.
    for (int i = 0; physical && i < count && ret == NPU_OK; ++i) {
        ret = npu_close_nic_network(cards[i]);
        if (ret != NPU_OK) {
            NPU_LOG_ERR("Failed to close device %d net work. errcode: %d.", cards[i], ret);
        }
    }
    if (ret == NPU_OK) {
        ret = vcmi_set_all_npu_hot_reset();
        if (ret != VCMI_OK) {
            NPU_LOG_ERR("Failed to reset device%d-%d. errcode: %d.", cards[0], cards[count - 1], ret);
            ret = npu_convert_vcmi_errcode(ret);
        } else {
            ret = WaitSmpDevicesBooted();
        }
    }
    // Goes over every card whatever happened before, so networks closed before a failure come back
    // too. This includes cards the closing loop never reached.
    for (int i = 0; physical && i < count; ++i) {
        int restored = npu_recover_nic_network(cards[i]);
        if (restored != NPU_OK) {
            NPU_LOG_ERR("Failed to recover device %d network. errcode: %d.", cards[i], restored);
            // The last recovery failure wins: if cards[0] and cards[3] both fail, the code for
            // cards[3] is returned, replacing any reset error.
            ret = restored;
        }
    }
    return ret;
}

int ResetServerAmpAllDevice(void)
{
    int ret = NpuBoardHotReset();
    if (ret != NPU_OK) {
        NPU_LOG_ERR("Resetting npu board fail.%d.", ret);
    }
    return ret;
}

// Picks the scope of a server reset from chip class, work mode, qccs state and machine type: one
// chip or all devices. It sets returnAtOnce only when the environment check fails, which makes
// set_chip_reset skip the result line and the recovery; other errors, a refusal included, are
// reported normally.
int ResetServer(const npu_cmd_context *ctx, bool *returnAtOnce)
{
    const int card = ctx->card_id;
    const int chip = ctx->chip_id;
    const bool egretOrCrane = IsChip(NPU_CHIP_EGRET) || IsChip(NPU_CHIP_CRANE);
    // Neither a physical machine nor a VM leaves the container case, where only environment flags
    // 2 and 5 may go on. A flag of 3, for example, prints the line and returns NPU_ERR_PERMISSION.
    if (egretOrCrane && vcmi_is_physical_machine() == 0 && !InVm()) {
        int flag = 0;
        int ret = vcmi_get_environment_flag(&flag);
        if (ret != VCMI_OK) {
            *returnAtOnce = true;
            return npu_convert_vcmi_errcode(ret);
        }
        if (flag != 2 && flag != 5) {
            std::puts("This command cannot be executed on a common container.");
            *returnAtOnce = true;
            return NPU_ERR_PERMISSION;
        }
    }
    if (!egretOrCrane) {
        unsigned char mode = 0;
        int ret = vcmi_get_npu_work_mode(card, &mode);
        if (ret != VCMI_OK) {
            NPU_LOG_ERR("Failed to get npu work mode. errcode: %d", ret);
            return npu_convert_vcmi_errcode(ret);
        }
        // Mode 1 is the SMP case, where the reset cannot be limited to one chip, so a second
        // question follows the general one. Any other mode falls through to the single-chip reset
        // at the end.
        if (mode == 1) {
            if ((ret = AskReset()) != NPU_OK) {
                return ret;
            }
            const bool physical = vcmi_is_physical_machine() != 0;
            std::printf("It's SMP mode, it will reboot all devices%s, do you want to continue reboot? [y/n]\n",
                        physical ? "" : " in this SMP system");
            if ((ret = npu_confirm_prompt()) != NPU_OK) {
                if (ret == NPU_ERR_USER_ABORT) {
                    NPU_LOG_OP("User aborts reset.");
                } else {
                    NPU_LOG_ERR("check_confirm_info failed. errcode: %d", ret);
                }
                return ret;
            }
            // A physical machine resets the whole board with network handling; elsewhere the reset
            // is sent through the named chip only.
            return physical ? NpuBoardHotReset() : ResetServerSmpNophy(card, chip);
        }
    }
    if (IsChip(NPU_CHIP_EGRET)) {
        unsigned int qccs = 0;
        int ret = vcmi_get_qccs_status(card, chip, &qccs);
        if (ret != VCMI_OK) {
            NPU_LOG_ERR("Get qccs status fail.%d.", ret);
            return npu_convert_vcmi_errcode(ret);
        }
        if (qccs != 0) {
            // The short circuit matters: the question about rebooting all devices appears only
            // after the first one was accepted.
            if ((ret = AskReset()) != NPU_OK ||
                (ret = AskRebootAll("It's AMP mode, but qccs is on, it will reboot all devices, do you want to "
                                    "continue reboot? [y/n]\n")) != NPU_OK) {
                return ret;
            }
            return ResetServerAmpAllDevice();
        }
        if (vcmi_is_physical_machine() != 0) {
            // No question here, because ResetChipInband asks its own; the path below asks first
            // since ResetServerSmpNophy does not.
            return ResetChipInband(card, chip);
        }
        if ((ret = AskReset()) != NPU_OK) {
            return ret;
        }
        return ResetServerSmpNophy(card, chip);
    }
    // This class has no single-chip path on a server: whichever chip was named, all devices are
    // reset.
    if (IsChip(NPU_CHIP_CRANE)) {
        int ret = AskReset();
        if (ret != NPU_OK) {
            return ret;
        }
        ret = ResetServerAmpAllDevice();
        if (ret != NPU_OK) {
            NPU_LOG_ERR("Resetting all npu chip inband fail.%d.", ret);
        }
        return ret;
    }
    // Reached by the remaining chip classes when their work mode is not 1; consent is asked
    // inside.
    return ResetChipInband(card, chip);
}

// Checks that apply to every chip reset, done before any question or driver action. Each refusal
// prints its own line, while a failed type query is only logged.
int CheckChipResetPermission(const npu_cmd_context *ctx)
{
    vcmi_init_product_type_inner(ctx->card_id, 0);
    // Zero is the blocking answer here: it means the card is in the vNPU scenario.
    if (vcmi_check_device_reset_vnpu_mode(ctx->card_id) == 0) {
        std::printf("In the vNPU scenario, this device does not support setting %s.\n", ctx->type_name);
        NPU_LOG_OP("In the vNPU scenario, this device does not support setting %s. card_id=%d", ctx->type_name,
                   ctx->card_id);
        return NPU_ERR_PERMISSION;
    }
    vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
    int ret = vcmi_get_device_type(ctx->card_id, ctx->chip_id, &type);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("vcmi_get_device_type failed. err is %d", ret);
        return npu_convert_vcmi_errcode(ret);
    }
    // Only NPU devices can be reset, and on a model board only with reset_mode 1, the in-band way.
    if (type != VCMI_DEVICE_TYPE_NPU || (npu_is_model_board() && ctx->reset_mode != 1)) {
        npu_print_set_not_support(ctx);
        return NPU_ERR_NOT_SUPPORT;
    }
    // On these cards chip 0 stands for the pair, so a request for chip 1 is turned away.
    if (vcmi_is_pair_card_family() != 0 && ctx->chip_id > 0) {
        std::puts("SMP mode only support reset chip 0.");
        return NPU_ERR_NOT_SUPPORT;
    }
    if (IsChip(NPU_CHIP_CRANE) && InVm()) {
        std::puts("This command cannot be executed on a VM.");
        return NPU_ERR_NOT_SUPPORT;
    }
    return NPU_OK;
}

// Best effort: a failure is logged but not returned, so it cannot change the reset's result.
// Containers skip it.
void RecoverCollection(int card)
{
    if (InContainer()) {
        return;
    }
    int ret = npu_kyn_log_cfg_recover(card);
    if (ret != NPU_OK) {
        NPU_LOG_ERR("Failed to recover kyn(ret=%d).", ret);
    }
}

// Clears report only when the chip class needs a chip id, as that message is already the whole
// answer; set_card_reset then prints no result line.
int ResetCardInband(const npu_cmd_context *ctx, bool *report)
{
    if (!IsChip(NPU_CHIP_LARK) && !IsChip(NPU_CHIP_EGRET)) {
        std::puts("Must input parameter of chip id.");
        *report = false;
        return NPU_ERR_PARAM;
    }
    int chips = 0;
    int ret = npu_card_chip_count(ctx->card_id, &chips);
    if (ret != NPU_OK) {
        return ret;
    }
    if ((ret = AskReset()) != NPU_OK) {
        return ret;
    }
    // One reset through chip 0 covers a pair, so a count of 2 is cut to 1.
    if (vcmi_is_pair_card_family() != 0) {
        chips = 1;
    }
    PrintResetting("resetting ...");
    // All resets are sent before any boot is waited for, so the chips restart side by side. The
    // first rejected request returns at once, without waiting for chips already in reset.
    for (int chip = 0; chip < chips; ++chip) {
        ret = vcmi_set_device_reset(ctx->card_id, chip, VCMI_RESET_CHANNEL_INBAND);
        if (ret != VCMI_OK) {
            return npu_convert_vcmi_errcode(ret);
        }
    }
    for (int chip = 0; chip < chips; ++chip) {
        if ((ret = get_chip_boot_status(ctx->card_id, chip)) != NPU_OK) {
            return ret;
        }
    }
    return NPU_OK;
}

// One step over every chip; the first failure prints its lines.
int EveryChip(int card, int chips, int (*step)(int, int), const char *failure)
{
    // The text in failure is used as a printf format, so it must hold exactly two int conversions,
    // card first and chip second. The step must return a vcmi code, which is converted here; chips
    // after the failing one are not touched.
    for (int chip = 0; chip < chips; ++chip) {
        int ret = step(card, chip);
        if (ret != VCMI_OK) {
            std::printf(failure, card, chip);
            std::puts(kRebootAdvice);
            return npu_convert_vcmi_errcode(ret);
        }
    }
    return NPU_OK;
}

// Fixes the channel argument so that the reset fits the two-argument step of EveryChip.
int OutbandReset(int card, int chip)
{
    return vcmi_set_device_reset(card, chip, VCMI_RESET_CHANNEL_OUTBAND);
}

int ResetCardOutband(const npu_cmd_context *ctx, bool *report)
{
    if (!npu_is_card_board()) {
        npu_print_set_not_support(ctx);
        *report = false;
        return NPU_ERR_NOT_SUPPORT;
    }
    const int card = ctx->card_id;
    int chips = 0;
    int ret = npu_card_chip_count(card, &chips);
    if (ret != NPU_OK) {
        return ret;
    }
    vcmi_init_product_type_inner(card, 0);
    // The channel is probed on chip 0 for the whole card. Passing false makes an unsupported query
    // print the BMC lines as well, and the operator is asked only if the channel is usable.
    if ((ret = CheckOutbandChannel(card, 0, false)) != NPU_OK || (ret = AskReset()) != NPU_OK) {
        return ret;
    }
    if (vcmi_is_pair_card_family() != 0) {
        chips = 1;
    }
    PrintResetting("resetting ...");
    ResetLock lock;
    if ((ret = lock.Take()) != NPU_OK) {
        return ret;
    }
    // Each stage finishes on all chips before the next begins. With two chips: pre-reset 0 and 1,
    // reset 0 and 1, a 3 s wait, then rescan 0 and 1. The lock is held throughout.
    if ((ret = EveryChip(card, chips, vcmi_set_device_pre_reset, "Failed to start prereset card %d chip %d.\n")) !=
            NPU_OK ||
        (ret = EveryChip(card, chips, OutbandReset, "Failed to reset card %d chip %d.\n")) != NPU_OK) {
        return ret;
    }
    zentra_sleep_ms(kRescanWaitMs);
    return EveryChip(card, chips, vcmi_set_device_rescan, "Failed to rescan card %d chip %d.\n");
}

}  // namespace

// Entry point for one chip: permission checks first, then the server path or, on other boards,
// in-band for reset_mode 1 and out-band for any other value.
int set_chip_reset(npu_cmd_context *ctx)
{
    int ret = CheckChipResetPermission(ctx);
    if (ret != NPU_OK) {
        return ret;
    }
    if (npu_is_server_board()) {
        bool atOnce = false;
        ret = ResetServer(ctx, &atOnce);
        if (atOnce) {
            return ret;
        }
        print_reset_result(ret, NPU_OBJ_SERVER, ctx);
    } else {
        if (ctx->reset_mode == 1) {
            if (npu_is_card_board() && IsChip(NPU_CHIP_EGRET) && npu_is_in_vm_or_container()) {
                std::puts(kVmOrContainer);
                return NPU_ERR_PERMISSION;
            }
            ret = ResetChipInband(ctx->card_id, ctx->chip_id);
        } else {
            ret = ResetChipOutband(ctx);
        }
        // Refusals leave without a result line or recovery. Other results, such as a user abort or
        // a driver error, are printed.
        if (ret == NPU_ERR_NOT_SUPPORT || ret == NPU_ERR_PERMISSION) {
            return ret;
        }
        print_reset_result(ret, NPU_OBJ_CHIP, ctx);
    }
    // Not tied to success: a failed or declined reset that got this far runs the recovery too.
    RecoverCollection(ctx->card_id);
    return ret;
}

// Entry point for a whole card. It refuses the cases that need a chip id or are not permitted,
// then lets reset_mode choose the channel as for a single chip.
int set_card_reset(npu_cmd_context *ctx)
{
    if (IsChip(NPU_CHIP_EGRET) && npu_is_in_vm_or_container()) {
        std::puts(kVmOrContainer);
        return NPU_ERR_PERMISSION;
    }
    if (vcmi_check_device_reset_vnpu_mode(ctx->card_id) == 0) {
        std::printf("In the vNPU scenario, this device does not support setting %s.\n", ctx->type_name);
        NPU_LOG_OP("In the vNPU scenario, this device does not support setting %s. card_id=%d, device_id=%d",
                   ctx->type_name, ctx->card_id, ctx->chip_id);
        return NPU_ERR_PERMISSION;
    }
    if (npu_is_server_board() || npu_is_in_vm_or_container()) {
        std::puts("Must input parameter of chip id.");
        // The code depends on the chip class though the message does not. NPU_CHIP_EGRET gets here
        // only on a server board, since its VM and container cases returned above.
        return IsChip(NPU_CHIP_EGRET) ? NPU_ERR_PERMISSION : NPU_ERR_PARAM;
    }
    bool report = true;
    int ret = ctx->reset_mode == 1 ? ResetCardInband(ctx, &report) : ResetCardOutband(ctx, &report);
    if (!report) {
        return ret;
    }
    print_reset_result(ret, NPU_OBJ_CARD, ctx);
    RecoverCollection(ctx->card_id);
    return ret;
}

int set_card_reset_vnpu(npu_cmd_context *ctx)
{
    // A VM is refused for any user, a container only for a non-root one.
    if ((vcmi_get_container_flag() != 0 && vcmi_is_nonroot_user() != 0) || vcmi_get_vm_flag() != 0) {
        NPU_LOG_OP("Operation not permitted, only root user on physical or privileged docker can call this api.");
        return NPU_ERR_PERMISSION;
    }
    if (!IsChip(NPU_CHIP_EGRET)) {
        NPU_LOG_OP("This device does not support hot reset vnpu.");
        return NPU_ERR_NOT_SUPPORT;
    }
    // For this command card_id carries the number of the vNPU, which is handed to the driver and
    // logged as vdev_id.
    const unsigned int id = static_cast<unsigned int>(ctx->card_id);
    int ret = set_card_reset_vnpu_confirm();
    if (ret != NPU_OK) {
        NPU_LOG_OP("User aborts reset-vnpu.");
        return ret;
    }
    PrintResetting("resetting ...");
    vcmi_npu_kyn_env_clean(ctx->card_id);
    int driverRet = vsmi_hot_reset_soc(id);
    // The raw driver code is kept for the error log, while the operator log, the printed result
    // and the caller get the converted one.
    ret = npu_convert_vcmi_errcode(driverRet);
    if (ret != NPU_OK) {
        NPU_LOG_OP("set_vnpu_reset_vnpu failed, ret is %d", ret);
        NPU_LOG_ERR("call vsmi_hot_reset_soc failed, ret is %d.", driverRet);
    } else {
        NPU_LOG_OP("set_vnpu_reset_vnpu success, vdev_id is %u", id);
    }
    print_reset_result(ret, NPU_OBJ_VNPU, ctx);
    return ret;
}
