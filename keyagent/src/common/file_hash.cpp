// Digests of files (SHA-256, SHA-384, SHA-512).
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include <openssl/evp.h>

#include "keyagent/ka_file.h"
#include "keyagent/ka_log.h"

namespace {

// The limit is inclusive: a file of exactly 2147483648 bytes (2 GiB) is still hashed, one byte
// more is refused.
constexpr long long kMaxHashedFile = 2147483648LL;
constexpr size_t kHashBlock = 1024;

// The result points to an object owned by OpenSSL, so it is not freed. nullptr stands for a hash
// type outside the three cases.
const EVP_MD *DigestOf(int hashType)
{
    switch (hashType) {
        case KA_HASH_SHA256:
            return EVP_sha256();
        case KA_HASH_SHA384:
            return EVP_sha384();
        case KA_HASH_SHA512:
            return EVP_sha512();
        default:
            return nullptr;
    }
}

// Fills digest only on success, and the caller then owns digest->data. The old pointer in digest
// is overwritten, not released, so pass an empty one.
bool HashStream(FILE *f, const EVP_MD *md, ByteBuf *digest)
{
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    if (ctx == nullptr) {
        LogMsg(KA_LOG_ERROR, "Failed to allocates and returns a digest context.\n");
        return false;
    }
    bool ok = false;
    void *out = nullptr;
    // The loop body runs once; break serves as the jump to the single place that frees ctx.
    do {
        if (EVP_DigestInit_ex(ctx, md, nullptr) != 1) {
            LogMsg(KA_LOG_ERROR, "EVP_DigestInit_ex failed.");
            break;
        }
        if (!MemAllocate(&out, EVP_MAX_MD_SIZE, 0)) {
            LogMsg(KA_LOG_ERROR, "Failed to allocate memory for file hash.\n");
            break;
        }
        unsigned char block[kHashBlock];
        bool fed = true;
        size_t n;
        while ((n = fread(block, 1, sizeof(block), f)) > 0) {
            if (EVP_DigestUpdate(ctx, block, n) != 1) {
                LogMsg(KA_LOG_ERROR, "Failed to compute file hash\n");
                fed = false;
                break;
            }
        }
        // fread returns 0 both at the end of the file and on a read error. Without this test a
        // half-read file would yield a digest that looks valid.
        if (fed && ferror(f) != 0) {
            LogMsg(KA_LOG_ERROR, "Failed to read file\n");
            fed = false;
        }
        unsigned int len = 0;
        if (!fed) {
            FreePtr(&out);
            break;
        }
        if (EVP_DigestFinal_ex(ctx, static_cast<unsigned char *>(out), &len) != 1) {
            LogMsg(KA_LOG_ERROR, "Failed to retrieves the digest value from ctx and places it in md.");
            FreePtr(&out);
            break;
        }
        // Ownership of the buffer moves to the caller here. It has room for EVP_MAX_MD_SIZE bytes,
        // while len is the real digest length, 32 for SHA-256.
        digest->data = static_cast<unsigned char *>(out);
        digest->len = len;
        ok = true;
    } while (false);
    EVP_MD_CTX_free(ctx);
    return ok;
}

}  // namespace

extern "C" {

bool ComputeFileHashWithoutRealPath(int hashType, const char *path, ByteBuf *digest)
{
    if (path == nullptr || digest == nullptr) {
        return false;
    }
    FILE *f = fopen(path, "rbe");
    if (f == nullptr) {
        LogMsg(KA_LOG_ERROR, "Error opening file for hash verification.");
        return false;
    }
    bool ok = false;
    struct stat st {};
    // The size is taken from the open stream, so it belongs to the very file that is read below.
    // An empty file is an error, not the digest of no data.
    if (fstat(fileno(f), &st) != 0) {
        LogMsg(KA_LOG_ERROR, "Failed to stat file, errno = %d.", errno);
    } else if (st.st_size <= 0 || st.st_size > kMaxHashedFile) {
        LogMsg(KA_LOG_ERROR, "The length of file is 0 or exceeds the maximum value.");
    } else if (const EVP_MD *md = DigestOf(hashType); md == nullptr) {
        LogMsg(KA_LOG_ERROR, "Hash algorithm is not supported.\n");
    } else {
        ok = HashStream(f, md, digest);
    }
    fclose(f);
    return ok;
}

// Checks the path, resolves it to an absolute one and hashes that. Callers of
// ComputeFileHashWithoutRealPath skip both steps.
bool ComputeFileHash(int hashType, const char *path, ByteBuf *digest)
{
    if (!IsPathValid(path, KA_PATH_FILE, KA_PATH_MUST_EXIST)) {
        LogMsg(KA_LOG_ERROR, "The file path used to calculate the hmac value is invalid.");
        return false;
    }
    char real[PATH_MAX + 1] = {0};
    if (realpath(path, real) == nullptr) {
        LogMsg(KA_LOG_ERROR, "Realpath file path failed. errno = %d", errno);
        return false;
    }
    return ComputeFileHashWithoutRealPath(hashType, real, digest);
}

}  // extern "C"
