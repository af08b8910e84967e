// Issuer searches over the store: who signed a certificate or a CRL, and
// which stored certificate an issuer name and serial number name.
#include "cmsvk_keys.h"
#include "cmsvk_oid.h"
#include "cmsvk_pki.h"

namespace {

uint32_t InternalCheckCertIssuer(CmsvkX509Cert *cert, CmsvkX509Cert *candidate)
{
    if (cert->issuerCert != nullptr) {
        return cert->issuerCert == candidate ? CMSVK_OK : CMSVK_ERR_ISSUER_SIGNATURE;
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
    if (valid != 1) {
        return CMSVK_ERR_ISSUER_SIGNATURE;
    }
    cert->issuerCert = candidate;
    return CMSVK_OK;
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
    CmsvkList &certs = ctx->store->certs;
    for (int32_t i = 0; i < certs.count; i++) {
        auto *candidate = static_cast<CmsvkX509Cert *>(certs.items[i]);
        if (candidate->ext.ca == 1 && InternalCheckCertIssuer(cert, candidate) == CMSVK_OK) {
            return candidate;
        }
    }
    return nullptr;
}

CmsvkX509Cert *InternalPkiFindCrlIssuer(CmsvkVrfCtx *ctx, const CmsvkX509Crl *crl)
{
    if (ctx == nullptr || ctx->store == nullptr || crl == nullptr) {
        return nullptr;
    }
    CmsvkList &certs = ctx->store->certs;
    for (int32_t i = 0; i < certs.count; i++) {
        auto *candidate = static_cast<CmsvkX509Cert *>(certs.items[i]);
        if (InternalCheckCrlIssuer(crl, candidate) == CMSVK_OK) {
            return candidate;
        }
    }
    return nullptr;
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
        for (int32_t j = 0; j < certs.count; j++) {
            auto *candidate = static_cast<CmsvkX509Cert *>(certs.items[j]);
            if (CmsvkCompareX509Name(&cert->issuer, &candidate->subject) != 0) {
                continue;
            }
            uint32_t valid = 0;
            uint32_t ret =
                CmsvkX509PubKeyVerify(&cert->tbs, &cert->signature, &candidate->pubKey, &cert->sigAlgo, &valid);
            if (ret != CMSVK_OK || valid != 1) {
                CMSVK_LOG_ERR(CMSVK_ERR_PATH_INVALID, "stored certificate not signed by its named issuer.");
                return CMSVK_ERR_PATH_INVALID;
            }
            cert->issuerCert = candidate;
            break;
        }
    }
    return CMSVK_OK;
}
