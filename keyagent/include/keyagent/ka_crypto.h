// AES-GCM on byte buffers, the algorithm tables and the pre-shared-key
// negotiation step, exported for the scenario plug-ins.
#ifndef KEYAGENT_KA_CRYPTO_H
#define KEYAGENT_KA_CRYPTO_H

#include <stdint.h>

#include <openssl/evp.h>

#include "keyagent/ka_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Holds the algorithm choices that a negotiation works with, next to the AES-GCM calls on byte
// buffers. CalParam ties these choices to two random numbers and the psk, and GenTokenAndKey and
// CalcAuthData both take it with the same three token and key buffers.
typedef struct {
    uint32_t deriveKeyIterNum;  // PBKDF2 iterations, 10000..10000000
    uint32_t deriveHmacAlgId;
    uint32_t encAlgId;
    uint32_t hmacAlgId;
} NegotInfo;

// Holds pointers only, so whatever they refer to must outlive each call that uses the struct.
typedef struct {
    ByteBuf *randNum1;
    ByteBuf *randNum2;
    NegotInfo *negotInfo;
    char *psk;
} CalParam;

#define KA_GCM_TAG_LEN 16U
#define KA_GCM_LEGACY_IV_LEN 12U

int GenRandomBytes(ByteBuf *out, int len);
const EVP_CIPHER *CipherAlgToOpensslAlg(int encAlgId);
uint32_t GetAesAlgKeyLen(uint32_t encAlgId);
uint32_t GetHmacBufLen(uint32_t hmacAlgId);
// Unlike in and key, iv is not const here or in the decrypt calls, so don't pass a buffer that
// must stay unchanged.
int Encrypt(int encAlgId, const ByteBuf *in, ByteBuf *out, const ByteBuf *key, ByteBuf *iv);
int EncryptWithUnAllocOutData(int encAlgId, const ByteBuf *in, ByteBuf *out, const ByteBuf *key, ByteBuf *iv);
int Decrypt(int encAlgId, const ByteBuf *in, ByteBuf *out, const ByteBuf *key, ByteBuf *iv);
int DecryptWithUnAllocOutData(int encAlgId, const ByteBuf *in, ByteBuf *out, const ByteBuf *key, ByteBuf *iv);
int GenTokenAndKey(CalParam *param, ByteBuf *clientToken, ByteBuf *serverToken, ByteBuf *encKeyBlock);
int CalcAuthData(CalParam *param, ByteBuf *clientToken, ByteBuf *serverToken, ByteBuf *encKeyBlock);
int CheckNegotInfo(const NegotInfo *info);

#ifdef __cplusplus
}
#endif

#endif
