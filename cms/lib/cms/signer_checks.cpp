// The prepared content checks a detached-signature Begin leaves for Final.
#include "cmsvk_internal.h"

void InternalFreeSignerCheck(void *check)
{
    auto *c = static_cast<CmsvkSignerCheck *>(check);
    if (c == nullptr) {
        return;
    }
    if (c->md != nullptr) {
        CmsvkMdDestoryCtx(c->md);
    }
    if (c->verify != nullptr) {
        CmsvkCryptoVerifyDestroyCtx(c->verify);
    }
    CmsvkFree(c);
}

void InternalFreeSignerChecks(CmsvkVrfCtx *ctx)
{
    if (ctx != nullptr) {
        CmsvkListFree(&ctx->signerChecks, InternalFreeSignerCheck);
    }
}
