// The npuctl build's allow-list of signature algorithms and key sizes: set
// by CmsvkSetSignatureAlgoType, applied wherever a signature is checked on
// the way to a verdict. The other build has no list and restricts nothing.
#include "cmsvk_internal.h"
#include "cmsvk_keys.h"
#include "cmsvk_oid.h"

#ifdef CMSVK_VARIANT_NPUCTL

namespace {

// Keeps a per-context list of permitted pairs of signature algorithm and key, and tests signatures
// against it. The setter takes only values found in the two tables here and appends them to the
// parallel arrays allowSign and allowKey, which share one index below allowCount. The signer check
// reduces a PKCS#7 signer's identifiers to one combined algorithm and hands it on with the
// certificate's key. An empty list permits everything, so pairs must be added before the checks
// they are to govern.
constexpr uint32_t kSignAlgos[] = {
    AOID_SHA256WITHRSAENCRYPTION, AOID_SHA384WITHRSAENCRYPTION, AOID_SHA512WITHRSAENCRYPTION, AOID_RSASSAPSS,
    AOID_SHA256WITHECDSA,         AOID_SHA384WITHECDSA,         AOID_SHA512WITHECDSA,         AOID_SM2WITHSM3,
};
// RSA key sizes in bits, or the curve of an elliptic-curve key.
constexpr uint32_t kKeys[] = {
    2048, 3072, 4096, AOID_NIST_CURVE_P256, AOID_NIST_CURVE_P384, AOID_NIST_CURVE_P512,
    AOID_BRAINPOOL_CURVE_P256, AOID_BRAINPOOL_CURVE_P384, AOID_BRAINPOOL_CURVE_P512, AOID_CURVE_SM2,
};

template <size_t N>
bool InTable(const uint32_t (&table)[N], uint32_t value)
{
    for (uint32_t v : table) {
        if (v == value) {
            return true;
        }
    }
    return false;
}

// Bits of an RSA modulus (its octets carry no leading zero octet).
uint32_t ModulusBits(const CmsvkAsnOcts *modulus)
{
    uint32_t len = modulus->len;
    const uint8_t *p = modulus->data;
    while (len > 0 && *p == 0) {
        p++;
        len--;
    }
    if (len == 0) {
        return 0;
    }
    // Octets below the top one count eight bits each and the top one only its significant bits:
    // 256 octets starting with 0x80 give 255 * 8 + 8 = 2048, starting with 0x7F they give 2047.
    uint32_t bits = (len - 1) * 8;
    for (uint32_t top = *p; top != 0; top >>= 1) {
        bits++;
    }
    return bits;
}

}  // namespace

extern "C" uint32_t CmsvkSetSignatureAlgoType(CmsvkVrfCtx *ctx, uint32_t signAoid, uint32_t keyBitsOrCurve)
{
    uint32_t ret = InternalCheckVerifyOjbect(ctx);
    if (ret != CMSVK_OK) {
        return ret;
    }
    if (!InTable(kSignAlgos, signAoid)) {
        CMSVK_LOG_ERR(CMSVK_ERR_ALGO_NOT_ALLOWED, "signature algorithm not supported. (aoid=%u)", signAoid);
        return CMSVK_ERR_ALGO_NOT_ALLOWED;
    }
    if (!InTable(kKeys, keyBitsOrCurve)) {
        CMSVK_LOG_ERR(CMSVK_ERR_KEY_NOT_ALLOWED, "key size or curve not supported. (key=%u)", keyBitsOrCurve);
        return CMSVK_ERR_KEY_NOT_ALLOWED;
    }
    // Nothing looks for a pair already present, so repeating a call uses up another slot.
    if (ctx->allowCount >= CMSVK_ALLOW_LIST_MAX) {
        return CMSVK_ERR_LIST_FULL;
    }
    ctx->allowSign[ctx->allowCount] = signAoid;
    ctx->allowKey[ctx->allowCount] = keyBitsOrCurve;
    ctx->allowCount++;
    return CMSVK_OK;
}

uint32_t InternalCheckAllowedAlgo(const CmsvkVrfCtx *ctx, uint32_t signAoid, const CmsvkX509PubKey *key)
{
    if (ctx == nullptr || ctx->allowCount == 0) {
        return CMSVK_OK;
    }
    uint32_t bits = key != nullptr && key->modulus.data != nullptr ? ModulusBits(&key->modulus) : 0;
    bool algoListed = false;
    for (int32_t i = 0; i < ctx->allowCount; i++) {
        if (ctx->allowSign[i] != signAoid) {
            continue;
        }
        // Lets the failure below tell an unlisted algorithm from a listed one with another key
        // size: with only SHA-256 RSA at 3072 listed, a 2048-bit key gets the key error and
        // SHA-384 RSA the algorithm error.
        algoListed = true;
        if (ctx->allowKey[i] == bits) {
            return CMSVK_OK;
        }
    }
    if (!algoListed) {
        CMSVK_LOG_ERR(CMSVK_ERR_ALGO_NOT_ALLOWED, "signature algorithm not allowed. (aoid=%u)", signAoid);
        return CMSVK_ERR_ALGO_NOT_ALLOWED;
    }
    CMSVK_LOG_ERR(CMSVK_ERR_KEY_NOT_ALLOWED, "key size not allowed for this algorithm. (aoid=%u, bits=%u)", signAoid,
                  bits);
    return CMSVK_ERR_KEY_NOT_ALLOWED;
}

#else

uint32_t InternalCheckAllowedAlgo(const CmsvkVrfCtx *ctx, uint32_t signAoid, const CmsvkX509PubKey *key)
{
    (void)ctx;
    (void)signAoid;
    (void)key;
    return CMSVK_OK;
}

#endif

uint32_t InternalCheckAllowedSigner(const CmsvkVrfCtx *ctx, const CmsvkPkcs7SignerInfo *si, const CmsvkX509Cert *cert)
{
    uint32_t signAoid = CmsvkFindAoid(&si->sigAlgo.algorithm);
    // A signer may name plain RSA and leave the hash to digestAlgo, while the list holds combined
    // identifiers, so the two are joined before the lookup. With another digest the value stays
    // AOID_RSA, which the setter does not accept, so a filled list refuses it.
    if (signAoid == AOID_RSA) {
        switch (CmsvkGetHashAoidFromSign(&si->digestAlgo.algorithm)) {
            case AOID_SHA256:
                signAoid = AOID_SHA256WITHRSAENCRYPTION;
                break;
            case AOID_SHA384:
                signAoid = AOID_SHA384WITHRSAENCRYPTION;
                break;
            case AOID_SHA512:
                signAoid = AOID_SHA512WITHRSAENCRYPTION;
                break;
            default:
                break;
        }
    }
    return InternalCheckAllowedAlgo(ctx, signAoid, &cert->pubKey);
}
