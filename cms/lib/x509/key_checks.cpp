// Signature checks with certificate keys: the key description handed to the
// crypto callbacks, the one-shot check, the RSASSA-PSS parameter rule and
// the self-signed test.
#include "boundsafe.h"
#include "cmsvk_internal.h"
#include "cmsvk_keys.h"
#include "cmsvk_oid.h"

namespace {

// RFC 4055 gives these defaults to a PSS salt length and trailer field that the encoding leaves
// out: 20 bytes and trailer 1.
constexpr int32_t kDefaultSalt = 20;
constexpr int32_t kDefaultTrailer = 1;

// A stored 0 counts as "not given", so parameters holding 0 and parameters holding 20 compare as
// equal. Use this instead of p.saltLen wherever two parameter sets meet or the value goes to the
// crypto callbacks.
int32_t SaltOf(const CmsvkX509PssParams &p)
{
    return p.saltLen == 0 ? kDefaultSalt : p.saltLen;
}

// Follows the same rule as SaltOf: 0 becomes 1, and other values pass through unchanged.
int32_t TrailerOf(const CmsvkX509PssParams &p)
{
    return p.trailer == 0 ? kDefaultTrailer : p.trailer;
}

// Bounds the length before copying, because from.len comes out of decoded input and to->data has a
// fixed size. An empty number succeeds with len 0 and leaves the old bytes in to->data, so readers
// must go by len.
bool CopyNumber(const CmsvkAsnOcts &from, CmsvkKeyNum *to)
{
    if (from.len > CMSVK_KEY_NUM_MAX || (from.len > 0 && from.data == nullptr)) {
        return false;
    }
    to->len = from.len;
    return from.len == 0 || memcpy_s(to->data, sizeof(to->data), from.data, from.len) == 0;
}

}  // namespace

void CmsvkPubKeyInfoReset(CmsvkPubKeyInfo *info)
{
    *info = CmsvkPubKeyInfo{nullptr, nullptr, 0, 0, 0, kDefaultSalt, kDefaultTrailer};
}

// Fills only the algorithm part of info. The key pointers and hashAoid are left to the caller,
// which sets them once its own checks have passed. On an unsupported mask hash, signAoid has
// already been written, so info must not be used after an error.
uint32_t CmsvkVerifyInfoInit(uint32_t keyAoid, const CmsvkX509AlgoPssIdentifier *sigAlgo, CmsvkPubKeyInfo *info)
{
    if (sigAlgo == nullptr || info == nullptr) {
        return CMSVK_ERR_PARAM;
    }
    info->signAoid = keyAoid;
    if (keyAoid == AOID_RSASSAPSS) {
        info->mgf1HashAoid = CmsvkGetHashAoidFromSign(&sigAlgo->pss.maskGen.hash.algorithm);
        if (info->mgf1HashAoid == AOID_UNKNOWN) {
            CMSVK_LOG_ERR(CMSVK_ERR_ALGO, "unsupported mask generation hash.");
            return CMSVK_ERR_ALGO;
        }
        info->saltLen = SaltOf(sigAlgo->pss);
        info->trailerField = TrailerOf(sigAlgo->pss);
    } else {
        // Plain RSA has no PSS parameters. The -1 values overwrite the 20 and 1 set by
        // CmsvkPubKeyInfoReset, so they cannot be taken for real PSS settings.
        info->mgf1HashAoid = 0;
        info->saltLen = -1;
        info->trailerField = -1;
    }
    return CMSVK_OK;
}

// Builds the key description for a signature whose hash is named by the signature algorithm
// itself. The result borrows exponent and modulus instead of copying them, so both must outlive
// info.
uint32_t InternalGetCertVerifyInfo(const CmsvkX509PubKey *key, const CmsvkX509AlgoPssIdentifier *sigAlgo,
                                   CmsvkKeyNum *exponent, CmsvkKeyNum *modulus, CmsvkPubKeyInfo *info)
{
    uint32_t keyAoid = CmsvkGetEncAoidFromSign(&sigAlgo->algorithm);
    if (keyAoid != AOID_RSA && keyAoid != AOID_RSASSAPSS) {
        CMSVK_LOG_ERR(CMSVK_ERR_ALGO, "unsupported signature algorithm.");
        return CMSVK_ERR_ALGO;
    }
    uint32_t ret = CmsvkVerifyInfoInit(keyAoid, sigAlgo, info);
    if (ret != CMSVK_OK) {
        return ret;
    }
    // A PSS identifier says nothing about the hash, which sits in its parameters. For plain RSA
    // the combined algorithm, such as SHA-256 with RSA, names it.
    uint32_t hash = keyAoid == AOID_RSASSAPSS ? CmsvkGetHashAoidFromSign(&sigAlgo->pss.hash.algorithm)
                                              : CmsvkGetHashAoidFromSign(&sigAlgo->algorithm);
    if (hash == AOID_UNKNOWN) {
        CMSVK_LOG_ERR(CMSVK_ERR_ALGO, "unsupported hash algorithm.");
        return CMSVK_ERR_ALGO;
    }
    if (!CopyNumber(key->exponent, exponent) || !CopyNumber(key->modulus, modulus)) {
        // The longer of the two numbers is reported in bits: a modulus of 257 bytes with a 3-byte
        // exponent is logged as 2056.
        uint32_t bits = (key->modulus.len > key->exponent.len ? key->modulus.len : key->exponent.len) * 8;
        CMSVK_LOG_ERR(CMSVK_ERR_GENERIC, "Unsupported key length %d", static_cast<int>(bits));
        return CMSVK_ERR_PARAM;
    }
    info->modulus = modulus;
    info->exponent = exponent;
    info->hashAoid = hash;
    return CMSVK_OK;
}

// Copies the numbers out of the certificate, so the caller's buffers do not depend on its
// lifetime. If the modulus fails, the exponent has already been overwritten.
uint32_t CmsvkX509ExtractPublicKey(const CmsvkX509Cert *cert, CmsvkKeyNum *exponent, CmsvkKeyNum *modulus)
{
    if (cert == nullptr || exponent == nullptr || modulus == nullptr) {
        return CMSVK_ERR_PARAM;
    }
    if (!CopyNumber(cert->pubKey.exponent, exponent) || !CopyNumber(cert->pubKey.modulus, modulus)) {
        CMSVK_LOG_ERR(CMSVK_ERR_CERT_CLASH, "public key number too long. (modulus=%u)", cert->pubKey.modulus.len);
        return CMSVK_ERR_CERT_CLASH;
    }
    return CMSVK_OK;
}

// Counterpart of InternalGetCertVerifyInfo for a CMS signer. The signature algorithm comes from
// the signer info and the key from the certificate. The caller must pass a non-null si, while a
// null cert is caught by CmsvkX509ExtractPublicKey.
uint32_t InternalInitVerifyInfo(const CmsvkPkcs7SignerInfo *si, const CmsvkX509Cert *cert, CmsvkKeyNum *exponent,
                                CmsvkKeyNum *modulus, CmsvkPubKeyInfo *info)
{
    uint32_t keyAoid = CmsvkGetEncAoidFromSign(&si->sigAlgo.algorithm);
    if (keyAoid != AOID_RSA && keyAoid != AOID_RSASSAPSS) {
        CMSVK_LOG_ERR(CMSVK_ERR_ALGO, "unsupported signer signature algorithm.");
        return CMSVK_ERR_ALGO;
    }
    uint32_t ret = CmsvkVerifyInfoInit(keyAoid, &si->sigAlgo, info);
    if (ret != CMSVK_OK) {
        return ret;
    }
    // A signer info carries its digest algorithm in a separate field, so the hash is read from
    // there for plain RSA and PSS alike.
    uint32_t hash = CmsvkGetHashAoidFromSign(&si->digestAlgo.algorithm);
    if (hash == AOID_UNKNOWN) {
        CMSVK_LOG_ERR(CMSVK_ERR_ALGO, "unsupported signer digest algorithm.");
        return CMSVK_ERR_ALGO;
    }
    ret = CmsvkX509ExtractPublicKey(cert, exponent, modulus);
    if (ret != CMSVK_OK) {
        return ret;
    }
    info->modulus = modulus;
    info->exponent = exponent;
    info->hashAoid = hash;
    return CMSVK_OK;
}

// Runs create, init, update and final as a chain in which the first error skips the remaining
// steps. A return of CMSVK_OK does not yet mean the signature matches; callers must also look at
// *valid.
uint32_t CmsvkCryptoVerifyQuick(const CmsvkAsnOcts *signedPart, const CmsvkAsnOcts *signature,
                                const CmsvkPubKeyInfo *info, uint32_t *valid)
{
    if (signedPart == nullptr || signature == nullptr || info == nullptr || valid == nullptr ||
        signedPart->data == nullptr || signedPart->len == 0 || signature->data == nullptr || signature->len == 0) {
        return CMSVK_ERR_PARAM;
    }
    *valid = 0;
    CmsvkCryptoVerifyCtx *vctx = nullptr;
    uint32_t ret = CmsvkCryptoVerifyCreateCtx(&vctx);
    if (ret == CMSVK_OK) {
        ret = CmsvkCryptoVerifyInit(vctx, info);
    }
    if (ret == CMSVK_OK) {
        ret = CmsvkCryptoVerifyUpdate(vctx, signedPart->data, signedPart->len);
    }
    if (ret == CMSVK_OK) {
        ret = CmsvkCryptoVerifyFinal(vctx, signature->data, signature->len, valid);
    }
    // Reached from every step above, so the context is released whether or not one of them failed.
    CmsvkCryptoVerifyDestroyCtx(vctx);
    if (ret != CMSVK_OK) {
        *valid = 0;
    }
    return ret;
}

// An error from the key setup returns before *valid is touched, so callers should set it to 0
// first, as CmsvkX509IsSelfSigned does.
uint32_t CmsvkX509PubKeyVerify(const CmsvkAsnOcts *signedPart, const CmsvkAsnBits *signature,
                               const CmsvkX509PubKey *key, const CmsvkX509AlgoPssIdentifier *sigAlgo, uint32_t *valid)
{
    if (signedPart == nullptr || signature == nullptr || key == nullptr || sigAlgo == nullptr || valid == nullptr) {
        return CMSVK_ERR_PARAM;
    }
    // info will point at these two locals, so it must not be kept beyond this call.
    CmsvkKeyNum exponent;
    CmsvkKeyNum modulus;
    CmsvkPubKeyInfo info;
    CmsvkPubKeyInfoReset(&info);
    uint32_t ret = InternalGetCertVerifyInfo(key, sigAlgo, &exponent, &modulus, &info);
    if (ret != CMSVK_OK) {
        return ret;
    }
    return CmsvkCryptoVerifyQuick(signedPart, signature, &info, valid);
}

// Checks whether a key's own algorithm parameters permit the signature's parameters. It compares
// parameters only and verifies no signature.
uint32_t CmsvkCheckAlgoPara(const CmsvkX509AlgoPssIdentifier *keyAlgo, const CmsvkX509AlgoPssIdentifier *sigAlgo)
{
    if (keyAlgo == nullptr || sigAlgo == nullptr) {
        return CMSVK_ERR_PARAM;
    }
    uint32_t keyAoid = CmsvkGetEncAoidFromSign(&keyAlgo->algorithm);
    if (keyAoid != AOID_RSA && keyAoid != AOID_RSASSAPSS) {
        CMSVK_LOG_ERR(CMSVK_ERR_ALGO, "unsupported key algorithm.");
        return CMSVK_ERR_ALGO;
    }
    // Plain RSA keys, and PSS keys without parameters, place no limit on the signature.
    if (keyAoid != AOID_RSASSAPSS || keyAlgo->rawParams.len == 0) {
        return CMSVK_OK;
    }
    // A PSS key restricted by parameters only signs with at least those.
    const CmsvkX509PssParams &want = keyAlgo->pss;
    const CmsvkX509PssParams &got = sigAlgo->pss;
    // Both hashes and the trailer must match, but the salt may be longer. A key asking for 32
    // accepts 32 or 64 and refuses 20; an absent salt length counts as 20 on either side.
    if (CmsvkGetEncAoidFromSign(&sigAlgo->algorithm) != AOID_RSASSAPSS ||
        CmsvkCompareAsnOcts(&want.hash.algorithm, &got.hash.algorithm) != 0 ||
        CmsvkCompareAsnOcts(&want.maskGen.hash.algorithm, &got.maskGen.hash.algorithm) != 0 ||
        SaltOf(got) < SaltOf(want) || TrailerOf(got) != TrailerOf(want)) {
        return CMSVK_ERR_PSS_PARAMS;
    }
    return CMSVK_OK;
}

// A positive result is remembered by pointing issuerCert at the certificate itself, which is why
// cert is not const. Later calls then return without repeating the signature check.
uint32_t CmsvkX509IsSelfSigned(CmsvkX509Cert *cert, uint32_t *flag)
{
    if (cert == nullptr || flag == nullptr) {
        return CMSVK_ERR_PARAM;
    }
    *flag = 0;
    if (cert->issuerCert == cert) {
        *flag = 1;
        return CMSVK_OK;
    }
    // Differing names settle the question without any public key work, and this is a normal "no",
    // not an error.
    if (CmsvkCompareX509Name(&cert->subject, &cert->issuer) != 0) {
        return CMSVK_OK;
    }
    uint32_t valid = 0;
    uint32_t ret = CmsvkX509PubKeyVerify(&cert->tbs, &cert->signature, &cert->pubKey, &cert->sigAlgo, &valid);
    if (ret == CMSVK_OK) {
        ret = CmsvkCheckAlgoPara(&cert->keyAlgo, &cert->sigAlgo);
    }
    if (ret != CMSVK_OK) {
        return ret;
    }
    // Matching names with a signature that does not verify still return CMSVK_OK with *flag at 0.
    if (valid == 1) {
        *flag = 1;
        cert->issuerCert = cert;
    }
    return CMSVK_OK;
}
