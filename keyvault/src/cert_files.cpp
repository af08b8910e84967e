// Certificate directories: the encrypted service key, certificate-related
// files, and copies and deletions under the certificate-file lock, which
// holds a process-wide mutex and an fcntl lock on a lock file in each
// directory involved (the daemon and a certificate command may work on the
// same directories at once).
#include <dirent.h>
#include <fcntl.h>
#include <libgen.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <openssl/asn1.h>
#include <openssl/pem.h>

#include "boundsafe.h"
#include "keyagent/ka_file.h"
#include "keyagent/ka_log.h"
#include "keyagent/ka_peer.h"
#include "keyagent/ka_quill.h"
#include "keyvault/kv_cert_files.h"
#include "krypa.h"
#include "quill.h"

namespace {

// Turns an encrypted service key into one a TLS context can use, and copies, deletes or swaps sets
// of certificate files between directories. For the key, PrepareDecPriKey locates the files and
// registers the domain, and LoadPriKey then decrypts the key through GetPriKeyFromFile and
// installs it. For directories, IsCertRelatedFile decides which entries count, and copying,
// deleting and replacing rely on its answer. Replacing is built on the copy and delete functions,
// which take the certificate-file lock themselves, so it calls them only while it holds no lock of
// its own.
constexpr int kPathBuf = 4096;
constexpr int kMissing = 16;
constexpr int kDirOpen = 17;
constexpr int kLockFailed = 403;
constexpr int kKsfImport = 173;
constexpr int kKeyUnusable = 924;
constexpr uint32_t kImportFlags = 0x01020002;
// Ninety days in seconds: 90 * 86400 = 7776000.
constexpr double kAlarmSeconds = 7776000.0;

// An fcntl lock belongs to the whole process, so two threads would both be granted it; this mutex
// is what keeps them apart. It is not recursive, so a thread that holds a CertFileLock must not
// build a second one.
std::mutex g_certFileMutex;

// The certificate-file lock over one or two directories; fcntl locks are
// taken in path order so two walkers never wait on each other crosswise.
class CertFileLock {
public:
    // A failure does not throw: the constructor returns with ok_ false, so callers must test Ok()
    // before touching the directories. The destructor still runs then, and closes whatever lock
    // file was opened for an earlier directory.
    explicit CertFileLock(std::vector<std::string> dirs) : guard_(g_certFileMutex)
    {
        // Opening a file and waiting in F_SETLKW are cancellation points. A cancel request stays
        // pending until the destructor restores the old state, so a thread is not stopped halfway
        // through a set of copies or renames.
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &oldCancel_);
        std::sort(dirs.begin(), dirs.end());
        // Works because equal strings are neighbours after the sort; a directory passed as both
        // source and target gets one descriptor. The comparison is by text, not by inode.
        dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
        for (const std::string &dir : dirs) {
            std::string path = dir + "/" + KV_CERT_LOCK_FILE;
            // With O_NOFOLLOW the open fails if the lock file's name is a symbolic link, so no
            // file elsewhere is created or locked through it.
            int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
            struct flock fl {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            int ret = -1;
            if (fd >= 0) {
                do {
                    // Waits until the holder lets go; a signal can interrupt the wait, hence the
                    // retry on EINTR. l_start and l_len are zero from the initialiser, which with
                    // SEEK_SET covers the whole file.
                    ret = fcntl(fd, F_SETLKW, &fl);
                } while (ret != 0 && errno == EINTR);
            }
            if (ret != 0) {
                if (fd >= 0) {
                    close(fd);
                }
                ok_ = false;
                return;
            }
            fds_.push_back(fd);
        }
    }
    ~CertFileLock()
    {
        for (int fd : fds_) {
            close(fd);  // releases the fcntl lock
        }
        pthread_setcancelstate(oldCancel_, nullptr);
    }
    bool Ok() const { return ok_; }

private:
    std::lock_guard<std::mutex> guard_;
    std::vector<int> fds_;
    int oldCancel_ = 0;
    bool ok_ = true;
};

std::string BaseName(const char *path)
{
    // basename() may modify its argument, so it works on a copy. path must not be null;
    // IsCertRelatedFile checks that first.
    std::string copy(path);
    return std::string(basename(copy.data()));
}

bool IsKsfName(const std::string &name)
{
    return name == KV_KSF_MAIN_FILE || name == KV_KSF_BACKUP_FILE;
}

// Names of the certificate-related files of a directory.
std::vector<std::string> CertRelatedNames(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) {
        return names;
    }
    while (struct dirent *ent = readdir(d)) {
        int mode = 0;
        // The mode is required by the call but not used here. Passing false for certsOnly makes
        // the list include key stores, the private key, the CSR and the CRL as well as
        // certificates.
        if (!IsDotOrTmpEntry(ent->d_name) && IsCertRelatedFile((dir + "/" + ent->d_name).c_str(), &mode, false)) {
            names.push_back(ent->d_name);
        }
    }
    closedir(d);
    return names;
}

// Moves the named files from one directory to another; on a failure the
// ones already moved go back and false is returned.
bool MoveAll(const std::vector<std::string> &names, const std::string &from, const std::string &to)
{
    for (size_t i = 0; i < names.size(); ++i) {
        if (rename((from + "/" + names[i]).c_str(), (to + "/" + names[i]).c_str()) != 0) {
            LogMsg(KA_LOG_ERROR, "Failed to move cert related file, errno = %d.", errno);
            // Entry i itself did not move, so the way back starts at the one before it: a failure
            // at index 2 returns 1 and then 0. A failed return is logged and the loop goes on with
            // the rest.
            while (i-- > 0) {
                if (rename((to + "/" + names[i]).c_str(), (from + "/" + names[i]).c_str()) != 0) {
                    LogMsg(KA_LOG_ERROR, "Failed to move cert related file back, errno = %d.", errno);
                }
            }
            return false;
        }
    }
    return true;
}

// A private folder beside dir, on the same file system so files move into
// dir by rename.
bool MakeFolderBeside(const std::string &dir, const char *what, std::string *out)
{
    std::string path = dir;
    // Trailing slashes would leave an empty last component and put the new folder inside dir
    // instead of beside it.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    size_t slash = path.rfind('/');
    std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // With dir "/etc/certs/" and what "new", parent is "/etc" and base is "certs", giving
    // "/etc/.certs.new-XXXXXX". For "/certs" the parent "/" is replaced by nothing, which avoids a
    // double slash; a bare "certs" gives "./.certs.new-XXXXXX".
    std::string templ = (parent == "/" ? "" : parent) + "/." + base + "." + what + "-XXXXXX";
    // mkdtemp() overwrites the six X characters in place, so templ holds the real name afterwards,
    // and it creates the folder with mode 0700.
    if (templ.size() > kPathBuf - 1 || mkdtemp(templ.data()) == nullptr) {
        LogMsg(KA_LOG_ERROR, "Failed to create a folder beside the cert path, errno = %d.", errno);
        return false;
    }
    *out = templ;
    return true;
}

// Removes the links set aside from main and the walks' lock files.
void UnlinkLinksAndLocks(const std::string &dir)
{
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) {
        return;
    }
    while (struct dirent *ent = readdir(d)) {
        struct stat st {};
        std::string name = ent->d_name;
        bool lockFile = name.size() > 5 && name.compare(name.size() - 5, 5, ".lock") == 0;
        // AT_SYMLINK_NOFOLLOW examines the link itself; following it would report the target's
        // type and the link would be missed.
        if (fstatat(dirfd(d), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && lockFile))) {
            unlinkat(dirfd(d), ent->d_name, 0);
        }
    }
    closedir(d);
}

// Empties one of the folders above (key stores erased, `replaced` files
// that held an incoming name removed) and removes it; a file that could
// not be erased stays, and with it the folder.
void RemoveFolderBeside(const std::string &dir, const std::vector<std::string> &replaced = {})
{
    // These go by name because DeleteAllCertFileInThePath passes over files it does not recognise,
    // such as a damaged certificate, and one left behind would make rmdir() fail.
    for (const std::string &name : replaced) {
        unlink((dir + "/" + name).c_str());
    }
    UnlinkLinksAndLocks(dir);
    if (DeleteAllCertFileInThePath(dir.c_str(), false) != 0) {
        LogMsg(KA_LOG_ERROR, "Failed to empty the folder beside the cert path.");
    }
    // DeleteAllCertFileInThePath creates a lock file in the folder it works on, so the sweep has
    // to run once more before rmdir(), which needs an empty folder.
    UnlinkLinksAndLocks(dir);
    if (rmdir(dir.c_str()) != 0) {
        LogMsg(KA_LOG_ERROR, "Failed to remove the folder beside the cert path, errno = %d.", errno);
    }
}

// The limit leaves room for the terminating zero: a path of 4095 characters passes and one of 4096
// is refused. *out is written only on success.
int EntryPath(const char *dir, const char *name, std::string *out)
{
    std::string path = std::string(dir) + "/" + name;
    if (path.size() > kPathBuf - 1) {
        return KA_ERR_SPRINTF;
    }
    *out = path;
    return 0;
}

}  // namespace

extern "C" {

// On success *path is a heap buffer that the caller must free. On failure the buffer is freed here
// and *path keeps its old value, so callers should start it at null.
int BuildExistingFilePath(const char *dir, char **path, const char *name)
{
    if (dir == nullptr || path == nullptr || name == nullptr) {
        return KA_ERR_PARAM;
    }
    char *buf = static_cast<char *>(calloc(1, kPathBuf));
    if (buf == nullptr) {
        LogMsg(KA_LOG_ERROR, "Malloc for filePath failed.");
        return KA_ERR_ALLOC;
    }
    if (sprintf_s(buf, kPathBuf, "%s/%s", dir, name) < 0) {
        LogMsg(KA_LOG_ERROR, "Failed to sprintf filePath.");
        free(buf);
        return KA_ERR_SPRINTF;
    }
    if (!IsPathValid(buf, KA_PATH_FILE, KA_PATH_MUST_EXIST)) {
        LogMsg(KA_LOG_ERROR, "The filePath is not exist.");
        free(buf);
        return kMissing;
    }
    *path = buf;
    return 0;
}

// Resolves the path with realpath() first, so Quill receives an absolute name free of links. A
// null or missing path is simply a failed import, which lets GetPriKeyFromFile go on to its second
// key store.
bool ImportPriKeyKsf(const char *ksfPath, const KsfImportRecord *record)
{
    char real[PATH_MAX + 1] = {0};
    if (ksfPath == nullptr || realpath(ksfPath, real) == nullptr) {
        LogMsg(KA_LOG_ERROR, "Failed to get priKsf path in confFile.");
        return false;
    }
    int ret = QuillImportKsf(real, record);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "InitQuill failed when decrypting priKey, Quill errorCode = %lu.\n",
               static_cast<unsigned long>(ret));
        return false;
    }
    return true;
}

bool IsDotOrTmpEntry(const char *entryName)
{
    return entryName != nullptr &&
           (strcmp(entryName, ".") == 0 || strcmp(entryName, "..") == 0 || strcmp(entryName, "tmp") == 0);
}

// The do-while runs once and serves as a common exit through break. On success the caller owns
// both key store paths; on failure those already built are released here, so the caller has
// nothing to free. priKeyPath must have room for 4096 bytes.
int PrepareDecPriKey(const char *dir, char priKeyPath[4096], char **mainKsf, char **backupKsf)
{
    int ret = 0;
    do {
        if (sprintf_s(priKeyPath, kPathBuf, "%s/%s", dir, KV_PRI_KEY_FILE) < 0) {
            LogMsg(KA_LOG_ERROR, "Failed to sprintf priKeyPath.");
            ret = KA_ERR_SPRINTF;
            break;
        }
        if (!IsPathValid(priKeyPath, KA_PATH_FILE, KA_PATH_MUST_EXIST)) {
            LogMsg(KA_LOG_ERROR, "The priKey file is not exist.");
            ret = kMissing;
            break;
        }
        if ((ret = BuildExistingFilePath(dir, mainKsf, KV_KSF_MAIN_FILE)) != 0) {
            LogMsg(KA_LOG_ERROR, "Get ksfMainFilePath failed.");
            break;
        }
        if ((ret = BuildExistingFilePath(dir, backupKsf, KV_KSF_BACKUP_FILE)) != 0) {
            LogMsg(KA_LOG_ERROR, "Get ksfBackFilePath failed.");
            FreePtr(reinterpret_cast<void **>(mainKsf));
            break;
        }
        // The domain is added only when it is absent, so repeated calls in one process do not
        // register it again.
        if (!DomainIsExist(KV_PRI_KEY_DOMAIN)) {
            int q = AddDomain(KV_PRI_KEY_DOMAIN, 0, KA_AGENT_KEY_LEN_VALUE, 180);
            if (q != 0) {
                LogMsg(KA_LOG_ERROR, "Add domain failed when load priKey, QUILL errorCode = %lu",
                       static_cast<unsigned long>(q));
                FreePtr(reinterpret_cast<void **>(mainKsf));
                FreePtr(reinterpret_cast<void **>(backupKsf));
                ret = KA_ERR_KEY_COMPONENT;
            }
        }
    } while (false);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Get priKeyFile and ksfFile failed when prepare decrypt priKey.");
    }
    return ret;
}

// Reads the ciphertext, imports a key store into the domain, then decrypts. On success priKey
// holds the plaintext key and the caller must release it with SecureFreeBytes, as LoadPriKey does.
int GetPriKeyFromFile(uint32_t domain, const char *priKeyPath, const char *mainKsf, const char *backupKsf,
                      ByteBuf *priKey)
{
    if (priKeyPath == nullptr || priKey == nullptr) {
        return KA_ERR_PARAM;
    }
    FILE *f = FopenWrapper(priKeyPath, "rb");
    if (f == nullptr) {
        return KA_ERR_OPEN;
    }
    struct stat st {};
    // Measures the file already open, so the size belongs to the same file that is read below even
    // if the path is replaced meanwhile.
    if (fstat(fileno(f), &st) != 0) {
        CloseFile(&f);
        return KA_ERR_STAT;
    }
    // The bound also keeps the later cast to uint32_t harmless, and an empty file is refused
    // before any buffer is sized from it.
    if (st.st_size <= 0 || static_cast<uint64_t>(st.st_size) > KV_PRI_KEY_MAX) {
        LogMsg(KA_LOG_ERROR, "Get priK from file failed, file size is invalid.");
        CloseFile(&f);
        return KA_ERR_STAT;
    }
    std::vector<unsigned char> cipher(static_cast<size_t>(st.st_size));
    size_t got = fread(cipher.data(), 1, cipher.size(), f);
    CloseFile(&f);
    if (got != cipher.size()) {
        LogMsg(KA_LOG_ERROR, "Read from file failed when getting priKey, read = %zu.", got);
        return KA_ERR_SHORT_READ;
    }
    if (!MallocBytes(priKey, static_cast<uint32_t>(cipher.size()))) {
        LogMsg(KA_LOG_ERROR, "Malloc for priKey failed.");
        return KA_ERR_ALLOC;
    }
    KsfImportRecord record = {domain, kImportFlags};
    // The backup key store is tried only if importing the main one fails. A decryption failure
    // after a successful import does not lead to a second attempt.
    if (!ImportPriKeyKsf(mainKsf, &record)) {
        LogMsg(KA_LOG_ERROR, "Import ksf failed when decrypting priKey by priMainKsf.");
        if (!ImportPriKeyKsf(backupKsf, &record)) {
            LogMsg(KA_LOG_ERROR, "Import ksf failed when decrypting priKey by priBackupKsf.");
            SecureFreeBytes(priKey);
            return kKsfImport;
        }
    }
    // len enters the call as the size of the buffer, which was allocated as large as the
    // ciphertext, and afterwards gives the length of the key.
    uint32_t len = priKey->len;
    int q = KrypaDecryptEx(domain, cipher.data(), static_cast<uint32_t>(cipher.size()), priKey->data, &len);
    if (q != 0) {
        LogMsg(KA_LOG_ERROR, "Decrypt priKey failed, Quill errorCode = %lu.\n", static_cast<unsigned long>(q));
        SecureFreeBytes(priKey);
        return kKsfImport;
    }
    priKey->len = len;
    LogMsg(KA_LOG_INFO, "Decrypt priKey success.");
    LogMsg(KA_LOG_INFO, "Get priKey from file success.");
    return 0;
}

// Computed in UTC on the certificate's own time, never through local-time
// calendar conversions.
bool CertDaysLeft(X509 *cert, double *days)
{
    const ASN1_TIME *notAfter = cert == nullptr ? nullptr : X509_get0_notAfter(cert);
    int dayDiff = 0;
    int secDiff = 0;
    // A null start time means now. Both differences carry the same sign: 1 day and 43200 seconds
    // gives 1.5, and a certificate that ended twelve hours ago gives 0 and -43200, so -0.5.
    if (notAfter == nullptr || ASN1_TIME_diff(&dayDiff, &secDiff, nullptr, notAfter) != 1) {
        LogMsg(KA_LOG_ERROR, "Failed to parse the time to tm failed when check cert.");
        return false;
    }
    *days = dayDiff + secDiff / 86400.0;
    return true;
}

// Only logs, so an ageing certificate does not stop the caller. Exactly 90 days left already
// warns, and so does an expired certificate, whose day count is negative. If the date cannot be
// read, CertDaysLeft logs an error and no warning follows.
void CheckCertActivePeriod(X509 *cert)
{
    double days = 0;
    if (CertDaysLeft(cert, &days) && days * 86400.0 <= kAlarmSeconds) {
        LogMsg(KA_LOG_WARN, "Certificate will expire in %lf days.", days);
    }
}

// The matching certificate must already be in ctx: SSL_CTX_check_private_key compares the key with
// it and fails if there is none.
int LoadPriKey(uint32_t domain, const char *priKeyPath, const char *mainKsf, const char *backupKsf, SSL_CTX *ctx)
{
    ByteBuf pem{nullptr, 0};
    int ret = GetPriKeyFromFile(domain, priKeyPath, mainKsf, backupKsf, &pem);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Get priKey from file failed, ret = %d.", ret);
        return ret;
    }
    EVP_PKEY *key = nullptr;
    ret = CovertPriKeyToEvpKey(&pem, &key);
    // Done before ret is tested, so the plaintext key is released whether or not the conversion
    // worked.
    SecureFreeBytes(&pem);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Failed to covert priKey to evpKey, ret = %d.", ret);
        return ret;
    }
    int used = SSL_CTX_use_PrivateKey(ctx, key);
    // The context holds its own reference after SSL_CTX_use_PrivateKey, so this one is dropped on
    // both outcomes.
    EVP_PKEY_free(key);
    if (used != 1) {
        LogMsg(KA_LOG_ERROR, "Failed to use priKey.");
        return kKeyUnusable;
    }
    if (SSL_CTX_check_private_key(ctx) != 1) {
        LogMsg(KA_LOG_ERROR, "Failed to check priKey.");
        return kKeyUnusable;
    }
    return 0;
}

// Judges by content, not name: the file counts if a PEM certificate can be read from it. Only the
// first one is parsed, so a file with a whole chain counts too.
bool IsCertFile(const char *path)
{
    FILE *f = FopenWrapper(path, "r");
    if (f == nullptr) {
        return false;
    }
    X509 *cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    CloseFile(&f);
    bool ok = cert != nullptr;
    X509_free(cert);
    return ok;
}

// Key stores, the private key, the CSR and the CRL are recognised by name alone; any other regular
// file must parse as a certificate. *mode receives the permissions a copy should get and is set
// even when certsOnly turns the answer to false.
bool IsCertRelatedFile(const char *path, int *mode, bool certsOnly)
{
    if (path == nullptr || mode == nullptr) {
        return false;
    }
    std::string name = BaseName(path);
    struct stat st {};
    // lstat() does not follow links, so a link is rejected even when it points to a real
    // certificate.
    if (name.empty() || lstat(path, &st) != 0 || S_ISLNK(st.st_mode) || !S_ISREG(st.st_mode)) {
        return false;
    }
    if (IsKsfName(name)) {
        *mode = 0600;
        return !certsOnly;
    }
    if (name == KV_PRI_KEY_FILE || name == KV_CSR_FILE || name == KV_CRL_FILE) {
        *mode = 0400;
        return !certsOnly;
    }
    if (IsCertFile(path)) {
        *mode = 0400;
        return true;
    }
    return false;
}

// Stops at the first failure and leaves the files copied so far in toDir, so a caller that needs
// all or nothing copies into a fresh folder, as ReplaceCertFilesFromOtherPath does. A source with
// no matching files returns 0.
int BackupCertFileToOtherPath(const char *fromDir, const char *toDir, bool certsOnly)
{
    DIR *dir = fromDir == nullptr || toDir == nullptr ? nullptr : opendir(fromDir);
    if (dir == nullptr) {
        LogMsg(KA_LOG_ERROR, "Failed to opendir when backup cert file to other path, errno = %d", errno);
        return kDirOpen;
    }
    int ret = 0;
    {
        CertFileLock lock({fromDir, toDir});
        if (!lock.Ok()) {
            LogMsg(KA_LOG_ERROR, "Failed to get lock when backup cert file to other path, errno = %d", errno);
            closedir(dir);
            return kLockFailed;
        }
        while (struct dirent *ent = readdir(dir)) {
            if (IsDotOrTmpEntry(ent->d_name)) {
                continue;
            }
            std::string from;
            std::string to;
            if ((ret = EntryPath(fromDir, ent->d_name, &from)) != 0 ||
                (ret = EntryPath(toDir, ent->d_name, &to)) != 0) {
                break;
            }
            int mode = 0;
            if (!IsCertRelatedFile(from.c_str(), &mode, certsOnly)) {
                continue;
            }
            ret = CopyFile(from.c_str(), to.c_str(), static_cast<mode_t>(mode), KV_CERT_COPY_MAX);
            if (ret != 0) {
                LogMsg(KA_LOG_ERROR, "Failed to copy file to dest path, ret = %d.", ret);
                LogMsg(KA_LOG_ERROR, "Failed to copy cert related file to dest path.");
                break;
            }
        }
    }
    closedir(dir);
    return ret;
}

// Stops at the first file that cannot be removed and leaves the rest. Files that IsCertRelatedFile
// does not recognise stay, so the directory may not be empty after a return of 0.
int DeleteAllCertFileInThePath(const char *dirPath, bool certsOnly)
{
    DIR *dir = dirPath == nullptr ? nullptr : opendir(dirPath);
    if (dir == nullptr) {
        LogMsg(KA_LOG_ERROR, "Failed to opendir when delete all cert file. errno = %d", errno);
        return kDirOpen;
    }
    int ret = 0;
    {
        CertFileLock lock({dirPath});
        if (!lock.Ok()) {
            LogMsg(KA_LOG_ERROR, "Failed to get lock when delete all cert file, errno = %d", errno);
            closedir(dir);
            return kLockFailed;
        }
        while (struct dirent *ent = readdir(dir)) {
            if (IsDotOrTmpEntry(ent->d_name)) {
                continue;
            }
            std::string path;
            if ((ret = EntryPath(dirPath, ent->d_name, &path)) != 0) {
                break;
            }
            int mode = 0;
            if (!IsCertRelatedFile(path.c_str(), &mode, certsOnly)) {
                continue;
            }
            // Both key store paths go to the erase call whichever name comes up first. If the
            // other file is gone when its entry is read, lstat() fails in IsCertRelatedFile and
            // the entry is skipped.
            if (IsKsfName(ent->d_name)) {
                std::string mainKsf = std::string(dirPath) + "/" + KV_KSF_MAIN_FILE;
                std::string backupKsf = std::string(dirPath) + "/" + KV_KSF_BACKUP_FILE;
                ret = SecureEraseKsfFile(mainKsf.c_str(), backupKsf.c_str());
                if (ret != 0) {
                    LogMsg(KA_LOG_ERROR, "Failed to remove ksf.");
                }
            } else if (remove(path.c_str()) != 0) {
                LogMsg(KA_LOG_ERROR, "Failed to remove file, errno = %d\n", errno);
                ret = KA_ERR_REMOVE;
            }
            if (ret != 0) {
                LogMsg(KA_LOG_ERROR, "Failed to delete file.");
                break;
            }
            LogMsg(KA_LOG_INFO, "Delete file one of cert related successfully.");
        }
    }
    closedir(dir);
    return ret;
}

// Prepares the new set beside toDir, then exchanges the sets by renaming: current files to the
// "old" folder, incoming ones into toDir. The slow, failure-prone copying is over before toDir is
// touched, and a rename never exposes a half-written file.
int ReplaceCertFilesFromOtherPath(const char *fromDir, const char *toDir)
{
    if (fromDir == nullptr || toDir == nullptr) {
        return KA_ERR_PARAM;
    }
    std::string fresh;
    if (!MakeFolderBeside(toDir, "new", &fresh)) {
        return kDirOpen;
    }
    int ret = BackupCertFileToOtherPath(fromDir, fresh.c_str(), false);
    std::string old;
    if (ret == 0 && !MakeFolderBeside(toDir, "old", &old)) {
        ret = kDirOpen;
    }
    bool oldStranded = false;
    std::vector<std::string> replaced;  // set aside only because an incoming file has its name
    if (ret == 0) {
        // Taken after the copy has released its own lock, and confined to this block because
        // RemoveFolderBeside below locks again through DeleteAllCertFileInThePath.
        CertFileLock lock({toDir});
        if (!lock.Ok()) {
            LogMsg(KA_LOG_ERROR, "Failed to get lock when replace cert file, errno = %d", errno);
            ret = kLockFailed;
        } else {
            std::vector<std::string> current = CertRelatedNames(toDir);
            std::vector<std::string> incoming = CertRelatedNames(fresh);
            // Whatever else holds an incoming name (a damaged file, a
            // planted link) is set aside with the rest, so a failure can put
            // it back; a folder in the way fails before anything moved.
            for (const std::string &name : incoming) {
                struct stat st {};
                std::string path = std::string(toDir) + "/" + name;
                // A name that is free in toDir, or already listed as current, needs no extra step.
                // For instance, an unreadable "ca.pem" is missing from current, so an incoming
                // "ca.pem" adds it to both lists.
                if (lstat(path.c_str(), &st) != 0 ||
                    std::find(current.begin(), current.end(), name) != current.end()) {
                    continue;
                }
                if (S_ISDIR(st.st_mode)) {
                    LogMsg(KA_LOG_ERROR, "A folder is in the way of a cert related file.");
                    ret = KA_ERR_REMOVE;
                    break;
                }
                current.push_back(name);
                replaced.push_back(name);
            }
            if (ret == 0 && !MoveAll(current, toDir, old)) {
                ret = KA_ERR_REMOVE;
            } else if (ret == 0 && !MoveAll(incoming, fresh, toDir)) {
                ret = KA_ERR_REMOVE;
                // The failed MoveAll has already tried to take the incoming files out of toDir
                // again, which frees the names for the old ones.
                if (!MoveAll(current, old, toDir)) {
                    // Never erase the only copy: the folder stays for the
                    // operator.
                    LogMsg(KA_LOG_ERROR, "Failed to put the cert related files back, they are kept in %s.",
                           old.c_str());
                    oldStranded = true;
                }
            }
        }
    }
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Failed to replace cert file, the cert path is left as it was, ret = %d.", ret);
    }
    if (!old.empty() && !oldStranded) {
        // The extra names are handed over only after success, when the files they stand for have
        // been superseded.
        RemoveFolderBeside(old, ret == 0 ? replaced : std::vector<std::string>{});
    }
    // Runs on success and failure alike; after a failure the folder can still hold copies of the
    // private key and key stores.
    RemoveFolderBeside(fresh);
    return ret;
}

}  // extern "C"
