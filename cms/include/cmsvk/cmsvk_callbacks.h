/* The services the CMS library takes from the program that links it. Each
 * program defines every function below under exactly this name; there is no
 * registration call. The library relies only on what the comments say. */
#ifndef CMSVK_CALLBACKS_H
#define CMSVK_CALLBACKS_H

#include <stdint.h>

#include "cmsvk/cmsvk.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0; CMSVK_ERR_PARAM for a null out pointer; CMSVK_ERR_NO_MEMORY for size 0
 * or no memory. The memory need not be zeroed. */
uint32_t CmsvkMalloc(void **out, uint32_t size);
void CmsvkFree(void *p);
/* Only equality is used: 0 when equal, non-zero otherwise (also for null). */
int32_t CmsvkMemCmp(const void *a, const void *b, uint32_t n);
int32_t CmsvkStrNCmp(const char *a, const char *b, uint32_t n);
char *CmsvkStrStr(const char *text, const char *pattern);
char *CmsvkStrChr(const char *text, int32_t c);
uint32_t CmsvkStrlen(const char *text);
/* 0 only for the same length and characters. */
int32_t CmsvkStrCmp(const char *a, const char *b);

/* Files: the library opens with mode "rb" and reads a whole file in one call
 * or streams it until a read returns 0. GetSize leaves the position alone
 * and answers 0 on any failure. */
void *CmsvkFileOpen(const char *path, const char *mode);
uint32_t CmsvkFileRead(void *buf, uint32_t len, void *file);
int32_t CmsvkFileClose(void *file);
uint32_t CmsvkFileGetSize(void *file);

/* Levels 0 (error) and 1 (warning) only; the message is never null. */
void CmsvkLogPrint(uint32_t level, const char *fileTag, uint32_t line, const char *func, uint32_t code,
                   const char *message);

/* Digests: hash AOIDs 43, 44, 45. Final writes the digest and its length;
 * the library passes a 64-byte buffer. */
uint32_t CmsvkMdCreateCtx(CmsvkMdCtx **out);
uint32_t CmsvkMdInit(CmsvkMdCtx *ctx, uint32_t hashAoid);
uint32_t CmsvkMdUpdate(CmsvkMdCtx *ctx, const uint8_t *data, uint32_t len);
uint32_t CmsvkMdFinal(CmsvkMdCtx *ctx, uint8_t *out, uint32_t *outLen, const uint32_t *bufSize);
void CmsvkMdDestoryCtx(CmsvkMdCtx *ctx);

/* Signature checks: Init loads the key and starts hashing; Final gives the
 * verdict in *valid (1 valid, 0 not), its code only reports failures.
 * DestroyCtx accepts null. */
uint32_t CmsvkCryptoVerifyCreateCtx(CmsvkCryptoVerifyCtx **out);
uint32_t CmsvkCryptoVerifyInit(CmsvkCryptoVerifyCtx *ctx, const CmsvkPubKeyInfo *info);
uint32_t CmsvkCryptoVerifyUpdate(CmsvkCryptoVerifyCtx *ctx, const uint8_t *data, uint32_t len);
uint32_t CmsvkCryptoVerifyFinal(CmsvkCryptoVerifyCtx *ctx, const uint8_t *sig, uint32_t sigLen, uint32_t *valid);
void CmsvkCryptoVerifyDestroyCtx(CmsvkCryptoVerifyCtx *ctx);

#ifdef __cplusplus
}
#endif

#endif
