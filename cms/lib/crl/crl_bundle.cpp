// CRL summaries, bundles and their comparison: is a received CRL set
// genuine, and is it newer than the one a device holds?
#include <initializer_list>

#include "boundsafe.h"
#include "cmsvk_codec.h"
#include "cmsvk_crl.h"
#include "cmsvk_keys.h"
#include "cmsvk_oid.h"
#include "cmsvk_pki.h"

namespace {

// Turns encoded CRL data into a bundle of summaries and judges which of two bundles is newer.
// Decoding puts the received CRLs and certificates into the context's store, then records for each
// CRL its issuer, update times, whether a verified signer was found and, for a self-signed signer,
// the revoked serials. Comparison works on the summaries alone: it takes a direction from shared
// issuers or else from the counts, refuses duplicate issuers, and finally checks that the newer
// bundle accounts for the older one's issuers. A bundle owns its summaries until CmsvkCrlFree.
bool CopySerial(const CmsvkAsnOcts &from, CmsvkSerial *to)
{
    if (from.data == nullptr || from.len == 0 || from.len > CMSVK_SERIAL_MAX) {
        return false;
    }
    to->len = from.len;
    return memcpy_s(to->data, sizeof(to->data), from.data, from.len) == 0;
}

void CmsvkGetCrlIssuerName(const CmsvkX509Crl *crl, CmsvkCrlInfo *info)
{
    char *text = nullptr;
    uint32_t len = 0;
    if (CmsvkConvertFromX509Name(&crl->issuer, &text, &len) != CMSVK_OK) {
        return;  // an issuer that does not convert leaves the text empty
    }
    // A name that does not fit is logged and does not fail the summary.
    if (strcpy_s(info->issuer, sizeof(info->issuer), text) != 0) {
        CMSVK_LOG_WRN(CMSVK_ERR_TOO_LONG, "copy CRL issuer name failed.");
    }
    CmsvkFree(text);
}

// Sizes the array for all revoked entries but fills it without gaps, as n moves on only after a
// successful copy: if the second of three serials cannot be copied, the first and third land at 0
// and 1 and the count is 2. The array belongs to info and goes with CmsvkCrlInfoFree.
uint32_t InternalGetRevokeList(const CmsvkX509Crl *crl, CmsvkCrlInfo *info)
{
    if (crl->revoked.count == 0) {
        return CMSVK_OK;
    }
    void *mem = nullptr;
    uint32_t ret = CmsvkMallocWith0(&mem, static_cast<uint32_t>(sizeof(CmsvkSerial) * crl->revoked.count));
    if (ret != CMSVK_OK) {
        return ret;
    }
    auto *serials = static_cast<CmsvkSerial *>(mem);
    uint32_t n = 0;
    for (uint32_t i = 0; i < crl->revoked.count; i++) {
        if (CopySerial(crl->revoked.elems[i].serial, &serials[n])) {
            n++;
        }
    }
    // With no usable serial the array is dropped, so revoked stays null whenever revokedCount is
    // 0.
    if (n == 0) {
        CmsvkFree(serials);
        return CMSVK_OK;
    }
    info->revoked = serials;
    info->revokedCount = n;
    return CMSVK_OK;
}

// Finding no verified signer is not an error here: authored stays 0 and the call returns CMSVK_OK,
// so callers must read the flag as well as the return value.
uint32_t CmsvkGetCrlIsAuthored(CmsvkVrfCtx *ctx, const CmsvkX509Crl *crl, CmsvkCrlInfo *info)
{
    // The signer must have been good when it issued the CRL; each stored
    // certificate that signed it is tried, the first is named when none was.
    ctx->verifyTime = info->thisUpdate;
    int32_t next = 0;
    CmsvkX509Cert *signer = nullptr;
    // The loop's step runs before its test, so after a success one more candidate is fetched but
    // not tried, and signer keeps the verified one.
    for (CmsvkX509Cert *tried = InternalPkiNextCrlIssuer(ctx, crl, &next); tried != nullptr && info->authored != 1;
         tried = InternalPkiNextCrlIssuer(ctx, crl, &next)) {
        uint32_t valid = 0;
        if (CmsvkPkiVerifyCert(ctx, tried, 1, 1, &valid) == CMSVK_OK && valid == 1) {
            info->authored = 1;
            signer = tried;
        } else if (signer == nullptr) {
            signer = tried;
        }
    }
    // Without a candidate there is no serial to record, so signerSerial keeps length 0 and
    // SameSerial matches it with nothing.
    if (signer == nullptr) {
        return CMSVK_OK;
    }
    uint32_t selfSigned = 0;
    uint32_t ret = CmsvkX509IsSelfSigned(signer, &selfSigned);
    if (ret != CMSVK_OK) {
        return ret;
    }
    // Only the CRL of a self-signed signer supplies revoked serials; CmsvkCheckBundleCompareResult
    // later looks up the signers of missing CRLs among them.
    if (selfSigned == 1) {
        ret = InternalGetRevokeList(crl, info);
        if (ret != CMSVK_OK) {
            return ret;
        }
    }
    (void)CopySerial(signer->serial, &info->signerSerial);
    return CMSVK_OK;
}

// Two empty serials do not match. Otherwise a CRL whose signer is unknown could pass for one whose
// signer was revoked.
bool SameSerial(const CmsvkSerial &a, const CmsvkSerial &b)
{
    return a.len == b.len && a.len > 0 && CmsvkMemCmp(a.data, b.data, a.len) == 0;
}

// Derives one direction from the issuers present in both bundles. An issuer found on one side only
// has no say here and is left to CmsvkCheckBundleCompareResult.
uint32_t CmsvkCompareBundleIntercrossCrl(const CmsvkCrlBundle *first, const CmsvkCrlBundle *second,
                                         CmsvkCrlCompareResult *result)
{
    // Both bundles are checked in full before any dates are compared, so one null or unauthored
    // summary refuses the whole comparison. The later steps of CmsvkCrlCompare rely on this to use
    // infos without null checks.
    for (const CmsvkCrlBundle *b : {first, second}) {
        for (int32_t i = 0; i < b->count; i++) {
            if (b->infos[i] == nullptr || b->infos[i]->authored != 1) {
                *result = CMSVK_CRL_CMP_NEITHER;
                return CMSVK_ERR_CRL_UNTRUSTED;
            }
        }
    }
    uint32_t r = CMSVK_CRL_CMP_SAME;
    for (int32_t i = 0; i < first->count && r != CMSVK_CRL_CMP_NEITHER; i++) {
        const CmsvkCrlInfo *a = first->infos[i];
        for (int32_t j = 0; j < second->count; j++) {
            const CmsvkCrlInfo *b = second->infos[j];
            if (CmsvkStrCmp(a->issuer, b->issuer) != 0) {
                continue;
            }
            uint32_t dir = a->thisUpdate > b->thisUpdate   ? CMSVK_CRL_CMP_FIRST_NEWER
                           : a->thisUpdate < b->thisUpdate ? CMSVK_CRL_CMP_SECOND_NEWER
                                                           : CMSVK_CRL_CMP_SAME;
            // The first difference sets the direction and an opposite one cancels it: issuer A
            // newer in the first bundle gives FIRST_NEWER, B with equal times changes nothing, and
            // C newer in the second gives NEITHER, which ends the outer loop.
            if (dir != CMSVK_CRL_CMP_SAME && dir != r) {
                r = r == CMSVK_CRL_CMP_SAME ? dir : CMSVK_CRL_CMP_NEITHER;
            }
            // The first entry with the same issuer decides; bundles that repeat an issuer are
            // refused later by the caller.
            break;
        }
    }
    *result = r;
    return CMSVK_OK;
}

bool CmsvkFindBundleDuplicateCrlIssuer(const CmsvkCrlBundle *b)
{
    for (int32_t i = 0; i < b->count; i++) {
        for (int32_t j = i + 1; j < b->count; j++) {
            if (CmsvkStrCmp(b->infos[i]->issuer, b->infos[j]->issuer) == 0) {
                return true;
            }
        }
    }
    return false;
}

// Every CRL of the older bundle must be in the newer one, or its signer
// revoked by the newer bundle's root CRL.
uint32_t CmsvkCheckBundleCompareResult(const CmsvkCrlBundle *first, const CmsvkCrlBundle *second, uint32_t r)
{
    // Anything but FIRST_NEWER makes the second bundle the newer side, so for SAME the check asks
    // whether the second covers the issuers of the first.
    const CmsvkCrlBundle *newer = r == CMSVK_CRL_CMP_FIRST_NEWER ? first : second;
    const CmsvkCrlBundle *older = newer == first ? second : first;
    const CmsvkCrlInfo *revoking = nullptr;
    // Takes the first summary with a non-empty revoke list; InternalGetRevokeList fills one only
    // for a self-signed signer.
    for (int32_t i = 0; i < newer->count && revoking == nullptr; i++) {
        if (newer->infos[i]->revokedCount > 0) {
            revoking = newer->infos[i];
        }
    }
    for (int32_t i = 0; i < older->count; i++) {
        const CmsvkCrlInfo *o = older->infos[i];
        bool found = false;
        for (int32_t j = 0; j < newer->count && !found; j++) {
            found = CmsvkStrCmp(o->issuer, newer->infos[j]->issuer) == 0;
        }
        // The serials are searched only for an issuer the newer bundle lacks. If the older has A
        // and B and the newer just A, B passes only when its signer's serial is in the revoke
        // list.
        for (uint32_t k = 0; !found && revoking != nullptr && k < revoking->revokedCount; k++) {
            found = SameSerial(revoking->revoked[k], o->signerSerial);
        }
        if (!found) {
            CMSVK_LOG_ERR(CMSVK_ERR_CRL_ISSUER_MISSING, "newer CRL bundle lacks an issuer of the older one.");
            return CMSVK_ERR_CRL_ISSUER_MISSING;
        }
    }
    return CMSVK_OK;
}

// A CRL that cannot be summarised is skipped and the call still succeeds, so the bundle may hold
// fewer entries than crls, or none. The count grows only with a stored summary, which keeps infos
// free of gaps.
uint32_t InternalUpdateCrlBundle(CmsvkVrfCtx *ctx, const CmsvkList *crls, CmsvkCrlBundle *bundle)
{
    bundle->sizeTag = CMSVK_CRL_BUNDLE_SIZE_TAG;
    bundle->count = 0;
    for (int32_t i = 0; i < crls->count && i < CMSVK_LIST_MAX; i++) {
        CmsvkCrlInfo *info = nullptr;
        if (InternalGetCrlInfo(ctx, static_cast<const CmsvkX509Crl *>(crls->items[i]), &info) == CMSVK_OK) {
            bundle->infos[bundle->count++] = info;
        }
    }
    return CMSVK_OK;
}

}  // namespace

void CmsvkCrlInfoFree(CmsvkCrlInfo *info)
{
    if (info != nullptr) {
        CmsvkFreeWithNullCheck(info->revoked);
        CmsvkFree(info);
    }
}

// Builds one summary that the caller must free with CmsvkCrlInfoFree. On failure the partly filled
// summary is freed here and *out is not written.
uint32_t InternalGetCrlInfo(CmsvkVrfCtx *ctx, const CmsvkX509Crl *crl, CmsvkCrlInfo **out)
{
    void *mem = nullptr;
    uint32_t ret = CmsvkMallocWith0(&mem, sizeof(CmsvkCrlInfo));
    if (ret != CMSVK_OK) {
        CMSVK_LOG_ERR(ret, "allocate CRL information failed.");
        return ret;
    }
    auto *info = static_cast<CmsvkCrlInfo *>(mem);
    CmsvkGetCrlIssuerName(crl, info);
    // This time has to be converted before CmsvkGetCrlIsAuthored runs, because that call verifies
    // the signer as of thisUpdate.
    ret = CmsvkConvertDatetimeToTime(&crl->thisUpdate, &info->thisUpdate);
    if (ret == CMSVK_OK) {
        ret = CmsvkConvertDatetimeToTime(&crl->nextUpdate, &info->nextUpdate);
    }
    if (ret != CMSVK_OK) {
        CMSVK_LOG_ERR(ret, "convert CRL update times failed.");
    } else {
        ret = CmsvkGetCrlIsAuthored(ctx, crl, info);
    }
    if (ret != CMSVK_OK) {
        CmsvkCrlInfoFree(info);
        return ret;
    }
    *out = info;
    return CMSVK_OK;
}

extern "C" uint32_t CmsvkDecodeCrl(CmsvkVrfCtx *ctx, const uint8_t *buf, uint32_t len, CmsvkCrlBundle **out)
{
    uint32_t ret = InternalCheckVerifyOjbect(ctx);
    if (ret != CMSVK_OK) {
        return ret;
    }
    if (buf == nullptr || len == 0 || out == nullptr) {
        CMSVK_LOG_ERR(CMSVK_ERR_PARAM, "input buffer or output is null.");
        return CMSVK_ERR_PARAM;
    }
    *out = nullptr;
    // The length is tested first, so an oversized input is refused before CmsvkResetCrl touches
    // the context.
    ret = InternalCheckBufLen(len);
    if (ret == CMSVK_OK) {
        ret = CmsvkResetCrl(ctx);
    }
    if (ret != CMSVK_OK) {
        return ret;
    }
    CmsvkList certs{};
    CmsvkList crls{};
    ret = CmsvkDecodeAndCheckCrl(ctx, buf, len, &certs, &crls);
    CmsvkCrlBundle *bundle = nullptr;
    if (ret == CMSVK_OK) {
        void *mem = nullptr;
        // The store must be filled before the summaries are built, since the search for a CRL's
        // signer goes through the stored certificates.
        if (InternalAddCrlToStore(ctx, &crls) != CMSVK_OK || InternalAddCertToStore(ctx, &certs, false) != CMSVK_OK ||
            CmsvkMallocWith0(&mem, sizeof(CmsvkCrlBundle)) != CMSVK_OK) {
            ret = CMSVK_ERR_CRL_INPUT;
            CMSVK_LOG_ERR(ret, "store CRLs and their certificates failed.");
        } else {
            bundle = static_cast<CmsvkCrlBundle *>(mem);
            ret = InternalUpdateCrlBundle(ctx, &crls, bundle);
        }
    }
    // Both temporary lists can go on success too: the summaries hold their own copies of names,
    // times and serials.
    CmsvkListFree(&certs, CmsvkX509FreeCert);
    CmsvkListFree(&crls, CmsvkX509FreeCrl);
    if (ret != CMSVK_OK) {
        CmsvkFreeWithNullCheck(bundle);
        return ret;
    }
    *out = bundle;
    return CMSVK_OK;
}

extern "C" uint32_t CmsvkDecodeCrlFile(CmsvkVrfCtx *ctx, const char *path, CmsvkCrlBundle **out)
{
    uint32_t ret = InternalCheckVerifyOjbect(ctx);
    if (ret != CMSVK_OK) {
        return ret;
    }
    if (path == nullptr || out == nullptr) {
        CMSVK_LOG_ERR(CMSVK_ERR_PARAM, "input path or output is null.");
        return CMSVK_ERR_PARAM;
    }
    // The decoded objects point into the context's own copies, not into the
    // file's buffer.
    return InternalWithFile(ctx, path, "CRL", [](CmsvkVrfCtx *c, const uint8_t *buf, uint32_t len, void *bundle) {
        return CmsvkDecodeCrl(c, buf, len, static_cast<CmsvkCrlBundle **>(bundle));
    }, out);
}

extern "C" uint32_t CmsvkCrlFree(CmsvkVrfCtx *ctx, CmsvkCrlBundle *bundle)
{
    // A count beyond the array's capacity is refused before the loop would index past infos, and
    // nothing is freed in that case.
    if (ctx == nullptr || bundle == nullptr || bundle->count > CMSVK_LIST_MAX) {
        return CMSVK_ERR_PARAM;
    }
    for (int32_t i = 0; i < bundle->count; i++) {
        CmsvkCrlInfoFree(bundle->infos[i]);
    }
    CmsvkFree(bundle);
    return CMSVK_OK;
}

// Both bundles must be non-empty. Once the arguments and counts are accepted, any later failure
// also sets *result to NEITHER, so the result does not show a direction that was not confirmed.
extern "C" uint32_t CmsvkCrlCompare(CmsvkVrfCtx *ctx, const CmsvkCrlBundle *first, const CmsvkCrlBundle *second,
                                    CmsvkCrlCompareResult *result)
{
    uint32_t ret = InternalCheckVerifyOjbect(ctx);
    if (ret != CMSVK_OK) {
        return ret;
    }
    if (first == nullptr || second == nullptr || result == nullptr) {
        CMSVK_LOG_ERR(CMSVK_ERR_PARAM, "input bundle or output is null.");
        return CMSVK_ERR_PARAM;
    }
    if (first->count <= 0 || second->count <= 0 || first->count > CMSVK_LIST_MAX ||
        second->count > CMSVK_LIST_MAX) {
        CMSVK_LOG_ERR(CMSVK_ERR_CRL_EMPTY, "empty CRL bundle.");
        return CMSVK_ERR_CRL_EMPTY;
    }
    CmsvkCrlCompareResult r = CMSVK_CRL_CMP_NEITHER;
    ret = CmsvkCompareBundleIntercrossCrl(first, second, &r);
    if (ret != CMSVK_OK) {
        *result = CMSVK_CRL_CMP_NEITHER;
        return ret;
    }
    // When the shared issuers have equal times, the larger bundle counts as newer: 3 CRLs against
    // 2 give FIRST_NEWER, and equal counts stay SAME.
    if (r == CMSVK_CRL_CMP_SAME) {
        if (second->count < first->count) {
            r = CMSVK_CRL_CMP_FIRST_NEWER;
        } else if (first->count < second->count) {
            r = CMSVK_CRL_CMP_SECOND_NEWER;
        }
    }
    if (CmsvkFindBundleDuplicateCrlIssuer(first) || CmsvkFindBundleDuplicateCrlIssuer(second)) {
        *result = CMSVK_CRL_CMP_NEITHER;
        return CMSVK_ERR_CRL_DUPLICATE;
    }
    // The direction so far is provisional. It stands only if the newer side accounts for every
    // issuer of the older one.
    ret = CmsvkCheckBundleCompareResult(first, second, r);
    *result = ret == CMSVK_OK ? r : CMSVK_CRL_CMP_NEITHER;
    return ret;
}
