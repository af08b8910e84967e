// Signature check of MCU upgrade packages and signed firmware files: the
// file is read once (at most 8 MiB), its layout checked, the CMS signature
// over its file list verified against the two trust anchors and the host's
// local CRLs, and the payload digest named in the file list compared. The
// bytes that passed are handed back, so what is unpacked or sent is exactly
// what was verified.
#ifndef UPGRADE_NPU_CMS_API_H
#define UPGRADE_NPU_CMS_API_H

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "hpm_package.h"

#define NPU_CRL_DIR "/etc/vlmsipcrl/"
#define NPU_CRL_FILE_0 "/etc/vlmsipcrl/zentrasip.crl"
#define NPU_CRL_FILE_1 "/etc/vlmsipcrl/zentrasip_new.crl"
#define NPU_CRL_LOCK_NAME ".crl.lock"

// Room a file is read into: the read fills it whole (or the bytes are not
// used), so it is not cleared first; for an 8 MiB package the clearing
// costs as much as the read.
template <typename T>
struct npu_uncleared_allocator : std::allocator<T> {
    using std::allocator<T>::allocator;
    template <typename U>
    void construct(U *p) noexcept
    {
        ::new (static_cast<void *>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U *p, Args &&...args)
    {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
};
using npu_file_bytes = std::vector<uint8_t, npu_uncleared_allocator<uint8_t>>;

struct npu_verified_file {
    npu_file_bytes bytes;
    hpm::Layout layout;  // views into bytes

    hpm::View Whole() const { return hpm::View(bytes.data(), bytes.size()); }
};

// 0 with the verified bytes; a tool code (-9001, -9003, -9005, -9014) or
// the CMS library's code of a failed signature check.
// The whole file (a regular file of at most 8 MiB) read once: 0, -9001,
// -9014.
int npu_read_upgrade_file(const char *path, npu_file_bytes *bytes);
int npu_validate_file(const char *path, npu_verified_file *out);
int cms_validate_sign(const char *path);

#endif
