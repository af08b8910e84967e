// Handlers of the system-wide info types (the common-level table).
#ifndef NPU_INFO_COMMON_H
#define NPU_INFO_COMMON_H

#include "npu_context.h"

int show_zentra_vnpu_mode(npu_cmd_context *ctx);
int show_vnpu_cfg_recover_state(npu_cmd_context *ctx);
int show_pkcs_enable_info(npu_cmd_context *ctx);
int show_pwm_mode(npu_cmd_context *ctx);
int show_pwm_duty_ratio(npu_cmd_context *ctx);
int show_qccs_bandwidth_info(npu_cmd_context *ctx);
// The topology matrix of every NPU of the host.
int show_zentra_topo(npu_cmd_context *ctx);

#endif
