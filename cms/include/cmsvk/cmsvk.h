/* CMS (PKCS#7) signature verification library.
 *
 * Verifies detached SignedData signatures over streamed content, builds and
 * checks certificate paths up to trust anchors held in a per-context store,
 * selects and applies CRLs and checks RFC 3161 time-stamp tokens. It does no
 * allocation, file access, logging, hashing or key arithmetic of its own:
 * the program that links it supplies the functions of cmsvk_callbacks.h.
 *
 * Calling order: create a context, add trust anchors (CmsvkVerifyAddCert*),
 * add CRLs (CmsvkVerifyAddCrl*), then Begin / Update... / Final or one Quick
 * call; remove what a verification added with CmsvkResetCert(ctx, 0) and
 * CmsvkResetCrl before the next one; free the context.
 *
 * A DER signature handed to Begin stays the caller's and must live until the
 * certificates and CRLs it brought are reset or the context is freed. */
#ifndef CMSVK_H
#define CMSVK_H

#include <stdint.h>

#include "cmsvk/cmsvk_codes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CMSVK_LIST_MAX 16
#define CMSVK_MAX_INPUT 2000000u
#define CMSVK_CREATE_PARAMS_SIZE 72u
#define CMSVK_KEY_NUM_MAX 512u

/* A counted pointer list of fixed capacity, embedded in its owner. */
typedef struct {
    int32_t count;
    void *items[CMSVK_LIST_MAX];
} CmsvkList;

/* Creation parameters: `size` must be CMSVK_CREATE_PARAMS_SIZE (the record's
 * own size); nothing else is read. */
typedef struct {
    uint64_t size;
    uint8_t reserved[CMSVK_CREATE_PARAMS_SIZE - sizeof(uint64_t)];
} CmsvkCreateCtxParams;

typedef struct CmsvkVrfCtx CmsvkVrfCtx;

/* Handles of the crypto callbacks; the library never looks into them. */
typedef struct CmsvkMdCtx CmsvkMdCtx;
typedef struct CmsvkCryptoVerifyCtx CmsvkCryptoVerifyCtx;

/* An RSA key number: big-endian bytes. */
typedef struct {
    uint32_t len;
    uint8_t data[CMSVK_KEY_NUM_MAX];
} CmsvkKeyNum;

/* The key and algorithms of one signature check, handed to
 * CmsvkCryptoVerifyInit. Hash AOIDs: 43 SHA-256, 44 SHA-384, 45 SHA-512;
 * signature AOIDs: 53 RSA PKCS#1 v1.5, 62 RSASSA-PSS. */
typedef struct {
    CmsvkKeyNum *modulus;
    CmsvkKeyNum *exponent;
    uint32_t hashAoid;
    uint32_t signAoid;
    uint32_t mgf1HashAoid;
    int32_t saltLen;
    int32_t trailerField;
} CmsvkPubKeyInfo;

const char *CmsvkGetVersion(void);
uint32_t CmsvkVerifyCreateCtx(CmsvkVrfCtx **ctx, const CmsvkCreateCtxParams *params);
uint32_t CmsvkVrfCtxFree(CmsvkVrfCtx *ctx);

/* 1: the content signer needs code signing (default); 2: release signing. */
uint32_t CmsvkSetSignatureUsageType(CmsvkVrfCtx *ctx, uint32_t type);

#ifdef CMSVK_VARIANT_NPUCTL
/* Allow-list of signature algorithms (AOIDs) and key sizes in bits or curve
 * AOIDs; while it is empty nothing is restricted. */
uint32_t CmsvkSetSignatureAlgoType(CmsvkVrfCtx *ctx, uint32_t signAoid, uint32_t keyBitsOrCurve);
#endif

#ifdef __cplusplus
}
#endif

#endif
