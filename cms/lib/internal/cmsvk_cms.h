// The steps of signature verification the detached and the voucher checks
// share.
#ifndef CMSVK_CMS_H
#define CMSVK_CMS_H

#include "cmsvk_internal.h"
#include "cmsvk_x509.h"

enum CmsvkSignerPurpose : uint32_t {
    CMSVK_PURPOSE_TIMESTAMP = 1,
    CMSVK_PURPOSE_VOUCHER = 2,
};

// The signer's digest algorithm must be one of the SignedData's.
uint32_t InternalCheckDigest(const CmsvkPkcs7SignedData *sd, const CmsvkPkcs7SignerInfo *si);
// Checks the signer's time-stamp token and makes its time the context's
// verification time.
uint32_t InternalVerifyTimeStamp(CmsvkVrfCtx *ctx, const CmsvkPkcs7SignerInfo *si);
// Certificate key usages and path of a signer.
uint32_t InternalVerifyIssuerCert(CmsvkVrfCtx *ctx, CmsvkX509Cert *cert, uint32_t requiredEku);
// A time-stamp or voucher signer over content it carries itself.
uint32_t InternalVerifySignerInfo(CmsvkVrfCtx *ctx, const CmsvkPkcs7SignedData *sd, const CmsvkPkcs7SignerInfo *si,
                                  const uint8_t *content, uint32_t contentLen, CmsvkSignerPurpose purpose);
// The signature over a signer's signed attributes.
uint32_t CmsvkPkcs7DetachedSignatureVerify(const CmsvkPkcs7SignerInfo *si, const CmsvkX509Cert *cert,
                                           uint32_t *valid);
// The contents of an OCTET STRING element.
uint32_t InternalOctetStringContents(const CmsvkAsnOcts *element, CmsvkAsnOcts *contents);

#endif
