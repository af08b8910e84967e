// imgcheck's digest and RSA signature callbacks on OpenSSL 3. Keys are built
// from the modulus and exponent the library takes from certificates; an
// RSASSA-PSS check uses the hash, mask-generation hash and salt length the
// signature's parameters state.
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include "boundsafe.h"
#include "cmsvk/cmsvk_callbacks.h"
#include "oplog.h"

namespace {

// Supplies the digest and RSA signature callbacks, each working on a context that the caller
// creates, initialises, feeds with data, finishes and destroys in that order. Both kinds of
// context start zeroed, and a null md marks one that has no digest running, which the update and
// final calls refuse. Signature checking is a running hash too: the key built at init is not used
// until the final call, which verifies the signature over the finished digest. There the return
// code tells whether the call could be carried out, while the verdict on the signature is in the
// separate output flag.
constexpr uint32_t kCtxTag = 24;
constexpr uint32_t kAoidSha256 = 43;
constexpr uint32_t kAoidSha384 = 44;
constexpr uint32_t kAoidSha512 = 45;
constexpr uint32_t kAoidRsa = 53;
constexpr uint32_t kAoidRsaPss = 62;

}  // namespace

// The context owns md. It is null after creation and after a failed CmsvkMdInit.
struct CmsvkMdCtx {
    uint32_t tag;
    EVP_MD_CTX *md;
};

// The context owns md and key and frees both. The digest and mgf1 pointers refer to OpenSSL's
// constant method objects and are not freed here.
struct CmsvkCryptoVerifyCtx {
    uint32_t tag;
    EVP_MD_CTX *md;
    EVP_PKEY *key;
    const EVP_MD *digest;
    uint32_t signAoid;
    const EVP_MD *mgf1;
    // A negative value lets OpenSSL recover the salt length from the signature. Zero or more
    // demands exactly that length, so 32 rejects a signature made with a 20-byte salt.
    int32_t saltLen;
};

namespace {

// An identifier outside the three listed gives null, which callers must test and turn into their
// own error code. The returned objects belong to OpenSSL.
const EVP_MD *_cvk_get_openssl_evpmd(uint32_t aoid)
{
    switch (aoid) {
        case kAoidSha256:
            return EVP_sha256();
        case kAoidSha384:
            return EVP_sha384();
        case kAoidSha512:
            return EVP_sha512();
        default:
            OpLog(OPLOG_MAJOR, "invalid algorithm.\n\n");
            return nullptr;
    }
}

// OpenSSL keeps its error queue per thread, so this empties only the calling thread's queue.
void cvk_openssl_uninit()
{
    ERR_clear_error();
}

// T needs a tag member. *out is written only on success, so a failed call leaves the caller's
// pointer as it was.
template <typename T>
uint32_t AllocZeroed(T **out)
{
    void *mem = nullptr;
    uint32_t ret = CmsvkMalloc(&mem, sizeof(T));
    if (ret != CMSVK_OK) {
        OpLog(OPLOG_MAJOR, "CmsvkMalloc failed. (ret=%u)\n\n", ret);
        return ret;
    }
    // The zero fill is what makes the first init work: both init functions free the old pointers
    // in the context, and OpenSSL's free functions ignore null.
    int rc = memset_s(mem, sizeof(T), 0, sizeof(T));
    if (rc != 0) {
        OpLog(OPLOG_MAJOR, "memset_s failed. (ret=%d)\n\n", rc);
        CmsvkFree(mem);
        return static_cast<uint32_t>(rc);
    }
    *out = static_cast<T *>(mem);
    (*out)->tag = kCtxTag;
    return CMSVK_OK;
}

// An RSA public key (PKCS#1 v1.5 or PSS type) from its big-endian numbers.
EVP_PKEY *BuildKey(const CmsvkPubKeyInfo *info)
{
    OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
    // Passing null makes OpenSSL allocate the number. Bytes 01 00 01 become 65537. The int casts
    // and the dereferences rely on the checks CmsvkCryptoVerifyInit makes before calling.
    BIGNUM *n = BN_bin2bn(info->modulus->data, static_cast<int>(info->modulus->len), nullptr);
    BIGNUM *e = BN_bin2bn(info->exponent->data, static_cast<int>(info->exponent->len), nullptr);
    OSSL_PARAM *params = nullptr;
    EVP_PKEY *key = nullptr;
    EVP_PKEY_CTX *pctx = nullptr;
    // The builder only refers to n and e until OSSL_PARAM_BLD_to_param copies them, so neither may
    // be freed before that call.
    if (bld != nullptr && n != nullptr && e != nullptr && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n) == 1 &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e) == 1) {
        params = OSSL_PARAM_BLD_to_param(bld);
    }
    if (params != nullptr) {
        // The type fixes the later padding: an "RSA" key defaults to PKCS#1 v1.5, and an "RSA-PSS"
        // key accepts PSS only.
        pctx = EVP_PKEY_CTX_new_from_name(nullptr, info->signAoid == kAoidRsaPss ? "RSA-PSS" : "RSA", nullptr);
    }
    // Any earlier failure leaves pctx null, so this one test covers them all.
    if (pctx == nullptr || EVP_PKEY_fromdata_init(pctx) != 1 ||
        EVP_PKEY_fromdata(pctx, &key, EVP_PKEY_PUBLIC_KEY, params) != 1) {
        key = nullptr;
    }
    // Success and failure both pass here, as these functions accept null. The finished key holds
    // its own copy of the numbers.
    EVP_PKEY_CTX_free(pctx);
    OSSL_PARAM_free(params);
    BN_free(n);
    BN_free(e);
    OSSL_PARAM_BLD_free(bld);
    return key;
}

}  // namespace

extern "C" {

uint32_t CmsvkMdCreateCtx(CmsvkMdCtx **out)
{
    if (out == nullptr) {
        OpLog(OPLOG_MAJOR, "para is null.\n\n");
        return CMSVK_ERR_PARAM;
    }
    return AllocZeroed(out);
}

// Can be called again to start a new digest on the same context. The old one is freed first, so it
// is lost even when this call fails.
uint32_t CmsvkMdInit(CmsvkMdCtx *ctx, uint32_t hashAoid)
{
    if (ctx == nullptr) {
        OpLog(OPLOG_MAJOR, "pMd is null.\n\n");
        return CMSVK_ERR_PARAM;
    }
    EVP_MD_CTX_free(ctx->md);
    ctx->md = EVP_MD_CTX_new();
    if (ctx->md == nullptr) {
        OpLog(OPLOG_MAJOR, "EVP_MD_CTX_new failed.\n\n");
        return CMSVK_ERR_CRYPTO;
    }
    const EVP_MD *md = _cvk_get_openssl_evpmd(hashAoid);
    uint32_t ret = CMSVK_OK;
    if (md == nullptr) {
        OpLog(OPLOG_MAJOR, "_cvk_get_openssl_evpmd failed.\n\n");
        ret = CMSVK_ERR_CRYPTO;
    } else if (EVP_DigestInit_ex(ctx->md, md, nullptr) != 1) {
        OpLog(OPLOG_MAJOR, "EVP_DigestInit_ex failed.\n\n");
        ret = CMSVK_ERR_CRYPTO;
    }
    // Dropping md keeps later update and final calls from working on a digest that never started.
    if (ret != CMSVK_OK) {
        EVP_MD_CTX_free(ctx->md);
        ctx->md = nullptr;
    }
    return ret;
}

// An empty chunk is an error here, so a caller with nothing to add must skip the call.
uint32_t CmsvkMdUpdate(CmsvkMdCtx *ctx, const uint8_t *data, uint32_t len)
{
    if (ctx == nullptr || ctx->md == nullptr || data == nullptr || len == 0) {
        OpLog(OPLOG_MAJOR, "invalid para.\n\n");
        return CMSVK_ERR_GENERIC;
    }
    if (EVP_DigestUpdate(ctx->md, data, len) != 1) {
        OpLog(OPLOG_MAJOR, "EVP_DigestUpdate failed.\n\n");
        return CMSVK_ERR_CRYPTO;
    }
    return CMSVK_OK;
}

// bufSize is input only: for SHA-384, a value of 32 fails because 48 bytes are needed. *outLen is
// set only on success. Another message needs CmsvkMdInit first.
uint32_t CmsvkMdFinal(CmsvkMdCtx *ctx, uint8_t *out, uint32_t *outLen, const uint32_t *bufSize)
{
    if (ctx == nullptr || out == nullptr || outLen == nullptr || bufSize == nullptr) {
        OpLog(OPLOG_MAJOR, "input para is null.\n\n");
        return CMSVK_ERR_PARAM;
    }
    unsigned int len = 0;
    // The caller's buffer must hold the digest; checking it costs nothing.
    if (ctx->md == nullptr || static_cast<uint32_t>(EVP_MD_CTX_get_size(ctx->md)) > *bufSize ||
        EVP_DigestFinal_ex(ctx->md, out, &len) != 1) {
        OpLog(OPLOG_MAJOR, "EVP_DigestFinal failed.\n\n");
        return CMSVK_ERR_CRYPTO;
    }
    *outLen = len;
    return CMSVK_OK;
}

void CmsvkMdDestoryCtx(CmsvkMdCtx *ctx)
{
    if (ctx == nullptr) {
        OpLog(OPLOG_MAJOR, "input para is null.\n\n");
        return;
    }
    EVP_MD_CTX_free(ctx->md);
    CmsvkFree(ctx);
    cvk_openssl_uninit();
}

uint32_t CmsvkCryptoVerifyCreateCtx(CmsvkCryptoVerifyCtx **out)
{
    if (out == nullptr) {
        OpLog(OPLOG_MAJOR, "input ctx is null.\n\n");
        return CMSVK_ERR_GENERIC;
    }
    return AllocZeroed(out);
}

// Everything is built in local variables and stored in the context only at the end, so a failed
// call leaves an earlier key and digest in place. Each error path must free what was built up to
// that point.
uint32_t CmsvkCryptoVerifyInit(CmsvkCryptoVerifyCtx *ctx, const CmsvkPubKeyInfo *info)
{
    if (ctx == nullptr || info == nullptr || info->modulus == nullptr || info->exponent == nullptr ||
        info->modulus->len == 0 || info->exponent->len == 0 || info->modulus->len > CMSVK_KEY_NUM_MAX ||
        info->exponent->len > CMSVK_KEY_NUM_MAX) {
        OpLog(OPLOG_MAJOR, "input para is null.\n\n");
        return CMSVK_ERR_PARAM;
    }
    if (info->signAoid != kAoidRsa && info->signAoid != kAoidRsaPss) {
        OpLog(OPLOG_MAJOR, "EVP_PKEY_new failed.\n\n");
        return CMSVK_ERR_KEY_SETUP;
    }
    EVP_PKEY *key = BuildKey(info);
    if (key == nullptr) {
        OpLog(OPLOG_MAJOR, "RSA_set0_key failed.\n\n");
        return CMSVK_ERR_KEY_SETUP;
    }
    const EVP_MD *digest = _cvk_get_openssl_evpmd(info->hashAoid);
    if (digest == nullptr) {
        OpLog(OPLOG_MAJOR, "_cvk_get_openssl_evpmd failed.\n\n");
        EVP_PKEY_free(key);
        return CMSVK_ERR_NO_MEMORY;
    }
    // An mgf1HashAoid of 0 means the mask hash follows the message hash: hashAoid 44 with 0 uses
    // SHA-384 for both, and with 43 uses SHA-256 for the mask. An unknown non-zero value fails
    // instead of falling back.
    const EVP_MD *mgf1 = digest;
    if (info->signAoid == kAoidRsaPss && info->mgf1HashAoid != 0) {
        mgf1 = _cvk_get_openssl_evpmd(info->mgf1HashAoid);
        if (mgf1 == nullptr) {
            EVP_PKEY_free(key);
            return CMSVK_ERR_KEY_SETUP;
        }
    }
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    if (md == nullptr) {
        OpLog(OPLOG_MAJOR, "EVP_MD_CTX_new failed.\n\n");
        EVP_PKEY_free(key);
        return CMSVK_ERR_NO_MEMORY;
    }
    if (EVP_DigestInit_ex(md, digest, nullptr) != 1) {
        OpLog(OPLOG_MAJOR, "EVP_VerifyInit_ex failed.\n\n");
        EVP_MD_CTX_free(md);
        EVP_PKEY_free(key);
        return CMSVK_ERR_KEY_SETUP;
    }
    // Nothing can fail from here on, so the old objects can go. On a first init both are null.
    EVP_MD_CTX_free(ctx->md);
    EVP_PKEY_free(ctx->key);
    ctx->md = md;
    ctx->key = key;
    ctx->digest = digest;
    ctx->signAoid = info->signAoid;
    ctx->mgf1 = mgf1;
    ctx->saltLen = info->saltLen;
    return CMSVK_OK;
}

uint32_t CmsvkCryptoVerifyUpdate(CmsvkCryptoVerifyCtx *ctx, const uint8_t *data, uint32_t len)
{
    if (ctx == nullptr || ctx->md == nullptr || data == nullptr || len == 0) {
        OpLog(OPLOG_MAJOR, "input para is invalid.\n\n");
        return CMSVK_ERR_PARAM;
    }
    if (EVP_DigestUpdate(ctx->md, data, len) != 1) {
        OpLog(OPLOG_MAJOR, "EVP_VerifyUpdate failed.\n\n");
        return CMSVK_ERR_CRYPTO;
    }
    return CMSVK_OK;
}

// CMSVK_OK does not mean the signature matched. A mismatch, or an OpenSSL failure during the
// check, also returns CMSVK_OK with *valid left at 0, so callers must read both. The digest is
// used up, so the next message needs a new init.
uint32_t CmsvkCryptoVerifyFinal(CmsvkCryptoVerifyCtx *ctx, const uint8_t *sig, uint32_t sigLen, uint32_t *valid)
{
    if (valid == nullptr) {
        OpLog(OPLOG_MAJOR, "r_result is null.\n\n");
        return CMSVK_ERR_PARAM;
    }
    *valid = 0;
    if (ctx == nullptr || sig == nullptr || sigLen == 0 || ctx->key == nullptr || ctx->md == nullptr) {
        OpLog(OPLOG_MAJOR, "in para is invalid.\n\n");
        return CMSVK_ERR_PARAM;
    }
    // A signature whose leading zero octets were dropped is put back to the
    // modulus size, as the check needs it.
    uint32_t keyBytes = static_cast<uint32_t>(EVP_PKEY_get_size(ctx->key));
    const uint8_t *checked = sig;
    uint8_t *padded = nullptr;
    // With a 256-byte modulus, a 254-byte signature gets two zero bytes in front, which leaves its
    // big-endian value unchanged. A signature longer than the modulus is passed on as it is and
    // fails verification.
    if (sigLen < keyBytes) {
        void *mem = nullptr;
        uint32_t ret = CmsvkMalloc(&mem, keyBytes);
        if (ret != CMSVK_OK) {
            OpLog(OPLOG_MAJOR, "CmsvkMalloc failed.\n\n");
            return ret;
        }
        padded = static_cast<uint8_t *>(mem);
        int rc = memset_s(padded, keyBytes, 0, keyBytes - sigLen);
        if (rc == 0) {
            rc = memcpy_s(padded + (keyBytes - sigLen), sigLen, sig, sigLen);
        }
        if (rc != 0) {
            OpLog(OPLOG_MAJOR, "memcpy_s failed. (ret=%d)\n\n", rc);
            CmsvkFree(padded);
            return static_cast<uint32_t>(rc);
        }
        checked = padded;
        sigLen = keyBytes;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLen = 0;
    EVP_PKEY_CTX *pctx = nullptr;
    // EVP_PKEY_verify takes a finished digest, not the message, so the hash is closed first.
    int ok = EVP_DigestFinal_ex(ctx->md, digest, &digestLen);
    if (ok == 1) {
        pctx = EVP_PKEY_CTX_new(ctx->key, nullptr);
        ok = pctx != nullptr && EVP_PKEY_verify_init(pctx) == 1 &&
             EVP_PKEY_CTX_set_signature_md(pctx, ctx->digest) == 1;
    }
    if (ok == 1 && ctx->signAoid == kAoidRsaPss) {
        ok = EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
             EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, ctx->mgf1) == 1 &&
             EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, ctx->saltLen >= 0 ? ctx->saltLen : RSA_PSS_SALTLEN_AUTO) == 1;
    }
    // EVP_PKEY_verify returns 0 or a negative value on failure, so only an exact 1 may set the
    // flag.
    if (ok == 1 && EVP_PKEY_verify(pctx, checked, sigLen, digest, digestLen) == 1) {
        *valid = 1;
    }
    EVP_PKEY_CTX_free(pctx);
    if (padded != nullptr) {
        CmsvkFree(padded);
    }
    // A rejected signature leaves entries in the error queue, which must not show up in a later,
    // unrelated call.
    ERR_clear_error();
    return CMSVK_OK;
}

void CmsvkCryptoVerifyDestroyCtx(CmsvkCryptoVerifyCtx *ctx)
{
    if (ctx == nullptr) {
        OpLog(OPLOG_MAJOR, "in para is null.\n\n");
        return;
    }
    EVP_MD_CTX_free(ctx->md);
    EVP_PKEY_free(ctx->key);
    CmsvkFree(ctx);
    cvk_openssl_uninit();
}

}  // extern "C"
