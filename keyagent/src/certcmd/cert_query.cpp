// cert-info (the installed certificate's validity and common name, with the
// backup directory as fall-back and source of repair) and set-crl.
#include <cstdio>
#include <ctime>
#include <string>

#include <openssl/asn1.h>

#include "certcmd/cert_op.h"
#include "daemon/report.h"
#include "keyagent/ka_file.h"
#include "keyagent/ka_log.h"
#include "keyagent/ka_peer.h"
#include "keyvault/kv_cert_files.h"
#include "keyvault/kv_tls.h"

namespace keyagent::certcmd {
namespace {

// Reads and prints the installed certificate's details, and installs a revocation list after
// checking its end time. Both commands work on the main directory first and the backup second, but
// treat a failure differently. QueryCert turns to the backup only when the main certificate cannot
// be read, and prints the collected CertInfo only once the main directory has been repaired.
// ImportCrl needs the main directory to succeed and treats the backup as an extra.
constexpr size_t kCtimeLen = 26;  // 24 characters, the newline and the terminator
constexpr mode_t kCrlMode = 0400;

struct CertInfo {
    std::string start;
    std::string end;
    std::string commonName;
};

// The certificate's own (UTC) fields in the ctime layout, newline included.
bool FormatCertTime(const ASN1_TIME *time, std::string *out)
{
    struct tm fields {};
    if (time == nullptr || ASN1_TIME_to_tm(time, &fields) != 1) {
        LogMsg(KA_LOG_ERROR, "ASN1 time to tm failed.");
        return false;
    }
    // timegm reads the fields as UTC, so the host's time zone does not shift the result;
    // converting back with gmtime_r derives the weekday from the date.
    time_t seconds = timegm(&fields);
    struct tm normal {};
    char text[kCtimeLen] = {0};
    // %e pads the day with a space, which keeps the width fixed: "Tue Jan  1 00:00:00 2030" is 24
    // characters, 25 with the newline. Any other length counts as a failure.
    if (gmtime_r(&seconds, &normal) == nullptr ||
        strftime(text, sizeof(text), "%a %b %e %H:%M:%S %Y\n", &normal) != kCtimeLen - 1) {
        LogMsg(KA_LOG_ERROR, "Format show time failed.");
        return false;
    }
    *out = text;
    return true;
}

// The fields are filled one after another, so info is complete only when 0 is returned. The dates
// are reported as they stand and not compared with the clock.
int QueryCertInfo(const std::string &dir, CertInfo *info)
{
    std::string certPath = JoinPath(dir, KV_SERVICE_CERT_FILE);
    if (!IsPathValid(certPath.c_str(), KA_PATH_FILE, KA_PATH_MUST_EXIST)) {
        return KA_ERR_PARAM;
    }
    X509 *raw = nullptr;
    if (GetCert(certPath.c_str(), &raw) != 0) {
        LogMsg(KA_LOG_ERROR, "Get cert from buf failed when query cert.");
        return kCertUnreadable;
    }
    // Takes ownership, so each return below frees the certificate; the times passed on are
    // borrowed from it.
    X509Ptr cert(raw);
    if (!FormatCertTime(X509_get0_notBefore(cert.get()), &info->start)) {
        LogMsg(KA_LOG_ERROR, "Format cert start time failed.");
        return KA_ERR_GENERIC;
    }
    if (!FormatCertTime(X509_get0_notAfter(cert.get()), &info->end)) {
        LogMsg(KA_LOG_ERROR, "Format cert end time failed.");
        return KA_ERR_GENERIC;
    }
    return GetCertCommonName(cert.get(), &info->commonName);
}

void PrintCertInfo(const CertInfo &info)
{
    OpLogAndPrint(KA_LOG_INFO, "CertOperation: Query cert succeed.");
    // The two times already end in a newline from FormatCertTime; the common name does not, so
    // only its format adds one.
    printf("\t%-30s : %s", "Start time", info.start.c_str());
    printf("\t%-30s : %s", "End time", info.end.c_str());
    printf("\t%-30s : %s\n", "Common name", info.commonName.c_str());
}

int ImportCrlFile(const std::string &crlFile, const std::string &dir)
{
    X509_CRL *crl = nullptr;
    if (GetCrl(crlFile.c_str(), &crl) != 0) {
        LogMsg(KA_LOG_ERROR, "Backup crl file to backup path failed.");
        return KA_ERR_PARAM;
    }
    const ASN1_TIME *nextUpdate = X509_CRL_get0_nextUpdate(crl);
    // X509_cmp_time compares with the current time when given a null pointer, and returns 0 for an
    // error, not for equality. A missing nextUpdate is mapped to the same 0, so both end in
    // kCrlNoNextUpdate.
    int cmp = nextUpdate == nullptr ? 0 : X509_cmp_time(nextUpdate, nullptr);
    // nextUpdate points into the list, so the comparison has to come before this.
    X509_CRL_free(crl);
    if (cmp == 0) {
        LogMsg(KA_LOG_ERROR, "Get crl end time failed.");
        return kCrlNoNextUpdate;
    }
    if (cmp < 0) {
        LogMsg(KA_LOG_ERROR, "Check crl: The crl has expired.");
        return kExpired;
    }
    return CopyFile(crlFile.c_str(), JoinPath(dir, KV_CRL_FILE).c_str(), kCrlMode, KV_CERT_COPY_MAX);
}

}  // namespace

int QueryCert(const CertDirs &dirs)
{
    LogMsg(KA_LOG_INFO, "Begin to check tls main cert path.");
    CertInfo info;
    int ret = QueryCertInfo(dirs.main, &info);
    if (ret == 0) {
        PrintCertInfo(info);
        return 0;
    }
    OpLogMsg(KA_LOG_ERROR, "CertOperation: Query certificate failed in the main cert path, errorcode = %d.", ret);
    LogMsg(KA_LOG_WARN, "Cert file is invalid in the main cert path.");
    LogMsg(KA_LOG_INFO, "Begin to check tls backup cert path.");
    ret = QueryCertInfo(dirs.backup, &info);
    if (ret != 0) {
        OpLogMsg(KA_LOG_ERROR, "CertOperation: Query certificate failed in the backup cert path, errorcode = %d.",
                 ret);
        printf("CertOperation: Query certificate failed, errorcode = %d.\n", ret);
        return ret;
    }
    // The backup has just been read successfully, so the main files are replaced only from a
    // readable source. If the replacement fails, its code becomes the command's result and the
    // details are not printed.
    ret = ReplaceCertFiles(dirs.backup, dirs.main);
    if (ret != 0) {
        OpLogMsg(KA_LOG_ERROR, "Failed to backup cert file when query cert, ret = %d", ret);
        printf("CertOperation: Query certificate failed, errorcode = %d.\n", ret);
        return ret;
    }
    PrintCertInfo(info);
    return 0;
}

// A failure in the main directory returns before the backup is touched. A failure in the backup is
// logged and the command still returns 0, with the new list kept in the main directory.
int ImportCrl(const CertOpParam &param, const CertDirs &dirs)
{
    int ret = ImportCrlFile(param.crlFile, dirs.main);
    if (ret != 0) {
        OpLogAndPrint(KA_LOG_ERROR, "CertOperation: Import crl failed, errorcode = %d.", ret);
        return ret;
    }
    OpLogAndPrint(KA_LOG_INFO, "CertOperation: Import crl succeed.");
    ret = ImportCrlFile(param.crlFile, dirs.backup);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Backup crl file to backup path failed, ret = %d.", ret);
    }
    return 0;
}

}  // namespace keyagent::certcmd
