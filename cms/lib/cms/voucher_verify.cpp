// JSON voucher verification: a SignedData that carries its JSON content,
// signed for voucher signing and time-stamped; the JSON is handed back as
// a copy.
#include "boundsafe.h"
#include "cmsvk_cms.h"
#include "cmsvk_codec.h"
#include "cmsvk_oid.h"
#include "cmsvk_pki.h"

namespace {

// *out is written only on success, and after a failed copy the new block is already freed.
// InternalObtainVoucherContent relies on this when it cleans up a half-filled result.
uint32_t CopyBytes(const uint8_t *data, uint32_t len, uint8_t **out)
{
    void *mem = nullptr;
    uint32_t ret = CmsvkMalloc(&mem, len);
    if (ret == CMSVK_OK && memcpy_s(mem, len, data, len) != 0) {
        CmsvkFree(mem);
        ret = CMSVK_ERR_TOO_LONG;
    }
    if (ret == CMSVK_OK) {
        *out = static_cast<uint8_t *>(mem);
    }
    return ret;
}

// The struct starts zeroed so that CmsvkDestoryVoucherContent can release it at either stage: if
// the second copy fails, contentType is set while content is still null. Each length is written
// only after its copy succeeded.
uint32_t InternalObtainVoucherContent(const CmsvkAsnOcts &type, const CmsvkAsnOcts &json, CmsvkVoucherContent **out)
{
    void *mem = nullptr;
    uint32_t ret = CmsvkMallocWith0(&mem, sizeof(CmsvkVoucherContent));
    if (ret != CMSVK_OK) {
        CMSVK_LOG_ERR(ret, "allocate voucher content failed.");
        return ret;
    }
    auto *content = static_cast<CmsvkVoucherContent *>(mem);
    ret = CopyBytes(type.data, type.len, &content->contentType);
    if (ret == CMSVK_OK) {
        content->contentTypeLen = type.len;
        ret = CopyBytes(json.data, json.len, &content->content);
    }
    if (ret != CMSVK_OK) {
        CMSVK_LOG_ERR(ret, "copy voucher content failed.");
        CmsvkDestoryVoucherContent(content);
        return ret;
    }
    content->contentLen = json.len;
    *out = content;
    return CMSVK_OK;
}

// The time-stamp is checked before the voucher signer, so ctx->verifyTime already holds the
// token's time when the signer's path check receives ctx. Certificates and CRLs are stored earlier
// still, since the signer lookup goes through ctx. *out is filled by the last step, so a failed
// check hands out no JSON.
uint32_t InternalVerifyVoucherSignature(CmsvkVrfCtx *ctx, CmsvkPkcs7SignedData *sd, CmsvkVoucherContent **out)
{
    if (CmsvkFindAoid(&sd->eContentType) != AOID_CT_ANIMAJSONVOUCHER) {
        CMSVK_LOG_ERR(CMSVK_ERR_VOUCHER_TYPE, "the voucher eContentType is not JSON.");
        return CMSVK_ERR_VOUCHER_TYPE;
    }
    uint32_t ret = InternalExtractCertsAndCrlsIntoVerifyContext(ctx, sd);
    if (ret != CMSVK_OK) {
        CMSVK_LOG_ERR(ret, "store voucher certificates and CRLs failed.");
        return ret;
    }
    if (sd->signerInfos.count != 1) {
        CMSVK_LOG_ERR(CMSVK_ERR_SIGNED_DATA, "voucher without signer.");
        return CMSVK_ERR_SIGNED_DATA;
    }
    const CmsvkPkcs7SignerInfo *si = &sd->signerInfos.elems[0];
    ret = InternalCheckDigest(sd, si);
    if (ret == CMSVK_OK) {
        ret = InternalVerifyTimeStamp(ctx, si);
    }
    if (ret != CMSVK_OK) {
        return ret;
    }
    // Tested apart from the unwrapping below, so a voucher without content gets its own code;
    // InternalOctetStringContents would report a parameter error.
    if (sd->eContent.data == nullptr) {
        CMSVK_LOG_ERR(CMSVK_ERR_VOUCHER_EMPTY, "voucher without content.");
        return CMSVK_ERR_VOUCHER_EMPTY;
    }
    CmsvkAsnOcts json{};
    ret = InternalOctetStringContents(&sd->eContent, &json);
    if (ret != CMSVK_OK) {
        CMSVK_LOG_ERR(ret, "voucher content is not an OCTET STRING.");
        return ret;
    }
    ret = InternalVerifySignerInfo(ctx, sd, si, json.data, json.len, CMSVK_PURPOSE_VOUCHER);
    if (ret != CMSVK_OK) {
        return ret;
    }
    return InternalObtainVoucherContent(sd->eContentType, json, out);
}

}  // namespace

// Releases the two copies before the struct that holds their pointers. A null content is accepted,
// and so is a null member.
extern "C" void CmsvkDestoryVoucherContent(CmsvkVoucherContent *content)
{
    if (content == nullptr) {
        return;
    }
    CmsvkFreeWithNullCheck(content->contentType);
    CmsvkFreeWithNullCheck(content->content);
    CmsvkFree(content);
}

// sd is freed whatever the verdict, which is possible because *content holds copies and no
// pointers into sd. With DER input, what the voucher adds to ctx points into sig and stays there
// after the return, so sig must be kept until ctx is reset; the file variant below does this for
// its own buffer.
extern "C" uint32_t CmsvkVerifyVoucherSignatureQuick(CmsvkVrfCtx *ctx, const uint8_t *sig, uint32_t len,
                                                     CmsvkVoucherContent **content)
{
    uint32_t ret = InternalCheckInput(ctx, sig, len);
    if (ret != CMSVK_OK) {
        return ret;
    }
    if (content == nullptr) {
        CMSVK_LOG_ERR(CMSVK_ERR_PARAM, "output is null.");
        return CMSVK_ERR_PARAM;
    }
    CmsvkPkcs7SignedData *sd = nullptr;
    ret = CmsvkDecodeSignature(ctx, sig, len, &sd);
    if (ret != CMSVK_OK) {
        CMSVK_LOG_ERR(ret, "decode voucher failed.");
        return ret;
    }
    ret = InternalVerifyVoucherSignature(ctx, sd, content);
    CmsvkPkcs7FreeSigned(sd);
    if (ret != CMSVK_OK) {
        CMSVK_LOG_ERR(ret, "verify voucher failed.");
    }
    return ret;
}

extern "C" uint32_t CmsvkVerifyVoucherSignatureQuickFile(CmsvkVrfCtx *ctx, const char *path,
                                                         CmsvkVoucherContent **content)
{
    // ctx is checked first because the cleanup at the end uses it without another test. Both early
    // returns come before the file is read, so they owe no cleanup.
    uint32_t ret = InternalCheckVerifyOjbect(ctx);
    if (ret != CMSVK_OK) {
        return ret;
    }
    if (path == nullptr || content == nullptr) {
        CMSVK_LOG_ERR(CMSVK_ERR_PARAM, "input path or output is null.");
        return CMSVK_ERR_PARAM;
    }
    uint8_t *buf = nullptr;
    uint32_t len = 0;
    ret = InternalReadFile(path, &buf, &len);
    if (ret == CMSVK_OK) {
        ret = CmsvkVerifyVoucherSignatureQuick(ctx, buf, len, content);
    } else {
        CMSVK_LOG_ERR(ret, "read voucher file failed.");
    }
    // What the voucher brought points into buf: it goes first.
    if (CmsvkResetCert(ctx, 0) != CMSVK_OK || CmsvkResetCrl(ctx) != CMSVK_OK) {
        CMSVK_LOG_ERR(CMSVK_ERR_RESET, "reset failed!");
        ret = CMSVK_ERR_RESET;
    }
    ctx->crlsFromSignature = 0;
    // A failed read also arrives here, possibly with buf still null, hence the free that checks
    // for it.
    CmsvkFreeWithNullCheck(buf);
    return ret;
}
