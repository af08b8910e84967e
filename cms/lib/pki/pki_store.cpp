// The context's store and the trust-material functions. Anchors enter only
// through CmsvkVerifyAddCert*; CRL inputs and signatures may bring
// intermediate certificates and CRLs but never a root.
#include "cmsvk_codec.h"
#include "cmsvk_keys.h"
#include "cmsvk_oid.h"
#include "cmsvk_pki.h"

namespace {

// Keeps a context's certificates and CRLs in two lists and settles who holds them. Input is
// decoded into local lists, where each object starts with one reference; storing an object takes a
// second one. The local lists are then released on success and failure alike, so rejected and
// duplicate objects go away while stored ones live on. CmsvkPkiInit has to run before anything can
// be added.
void ReleaseLists(CmsvkList *certs, CmsvkList *crls)
{
    CmsvkListFree(certs, CmsvkX509FreeCert);
    CmsvkListFree(crls, CmsvkX509FreeCrl);
}

// Compares contents, not pointers, so the same certificate decoded twice from different buffers is
// recognised.
bool SameBits(const CmsvkAsnOcts &a, const CmsvkAsnOcts &b)
{
    return CmsvkCompareAsnOcts(&a, &b) == 0;
}

}  // namespace

// Both lists are used without further setup, which relies on the zeroed memory. The store pointer
// is overwritten, so a context that already has a store needs CmsvkPkiUninit first.
uint32_t CmsvkPkiInit(CmsvkVrfCtx *ctx)
{
    if (ctx == nullptr) {
        return CMSVK_ERR_PARAM;
    }
    void *mem = nullptr;
    uint32_t ret = CmsvkMallocWith0(&mem, sizeof(CmsvkPkiStore));
    if (ret != CMSVK_OK) {
        return ret;
    }
    ctx->store = static_cast<CmsvkPkiStore *>(mem);
    return CMSVK_OK;
}

void CmsvkPkiUninit(CmsvkVrfCtx *ctx)
{
    if (ctx == nullptr || ctx->store == nullptr) {
        return;
    }
    CmsvkListFree(&ctx->store->certs, CmsvkX509FreeCert);
    CmsvkListFree(&ctx->store->crls, CmsvkX509FreeCrl);
    CmsvkFree(ctx->store);
    // With the pointer cleared, a second call returns at once and the other functions see that
    // there is no store.
    ctx->store = nullptr;
}

// On success the store holds its own reference and the caller keeps the one it had. On an error
// the count is unchanged, so the caller's release is still the right one.
uint32_t CmsvkPkiStoreAddCert(CmsvkVrfCtx *ctx, CmsvkX509Cert *cert)
{
    if (ctx == nullptr || cert == nullptr || ctx->store == nullptr) {
        return CMSVK_ERR_PARAM;
    }
    CmsvkList &certs = ctx->store->certs;
    for (int32_t i = 0; i < certs.count; i++) {
        auto *held = static_cast<CmsvkX509Cert *>(certs.items[i]);
        if (SameBits(held->signature, cert->signature)) {
            // The same signature over the same signed part is a harmless repeat, which
            // InternalAddCertToStore passes over. The same signature over a different signed part
            // is a clash and makes that function stop.
            return SameBits(held->tbs, cert->tbs) ? CMSVK_ERR_CERT_PRESENT : CMSVK_ERR_CERT_CLASH;
        }
    }
    uint32_t ret = CmsvkListAdd(&certs, cert);
    if (ret == CMSVK_OK) {
        cert->refCount++;
    }
    return ret;
}

// Counts references as CmsvkPkiStoreAddCert does: one is taken only when the CRL really enters the
// list.
uint32_t CmsvkPkiStoreAddCrl(CmsvkVrfCtx *ctx, CmsvkX509Crl *crl)
{
    if (ctx == nullptr || crl == nullptr || ctx->store == nullptr) {
        return CMSVK_ERR_PARAM;
    }
    CmsvkList &crls = ctx->store->crls;
    for (int32_t i = 0; i < crls.count; i++) {
        if (SameBits(static_cast<CmsvkX509Crl *>(crls.items[i])->signature, crl->signature)) {
            return CMSVK_ERR_CRL_PRESENT;
        }
    }
    uint32_t ret = CmsvkListAdd(&crls, crl);
    if (ret == CMSVK_OK) {
        crl->refCount++;
    }
    return ret;
}

// Adds a decoded list to the store. An empty list is an error here, so a caller for whom
// certificates are optional must test the count first or tolerate the result. Certificates added
// before a failure stay in the store.
uint32_t InternalAddCertToStore(CmsvkVrfCtx *ctx, CmsvkList *certs, bool rootsAllowed)
{
    if (certs == nullptr || certs->count == 0) {
        return CMSVK_ERR_GENERIC;
    }
    for (int32_t i = 0; i < certs->count; i++) {
        auto *cert = static_cast<CmsvkX509Cert *>(certs->items[i]);
        if (!rootsAllowed) {
            uint32_t selfSigned = 0;
            uint32_t ret = CmsvkX509IsSelfSigned(cert, &selfSigned);
            if (ret != CMSVK_OK) {
                CMSVK_LOG_ERR(ret, "Failed to check self sign for certificate.");
                return ret;
            }
            if (selfSigned == 1) {
                CMSVK_LOG_WRN(0, "There is a root certificate, which is not allowed when add crl or cms.");
                // A root is passed over, not treated as a failure, so the intermediates that come
                // with it are still added.
                continue;
            }
        }
        uint32_t ret = CmsvkPkiStoreAddCert(ctx, cert);
        if (ret != CMSVK_OK && ret != CMSVK_ERR_CERT_PRESENT) {
            CMSVK_LOG_ERR(ret, "Failed to add certificate into PKI context.");
            return ret;
        }
    }
    return CMSVK_OK;
}

// Unlike the certificate function, this accepts an empty list and returns CMSVK_OK. CRLs already
// held are passed over.
uint32_t InternalAddCrlToStore(CmsvkVrfCtx *ctx, CmsvkList *crls)
{
    if (crls == nullptr) {
        return CMSVK_ERR_PARAM;
    }
    for (int32_t i = 0; i < crls->count; i++) {
        uint32_t ret = CmsvkPkiStoreAddCrl(ctx, static_cast<CmsvkX509Crl *>(crls->items[i]));
        if (ret != CMSVK_OK && ret != CMSVK_ERR_CRL_PRESENT) {
            return ret;
        }
    }
    return CMSVK_OK;
}

extern "C" uint32_t CmsvkVerifyAddCert(CmsvkVrfCtx *ctx, const uint8_t *buf, uint32_t len)
{
    uint32_t ret = InternalCheckInput(ctx, buf, len);
    if (ret != CMSVK_OK) {
        return ret;
    }
    CmsvkList certs{};
    ret = CmsvkDecodeCertCrl(ctx, buf, len, &certs, nullptr);
    if (ret != CMSVK_OK) {
        CMSVK_LOG_ERR(ret, "decode certificate failed.");
        ReleaseLists(&certs, nullptr);
        return ret;
    }
    ret = InternalAddCertToStore(ctx, &certs, true);
    if (ret != CMSVK_OK) {
        CMSVK_LOG_ERR(ret, "add certificate failed.");
    }
    // Drops only the references from decoding; the certificates that entered the store are kept
    // alive by the store's own.
    ReleaseLists(&certs, nullptr);
    return ret;
}

extern "C" uint32_t CmsvkVerifyAddCertFile(CmsvkVrfCtx *ctx, const char *path)
{
    uint32_t ret = InternalCheckVerifyOjbect(ctx);
    if (ret != CMSVK_OK) {
        return ret;
    }
    if (path == nullptr) {
        CMSVK_LOG_ERR(CMSVK_ERR_PARAM, "input path is null.");
        return CMSVK_ERR_PARAM;
    }
    // The lambda captures nothing and gets the context as an argument, so the file's contents pass
    // through the same checks as a caller's buffer.
    return InternalWithFile(ctx, path, "certificate", [](CmsvkVrfCtx *c, const uint8_t *buf, uint32_t len, void *) {
        return CmsvkVerifyAddCert(c, buf, len);
    }, nullptr);
}

extern "C" uint32_t CmsvkVerifyAddCrl(CmsvkVrfCtx *ctx, const uint8_t *buf, uint32_t len)
{
    uint32_t ret = InternalCheckInput(ctx, buf, len);
    if (ret != CMSVK_OK) {
        return ret;
    }
    CmsvkList certs{};
    CmsvkList crls{};
    ret = CmsvkDecodeCertCrl(ctx, buf, len, &certs, &crls);
    // A decoding error and an input without CRLs both become CMSVK_ERR_CRL_INPUT; the decoder's
    // own code is not passed on.
    if (ret != CMSVK_OK || crls.count == 0) {
        CMSVK_LOG_ERR(CMSVK_ERR_CRL_INPUT, "decode CRL failed or no CRL in input.");
        ReleaseLists(&certs, &crls);
        return CMSVK_ERR_CRL_INPUT;
    }
    ret = InternalAddCrlToStore(ctx, &crls);
    if (ret != CMSVK_OK) {
        CMSVK_LOG_ERR(ret, "add CRL into store failed.");
        ReleaseLists(&certs, &crls);
        return ret;
    }
    // Certificates beside a CRL are optional. An input with none makes this call return
    // CMSVK_ERR_GENERIC, so a failure is only logged and the CRLs stored above still count as
    // success.
    if (InternalAddCertToStore(ctx, &certs, false) != CMSVK_OK) {
        CMSVK_LOG_WRN(0, "Failed to add certificate into store.");
    }
    ReleaseLists(&certs, &crls);
    return CMSVK_OK;
}

extern "C" uint32_t CmsvkVerifyAddCrlFile(CmsvkVrfCtx *ctx, const char *path)
{
    if (ctx == nullptr || path == nullptr) {
        CMSVK_LOG_ERR(CMSVK_ERR_PARAM, "input context or path is null.");
        return CMSVK_ERR_PARAM;
    }
    uint32_t ret = InternalCheckVerifyOjbect(ctx);
    if (ret != CMSVK_OK) {
        return ret;
    }
    return InternalWithFile(ctx, path, "CRL", [](CmsvkVrfCtx *c, const uint8_t *buf, uint32_t len, void *) {
        return CmsvkVerifyAddCrl(c, buf, len);
    }, nullptr);
}

// Moves what a signature carries into the store, certificates first; if they fail, the CRLs are
// not added. The counts are tested because InternalAddCertToStore rejects an empty list.
uint32_t InternalExtractCertsAndCrlsIntoVerifyContext(CmsvkVrfCtx *ctx, CmsvkPkcs7SignedData *sd)
{
    if (ctx == nullptr || sd == nullptr) {
        return CMSVK_ERR_PARAM;
    }
    if (sd->certList.count > 0) {
        uint32_t ret = InternalAddCertToStore(ctx, &sd->certList, false);
        if (ret != CMSVK_OK) {
            return ret;
        }
    }
    if (sd->crlList.count > 0) {
        // Set before the CRLs are added, so the mark stays even if adding them fails.
        ctx->crlsFromSignature = 1;
        return InternalAddCrlToStore(ctx, &sd->crlList);
    }
    return CMSVK_OK;
}

// Removes all certificates, or only those that are not self-signed. The second case compacts the
// list in place: from root A, intermediate B, root C, it frees B, moves C to index 1, clears index
// 2 and sets the count to 2.
extern "C" uint32_t CmsvkResetCert(CmsvkVrfCtx *ctx, uint32_t removeAll)
{
    if (ctx == nullptr || ctx->store == nullptr) {
        CMSVK_LOG_ERR(CMSVK_ERR_PARAM, "input context is null.");
        return CMSVK_ERR_PARAM;
    }
    CmsvkList &certs = ctx->store->certs;
    if (removeAll != 0) {
        CmsvkListFree(&certs, CmsvkX509FreeCert);
        return CMSVK_OK;
    }
    // Keep the self-signed certificates in their order; the list never
    // holds a gap, also when a test fails half way.
    int32_t kept = 0;
    uint32_t ret = CMSVK_OK;
    int32_t i = 0;
    for (; i < certs.count; i++) {
        auto *cert = static_cast<CmsvkX509Cert *>(certs.items[i]);
        uint32_t selfSigned = 0;
        ret = CmsvkX509IsSelfSigned(cert, &selfSigned);
        if (ret != CMSVK_OK) {
            CMSVK_LOG_ERR(ret, "Failed to check self sign for certificate.");
            // Leaves i at the certificate whose test failed, so the next loop moves it and all
            // after it down unfiltered.
            break;
        }
        if (selfSigned == 1) {
            certs.items[kept++] = cert;
        } else {
            CmsvkX509FreeCert(cert);
        }
    }
    for (; i < certs.count; i++) {
        certs.items[kept++] = certs.items[i];
    }
    // Clears the slots behind the kept entries, whose old pointers are either duplicates of moved
    // ones or already released.
    for (int32_t j = kept; j < certs.count; j++) {
        certs.items[j] = nullptr;
    }
    certs.count = kept;
    return ret;
}

extern "C" uint32_t CmsvkResetCrl(CmsvkVrfCtx *ctx)
{
    if (ctx == nullptr || ctx->store == nullptr) {
        CMSVK_LOG_ERR(CMSVK_ERR_PARAM, "input context is null.");
        return CMSVK_ERR_PARAM;
    }
    // Drops the store's references only; the store itself stays for later additions.
    CmsvkListFree(&ctx->store->crls, CmsvkX509FreeCrl);
    return CMSVK_OK;
}

// Lends out the store's own lists, not copies: a change made through them changes the store, and
// they end with CmsvkPkiUninit. Either output may be null, but not both.
uint32_t CmsvkGetCertAndCrlList(CmsvkVrfCtx *ctx, CmsvkList **certs, CmsvkList **crls)
{
    if (ctx == nullptr || ctx->store == nullptr) {
        return CMSVK_ERR_PARAM;
    }
    if (certs == nullptr && crls == nullptr) {
        CMSVK_LOG_ERR(CMSVK_ERR_PARAM, "both outputs are null.");
        return CMSVK_ERR_PARAM;
    }
    if (certs != nullptr) {
        *certs = &ctx->store->certs;
    }
    if (crls != nullptr) {
        *crls = &ctx->store->crls;
    }
    return CMSVK_OK;
}
