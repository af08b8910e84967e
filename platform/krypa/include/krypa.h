// Secure-data library: encryption, decryption and HMAC with the master keys
// of the key management component (quill.h).
//
// SIMULATION ONLY: see quill.h. Cipher texts are AES-256-GCM under keys that
// the simulated key store keeps in the clear; never installed.
#ifndef KRYPA_H
#define KRYPA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KRYPA_HEADER_SIZE 64
#define KRYPA_TAG_SIZE 16
#define KRYPA_HMAC_ALG 2052U

int KrypaGetCipherDataLenEx(uint32_t plainLen, uint32_t *cipherLen);
int KrypaEncryptEx(uint32_t domainId, uint32_t algorithmId, const unsigned char *plain, uint32_t plainLen,
                   unsigned char *cipher, uint32_t *cipherLen);
int KrypaDecryptEx(uint32_t domainId, const unsigned char *cipher, uint32_t cipherLen, unsigned char *plain,
                   uint32_t *plainLen);
int KrypaGetCipherHeaderEx(const unsigned char *cipher, uint32_t cipherLen, unsigned char *header);
int KrypaGetHmacLen(uint32_t *len);
int KrypaHmac(uint32_t domainId, uint32_t algorithmId, const unsigned char *data, uint32_t len, unsigned char *mac,
              uint32_t *macLen);
int KrypaVerifyHmac(uint32_t domainId, const unsigned char *data, uint32_t len, const unsigned char *mac,
                    uint32_t macLen);

#ifdef __cplusplus
}
#endif

#endif
