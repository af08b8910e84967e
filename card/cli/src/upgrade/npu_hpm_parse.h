// Taking the card's MCU image out of a verified upgrade package: the record
// for the card's board and MCU type is written as mcu.tar.gz into the work
// folder /run/mcu_update/, unpacked there with /bin/tar, and the image file
// named.
#ifndef UPGRADE_NPU_HPM_PARSE_H
#define UPGRADE_NPU_HPM_PARSE_H

#include <cstdint>

#include "npu_cms_api.h"

#define NPU_MCU_UPDATE_DIR "/run/mcu_update/"
#define NPU_MCU_PATTERN_LEN 20

// Which record and image fit the card.
struct npu_mcu_upgrade_info {
    uint32_t type_known;  // 1 when the card reports its MCU type id
    uint32_t image_kind;  // 0 the generic record, 1 a board-specific one
    uint32_t board_id;
    uint32_t type_id;
    char pattern[NPU_MCU_PATTERN_LEN];  // "%02x_%02x.tar.gz" or "%02x_"
};

// 0, -9001, -9004 (another extension) or -9005 (no extension).
int determine_file_type(const char *path, const char *ext, int ext_len);
int get_mcu_upgrade_info(int card_id, npu_mcu_upgrade_info *info);
// Unpacks the verified package; on success image_path names the image in
// dir_path (the work folder, which the caller removes after flashing).
int hpm_file_parse_bin_file(int card_id, const npu_verified_file *package, char *image_path, char *dir_path,
                            int size);
// Removes the work folder and everything below it, following no link.
void npu_remove_work_directory(void);
// The work folder, made root-only when missing; its system path in out.
int npu_make_work_directory(char *out, int size);
// Writes bytes as a new root-only file (never through a link).
int npu_write_private_file(const char *path, const uint8_t *data, uint64_t len);

#endif
