// Signature check of MCU upgrade packages and signed firmware files: the
// file is read once (at most 8 MiB), its layout checked, the CMS signature
// over its file list verified against the two trust anchors and the host's
// local CRLs, and the payload digest named in the file list compared. The
// bytes that passed are handed back, so what is unpacked or sent is exactly
// what was verified.
#ifndef UPGRADE_NPU_CMS_API_H
#define UPGRADE_NPU_CMS_API_H

#include "hpm_package.h"
#include "upgrade_file_reader.h"

// The local CRL store and its files (names within it).
#define NPU_CRL_DIR "/etc/vlmsipcrl"
#define NPU_CRL_DIR_NAME "vlmsipcrl"
#define NPU_CRL_FILE_0 "zentrasip.crl"
#define NPU_CRL_FILE_1 "zentrasip_new.crl"
#define NPU_CRL_LOCK_NAME ".crl.lock"

struct npu_verified_file {
    npu_file_bytes bytes;
    hpm::Layout layout;  // views into bytes

    hpm::View Whole() const { return hpm::View(bytes.data(), bytes.size()); }
};

// 0 with the verified bytes; a tool code (-9001, -9003, -9005, -9014) or
// the CMS library's code of a failed signature check.
int npu_validate_file(const char *path, npu_verified_file *out);
int cms_validate_sign(const char *path);

#endif
