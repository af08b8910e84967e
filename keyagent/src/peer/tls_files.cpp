// Loading certificates, CRLs, CA files and private keys into OpenSSL.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include "keyagent/ka_file.h"
#include "keyagent/ka_log.h"
#include "keyagent/ka_peer.h"

namespace {

// Reads PEM certificates, CRLs and private keys with OpenSSL and adds a CA file or a CRL to an
// SSL_CTX. GetCert and GetCrl share one sequence of open, size check, parse and close.
// LoadVerifyCaCert puts the certificate through the algorithm policy before the context gets the
// file, and LoadCrlFile turns on revocation checking once a list is in the store. Success is 0,
// and parsed objects handed out belong to the caller.
constexpr int kCrlMissing = 174;
constexpr int kBioWrite = 310;
constexpr int kBioNew = 910;
constexpr int kPemParse = 911;
constexpr int kCrlLoad = 931;
constexpr int kCaLoad = 938;

// The reader is the one step that differs between certificate and CRL. If the size check fails,
// *out keeps its old value, so callers must go by the return code.
template <typename T, typename Reader>
int ReadPem(const char *path, T **out, Reader read)
{
    if (path == nullptr || out == nullptr) {
        return KA_ERR_PARAM;
    }
    FILE *f = FopenWrapper(path, "r");
    if (f == nullptr) {
        return KA_ERR_OPEN;
    }
    int ret = CheckFileSize(path, KA_PEM_FILE_MAX);
    if (ret == 0) {
        *out = read(f);
        if (*out == nullptr) {
            ret = kPemParse;
        }
    }
    CloseFile(&f);
    return ret;
}

}  // namespace

extern "C" {

int GetCert(const char *path, X509 **cert)
{
    return ReadPem(path, cert, [](FILE *f) { return PEM_read_X509(f, nullptr, nullptr, nullptr); });
}

int GetCrl(const char *path, X509_CRL **crl)
{
    return ReadPem(path, crl, [](FILE *f) { return PEM_read_X509_CRL(f, nullptr, nullptr, nullptr); });
}

int CovertPriKeyToEvpKey(const ByteBuf *pem, EVP_PKEY **key)
{
    if (pem == nullptr || pem->data == nullptr || key == nullptr) {
        return KA_ERR_PARAM;
    }
    BIO *bio = BIO_new(BIO_s_mem());
    if (bio == nullptr) {
        LogMsg(KA_LOG_ERROR, "Failed to init bio.");
        return kBioNew;
    }
    int ret = 0;
    // A count of 0 is a failure too, so an empty buffer does not reach the parser.
    if (BIO_write(bio, pem->data, static_cast<int>(pem->len)) <= 0) {
        LogMsg(KA_LOG_ERROR, "Failed to write priKey to bio.");
        ret = kBioWrite;
    } else {
        // An empty passphrase callback: an encrypted key is refused, never
        // prompted for on a terminal.
        *key = PEM_read_bio_PrivateKey(bio, nullptr, [](char *, int, int, void *) { return 0; }, nullptr);
        if (*key == nullptr) {
            LogMsg(KA_LOG_ERROR, "Failed to read priKey.");
            ret = kPemParse;
        }
    }
    // The parsed key does not depend on the BIO, so it stays valid for the caller.
    BIO_free(bio);
    return ret;
}

int LoadVerifyCaCert(SSL_CTX *ctx, const char *caPath)
{
    X509 *ca = nullptr;
    int ret = GetCert(caPath, &ca);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Get ca cert from file failed, ret = %d.", ret);
        return kCaLoad;
    }
    // This object serves the policy check alone and is freed right after it, because the context
    // reads the file again by itself.
    ret = KeyGuardCheckCertAlg(ca);
    X509_free(ca);
    if (ret != 0) {
        return ret;
    }
    if (SSL_CTX_load_verify_locations(ctx, caPath, nullptr) != 1) {
        LogMsg(KA_LOG_ERROR, "Load ca cert failed");
        return kCaLoad;
    }
    return 0;
}

int LoadCrlFile(SSL_CTX *ctx, const char *crlPath)
{
    // Having no path at all counts as success and leaves the store's flags as they were.
    if (crlPath == nullptr) {
        LogMsg(KA_LOG_WARN, "Crl path is not exist.");
        return 0;
    }
    struct stat st {};
    // lstat looks at the link itself, so a link with a missing target does not get this code but
    // goes on to the path check.
    if (lstat(crlPath, &st) != 0 && errno == ENOENT) {
        LogMsg(KA_LOG_WARN, "Crl is not exist, errno = %d.", errno);
        return kCrlMissing;
    }
    if (!IsPathValid(crlPath, KA_PATH_FILE, KA_PATH_MUST_EXIST)) {
        LogMsg(KA_LOG_ERROR, "Crl path is invalid.");
        return KA_ERR_PARAM;
    }
    int ret = CheckFileSize(crlPath, KA_PEM_FILE_MAX);
    if (ret != 0) {
        return ret;
    }
    X509_STORE *store = SSL_CTX_get_cert_store(ctx);
    // The store owns the lookup, so it is not freed here.
    X509_LOOKUP *lookup = store == nullptr ? nullptr : X509_STORE_add_lookup(store, X509_LOOKUP_file());
    if (lookup == nullptr) {
        LogMsg(KA_LOG_ERROR, "X509 store add lookup failed.");
        return kCrlLoad;
    }
    // The result is the number of lists loaded, so 0 means failure.
    if (X509_load_crl_file(lookup, crlPath, X509_FILETYPE_PEM) <= 0) {
        LogMsg(KA_LOG_ERROR, "X509 load crl file failed.");
        return kCrlLoad;
    }
    // Set last, after a list is loaded. CRL_CHECK alone covers the leaf certificate; CRL_CHECK_ALL
    // extends the check to the whole chain.
    if (X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL) != 1) {
        LogMsg(KA_LOG_ERROR, "Set x509 flags failed when load crl.");
        return kCrlLoad;
    }
    return 0;
}

}  // extern "C"
