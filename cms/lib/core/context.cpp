// The verify context: creation, checks and release.
#include "cmsvk_internal.h"

#include "boundsafe.h"

namespace {
// Creates, checks, configures and frees the context that the library's entry points work on.
// Creation takes a zeroed block, initialises its PKI part and writes sizeTag last; the shared
// check compares that tag before a context is used, and release clears it before giving the memory
// back.
constexpr char kVersion[] = "Signature Verify VK Library 21.0.1";
}

extern "C" const char *CmsvkGetVersion(void)
{
    return kVersion;
}

uint32_t InternalCheckVerifyOjbect(const CmsvkVrfCtx *ctx)
{
    if (ctx == nullptr) {
        return CMSVK_ERR_NULL_CTX;
    }
    if (ctx->sizeTag != CMSVK_CTX_SIZE_TAG) {
        return CMSVK_ERR_SIZE_TAG;
    }
    return CMSVK_OK;
}

uint32_t InternalCheckBufLen(uint32_t len)
{
    if (len > CMSVK_MAX_INPUT) {
        CMSVK_LOG_ERR(CMSVK_ERR_BUF_TOO_LARGE, "input buffer too large. (len=%u)", len);
        return CMSVK_ERR_BUF_TOO_LARGE;
    }
    return CMSVK_OK;
}

uint32_t InternalCheckInput(const CmsvkVrfCtx *ctx, const void *buf, uint32_t len)
{
    uint32_t ret = InternalCheckVerifyOjbect(ctx);
    if (ret != CMSVK_OK) {
        return ret;
    }
    if (buf == nullptr || len == 0) {
        CMSVK_LOG_ERR(CMSVK_ERR_PARAM, "input buffer is null or empty.");
        return CMSVK_ERR_PARAM;
    }
    return InternalCheckBufLen(len);
}

extern "C" uint32_t CmsvkVerifyCreateCtx(CmsvkVrfCtx **ctx, const CmsvkCreateCtxParams *params)
{
    if (ctx == nullptr || params == nullptr) {
        CMSVK_LOG_ERR(CMSVK_ERR_PARAM, "input parameter is null.");
        return CMSVK_ERR_PARAM;
    }
    // The caller states the size of its own structure, so one built with a different layout is
    // refused before anything is allocated.
    if (params->size != CMSVK_CREATE_PARAMS_SIZE) {
        CMSVK_LOG_ERR(CMSVK_ERR_SIZE_TAG, "invalid parameter size. (size=%llu)",
                      static_cast<unsigned long long>(params->size));
        return CMSVK_ERR_SIZE_TAG;
    }
    void *mem = nullptr;
    uint32_t ret = CmsvkMallocWith0(&mem, sizeof(CmsvkVrfCtx));
    if (ret != CMSVK_OK) {
        return ret;
    }
    auto *created = static_cast<CmsvkVrfCtx *>(mem);
    ret = CmsvkPkiInit(created);
    if (ret != CMSVK_OK) {
        CmsvkFree(created);
        return ret;
    }
    created->usageType = 1;
    // The tag is written only after CmsvkPkiInit has succeeded, and the caller's pointer after
    // that, so a failed creation leaves *ctx as it was.
    created->sizeTag = CMSVK_CTX_SIZE_TAG;
    *ctx = created;
    return CMSVK_OK;
}

extern "C" uint32_t CmsvkVrfCtxFree(CmsvkVrfCtx *ctx)
{
    if (ctx == nullptr) {
        return CMSVK_ERR_PARAM;
    }
    // What the context holds is released before the block itself, since the list of owned buffers
    // lies inside that block.
    CmsvkPkiUninit(ctx);
    InternalFreeSignerChecks(ctx);
    CmsvkListFree(&ctx->ownedBuffers, CmsvkFreeWithNullCheck);
    ctx->sizeTag = 0;
    CmsvkFree(ctx);
    return CMSVK_OK;
}

extern "C" uint32_t CmsvkSetSignatureUsageType(CmsvkVrfCtx *ctx, uint32_t type)
{
    uint32_t ret = InternalCheckVerifyOjbect(ctx);
    if (ret != CMSVK_OK) {
        return ret;
    }
    // Creation presets type 1, so a caller needs this only to choose 2 or to switch back.
    if (type != 1 && type != 2) {
        CMSVK_LOG_ERR(CMSVK_ERR_PARAM, "invalid signature usage type. (type=%u)", type);
        return CMSVK_ERR_PARAM;
    }
    ctx->usageType = type;
    return CMSVK_OK;
}
