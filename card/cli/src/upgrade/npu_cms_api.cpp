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
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
#include "verify_helper.h"
#include "vcmi_dir.h"
#include "vcmi_env.h"
#include "vcmi_file.h"

namespace {

constexpr char kLogUnit[] = "npu_cms_api";
constexpr uint32_t kUpdatePiece = 256;
constexpr mode_t kCrlDirMode = 0755;
constexpr mode_t kCrlFileMode = 0644;
// Up to about ten seconds for another npuctl to finish with the store.
constexpr uint32_t kLockCycles = 10000;
// The two local files, by name within the store.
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

// The local CRL store, /etc/vlmsipcrl, reached from /etc by descriptor:
// its files are read, written, renamed and given their mode by name within
// it, and a link, FIFO or file in the store's own place is refused (never
// followed, nothing made or changed through it).
struct Store {
    Fd fd;
    bool refused = false;  // something other than a real folder is there
};

// Opens the store; with `create` a missing one is made (mode 0755).
void OpenStore(bool create, Store *store)
{
    const std::string etc = zentra::SysPath("/etc");
    store->fd.fd = etc.empty() ? -1
                               : vcmi_dir_open_path(etc.c_str(), NPU_CRL_DIR_NAME, create ? VCMI_DIR_CREATE : 0,
                                                    kCrlDirMode);
    store->refused = store->fd.fd < 0 && (create || errno != ENOENT);
    if (store->refused) {
        NPU_LOG_ERR("%s is not a folder of its own, refused. errno is %d.", NPU_CRL_DIR, errno);
    }
}

bool IsRegularFileAt(int dir, const char *name)
{
    struct stat st {};
    return dir >= 0 && fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// The whole of a local CRL file (at most the CMS library's input limit);
// false when it is missing, not a regular file or can not be read.
bool ReadLocalCrl(int dir, const char *name, std::vector<uint8_t> *out)
{
    Fd f;
    f.fd = vcmi_open_regular_at(dir, name, O_RDONLY, 0);
    struct stat st {};
    if (f.fd < 0 || fstat(f.fd, &st) != 0 || st.st_size <= 0 || static_cast<uint64_t>(st.st_size) > CMSVK_MAX_INPUT) {
        return false;
    }
    out->resize(static_cast<size_t>(st.st_size));
    return npu_read_all(f.fd, out->data(), out->size(), 0);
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

// Owner and mode of an open CRL file or of the store itself; the owner is
// the running user (root: the upgrade command runs only as root).
int FixOwnerAndMode(int fd, mode_t mode)
{
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return NPU_ERR_FILE;
    }
    if ((st.st_mode & 07777) != mode && fchmod(fd, mode) != 0) {
        return NPU_ERR_FILE;
    }
    if (st.st_uid != geteuid() && fchown(fd, geteuid(), getegid()) != 0) {
        return NPU_ERR_PERMISSION;
    }
    return NPU_OK;
}

// Both local files, each that exists (a list file must be a regular one:
// a FIFO there never holds the open).
int ChangePermission(int dir)
{
    for (const char *file : kCrlFiles) {
        Fd f;
        f.fd = vcmi_open_regular_at(dir, file, O_RDONLY, 0);
        if (f.fd < 0) {
            if (errno == ENOENT) {
                continue;
            }
            return NPU_ERR_FILE;
        }
        int ret = FixOwnerAndMode(f.fd, kCrlFileMode);
        if (ret != NPU_OK) {
            return ret;
        }
    }
    return NPU_OK;
}

// The store, made when missing, root's with mode 0755.
int CreateCrlSavePath(Store *store)
{
    OpenStore(true, store);
    if (store->fd.fd < 0 || FixOwnerAndMode(store->fd.fd, kCrlDirMode) != NPU_OK) {
        NPU_LOG_ERR("ChkSysLocalCrl creatre crl path failed.");
        return NPU_ERR_INTERNAL;
    }
    return NPU_OK;
}

// Replaces `file` of the store whole: a temporary file beside it, synced,
// renamed over it.
int CopyCrlToSavePath(int dir, hpm::View crl, const char *file)
{
    const std::string temp = std::string(file) + ".tmp";
    // The list and its temporary file are replaced and removed by name: a
    // FIFO, socket, device or link in either place is refused and stays.
    if (vcmi_check_regular_or_missing_at(dir, file) != 0 ||
        vcmi_check_regular_or_missing_at(dir, temp.c_str()) != 0) {
        NPU_LOG_ERR("open file fail!");
        return NPU_ERR_FILE;
    }
    (void)unlinkat(dir, temp.c_str(), 0);
    Fd f;
    f.fd = vcmi_open_regular_at(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, kCrlFileMode);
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
            (void)unlinkat(dir, temp.c_str(), 0);
            return NPU_ERR_FILE;
        }
        p += n;
        left -= static_cast<uint64_t>(n);
    }
    if (fchmod(f.fd, kCrlFileMode) != 0 || fsync(f.fd) != 0 || renameat(dir, temp.c_str(), dir, file) != 0) {
        NPU_LOG_ERR("write crl file fail!");
        (void)unlinkat(dir, temp.c_str(), 0);
        return NPU_ERR_FILE;
    }
    (void)fsync(dir);
    if (ChangePermission(dir) != NPU_OK) {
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

int DoCrlCompare(int dir, hpm::View crl, int family)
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
    std::vector<uint8_t> localBytes;
    if (!ReadLocalCrl(dir, file, &localBytes) ||
        CmsvkDecodeCrl(ctx.get(), localBytes.data(), static_cast<uint32_t>(localBytes.size()), &raw) != CMSVK_OK) {
        NPU_LOG_INFO("local crl error, update crl to local!");
        return CopyCrlToSavePath(dir, crl, file) == NPU_OK ? NPU_OK : NPU_ERR_INTERNAL;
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
            return CopyCrlToSavePath(dir, crl, file) == NPU_OK ? NPU_OK : NPU_ERR_INTERNAL;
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
    explicit StoreLock(int dir)
    {
        if (npu_create_lock_file_at(dir, NPU_CRL_LOCK_NAME, &fd_) == NPU_OK) {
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

int ChkSysLocalCrl(int dir, hpm::View crl, int family)
{
    const char *file = kCrlFiles[family];
    if (!IsRegularFileAt(dir, file)) {
        int ret = CopyCrlToSavePath(dir, crl, file);
        NPU_LOG_INFO("System local CRL file not exist, use input CRL(%d) to create!.", family);
        return ret == NPU_OK ? NPU_OK : NPU_ERR_INTERNAL;
    }
    if (ChangePermission(dir) != NPU_OK) {
        return NPU_ERR_INTERNAL;
    }
    int ret = DoCrlCompare(dir, crl, family);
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
    Store store;
    if (CreateCrlSavePath(&store) != NPU_OK) {
        return NPU_ERR_INTERNAL;
    }
    StoreLock lock(store.fd.fd);
    if (!lock.Held()) {
        NPU_LOG_ERR("lock of the local CRL store failed, errno %d", errno);
        return NPU_ERR_INTERNAL;
    }
    return ChkSysLocalCrl(store.fd.fd, layout.crl, family);
}

// A carried CRL byte for byte equal to a local file can change nothing in
// the store (that file passed the same checks when it was written), so the
// checks that would lead to keeping it are skipped.
bool SameAsLocalCrl(hpm::View crl)
{
    Store store;
    OpenStore(false, &store);
    for (const char *file : kCrlFiles) {
        std::vector<uint8_t> local;
        if (store.fd.fd >= 0 && ReadLocalCrl(store.fd.fd, file, &local) && local.size() == crl.Size() &&
            std::memcmp(local.data(), crl.Data(), local.size()) == 0) {
            return true;
        }
    }
    return false;
}

// The local files always take part in the final check. A store that is not
// a real folder fails the check rather than being read through.
int update_add_crl_file(CmsvkVrfCtx *ctx, const hpm::Layout &layout)
{
    if (layout.crl.Size() != 0 && !SameAsLocalCrl(layout.crl)) {
        int ret = UpdateCrlFile(layout);
        if (ret != NPU_OK) {
            NPU_LOG_ERR("UpdateCrlFile failed(%d)", ret);
            return ret;
        }
    }
    Store store;
    OpenStore(false, &store);
    if (store.refused) {
        return NPU_ERR_INTERNAL;
    }
    for (const char *file : kCrlFiles) {
        std::vector<uint8_t> local;
        if (!IsRegularFileAt(store.fd.fd, file)) {
            continue;
        }
        uint32_t ret = ReadLocalCrl(store.fd.fd, file, &local)
                           ? CmsvkVerifyAddCrl(ctx, local.data(), static_cast<uint32_t>(local.size()))
                           : CMSVK_ERR_FILE_OPEN;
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

int verify_file_checksum(const hpm::DigestEntry &entry, const std::string &computed)
{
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

// 0 for a well-formed layout, else the failure logged.
int ReportLayout(hpm::LayoutError error, const npu_verified_file &file)
{
    switch (error) {
        case hpm::LayoutError::None:
            return NPU_OK;
        case hpm::LayoutError::TooShortForHead:
        case hpm::LayoutError::TooShort:
            NPU_LOG_ERR("File length is too short : file_length = %zu", file.bytes.size());
            return NPU_ERR_INTERNAL;
        case hpm::LayoutError::BadIds:
            LogHead(file.layout.head);
            return NPU_ERR_INTERNAL;
        case hpm::LayoutError::NoSignature:
            NPU_LOG_ERR("Verify file sign failed, ret = %d", NPU_ERR_PARAM);
            return NPU_ERR_PARAM;
        case hpm::LayoutError::CrlTooLarge:
            NPU_LOG_ERR("The crl file size(%u) is too large.", file.layout.head.crl_file_len);
            return NPU_ERR_INTERNAL;
    }
    return NPU_ERR_INTERNAL;
}

// The signature and CRL checks, on whichever thread runs them.
int CheckSignature(const hpm::Layout &layout)
{
    // They verify the same certificate and CRL signatures several times;
    // each is computed once.
    NpuSignatureMemo memo;
    int ret = verify_file_sign(layout);
    if (ret != NPU_OK) {
        NPU_LOG_ERR("Verify file sign failed, ret = %d", ret);
    }
    return ret;
}

// Reads until the head and the blocks before the payload are in (or the
// head is found wrong, or the file is read whole); read errors only.
int ReadFront(UpgradeFileReader *reader, npu_verified_file *out)
{
    while (!reader->Done()) {
        int ret = reader->ReadPiece();
        if (ret != NPU_OK) {
            return ret;
        }
        if (reader->Filled() < hpm::kHeadSize && !reader->Done()) {
            continue;
        }
        // Only the head is read here; the rest of the view is not all in.
        if (hpm::ParseLayout(out->Whole(), &out->layout) != hpm::LayoutError::None ||
            out->layout.payloadOffset <= reader->Filled()) {
            break;
        }
    }
    return NPU_OK;
}

// One package check split between the checking thread, which hashes the
// payload, and the helper: the rest of the file is read in order by
// whichever thread gets to the next piece, and the signature checks run
// once the file is whole, on the thread that claims them.
class SharedCheck final : public HelperWork {
public:
    SharedCheck(UpgradeFileReader *reader, const hpm::Layout &layout)
        : reader_(reader), layout_(layout), filled_(reader->Filled())
    {
    }

    uint64_t Filled() const { return filled_.load(std::memory_order_acquire); }

    // Reads the next piece unless more than `seen` bytes came in meanwhile;
    // false once nothing is left to read (the file is whole, or failed).
    bool ReadMore(uint64_t seen)
    {
        std::lock_guard<std::mutex> hold(readLock_);
        if (Filled() > seen) {
            return true;
        }
        if (readResult_ != NPU_OK || reader_->Done()) {
            return false;
        }
        readResult_ = reader_->ReadPiece();
        if (readResult_ != NPU_OK) {
            return false;
        }
        filled_.store(reader_->Filled(), std::memory_order_release);
        return true;
    }

    // 0 once the file is read whole, else the read's failure.
    int ReadResult()
    {
        std::lock_guard<std::mutex> hold(readLock_);
        return readResult_ != NPU_OK ? readResult_ : reader_->Done() ? NPU_OK : NPU_ERR_FILE;
    }

    // Runs the signature checks here unless the helper has them already;
    // their result either way.
    int SignatureResult()
    {
        if (Claim()) {
            return Publish(CheckSignature(layout_));
        }
        std::unique_lock<std::mutex> hold(sigLock_);
        sigDone_.wait(hold, [this] { return sigState_ == SigState::Done; });
        return sigResult_;
    }

    void Help() override
    {
        while (ReadMore(Filled())) {
        }
        if (ReadResult() == NPU_OK && Claim()) {
            (void)Publish(CheckSignature(layout_));
        }
    }

private:
    enum class SigState { Unclaimed, Running, Done };

    bool Claim()
    {
        std::lock_guard<std::mutex> hold(sigLock_);
        if (sigState_ != SigState::Unclaimed) {
            return false;
        }
        sigState_ = SigState::Running;
        return true;
    }

    int Publish(int result)
    {
        {
            std::lock_guard<std::mutex> hold(sigLock_);
            sigResult_ = result;
            sigState_ = SigState::Done;
        }
        sigDone_.notify_all();
        return result;
    }

    std::mutex readLock_;
    UpgradeFileReader *reader_;  // guarded by readLock_
    int readResult_ = NPU_OK;    // guarded by readLock_
    const hpm::Layout &layout_;  // its blocks are in before this starts
    std::atomic<uint64_t> filled_;

    std::mutex sigLock_;
    std::condition_variable sigDone_;
    SigState sigState_ = SigState::Unclaimed;  // guarded by sigLock_
    int sigResult_ = NPU_OK;                   // guarded by sigLock_
};

// The payload is hashed here as it arrives, reading the next piece when
// the helper has not; its digest is looked at only once the signature over
// the file list has passed.
int CheckShared(UpgradeFileReader *reader, npu_verified_file *out, const hpm::DigestEntry &entry)
{
    SharedCheck check(reader, out->layout);
    HelperOffer offer(&check);
    PayloadDigest digest(entry.hashAoid);
    uint64_t hashed = out->layout.payloadOffset;
    for (;;) {
        const uint64_t filled = check.Filled();
        if (filled > hashed) {
            (void)digest.Update(out->bytes.data() + hashed, filled - hashed);
            hashed = filled;
        } else if (!check.ReadMore(filled)) {
            break;
        }
    }
    int ret = check.ReadResult();
    if (ret != NPU_OK) {
        return ret;
    }
    ret = check.SignatureResult();
    if (ret != NPU_OK) {
        return ret;
    }
    ret = verify_file_checksum(entry, digest.Finish());
    if (ret != NPU_OK) {
        NPU_LOG_ERR("Verify file checksum failed, ret = %d", ret);
    }
    return ret;
}

}  // namespace

int npu_validate_file(const char *path, npu_verified_file *out)
{
    if (path == nullptr || out == nullptr || std::strlen(path) >= 256) {
        NPU_LOG_ERR("Failed to get cms file info, ret = %d", -1);
        return NPU_ERR_PARAM;
    }
    UpgradeFileReader reader;
    int ret = reader.Open(path, &out->bytes);
    if (ret == NPU_OK) {
        ret = ReadFront(&reader, out);
    }
    if (ret != NPU_OK) {
        return ret;
    }
    hpm::DigestEntry entry;
    if (out->bytes.size() >= hpm::kHeadSize &&
        hpm::ParseLayout(out->Whole(), &out->layout) == hpm::LayoutError::None &&
        out->layout.payloadOffset <= reader.Filled() &&
        hpm::FindDigestEntry(out->layout.fileList, &entry) == hpm::ListError::None && entry.hashAoid != 0) {
        return CheckShared(&reader, out, entry);
    }
    // Nothing to hash: the file is read whole all the same, then refused
    // for the first thing wrong with it.
    while (!reader.Done()) {
        ret = reader.ReadPiece();
        if (ret != NPU_OK) {
            return ret;
        }
    }
    ret = ReportLayout(hpm::ParseLayout(out->Whole(), &out->layout), *out);
    if (ret == NPU_OK) {
        ret = CheckSignature(out->layout);
    }
    if (ret != NPU_OK) {
        return ret;
    }
    ret = DigestEntryOf(out->layout, &entry);
    ret = ret != NPU_OK ? ret : NPU_ERR_INTERNAL;
    NPU_LOG_ERR("Verify file checksum failed, ret = %d", ret);
    return ret;
}

int cms_validate_sign(const char *path)
{
    npu_verified_file file;
    return npu_validate_file(path, &file);
}
