// The npuctl build's allow-list of signature algorithms and key sizes.
#ifdef CMSVK_VARIANT_NPUCTL

#include "cmsvk_internal.h"
#include "cmsvk_oid.h"

namespace {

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
    if (ctx->allowCount >= CMSVK_ALLOW_LIST_MAX) {
        return CMSVK_ERR_LIST_FULL;
    }
    ctx->allowSign[ctx->allowCount] = signAoid;
    ctx->allowKey[ctx->allowCount] = keyBitsOrCurve;
    ctx->allowCount++;
    return CMSVK_OK;
}

#endif
