// Every line the set command prints about a setting's outcome and the
// questions it asks before risky changes.
#include "npu_set_print.h"

#include <cstdio>
#include <cstring>

#include "boundsafe.h"
#include "npu_common.h"
#include "npu_errcode.h"
#include "npu_log.h"
#include "vcmi.h"

namespace {

// Turns result codes into the status and message lines, and asks for consent before risky
// operations. The per-type reports share ReportHead, which handles "not supported" and failure,
// and add only their own success text. Most reports use the object number to look up a name, and
// board and chip class decide whether a reset, reboot or power-off is advised. Success is tested
// against NPU_OK for library codes as well, so the reports depend on VCMI_OK having the same
// value. The prompts answer with NPU_OK to go ahead and another code to stop.
constexpr char kLogUnit[] = "npu_set_print";
constexpr int kLibNotSupport = -8255;
constexpr int kLibNotSupportReset = -9256;
constexpr int kOccupiedByDocker = -9013;
// Must stay one above the 255 in the scan format of npu_read_consent, to leave room for the
// terminator.
constexpr int kConsentWordLen = 256;  // one word of at most 255 characters

// Indexed directly by the object number, so the order has to follow the NPU_OBJ_ values. Only
// resets know the fourth entry.
const char *const kResetObjects[] = {"card", "chip", "server", "vnpu"};
const char *const kObjects[] = {"card", "chip", "server"};
const char *const kResetChannels[] = {"outband", "inband"};
// These asserts tie the tables to the limits 4 and 3 written out in the lookup functions; a new
// entry has to change both places.
static_assert(sizeof(kResetObjects) / sizeof(kResetObjects[0]) == 4, "four reset objects");
static_assert(sizeof(kObjects) / sizeof(kObjects[0]) == 3, "three set objects");

const char *ObjectName(int index)
{
    // Unknown numbers fall back to "card" rather than reading past the table, so 3, valid for
    // resets, also prints as "card" here.
    return (index >= 0 && index < 3) ? kObjects[index] : "card";
}

const char *ResetObjectName(int index)
{
    return (index >= 0 && index < 4) ? kResetObjects[index] : "card";
}

bool NotSupported(int result)
{
    // Accepts the library's code and the tool's own, because handlers pass either kind:
    // set_chip_share hands on the raw setter result, set_chip_sec_revocation an already converted
    // one.
    return result == kLibNotSupport || result == NPU_ERR_NOT_SUPPORT;
}

// The start every per-type report shares: the not-supported line, or the
// status line and, after a failure, its message. True when the success
// message is due.
bool ReportHead(int result, const npu_cmd_context *ctx, const char *failFormat, const char *name)
{
    // Only the library's code is matched here. Callers have to pass the result before conversion,
    // or an unsupported setting would be printed as a plain failure.
    if (result == kLibNotSupport) {
        npu_print_set_not_support(ctx);
        return false;
    }
    npu_print_status(result == NPU_OK);
    if (result != NPU_OK) {
        // The caller's text is the printf format itself, so it must hold exactly two string
        // fields: the label, then the object name.
        std::printf(failFormat, "Message", name);
        return false;
    }
    return true;
}

// The question, then the operator's one-word answer.
int Ask(const char *const lines[], size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        std::puts(lines[i]);
    }
    return npu_read_consent();
}

}  // namespace

void npu_print_status(bool ok)
{
    std::printf("\t%-30s : %s\n", "Status", ok ? "OK" : "Fail");
}

void npu_print_message(const char *text)
{
    std::printf("\t%-30s : %s\n", "Message", text);
}

void npu_print_set_not_support(const npu_cmd_context *ctx)
{
    std::printf("This device does not support setting %s.\n", ctx->type_name);
}

// Three outcomes leave early or add text: "not supported" prints one line without a status, and an
// abort prints Fail plus who stopped it. Only real success or failure is written to the operation
// log here.
void print_reset_result(int result, int object, const npu_cmd_context *ctx)
{
    const char *name = ResetObjectName(object);
    if (result == NPU_ERR_NOT_SUPPORT || result == kLibNotSupportReset) {
        npu_print_set_not_support(ctx);
        return;
    }
    if (result == NPU_ERR_USER_ABORT) {
        npu_print_status(false);
        // For a server the channel is fixed text and reset_mode is not consulted.
        if (object == NPU_OBJ_SERVER) {
            std::printf("\t%-30s : User aborts reset %s by inband.\n", "Message", "server");
        } else {
            std::printf("\t%-30s : User aborts reset %s by %s.\n", "Message", name,
                        kResetChannels[ctx->reset_mode == 1 ? 1 : 0]);
        }
        return;
    }
    npu_print_status(result == NPU_OK);
    if (result == NPU_OK) {
        std::printf("\t%-30s : Reset %s successfully.\n", "Message", name);
        NPU_LOG_OP("Reset %s successfully.", name);
    } else {
        std::printf("\t%-30s : Failed to reset %s\n", "Message", name);
        NPU_LOG_OP("Failed to reset %s.", name);
    }
}

void print_ssh_enable_result(int result, int object, const npu_cmd_context *ctx)
{
    const char *name = ObjectName(object);
    if (!ReportHead(result, ctx, "\t%-30s :Failed to set %s ssh-enable\n", name)) {
        return;
    }
    // Outside the configuration board class the advice is to reset the named object: for a chip it
    // reads "Reset chip for the configuration to take effect."
    if (npu_get_board_class() != NPU_BOARD_CFG) {
        std::printf("\t%-30s : The ssh-enable of the %s is set successfully. Reset %s for the configuration to take "
                    "effect.\n",
                    "Message", name, name);
        return;
    }
    if (object == NPU_OBJ_CARD) {
        // No line end yet: the shared reset advice below finishes this line, for both branches.
        std::printf("\t%-30s : The ssh-enable is set successfully.", "Message");
    } else {
        std::printf("\t%-30s : The ssh-enable of the %s is set successfully.", "Message", "chip");
    }
    std::printf(" Reset system for the configuration to take effect.\n");
}

void print_p2p_mem_cfg_result(int result, int object, const npu_cmd_context *ctx)
{
    const char *name = ObjectName(object);
    if (!ReportHead(result, ctx, "\t%-30s : Failed to set %s p2p-mem-cfg\n", name)) {
        return;
    }
    std::printf("\t%-30s : The p2p-mem-cfg of the %s is set successfully. %s\n", "Message", name,
                "Restart the OS for the configuration to take effect.");
}

// The general report. "Not supported" is tested first because it prints no status line. The abort
// and Docker codes then get their own message under a Fail status, and other errors get the
// generic one. reset_needed matters only after success.
void print_set_result(int result, const npu_cmd_context *ctx, int object, int reset_needed)
{
    const char *name = ObjectName(object);
    if (NotSupported(result)) {
        npu_print_set_not_support(ctx);
        return;
    }
    if (result != NPU_OK) {
        npu_print_status(false);
        if (result == NPU_ERR_USER_ABORT) {
            std::printf("\t%-30s : User aborts %s %s.\n", "Message", name, ctx->type_name);
        } else if (result == kOccupiedByDocker) {
            std::printf("\t%-30s : The %s %d is occupied by Docker. Please release the device first.\n", "Message",
                        name, ctx->card_id);
        } else {
            std::printf("\t%-30s : Failed to set %s %s\n", "Message", name, ctx->type_name);
        }
        return;
    }
    npu_print_status(true);
    const int chip = npu_get_chip_type_class();
    // Chips other than lark and wren get the short wording, and reset_needed is ignored for them.
    if (chip != NPU_CHIP_LARK && chip != NPU_CHIP_WREN) {
        std::printf("\t%-30s : Set %s %s successfully\n", "Message", name, ctx->type_name);
    } else if (reset_needed == 0) {
        std::printf("\t%-30s : The %s of the %s is set successfully.\n", "Message", ctx->type_name, name);
    } else if (npu_get_board_class() == NPU_BOARD_CFG || npu_get_board_class() == NPU_BOARD_SOC) {
        std::printf("\t%-30s : The %s of the %s is set successfully. Please reboot system.\n", "Message",
                    ctx->type_name, name);
    } else {
        std::printf("\t%-30s : The %s of the %s is set successfully. Reset card for the configuration to take "
                    "effect.\n",
                    "Message", ctx->type_name, name);
    }
}

void print_nve_level_result(int result, int object, const npu_cmd_context *ctx)
{
    const char *name = ObjectName(object);
    if (ReportHead(result, ctx, "\t%-30s : Failed to set %s nve-level\n", name)) {
        std::printf("\t%-30s : The %s of the %s is set successfully.\n", "Message", ctx->type_name, name);
    }
}

// Takes no object number because the address is set per chip, and the success text says so. It
// does its own checks instead of using ReportHead, since it also accepts the tool's not-supported
// code and has an abort message.
void print_mac_addr_result(int result, const npu_cmd_context *ctx)
{
    if (NotSupported(result)) {
        npu_print_set_not_support(ctx);
        return;
    }
    npu_print_status(result == NPU_OK);
    if (result == NPU_ERR_USER_ABORT) {
        std::printf("\t%-30s : User aborts %s.\n", "Message", ctx->type_name);
    } else if (result != NPU_OK) {
        std::printf("\t%-30s : Failed to set %s\n", "Message", ctx->type_name);
    } else {
        std::printf("\t%-30s : Set chip %s successfully. Reset system for the configuration to take effect.\n",
                    "Message", ctx->type_name);
    }
}

void print_cpu_num_cfg_result(int result, int object, const npu_cmd_context *ctx)
{
    const char *name = ObjectName(object);
    if (!ReportHead(result, ctx, "\t%-30s : Failed to set %s cpu-num-cfg\n", name)) {
        return;
    }
    const int product = vcmi_get_product_type_id();
    // Resetting just the named object is advised only when both tests hold: a card-class board and
    // a product id other than 12 and 14. Product 12 on such a board is told to reset the system.
    if (product != 14 && product != 12 && npu_get_board_class() == NPU_BOARD_CARD) {
        std::printf("\t%-30s : The %s of the %s is set successfully. Reset %s for the configuration to take "
                    "effect.\n",
                    "Message", "cpu-num-cfg", name, name);
    } else {
        std::printf("\t%-30s : The %s of the %s is set successfully. Reset system for the configuration to take "
                    "effect.\n",
                    "Message", "cpu-num-cfg", name);
    }
}

void print_boot_select_result(int result, int object, const npu_cmd_context *ctx)
{
    const char *name = ObjectName(object);
    if (ReportHead(result, ctx, "\t%-30s : Failed to set %s boot-select\n", name)) {
        // Asks for a power-off, where the neighbouring reports ask for a reset.
        std::printf("\t%-30s : The %s of the %s is set successfully. Power off system for the configuration to "
                    "take effect.\n",
                    "Message", "boot-select", name);
    }
}

void print_cpu_freq_up_result(int result, int object, const npu_cmd_context *ctx)
{
    const char *name = ObjectName(object);
    if (!ReportHead(result, ctx, "\t%-30s :Failed to set %s cpu-freq-up\n", name)) {
        return;
    }
    if (object == NPU_OBJ_CARD) {
        std::printf("\t%-30s : The cpu-freq-up is set successfully.", "Message");
    } else {
        std::printf("\t%-30s : The cpu-freq-up of the %s is set successfully.", "Message", "chip");
    }
    std::printf(" Reset system for the configuration to take effect.\n");
}

// Silent on success, so a caller can pass each result through without testing it first.
void print_vnpu_mode_check(int result, const npu_cmd_context *ctx)
{
    if (result == NPU_OK) {
        return;
    }
    if (result == NPU_ERR_NOT_SUPPORT) {
        std::printf("The vnpu is not in docker mode, does not support setting %s.\n", ctx->type_name);
    } else {
        std::puts("Failed to get vnpu mode.");
    }
}

// More than a printer: it sends the power-state request again and prints only if this second
// attempt fails. Calling it therefore touches the device.
void show_power_state_status(const npu_cmd_context *ctx)
{
    // -1 is how the context marks a -d that was not given. It must be caught before the cast
    // below, which would turn it into a huge unsigned value.
    if (ctx->set_value == -1) {
        std::puts("Must input parameter of -d.");
        return;
    }
    struct vsmi_power_state_info_v2 state = {};
    state.type = 0;
    state.mode = 1;
    state.value = static_cast<unsigned int>(ctx->set_value);
    int ret = vcmi_set_power_state(ctx->card_id, ctx->chip_id, &state);
    if (ret == VCMI_OK) {
        return;
    }
    if (ret == kLibNotSupport) {
        NPU_LOG_OP("This device does not support setting %s. value=%d", ctx->type_name, ctx->set_value);
        npu_print_set_not_support(ctx);
        return;
    }
    NPU_LOG_OP("vcmi_set_power_state failed. ret=%d", ret);
    npu_print_status(false);
    npu_print_message("The power-state is set failed");
}

// ---- prompts ------------------------------------------------------------------

int npu_read_consent(void)
{
    char word[kConsentWordLen] = {0};
    // The question may still sit in the output buffer when output is not a terminal, so it is
    // pushed out before the program waits for input.
    std::fflush(stdout);
    // scanf_s needs the buffer size as an extra unsigned int after the buffer. End of input counts
    // as an abort, so a run without input does not give consent.
    if (scanf_s("%255s", word, static_cast<unsigned int>(sizeof(word))) != 1) {
        return NPU_ERR_USER_ABORT;
    }
    // Only a lone Y or y agrees. "yes", "YES" and "n" all abort.
    return (std::strcmp(word, "Y") == 0 || std::strcmp(word, "y") == 0) ? NPU_OK : NPU_ERR_USER_ABORT;
}

// Asks once or twice. Everyone answers the general question; on crane chips and in the pair card
// family, where a reset reaches further than the chosen device, a second confirmation follows.
// NPU_OK comes back only when each question asked was accepted.
int show_reset_risk(void)
{
    static const char *const kQuestion[] = {
        "Resetting the standard PCIe card or NPU chip may cause a system hang or abnormal reset during service "
        "running.",
        "Are you sure you want to continue resetting?(Y/N)",
    };
    int ret = Ask(kQuestion, 2);
    if (ret != NPU_OK) {
        return ret;
    }
    const bool crane = npu_get_chip_type_class() == NPU_CHIP_CRANE;
    // The family query is skipped for crane, which needs the second question in any case and has
    // its own wording for it.
    if (!crane && vcmi_is_pair_card_family() == 0) {
        return NPU_OK;
    }
    std::puts(crane ? "It will reboot all devices, do you want to continue reboot? [y/n]"
                    : "It's SMP mode, it will reboot all devices in this SMP system, do you want to continue "
                      "reboot? [y/n]");
    ret = npu_confirm_prompt();
    if (ret == NPU_ERR_USER_ABORT) {
        NPU_LOG_OP("User aborts reset.");
    } else if (ret != NPU_OK) {
        NPU_LOG_ERR("check_confirm_info failed. errcode: %d", ret);
    }
    // An abort and a prompt failure keep their separate codes, so print_reset_result can tell
    // "User aborts" from "Failed to reset".
    return ret;
}

int set_card_reset_vnpu_confirm(void)
{
    static const char *const kQuestion[] = {
        "Resetting the vnpu may cause a system hang or abnormal reset during service running.",
        "Are you sure you want to continue resetting?(Y/N)",
    };
    return Ask(kQuestion, 2);
}

int set_device_share_confirm(void)
{
    // The risk is printed as a statement ahead of the single question. set_chip_share calls this
    // only for a non-zero value, so switching sharing off does not show it.
    std::printf("%s, %s.\n", "There are security risks when opening device sharing",
                "Please ensure that only a single user uses the chip");
    static const char *const kQuestion[] = {"Are you sure you want to continue setting?(Y/N)"};
    return Ask(kQuestion, 1);
}

int set_sys_log_dump_confirm(void)
{
    static const char *const kQuestion[] = {
        "This command will introduce a permanent process in host to collect system logs continuously.",
        "Are you sure you want to continue this command?(Y/N)",
    };
    // The count must match the number of strings in the array, since Ask gets a bare pointer and
    // can't see its length.
    return Ask(kQuestion, 2);
}
