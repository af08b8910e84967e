// The certificate monitors: the service certificate and CRL of one
// certificate directory, checked once per period for their remaining days.
#include <atomic>
#include <cerrno>
#include <cstdint>

#include <openssl/x509.h>

#include "keyagent/ka_file.h"
#include "keyagent/ka_log.h"
#include "keyagent/ka_monitor.h"
#include "keyagent/ka_peer.h"

namespace {

// Watches a service certificate and an optional CRL and writes a security log entry when either
// nears its end. StartCertMonitor registers a thread running MonitorCert, which passes each file
// through CheckOne once per round; DaysLeftOf loads the file and GetCertDaysLeft turns its end
// time into whole days. A file that can not be read is logged and tried again in the next round.
// The parameter block is used by the thread throughout, so it must outlive it.
constexpr int32_t kDefaultCheckPeriodDays = 7;
constexpr uint32_t kDefaultAlarmDays = 90;
constexpr unsigned long long kUsPerDay = 86400ULL * 1000 * 1000;
constexpr int kCertReadFailed = 904;
constexpr int kCertEndMissing = 922;
constexpr int kCrlReadFailed = 931;
constexpr int kCrlEndMissing = 935;

std::atomic<uint8_t> g_certMonExit{0};

// The texts of one kind of watched file (certificate or CRL).
struct WatchedKind {
    int readFailed;
    int endMissing;
    const char *readFailedText;
    const char *endMissingText;
    const char *timeFailed;
    const char *expired;
    const char *aboutToExpire;
};

constexpr WatchedKind kCertKind = {
    kCertReadFailed, kCertEndMissing, "Get cert from buf failed when query cert.", "Get cert end time failed.",
    "Get time about %s cert failed, please check cert file, ret = %d.", "The %s certificate has expired.",
    "The %s certificate is about to expire, validity period remaining %d days."};
constexpr WatchedKind kCrlKind = {
    kCrlReadFailed, kCrlEndMissing, "Get crl from buf failed when query crl.", "Get crl end time failed.",
    "Get time about %s crl failed, please check crl file, ret = %d.", "The %s crl has expired.",
    "The %s crl is about to expire, validity period remaining %d days."};

// Days left until the end time of the file at path, or a code.
int DaysLeftOf(const char *path, const WatchedKind &kind, int *days)
{
    if (!IsPathValid(path, KA_PATH_FILE, KA_PATH_MUST_EXIST)) {
        return KA_ERR_PARAM;
    }
    int ret = 0;
    // The kind is recognised by address, not by content, so callers must pass kCertKind or
    // kCrlKind itself; a copy of kCertKind would be loaded as a CRL.
    if (&kind == &kCertKind) {
        X509 *cert = nullptr;
        if (GetCert(path, &cert) != 0 || cert == nullptr) {
            LogMsg(KA_LOG_ERROR, "%s", kind.readFailedText);
            return kind.readFailed;
        }
        const ASN1_TIME *end = X509_get0_notAfter(cert);
        // The end time still belongs to the certificate, so the days have to be worked out before
        // X509_free.
        ret = end == nullptr ? kind.endMissing : GetCertDaysLeft(days, end);
        X509_free(cert);
    } else {
        X509_CRL *crl = nullptr;
        if (GetCrl(path, &crl) != 0 || crl == nullptr) {
            LogMsg(KA_LOG_ERROR, "%s", kind.readFailedText);
            return kind.readFailed;
        }
        // nextUpdate is optional in a CRL, so a readable list can still end in endMissing.
        const ASN1_TIME *end = X509_CRL_get0_nextUpdate(crl);
        ret = end == nullptr ? kind.endMissing : GetCertDaysLeft(days, end);
        X509_CRL_free(crl);
    }
    if (ret == kind.endMissing) {
        LogMsg(KA_LOG_ERROR, "%s", kind.endMissingText);
    }
    return ret;
}

void CheckOne(const char *path, const WatchedKind &kind, const CertMonitorParam *param)
{
    int days = 0;
    int ret = DaysLeftOf(path, kind, &days);
    if (ret != 0) {
        SecLogMsg(KA_LOG_ERROR, kind.timeFailed, param->name, ret);
    } else if (days <= 0) {
        SecLogMsg(KA_LOG_WARN, kind.expired, param->name);
    } else if (param->alarmDays >= static_cast<uint32_t>(days)) {
        // Days is above zero here, so the cast can not turn a negative number into a huge one.
        // With an alarm of 90, 90 days left gives a warning and 91 gives none.
        SecLogMsg(KA_LOG_WARN, kind.aboutToExpire, param->name, days);
    }
}

}  // namespace

extern "C" {

// The flag does not wake a waiting monitor; it is read when a round begins. A stop request is what
// cuts the wait short.
void SetCertMonExit(void)
{
    g_certMonExit.store(1);
}

// Whole days from now until time, counted in UTC; 0 once it has passed,
// so less than one day left counts as expired.
int GetCertDaysLeft(int *days, const ASN1_TIME *time)
{
    if (days == nullptr || time == nullptr) {
        return 1;
    }
    int day = 0;
    int sec = 0;
    if (ASN1_TIME_diff(&day, &sec, nullptr, time) != 1) {
        LogMsg(KA_LOG_ERROR, "ASN1 time to tm failed.");
        return 1;
    }
    *days = day > 0 ? day : 0;
    return 0;
}

void *MonitorCert(void *argBlock)
{
    auto *block = static_cast<ThreadArgBlock *>(argBlock);
    keyagent::RegisteredThreadExit onEnd(block);
    auto *param = static_cast<CertMonitorParam *>(block->arg);
    // The defaults are written back into the caller's block, so CheckOne and a restarted thread
    // see them too.
    if (param->checkPeriod <= 0) {
        param->checkPeriod = kDefaultCheckPeriodDays;
    }
    if (param->alarmDays == 0) {
        param->alarmDays = kDefaultAlarmDays;
    }
    while (g_certMonExit.load() == 0) {
        CheckOne(param->certPath, kCertKind, param);
        if (param->crlPath != nullptr) {
            CheckOne(param->crlPath, kCrlKind, param);
        }
        // The period is widened to 64 bits because microseconds grow fast: 7 days are already
        // 604800000000.
        if (WaitForStopUs(static_cast<unsigned long long>(param->checkPeriod) * kUsPerDay)) {
            break;
        }
    }
    return nullptr;
}

int StartCertMonitor(ThreadStatus **list, CertMonitorParam *param)
{
    int ret = StartRegisteredThread(list, "CertMonitor", MonitorCert, param, nullptr);
    if (ret == KA_ERR_ALLOC) {
        LogMsg(KA_LOG_ERROR, "MonitorCert Calloc failed.");
    } else if (ret != 0) {
        // On a failed thread creation StartRegisteredThread returns just 1 and leaves the cause in
        // errno, so errno is what gets logged.
        LogMsg(KA_LOG_ERROR, "Create monitor cert thread failed, ret = %d.", errno);
    }
    return ret;
}

}  // extern "C"
