// get-csr: a new RSA key pair, its private key encrypted under a new key
// store pair, and the signing request, all staged in "tmp" until a
// certificate is imported.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "certcmd/cert_op.h"
#include "daemon/report.h"
#include "keyagent/ka_file.h"
#include "keyagent/ka_log.h"
#include "keyagent/ka_peer.h"
#include "keyagent/ka_quill.h"
#include "keyvault/kv_cert_files.h"

namespace keyagent::certcmd {
namespace {

// Creates an RSA key pair and a signing request for it, and leaves both in the staging directory
// with the private key encrypted. CertOpGetCsr first derives the common name, then GenerateRsaKey
// makes the key, renews the staging directory and stores the encrypted key there, and finally
// FormatCsr signs the request with the key still held in memory. The plain PEM passes from
// PrivateKeyPem to EncryptPriKey, which wipes it. EncryptPriKey also opens and closes the key
// management component, whose state is shared by the whole process.
constexpr uint32_t kCommonNameBytes = 16;
constexpr uint32_t kEncryptAlgorithm = 9;
// 2 MiB, or 2097152 bytes, which keeps the casts of the pending size to uint32_t and int in
// PrivateKeyPem free of overflow.
constexpr size_t kPemMax = 2 * 1024 * 1024;
constexpr mode_t kPriKeyMode = 0400;
constexpr int kCsrStageFailed = 1;

using BioPtr = std::unique_ptr<BIO, OsslFree<BIO_free>>;

// The common name ties the request to the agent program: the first half of
// the SHA-256 of the running executable.
int CommonNameOfProgram(std::string *cn)
{
    // readlink writes no terminating NUL. The zeroed buffer is one byte longer than the length
    // passed to it, so even a path of PATH_MAX bytes ends in a NUL.
    char exe[PATH_MAX + 1] = {0};
    ssize_t n = readlink("/proc/self/exe", exe, PATH_MAX);
    ByteBuf digest{nullptr, 0};
    if (n <= 0 || !ComputeFileHash(KA_HASH_SHA256, exe, &digest)) {
        OpLogAndPrint(KA_LOG_ERROR, "CertOperation: Failed to compute hash for commonName.");
        return KA_ERR_GENERIC;
    }
    char *hex = nullptr;
    // The length is tested before 16 bytes are read from the digest. Those 16 bytes make 32 hex
    // digits, the same count that set-cert compares between certificate and request.
    int ret = digest.len < kCommonNameBytes ? KA_ERR_PARAM : Byte2Hex(digest.data, kCommonNameBytes, &hex);
    FreeBytes(&digest);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Failed to convert hash byte array to hex commonName str.");
        return KA_ERR_GENERIC;
    }
    *cn = hex;
    free(hex);
    return 0;
}

// The unencrypted PEM (PKCS#8) of the key; the BIO wipes its memory.
int PrivateKeyPem(EVP_PKEY *key, ByteBuf *pem)
{
    BioPtr bio(BIO_new(BIO_s_secmem()));
    if (bio == nullptr) {
        LogMsg(KA_LOG_ERROR, "Failed to new bio when generate cert priKey.");
        return KA_ERR_GENERIC;
    }
    if (PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        LogMsg(KA_LOG_ERROR, "Read rsaKey to bio failed when gen PriKeyFile, ret = %d.", 0);
        return KA_ERR_GENERIC;
    }
    size_t pending = BIO_ctrl_pending(bio.get());
    // Zero means that nothing was written to the BIO, and the upper limit has to hold before the
    // size is narrowed below.
    if (pending == 0 || pending > kPemMax) {
        LogMsg(KA_LOG_ERROR, "Get pending failed while getting pk from rsa key.");
        return KA_ERR_GENERIC;
    }
    if (!MallocBytes(pem, static_cast<uint32_t>(pending))) {
        LogMsg(KA_LOG_ERROR, "Malloc for priKey failed when gen PriKeyFile.");
        return KA_ERR_GENERIC;
    }
    // A short read counts as a failure, and the part already copied is wiped because it is key
    // material. On success the caller owns the buffer and has to see that it is wiped.
    if (BIO_read(bio.get(), pem->data, static_cast<int>(pending)) != static_cast<int>(pending)) {
        LogMsg(KA_LOG_ERROR, "Read priKey from bio failed when gen PriKeyFile.");
        SecureFreeBytes(pem);
        return KA_ERR_GENERIC;
    }
    return 0;
}

// Encrypted under a new key store pair in "tmp", which leaves with it.
int EncryptPriKey(const std::string &tmp, ByteBuf *pem, ByteBuf *cipher)
{
    std::string mainKsf = JoinPath(tmp, KV_KSF_MAIN_FILE);
    std::string backupKsf = JoinPath(tmp, KV_KSF_BACKUP_FILE);
    KsfPaths paths = {mainKsf.c_str(), backupKsf.c_str(), 0};
    // The calls depend on each other: the component has to be open before a master key is created
    // for the domain, and that key has to exist before data is encrypted under it. The first
    // failure skips the rest and its code stays in ret.
    int ret = InitQuill(&paths);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Quill init failed when enc priKey, QuillError = %lu.\n", static_cast<unsigned long>(ret));
    } else if ((ret = CreateMkForDomain(KV_PRI_KEY_DOMAIN)) != 0) {
        LogMsg(KA_LOG_ERROR, "Create mk to enc priKey failed.");
    } else if ((ret = QuillEncryptData(KV_PRI_KEY_DOMAIN, kEncryptAlgorithm, pem, cipher)) != 0) {
        LogMsg(KA_LOG_ERROR, "Encrypt data failed when enc priKey, Quill errorCode = %lu.",
               static_cast<unsigned long>(ret));
    }
    UnInitQuill();
    // The component's process lock file; nobody else shares this new pair.
    unlink((mainKsf + ".lock").c_str());
    // The plain key is wiped here after success and failure alike, so the caller must not use or
    // wipe pem after this call.
    SecureFreeBytes(pem);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Encrypt priKey failed.");
    }
    return ret;
}

// Writes the encrypted key and then makes the file readable by its owner alone.
int WritePriKeyFile(const std::string &tmp, const ByteBuf &cipher)
{
    std::string path = JoinPath(tmp, KV_PRI_KEY_FILE);
    int fd = -1;
    FILE *f = CreateFile(path.c_str(), &fd);
    // The order matters: fflush brings out write errors that stdio buffering would hide until the
    // file is closed, and the mode is changed after the data is written. fchmod works on the open
    // descriptor, so it reaches the file just written even if the path has changed meanwhile.
    int ret = 0;
    if (f == nullptr) {
        ret = KA_ERR_OPEN;
    } else if (fwrite(cipher.data, 1, cipher.len, f) != cipher.len || fflush(f) != 0) {
        LogMsg(KA_LOG_ERROR, "Failed to write to the priKeyFile, errno = %d.", errno);
        ret = KA_ERR_WRITE;
    } else if (fchmod(fd, kPriKeyMode) != 0) {
        LogMsg(KA_LOG_INFO, "Chmod priKeyFile fail, errno = %d", errno);
        ret = KA_ERR_CHMOD;
    }
    CloseFile(&f);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Write PriKey file failed.");
    }
    return ret;
}

// Steps 2 to 5: key pair, staging directory, encrypted private key.
int GenerateRsaKey(const CertOpParam &param, const std::string &certDir, EvpKeyPtr *key)
{
    // The key stays in memory for the caller, which signs the request with it, so the file written
    // below is not read back.
    key->reset(EVP_RSA_gen(param.keyLen));
    if (*key == nullptr) {
        LogMsg(KA_LOG_ERROR, "New BN failed.");
        return KA_ERR_GENERIC;
    }
    ByteBuf pem{nullptr, 0};
    int ret = PrivateKeyPem(key->get(), &pem);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Get priKey from rsaKey failed, ret = %d.", ret);
        return ret;
    }
    // The old staging directory is replaced after the new key and its PEM exist, so a failure up
    // to here leaves an earlier request in place. On this path EncryptPriKey has not run, so the
    // PEM has to be wiped here.
    if (PrepareCertTmpPath(certDir) != 0) {
        LogMsg(KA_LOG_ERROR, "Check TmpPath failed.");
        SecureFreeBytes(&pem);
        return kCsrStageFailed;
    }
    std::string tmp = CertTmpPath(certDir);
    ByteBuf cipher{nullptr, 0};
    if ((ret = EncryptPriKey(tmp, &pem, &cipher)) == 0) {
        ret = WritePriKeyFile(tmp, cipher);
    }
    // This buffer holds ciphertext, so it is released without the wiping that the PEM gets.
    FreeBytes(&cipher);
    return ret;
}

// The match is exact: "sha256" and "SHA256" select SHA-256, while every value not listed, "Sha256"
// among them, gets SHA-512.
const EVP_MD *SignDigest(const std::string &digest)
{
    if (digest == "sha256" || digest == "SHA256") {
        return EVP_sha256();
    }
    if (digest == "sha384" || digest == "SHA384") {
        return EVP_sha384();
    }
    return EVP_sha512();
}

// Pairs the short name of a subject field with the position of its value in param.subject.
struct SubjectEntry {
    const char *field;
    int index;
};

// The request's subject order.
constexpr SubjectEntry kSubjectOrder[] = {
    {"OU", kUnit}, {"L", kCity}, {"ST", kProvince}, {"O", kOrganisation}, {"C", kCountry},
};

// The entry is appended at the end of the name, so the order of the calls is the order in the
// request. OpenSSL applies its own length limits per field: a country "C" that is not two
// characters long fails here.
int AddSubjectEntry(X509_NAME *name, const char *field, const std::string &value)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(value.c_str());
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC, bytes, static_cast<int>(value.size()), -1, 0) == 1
               ? 0
               : KA_ERR_GENERIC;
}

// Fills in version, subject and public key, then signs. The signature covers the other parts, so
// nothing may be changed in the request after X509_REQ_sign.
int FormatCsr(const CertOpParam &param, const std::string &cn, EVP_PKEY *key, X509ReqPtr *req)
{
    req->reset(X509_REQ_new());
    if (*req == nullptr) {
        LogMsg(KA_LOG_ERROR, "Creat x509Req failed.");
        return KA_ERR_GENERIC;
    }
    if (X509_REQ_set_version(req->get(), X509_REQ_VERSION_1) != 1) {
        LogMsg(KA_LOG_ERROR, "X509_REQ set version failed.");
        return KA_ERR_GENERIC;
    }
    // This is the request's own name object. Entries added to it change the request directly, and
    // it must not be freed.
    X509_NAME *name = X509_REQ_get_subject_name(req->get());
    if (name == nullptr) {
        LogMsg(KA_LOG_ERROR, "Get cert subject name failed when format csrReq.");
        LogMsg(KA_LOG_ERROR, "Set cert UserInfo failed.");
        return KA_ERR_GENERIC;
    }
    if (AddSubjectEntry(name, "CN", cn) != 0) {
        LogMsg(KA_LOG_ERROR, "X509_NAME add entry by txt CN failed.");
        LogMsg(KA_LOG_ERROR, "Set cert UserInfo failed.");
        return KA_ERR_GENERIC;
    }
    for (const SubjectEntry &e : kSubjectOrder) {
        if (AddSubjectEntry(name, e.field, param.subject[e.index]) != 0) {
            LogMsg(KA_LOG_ERROR, "X509_NAME add entry by txt %s failed.", e.field);
            LogMsg(KA_LOG_ERROR, "Set cert UserInfo failed.");
            return KA_ERR_GENERIC;
        }
    }
    if (X509_REQ_set_pubkey(req->get(), key) != 1) {
        LogMsg(KA_LOG_ERROR, "X509_REQ set pubkey failed.");
        return KA_ERR_GENERIC;
    }
    // On success the result is the size of the signature in bytes, 384 for a 3072-bit key, so
    // success is any value above zero and not 1 as in the calls before.
    if (X509_REQ_sign(req->get(), key, SignDigest(param.digest)) <= 0) {
        LogMsg(KA_LOG_ERROR, "X509_REQ sign failed.");
        return KA_ERR_GENERIC;
    }
    return 0;
}

// Reports the failure to the operator and hands the same code back, so that callers can return it
// in one statement.
int CsrFailed(int ret)
{
    OpLogAndPrint(KA_LOG_ERROR, "CertOperation: Generate csr file failed, errorcode = %d.", ret);
    return ret;
}

}  // namespace

// The common name comes first because it needs no key and changes nothing on disk. Its failure is
// already reported by CommonNameOfProgram, which is why that path does not go through CsrFailed.
int CertOpGetCsr(const CertOpParam &param, const CertDirs &dirs)
{
    std::string cn;
    if (CommonNameOfProgram(&cn) != 0) {
        return KA_ERR_GENERIC;
    }
    EvpKeyPtr key;
    int ret = GenerateRsaKey(param, dirs.main, &key);
    if (ret != 0) {
        OpLogMsg(KA_LOG_ERROR, "Generate priKey file failed, ret = %d", ret);
        OpLogMsg(KA_LOG_ERROR, "Generate RsaKey failed, ret = %d", ret);
        // The operator and the caller get the generic code for any failure in the key stage; the
        // precise one is in the log lines above.
        return CsrFailed(KA_ERR_GENERIC);
    }
    OpLogMsg(KA_LOG_INFO, "Generate RsaKey successfully.");
    X509ReqPtr req;
    if ((ret = FormatCsr(param, cn, key.get(), &req)) != 0) {
        OpLogMsg(KA_LOG_ERROR, "Format csr failed.");
        return CsrFailed(ret);
    }
    // The request is written last, so a new request file appears after its encrypted private key
    // is already staged beside it.
    ret = WriteX509ReqToFile(JoinPath(CertTmpPath(dirs.main), KV_CSR_FILE), req.get());
    if (ret != 0) {
        OpLogMsg(KA_LOG_ERROR, "Write x509Req to csrFile failed, ret = %d.", ret);
        return CsrFailed(ret);
    }
    OpLogAndPrint(KA_LOG_INFO, "CertOperation: Generate csr file succeed.");
    return 0;
}

}  // namespace keyagent::certcmd
