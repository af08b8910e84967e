// Checks of one signer: digest algorithm, key usages and path, the
// signature over its signed attributes, its time-stamp token, and the
// content checks a detached-signature Begin prepares for Final.
#include "boundsafe.h"
#include "cmsvk_cms.h"
#include "cmsvk_keys.h"
#include "cmsvk_oid.h"
#include "cmsvk_pki.h"

namespace {

constexpr uint32_t kTagOctetString = 4;

// Emptiness is judged by length alone, so the tag plays no part there, and exactly one empty side
// gives false. Once both hold bytes the tags must match too, because equal bytes under different
// tags are different parameters.
bool SameParameters(const CmsvkAsnOcts &a, const CmsvkAsnOcts &b)
{
    // An absent parameters field and NULL are the same.
    bool aEmpty = a.len == 0;
    bool bEmpty = b.len == 0;
    if (aEmpty || bEmpty) {
        return aEmpty == bEmpty;
    }
    return CmsvkCompareAsnOcts(&a, &b) == 0 && a.tag == b.tag;
}

// Create, init, update and final form a chain in which the first failure skips the rest, while an
// existing context is destroyed on all paths. Empty content is refused up front, so no digest over
// nothing is ever compared. out needs room for CMSVK_DIGEST_MAX bytes, the capacity given to the
// final step.
uint32_t InternalHashContent(uint32_t hashAoid, const uint8_t *data, uint32_t len, uint8_t *out, uint32_t *outLen)
{
    if (data == nullptr || len == 0) {
        return CMSVK_ERR_PARAM;
    }
    CmsvkMdCtx *md = nullptr;
    uint32_t ret = CmsvkMdCreateCtx(&md);
    const uint32_t size = CMSVK_DIGEST_MAX;
    if (ret == CMSVK_OK) {
        ret = CmsvkMdInit(md, hashAoid);
    }
    if (ret == CMSVK_OK) {
        ret = CmsvkMdUpdate(md, data, len);
    }
    if (ret == CMSVK_OK) {
        ret = CmsvkMdFinal(md, out, outLen, &size);
    }
    if (md != nullptr) {
        CmsvkMdDestoryCtx(md);
    }
    return ret;
}

// The lengths are compared first, so the byte comparison stays inside both buffers and a truncated
// digest does not pass as a prefix match.
bool SameBytes(const uint8_t *a, uint32_t aLen, const CmsvkAsnOcts &b)
{
    return b.data != nullptr && aLen == b.len && CmsvkMemCmp(a, b.data, aLen) == 0;
}

// Ties the token to this signer: the imprint must equal the hash of the signer's signature value,
// made with the token's own imprint algorithm. Each branch of the chain runs only if those before
// it passed, so ctx->verifyTime changes only after both the imprint and the time conversion
// succeeded. The token's own signature is checked afterwards, by InternalVerifyTimeStamp.
uint32_t InternalVerifyTstInfo(CmsvkVrfCtx *ctx, const CmsvkPkcs7SignedData *token, const CmsvkAsnOcts &tstDer,
                               const CmsvkPkcs7SignerInfo *si)
{
    if (CmsvkFindAoid(&token->eContentType) != AOID_PKCS7_TSTINFO) {
        CMSVK_LOG_ERR(CMSVK_ERR_TST_TYPE, "the timestamp eContentType not TSTInfo.");
        return CMSVK_ERR_TST_TYPE;
    }
    void *record = nullptr;
    uint32_t used = 0;
    uint32_t ret = CmsvkAsnDecode(tstDer.data, tstDer.len, &g_itemCmsvkTimestampInfo, 0, &record, &used);
    if (ret != CMSVK_OK) {
        CMSVK_LOG_ERR(ret, "decode TSTInfo failed.");
        return ret;
    }
    auto *tst = static_cast<CmsvkTimestampInfo *>(record);
    uint32_t hash = CmsvkGetHashAoidFromSign(&tst->imprintAlgo.algorithm);
    uint8_t digest[CMSVK_DIGEST_MAX];
    uint32_t digestLen = 0;
    int64_t genTime = 0;
    if (hash == AOID_UNKNOWN) {
        ret = CMSVK_ERR_IMPRINT_HASH;
        CMSVK_LOG_ERR(ret, "unsupported timestamp imprint hash.");
    } else if ((ret = InternalHashContent(hash, si->signature.data, si->signature.len, digest, &digestLen)) !=
               CMSVK_OK) {
        CMSVK_LOG_ERR(ret, "hash signature value failed.");
    } else if (!SameBytes(digest, digestLen, tst->imprint)) {
        ret = CMSVK_ERR_IMPRINT;
        CMSVK_LOG_ERR(ret, "the timestamp not match with target cms.");
    } else if ((ret = CmsvkConvertDatetimeToTime(&tst->genTime, &genTime)) != CMSVK_OK) {
        CMSVK_LOG_ERR(ret, "convert timestamp time failed.");
    } else {
        ctx->verifyTime = genTime;
    }
    CmsvkFree(tst);
    return ret;
}

}  // namespace

// Unwraps one OCTET STRING, because message digests cover the contents and not the tag and length
// octets: of 04 03 61 62 63 only 61 62 63 is hashed.
uint32_t InternalOctetStringContents(const CmsvkAsnOcts *element, CmsvkAsnOcts *contents)
{
    if (element == nullptr || contents == nullptr || element->data == nullptr || element->len == 0) {
        return CMSVK_ERR_PARAM;
    }
    CmsvkBuf buf{};
    uint32_t ret = CmsvkBufInit(&buf, element->data, element->len);
    if (ret != CMSVK_OK) {
        return ret;
    }
    const CmsvkAsnTemplate entry{&g_itemCmsvkAsnOctetString, 0, CMSVK_TAG_NONE, 0, 0, 0};
    uint32_t used = 0;
    ret = CmsvkDecodeOctet(&buf, contents, &used, &entry);
    // The result must carry tag 4 and have data, so callers can use contents->data without a null
    // test of their own.
    if (ret == CMSVK_OK && (contents->tag != kTagOctetString || contents->data == nullptr)) {
        ret = CMSVK_ERR_DER_TAG_MISMATCH;
    }
    return ret;
}

// The signer's digest algorithm must be announced in digestAlgos, with identifier and parameters
// matching in the same entry. An empty list fails, as the loop then finds nothing.
uint32_t InternalCheckDigest(const CmsvkPkcs7SignedData *sd, const CmsvkPkcs7SignerInfo *si)
{
    for (uint32_t i = 0; i < sd->digestAlgos.count; i++) {
        const CmsvkX509AlgoIdentifier &algo = sd->digestAlgos.elems[i];
        if (CmsvkCompareAsnOcts(&algo.algorithm, &si->digestAlgo.algorithm) == 0 &&
            SameParameters(algo.parameters, si->digestAlgo.parameters)) {
            return CMSVK_OK;
        }
    }
    CMSVK_LOG_ERR(CMSVK_ERR_SIGNATURE, "signer digest algorithm not in the SignedData's list.");
    return CMSVK_ERR_SIGNATURE;
}

// Both usages are needed: digital signature in the key usage and the requested bit in the extended
// one. A certificate for voucher signing alone therefore cannot sign a time-stamp token, nor the
// reverse.
uint32_t InternalVerifyIssuerCert(CmsvkVrfCtx *ctx, CmsvkX509Cert *cert, uint32_t requiredEku)
{
    if (!CmsvkCertHasKeyUsage(cert, CMSVK_KU_DIGITAL_SIGNATURE) || (cert->ext.extKeyUsage & requiredEku) == 0) {
        CMSVK_LOG_ERR(CMSVK_ERR_KEY_USAGE, "signer certificate lacks the required key usage.");
        return CMSVK_ERR_KEY_USAGE;
    }
    uint32_t valid = 0;
    uint32_t strict = requiredEku == CMSVK_EKU_TIME_STAMPING ? 1 : 0;
    uint32_t ret = CmsvkPkiVerifyCert(ctx, cert, 1, strict, &valid);
    if (ret != CMSVK_OK) {
        CMSVK_LOG_ERR(ret, "signer certificate path check failed.");
        return ret;
    }
    // The path check can run without error and still find the path invalid, so ret and valid are
    // tested apart.
    return valid == 1 ? CMSVK_OK : CMSVK_ERR_PATH_INVALID;
}

// Verifies the signature over the raw signed attributes, not over the content; the content is tied
// in by the messageDigest attribute, which InternalVerifySignerInfo compares. CMSVK_OK only means
// that the check ran. The verdict is in *valid, so callers must test both.
uint32_t CmsvkPkcs7DetachedSignatureVerify(const CmsvkPkcs7SignerInfo *si, const CmsvkX509Cert *cert,
                                           uint32_t *valid)
{
    if (si == nullptr || cert == nullptr || valid == nullptr || si->signedAttrsRaw.data == nullptr ||
        si->signedAttrsRaw.len < 2) {
        return CMSVK_ERR_PARAM;
    }
    *valid = 0;
    CmsvkKeyNum exponent;
    CmsvkKeyNum modulus;
    CmsvkPubKeyInfo info;
    CmsvkPubKeyInfoReset(&info);
    uint32_t ret = InternalInitVerifyInfo(si, cert, &exponent, &modulus, &info);
    if (ret != CMSVK_OK) {
        CMSVK_LOG_ERR(ret, "build signer key failed.");
        return ret;
    }
    CmsvkCryptoVerifyCtx *vctx = nullptr;
    ret = CmsvkCryptoVerifyCreateCtx(&vctx);
    if (ret == CMSVK_OK) {
        ret = CmsvkCryptoVerifyInit(vctx, &info);
    }
    // The attributes are signed as a SET: their [0] tag is hashed as 0x31.
    const CmsvkAsnOcts &raw = si->signedAttrsRaw;
    // The identifier octet is rebuilt from its parts: class 0, constructed and tag 17 give 0 +
    // 0x20 + 0x11 = 0x31. It is fed first, and the next update starts at raw.data + 1 so that the
    // stored octet is not hashed as well. The minimum length of 2 keeps that remainder non-empty.
    uint8_t tag = static_cast<uint8_t>(raw.cls * 64 + (raw.constructed != 0 ? 0x20 : 0) + raw.tag);
    if (ret == CMSVK_OK) {
        ret = CmsvkCryptoVerifyUpdate(vctx, &tag, 1);
    }
    if (ret == CMSVK_OK) {
        ret = CmsvkCryptoVerifyUpdate(vctx, raw.data + 1, raw.len - 1);
    }
    if (ret == CMSVK_OK) {
        ret = CmsvkCryptoVerifyFinal(vctx, si->signature.data, si->signature.len, valid);
    }
    if (ret != CMSVK_OK) {
        CMSVK_LOG_ERR(ret, "Failed to init verify context.");
        *valid = 0;
    }
    CmsvkCryptoVerifyDestroyCtx(vctx);
    return ret;
}

// Goes from identity to content: find the certificate, check its usages and path, verify the
// signature over the attributes, and only then use messageDigest and contentType. Comparing those
// two earlier would rest on values not yet shown to be signed. The voucher and the token both pass
// through here, with purpose choosing the extended usage and the digest error code.
uint32_t InternalVerifySignerInfo(CmsvkVrfCtx *ctx, const CmsvkPkcs7SignedData *sd, const CmsvkPkcs7SignerInfo *si,
                                  const uint8_t *content, uint32_t contentLen, CmsvkSignerPurpose purpose)
{
    bool timestamp = purpose == CMSVK_PURPOSE_TIMESTAMP;
    CmsvkX509Cert *cert = CmsvkPkiFindCertByIssuerSn(ctx, &si->issuer, &si->serial);
    if (cert == nullptr) {
        CMSVK_LOG_ERR(CMSVK_ERR_TSA_CERT, "signer certificate not found.");
        return CMSVK_ERR_TSA_CERT;
    }
    uint32_t ret =
        InternalVerifyIssuerCert(ctx, cert, timestamp ? CMSVK_EKU_TIME_STAMPING : CMSVK_EKU_VOUCHER_SIGNING);
    if (ret == CMSVK_OK) {
        ret = CmsvkCheckAlgoPara(&cert->keyAlgo, &si->sigAlgo);
    }
    if (ret == CMSVK_OK) {
        ret = InternalCheckAllowedSigner(ctx, si, cert);
    }
    if (ret != CMSVK_OK) {
        CMSVK_LOG_ERR(ret, "signer certificate check failed.");
        return ret;
    }
    if (si->signedAttrsRaw.data == nullptr || si->signedAttrs.messageDigest.data == nullptr) {
        CMSVK_LOG_ERR(CMSVK_ERR_SIGNED_DATA, "signer without signed attributes.");
        return CMSVK_ERR_SIGNED_DATA;
    }
    uint32_t valid = 0;
    ret = CmsvkPkcs7DetachedSignatureVerify(si, cert, &valid);
    if (ret != CMSVK_OK || valid != 1) {
        CMSVK_LOG_ERR(CMSVK_ERR_SIGNATURE, "signature over signed attributes does not verify.");
        return CMSVK_ERR_SIGNATURE;
    }
    uint8_t digest[CMSVK_DIGEST_MAX];
    uint32_t digestLen = 0;
    uint32_t hash = CmsvkGetHashAoidFromSign(&si->digestAlgo.algorithm);
    ret = InternalHashContent(hash, content, contentLen, digest, &digestLen);
    // A hashing failure and a mismatch share one code, chosen by purpose, so a caller can tell the
    // token's digest from the voucher's.
    if (ret != CMSVK_OK || !SameBytes(digest, digestLen, si->signedAttrs.messageDigest)) {
        ret = timestamp ? CMSVK_ERR_TSA_DIGEST : CMSVK_ERR_VOUCHER_DIGEST;
        CMSVK_LOG_ERR(ret, "message digest does not match the content.");
        return ret;
    }
    // eContentType lies outside the signed attributes, so it is held against their signed
    // contentType; otherwise the same signed bytes could be presented under another type.
    if (CmsvkCompareAsnOcts(&si->signedAttrs.contentType, &sd->eContentType) != 0) {
        CMSVK_LOG_ERR(CMSVK_ERR_SIGNATURE, "eContentType is not Uniform.");
        return CMSVK_ERR_SIGNATURE;
    }
    return CMSVK_OK;
}

// The token is itself a SignedData, with TSTInfo as its content. Its certificates and CRLs go into
// ctx before the signer check, because InternalVerifySignerInfo looks the certificate up through
// ctx. After a successful decode no path returns early, so the token is freed once, at the end,
// when tstDer is no longer needed.
uint32_t InternalVerifyTimeStamp(CmsvkVrfCtx *ctx, const CmsvkPkcs7SignerInfo *si)
{
    CmsvkPkcs7SignedData *token = nullptr;
    uint32_t used = 0;
    uint32_t ret = CmsvkPkcs7DecodeSigned(si->timestampToken.data, si->timestampToken.len, &token, &used);
    if (ret != CMSVK_OK) {
        CMSVK_LOG_ERR(ret, "decode timestamp token failed.");
        return ret;
    }
    CmsvkAsnOcts tstDer{};
    ret = InternalOctetStringContents(&token->eContent, &tstDer);
    if (ret != CMSVK_OK) {
        CMSVK_LOG_ERR(ret, "timestamp token without TSTInfo.");
    }
    if (ret == CMSVK_OK) {
        ret = InternalVerifyTstInfo(ctx, token, tstDer, si);
    }
    if (ret == CMSVK_OK) {
        ret = InternalExtractCertsAndCrlsIntoVerifyContext(ctx, token);
        if (ret != CMSVK_OK) {
            CMSVK_LOG_ERR(ret, "store timestamp certificates failed.");
        }
    }
    // Exactly one signer is accepted, so elems[0] exists and no second signer is passed over.
    if (ret == CMSVK_OK && token->signerInfos.count != 1) {
        ret = CMSVK_ERR_SIGNED_DATA;
        CMSVK_LOG_ERR(ret, "timestamp token without signer.");
    }
    if (ret == CMSVK_OK) {
        const CmsvkPkcs7SignerInfo *tsi = &token->signerInfos.elems[0];
        ret = InternalCheckDigest(token, tsi);
        if (ret == CMSVK_OK) {
            ret = InternalVerifySignerInfo(ctx, token, tsi, tstDer.data, tstDer.len, CMSVK_PURPOSE_TIMESTAMP);
        }
        if (ret != CMSVK_OK) {
            CMSVK_LOG_ERR(ret, "timestamp signer check failed.");
        }
    }
    CmsvkPkcs7FreeSigned(token);
    return ret;
}

// Takes void * to fit the release callback of CmsvkListFree. Both contexts are optional, so a
// partly set up check can be freed too.
void InternalFreeSignerCheck(void *check)
{
    auto *c = static_cast<CmsvkSignerCheck *>(check);
    if (c == nullptr) {
        return;
    }
    if (c->md != nullptr) {
        CmsvkMdDestoryCtx(c->md);
    }
    if (c->verify != nullptr) {
        CmsvkCryptoVerifyDestroyCtx(c->verify);
    }
    CmsvkFree(c);
}

void InternalFreeSignerChecks(CmsvkVrfCtx *ctx)
{
    if (ctx != nullptr) {
        CmsvkListFree(&ctx->signerChecks, InternalFreeSignerCheck);
    }
}
