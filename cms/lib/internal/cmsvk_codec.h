// Base64, PEM blocks and DER object streams: from an input buffer to
// decoded certificates, CRLs and signatures whose DER the context keeps.
#ifndef CMSVK_CODEC_H
#define CMSVK_CODEC_H

#include <stdint.h>

#include "cmsvk/cmsvk.h"

struct CmsvkPkcs7SignedData;

// With a null out or a size below the need, only stores the need in *size.
uint32_t CmsvkBase64Decode(const uint8_t *text, uint32_t len, uint8_t *out, uint32_t *size);
uint32_t InternalBase64Decode(const uint8_t *text, uint32_t len, uint8_t **out, uint32_t *outLen);

// Certificates and CRLs of a PEM or DER input into the two lists (either
// may be null: objects of that kind are released at once).
uint32_t CmsvkDecodeCertCrl(CmsvkVrfCtx *ctx, const uint8_t *data, uint32_t len, CmsvkList *certs, CmsvkList *crls);
uint32_t CmsvkDecodeStreamCertCrl(CmsvkVrfCtx *ctx, const uint8_t *data, uint32_t len, CmsvkList *certs,
                                  CmsvkList *crls);
// CmsvkDecodeCertCrl that also requires a CRL.
uint32_t CmsvkDecodeAndCheckCrl(CmsvkVrfCtx *ctx, const uint8_t *data, uint32_t len, CmsvkList *certs,
                                CmsvkList *crls);
uint32_t CmsvkPemDecodeCms(CmsvkVrfCtx *ctx, const uint8_t *text, uint32_t len, CmsvkPkcs7SignedData **out);
// A detached signature as DER (decoded in place) or PEM (kept by the context).
uint32_t CmsvkDecodeSignature(CmsvkVrfCtx *ctx, const uint8_t *data, uint32_t len, CmsvkPkcs7SignedData **out);

#endif
