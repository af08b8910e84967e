// Fuzzes the text side of the decoders: Base64, PEM walks of certificates
// and CRLs, DER streams and signatures (first byte picks which).
#include <stddef.h>
#include <stdint.h>

#include "cmsvk/cmsvk_callbacks.h"
#include "cmsvk_codec.h"
#include "cmsvk_internal.h"
#include "cmsvk_x509.h"

// Every run builds and frees its own context, so no state passes from one input to the next and a
// crash can be repeated from its input alone.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > CMSVK_MAX_INPUT) {
        return 0;
    }
    const uint8_t *in = data + 1;
    uint32_t len = static_cast<uint32_t>(size - 1);
    CmsvkCreateCtxParams params{};
    params.size = CMSVK_CREATE_PARAMS_SIZE;
    CmsvkVrfCtx *ctx = nullptr;
    if (CmsvkVerifyCreateCtx(&ctx, &params) != CMSVK_OK) {
        return 0;
    }
    // Remainder 0 walks certificates and CRLs, 1 decodes a signature and 2 decodes Base64; a first
    // byte of 5 gives 2.
    switch (data[0] % 3) {
        case 0: {
            CmsvkList certs{};
            CmsvkList crls{};
            (void)CmsvkDecodeCertCrl(ctx, in, len, &certs, &crls);
            // The decoder's result is ignored, so both lists are freed after success and failure
            // alike. They start zeroed, which makes them empty if nothing was added.
            CmsvkListFree(&certs, CmsvkX509FreeCert);
            CmsvkListFree(&crls, CmsvkX509FreeCrl);
            break;
        }
        case 1: {
            CmsvkPkcs7SignedData *sd = nullptr;
            if (CmsvkDecodeSignature(ctx, in, len, &sd) == CMSVK_OK) {
                CmsvkPkcs7FreeSigned(sd);
            }
            break;
        }
        default: {
            uint8_t *out = nullptr;
            uint32_t outLen = 0;
            if (InternalBase64Decode(in, len, &out, &outLen) == CMSVK_OK) {
                CmsvkFree(out);
            }
            break;
        }
    }
    // Released last, after the objects that were decoded with it.
    CmsvkVrfCtxFree(ctx);
    return 0;
}
