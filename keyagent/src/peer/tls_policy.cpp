// The allowed TLS 1.3 cipher suites and the certificate algorithm policy.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "keyagent/ka_log.h"
#include "keyagent/ka_peer.h"

namespace {

// Decides which TLS 1.3 cipher suites and certificate algorithms are accepted and which
// verification errors are tolerated. Both suite checks require the exact version text and then
// share SplitCipherSuites; they differ in the name table and in whether a refusal is also printed
// on the console. KeyGuardCheckCertAlg tests version, key length and hash in turn and returns the
// code of the first rule broken. VerifyCallback is handed OpenSSL's own verdict during chain
// verification and may overrule it. No state is kept between calls.
constexpr const char *kStandardSuites[] = {"TLS_AES_128_GCM_SHA256", "TLS_AES_256_GCM_SHA384",
                                           "TLS_CHACHA20_POLY1305_SHA256"};
constexpr const char *kTaSuites[] = {"TLS1-3-AES-128-GCM-SHA256", "TLS1-3-AES-256-GCM-SHA384",
                                     "TLS1-3-CHACHA20-POLY1305-SHA256"};
// SplitCipherSuites loops over exactly three names, so adding a suite means changing its bound and
// these checks together.
static_assert(sizeof(kStandardSuites) / sizeof(kStandardSuites[0]) == 3);
static_assert(sizeof(kTaSuites) / sizeof(kTaSuites[0]) == 3);

constexpr int kCertUnreadable = 700;
constexpr int kCertVersion = 900;
constexpr int kCertKeyLength = 901;
constexpr int kCertSignature = 902;
constexpr int kCertHash = 903;
constexpr int kListCopy = 76;

int SplitCipherSuites(const char *list, const char *const allowed[3], bool printToConsole)
{
    // strtok_r writes terminators into its input, so it has to work on a copy of the const list.
    char *copy = strdup(list);
    if (copy == nullptr) {
        LogMsg(KA_LOG_ERROR, "Copy cipherSuites failed.");
        return kListCopy;
    }
    int ret = 0;
    char *save = nullptr;
    // strtok_r skips empty pieces, so a doubled colon between two suites has no effect.
    for (char *piece = strtok_r(copy, ":", &save); piece != nullptr; piece = strtok_r(nullptr, ":", &save)) {
        bool known = false;
        for (int i = 0; i < 3; ++i) {
            // The whole name must match, including case.
            known = known || strcmp(piece, allowed[i]) == 0;
        }
        if (!known) {
            LogMsg(KA_LOG_ERROR, "Not recommended or unsupported cipher suites exist!");
            if (printToConsole) {
                printf("ERROR: Not recommended or unsupported cipher suites exist!\n");
            }
            // Leaves the loop instead of returning, so that the copy is still freed.
            ret = KA_ERR_PARAM;
            break;
        }
    }
    free(copy);
    return ret;
}

bool ContainsNoCase(const char *text, const char *word)
{
    return strcasestr(text, word) != nullptr;
}

}  // namespace

extern "C" {

int CipherSuitesCheck(const char *tlsVersion, const char *cipherSuites)
{
    if (tlsVersion == nullptr || cipherSuites == nullptr) {
        LogMsg(KA_LOG_ERROR, "TlsVersion or cipherSuites is null.");
        return KA_ERR_PARAM;
    }
    if (strcmp(tlsVersion, "TLSv1.3") != 0) {
        LogMsg(KA_LOG_ERROR, "Only TLSv1.3 is supported.");
        return KA_ERR_PARAM;
    }
    return SplitCipherSuites(cipherSuites, kStandardSuites, false);
}

int CipherSuitesModifyCheck(const char *tlsVersion, const char *cipherSuites, bool taNames)
{
    if (tlsVersion == nullptr || cipherSuites == nullptr) {
        LogMsg(KA_LOG_ERROR, "tlsVersion or cipherSuites is null.");
        return KA_ERR_PARAM;
    }
    if (strcmp(tlsVersion, "TLSv1.3") != 0) {
        LogMsg(KA_LOG_ERROR, "Only TLSv1.3 is supported.");
        return KA_ERR_PARAM;
    }
    // The two tables spell the same suites differently, so a name that fits one is refused when
    // the other is chosen.
    return SplitCipherSuites(cipherSuites, taNames ? kTaSuites : kStandardSuites, true);
}

int KeyGuardCheckCertAlg(X509 *cert)
{
    if (cert == nullptr) {
        LogMsg(KA_LOG_ERROR, "X509 is NULL");
        return kCertUnreadable;
    }
    int nid = X509_get_signature_nid(cert);
    if (nid == NID_undef) {
        LogMsg(KA_LOG_ERROR, "The Signature Algorithm NID of cert is Invalid.");
        return kCertUnreadable;
    }
    const char *name = OBJ_nid2ln(nid);
    if (name == nullptr) {
        LogMsg(KA_LOG_ERROR, "Get Signature Algorithm failed!");
        return kCertUnreadable;
    }
    // The get0 form lends the key out; it belongs to the certificate and must not be freed here.
    EVP_PKEY *key = X509_get0_pubkey(cert);
    if (key == nullptr) {
        LogMsg(KA_LOG_ERROR, "Get EVP_PKEY failed!");
        return kCertUnreadable;
    }
    int bits = EVP_PKEY_get_bits(key);
    // X.509 stores the version counting from zero: version 3 is stored as 2, hence the added 1.
    long version = X509_get_version(cert) + 1;
    if (version < 3) {
        LogMsg(KA_LOG_ERROR, "Check cert version is too early, version is V%ld.", version);
        return kCertVersion;
    }
    // OpenSSL's names vary in case, as in ecdsa-with-SHA256 and sha256WithRSAEncryption, so the
    // search ignores it.
    if (ContainsNoCase(name, "ECDSA")) {
        if (bits < 256) {
            LogMsg(KA_LOG_ERROR, "The key length of the ECDSA algorithm in cert is [%d], which is risky.", bits);
            return kCertKeyLength;
        }
    } else if (ContainsNoCase(name, "RSA")) {
        // The smallest RSA key accepted has 3072 bits.
        if (bits <= 3071) {
            LogMsg(KA_LOG_ERROR, "The key length of the RSA algorithm in cert is [%d], which is risky.", bits);
            return kCertKeyLength;
        }
    } else {
        LogMsg(KA_LOG_ERROR, "The signature algorithm of the cert is not ECDSA or RSA.");
        return kCertSignature;
    }
    const char *sha = strcasestr(name, "sha");
    // A name without a hash in it, such as rsassaPss, ends here.
    if (sha == nullptr) {
        LogMsg(KA_LOG_ERROR, "The hash algorithm of the cert is invalid.");
        return kCertHash;
    }
    int level = 0;
    // Skips the letters sha and reads the digits that follow: sha256WithRSAEncryption gives 256,
    // ecdsa-with-SHA1 gives 1.
    if (sscanf(sha + 3, "%d", &level) != 1) {
        LogMsg(KA_LOG_ERROR, "Failed to invoke sscanf.");
        return kCertHash;
    }
    // Levels 256, 384 and 512 pass, while 1 and 224 fall through to the refusal.
    if (level > 255) {
        return 0;
    }
    LogMsg(KA_LOG_ERROR, "The hash algorithm level of the cert is[%d], less than sha256, which is risky.", level);
    return kCertHash;
}

// Returning 1 makes OpenSSL carry on as if the check had passed. That happens for an issuer
// without a list in the store and for a list whose start date lies ahead; other errors keep the
// failing verdict and end the verification.
int VerifyCallback(int preverifyOk, X509_STORE_CTX *store)
{
    if (preverifyOk == 1) {
        return 1;
    }
    int err = X509_STORE_CTX_get_error(store);
    if (err == X509_V_ERR_UNABLE_TO_GET_CRL || err == X509_V_ERR_CRL_NOT_YET_VALID) {
        LogMsg(KA_LOG_WARN, "Verify cert failed but ignored: %d", err);
        return 1;
    }
    LogMsg(KA_LOG_ERROR, "Verify cert failed error: %s", X509_verify_cert_error_string(err));
    return preverifyOk;
}

}  // extern "C"
