// Certificate directories of the commands: copies between the main and the
// backup directory, the staging directory "tmp" of get-csr, and PEM files
// written without following links.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <openssl/bio.h>
#include <openssl/pem.h>

#include "certcmd/cert_op.h"
#include "keyagent/ka_file.h"
#include "keyagent/ka_log.h"
#include "keyvault/kv_cert_files.h"
#include "keyvault/kv_tls.h"

namespace keyagent::certcmd {
namespace {

// Manages the staging directory inside a certificate directory, writes certificates and requests
// as PEM files, and reads common names. The staging directory goes through a cycle:
// PrepareCertTmpPath creates it empty, StagedOrOwnFile prefers its files while it exists, and
// CleanCertTmpPath moves them up into the certificate directory and removes it. Both ends of that
// cycle use IsRealDirectory, so a link or a file in the place of "tmp" is refused instead of
// followed.
constexpr const char kTmpDir[] = "tmp";
constexpr mode_t kTmpMode = 0700;
constexpr mode_t kPemMode = 0400;
constexpr int kTmpFailed = 1;

// Lock files of our own that a walk or the key management component leaves
// in a directory; they hold nothing and go with the staging directory.
constexpr const char *kLockFiles[] = {KV_CERT_LOCK_FILE, KV_KSF_MAIN_FILE ".lock"};

constexpr const char *kReservedNames[] = {
    KV_SERVICE_CERT_FILE, KV_PRI_KEY_FILE, KV_KSF_MAIN_FILE, KV_KSF_BACKUP_FILE, KV_CSR_FILE,
    KV_CRL_FILE,          kTmpDir,         KV_CERT_LOCK_FILE, KV_KSF_MAIN_FILE ".lock",
};

// Callers need both answers. A missing path returns true with *exists false, a directory returns
// true with *exists true, and a regular file or a link returns false with *exists true.
bool IsRealDirectory(const std::string &path, bool *exists)
{
    struct stat st {};
    // lstat looks at the path itself, so a link to a directory shows up as a link and fails the
    // S_ISDIR test.
    if (lstat(path.c_str(), &st) != 0) {
        *exists = false;
        // Just "no such entry" counts as missing. Other errors, such as a denied search
        // permission, leave the state unknown and are failures.
        return errno == ENOENT;
    }
    *exists = true;
    return S_ISDIR(st.st_mode);
}

// Empties the staging directory of what get-csr put there and removes it.
int RemoveCertTmpPath(const std::string &tmp)
{
    int ret = DeleteAllCertFileInThePath(tmp.c_str(), false);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Failed to delete all cert file in the tmp path, ret = %d", ret);
        return ret;
    }
    for (const char *lock : kLockFiles) {
        // The result is ignored because a lock file need not exist. One that could not be removed
        // makes the rmdir below fail.
        unlink(JoinPath(tmp, lock).c_str());
    }
    // rmdir refuses a directory that still has entries, so a file the steps above did not remove
    // is kept and reported as KA_ERR_REMOVE.
    if (rmdir(tmp.c_str()) != 0) {
        LogMsg(KA_LOG_ERROR, "Failed to delete tmp path, errno = %d", errno);
        return KA_ERR_REMOVE;
    }
    return 0;
}

// Shared by certificates and requests; write has to return 1 on success, like the PEM_write_bio
// functions. A failure after the file was created leaves that file behind for the caller to deal
// with.
template <typename T, typename Writer>
int WritePemFile(const std::string &path, T *object, Writer write)
{
    int fd = -1;
    FILE *f = CreateFile(path.c_str(), &fd);
    if (f == nullptr) {
        return KA_ERR_OPEN;
    }
    int ret = 0;
    // BIO_NOCLOSE leaves the stream with this function. Without it BIO_free would close f and
    // CloseFile would then act on a closed stream.
    BIO *bio = BIO_new_fp(f, BIO_NOCLOSE);
    if (bio == nullptr) {
        LogMsg(KA_LOG_ERROR, "Create x509 file bio failed.");
        ret = kBioFailed;
    } else if (write(bio, object) != 1 || BIO_flush(bio) != 1 || fflush(f) != 0) {
        LogMsg(KA_LOG_ERROR, "Write x509 to file failed.");
        ret = kPemWrite;
    } else if (fchmod(fd, kPemMode) != 0) {
        LogMsg(KA_LOG_INFO, "Chmod x509 file fail, errno = %d", errno);
        ret = KA_ERR_CHMOD;
    }
    // The BIO goes before the stream it refers to. BIO_free accepts the null left by a failed
    // creation.
    BIO_free(bio);
    CloseFile(&f);
    return ret;
}

}  // namespace

std::string JoinPath(const std::string &dir, const char *name)
{
    return dir + "/" + name;
}

std::string CertTmpPath(const std::string &certDir)
{
    return JoinPath(certDir, kTmpDir);
}

// Compares whole names: "tmp" is reserved, "tmp2" and "dir/tmp" are not, so callers have to pass a
// bare file name.
bool IsReservedCertDirName(const std::string &name)
{
    for (const char *reserved : kReservedNames) {
        if (name == reserved) {
            return true;
        }
    }
    return false;
}

// Works in either direction despite its log text: set-cert uses it to restore main from the backup
// and, after success, to renew the backup from main.
int ReplaceCertFiles(const std::string &from, const std::string &to)
{
    int ret = ReplaceCertFilesFromOtherPath(from.c_str(), to.c_str());
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Failed to backup cert file to other path, ret = %d", ret);
    }
    return ret;
}

// After success "tmp" is new and empty. Whatever an earlier get-csr had staged is gone by then,
// including its private key.
int PrepareCertTmpPath(const std::string &certDir)
{
    std::string tmp = CertTmpPath(certDir);
    bool exists = false;
    if (!IsRealDirectory(tmp, &exists)) {
        LogMsg(KA_LOG_ERROR, "Creat certTmpPath failed.");
        return kTmpFailed;
    }
    if (exists && RemoveCertTmpPath(tmp) != 0) {
        return kTmpFailed;
    }
    // mkdir fails when the name already exists, so success proves that the directory was created
    // here.
    if (mkdir(tmp.c_str(), kTmpMode) != 0) {
        LogMsg(KA_LOG_ERROR, "Creat certTmpPath failed.");
        return kTmpFailed;
    }
    // The mode given to mkdir is reduced by the umask: 0277 would turn 0700 into 0500. Setting it
    // again makes the mode independent of the caller's umask.
    int ret = ChmodFile(tmp.c_str(), kTmpMode);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Chmod certTmpPath fail, ret = %d, errno = %d", ret, errno);
        return kTmpFailed;
    }
    return 0;
}

// Once the staged files are in the directory, a staging directory that
// can not be emptied or removed only costs a log line: undoing the move
// then would lose the new key.
int CleanCertTmpPath(const std::string &certDir)
{
    std::string tmp = CertTmpPath(certDir);
    bool exists = false;
    if (!IsRealDirectory(tmp, &exists)) {
        LogMsg(KA_LOG_ERROR, "The tmp path of the cert path is not a directory.");
        return kTmpFailed;
    }
    // Nothing staged is a normal case, since the directory's own key and request are used then.
    if (!exists) {
        return 0;
    }
    // The files are copied before anything is deleted, so when the copy fails the staged key is
    // still there and the error goes to the caller.
    int ret = BackupCertFileToOtherPath(tmp.c_str(), certDir.c_str(), false);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Copy PriKeyFile failed, ret = %d.", ret);
        return ret;
    }
    if (RemoveCertTmpPath(tmp) != 0) {
        LogMsg(KA_LOG_WARN, "The tmp path stays after its files were moved.");
    }
    return 0;
}

// Decides for one file at a time and accepts a regular file in "tmp" but not a link. The path
// returned for the fallback is not checked, so the caller has to handle a missing file.
std::string StagedOrOwnFile(const std::string &certDir, const char *name)
{
    std::string staged = JoinPath(CertTmpPath(certDir), name);
    struct stat st {};
    bool inTmp = lstat(staged.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    return inTmp ? staged : JoinPath(certDir, name);
}

int WriteX509ToFile(const std::string &path, X509 *cert)
{
    return WritePemFile(path, cert, [](BIO *bio, X509 *c) { return PEM_write_bio_X509(bio, c); });
}

int WriteX509ReqToFile(const std::string &path, X509_REQ *req)
{
    return WritePemFile(path, req, [](BIO *bio, X509_REQ *r) { return PEM_write_bio_X509_REQ(bio, r); });
}

int GetNameCommonName(const X509_NAME *name, std::string *cn)
{
    // The search starts before the first entry, so the first common name counts if there are
    // several. A missing name or entry falls through the next two lines as -1 or null and ends in
    // the one error below.
    int at = name == nullptr ? -1 : X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    const X509_NAME_ENTRY *entry = at < 0 ? nullptr : X509_NAME_get_entry(name, at);
    const ASN1_STRING *text = entry == nullptr ? nullptr : X509_NAME_ENTRY_get_data(entry);
    if (text == nullptr || ASN1_STRING_length(text) <= 0) {
        LogMsg(KA_LOG_ERROR, "Get certCommonName failed.");
        return kCommonName;
    }
    // The length is passed explicitly because an ASN.1 string may contain NUL bytes, at which a
    // plain C string copy would stop.
    cn->assign(reinterpret_cast<const char *>(ASN1_STRING_get0_data(text)),
               static_cast<size_t>(ASN1_STRING_length(text)));
    return 0;
}

int GetCertCommonName(X509 *cert, std::string *cn)
{
    const X509_NAME *name = cert == nullptr ? nullptr : X509_get_subject_name(cert);
    if (name == nullptr) {
        LogMsg(KA_LOG_ERROR, "Get cert subject name failed.");
        return kCommonName;
    }
    return GetNameCommonName(name, cn);
}

}  // namespace keyagent::certcmd
