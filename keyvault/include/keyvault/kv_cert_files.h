// Certificate directories of the key vault plug-in: the encrypted service
// private key and its key store pair, certificate-related files, and their
// copy and deletion between the main and the backup directory.
#ifndef KEYVAULT_KV_CERT_FILES_H
#define KEYVAULT_KV_CERT_FILES_H

#include <stdbool.h>
#include <stdint.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "keyagent/ka_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KV_PRI_KEY_FILE "keyagent_pri.txt"
#define KV_KSF_MAIN_FILE "keyagent.ks"
#define KV_KSF_BACKUP_FILE "backup_keyagent.ks"
#define KV_CSR_FILE "keyagent.csr"
#define KV_CRL_FILE "service.crl"
#define KV_PRI_KEY_DOMAIN 1002U
#define KV_PRI_KEY_MAX 0x200000U
#define KV_CERT_COPY_MAX 0xA00000U
// Holds the cross-process certificate-file lock; never a certificate file.
#define KV_CERT_LOCK_FILE ".keyagent_cert.lock"

typedef struct {
    uint32_t domainId;
    uint32_t flags;  // 0x01020002
} KsfImportRecord;

int BuildExistingFilePath(const char *dir, char **path, const char *name);
bool ImportPriKeyKsf(const char *ksfPath, const KsfImportRecord *record);
bool IsDotOrTmpEntry(const char *entryName);
int PrepareDecPriKey(const char *dir, char priKeyPath[4096], char **mainKsf, char **backupKsf);
int GetPriKeyFromFile(uint32_t domain, const char *priKeyPath, const char *mainKsf, const char *backupKsf,
                      ByteBuf *priKey);
// Days until notAfter in UTC, or a negative value when it has passed;
// logs when the certificate expires within 90 days. Returns false when the
// time can not be read.
bool CertDaysLeft(X509 *cert, double *days);
void CheckCertActivePeriod(X509 *cert);
int LoadPriKey(uint32_t domain, const char *priKeyPath, const char *mainKsf, const char *backupKsf, SSL_CTX *ctx);
bool IsCertFile(const char *path);
bool IsCertRelatedFile(const char *path, int *mode, bool certsOnly);
int BackupCertFileToOtherPath(const char *fromDir, const char *toDir, bool certsOnly);
int DeleteAllCertFileInThePath(const char *dir, bool certsOnly);
// Makes the certificate-related files of toDir those of fromDir: they are
// copied into a folder beside toDir first and swapped in only once all are
// there. On any failure toDir is left as it was. 0 or a code.
int ReplaceCertFilesFromOtherPath(const char *fromDir, const char *toDir);

#ifdef __cplusplus
}
#endif

#endif
