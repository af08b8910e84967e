// The context's store of certificates and CRLs.
#include "cmsvk_internal.h"
#include "cmsvk_x509.h"

uint32_t CmsvkPkiInit(CmsvkVrfCtx *ctx)
{
    if (ctx == nullptr) {
        return CMSVK_ERR_PARAM;
    }
    void *mem = nullptr;
    uint32_t ret = CmsvkMallocWith0(&mem, sizeof(CmsvkPkiStore));
    if (ret != CMSVK_OK) {
        return ret;
    }
    ctx->store = static_cast<CmsvkPkiStore *>(mem);
    return CMSVK_OK;
}

void CmsvkPkiUninit(CmsvkVrfCtx *ctx)
{
    if (ctx == nullptr || ctx->store == nullptr) {
        return;
    }
    CmsvkListFree(&ctx->store->certs, CmsvkX509FreeCert);
    CmsvkListFree(&ctx->store->crls, CmsvkX509FreeCrl);
    CmsvkFree(ctx->store);
    ctx->store = nullptr;
}
