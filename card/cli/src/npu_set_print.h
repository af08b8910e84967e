// What the set handlers share: the status reports that turn a handler's
// result into the tool's two lines and the yes/no questions before risky
// changes.
#ifndef NPU_SET_PRINT_H
#define NPU_SET_PRINT_H

#include "npu_context.h"

// Object index of the printers.
enum npu_set_object : int {
    NPU_OBJ_CARD = 0,
    NPU_OBJ_CHIP = 1,
    NPU_OBJ_SERVER = 2,
    NPU_OBJ_VNPU = 3,
};

// ---- status lines -------------------------------------------------------------
// "\t<Status, 30 columns> : OK|Fail".
void npu_print_status(bool ok);
// "\t<Message, 30 columns> : <text>".
void npu_print_message(const char *text);
// "This device does not support setting <type>."
void npu_print_set_not_support(const npu_cmd_context *ctx);

// ---- result printers ----------------------------------------------------------
void print_reset_result(int result, int object, const npu_cmd_context *ctx);
void print_ssh_enable_result(int result, int object, const npu_cmd_context *ctx);
void print_p2p_mem_cfg_result(int result, int object, const npu_cmd_context *ctx);
void print_set_result(int result, const npu_cmd_context *ctx, int object, int reset_needed);
void print_nve_level_result(int result, int object, const npu_cmd_context *ctx);
void print_mac_addr_result(int result, const npu_cmd_context *ctx);
void print_cpu_num_cfg_result(int result, int object, const npu_cmd_context *ctx);
void print_boot_select_result(int result, int object, const npu_cmd_context *ctx);
void print_cpu_freq_up_result(int result, int object, const npu_cmd_context *ctx);
void print_vnpu_mode_check(int result, const npu_cmd_context *ctx);
// After a failed sleep request: sends it once more and reports only a
// failure of that second request.
void show_power_state_status(const npu_cmd_context *ctx);

// ---- prompts: 0 on "Y"/"y", else -9016 ------------------------------------------
// One word from standard input; only "Y" or "y" consents, anything else
// (also the end of input) refuses.
int npu_read_consent(void);
int show_reset_risk(void);
int set_card_reset_vnpu_confirm(void);
int set_device_share_confirm(void);
int set_sys_log_dump_confirm(void);

#endif
