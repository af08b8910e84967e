// Signature checks with certificate keys.
#ifndef CMSVK_KEYS_H
#define CMSVK_KEYS_H

#include "cmsvk/cmsvk.h"
#include "cmsvk_x509.h"

// Both AOIDs 0, MGF1 hash 0, salt length 20, trailer field 1.
void CmsvkPubKeyInfoReset(CmsvkPubKeyInfo *info);
uint32_t CmsvkVerifyInfoInit(uint32_t keyAoid, const CmsvkX509AlgoPssIdentifier *sigAlgo, CmsvkPubKeyInfo *info);
// Key description for a signature on a certificate or CRL.
uint32_t InternalGetCertVerifyInfo(const CmsvkX509PubKey *key, const CmsvkX509AlgoPssIdentifier *sigAlgo,
                                   CmsvkKeyNum *exponent, CmsvkKeyNum *modulus, CmsvkPubKeyInfo *info);
// Key description for a signer info's signature.
uint32_t InternalInitVerifyInfo(const CmsvkPkcs7SignerInfo *si, const CmsvkX509Cert *cert, CmsvkKeyNum *exponent,
                                CmsvkKeyNum *modulus, CmsvkPubKeyInfo *info);
uint32_t CmsvkX509ExtractPublicKey(const CmsvkX509Cert *cert, CmsvkKeyNum *exponent, CmsvkKeyNum *modulus);
// One-shot check of signedPart against signature.
uint32_t CmsvkCryptoVerifyQuick(const CmsvkAsnOcts *signedPart, const CmsvkAsnOcts *signature,
                                const CmsvkPubKeyInfo *info, uint32_t *valid);
uint32_t CmsvkX509PubKeyVerify(const CmsvkAsnOcts *signedPart, const CmsvkAsnBits *signature,
                               const CmsvkX509PubKey *key, const CmsvkX509AlgoPssIdentifier *sigAlgo, uint32_t *valid);
// RSASSA-PSS rule between an issuer's key and a signature.
uint32_t CmsvkCheckAlgoPara(const CmsvkX509AlgoPssIdentifier *keyAlgo, const CmsvkX509AlgoPssIdentifier *sigAlgo);
uint32_t CmsvkX509IsSelfSigned(CmsvkX509Cert *cert, uint32_t *flag);

// The npuctl build's allow-list: whether a signature of algorithm signAoid
// (a signature AOID such as sha256WithRSAEncryption or RSASSA-PSS) by this
// RSA key may be relied on. An empty list, and the other build, allow
// everything; otherwise CMSVK_ERR_ALGO_NOT_ALLOWED or
// CMSVK_ERR_KEY_NOT_ALLOWED (logged).
uint32_t InternalCheckAllowedAlgo(const CmsvkVrfCtx *ctx, uint32_t signAoid, const CmsvkX509PubKey *key);
// The same for a signer info's signature: a bare rsaEncryption takes its
// hash from the signer's digest algorithm.
uint32_t InternalCheckAllowedSigner(const CmsvkVrfCtx *ctx, const CmsvkPkcs7SignerInfo *si, const CmsvkX509Cert *cert);

#endif
