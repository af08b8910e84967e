// The three upgrade flows (MCU firmware, MCU bootloader, VRD firmware) and
// the status waits they share.
#ifndef UPGRADE_NPU_UPGRADE_FLOWS_H
#define UPGRADE_NPU_UPGRADE_FLOWS_H

#include "npu_context.h"

// The upgrade failed or the MCU stayed busy.
constexpr int NPU_ERR_UPGRADE = -9000;

int do_mcu_upgrade(npu_cmd_context *ctx);
int do_mcu_bootloader_upgrade(npu_cmd_context *ctx);
int do_vrd_upgrade(npu_cmd_context *ctx);

int check_upgrade_status(npu_cmd_context *ctx);
int check_vrd_upgrade_status(npu_cmd_context *ctx);
int npu_check_peer_mcu(npu_cmd_context *ctx);
int get_upgrade_state(npu_cmd_context *ctx);

// The 40-byte header handed with a bootloader image: version 1, the image
// length and its SHA-256, computed over exactly the bytes that are sent.
#define NPU_BOOTLOADER_HEADER_LEN 40
int generate_bootloader_file_header(const unsigned char *image, unsigned long long len, unsigned char *header,
                                    int size);

#endif
