// What the library's sources share: the verify context, the internal
// services over the callbacks, the logger and the input checks.
#ifndef CMSVK_INTERNAL_H
#define CMSVK_INTERNAL_H

#include <stdint.h>

#include "cmsvk/cmsvk.h"
#include "cmsvk/cmsvk_callbacks.h"

// The context's size tag differs between the two builds of the library, so a
// context of one can never be handed to the other.
#ifdef CMSVK_VARIANT_NPUCTL
#define CMSVK_CTX_SIZE_TAG 392u
#define CMSVK_ALLOW_LIST_MAX 16
#else
#define CMSVK_CTX_SIZE_TAG 384u
#endif

#define CMSVK_LOG_TAG "cmsvk_log.log"
#define CMSVK_LOG_MAX 2047u
#define CMSVK_LOG_ERROR 0u
#define CMSVK_LOG_WARN 1u

struct CmsvkPkiStore {
    CmsvkList certs;
    CmsvkList crls;
};

struct CmsvkVrfCtx {
    uint64_t sizeTag;
    CmsvkList ownedBuffers;  // DER that decoded objects point into; freed with the context
    CmsvkPkiStore *store;
    CmsvkList signerChecks;     // prepared by Begin, consumed by Final
    uint32_t crlsFromSignature; // a verified signature put CRLs into the store
    int64_t verifyTime;         // seconds since 1970-01-01 UTC
    uint32_t lastCrlSearch;     // code of the latest best-CRL search
    int32_t chainDepth;         // nesting of path checks
    uint32_t usageType;         // 1 code signing, 2 release signing
#ifdef CMSVK_VARIANT_NPUCTL
    int32_t allowCount;
    uint32_t allowSign[CMSVK_ALLOW_LIST_MAX];
    uint32_t allowKey[CMSVK_ALLOW_LIST_MAX];
#endif
};

// The library's logger: formats (at most CMSVK_LOG_MAX characters) and hands
// the entry to CmsvkLogPrint. Levels 2 and above are dropped.
void CmsvkLogCallback(uint32_t level, const char *fileTag, uint32_t line, const char *func, uint32_t code,
                      const char *format, ...) __attribute__((format(printf, 6, 7)));

#define CMSVK_LOG(level, code, ...) \
    CmsvkLogCallback((level), CMSVK_LOG_TAG, __LINE__, __func__, (code), __VA_ARGS__)
#define CMSVK_LOG_ERR(code, ...) CMSVK_LOG(CMSVK_LOG_ERROR, (code), __VA_ARGS__)
#define CMSVK_LOG_WRN(code, ...) CMSVK_LOG(CMSVK_LOG_WARN, (code), __VA_ARGS__)

// CmsvkMalloc, then zero-filled.
uint32_t CmsvkMallocWith0(void **out, uint32_t size);
void CmsvkFreeWithNullCheck(void *p);

uint32_t CmsvkListAdd(CmsvkList *list, void *element);
typedef void (*CmsvkListFreeFunc)(void *element);
void CmsvkListFree(CmsvkList *list, CmsvkListFreeFunc freeFunc);
typedef int32_t (*CmsvkListCompareFunc)(const void *a, const void *b);
// Stable: equal elements keep their order.
void CmsvkListSort(CmsvkList *list, CmsvkListCompareFunc compare);

// Context check of the public functions.
uint32_t InternalCheckVerifyOjbect(const CmsvkVrfCtx *ctx);
// Input length check of the public functions.
uint32_t InternalCheckBufLen(uint32_t len);
// What every public function taking a buffer checks first: the context,
// a buffer that is there and not empty, the length limit.
uint32_t InternalCheckInput(const CmsvkVrfCtx *ctx, const void *buf, uint32_t len);
// Reads a whole file (1 to CMSVK_MAX_INPUT bytes); the caller frees *buf.
uint32_t InternalReadFile(const char *path, uint8_t **buf, uint32_t *len);
// The file variant of a buffer function: reads the file whole, hands it to
// step, frees it. Failures are logged with `what`.
typedef uint32_t (*CmsvkBufferStep)(CmsvkVrfCtx *ctx, const uint8_t *buf, uint32_t len, void *arg);
uint32_t InternalWithFile(CmsvkVrfCtx *ctx, const char *path, const char *what, CmsvkBufferStep step, void *arg);

// One prepared content check of a detached signature: a digest to compare
// with the signer's message-digest attribute, or a signature check over the
// content itself.
#define CMSVK_DIGEST_MAX 64u
#define CMSVK_SIGNATURE_MAX 516u
struct CmsvkSignerCheck {
    CmsvkMdCtx *md;
    uint32_t hashAoid;
    uint8_t digest[CMSVK_DIGEST_MAX];
    uint32_t digestLen;
    CmsvkCryptoVerifyCtx *verify;
    uint8_t signature[CMSVK_SIGNATURE_MAX];
    uint32_t signatureLen;
};
void InternalFreeSignerCheck(void *check);
void InternalFreeSignerChecks(CmsvkVrfCtx *ctx);

// The store (trust material).
uint32_t CmsvkPkiInit(CmsvkVrfCtx *ctx);
void CmsvkPkiUninit(CmsvkVrfCtx *ctx);

#endif
