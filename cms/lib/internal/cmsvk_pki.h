// The context's store of certificates and CRLs, the trust-material
// functions, issuer searches and path validation.
#ifndef CMSVK_PKI_H
#define CMSVK_PKI_H

#include "cmsvk_internal.h"
#include "cmsvk_x509.h"

uint32_t CmsvkPkiStoreAddCert(CmsvkVrfCtx *ctx, CmsvkX509Cert *cert);
uint32_t CmsvkPkiStoreAddCrl(CmsvkVrfCtx *ctx, CmsvkX509Crl *crl);
uint32_t CmsvkGetCertAndCrlList(CmsvkVrfCtx *ctx, CmsvkList **certs, CmsvkList **crls);
// Adds a decoded list; without rootsAllowed self-signed certificates are
// passed over. An empty list gives CMSVK_ERR_GENERIC.
uint32_t InternalAddCertToStore(CmsvkVrfCtx *ctx, CmsvkList *certs, bool rootsAllowed);
uint32_t InternalAddCrlToStore(CmsvkVrfCtx *ctx, CmsvkList *crls);
uint32_t InternalExtractCertsAndCrlsIntoVerifyContext(CmsvkVrfCtx *ctx, CmsvkPkcs7SignedData *sd);

// Among the stored certificates that name and signature make the issuer,
// the first current at the context's verification time, else the first;
// the chosen one is recorded with cert.
CmsvkX509Cert *InternalFindCertIssuer(CmsvkVrfCtx *ctx, CmsvkX509Cert *cert);
// The CRL's signer chosen the same way.
CmsvkX509Cert *InternalPkiFindCrlIssuer(CmsvkVrfCtx *ctx, const CmsvkX509Crl *crl);
// Each stored certificate that signed the CRL in turn, from the store
// index *next on (start at 0); null when none is left.
CmsvkX509Cert *InternalPkiNextCrlIssuer(CmsvkVrfCtx *ctx, const CmsvkX509Crl *crl, int32_t *next);
CmsvkX509Cert *CmsvkPkiFindCertByIssuerSn(CmsvkVrfCtx *ctx, const CmsvkX509Name *issuer, const CmsvkAsnOcts *serial);
uint32_t CmsvkPkiVerifyCertList(CmsvkVrfCtx *ctx);

// Path check to a self-signed certificate of the store at the context's
// verification time, with CRLs; valid is 1 exactly when the result is 0.
uint32_t CmsvkPkiVerifyCert(CmsvkVrfCtx *ctx, CmsvkX509Cert *cert, uint32_t resetDepth, uint32_t strict,
                            uint32_t *valid);
CmsvkX509Cert *InternalFindCertRoot(CmsvkVrfCtx *ctx, CmsvkX509Cert *cert, int32_t depth);
// The CRL chosen for cert, or null (the reason in ctx->lastCrlSearch); with
// crlSigner, also the certificate that signed it.
CmsvkX509Crl *InternalFindBestCrlOfCert(CmsvkVrfCtx *ctx, CmsvkX509Cert *cert, uint32_t strict,
                                        CmsvkX509Cert **crlSigner = nullptr);
uint32_t InternalIsCertRevoked(const CmsvkX509Cert *cert, int64_t verifyTime, uint32_t strict,
                               const CmsvkX509RevokedEntry *entry);

#endif
