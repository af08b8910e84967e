// set-cert: installs the chain a CA issued for the staged key pair. The
// main directory is copied to the backup first; whatever fails after that
// puts the main directory back from the backup.
#include <cstdlib>
#include <cstring>
#include <string>

#include <openssl/pem.h>

#include "certcmd/cert_op.h"
#include "daemon/report.h"
#include "keyagent/ka_file.h"
#include "keyagent/ka_log.h"
#include "keyagent/ka_peer.h"
#include "keyagent/ka_quill.h"
#include "keyvault/kv_cert_files.h"

namespace keyagent::certcmd {
namespace {

// Installs an issued service certificate with its chain and keeps a backup directory to fall back
// on. ImportCert copies main to the backup, clears main and runs ImportSteps, which checks the
// service certificate, verifies the chain, saves it and moves the staged files in. A failure in
// the clearing or in those steps makes ImportCert restore main from the backup, so the steps
// themselves do not clean up. The backup takes over the new files at the very end, because until
// then it is the one source for a restore.
constexpr size_t kCommonNameCompared = 32;

// Looks at the end of the validity period; the start is covered later by the chain verification.
int CheckCertNotExpired(X509 *cert)
{
    const ASN1_TIME *notAfter = X509_get0_notAfter(cert);
    // X509_cmp_time compares with the current time when its second argument is null. It gives a
    // negative number for a time that has passed, a positive one for a later time and 0 on error,
    // so a missing notAfter is mapped to 0 and shares the error path.
    int cmp = notAfter == nullptr ? 0 : X509_cmp_time(notAfter, nullptr);
    if (cmp == 0) {
        LogMsg(KA_LOG_ERROR, "Check cert: Get cert notAfter time failed.");
        return kNoNotAfter;
    }
    if (cmp < 0) {
        LogMsg(KA_LOG_ERROR, "Check cert: The certificate has expired.");
        return kExpired;
    }
    return 0;
}

// The service key, decrypted with the staged key store pair when get-csr
// left one, else with the directory's own.
int GetDecPriKeyFromFile(const std::string &certDir, EvpKeyPtr *key, const CertDirs &dirs)
{
    // The agent's own key store is opened first; the pair that protects the service key is passed
    // separately to GetPriKeyFromFile below.
    KsfPaths agentKsf = {dirs.quillMain.c_str(), dirs.quillBackup.c_str(), 0};
    int q = InitQuill(&agentKsf);
    if (q != 0) {
        LogMsg(KA_LOG_ERROR, "Quill init failed when get decPriKey from file, QuillErrCode = %lu.\n",
               static_cast<unsigned long>(q));
        return KA_ERR_KEY_COMPONENT;
    }
    std::string priKeyFile = StagedOrOwnFile(certDir, KV_PRI_KEY_FILE);
    // The directory is taken from the key file that was found, so the key and its store pair come
    // from the same place: a key in ".../tmp" is decrypted with the pair in ".../tmp".
    std::string keyDir = priKeyFile.substr(0, priKeyFile.find_last_of('/'));
    char priKeyPath[KA_PATH_BUF] = {0};
    char *mainKsf = nullptr;
    char *backupKsf = nullptr;
    int ret = PrepareDecPriKey(keyDir.c_str(), priKeyPath, &mainKsf, &backupKsf);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Preparation for decrypt priKey failed when get decPriKey from file, ret = %d.", ret);
    } else {
        ByteBuf pem{nullptr, 0};
        ret = GetPriKeyFromFile(KV_PRI_KEY_DOMAIN, priKeyPath, mainKsf, backupKsf, &pem);
        if (ret != 0) {
            LogMsg(KA_LOG_ERROR, "Get priKey from file failed, ret = %d.", ret);
        } else {
            EVP_PKEY *raw = nullptr;
            ret = CovertPriKeyToEvpKey(&pem, &raw);
            // The pointer is handed over before ret is looked at, so a key object is owned, and
            // later released, even if the conversion reports an error.
            key->reset(raw);
            if (ret != 0) {
                LogMsg(KA_LOG_ERROR, "Failed to covert priKey to evpKey when get decPriKey from file, ret = %d.", ret);
            }
        }
        // Wipes the decrypted PEM whether or not reading and conversion worked; from here on the
        // key lives in the caller's EvpKeyPtr.
        SecureFreeBytes(&pem);
    }
    // Both pointers start as null, so freeing them is valid even when the preparation failed
    // before setting them.
    free(mainKsf);
    free(backupKsf);
    UnInitQuill();
    return ret;
}

// The request is handed out together with its common name because CheckCertMatchCsr also needs its
// public key.
int GetCommonNameFromCsr(const std::string &certDir, X509ReqPtr *req, std::string *cn)
{
    std::string csrPath = StagedOrOwnFile(certDir, KV_CSR_FILE);
    FILE *f = FopenWrapper(csrPath.c_str(), "r");
    // The size limit is applied before the parser reads the file, so an oversized request is
    // refused without being loaded.
    if (f == nullptr || CheckFileSize(csrPath.c_str(), KA_PEM_FILE_MAX) != 0) {
        CloseFile(&f);
        LogMsg(KA_LOG_ERROR, "Open csrFile to Bio failed.");
        return kBioFailed;
    }
    req->reset(PEM_read_X509_REQ(f, nullptr, nullptr, nullptr));
    CloseFile(&f);
    if (*req == nullptr) {
        LogMsg(KA_LOG_ERROR, "Read certificate request from in csrBio failed.");
        return kPemRead;
    }
    const X509_NAME *subject = X509_REQ_get_subject_name(req->get());
    if (subject == nullptr) {
        LogMsg(KA_LOG_ERROR, "Get cert subject name failed when get commonName from csr.");
        return kCommonName;
    }
    if (GetNameCommonName(subject, cn) != 0) {
        LogMsg(KA_LOG_ERROR, "Get commonName from csrFile failed.");
        return kCommonName;
    }
    return 0;
}

// Every failure in here, an unreadable request included, comes back as kCsrMismatch; the log tells
// them apart.
int CheckCertMatchCsr(X509 *cert, const std::string &certDir)
{
    std::string certCn;
    std::string csrCn;
    X509ReqPtr req;
    if (GetCertCommonName(cert, &certCn) != 0 || GetCommonNameFromCsr(certDir, &req, &csrCn) != 0) {
        return kCsrMismatch;
    }
    // Compares at most the first 32 characters of each name, the length of the hex digits that
    // get-csr puts there. Text after the 32nd character is ignored, while a name of 20 characters
    // does not match one of 32.
    if (certCn.compare(0, kCommonNameCompared, csrCn, 0, kCommonNameCompared) != 0) {
        LogMsg(KA_LOG_ERROR, "The certificate commonName does not match the commonName in the csr file.");
        return kCsrMismatch;
    }
    EVP_PKEY *certKey = X509_get0_pubkey(cert);
    if (certKey == nullptr) {
        LogMsg(KA_LOG_ERROR, "Get public key from cert failed.");
        return kCsrMismatch;
    }
    // Both keys are borrowed, one from cert and one from req, so req has to stay alive until the
    // comparison is done.
    EVP_PKEY *csrKey = X509_REQ_get0_pubkey(req.get());
    if (csrKey == nullptr) {
        LogMsg(KA_LOG_ERROR, "Get public key from csr failed.");
        return kCsrMismatch;
    }
    if (!ComparePubKeys(certKey, csrKey)) {
        LogMsg(KA_LOG_ERROR, "The pubKey of certificate does not match the pubKey of csr.");
        LogMsg(KA_LOG_ERROR, "The pubKey of cert is different from the pubKey of csr.");
        return kCsrMismatch;
    }
    return 0;
}

// Steps 3 to 6: the service certificate itself.
int CheckServiceCert(X509 *cert, const CertDirs &dirs)
{
    // Expiry is tested first because it needs neither the key store nor the private key, which is
    // decrypted only for a certificate that is still current.
    int ret = CheckCertNotExpired(cert);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Check wether the certificate has expired failed, ret = %d.", ret);
        return ret;
    }
    EvpKeyPtr key;
    ret = GetDecPriKeyFromFile(dirs.main, &key, dirs);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Get decPriKey from file, ret = %d.", ret);
        return ret;
    }
    // Proves that the agent holds the private key for this certificate. The comparison with the
    // request that follows covers the common name as well.
    if (X509_check_private_key(cert, key.get()) != 1) {
        LogMsg(KA_LOG_ERROR, "The public key contained in the service certificate does not match the owned private key.");
        return kKeyMismatch;
    }
    ret = CheckCertMatchCsr(cert, dirs.main);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Check whether the certificate match the csr failed, ret = %d.", ret);
    }
    return ret;
}

// param.certFiles must have at least one entry, the service certificate. The files after it are
// the CA and intermediate certificates.
int ImportSteps(const CertOpParam &param, const CertDirs &dirs)
{
    X509 *raw = nullptr;
    if (GetCert(param.certFiles[0].c_str(), &raw) != 0) {
        LogMsg(KA_LOG_ERROR, "Get cert from buf failed when import cert.");
        return kCertUnreadable;
    }
    X509Ptr cert(raw);
    int ret = CheckServiceCert(cert.get(), dirs);
    if (ret != 0) {
        OpLogMsg(KA_LOG_ERROR, "Check service cert failed when import cert, ret = %d.", ret);
        return ret;
    }
    // With a single file this list is empty, and VerifyCertChain then refuses the certificate.
    std::vector<std::string> caFiles(param.certFiles.begin() + 1, param.certFiles.end());
    // Owns the store and the context. It is declared here because SaveServiceCertChain still reads
    // the chain from that context.
    VerifiedChain chain;
    if ((ret = VerifyCertChain(cert.get(), caFiles, &chain)) != 0) {
        return ret;
    }
    if ((ret = SaveServiceCertChain(cert.get(), param, dirs.main, chain.ctx.get())) != 0) {
        OpLogMsg(KA_LOG_ERROR, "Save certFile to tlsCertPath failed, ret = %d.", ret);
        return ret;
    }
    // Comes last because it gives up the staging directory: when a check or the save fails, the
    // staged key has not been moved yet.
    if ((ret = CleanCertTmpPath(dirs.main)) != 0) {
        OpLogMsg(KA_LOG_ERROR, "Copy files from tmp failed, ret = %d.", ret);
    }
    return ret;
}

// A failed restore adds a log line and nothing more, since ImportCert goes on to return the error
// that made the restore necessary.
void RestoreMain(const CertDirs &dirs)
{
    int ret = ReplaceCertFiles(dirs.backup, dirs.main);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Backup cert file failed when import cert failed, ret = %d", ret);
    }
}

// kCertUnreadable can stand for the service certificate or for one of the CA files. It gets a
// message of its own without a code, and ret is passed through in both cases.
int ImportFailed(int ret)
{
    if (ret == kCertUnreadable) {
        OpLogAndPrint(KA_LOG_INFO, "CertOperation: Failed to load the certificate when importing the certificate.");
    } else {
        OpLogAndPrint(KA_LOG_ERROR, "CertOperation: Import cert failed, errorcode = %d.", ret);
    }
    return ret;
}

}  // namespace

int ImportCert(const CertOpParam &param, const CertDirs &dirs)
{
    // Step 1 in two halves: a failed copy has changed nothing yet, a failed
    // clean-up of main is undone like every later failure.
    int ret = BackupCertFileToOtherPath(dirs.main.c_str(), dirs.backup.c_str(), false);
    // Main has not been touched at this point, so this path returns without a restore.
    if (ret != 0) {
        OpLogMsg(KA_LOG_ERROR, "CertOperation: Backup cert file failed when import cert, ret = %d", ret);
        return ImportFailed(ret);
    }
    ret = DeleteAllCertFileInThePath(dirs.main.c_str(), true);
    if (ret != 0) {
        OpLogMsg(KA_LOG_ERROR, "CertOperation: Backup cert file failed when import cert, ret = %d", ret);
    } else {
        ret = ImportSteps(param, dirs);
    }
    // Covers the failed clearing of main as well as each failed import step, since either may
    // leave main incomplete.
    if (ret != 0) {
        RestoreMain(dirs);
        return ImportFailed(ret);
    }
    // Run any earlier, this would overwrite the old files that RestoreMain depends on. A failure
    // is logged but does not fail the import, because main already holds the complete new set.
    int backup = ReplaceCertFiles(dirs.main, dirs.backup);
    if (backup != 0) {
        LogMsg(KA_LOG_ERROR, "Backup cert file failed when import cert success, ret = %d", backup);
    }
    OpLogAndPrint(KA_LOG_INFO, "CertOperation: Import cert succeed.");
    return 0;
}

}  // namespace keyagent::certcmd
