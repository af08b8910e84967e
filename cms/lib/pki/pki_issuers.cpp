// Issuer searches over the store: who signed a certificate or a CRL, and
// which stored certificate an issuer name and serial number name.
#include "cmsvk_keys.h"
#include "cmsvk_oid.h"
#include "cmsvk_pki.h"

namespace {

// Whether cert is within its validity at time t.
bool CurrentAt(const CmsvkX509Cert *cert, int64_t t)
{
    int64_t notBefore = 0;
    int64_t notAfter = 0;
    return CmsvkConvertDatetimeToTime(&cert->validity.notBefore, &notBefore) == CMSVK_OK &&
           CmsvkConvertDatetimeToTime(&cert->validity.notAfter, &notAfter) == CMSVK_OK && t >= notBefore &&
           t <= notAfter;
}

// The issuer a certificate records is only a shortcut: after a renewal of
// the same key two stored certificates may have signed it, and the search
// weighs them all.
uint32_t InternalCheckCertIssuer(const CmsvkX509Cert *cert, const CmsvkX509Cert *candidate)
{
    if (cert->issuerCert == candidate) {
        return CMSVK_OK;
    }
    int32_t cmp = CmsvkCompareX509Name(&cert->issuer, &candidate->subject);
    if (cmp != 0) {
        return static_cast<uint32_t>(cmp);
    }
    if (!CmsvkCertHasKeyUsage(candidate, CMSVK_KU_KEY_CERT_SIGN)) {
        return CMSVK_ERR_KEY_USAGE;
    }
    uint32_t valid = 0;
    uint32_t ret = CmsvkX509PubKeyVerify(&cert->tbs, &cert->signature, &candidate->pubKey, &cert->sigAlgo, &valid);
    if (ret != CMSVK_OK) {
        return ret;
    }
    return valid == 1 ? CMSVK_OK : CMSVK_ERR_ISSUER_SIGNATURE;
}

uint32_t InternalCheckCrlIssuer(const CmsvkX509Crl *crl, const CmsvkX509Cert *candidate)
{
    int32_t cmp = CmsvkCompareX509Name(&crl->issuer, &candidate->subject);
    if (cmp != 0) {
        return static_cast<uint32_t>(cmp);
    }
    if (!CmsvkCertHasKeyUsage(candidate, CMSVK_KU_CRL_SIGN)) {
        return CMSVK_ERR_KEY_USAGE;
    }
    uint32_t valid = 0;
    uint32_t ret = CmsvkX509PubKeyVerify(&crl->tbs, &crl->signature, &candidate->pubKey, &crl->sigAlgo, &valid);
    return (ret != CMSVK_OK || valid != 1) ? CMSVK_ERR_CRL_SIGNATURE : CMSVK_OK;
}

}  // namespace

CmsvkX509Cert *InternalFindCertIssuer(CmsvkVrfCtx *ctx, CmsvkX509Cert *cert)
{
    if (ctx == nullptr || ctx->store == nullptr || cert == nullptr) {
        return nullptr;
    }
    // The first issuer in store order that is current at the verification
    // time, else the first at all (whose dates then fail the path): an
    // expired certificate ahead of its renewal never hides the renewal.
    CmsvkList &certs = ctx->store->certs;
    CmsvkX509Cert *first = nullptr;
    CmsvkX509Cert *chosen = nullptr;
    for (int32_t i = 0; i < certs.count && chosen == nullptr; i++) {
        auto *candidate = static_cast<CmsvkX509Cert *>(certs.items[i]);
        if (candidate->ext.ca != 1 || InternalCheckCertIssuer(cert, candidate) != CMSVK_OK) {
            continue;
        }
        if (first == nullptr) {
            first = candidate;
        }
        if (CurrentAt(candidate, ctx->verifyTime)) {
            chosen = candidate;
        }
    }
    if (chosen == nullptr) {
        chosen = first;
    }
    if (chosen != nullptr) {
        cert->issuerCert = chosen;
    }
    return chosen;
}

CmsvkX509Cert *InternalPkiNextCrlIssuer(CmsvkVrfCtx *ctx, const CmsvkX509Crl *crl, int32_t *next)
{
    if (ctx == nullptr || ctx->store == nullptr || crl == nullptr || next == nullptr || *next < 0) {
        return nullptr;
    }
    CmsvkList &certs = ctx->store->certs;
    for (; *next < certs.count; (*next)++) {
        auto *candidate = static_cast<CmsvkX509Cert *>(certs.items[*next]);
        if (InternalCheckCrlIssuer(crl, candidate) == CMSVK_OK) {
            (*next)++;
            return candidate;
        }
    }
    return nullptr;
}

CmsvkX509Cert *InternalPkiFindCrlIssuer(CmsvkVrfCtx *ctx, const CmsvkX509Crl *crl)
{
    if (ctx == nullptr || ctx->store == nullptr) {
        return nullptr;
    }
    // As for certificates: a current signer before the first at all.
    int32_t next = 0;
    CmsvkX509Cert *first = nullptr;
    for (CmsvkX509Cert *signer = InternalPkiNextCrlIssuer(ctx, crl, &next); signer != nullptr;
         signer = InternalPkiNextCrlIssuer(ctx, crl, &next)) {
        if (CurrentAt(signer, ctx->verifyTime)) {
            return signer;
        }
        if (first == nullptr) {
            first = signer;
        }
    }
    return first;
}

CmsvkX509Cert *CmsvkPkiFindCertByIssuerSn(CmsvkVrfCtx *ctx, const CmsvkX509Name *issuer, const CmsvkAsnOcts *serial)
{
    if (ctx == nullptr || ctx->store == nullptr || issuer == nullptr || serial == nullptr || issuer->count == 0 ||
        serial->len == 0 || serial->data == nullptr) {
        return nullptr;
    }
    CmsvkList &certs = ctx->store->certs;
    for (int32_t i = 0; i < certs.count; i++) {
        auto *cert = static_cast<CmsvkX509Cert *>(certs.items[i]);
        if (CmsvkCompareX509Name(&cert->issuer, issuer) == 0 && CmsvkCompareAsnOcts(&cert->serial, serial) == 0) {
            return cert;
        }
    }
    return nullptr;
}

uint32_t CmsvkPkiVerifyCertList(CmsvkVrfCtx *ctx)
{
    if (ctx == nullptr || ctx->store == nullptr) {
        return CMSVK_ERR_PARAM;
    }
    CmsvkList &certs = ctx->store->certs;
    for (int32_t i = 0; i < certs.count; i++) {
        auto *cert = static_cast<CmsvkX509Cert *>(certs.items[i]);
        if (cert->issuerCert != nullptr) {
            continue;
        }
        // Every certificate of the issuer's name is tried (a CA renewed
        // under another key keeps its name); none that signed it fails.
        bool named = false;
        for (int32_t j = 0; j < certs.count && cert->issuerCert == nullptr; j++) {
            auto *candidate = static_cast<CmsvkX509Cert *>(certs.items[j]);
            if (CmsvkCompareX509Name(&cert->issuer, &candidate->subject) != 0) {
                continue;
            }
            named = true;
            uint32_t valid = 0;
            uint32_t ret =
                CmsvkX509PubKeyVerify(&cert->tbs, &cert->signature, &candidate->pubKey, &cert->sigAlgo, &valid);
            if (ret == CMSVK_OK && valid == 1) {
                cert->issuerCert = candidate;
            }
        }
        if (named && cert->issuerCert == nullptr) {
            CMSVK_LOG_ERR(CMSVK_ERR_PATH_INVALID, "stored certificate not signed by its named issuer.");
            return CMSVK_ERR_PATH_INVALID;
        }
    }
    return CMSVK_OK;
}
