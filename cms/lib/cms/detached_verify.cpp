// Detached CMS signature verification: Begin checks everything that does
// not depend on the content and prepares one content check per signer,
// Update feeds the content, Final gives the verdict; Quick does the three
// on files.
#include "boundsafe.h"
#include "cmsvk_cms.h"
#include "cmsvk_codec.h"
#include "cmsvk_keys.h"
#include "cmsvk_oid.h"
#include "cmsvk_pki.h"

namespace {

// Content is hashed piece by piece, so memory use does not grow with the file. A file of 10000
// bytes needs at least three reads, with 4096 bytes as the most one read can bring.
constexpr uint32_t kReadPiece = 4096;

// Only usage type 2 asks for the release signing purpose; every other value falls back to code
// signing.
uint32_t RequiredEku(const CmsvkVrfCtx *ctx)
{
    return ctx->usageType == 2 ? CMSVK_EKU_RELEASE_SIGNING : CMSVK_EKU_CODE_SIGNING;
}

// The zero fill matters: Update and Final tell the two kinds of check apart by which of md and
// verify is not null, and the callers set just one of them. On failure *out is left as it was.
uint32_t NewCheck(CmsvkSignerCheck **out)
{
    void *mem = nullptr;
    uint32_t ret = CmsvkMallocWith0(&mem, sizeof(CmsvkSignerCheck));
    if (ret == CMSVK_OK) {
        *out = static_cast<CmsvkSignerCheck *>(mem);
    }
    return ret;
}

// Prepares the check for a signer with signed attributes. The signature has been verified by then,
// so what remains is to hash the content and compare the result with the messageDigest attribute.
// Signers with the same hash share one check, while a SHA-256 and a SHA-384 signer get one each.
uint32_t InternalAddSignerInfoToVerifyProcess(CmsvkVrfCtx *ctx, const CmsvkPkcs7SignerInfo *si)
{
    uint32_t hash = CmsvkGetHashAoidFromSign(&si->digestAlgo.algorithm);
    if (hash == AOID_UNKNOWN) {
        CMSVK_LOG_ERR(CMSVK_ERR_DIGEST_ALGO, "signer digest algorithm not supported.");
        return CMSVK_ERR_DIGEST_ALGO;
    }
    const CmsvkAsnOcts &expected = si->signedAttrs.messageDigest;
    // The attribute length comes from the signature, so it is limited to the size of the fixed
    // digest array before anything is copied.
    if (expected.len > CMSVK_DIGEST_MAX) {
        CMSVK_LOG_ERR(CMSVK_ERR_TOO_LONG, "message digest attribute too long. (len=%u)", expected.len);
        return CMSVK_ERR_TOO_LONG;
    }
    for (int32_t i = 0; i < ctx->signerChecks.count; i++) {
        auto *held = static_cast<CmsvkSignerCheck *>(ctx->signerChecks.items[i]);
        // Checks with a null md are direct signature checks and hold no digest to compare with.
        if (held->md == nullptr || held->hashAoid != hash) {
            continue;
        }
        if (held->digestLen == expected.len && CmsvkMemCmp(held->digest, expected.data, expected.len) == 0) {
            return CMSVK_OK;  // the same digest is checked once
        }
        // One content has one digest per hash algorithm, so both signers can never be satisfied
        // and the signature is refused before any content is read.
        CMSVK_LOG_ERR(CMSVK_ERR_DIGEST_CLASH, "two signers expect different digests of one content.");
        return CMSVK_ERR_DIGEST_CLASH;
    }
    CmsvkSignerCheck *check = nullptr;
    uint32_t ret = NewCheck(&check);
    if (ret != CMSVK_OK) {
        return ret;
    }
    check->hashAoid = hash;
    check->digestLen = expected.len;
    // The digest is copied because Begin frees the decoded signature before the content arrives.
    if (memcpy_s(check->digest, sizeof(check->digest), expected.data, expected.len) != 0) {
        ret = CMSVK_ERR_TOO_LONG;
    }
    if (ret == CMSVK_OK) {
        ret = CmsvkMdCreateCtx(&check->md);
    }
    if (ret == CMSVK_OK) {
        ret = CmsvkMdInit(check->md, hash);
    }
    // Adding to the list comes last, so that Update and Final never meet a half-built check. From
    // here on the list owns it.
    if (ret == CMSVK_OK) {
        ret = CmsvkListAdd(&ctx->signerChecks, check);
    }
    if (ret != CMSVK_OK) {
        CMSVK_LOG_ERR(ret, "prepare digest check failed.");
        // On each failing path the check is not in the list, so it has to be released here.
        InternalFreeSignerCheck(check);
    }
    return ret;
}

// Prepares the check for a signer without a messageDigest attribute. Here the signature covers the
// content itself, so the verify context stays open, is fed by Update and meets the signature only
// in Final.
uint32_t InternalCreateVerifyHandle(CmsvkVrfCtx *ctx, const CmsvkPkcs7SignerInfo *si, const CmsvkX509Cert *cert)
{
    CmsvkKeyNum exponent;
    CmsvkKeyNum modulus;
    CmsvkPubKeyInfo info;
    CmsvkPubKeyInfoReset(&info);
    uint32_t ret = InternalInitVerifyInfo(si, cert, &exponent, &modulus, &info);
    if (ret != CMSVK_OK) {
        CMSVK_LOG_ERR(ret, "build signer key failed.");
        return ret;
    }
    CmsvkSignerCheck *check = nullptr;
    ret = NewCheck(&check);
    if (ret != CMSVK_OK) {
        return ret;
    }
    ret = CmsvkCryptoVerifyCreateCtx(&check->verify);
    if (ret == CMSVK_OK) {
        ret = CmsvkCryptoVerifyInit(check->verify, &info);
    }
    if (ret == CMSVK_OK && si->signature.len > CMSVK_SIGNATURE_MAX) {
        ret = CMSVK_ERR_KEY_SETUP;
    }
    // A private copy is needed, as the decoded signature is gone by the time Final uses these
    // octets.
    if (ret == CMSVK_OK && memcpy_s(check->signature, sizeof(check->signature), si->signature.data,
                                    si->signature.len) != 0) {
        ret = CMSVK_ERR_TOO_LONG;
    }
    if (ret == CMSVK_OK) {
        check->signatureLen = si->signature.len;
        ret = CmsvkListAdd(&ctx->signerChecks, check);
    }
    if (ret != CMSVK_OK) {
        CMSVK_LOG_ERR(ret, "prepare signature check failed.");
        InternalFreeSignerCheck(check);
    }
    return ret;
}

// Runs the checks for one signer, cheapest dependency first: digest and timestamp, then the
// certificate, its issuer and purpose, its algorithm and whether it is an allowed signer. It then
// prepares exactly one kind of content check, or joins an existing digest check. Success does not
// yet say anything about the content.
uint32_t InternalVerifySigner(CmsvkVrfCtx *ctx, const CmsvkPkcs7SignedData *sd, const CmsvkPkcs7SignerInfo *si)
{
    uint32_t ret = InternalCheckDigest(sd, si);
    if (ret == CMSVK_OK) {
        ret = InternalVerifyTimeStamp(ctx, si);
    }
    if (ret != CMSVK_OK) {
        return ret;
    }
    // The search covers the context's store, which InternalVerifyCms has already filled with the
    // certificates from the signature. The store keeps ownership of the result.
    CmsvkX509Cert *cert = CmsvkPkiFindCertByIssuerSn(ctx, &si->issuer, &si->serial);
    if (cert == nullptr) {
        CMSVK_LOG_ERR(CMSVK_ERR_SIGNER_CERT, "signer certificate not in the store.");
        return CMSVK_ERR_SIGNER_CERT;
    }
    ret = InternalVerifyIssuerCert(ctx, cert, RequiredEku(ctx));
    if (ret == CMSVK_OK) {
        ret = CmsvkCheckAlgoPara(&cert->keyAlgo, &si->sigAlgo);
    }
    if (ret == CMSVK_OK) {
        ret = InternalCheckAllowedSigner(ctx, si, cert);
    }
    if (ret != CMSVK_OK) {
        return ret;
    }
    // This decides what was signed: without the attribute it is the content, with it the signed
    // attributes, which in turn carry the content's digest.
    if (si->signedAttrs.messageDigest.data == nullptr) {
        return InternalCreateVerifyHandle(ctx, si, cert);
    }
    // The signature is computed over the encoded attributes, so without their raw octets there is
    // nothing to verify it against.
    if (si->signedAttrsRaw.data == nullptr) {
        CMSVK_LOG_ERR(CMSVK_ERR_SIGNED_DATA, "message digest without signed attributes.");
        return CMSVK_ERR_SIGNED_DATA;
    }
    uint32_t valid = 0;
    ret = CmsvkPkcs7DetachedSignatureVerify(si, cert, &valid);
    // The call has to succeed and also report a valid signature. Either failure is returned as
    // CMSVK_ERR_SIGNATURE, whatever code the call gave.
    if (ret != CMSVK_OK || valid != 1) {
        CMSVK_LOG_ERR(CMSVK_ERR_SIGNATURE, "signature over signed attributes does not verify.");
        return CMSVK_ERR_SIGNATURE;
    }
    // The content type is named both inside and outside the signed attributes. Requiring them to
    // be equal stops a signature made for one type from being accepted for another.
    if (CmsvkCompareAsnOcts(&si->signedAttrs.contentType, &sd->eContentType) != 0) {
        CMSVK_LOG_ERR(CMSVK_ERR_SIGNATURE, "eContentType is not Uniform.");
        return CMSVK_ERR_SIGNATURE;
    }
    return InternalAddSignerInfoToVerifyProcess(ctx, si);
}

// The signature's certificates and CRLs go into the context first, because the signer checks look
// them up there. Each signer must pass, and the first failure rejects the whole signature.
uint32_t InternalVerifyCms(CmsvkVrfCtx *ctx, CmsvkPkcs7SignedData *sd)
{
    uint32_t ret = InternalExtractCertsAndCrlsIntoVerifyContext(ctx, sd);
    if (ret != CMSVK_OK) {
        CMSVK_LOG_ERR(ret, "store signature certificates and CRLs failed.");
        return ret;
    }
    // A SignedData without a signer would otherwise verify every content.
    if (sd->signerInfos.count == 0) {
        CMSVK_LOG_ERR(CMSVK_ERR_SIGNED_DATA, "signature without signer.");
        return CMSVK_ERR_SIGNED_DATA;
    }
    for (uint32_t i = 0; i < sd->signerInfos.count; i++) {
        ret = InternalVerifySigner(ctx, sd, &sd->signerInfos.elems[i]);
        if (ret != CMSVK_OK) {
            CMSVK_LOG_ERR(ret, "verify signer failed.");
            return ret;
        }
    }
    ret = CmsvkPkiVerifyCertList(ctx);
    if (ret != CMSVK_OK) {
        CMSVK_LOG_ERR(ret, "check stored certificates failed.");
    }
    return ret;
}

// Reads the file in pieces and hands each one to Update. An empty file causes no Update call and
// returns CMSVK_OK, so Final then judges a content of zero bytes.
uint32_t InternalUpdateContent(CmsvkVrfCtx *ctx, const char *path)
{
    if (path == nullptr || path[0] == '\0') {
        CMSVK_LOG_ERR(CMSVK_ERR_FILE_OPEN, "Empty file path.");
        return CMSVK_ERR_PARAM;
    }
    void *file = CmsvkFileOpen(path, "rb");
    if (file == nullptr) {
        CMSVK_LOG_ERR(CMSVK_ERR_FILE_OPEN, "Can't open file '%s'.", path);
        return CMSVK_ERR_FILE_OPEN;
    }
    void *mem = nullptr;
    // A failed allocation skips the loop through ret and still reaches the cleanup that closes the
    // file.
    uint32_t ret = CmsvkMalloc(&mem, kReadPiece);
    while (ret == CMSVK_OK) {
        uint32_t got = CmsvkFileRead(mem, kReadPiece, file);
        if (got == 0) {
            break;
        }
        ret = CmsvkVerifyDetachSignatureUpdate(ctx, static_cast<const uint8_t *>(mem), got);
    }
    CmsvkFreeWithNullCheck(mem);
    (void)CmsvkFileClose(file);
    return ret;
}

}  // namespace

// May be called for several signatures before the content is fed, since each call adds its checks
// to those already in the context. Final then requires all of them to hold.
extern "C" uint32_t CmsvkVerifyDetachSignatureBegin(CmsvkVrfCtx *ctx, const uint8_t *sig, uint32_t len)
{
    uint32_t ret = InternalCheckVerifyOjbect(ctx);
    if (ret != CMSVK_OK) {
        return ret;
    }
    ret = InternalCheckInput(ctx, sig, len);
    CmsvkPkcs7SignedData *sd = nullptr;
    if (ret == CMSVK_OK) {
        ret = CmsvkDecodeSignature(ctx, sig, len, &sd);
        if (ret != CMSVK_OK) {
            CMSVK_LOG_ERR(ret, "decode signature failed.");
        }
    }
    if (ret == CMSVK_OK) {
        ret = InternalVerifyCms(ctx, sd);
        // The prepared checks hold copies of the digests and signatures, so the decoded structure
        // can go now, whether verification passed or not.
        CmsvkPkcs7FreeSigned(sd);
        if (ret != CMSVK_OK) {
            CMSVK_LOG_ERR(ret, "verify signature failed.");
        }
    }
    // Content checks are prepared before the last checks of the signature;
    // one that failed must not leave them for a Final to call valid. Checks
    // of earlier signatures go too: the caller's verification as a whole has
    // failed, and a shared digest check cannot be told apart.
    if (ret != CMSVK_OK) {
        InternalFreeSignerChecks(ctx);
    }
    return ret;
}

// Gives the same bytes to each prepared check, so a content is read once however many signers
// there are. Pieces must arrive in content order. After an error some checks have this piece and
// others do not, so the caller has to give up the verification, as Quick does.
extern "C" uint32_t CmsvkVerifyDetachSignatureUpdate(CmsvkVrfCtx *ctx, const uint8_t *data, uint32_t len)
{
    uint32_t ret = InternalCheckVerifyOjbect(ctx);
    if (ret != CMSVK_OK) {
        return ret;
    }
    if (data == nullptr || len == 0) {
        CMSVK_LOG_ERR(CMSVK_ERR_PARAM, "input content is null or empty.");
        return CMSVK_ERR_PARAM;
    }
    if (ctx->signerChecks.count == 0) {
        CMSVK_LOG_ERR(CMSVK_ERR_NOT_PREPARED, "no prepared signature check.");
        return CMSVK_ERR_NOT_PREPARED;
    }
    for (int32_t i = 0; i < ctx->signerChecks.count; i++) {
        auto *check = static_cast<CmsvkSignerCheck *>(ctx->signerChecks.items[i]);
        if (check->md != nullptr) {
            ret = CmsvkMdUpdate(check->md, data, len);
        } else if (check->verify != nullptr) {
            ret = CmsvkCryptoVerifyUpdate(check->verify, data, len);
        } else {
            ret = CMSVK_ERR_NOT_PREPARED;
        }
        if (ret != CMSVK_OK) {
            CMSVK_LOG_ERR(ret, "feed content failed.");
            return ret;
        }
    }
    return CMSVK_OK;
}

// A content that does not match is not an error: the call returns CMSVK_OK with *valid at 0. Other
// return codes mean that no verdict was reached. The checks are used up here, so a second Final
// without a new Begin gives CMSVK_ERR_NOT_PREPARED.
extern "C" uint32_t CmsvkVerifyDetachSignatureFinal(CmsvkVrfCtx *ctx, uint32_t *valid)
{
    uint32_t ret = InternalCheckVerifyOjbect(ctx);
    if (ret != CMSVK_OK) {
        return ret;
    }
    if (valid == nullptr) {
        CMSVK_LOG_ERR(CMSVK_ERR_PARAM, "output is null.");
        return CMSVK_ERR_PARAM;
    }
    *valid = 0;
    // Nothing prepared (no Begin, or a Begin that failed) is no verdict.
    if (ctx->signerChecks.count == 0) {
        CMSVK_LOG_ERR(CMSVK_ERR_NOT_PREPARED, "Verify Signature Content failed.");
        return CMSVK_ERR_NOT_PREPARED;
    }
    uint32_t verdict = 1;
    // The verdict can only drop from 1 to 0, and the first mismatch or error ends the loop.
    for (int32_t i = 0; i < ctx->signerChecks.count && verdict == 1 && ret == CMSVK_OK; i++) {
        auto *check = static_cast<CmsvkSignerCheck *>(ctx->signerChecks.items[i]);
        if (check->md != nullptr) {
            uint8_t digest[CMSVK_DIGEST_MAX];
            uint32_t digestLen = 0;
            const uint32_t size = sizeof(digest);
            ret = CmsvkMdFinal(check->md, digest, &digestLen, &size);
            // Comparing lengths first keeps the comparison within both digests. A SHA-256 result
            // of 32 bytes against a 20-byte attribute is a mismatch without any byte being
            // compared.
            if (ret == CMSVK_OK && (digestLen != check->digestLen ||
                                    CmsvkMemCmp(digest, check->digest, digestLen) != 0)) {
                verdict = 0;
            }
        } else if (check->verify != nullptr) {
            uint32_t ok = 0;
            ret = CmsvkCryptoVerifyFinal(check->verify, check->signature, check->signatureLen, &ok);
            if (ret == CMSVK_OK && ok != 1) {
                verdict = 0;
            }
        } else {
            ret = CMSVK_ERR_SIGNATURE;
        }
    }
    // Runs before the error is examined, so that the checks are released on failure as well.
    InternalFreeSignerChecks(ctx);
    if (ret != CMSVK_OK) {
        CMSVK_LOG_ERR(ret, "Verify Signature Content failed.");
        return ret;
    }
    *valid = verdict;
    return CMSVK_OK;
}

// Chains the three steps on two files, each running only if the one before succeeded, and then
// always takes back what the signature added to the context. The caller must look at the return
// code before *valid, as a failed cleanup turns the result into an error after the verdict was
// stored.
extern "C" uint32_t CmsvkVerifyDetachSignatureQuick(CmsvkVrfCtx *ctx, const char *contentPath, const char *sigPath,
                                                    uint32_t *valid)
{
    uint32_t ret = InternalCheckVerifyOjbect(ctx);
    if (ret != CMSVK_OK) {
        return ret;
    }
    if (contentPath == nullptr || sigPath == nullptr || valid == nullptr) {
        CMSVK_LOG_ERR(CMSVK_ERR_PARAM, "input path or output is null.");
        return CMSVK_ERR_PARAM;
    }
    *valid = 0;
    uint8_t *sig = nullptr;
    uint32_t sigLen = 0;
    ret = InternalReadFile(sigPath, &sig, &sigLen);
    if (ret == CMSVK_OK) {
        ret = CmsvkVerifyDetachSignatureBegin(ctx, sig, sigLen);
    }
    if (ret == CMSVK_OK) {
        ret = InternalUpdateContent(ctx, contentPath);
    }
    if (ret == CMSVK_OK) {
        ret = CmsvkVerifyDetachSignatureFinal(ctx, valid);
    }
    if (ret != CMSVK_OK) {
        CMSVK_LOG_ERR(ret, "quick verification failed.");
        // Needed when reading the content failed after a successful Begin; otherwise its checks
        // would stay in the context and join the next verification.
        InternalFreeSignerChecks(ctx);
    }
    // What the signature brought points into its buffer: remove it first.
    if (CmsvkResetCert(ctx, 0) != CMSVK_OK) {
        CMSVK_LOG_ERR(CMSVK_ERR_RESET, "reset cert failed!");
        ret = CMSVK_ERR_RESET;
    }
    // CRLs are reset only if the signature brought some, so a signature without any leaves the
    // context's CRLs in place.
    if (ctx->crlsFromSignature != 0) {
        if (CmsvkResetCrl(ctx) != CMSVK_OK) {
            CMSVK_LOG_ERR(CMSVK_ERR_RESET, "reset crl failed!");
            ret = CMSVK_ERR_RESET;
        }
        ctx->crlsFromSignature = 0;
    }
    CmsvkFreeWithNullCheck(sig);
    return ret;
}
