// Digest and signature callbacks that always fail, for builds of the CMS
// library that never reach a real check (fuzz targets, core tests).
#include "cmsvk/cmsvk_callbacks.h"

extern "C" {

uint32_t CmsvkMdCreateCtx(CmsvkMdCtx **)
{
    return CMSVK_ERR_CRYPTO;
}
uint32_t CmsvkMdInit(CmsvkMdCtx *, uint32_t)
{
    return CMSVK_ERR_CRYPTO;
}
uint32_t CmsvkMdUpdate(CmsvkMdCtx *, const uint8_t *, uint32_t)
{
    return CMSVK_ERR_CRYPTO;
}
uint32_t CmsvkMdFinal(CmsvkMdCtx *, uint8_t *, uint32_t *, const uint32_t *)
{
    return CMSVK_ERR_CRYPTO;
}
void CmsvkMdDestoryCtx(CmsvkMdCtx *) {}
uint32_t CmsvkCryptoVerifyCreateCtx(CmsvkCryptoVerifyCtx **)
{
    return CMSVK_ERR_CRYPTO;
}
uint32_t CmsvkCryptoVerifyInit(CmsvkCryptoVerifyCtx *, const CmsvkPubKeyInfo *)
{
    return CMSVK_ERR_CRYPTO;
}
uint32_t CmsvkCryptoVerifyUpdate(CmsvkCryptoVerifyCtx *, const uint8_t *, uint32_t)
{
    return CMSVK_ERR_CRYPTO;
}
uint32_t CmsvkCryptoVerifyFinal(CmsvkCryptoVerifyCtx *, const uint8_t *, uint32_t, uint32_t *)
{
    return CMSVK_ERR_CRYPTO;
}
void CmsvkCryptoVerifyDestroyCtx(CmsvkCryptoVerifyCtx *) {}

}  // extern "C"
