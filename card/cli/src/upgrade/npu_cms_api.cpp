// Upgrade-package signature verification and the local CRL store.
//
// Revocation always uses the local CRL files: a CRL carried in a package
// only updates them (when it is valid under an anchor and newer), so a
// package stripped of its CRL cannot bring back a revoked signer. The store
// is rewritten through a temporary file, fsync and rename under a lock.
#include "npu_cms_api.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "cmsvk/cmsvk.h"
#include "cmsvk/cmsvk_callbacks.h"
#include "npu_common.h"
#include "npu_errcode.h"
#include "npu_file_operate.h"
#include "npu_log.h"
#include "payload_digest.h"
#include "seam/sysroot.h"
#include "trust_anchors.h"
#include "upgrade_cmsvk_callback.h"

namespace {

constexpr char kLogUnit[] = "npu_cms_api";
constexpr uint32_t kUpdatePiece = 256;
constexpr mode_t kCrlDirMode = 0755;
constexpr mode_t kCrlFileMode = 0644;
// Up to about ten seconds for another npuctl to finish with the store.
constexpr uint32_t kLockCycles = 10000;
const char *const kCrlFiles[] = {NPU_CRL_FILE_0, NPU_CRL_FILE_1};

struct CtxFree {
    void operator()(CmsvkVrfCtx *ctx) const { (void)CmsvkVrfCtxFree(ctx); }
};
using VerifyContext = std::unique_ptr<CmsvkVrfCtx, CtxFree>;

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0) {
            (void)close(fd);
        }
    }
};

VerifyContext NewContext()
{
    CmsvkCreateCtxParams params{};
    params.size = CMSVK_CREATE_PARAMS_SIZE;
    CmsvkVrfCtx *ctx = nullptr;
    uint32_t ret = CmsvkVerifyCreateCtx(&ctx, &params);
    if (ret != CMSVK_OK) {
        NPU_LOG_ERR("CmsvkVerifyCreateCtx failed, ret = %08x", ret);
        return nullptr;
    }
    return VerifyContext(ctx);
}

uint32_t AddAnchor(CmsvkVrfCtx *ctx, int family)
{
    return family == 0 ? CmsvkVerifyAddCert(ctx, g_pbRootCert0, g_rootCert0Len)
                       : CmsvkVerifyAddCert(ctx, g_pbRootCert1, g_rootCert1Len);
}

// Begin with the signature, the file list in pieces, Final.
int verify_detach_signature_quick(CmsvkVrfCtx *ctx, const hpm::Layout &layout, uint32_t *valid)
{
    *valid = 0;
    if (layout.signature.Size() == 0) {
        return NPU_ERR_PARAM;
    }
    uint32_t ret = CmsvkVerifyDetachSignatureBegin(ctx, layout.signature.Data(),
                                                   static_cast<uint32_t>(layout.signature.Size()));
    if (ret != CMSVK_OK) {
        return static_cast<int>(ret);
    }
    for (uint64_t at = 0; at < layout.fileList.Size(); at += kUpdatePiece) {
        hpm::View piece;
        uint64_t len = std::min<uint64_t>(kUpdatePiece, layout.fileList.Size() - at);
        (void)layout.fileList.Sub(at, len, &piece);
        ret = CmsvkVerifyDetachSignatureUpdate(ctx, piece.Data(), static_cast<uint32_t>(len));
        if (ret != CMSVK_OK) {
            NPU_LOG_ERR("cmsvk_verify_detach_signature_update failed, ret = %d", static_cast<int>(ret));
            return NPU_ERR_INTERNAL;
        }
    }
    ret = CmsvkVerifyDetachSignatureFinal(ctx, valid);
    return ret == CMSVK_OK ? NPU_OK : static_cast<int>(ret);
}

bool IsRegularFile(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The family whose anchor alone, with the package's CRL, accepts the
// package signature; -1 for none.
int ChkUsrInputCrl(const hpm::Layout &layout)
{
    if (layout.crl.Size() > hpm::kMaxCrlLen) {
        NPU_LOG_ERR("The crl file size(%d) is too large.", static_cast<int>(layout.crl.Size()));
        return -1;
    }
    for (int family = 0; family < 2; ++family) {
        VerifyContext ctx = NewContext();
        if (ctx == nullptr || AddAnchor(ctx.get(), family) != CMSVK_OK ||
            CmsvkVerifyAddCrl(ctx.get(), layout.crl.Data(), static_cast<uint32_t>(layout.crl.Size())) != CMSVK_OK) {
            continue;
        }
        uint32_t valid = 0;
        if (verify_detach_signature_quick(ctx.get(), layout, &valid) == NPU_OK && valid == 1) {
            return family;
        }
    }
    return -1;
}

// Owner and mode of one local CRL file or the store; the owner is the
// running user (root: the upgrade command runs only as root).
int FixOwnerAndMode(const std::string &path, mode_t mode, bool mustExist)
{
    Fd f;
    f.fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (mustExist ? O_DIRECTORY : 0));
    if (f.fd < 0) {
        return (!mustExist && errno == ENOENT) ? NPU_OK : NPU_ERR_FILE;
    }
    struct stat st {};
    if (fstat(f.fd, &st) != 0) {
        return NPU_ERR_FILE;
    }
    if ((st.st_mode & 07777) != mode && fchmod(f.fd, mode) != 0) {
        return NPU_ERR_FILE;
    }
    if (st.st_uid != geteuid() && fchown(f.fd, geteuid(), getegid()) != 0) {
        return NPU_ERR_PERMISSION;
    }
    return NPU_OK;
}

int ChangePermission()
{
    for (const char *file : kCrlFiles) {
        int ret = FixOwnerAndMode(zentra::SysPath(file), kCrlFileMode, false);
        if (ret != NPU_OK) {
            return ret;
        }
    }
    return NPU_OK;
}

// The store directory, made when missing, root's with mode 0755.
int CreateCrlSavePath()
{
    std::string dir = zentra::SysPath(NPU_CRL_DIR);
    if (mkdir(dir.c_str(), kCrlDirMode) != 0 && errno != EEXIST) {
        NPU_LOG_ERR("ChkSysLocalCrl creatre crl path failed.");
        return NPU_ERR_INTERNAL;
    }
    if (FixOwnerAndMode(dir, kCrlDirMode, true) != NPU_OK) {
        NPU_LOG_ERR("ChkSysLocalCrl creatre crl path failed.");
        return NPU_ERR_INTERNAL;
    }
    return NPU_OK;
}

// Replaces `file` whole: a temporary file beside it, synced, renamed over it.
int CopyCrlToSavePath(hpm::View crl, const char *file)
{
    std::string target = zentra::SysPath(file);
    std::string temp = target + ".tmp";
    (void)unlink(temp.c_str());
    Fd f;
    f.fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kCrlFileMode);
    if (f.fd < 0) {
        NPU_LOG_ERR("open file fail!");
        return NPU_ERR_FILE;
    }
    const uint8_t *p = crl.Data();
    uint64_t left = crl.Size();
    while (left > 0) {
        ssize_t n = write(f.fd, p, left);
        if (n <= 0) {
            NPU_LOG_ERR("write crl file fail!");
            (void)unlink(temp.c_str());
            return NPU_ERR_FILE;
        }
        p += n;
        left -= static_cast<uint64_t>(n);
    }
    if (fchmod(f.fd, kCrlFileMode) != 0 || fsync(f.fd) != 0 || rename(temp.c_str(), target.c_str()) != 0) {
        NPU_LOG_ERR("write crl file fail!");
        (void)unlink(temp.c_str());
        return NPU_ERR_FILE;
    }
    Fd dir;
    dir.fd = open(zentra::SysPath(NPU_CRL_DIR).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd >= 0) {
        (void)fsync(dir.fd);
    }
    if (ChangePermission() != NPU_OK) {
        NPU_LOG_ERR("change crl permission fail!");
        return NPU_ERR_FILE;
    }
    NPU_LOG_INFO("Update crl file success!");
    return NPU_OK;
}

struct BundleFree {
    CmsvkVrfCtx *ctx;
    void operator()(CmsvkCrlBundle *b) const { (void)CmsvkCrlFree(ctx, b); }
};
using Bundle = std::unique_ptr<CmsvkCrlBundle, BundleFree>;

int DoCrlCompare(hpm::View crl, int family)
{
    const char *file = kCrlFiles[family];
    VerifyContext ctx = NewContext();
    if (ctx == nullptr || AddAnchor(ctx.get(), family) != CMSVK_OK) {
        return NPU_ERR_INTERNAL;
    }
    CmsvkCrlBundle *raw = nullptr;
    if (CmsvkDecodeCrl(ctx.get(), crl.Data(), static_cast<uint32_t>(crl.Size()), &raw) != CMSVK_OK) {
        NPU_LOG_ERR("CmsvkDecodeCrl fail.");
        return NPU_ERR_INTERNAL;
    }
    Bundle input(raw, BundleFree{ctx.get()});
    raw = nullptr;
    if (CmsvkDecodeCrlFile(ctx.get(), zentra::SysPath(file).c_str(), &raw) != CMSVK_OK) {
        NPU_LOG_INFO("local crl error, update crl to local!");
        return CopyCrlToSavePath(crl, file) == NPU_OK ? NPU_OK : NPU_ERR_INTERNAL;
    }
    Bundle local(raw, BundleFree{ctx.get()});
    CmsvkCrlCompareResult result = 0;
    if (CmsvkCrlCompare(ctx.get(), input.get(), local.get(), &result) != CMSVK_OK) {
        return NPU_ERR_INTERNAL;
    }
    switch (result) {
        case CMSVK_CRL_CMP_SAME:
        case CMSVK_CRL_CMP_SECOND_NEWER:
            NPU_LOG_INFO("input CRL is same with or older than local, No need to update!");
            return NPU_OK;
        case CMSVK_CRL_CMP_FIRST_NEWER:
            NPU_LOG_INFO("input CRL is newer, update to local now(%d)!", family);
            return CopyCrlToSavePath(crl, file) == NPU_OK ? NPU_OK : NPU_ERR_INTERNAL;
        case CMSVK_CRL_CMP_NEITHER:
            NPU_LOG_INFO("can not compare input CRL, Not to update!");
            return NPU_OK;
        default:
            NPU_LOG_INFO("unknown compare result, Not to update!");
            return NPU_OK;
    }
}

// The store's lock, held while a local file is compared and replaced.
class StoreLock {
public:
    StoreLock()
    {
        if (npu_create_lock_file(zentra::SysPath("/etc/vlmsipcrl").c_str(), NPU_CRL_LOCK_NAME, &fd_) == NPU_OK) {
            held_ = npu_set_file_lock(fd_, kLockCycles) == NPU_OK;
        }
    }
    ~StoreLock()
    {
        if (held_) {
            npu_set_file_unlock(fd_);
        } else if (fd_ >= 0) {
            (void)close(fd_);
        }
    }
    StoreLock(const StoreLock &) = delete;
    StoreLock &operator=(const StoreLock &) = delete;
    bool Held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

int ChkSysLocalCrl(hpm::View crl, int family)
{
    if (CreateCrlSavePath() != NPU_OK) {
        return NPU_ERR_INTERNAL;
    }
    const char *file = kCrlFiles[family];
    if (!IsRegularFile(zentra::SysPath(file))) {
        int ret = CopyCrlToSavePath(crl, file);
        NPU_LOG_INFO("System local CRL file not exist, use input CRL(%d) to create!.", family);
        return ret == NPU_OK ? NPU_OK : NPU_ERR_INTERNAL;
    }
    if (ChangePermission() != NPU_OK) {
        return NPU_ERR_INTERNAL;
    }
    int ret = DoCrlCompare(crl, family);
    if (ret != NPU_OK) {
        NPU_LOG_ERR("DoCrlCompare: return error code %d.", ret);
    }
    return ret;
}

int UpdateCrlFile(const hpm::Layout &layout)
{
    int family = ChkUsrInputCrl(layout);
    if (family < 0) {
        NPU_LOG_ERR("ChkUsrInputCrl error!");
        return NPU_ERR_INTERNAL;
    }
    if (CreateCrlSavePath() != NPU_OK) {
        return NPU_ERR_INTERNAL;
    }
    StoreLock lock;
    if (!lock.Held()) {
        NPU_LOG_ERR("lock of the local CRL store failed, errno %d", errno);
        return NPU_ERR_INTERNAL;
    }
    return ChkSysLocalCrl(layout.crl, family);
}

// A carried CRL byte for byte equal to a local file can change nothing in
// the store (that file passed the same checks when it was written), so the
// checks that would lead to keeping it are skipped.
bool SameAsLocalCrl(hpm::View crl)
{
    for (const char *file : kCrlFiles) {
        Fd f;
        f.fd = open(zentra::SysPath(file).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        if (f.fd < 0 || fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<uint64_t>(st.st_size) != crl.Size()) {
            continue;
        }
        std::vector<uint8_t> local(crl.Size());
        if (read(f.fd, local.data(), local.size()) == static_cast<ssize_t>(local.size()) &&
            std::memcmp(local.data(), crl.Data(), local.size()) == 0) {
            return true;
        }
    }
    return false;
}

int update_add_crl_file(CmsvkVrfCtx *ctx, const hpm::Layout &layout)
{
    if (layout.crl.Size() != 0 && !SameAsLocalCrl(layout.crl)) {
        int ret = UpdateCrlFile(layout);
        if (ret != NPU_OK) {
            NPU_LOG_ERR("UpdateCrlFile failed(%d)", ret);
            return ret;
        }
    }
    for (const char *file : kCrlFiles) {
        std::string path = zentra::SysPath(file);
        if (!IsRegularFile(path)) {
            continue;
        }
        uint32_t ret = CmsvkVerifyAddCrlFile(ctx, path.c_str());
        if (ret != CMSVK_OK) {
            NPU_LOG_ERR("CmsvkVerifyAddCrlFile failed, err = %u", ret);
            return NPU_ERR_INTERNAL;
        }
    }
    return NPU_OK;
}

int verify_file_sign(const hpm::Layout &layout)
{
    VerifyContext ctx = NewContext();
    if (ctx == nullptr) {
        return NPU_ERR_INTERNAL;
    }
    if (AddAnchor(ctx.get(), 0) != CMSVK_OK) {
        NPU_LOG_ERR("Add root certificate failed");
        return NPU_ERR_INTERNAL;
    }
    if (AddAnchor(ctx.get(), 1) != CMSVK_OK) {
        NPU_LOG_ERR("add pss failed");
        return NPU_ERR_INTERNAL;
    }
    int ret = update_add_crl_file(ctx.get(), layout);
    if (ret != NPU_OK) {
        NPU_LOG_ERR("update_add_crl_file failed");
        return ret;
    }
    uint32_t valid = 0;
    ret = verify_detach_signature_quick(ctx.get(), layout, &valid);
    if (ret != NPU_OK) {
        NPU_LOG_ERR("verify signature error, code %08x.", static_cast<uint32_t>(ret));
        return ret;
    }
    if (valid != 1) {
        NPU_LOG_ERR("verify signature not match.");
        return NPU_ERR_INTERNAL;
    }
    NPU_LOG_INFO("verify signature success.");
    return NPU_OK;
}

// The checks of the file list's digest entry that need no hashing; the
// entry, or a failure logged as the checksum check's.
int DigestEntryOf(const hpm::Layout &layout, hpm::DigestEntry *entry)
{
    switch (hpm::FindDigestEntry(layout.fileList, entry)) {
        case hpm::ListError::None:
            break;
        case hpm::ListError::LineTooLong:
            NPU_LOG_ERR("Line too long.");
            return NPU_ERR_INTERNAL;
        case hpm::ListError::BadDigestLine:
            NPU_LOG_ERR("Hash value is null");
            return NPU_ERR_INTERNAL;
        case hpm::ListError::NoEntry:
            NPU_LOG_ERR("File list wrong : can't find digest.");
            return NPU_ERR_INTERNAL;
    }
    if (entry->hashAoid == 0) {
        NPU_LOG_ERR("Wrong digest algorithm : %s", entry->algorithm.c_str());
        return NPU_ERR_INTERNAL;
    }
    return NPU_OK;
}

int verify_file_checksum(const hpm::DigestEntry &entry, PayloadDigest *digest)
{
    const std::string &computed = digest->Wait();
    if (computed.empty()) {
        return NPU_ERR_INTERNAL;
    }
    if (computed != entry.expected) {
        NPU_LOG_ERR("checksum in file list : %s : %s", entry.algorithm.c_str(), entry.expected.c_str());
        NPU_LOG_ERR("checksum of real file : %s : %s", entry.algorithm.c_str(), computed.c_str());
        return NPU_ERR_INTERNAL;
    }
    return NPU_OK;
}

void LogHead(const hpm::Head &h)
{
    NPU_LOG_ERR("Check cms_file_info failed.");
    NPU_LOG_ERR("file_num %u file1_id %u file_list_len %u file2_id %u cms_sign_len %u file3_id %u crl_file_len %u",
                h.file_num, h.file1_id, h.file_list_len, h.file2_id, h.cms_sign_len, h.file3_id, h.crl_file_len);
}

// Starts hashing the payload as soon as the head and the signed blocks
// before it are in, then hands the digest every later piece. A file whose
// layout is wrong is read whole all the same and refused after.
class PayloadFeed {
public:
    explicit PayloadFeed(const npu_verified_file &file) : file_(file) {}

    void Arrived(uint64_t filled)
    {
        if (!looked_) {
            Look(filled);
        }
        if (digest_) {
            digest_->Arrived(filled - payloadOffset_);
        }
    }
    PayloadDigest *Digest() { return digest_ ? &*digest_ : nullptr; }

private:
    void Look(uint64_t filled)
    {
        const hpm::View whole = file_.Whole();
        if (filled < hpm::kHeadSize && filled < whole.Size()) {
            return;
        }
        // Only the head is read here; the rest of the view is not in yet.
        hpm::Layout layout;
        if (hpm::ParseLayout(whole, &layout) != hpm::LayoutError::None) {
            looked_ = true;
            return;
        }
        if (layout.payloadOffset > filled) {
            return;
        }
        looked_ = true;
        hpm::DigestEntry entry;
        if (hpm::FindDigestEntry(layout.fileList, &entry) == hpm::ListError::None && entry.hashAoid != 0) {
            payloadOffset_ = layout.payloadOffset;
            digest_.emplace(layout.payload, entry.hashAoid);
        }
    }

    const npu_verified_file &file_;
    bool looked_ = false;
    uint64_t payloadOffset_ = 0;
    std::optional<PayloadDigest> digest_;
};

}  // namespace

int npu_validate_file(const char *path, npu_verified_file *out)
{
    if (path == nullptr || out == nullptr || std::strlen(path) >= 256) {
        NPU_LOG_ERR("Failed to get cms file info, ret = %d", -1);
        return NPU_ERR_PARAM;
    }
    // The payload is hashed while the file is read and the signature
    // checked; its digest is looked at only once the signature over the
    // file list has passed.
    PayloadFeed feed(*out);
    int ret = npu_read_upgrade_file(path, &out->bytes, [&feed](uint64_t filled) { feed.Arrived(filled); });
    if (ret != NPU_OK) {
        return ret;
    }
    // The checks below verify the same certificate and CRL signatures
    // several times; each is computed once.
    NpuSignatureMemo memo;
    switch (hpm::ParseLayout(out->Whole(), &out->layout)) {
        case hpm::LayoutError::None:
            break;
        case hpm::LayoutError::TooShortForHead:
        case hpm::LayoutError::TooShort:
            NPU_LOG_ERR("File length is too short : file_length = %zu", out->bytes.size());
            return NPU_ERR_INTERNAL;
        case hpm::LayoutError::BadIds:
            LogHead(out->layout.head);
            return NPU_ERR_INTERNAL;
        case hpm::LayoutError::NoSignature:
            NPU_LOG_ERR("Verify file sign failed, ret = %d", NPU_ERR_PARAM);
            return NPU_ERR_PARAM;
        case hpm::LayoutError::CrlTooLarge:
            NPU_LOG_ERR("The crl file size(%u) is too large.", out->layout.head.crl_file_len);
            return NPU_ERR_INTERNAL;
    }
    ret = verify_file_sign(out->layout);
    if (ret != NPU_OK) {
        NPU_LOG_ERR("Verify file sign failed, ret = %d", ret);
        return ret;
    }
    hpm::DigestEntry entry;
    ret = DigestEntryOf(out->layout, &entry);
    if (ret == NPU_OK) {
        PayloadDigest *digest = feed.Digest();
        ret = digest != nullptr ? verify_file_checksum(entry, digest) : NPU_ERR_INTERNAL;
    }
    if (ret != NPU_OK) {
        NPU_LOG_ERR("Verify file checksum failed, ret = %d", ret);
        return ret;
    }
    return NPU_OK;
}

int cms_validate_sign(const char *path)
{
    npu_verified_file file;
    return npu_validate_file(path, &file);
}
