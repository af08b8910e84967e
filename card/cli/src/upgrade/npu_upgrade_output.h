// Every line the upgrade command prints: labelled values, progress and the
// wording that depends on the chip class.
#ifndef UPGRADE_NPU_UPGRADE_OUTPUT_H
#define UPGRADE_NPU_UPGRADE_OUTPUT_H

#include "npu_context.h"

// "\t%-30s : %s\n"; the _after_progress form starts a new line first, as
// it follows a "\rStart upgrade [n]." line.
void npu_upgrade_field(const char *label, const char *value);
void npu_upgrade_field_after_progress(const char *label, const char *value);
void npu_upgrade_number(const char *label, int value);
void npu_upgrade_progress(int percent);
// Status "Fail" and the message.
void npu_upgrade_failure(const char *message);
void npu_upgrade_power_warning(void);
// The transfer's label and success word, and the started message: a short
// wording on lark and wren, the long one elsewhere.
const char *npu_upgrade_transfer_label(void);
const char *npu_upgrade_transfer_success(void);
const char *npu_upgrade_started_message(void);
void npu_upgrade_not_supported(const npu_cmd_context *ctx);
void npu_upgrade_vnpu_refusal(const npu_cmd_context *ctx, const char *action);
// The VRD information buffer: a count byte and 16-byte records.
void print_vrd_version(const unsigned char *buf, int size);

#endif
