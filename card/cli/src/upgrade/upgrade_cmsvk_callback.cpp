// npuctl's services for the CMS verification library: memory, strings,
// files and log lines through the card library's log writer, digests and
// RSA signature checks over mbedTLS; SHA-256 on the CPU's own instructions
// where it has them (digest/sha256.h).
#include <fcntl.h>
#include <mbedtls/platform.h>
#include <mbedtls/rsa.h>
#include <mbedtls/sha512.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "cmsvk/cmsvk_callbacks.h"
#include "digest/sha256.h"
#include "npu_log.h"
#include "upgrade_cmsvk_callback.h"
#include "vcmi.h"
#include "vcmi_file.h"

namespace {

// Digest and RSA verification contexts here go through create, init, update and final, and a
// verification context feeds its message into a digest context that it owns. The digest runs on
// one of two backends picked by the hash identifier, and every later call casts the backend by
// that same identifier. A finished digest is checked against the signature with mbedTLS, unless an
// open memo scope on the thread already holds the same successful check. The memo is thread-local,
// so it needs no lock. The remaining functions wrap C memory, string, file and log calls with null
// checks.
constexpr char kLogUnit[] = "upgrade_cmsvk_callback";
constexpr size_t kPathMax = 4096;
constexpr uint32_t kAoidSha256 = 43;
constexpr uint32_t kAoidSha384 = 44;
constexpr uint32_t kAoidSha512 = 45;
constexpr uint32_t kAoidRsaPkcs1 = 53;
constexpr uint32_t kAoidRsaPss = 62;
constexpr uint32_t kFail = 0xFFFFFFFFu;  // -1 as the library's code type

}  // namespace

// The type behind backend is known only from hashAoid, so the two must change together. A null
// backend means the digest has not been started, or that starting it failed.
struct CmsvkMdCtx {
    uint32_t sizeTag;
    void *backend;  // npu_digest::Sha256Ctx or mbedtls_sha512_context by hashAoid
    uint32_t hashAoid;
};

// Owns both md and rsa. The digest context exists from creation on, while rsa stays null until the
// first successful CmsvkCryptoVerifyInit.
struct CmsvkCryptoVerifyCtx {
    uint32_t sizeTag;
    mbedtls_rsa_context *rsa;
    CmsvkMdCtx *md;
    uint32_t signAoid;
    uint32_t mgf1HashAoid;  // PSS: 0 means the digest's own hash
    int32_t saltLen;        // PSS: below 0 accepts any salt length
    uint8_t keyId[npu_digest::kSha256Len];  // SHA-256 of the key's numbers
};

namespace {

// Debian's build leaves the platform allocator fixed to calloc/free; where
// the hook exists it is set to the same pair, once (digests may start on
// two threads of a package check at a time).
void InstallMbedtlsAllocator()
{
#if defined(MBEDTLS_PLATFORM_MEMORY) && !defined(MBEDTLS_PLATFORM_CALLOC_MACRO)
    static std::once_flag once;
    std::call_once(once, [] { (void)mbedtls_platform_set_calloc_free(calloc, free); });
#endif
}

// On success the caller owns the memory and gives it back through CmsvkFree. On failure *out is
// left as it was. No constructor runs, so T must be usable from zero bytes; the contexts here rely
// on this for their null pointers.
template <typename T>
uint32_t AllocZeroed(T **out)
{
    void *mem = nullptr;
    uint32_t ret = CmsvkMalloc(&mem, sizeof(T));
    if (ret != CMSVK_OK) {
        return ret;
    }
    std::memset(mem, 0, sizeof(T));
    *out = static_cast<T *>(mem);
    return CMSVK_OK;
}

void LogUndefinedHash(uint32_t aoid)
{
    NPU_LOG_ERR("Undefined hash algorithm : hash_algo = %u\r\n", aoid);
}

// SHA-384 and SHA-512 share mbedTLS's one SHA-512 context type, so they also share the init,
// update, finish and free calls.
bool IsSha512Family(uint32_t aoid)
{
    return aoid == kAoidSha384 || aoid == kAoidSha512;
}

// The successful checks made on this thread since its outermost open
// NpuSignatureMemo scope began, each as the SHA-256 of every input.
struct SignatureMemo {
    static constexpr size_t kMax = 64;  // a package check makes about a dozen
    int depth = 0;
    size_t count = 0;
    uint8_t checks[kMax][npu_digest::kSha256Len];
};
// One memo per thread: a scope opened on one thread gives no answers to checks made on another.
thread_local SignatureMemo t_memo;

// SHA-256 over length-prefixed parts, so no two different inputs meet.
class InputHash {
public:
    // started_ carries every earlier result: once a step fails, the later ones do nothing and
    // Finish returns false, so callers need to test Finish alone.
    InputHash() { started_ = npu_digest::Sha256Start(&ctx_) == 0; }
    ~InputHash() { npu_digest::Sha256Free(&ctx_); }
    InputHash(const InputHash &) = delete;
    InputHash &operator=(const InputHash &) = delete;
    void Word(uint32_t v)
    {
        // Fixed little-endian order, for example 53 becomes the bytes 35 00 00 00 in hex.
        const uint8_t le[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                               static_cast<uint8_t>(v >> 24)};
        started_ = started_ && npu_digest::Sha256Update(&ctx_, le, sizeof(le)) == 0;
    }
    void Part(const uint8_t *data, uint32_t len)
    {
        // The length goes in first so that boundaries count: "ab" then "c" hashes differently from
        // "a" then "bc". An empty part still adds its four length bytes.
        Word(len);
        started_ = started_ && (len == 0 || npu_digest::Sha256Update(&ctx_, data, len) == 0);
    }
    bool Finish(uint8_t out[npu_digest::kSha256Len])
    {
        return started_ && npu_digest::Sha256Finish(&ctx_, out) == 0;
    }

private:
    npu_digest::Sha256Ctx ctx_{};
    bool started_ = false;
};

bool MemoHas(const uint8_t check[npu_digest::kSha256Len])
{
    // Only the first count entries are current; those after it may be left over from an earlier
    // scope.
    for (size_t i = 0; i < t_memo.count; ++i) {
        if (std::memcmp(t_memo.checks[i], check, npu_digest::kSha256Len) == 0) {
            return true;
        }
    }
    return false;
}

void MemoAdd(const uint8_t check[npu_digest::kSha256Len])
{
    // A full memo drops further checks silently. That costs a repeated RSA operation later but
    // changes no result.
    if (t_memo.count < SignatureMemo::kMax) {
        std::memcpy(t_memo.checks[t_memo.count++], check, npu_digest::kSha256Len);
    }
}

// Picks the release call by hashAoid, so it must run before hashAoid is overwritten. Clearing
// backend afterwards makes a second call harmless and leaves the context in its unstarted state.
void FreeBackend(CmsvkMdCtx *ctx)
{
    if (ctx->backend == nullptr) {
        return;
    }
    if (ctx->hashAoid == kAoidSha256) {
        npu_digest::Sha256Free(static_cast<npu_digest::Sha256Ctx *>(ctx->backend));
    } else if (IsSha512Family(ctx->hashAoid)) {
        mbedtls_sha512_free(static_cast<mbedtls_sha512_context *>(ctx->backend));
    } else {
        LogUndefinedHash(ctx->hashAoid);
    }
    CmsvkFree(ctx->backend);
    ctx->backend = nullptr;
}

}  // namespace

NpuSignatureMemo::NpuSignatureMemo()
{
    // Only the step from depth 0 to 1 empties the memo; a nested scope, from 1 to 2, keeps what
    // the outer one has gathered.
    if (t_memo.depth++ == 0) {
        t_memo.count = 0;
    }
}

NpuSignatureMemo::~NpuSignatureMemo()
{
    // Leaving a nested scope keeps the checks, since the outer scope may still meet the same ones.
    if (--t_memo.depth == 0) {
        t_memo.count = 0;
    }
}

// The identifiers are the linked mbedTLS's own (2.28 numbers them 6, 7, 8;
// later releases differently), so they are taken from its header.
int _cvk_get_mbedtls_md_type(uint32_t hashAoid)
{
    switch (hashAoid) {
        case kAoidSha256:
            return MBEDTLS_MD_SHA256;
        case kAoidSha384:
            return MBEDTLS_MD_SHA384;
        case kAoidSha512:
            return MBEDTLS_MD_SHA512;
        default:
            return MBEDTLS_MD_NONE;
    }
}

extern "C" {

uint32_t CmsvkMalloc(void **out, uint32_t size)
{
    if (out == nullptr) {
        return CMSVK_ERR_PARAM;
    }
    // malloc(0) may return either null or a pointer that must not be used, so a zero size is
    // refused before the call and *out is not touched.
    if (size == 0) {
        return CMSVK_ERR_NO_MEMORY;
    }
    *out = std::malloc(size);
    return *out == nullptr ? CMSVK_ERR_NO_MEMORY : CMSVK_OK;
}

void CmsvkFree(void *p)
{
    if (p != nullptr) {
        std::free(p);
    }
}

int32_t CmsvkMemCmp(const void *a, const void *b, uint32_t n)
{
    if (a == nullptr || b == nullptr) {
        return static_cast<int32_t>(CMSVK_ERR_PARAM);
    }
    return std::memcmp(a, b, n);
}

int32_t CmsvkStrNCmp(const char *a, const char *b, uint32_t n)
{
    if (a == nullptr || b == nullptr) {
        return static_cast<int32_t>(CMSVK_ERR_PARAM);
    }
    return std::strncmp(a, b, n);
}

char *CmsvkStrStr(const char *text, const char *pattern)
{
    if (text == nullptr || pattern == nullptr) {
        return nullptr;
    }
    return const_cast<char *>(std::strstr(text, pattern));
}

char *CmsvkStrChr(const char *text, int32_t c)
{
    if (text == nullptr) {
        return nullptr;
    }
    // As with strchr, a c of 0 finds the terminating NUL rather than nothing.
    return const_cast<char *>(std::strchr(text, static_cast<unsigned char>(c)));
}

uint32_t CmsvkStrlen(const char *text)
{
    return text == nullptr ? 0 : static_cast<uint32_t>(std::strlen(text));
}

int32_t CmsvkStrCmp(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr) {
        return static_cast<int32_t>(CMSVK_ERR_PARAM);
    }
    return std::strcmp(a, b);
}

// Turns an fopen-style mode into open flags so that the file type can be checked on opening, then
// wraps the descriptor in a stream. The caller ends it with CmsvkFileClose. Every failure returns
// null.
void *CmsvkFileOpen(const char *path, const char *mode)
{
    // The scan stops after 4097 bytes, so an overlong string is not walked to its end: 4096
    // characters pass and 4097 do not.
    if (path == nullptr || mode == nullptr || strnlen(path, kPathMax + 1) > kPathMax) {
        return nullptr;
    }
    static_assert(PATH_MAX <= kPathMax + 1, "realpath writes at most PATH_MAX bytes");
    char resolved[kPathMax + 1] = {};
    if (realpath(path, resolved) == nullptr) {
        return nullptr;
    }
    // Whatever the library opens, for reading or writing, must be a regular
    // file: a FIFO or device in its place is refused at once.
    const bool plus = std::strchr(mode, '+') != nullptr;
    // Follows fopen: "r" reads, "w" truncates, "a" appends, and a '+' anywhere in the mode adds
    // the other direction. Other letters, such as 'b', do not affect the flags.
    int flags = 0;
    switch (mode[0]) {
        case 'r':
            flags = plus ? O_RDWR : O_RDONLY;
            break;
        case 'w':
            flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
            break;
        case 'a':
            flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
            break;
        default:
            return nullptr;
    }
    int fd = vcmi_open_regular(resolved, flags, 0600);
    if (fd < 0) {
        return nullptr;
    }
    // On success the stream owns the descriptor and fclose closes it. On failure ownership stays
    // here, so it has to be closed by hand.
    FILE *f = fdopen(fd, mode);
    if (f == nullptr) {
        (void)close(fd);
    }
    return f;
}

uint32_t CmsvkFileRead(void *buf, uint32_t len, void *file)
{
    if (buf == nullptr || file == nullptr) {
        return 0;
    }
    // With an item size of 1 the result is a byte count. It falls short of len at the end of the
    // file or on a read error.
    return static_cast<uint32_t>(std::fread(buf, 1, len, static_cast<FILE *>(file)));
}

int32_t CmsvkFileClose(void *file)
{
    return file == nullptr ? -1 : std::fclose(static_cast<FILE *>(file));
}

// Measures by seeking to the end and then restores the caller's position, so it can be called in
// the middle of reading. A result of 0 stands for an empty file as well as for a failure or a size
// that does not fit 32 bits.
uint32_t CmsvkFileGetSize(void *file)
{
    if (file == nullptr) {
        return 0;
    }
    FILE *fp = static_cast<FILE *>(file);
    long pos = std::ftell(fp);
    if (pos < 0) {
        return 0;
    }
    long size = std::fseek(fp, 0, SEEK_END) == 0 ? std::ftell(fp) : -1;
    // The seek back comes first in the condition so that it runs even when measuring failed.
    if (std::fseek(fp, pos, SEEK_SET) != 0 || size < 0 || size > static_cast<long>(UINT32_MAX)) {
        return 0;
    }
    return static_cast<uint32_t>(size);
}

void CmsvkLogPrint(uint32_t level, const char *fileTag, uint32_t line, const char *func, uint32_t code,
                   const char *message)
{
    static const char *const kLevels[] = {"[ERROR]\r\n", "[WARNING]\r\n", "[INFO]\r\n", "[DEBUG]\r\n"};
    // Levels 0 to 3 get a prefix line and higher ones none. The level shows only in that prefix,
    // as each line is written at the log's error level.
    if (level < sizeof(kLevels) / sizeof(kLevels[0])) {
        vcmi_log_write(VCMI_LOG_LEVEL_ERR, "%s", kLevels[level]);
    }
    vcmi_log_write(VCMI_LOG_LEVEL_ERR, "%s(%u):%s:%s\r\n", fileTag != nullptr ? fileTag : "", line,
                   func != nullptr ? func : "", message != nullptr ? message : "");
    if (code != 0) {
        vcmi_log_write(VCMI_LOG_LEVEL_ERR, "code %08x\r\n", code);
    }
}

// The new context has no backend yet, so CmsvkMdInit must follow before data is hashed. The caller
// releases it with CmsvkMdDestoryCtx.
uint32_t CmsvkMdCreateCtx(CmsvkMdCtx **out)
{
    if (out == nullptr) {
        NPU_LOG_ERR("Input parameter error : ppMd is null.\r\n");
        return CMSVK_ERR_PARAM;
    }
    InstallMbedtlsAllocator();
    CmsvkMdCtx *ctx = nullptr;
    uint32_t ret = AllocZeroed(&ctx);
    if (ret != CMSVK_OK) {
        NPU_LOG_ERR("cvk_malloc_impl failed.\r\n");
        return ret;
    }
    ctx->sizeTag = sizeof(CmsvkMdCtx);
    *out = ctx;
    return CMSVK_OK;
}

uint32_t CmsvkMdInit(CmsvkMdCtx *ctx, uint32_t hashAoid)
{
    if (ctx == nullptr) {
        NPU_LOG_ERR("Input parameter error : pMd is null.\r\n");
        return kFail;
    }
    // A context started twice drops what it hashed so far.
    FreeBackend(ctx);
    // Set before the backend is attached, so that FreeBackend picks the matching release call if
    // starting the digest fails below.
    ctx->hashAoid = hashAoid;
    int rc = 0;
    if (hashAoid == kAoidSha256) {
        npu_digest::Sha256Ctx *sha = nullptr;
        if (AllocZeroed(&sha) != CMSVK_OK) {
            return CMSVK_ERR_NO_MEMORY;
        }
        ctx->backend = sha;
        rc = npu_digest::Sha256Start(sha);
    } else if (IsSha512Family(hashAoid)) {
        mbedtls_sha512_context *sha = nullptr;
        if (AllocZeroed(&sha) != CMSVK_OK) {
            return CMSVK_ERR_NO_MEMORY;
        }
        mbedtls_sha512_init(sha);
        ctx->backend = sha;
        // The second argument selects the variant: 1 for SHA-384, 0 for SHA-512.
        rc = mbedtls_sha512_starts_ret(sha, hashAoid == kAoidSha384 ? 1 : 0);
    } else {
        LogUndefinedHash(hashAoid);
        return kFail;
    }
    if (rc != 0) {
        NPU_LOG_ERR("starting the digest failed, ret = %d\r\n", rc);
        FreeBackend(ctx);
        return kFail;
    }
    return CMSVK_OK;
}

uint32_t CmsvkMdUpdate(CmsvkMdCtx *ctx, const uint8_t *data, uint32_t len)
{
    if (ctx == nullptr) {
        NPU_LOG_ERR("Input parameter error : pMd is null.\r\n");
        return kFail;
    }
    // An empty piece succeeds without looking at the backend, so it is accepted even before
    // CmsvkMdInit.
    if (data == nullptr || len == 0) {
        return CMSVK_OK;
    }
    int rc = 0;
    if (ctx->backend != nullptr && ctx->hashAoid == kAoidSha256) {
        rc = npu_digest::Sha256Update(static_cast<npu_digest::Sha256Ctx *>(ctx->backend), data, len);
    } else if (ctx->backend != nullptr && IsSha512Family(ctx->hashAoid)) {
        rc = mbedtls_sha512_update_ret(static_cast<mbedtls_sha512_context *>(ctx->backend), data, len);
    } else {
        LogUndefinedHash(ctx->hashAoid);
        return kFail;
    }
    return rc == 0 ? CMSVK_OK : kFail;
}

// Writes the digest and its length; *outLen changes only on success. The backend stays allocated
// but is not restarted, so another message needs CmsvkMdInit first.
uint32_t CmsvkMdFinal(CmsvkMdCtx *ctx, uint8_t *out, uint32_t *outLen, const uint32_t *bufSize)
{
    if (ctx == nullptr || out == nullptr || outLen == nullptr) {
        NPU_LOG_ERR("Input parameter error : pMd, pbDigest or len is null.\r\n");
        return kFail;
    }
    // 32, 48 or 64 bytes by hash. An unknown identifier also gets 64 here, but is refused further
    // down before anything is written.
    uint32_t len = ctx->hashAoid == kAoidSha256 ? 32 : ctx->hashAoid == kAoidSha384 ? 48 : 64;
    // The buffer is at least 64 bytes by contract; a caller that says
    // otherwise is held to its word.
    if (bufSize != nullptr && *bufSize < len) {
        NPU_LOG_ERR("digest buffer too small: %u\r\n", *bufSize);
        return kFail;
    }
    int rc = 0;
    if (ctx->backend != nullptr && ctx->hashAoid == kAoidSha256) {
        rc = npu_digest::Sha256Finish(static_cast<npu_digest::Sha256Ctx *>(ctx->backend), out);
    } else if (ctx->backend != nullptr && IsSha512Family(ctx->hashAoid)) {
        // SHA-384 comes out of the SHA-512 context as 64 bytes of which the
        // first 48 are the digest.
        uint8_t full[64];
        rc = mbedtls_sha512_finish_ret(static_cast<mbedtls_sha512_context *>(ctx->backend), full);
        if (rc == 0) {
            std::memcpy(out, full, len);
        }
    } else {
        LogUndefinedHash(ctx->hashAoid);
        return kFail;
    }
    if (rc != 0) {
        return kFail;
    }
    *outLen = len;
    return CMSVK_OK;
}

void CmsvkMdDestoryCtx(CmsvkMdCtx *ctx)
{
    if (ctx == nullptr) {
        return;
    }
    FreeBackend(ctx);
    CmsvkFree(ctx);
}

uint32_t CmsvkCryptoVerifyCreateCtx(CmsvkCryptoVerifyCtx **out)
{
    if (out == nullptr) {
        NPU_LOG_ERR("Input parameter error : vrf_ctx is null.\r\n");
        return kFail;
    }
    InstallMbedtlsAllocator();
    CmsvkCryptoVerifyCtx *ctx = nullptr;
    uint32_t ret = AllocZeroed(&ctx);
    if (ret != CMSVK_OK) {
        NPU_LOG_ERR("cvk_malloc_impl failed, ret = %u\r\n", ret);
        return kFail;
    }
    ret = CmsvkMdCreateCtx(&ctx->md);
    if (ret != CMSVK_OK) {
        NPU_LOG_ERR("cvk_md_ctx_create_impl failed, ret = %u\r\n", ret);
        // The digest context was not created, so only the outer block has to be released.
        CmsvkFree(ctx);
        return kFail;
    }
    ctx->sizeTag = sizeof(CmsvkCryptoVerifyCtx);
    *out = ctx;
    return CMSVK_OK;
}

// Restarts the digest and builds the new key apart from the context, installing it only once every
// step has succeeded. It may be called again on the same context to check another signature with
// another key.
uint32_t CmsvkCryptoVerifyInit(CmsvkCryptoVerifyCtx *ctx, const CmsvkPubKeyInfo *info)
{
    if (ctx == nullptr || info == nullptr || info->exponent == nullptr || info->modulus == nullptr) {
        NPU_LOG_ERR("Input parameter error : pVrf, info, e or n is null.");
        return CMSVK_ERR_PARAM;
    }
    if (info->modulus->len > CMSVK_KEY_NUM_MAX || info->exponent->len > CMSVK_KEY_NUM_MAX) {
        NPU_LOG_ERR("key number too long: n %u, e %u", info->modulus->len, info->exponent->len);
        return CMSVK_ERR_PARAM;
    }
    // Only the two RSA schemes have a key here; anything else is refused
    // before any state changes.
    if (info->signAoid != kAoidRsaPkcs1 && info->signAoid != kAoidRsaPss) {
        NPU_LOG_ERR("Undefined signature algorithm : sign_algo = %u", info->signAoid);
        return kFail;
    }
    uint32_t ret = CmsvkMdInit(ctx->md, info->hashAoid);
    if (ret != CMSVK_OK) {
        NPU_LOG_ERR("cvk_md_init_impl failed, ret = %u", ret);
        return ret;
    }
    mbedtls_rsa_context *rsa = nullptr;
    ret = AllocZeroed(&rsa);
    if (ret != CMSVK_OK) {
        NPU_LOG_ERR("cvk_malloc_impl failed, ret = %u", ret);
        return ret;
    }
    if (info->signAoid == kAoidRsaPss) {
        // The padding mode follows the scheme. The hash is left unset because
        // CmsvkCryptoVerifyFinal passes the message hash, and for PSS the mask hash, with each
        // check.
        mbedtls_rsa_init(rsa, MBEDTLS_RSA_PKCS_V21, MBEDTLS_MD_NONE);
    } else {
        mbedtls_rsa_init(rsa, MBEDTLS_RSA_PKCS_V15, MBEDTLS_MD_NONE);
    }
    mbedtls_mpi n;
    mbedtls_mpi e;
    mbedtls_mpi_init(&n);
    mbedtls_mpi_init(&e);
    int rc = mbedtls_mpi_read_binary(&e, info->exponent->data, info->exponent->len);
    if (rc == 0) {
        rc = mbedtls_mpi_read_binary(&n, info->modulus->data, info->modulus->len);
    }
    if (rc != 0) {
        NPU_LOG_ERR("mbedtls_mpi_read_binary failed, ret = %d", rc);
    } else {
        // Only the modulus and the public exponent are given; the null arguments are the two
        // primes and the private exponent, which verification does not need. The import copies the
        // numbers, so n and e are freed below on every path.
        rc = mbedtls_rsa_import(rsa, &n, nullptr, nullptr, nullptr, &e);
        if (rc == 0) {
            rc = mbedtls_rsa_complete(rsa);
        }
        if (rc != 0) {
            NPU_LOG_ERR("mbedtls_rsa_import failed, ret = %d", rc);
        }
    }
    mbedtls_mpi_free(&n);
    mbedtls_mpi_free(&e);
    InputHash keyId;
    // Hashes the bytes as given, not the parsed numbers. A modulus with an extra leading zero
    // therefore gets another keyId, which can only miss in the memo, not match a different key.
    keyId.Part(info->modulus->data, info->modulus->len);
    keyId.Part(info->exponent->data, info->exponent->len);
    if (rc == 0 && !keyId.Finish(ctx->keyId)) {
        rc = -1;
    }
    // The context does not own the new key yet, so it is freed here, and any key installed earlier
    // stays in place.
    if (rc != 0) {
        mbedtls_rsa_free(rsa);
        CmsvkFree(rsa);
        return kFail;
    }
    // A repeated init releases the key it replaces; without this the old one would leak.
    if (ctx->rsa != nullptr) {
        mbedtls_rsa_free(ctx->rsa);
        CmsvkFree(ctx->rsa);
    }
    ctx->rsa = rsa;
    ctx->signAoid = info->signAoid;
    ctx->mgf1HashAoid = info->mgf1HashAoid;
    ctx->saltLen = info->saltLen;
    return CMSVK_OK;
}

uint32_t CmsvkCryptoVerifyUpdate(CmsvkCryptoVerifyCtx *ctx, const uint8_t *data, uint32_t len)
{
    if (ctx == nullptr || ctx->md == nullptr) {
        NPU_LOG_ERR("Input parameter error : pVrf or pVrf->md_ctx is null.\r\n");
        return kFail;
    }
    return CmsvkMdUpdate(ctx->md, data, len);
}

// Finishes the digest and checks the signature over it. *valid becomes 1 only together with
// CMSVK_OK; a signature that does not match returns kFail and leaves it 0.
uint32_t CmsvkCryptoVerifyFinal(CmsvkCryptoVerifyCtx *ctx, const uint8_t *sig, uint32_t sigLen, uint32_t *valid)
{
    if (valid == nullptr) {
        return kFail;
    }
    *valid = 0;
    if (ctx == nullptr || ctx->md == nullptr || ctx->rsa == nullptr || sig == nullptr) {
        NPU_LOG_ERR("Input parameter error : pVrf, md_ctx, key or signature is null.");
        return kFail;
    }
    // No left-padding: a signature shorter than the modulus is not one.
    if (sigLen != mbedtls_rsa_get_len(ctx->rsa)) {
        NPU_LOG_ERR("signature length %u does not match the key length %zu", sigLen, mbedtls_rsa_get_len(ctx->rsa));
        return kFail;
    }
    uint8_t digest[64];
    uint32_t digestLen = 0;
    const uint32_t digestSize = sizeof(digest);
    // The digest is finished before the memo is asked, because it is one of the inputs that
    // identify a check.
    if (CmsvkMdFinal(ctx->md, digest, &digestLen, &digestSize) != CMSVK_OK) {
        return kFail;
    }
    auto mdType = static_cast<mbedtls_md_type_t>(_cvk_get_mbedtls_md_type(ctx->md->hashAoid));
    // The signature's own parameters name the PSS mask hash and salt length.
    const uint32_t mgf1 = ctx->mgf1HashAoid != 0 ? ctx->mgf1HashAoid : ctx->md->hashAoid;
    // A stated length must match exactly, 0 included; a negative one becomes mbedTLS's marker for
    // any length.
    const int salt = ctx->saltLen >= 0 ? ctx->saltLen : MBEDTLS_RSA_SALT_LEN_ANY;
    uint8_t check[npu_digest::kSha256Len];
    bool memo = t_memo.depth > 0;
    if (memo) {
        InputHash inputs;
        inputs.Part(ctx->keyId, sizeof(ctx->keyId));
        inputs.Word(ctx->signAoid);
        inputs.Word(ctx->md->hashAoid);
        // PKCS#1 v1.5 uses neither a mask hash nor a salt, so both go in as 0; otherwise unused
        // settings would make equal checks look different.
        inputs.Word(ctx->signAoid == kAoidRsaPss ? mgf1 : 0);
        inputs.Word(ctx->signAoid == kAoidRsaPss ? static_cast<uint32_t>(salt) : 0);
        inputs.Part(digest, digestLen);
        inputs.Part(sig, sigLen);
        // If hashing the inputs fails, memo turns false: check is then neither looked up nor
        // stored, and the RSA operation decides alone.
        memo = inputs.Finish(check);
        if (memo && MemoHas(check)) {
            *valid = 1;
            return CMSVK_OK;
        }
    }
    int rc;
    if (ctx->signAoid == kAoidRsaPss) {
        // The two null arguments are the random generator and its state, which a public-key
        // operation does not need.
        rc = mbedtls_rsa_rsassa_pss_verify_ext(ctx->rsa, nullptr, nullptr, MBEDTLS_RSA_PUBLIC, mdType, digestLen,
                                               digest, static_cast<mbedtls_md_type_t>(_cvk_get_mbedtls_md_type(mgf1)),
                                               salt, sig);
    } else {
        rc = mbedtls_rsa_pkcs1_verify(ctx->rsa, nullptr, nullptr, MBEDTLS_RSA_PUBLIC, mdType, digestLen, digest, sig);
    }
    if (rc != 0) {
        NPU_LOG_ERR("mbedtls_rsa_pkcs1_verify failed, ret = %d", rc);
        return kFail;
    }
    // Reached only after a successful check, so a hit in the memo can stand for valid. Failed
    // checks are not stored and are computed again each time.
    if (memo) {
        MemoAdd(check);
    }
    *valid = 1;
    return CMSVK_OK;
}

// Releases the digest context with its backend, then the key if one was installed, then the
// context itself. A context that was created but not initialised can be passed too.
void CmsvkCryptoVerifyDestroyCtx(CmsvkCryptoVerifyCtx *ctx)
{
    if (ctx == nullptr) {
        NPU_LOG_ERR("Input parameter error : pVrf is null.\r\n");
        return;
    }
    CmsvkMdDestoryCtx(ctx->md);
    if (ctx->rsa != nullptr) {
        mbedtls_rsa_free(ctx->rsa);
        CmsvkFree(ctx->rsa);
    }
    CmsvkFree(ctx);
}

}  // extern "C"
