// The simulated secure-data library: AES-256-GCM cipher texts behind a
// 64-byte header naming the master key, and an HMAC keyed by the key
// store's own secret.
#include <cstring>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "krypa.h"
#include "quill.h"

namespace {

// Header layout: magic, algorithm, domain, key id, plain length, SHA-256 of
// the master key, IV.
constexpr size_t kOffAlgorithm = 4;
// Each number is a 4-byte field, the key hash takes bytes 20 to 51 and the IV bytes 52 to 63, so
// the header fills KRYPA_HEADER_SIZE exactly. Moving one offset makes cipher texts already written
// unreadable.
constexpr size_t kOffDomain = 8;
constexpr size_t kOffKeyId = 12;
constexpr size_t kOffPlainLen = 16;
constexpr size_t kOffKeyHash = 20;
constexpr size_t kOffIv = 52;
constexpr size_t kIvSize = 12;
constexpr size_t kHmacSize = 32;
constexpr unsigned char kMagic[4] = {'K', 'R', 'Y', 'C'};
// 64 MiB, or 67108864 bytes. The limit keeps header + plain + tag within 32 bits and lets Gcm cast
// lengths to int.
constexpr uint32_t kMaxPlain = 64U << 20;

// These codes start above the QuillResult range, since encryption and decryption hand key store
// errors through unchanged and the caller must tell the two apart.
enum KrypaResult {
    KRYPA_ERR_PARAM = 513,
    KRYPA_ERR_BUFFER = 514,
    KRYPA_ERR_HEADER = 515,
    KRYPA_ERR_CRYPTO = 516,
    KRYPA_ERR_AUTH = 517,
    KRYPA_ERR_HMAC_MISMATCH = 518,
};

void Put32(unsigned char *at, uint32_t v)
{
    // A byte copy works at unaligned offsets; the value is kept in the host's byte order, which
    // Get32 expects.
    memcpy(at, &v, 4);
}

uint32_t Get32(const unsigned char *at)
{
    uint32_t v = 0;
    memcpy(&v, at, 4);
    return v;
}

// One AES-256-GCM pass in either direction. `aad` is authenticated but not encrypted; `tag` is
// written when encrypting and read when decrypting.
bool Gcm(bool encrypt, const unsigned char key[32], const unsigned char *iv, const unsigned char *aad, size_t aadLen,
         const unsigned char *in, size_t len, unsigned char *out, unsigned char *tag)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) {
        return false;
    }
    int n = 0;
    // The cipher is chosen first without key or IV, because the IV length must be set before the
    // IV is given. The update with a null output feeds in the additional data.
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kIvSize, nullptr) == 1 &&
              EVP_CipherInit_ex(ctx, nullptr, nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
              EVP_CipherUpdate(ctx, nullptr, &n, aad, static_cast<int>(aadLen)) == 1 &&
              (len == 0 || EVP_CipherUpdate(ctx, out, &n, in, static_cast<int>(len)) == 1);
    // Decryption needs the expected tag before the final call, since that call does the
    // comparison.
    if (ok && !encrypt) {
        ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, KRYPA_TAG_SIZE, tag) == 1;
    }
    // GCM produces no further bytes here; when decrypting, failure means that the header, the
    // cipher text or the tag doesn't match the key.
    ok = ok && EVP_CipherFinal_ex(ctx, out + len, &n) == 1;
    // The tag exists only once encryption has been finalized.
    if (ok && encrypt) {
        ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, KRYPA_TAG_SIZE, tag) == 1;
    }
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

// The key is the secret of the current key store, so this fails until the key management component
// is initialized, and MACs made under another store's secret don't verify.
bool ComputeHmac(const unsigned char *data, uint32_t len, unsigned char mac[kHmacSize])
{
    unsigned char secret[32];
    if (QuillSimStoreSecret(secret) != 0) {
        return false;
    }
    unsigned int n = 0;
    bool ok = HMAC(EVP_sha256(), secret, sizeof(secret), data, len, mac, &n) != nullptr && n == kHmacSize;
    OPENSSL_cleanse(secret, sizeof(secret));
    return ok;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int KrypaGetCipherDataLenEx(uint32_t plainLen, uint32_t *cipherLen)
{
    // An empty plain text is refused, and with it encryption of nothing. For 100 bytes the result
    // is 64 + 100 + 16 = 180.
    if (cipherLen == nullptr || plainLen == 0 || plainLen > kMaxPlain) {
        return KRYPA_ERR_PARAM;
    }
    *cipherLen = KRYPA_HEADER_SIZE + plainLen + KRYPA_TAG_SIZE;
    return 0;
}

// Encrypts under the domain's active key with the highest id. The output is header, cipher text
// and tag in one buffer; on success *cipherLen changes from capacity to bytes used.
__attribute__((visibility("default"))) int KrypaEncryptEx(uint32_t domainId, uint32_t algorithmId,
                                                          const unsigned char *plain, uint32_t plainLen,
                                                          unsigned char *cipher, uint32_t *cipherLen)
{
    uint32_t need = 0;
    if (plain == nullptr || cipher == nullptr || KrypaGetCipherDataLenEx(plainLen, &need) != 0) {
        return KRYPA_ERR_PARAM;
    }
    if (*cipherLen < need) {
        return KRYPA_ERR_BUFFER;
    }
    unsigned char key[32];
    uint32_t keyId = 0;
    int ret = QuillSimActiveKey(domainId, &keyId, key);
    if (ret != 0) {
        return ret;
    }
    // The header must be complete before Gcm runs, because all 64 bytes are passed as additional
    // data. Changing a field afterwards would make decryption fail.
    memset(cipher, 0, KRYPA_HEADER_SIZE);
    memcpy(cipher, kMagic, sizeof(kMagic));
    Put32(cipher + kOffAlgorithm, algorithmId);
    Put32(cipher + kOffDomain, domainId);
    Put32(cipher + kOffKeyId, keyId);
    Put32(cipher + kOffPlainLen, plainLen);
    unsigned int n = 0;
    EVP_Digest(key, sizeof(key), cipher + kOffKeyHash, &n, EVP_sha256(), nullptr);
    // The && matters: the random IV is in the header before Gcm reads it, both as IV and as
    // authenticated data.
    bool ok = RAND_bytes(cipher + kOffIv, kIvSize) == 1 &&
              Gcm(true, key, cipher + kOffIv, cipher, KRYPA_HEADER_SIZE, plain, plainLen,
                  cipher + KRYPA_HEADER_SIZE, cipher + KRYPA_HEADER_SIZE + plainLen);
    // The key copy is wiped before the result is looked at, so the failure path clears it too.
    OPENSSL_cleanse(key, sizeof(key));
    if (!ok) {
        return KRYPA_ERR_CRYPTO;
    }
    *cipherLen = need;
    return 0;
}

__attribute__((visibility("default"))) int KrypaGetCipherHeaderEx(const unsigned char *cipher, uint32_t cipherLen,
                                                                  unsigned char *header)
{
    if (cipher == nullptr || header == nullptr) {
        return KRYPA_ERR_PARAM;
    }
    // The length test comes first, so the reads stay inside the buffer and the subtraction can't
    // wrap. The stored length must match exactly: 180 bytes need a plain length field of 100.
    if (cipherLen < KRYPA_HEADER_SIZE + KRYPA_TAG_SIZE || memcmp(cipher, kMagic, sizeof(kMagic)) != 0 ||
        Get32(cipher + kOffPlainLen) != cipherLen - KRYPA_HEADER_SIZE - KRYPA_TAG_SIZE) {
        return KRYPA_ERR_HEADER;
    }
    memcpy(header, cipher, KRYPA_HEADER_SIZE);
    return 0;
}

// The key comes from the header; the domain argument names the caller's
// purpose and is not needed to find it.
__attribute__((visibility("default"))) int KrypaDecryptEx(uint32_t, const unsigned char *cipher, uint32_t cipherLen,
                                                          unsigned char *plain, uint32_t *plainLen)
{
    unsigned char header[KRYPA_HEADER_SIZE];
    if (plain == nullptr || plainLen == nullptr) {
        return KRYPA_ERR_PARAM;
    }
    // Also catches a null cipher. After it succeeds, the stored length agrees with cipherLen, so
    // the offsets below stay within the input.
    int ret = KrypaGetCipherHeaderEx(cipher, cipherLen, header);
    if (ret != 0) {
        return ret;
    }
    uint32_t len = Get32(header + kOffPlainLen);
    if (*plainLen < len) {
        return KRYPA_ERR_BUFFER;
    }
    unsigned char key[32];
    // Domain and key id are not yet authenticated at this point; a changed value finds no key or
    // one under which the tag check fails.
    ret = QuillSimKey(Get32(header + kOffDomain), Get32(header + kOffKeyId), key);
    if (ret != 0) {
        return ret;
    }
    unsigned char tag[KRYPA_TAG_SIZE];
    memcpy(tag, cipher + KRYPA_HEADER_SIZE + len, sizeof(tag));
    bool ok = Gcm(false, key, header + kOffIv, header, KRYPA_HEADER_SIZE, cipher + KRYPA_HEADER_SIZE, len, plain,
                  tag);
    OPENSSL_cleanse(key, sizeof(key));
    // GCM writes plain text before the tag is checked, so unauthenticated output is wiped before
    // the error is returned.
    if (!ok) {
        OPENSSL_cleanse(plain, len);
        return KRYPA_ERR_AUTH;
    }
    *plainLen = len;
    return 0;
}

__attribute__((visibility("default"))) int KrypaGetHmacLen(uint32_t *len)
{
    if (len == nullptr) {
        return KRYPA_ERR_PARAM;
    }
    *len = kHmacSize;
    return 0;
}

__attribute__((visibility("default"))) int KrypaHmac(uint32_t domainId, uint32_t algorithmId,
                                                     const unsigned char *data, uint32_t len, unsigned char *mac,
                                                     uint32_t *macLen)
{
    // Only domain 0 with KRYPA_HMAC_ALG is accepted; the arguments don't select a key, as
    // ComputeHmac uses one secret for the whole store.
    if (domainId != 0 || algorithmId != KRYPA_HMAC_ALG || data == nullptr || len == 0 || mac == nullptr ||
        macLen == nullptr) {
        return KRYPA_ERR_PARAM;
    }
    if (*macLen < kHmacSize) {
        return KRYPA_ERR_BUFFER;
    }
    if (!ComputeHmac(data, len, mac)) {
        return KRYPA_ERR_CRYPTO;
    }
    *macLen = kHmacSize;
    return 0;
}

__attribute__((visibility("default"))) int KrypaVerifyHmac(uint32_t domainId, const unsigned char *data,
                                                           uint32_t len, const unsigned char *mac, uint32_t macLen)
{
    if (domainId != 0 || data == nullptr || len == 0 || mac == nullptr) {
        return KRYPA_ERR_PARAM;
    }
    unsigned char expected[kHmacSize];
    if (!ComputeHmac(data, len, expected)) {
        return KRYPA_ERR_CRYPTO;
    }
    // A wrong length counts as a mismatch rather than a parameter error, and it is tested first so
    // that the comparison reads 32 bytes only when they were given. CRYPTO_memcmp takes the same
    // time wherever the bytes differ.
    if (macLen != kHmacSize || CRYPTO_memcmp(expected, mac, kHmacSize) != 0) {
        return KRYPA_ERR_HMAC_MISMATCH;
    }
    return 0;
}

}  // extern "C"
