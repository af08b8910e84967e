// What the certificate commands (tls-client, tls-cfs) share: the parsed
// command, the section's directories, owned OpenSSL objects and the
// certificate-directory helpers.
#ifndef KEYAGENT_CERTCMD_CERT_OP_H
#define KEYAGENT_CERTCMD_CERT_OP_H

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace keyagent::certcmd {

enum class CertCommand { kGetCsr, kSetCert, kCertInfo, kSetCrl };

// Subject fields of get-csr in the order the operator gives them.
enum SubjectField { kCountry, kProvince, kCity, kOrganisation, kUnit, kSubjectFields };

struct CertOpParam {
    CertCommand command = CertCommand::kCertInfo;
    bool cfs = false;  // tls-cfs: [SERVER_FOR_CFS]; tls-client: [CLIENT_FOR_KEYVAULT]
    std::string confPath;
    std::string confKsfPath;
    std::string backupKsfPath;
    uint32_t keyLen = 0;   // get-csr
    std::string digest;    // get-csr: sha256, sha384, sha512 (either case)
    std::array<std::string, kSubjectFields> subject;  // get-csr
    std::vector<std::string> certFiles;  // set-cert: service certificate first
    std::string crlFile;                 // set-crl
};

// The section's certificate directories and the agent's own key stores,
// taken from the verified configuration.
struct CertDirs {
    std::string main;
    std::string backup;
    std::string quillMain;
    std::string quillBackup;
};

template <auto Free>
struct OsslFree {
    template <typename T>
    void operator()(T *p) const
    {
        Free(p);
    }
};
using X509Ptr = std::unique_ptr<X509, OsslFree<X509_free>>;
using X509ReqPtr = std::unique_ptr<X509_REQ, OsslFree<X509_REQ_free>>;
using EvpKeyPtr = std::unique_ptr<EVP_PKEY, OsslFree<EVP_PKEY_free>>;
using X509StorePtr = std::unique_ptr<X509_STORE, OsslFree<X509_STORE_free>>;
using X509StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, OsslFree<X509_STORE_CTX_free>>;

constexpr int kCertUnreadable = 904;
constexpr int kExpired = 905;
constexpr int kCsrMismatch = 906;
constexpr int kChainRefused = 909;
constexpr int kBioFailed = 910;
constexpr int kPemRead = 911;
constexpr int kPemWrite = 912;
constexpr int kCommonName = 913;
constexpr int kStoreAddCert = 914;
constexpr int kStoreCtxInit = 915;
constexpr int kChainMissing = 916;
constexpr int kChainIndex = 917;
constexpr int kKeyEncoding = 918;
constexpr int kNoPublicKey = 919;
constexpr int kKeyTooShort = 920;
constexpr int kCaCertRefused = 921;
constexpr int kNoNotAfter = 922;
constexpr int kKeyMismatch = 933;
constexpr int kCrlNoNextUpdate = 935;

// The commands (cert_csr.cpp, cert_import.cpp, cert_query.cpp).
int CertOpGetCsr(const CertOpParam &param, const CertDirs &dirs);
int ImportCert(const CertOpParam &param, const CertDirs &dirs);
int QueryCert(const CertDirs &dirs);
int ImportCrl(const CertOpParam &param, const CertDirs &dirs);

// Certificate directories (cert_dir.cpp).
std::string JoinPath(const std::string &dir, const char *name);
// Names the directory itself uses; an imported chain file never takes one.
bool IsReservedCertDirName(const std::string &name);
// The certificate-related files of `to` become those of `from`, swapped in
// whole; a failure leaves `to` as it was.
int ReplaceCertFiles(const std::string &from, const std::string &to);
// The staging directory "tmp" of get-csr in a certificate directory.
std::string CertTmpPath(const std::string &certDir);
// Emptied and made again (0700).
int PrepareCertTmpPath(const std::string &certDir);
// Moves the staged files into the directory and removes "tmp".
int CleanCertTmpPath(const std::string &certDir);
// The staged copy of a file when "tmp" holds one, else the directory's own.
std::string StagedOrOwnFile(const std::string &certDir, const char *name);
int WriteX509ToFile(const std::string &path, X509 *cert);
int WriteX509ReqToFile(const std::string &path, X509_REQ *req);
int GetCertCommonName(X509 *cert, std::string *cn);
int GetNameCommonName(const X509_NAME *name, std::string *cn);

// Public keys compared as DER SubjectPublicKeyInfo (cert_pubkey.cpp).
constexpr size_t kPubKeyDerMax = 1088;
int RsaKeyToBytes(EVP_PKEY *key, std::array<unsigned char, kPubKeyDerMax> *out, int *len);
bool ComparePubKeys(EVP_PKEY *a, EVP_PKEY *b);

// The chain of an imported certificate (cert_chain.cpp).
// The store outlives the context that verified against it.
struct VerifiedChain {
    X509StorePtr store;
    X509StoreCtxPtr ctx;
};
int VerifyCertChain(X509 *serviceCert, const std::vector<std::string> &caFiles, VerifiedChain *verified);
int SaveServiceCertChain(X509 *serviceCert, const CertOpParam &param, const std::string &certDir,
                         X509_STORE_CTX *verified);

}  // namespace keyagent::certcmd

#endif
