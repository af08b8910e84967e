// Public keys compared by their DER SubjectPublicKeyInfo in fixed buffers;
// a key whose encoding does not fit is refused before anything is written.
#include <array>
#include <cstring>

#include <openssl/x509.h>

#include "certcmd/cert_op.h"
#include "keyagent/ka_log.h"

namespace keyagent::certcmd {

// Encodes each key into a zeroed stack buffer and calls two keys equal only when length and bytes
// both agree; a null or unencodable key makes the comparison false, so two null keys do not match.
int RsaKeyToBytes(EVP_PKEY *key, std::array<unsigned char, kPubKeyDerMax> *out, int *len)
{
    int need = key == nullptr ? -1 : i2d_PUBKEY(key, nullptr);
    if (need <= 0) {
        LogMsg(KA_LOG_ERROR, "Get rsa keyLen failed.");
        return kKeyEncoding;
    }
    // An RSA key of 8192 bits with exponent 65537 encodes to 1062 bytes and fits into the 1088.
    if (static_cast<size_t>(need) > out->size()) {
        LogMsg(KA_LOG_ERROR, "The encoded public key needs %d bytes, more than %zu.", need, out->size());
        return kKeyEncoding;
    }
    // i2d_PUBKEY moves the pointer it is given past the output, so a separate cursor is passed.
    unsigned char *cursor = out->data();
    if (i2d_PUBKEY(key, &cursor) != need) {
        LogMsg(KA_LOG_ERROR, "Covert rsa key to bytes failed.");
        return kKeyEncoding;
    }
    *len = need;
    return 0;
}

bool ComparePubKeys(EVP_PKEY *a, EVP_PKEY *b)
{
    std::array<unsigned char, kPubKeyDerMax> bytesA{};
    std::array<unsigned char, kPubKeyDerMax> bytesB{};
    int lenA = 0;
    int lenB = 0;
    if (RsaKeyToBytes(a, &bytesA, &lenA) != 0) {
        LogMsg(KA_LOG_ERROR, "Covert pubKey1 to byte failed.");
        return false;
    }
    if (RsaKeyToBytes(b, &bytesB, &lenB) != 0) {
        LogMsg(KA_LOG_ERROR, "Covert pubKey2 to byte failed.");
        return false;
    }
    return lenA == lenB && memcmp(bytesA.data(), bytesB.data(), static_cast<size_t>(lenA)) == 0;
}

}  // namespace keyagent::certcmd
