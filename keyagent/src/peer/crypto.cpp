// AES-GCM with the tag behind the cipher text, and the PSK negotiation:
// PBKDF2 of the PSK over a salt of both random numbers, HMAC tokens and a
// derived session key block.
#include <cstring>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "keyagent/ka_crypto.h"
#include "keyagent/ka_file.h"
#include "keyagent/ka_log.h"
#include "keyagent/ka_random.h"

namespace {

// Encrypts and decrypts buffers with AES-GCM, and turns a pre-shared key plus two random numbers
// into two authentication tokens and a block of session key bytes. The cipher and negotiation
// entry points come in pairs: one works in buffers the caller has sized, the other allocates them,
// calls the first and releases them again on failure. In the caller-sized form a buffer's len is
// its capacity going in and the bytes used coming out. CheckNegotInfo is separate from the
// derivation, which does not call it, so negotiated values have to pass through it first. No
// mutable state is kept between calls.
constexpr int kDerive = 91;
constexpr int kToken = 92;
constexpr int kCtxNew = 94;
constexpr int kCtxInit = 95;
constexpr int kDecryptStep = 96;
// Kept apart from kDecryptStep because Decrypt tests for exactly this code when it decides whether
// to retry with the shorter IV.
constexpr int kTagMismatch = 97;
constexpr int kEncryptStep = 98;
constexpr int kCipherId = 153;
constexpr int kDigestId = 166;
constexpr int kIterations = 168;
// Both random numbers must be at least this long, since the salt takes this many bytes from the
// front of each.
constexpr uint32_t kSaltLen = 16;
constexpr uint32_t kDerivedKeyLen = 32;
// Both limits are inclusive: 10000 passes and 9999 is refused. The upper one bounds the time a
// negotiated count can cost, and keeps the cast to int in Pbkdf2 positive.
constexpr uint32_t kMinIter = 10000;
constexpr uint32_t kMaxIter = 10000000;

struct Alg {
    uint32_t keyLen;
    uint32_t hmacLen;
};
// Indexed directly by algorithm id, with the two columns looked up by different ids: encAlgId 0
// with hmacAlgId 2 takes keyLen 16 from the first row and hmacLen 64 from the last.
constexpr Alg kAlgs[] = {{16, 32}, {24, 48}, {32, 64}};
// The "> 2" range checks before each lookup rely on there being exactly three rows, so a change
// here means changing those checks too.
static_assert(sizeof(kAlgs) / sizeof(kAlgs[0]) == 3);

// Ids other than 0 and 1 all end at SHA-512, so this function never reports an unknown id; the
// range checks on the ids are made elsewhere. The digest sizes of 32, 48 and 64 bytes must agree
// with hmacLen in kAlgs.
const EVP_MD *DigestAlgToOpensslMd(uint32_t id)
{
    if (id == 0) {
        return EVP_sha256();
    }
    if (id == 1) {
        return EVP_sha384();
    }
    return EVP_sha512();
}

bool BufOk(const ByteBuf *b)
{
    return b != nullptr && b->data != nullptr && b->len != 0;
}

// Logs only the first bad buffer. An output buffer of length zero is refused too, because len is
// its capacity at this point.
bool CheckCipherParams(const ByteBuf *in, const ByteBuf *out, const ByteBuf *key, const ByteBuf *iv)
{
    const char *problem = nullptr;
    if (!BufOk(in)) {
        problem = "InData is invalid.";
    } else if (!BufOk(out)) {
        problem = "OutData is invalid.";
    } else if (!BufOk(key)) {
        problem = "Key is invalid.";
    } else if (!BufOk(iv)) {
        problem = "Iv is invalid.";
    }
    if (problem != nullptr) {
        LogMsg(KA_LOG_ERROR, "%s", problem);
    }
    return problem == nullptr;
}

// Leaves the context ready for data, or reset on a failed OpenSSL step; the caller still owns and
// frees it. ivLen is passed apart from the buffer so that Decrypt can use just the front part of
// an IV.
int InitCipherCtx(EVP_CIPHER_CTX *ctx, int id, const ByteBuf *key, const unsigned char *iv, uint32_t ivLen,
                  bool encrypt)
{
    EVP_CIPHER_CTX_reset(ctx);
    const EVP_CIPHER *cipher = CipherAlgToOpensslAlg(id);
    if (cipher == nullptr) {
        LogMsg(KA_LOG_ERROR, "Invalid encryptAlgorithmId.");
        return kCipherId;
    }
    // OpenSSL takes the key as a bare pointer and reads as many bytes as the cipher needs, so a
    // shorter key would be read past its end. With id 2 the key must be exactly 32 bytes.
    if (key->len != static_cast<uint32_t>(EVP_CIPHER_get_key_length(cipher))) {
        LogMsg(KA_LOG_ERROR, "Init cipher ctx: select cipher failed.");
        return kCtxInit;
    }
    // The cipher is chosen first without key or IV, because the IV length can only be set once the
    // cipher is known and must be set before the IV itself is handed over.
    if (EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1) {
        LogMsg(KA_LOG_ERROR, "Init cipher ctx: select cipher failed.");
        EVP_CIPHER_CTX_reset(ctx);
        return kCtxInit;
    }
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(ivLen), nullptr) != 1) {
        LogMsg(KA_LOG_ERROR, "Init cipher ctx: set iv len fail, ivLen = %u.", ivLen);
        EVP_CIPHER_CTX_reset(ctx);
        return kCtxInit;
    }
    if (EVP_CipherInit_ex(ctx, nullptr, nullptr, key->data, iv, encrypt ? 1 : 0) != 1) {
        LogMsg(KA_LOG_ERROR, "Init cipher ctx: select cipher failed.");
        EVP_CIPHER_CTX_reset(ctx);
        return kCtxInit;
    }
    return 0;
}

// Needs in->len greater than KA_GCM_TAG_LEN, which Decrypt ensures; otherwise the subtraction for
// plainLen would wrap. Plain text reaches out before the tag is checked, so its content counts
// only when 0 is returned, and out->len is changed only then.
int GcmDecryptData(int id, const ByteBuf *in, ByteBuf *out, const ByteBuf *key, const ByteBuf *iv, uint32_t ivLen)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) {
        LogMsg(KA_LOG_ERROR, "New ctx failed.");
        return kCtxNew;
    }
    int ret = InitCipherCtx(ctx, id, key, iv->data, ivLen, false);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Init cipher ctx failed.");
        EVP_CIPHER_CTX_free(ctx);
        return ret;
    }
    uint32_t plainLen = in->len - KA_GCM_TAG_LEN;
    int n = 0;
    int fin = 0;
    unsigned char tag[KA_GCM_TAG_LEN];
    // The tag is the tail of the input: for 10 bytes of cipher text it starts at offset 10.
    memcpy(tag, in->data + plainLen, sizeof(tag));
    if (out->len < plainLen || EVP_DecryptUpdate(ctx, out->data, &n, in->data, static_cast<int>(plainLen)) != 1) {
        LogMsg(KA_LOG_ERROR, "Decrypt data: decrypt data failed.");
        ret = kDecryptStep;
    } else if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, KA_GCM_TAG_LEN, tag) != 1) {
        LogMsg(KA_LOG_ERROR, "Decrypt data: set tag failed.");
        // The final step is where GCM compares the tag, so a failure there means that the key, IV
        // or data do not match.
        ret = kDecryptStep;
    } else if (EVP_DecryptFinal_ex(ctx, out->data + n, &fin) != 1) {
        LogMsg(KA_LOG_ERROR, "Decrypt data: Tag verify failed!");
        ret = kTagMismatch;
    } else {
        out->len = static_cast<uint32_t>(n + fin);
    }
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Decrypt data failed.");
    }
    EVP_CIPHER_CTX_free(ctx);
    return ret;
}

// The password length is explicit, so binary input with zero bytes works, as the second derivation
// in GenTokenAndKey needs. salt must point to kSaltLen readable bytes.
bool Pbkdf2(const unsigned char *pass, size_t passLen, const unsigned char *salt, uint32_t iter, const EVP_MD *md,
            unsigned char *out, uint32_t outLen)
{
    return PKCS5_PBKDF2_HMAC(reinterpret_cast<const char *>(pass), static_cast<int>(passLen), salt, kSaltLen,
                             static_cast<int>(iter), md, static_cast<int>(outLen), out) == 1;
}

}  // namespace

extern "C" {

// A null out or a len of zero or less is reported as KA_ERR_ALLOC, just like a failed allocation.
// If the random source fails, the buffer is released before returning.
int GenRandomBytes(ByteBuf *out, int len)
{
    if (out == nullptr || len <= 0 || !MallocBytes(out, static_cast<uint32_t>(len))) {
        LogMsg(KA_LOG_ERROR, "Generate random bytes error: Failed to allocate memory.");
        return KA_ERR_ALLOC;
    }
    if (GetRandomNum(out->data, out->len) != 0) {
        LogMsg(KA_LOG_ERROR, "Generate random bytes error: RAND_bytes error.");
        FreeBytes(out);
        return KA_ERR_RANDOM;
    }
    return 0;
}

// The ids must stay in step with kAlgs: 0, 1 and 2 need keys of 16, 24 and 32 bytes. Null marks an
// unsupported id.
const EVP_CIPHER *CipherAlgToOpensslAlg(int encAlgId)
{
    switch (encAlgId) {
        case 0:
            return EVP_aes_128_gcm();
        case 1:
            return EVP_aes_192_gcm();
        case 2:
            return EVP_aes_256_gcm();
        default:
            LogMsg(KA_LOG_ERROR, "Cipher algorithm is not supported.");
            return nullptr;
    }
}

// Returns 0 for an unsupported id, which CalcAuthData treats as a parameter error before
// allocating.
uint32_t GetAesAlgKeyLen(uint32_t encAlgId)
{
    if (encAlgId > 2) {
        LogMsg(KA_LOG_ERROR, "Cipher algorithm is not supported.");
        return 0;
    }
    return kAlgs[encAlgId].keyLen;
}

uint32_t GetHmacBufLen(uint32_t hmacAlgId)
{
    if (hmacAlgId > 2) {
        LogMsg(KA_LOG_ERROR, "Hmac algorithm is not supported.");
        return 0;
    }
    return kAlgs[hmacAlgId].hmacLen;
}

int Encrypt(int encAlgId, const ByteBuf *in, ByteBuf *out, const ByteBuf *key, ByteBuf *iv)
{
    if (!CheckCipherParams(in, out, key, iv)) {
        LogMsg(KA_LOG_ERROR, "Encryption param is invalid.");
        return KA_ERR_PARAM;
    }
    // Compared in two steps because in->len + KA_GCM_TAG_LEN could wrap for a huge input. The
    // first test also keeps the subtraction in the second from going below zero.
    if (out->len < in->len || out->len - in->len < KA_GCM_TAG_LEN) {
        LogMsg(KA_LOG_ERROR, "OutData is invalid.");
        LogMsg(KA_LOG_ERROR, "Encryption param is invalid.");
        return KA_ERR_PARAM;
    }
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) {
        LogMsg(KA_LOG_ERROR, "New ctx failed.");
        return kCtxNew;
    }
    int ret = InitCipherCtx(ctx, encAlgId, key, iv->data, iv->len, true);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Init cipher ctx failed.");
        EVP_CIPHER_CTX_free(ctx);
        return ret;
    }
    int n = 0;
    int fin = 0;
    if (EVP_EncryptUpdate(ctx, out->data, &n, in->data, static_cast<int>(in->len)) != 1) {
        LogMsg(KA_LOG_ERROR, "Encrypt data:update cipher failed.");
        ret = kEncryptStep;
    } else if (EVP_EncryptFinal_ex(ctx, out->data + n, &fin) != 1) {
        LogMsg(KA_LOG_ERROR, "Encrypt data: cipher final failed.");
        ret = kEncryptStep;
    } else if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, KA_GCM_TAG_LEN, out->data + n + fin) != 1) {
        LogMsg(KA_LOG_ERROR, "Encrypt data: cipher ctrl ctx failed.");
        ret = kEncryptStep;
    } else {
        out->len = static_cast<uint32_t>(n + fin) + KA_GCM_TAG_LEN;
    }
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Encrypt data failed.");
    }
    EVP_CIPHER_CTX_free(ctx);
    return ret;
}

// On success out holds a new buffer of in->len + KA_GCM_TAG_LEN bytes that the caller must free.
// An empty input passes the allocation, is then refused by Encrypt, and the buffer is released.
int EncryptWithUnAllocOutData(int encAlgId, const ByteBuf *in, ByteBuf *out, const ByteBuf *key, ByteBuf *iv)
{
    if (in == nullptr || out == nullptr || in->len > UINT32_MAX - KA_GCM_TAG_LEN ||
        !MallocBytes(out, in->len + KA_GCM_TAG_LEN)) {
        LogMsg(KA_LOG_ERROR, "Failed to allocate memory for enc output data.");
        return KA_ERR_ALLOC;
    }
    int ret = Encrypt(encAlgId, in, out, key, iv);
    if (ret != 0) {
        FreeBytes(out);
    }
    return ret;
}

int Decrypt(int encAlgId, const ByteBuf *in, ByteBuf *out, const ByteBuf *key, ByteBuf *iv)
{
    if (!CheckCipherParams(in, out, key, iv)) {
        LogMsg(KA_LOG_ERROR, "Decryption param is invalid.");
        return KA_ERR_PARAM;
    }
    if (in->len <= KA_GCM_TAG_LEN) {
        LogMsg(KA_LOG_ERROR, "In data is invalid.");
        return KA_ERR_PARAM;
    }
    uint32_t capacity = out->len;
    int ret = GcmDecryptData(encAlgId, in, out, key, iv, iv->len);
    // Only a tag mismatch is worth a second try, as a shorter IV cannot cure a bad key length or a
    // small output buffer. The retry uses the first KA_GCM_LEGACY_IV_LEN bytes of the same IV and
    // decrypts from the start again; its result is the one returned.
    if (ret == kTagMismatch && iv->len > KA_GCM_LEGACY_IV_LEN) {
        LogMsg(KA_LOG_WARN, "Decryption failed. Try an earlier version format.");
        out->len = capacity;
        ret = GcmDecryptData(encAlgId, in, out, key, iv, KA_GCM_LEGACY_IV_LEN);
    }
    return ret;
}

int DecryptWithUnAllocOutData(int encAlgId, const ByteBuf *in, ByteBuf *out, const ByteBuf *key, ByteBuf *iv)
{
    // At least one byte of cipher text must precede the tag, which also keeps the allocation size
    // below from being zero or wrapping.
    if (in == nullptr || out == nullptr || in->len < KA_GCM_TAG_LEN + 1) {
        LogMsg(KA_LOG_ERROR, "Failed to allocate memory for dec output data.");
        return KA_ERR_PARAM;
    }
    if (!MallocBytes(out, in->len - KA_GCM_TAG_LEN)) {
        LogMsg(KA_LOG_ERROR, "Failed to allocate memory for dec output data.");
        return KA_ERR_ALLOC;
    }
    int ret = Decrypt(encAlgId, in, out, key, iv);
    if (ret != 0) {
        // A failed decryption may have left unverified plain text in the buffer, hence the secure
        // variant here.
        SecureFreeBytes(out);
    }
    return ret;
}

// PBKDF2 turns the PSK into a 32-byte intermediate key. That key makes both tokens, an HMAC over
// randNum1 for the client and over randNum2 for the server, and is then the password of a second
// PBKDF2 that fills encKeyBlock. On failure the outputs may be partly written, so they are valid
// only when 0 is returned.
int GenTokenAndKey(CalParam *param, ByteBuf *clientToken, ByteBuf *serverToken, ByteBuf *encKeyBlock)
{
    const char *problem = nullptr;
    if (param == nullptr || !BufOk(param->randNum1) || !BufOk(param->randNum2) || param->negotInfo == nullptr) {
        problem = "CalParam is invalid.";
    } else if (param->randNum1->len < kSaltLen || param->randNum2->len < kSaltLen) {
        problem = "RandNum len invalid.";
    } else if (param->negotInfo->encAlgId > 2) {
        problem = "Encryption algorithm does not support.";
    } else if (param->negotInfo->hmacAlgId > 2) {
        problem = "Hmac algorithm does not support.";
    } else if (param->psk == nullptr) {
        problem = "Psk is invlaid.";
    }
    if (problem != nullptr) {
        LogMsg(KA_LOG_ERROR, "%s", problem);
        LogMsg(KA_LOG_ERROR, "RandNum is invalid.");
        LogMsg(KA_LOG_ERROR, "Check param is invalid when generate token and key.");
        return KA_ERR_PARAM;
    }
    if (!BufOk(clientToken) || !BufOk(serverToken) || !BufOk(encKeyBlock)) {
        LogMsg(KA_LOG_ERROR, "Check param is invalid when generate token and key.");
        return KA_ERR_PARAM;
    }
    const NegotInfo *info = param->negotInfo;
    uint32_t hmacLen = GetHmacBufLen(info->hmacAlgId);
    // For encAlgId 2 the block is 32 + 16 = 48 bytes, the same sum CalcAuthData allocates; the two
    // must change together.
    uint32_t blockLen = GetAesAlgKeyLen(info->encAlgId) + 16;
    if (clientToken->len < hmacLen || serverToken->len < hmacLen || encKeyBlock->len < blockLen) {
        LogMsg(KA_LOG_ERROR, "Check param is invalid when generate token and key.");
        return KA_ERR_PARAM;
    }
    unsigned char salt[kSaltLen];
    for (uint32_t i = 0; i < kSaltLen; ++i) {
        // XOR gives the same salt whichever number comes first, for example 0x5A ^ 0x0F = 0x55.
        // Only the first 16 bytes of each number enter the salt, while the tokens cover the
        // numbers in full.
        salt[i] = param->randNum1->data[i] ^ param->randNum2->data[i];
    }
    const EVP_MD *deriveMd = DigestAlgToOpensslMd(info->deriveHmacAlgId);
    const EVP_MD *tokenMd = DigestAlgToOpensslMd(info->hmacAlgId);
    unsigned char derived[kDerivedKeyLen];
    int ret = 0;
    // The PSK is read as a C string, so it ends at its first zero byte.
    if (!Pbkdf2(reinterpret_cast<const unsigned char *>(param->psk), strlen(param->psk), salt,
                info->deriveKeyIterNum, deriveMd, derived, kDerivedKeyLen)) {
        LogMsg(KA_LOG_ERROR, "Derive mk failed.");
        OPENSSL_cleanse(derived, sizeof(derived));
        return kDerive;
    }
    unsigned int n = 0;
    if (HMAC(tokenMd, derived, kDerivedKeyLen, param->randNum1->data, param->randNum1->len, clientToken->data, &n) ==
        nullptr) {
        LogMsg(KA_LOG_ERROR, "Compute clientToken failed.");
        // The comma expression below stores the client token's length before the second HMAC call
        // overwrites n.
        ret = kToken;
    } else if ((clientToken->len = n, HMAC(tokenMd, derived, kDerivedKeyLen, param->randNum2->data,
                                            param->randNum2->len, serverToken->data, &n)) == nullptr) {
        LogMsg(KA_LOG_ERROR, "Compute correctToKen failed.");
        ret = kToken;
    } else {
        serverToken->len = n;
        if (!Pbkdf2(derived, kDerivedKeyLen, salt, info->deriveKeyIterNum, deriveMd, encKeyBlock->data, blockLen)) {
            LogMsg(KA_LOG_ERROR, "Derive encKeyBlock failed.");
            ret = kDerive;
        } else {
            encKeyBlock->len = blockLen;
        }
    }
    // The intermediate key yields both the tokens and the key block, so it is wiped on success and
    // failure alike; the early return above does its own wipe.
    OPENSSL_cleanse(derived, sizeof(derived));
    return ret;
}

// On success the caller owns all three buffers. On failure none stays allocated: each step
// releases what the earlier ones obtained.
int CalcAuthData(CalParam *param, ByteBuf *clientToken, ByteBuf *serverToken, ByteBuf *encKeyBlock)
{
    if (param == nullptr || param->negotInfo == nullptr || clientToken == nullptr || serverToken == nullptr ||
        encKeyBlock == nullptr) {
        return KA_ERR_PARAM;
    }
    uint32_t hmacLen = GetHmacBufLen(param->negotInfo->hmacAlgId);
    uint32_t keyLen = GetAesAlgKeyLen(param->negotInfo->encAlgId);
    // A length of 0 means an unsupported id, already logged by the lookup.
    if (hmacLen == 0 || keyLen == 0) {
        return KA_ERR_PARAM;
    }
    if (!MallocBytes(clientToken, hmacLen)) {
        LogMsg(KA_LOG_ERROR, "Failed to allocate memory for client token.");
        return KA_ERR_ALLOC;
    }
    if (!MallocBytes(serverToken, hmacLen)) {
        LogMsg(KA_LOG_ERROR, "Failed to allocate memory for server token.");
        FreeBytes(clientToken);
        return KA_ERR_ALLOC;
    }
    if (!MallocBytes(encKeyBlock, keyLen + 16)) {
        LogMsg(KA_LOG_ERROR, "Failed to allocate memory for enc block.");
        FreeBytes(clientToken);
        FreeBytes(serverToken);
        return KA_ERR_ALLOC;
    }
    int ret = GenTokenAndKey(param, clientToken, serverToken, encKeyBlock);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Generate token and key failed.");
        FreeBytes(clientToken);
        FreeBytes(serverToken);
        // The key block may already hold derived key bytes, unlike the tokens, so it gets the
        // secure release.
        SecureFreeBytes(encKeyBlock);
    }
    return ret;
}

// Checks digests, then iteration count, then cipher, and returns the code of the first failure;
// with several bad fields only the earliest is reported.
int CheckNegotInfo(const NegotInfo *info)
{
    if (info == nullptr) {
        LogMsg(KA_LOG_ERROR, "The negot info is null.");
        return KA_ERR_PARAM;
    }
    if (info->deriveHmacAlgId > 2 || info->hmacAlgId > 2) {
        LogMsg(KA_LOG_ERROR,
               "Check negotInfo failed: the hmacAlgId is invalid (deriveHmacAlgId = %d, hmacAlgId = %d).",
               static_cast<int>(info->deriveHmacAlgId), static_cast<int>(info->hmacAlgId));
        return kDigestId;
    }
    if (info->deriveKeyIterNum < kMinIter || info->deriveKeyIterNum > kMaxIter) {
        LogMsg(KA_LOG_ERROR, "Check negotInfo failed: the deriveKeyIterNum is invalid (%u).", info->deriveKeyIterNum);
        return kIterations;
    }
    if (info->encAlgId > 2) {
        LogMsg(KA_LOG_ERROR, "Check negotInfo failed: the encAlgId is invalid (%d).", static_cast<int>(info->encAlgId));
        return kCipherId;
    }
    return 0;
}

}  // extern "C"
