// The editor's per-key validators and dependency rules. The bounds are the
// editor's own: stricter than the daemon's checks in places (WarnFdNums of
// 500, MaxMem below 40).
#include "editor/conf_items.h"

#include <arpa/inet.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "daemon/report.h"
#include "keyagent/ka_conf.h"
#include "keyagent/ka_file.h"
#include "keyagent/ka_log.h"
#include "keyagent/ka_peer.h"

namespace keyagent::editor {
namespace {

// Decides whether a new value for one configuration key is acceptable, in two stages. FindConfItem
// maps a section and key to a row whose validator judges the value by itself and, on refusal,
// reports the reason and returns false. CheckConfDependency weighs the value against another
// setting held in the configuration text, or against a fixed TLS version, for the few keys that
// have such a rule, and returns a code instead of a bool. The rules convert numbers without
// checking their form, so a value must have passed its validator first. Nothing here keeps state
// between calls.
constexpr uint32_t kShortDigits = 9;
// Nineteen digits can exceed LLONG_MAX, 9223372036854775807. strtoll then returns LLONG_MAX, so
// 9999999999999999999 still lands above a limit such as 180 and is refused.
constexpr uint32_t kLongDigits = 19;
constexpr int kMaxCertDays = 180;
constexpr int kMinAlarmDays = 7;
constexpr int kMinPort = 1024;
constexpr int kMaxPort = 65535;
constexpr int kMaxSuitesLen = 1024;
constexpr int kMaxFrequency = 128;
constexpr int kMinMaxMem = 40;
constexpr int kMinFdNums = 500;
constexpr int kMinLogSize = 512;
// Equals 20971520, which has eight digits and so stays within reach of kShortDigits.
constexpr int kMaxLogSize = 0x1400000;
constexpr int kMaxLogFiles = 20;
constexpr size_t kVersionMax = 15;

bool IsNumber(const char *value, uint32_t digits)
{
    return IsStringAValidNum(value, strlen(value), digits);
}

// Exact and case-sensitive: "on" passes where "On" does not.
bool OneOf(const char *value, const char *a, const char *b)
{
    return strcmp(value, a) == 0 || strcmp(value, b) == 0;
}

// The format must hold exactly one %s, which receives the key. The constant false lets a validator
// write "test || Refuse(...)", so the message appears only when the test has failed.
bool Refuse(const char *format, const char *key)
{
    RunLogAndPrint(KA_LOG_ERROR, format, key);
    return false;
}

// A number of at most `digits` decimal digits, no sign, no leading zero,
// between low and high.
bool InRange(const char *value, uint32_t digits, long long low, long long high)
{
    // The digit test has to come first: strtoll accepts leading blanks and a sign and stops at the
    // first non-digit, so by itself it would read "80x" as 80.
    if (!IsNumber(value, digits)) {
        return false;
    }
    long long n = strtoll(value, nullptr, 10);
    return n >= low && n <= high;
}

bool CheckPosition(const char *key, const char *value, const EditKeyStores &)
{
    return OneOf(value, "keyvault", "keyvaulttee") ||
           Refuse("The input value of [%s] is invalid, and value [keyvault] or [keyvaulttee] is Available.", key);
}

bool IsIpv4(const char *value)
{
    // inet_pton wants all four decimal parts, so "10.1" is refused here although inet_aton would
    // take it.
    struct in_addr addr {};
    return inet_pton(AF_INET, value, &addr) == 1;
}

bool CheckCfsIp(const char *key, const char *value, const EditKeyStores &)
{
    // The form is tested first, so the range check is called only with a complete dotted address.
    return (IsIpv4(value) && CheckCfsAvailableIpAddr(value)) ||
           Refuse("The input value of [%s] is invalid, and value in the configurable range are required.", key);
}

bool CheckVaultIp(const char *key, const char *value, const EditKeyStores &)
{
    return (IsIpv4(value) && CheckAvailableIpAddr(value)) ||
           Refuse("The input value of [%s] is invalid, and value needs valid IPv4 address.\n", key);
}

bool CheckPort(const char *key, const char *value, const EditKeyStores &)
{
    // Both ends are allowed: 1024 and 65535 pass, 1023 and 65536 do not.
    if (InRange(value, kShortDigits, kMinPort, kMaxPort)) {
        return true;
    }
    RunLogAndPrint(KA_LOG_ERROR, "The input value of [%s] is invalid, and value from %d to %d is Available.\n", key,
                   kMinPort, kMaxPort);
    return false;
}

bool CheckTlsConnection(const char *key, const char *value, const EditKeyStores &)
{
    return OneOf(value, "on", "off") ||
           Refuse("The input value of [%s] is invalid, and value [on] or [off] is Available.\n", key);
}

bool CheckExistingFile(const char *key, const char *value, const EditKeyStores &)
{
    return IsPathValid(value, KA_PATH_FILE, KA_PATH_MUST_EXIST) ||
           Refuse("Input value path of [%s] can not access.\n", key);
}

bool CheckExistingDir(const char *key, const char *value, const EditKeyStores &)
{
    return IsPathValid(value, KA_PATH_DIR, KA_PATH_MUST_EXIST) ||
           Refuse("Input value path of [%s] can not access.\n", key);
}

bool CheckNewOrExistingFile(const char *key, const char *value, const EditKeyStores &)
{
    return IsPathValid(value, KA_PATH_FILE, KA_PATH_MAY_BE_MISSING) ||
           Refuse("Input value path of [%s] can not access.\n", key);
}

bool CheckKeyStorePath(const char *key, const char *value, const EditKeyStores &stores)
{
    // The general path test runs first and reports its own refusal, so the comparisons below see
    // only a path it has accepted.
    if (!CheckNewOrExistingFile(key, value, stores)) {
        return false;
    }
    if (IsTwoFilePathSame(value, stores.ksfPath)) {
        RunLogAndPrint(KA_LOG_ERROR, "Input value is same as main ksf path.");
        return false;
    }
    if (IsTwoFilePathSame(value, stores.backupKsfPath)) {
        LogMsg(KA_LOG_ERROR, "Input value is same as Secondary ksf path.");
        printf("Input value is same as Secondary ksf path which is automatically generated.\n");
        return false;
    }
    return true;
}

bool CheckTlsVersion(const char *key, const char *value, const EditKeyStores &)
{
    return strcmp(value, "TLSv1.3") == 0 ||
           Refuse("The input value of [%s] is invalid, only TLSv1.3 is supported.\n", key);
}

bool CheckSuitesLength(const char *key, const char *value, const EditKeyStores &)
{
    size_t len = strlen(value);
    // Only the length in bytes is judged, and 1024 itself passes. Whether the suites suit the TLS
    // version is left to SuitesOfSectionVersion and TaSuites.
    if (len >= 1 && len <= kMaxSuitesLen) {
        return true;
    }
    RunLogAndPrint(KA_LOG_ERROR,
                   "The input value of [%s] is invalid, the value's length must less than or equal to %d.\n", key,
                   kMaxSuitesLen);
    return false;
}

bool CheckCertPeriod(const char *key, const char *value, const EditKeyStores &)
{
    // The comparison with LastTimeForAlarm is not made here but in PeriodWithinAlarm: with a
    // stored alarm of 20, a period of 30 passes this test and is refused there.
    if (InRange(value, kLongDigits, 1, kMaxCertDays)) {
        return true;
    }
    RunLogAndPrint(KA_LOG_ERROR,
                   "The input value of [%s] is invalid, value from 1 to %d and smaller than LastTimeForAlarm is "
                   "Available.",
                   key, kMaxCertDays);
    return false;
}

bool CheckLastTimeForAlarm(const char *key, const char *value, const EditKeyStores &)
{
    // An alarm of 6 is refused even when the period is 1. The relation to CheckCertPeriod is
    // tested separately, by AlarmAbovePeriod.
    if (InRange(value, kLongDigits, kMinAlarmDays, kMaxCertDays)) {
        return true;
    }
    RunLogAndPrint(KA_LOG_ERROR,
                   "The input value of [%s] is invalid, value from %d to %d and bigger than CheckCertPeriod is "
                   "Available.",
                   key, kMinAlarmDays, kMaxCertDays);
    return false;
}

bool CheckPositive(const char *key, const char *value, const EditKeyStores &)
{
    // LLONG_MAX sets no upper bound of its own, but the nine-digit limit still caps the value at
    // 999999999, which fits a 32-bit int.
    return InRange(value, kShortDigits, 1, LLONG_MAX) ||
           Refuse("The input value of [%s] is invalid, and value bigger than 0 is Available.\n", key);
}

// Turned into milliseconds in an int by the vault client.
bool CheckUserTimeout(const char *key, const char *value, const EditKeyStores &)
{
    // The digit limit alone would let 999999999 through, which leaves an int no room for the
    // conversion to milliseconds, hence the explicit upper bound.
    return InRange(value, kShortDigits, 1, KA_MAX_TCP_USER_TIMEOUT) ||
           Refuse("The input value of [%s] is invalid, and value bigger than 0 is Available.\n", key);
}

bool CheckOperatingMode(const char *key, const char *value, const EditKeyStores &)
{
    return OneOf(value, "client", "server") ||
           Refuse("The input value of [%s] is invalid, and value [client] or [server] is Available.\n", key);
}

bool CheckFrequency(const char *key, const char *value, const EditKeyStores &)
{
    if (InRange(value, kShortDigits, 1, kMaxFrequency)) {
        return true;
    }
    RunLogAndPrint(KA_LOG_ERROR, "The input value of [%s] is invalid, and value from 1 to %d is Available.\n", key,
                   kMaxFrequency);
    return false;
}

bool CheckMaxMem(const char *key, const char *value, const EditKeyStores &)
{
    // Zero is a separate case because it switches memory monitoring off in StartMemMonitor.
    // Otherwise the range starts at 40, so 0 and 40 pass while 1 and 39 are refused. The upper
    // bound is the one StartMemMonitor applies too.
    if (InRange(value, kLongDigits, 0, 0) ||
        InRange(value, kLongDigits, kMinMaxMem, static_cast<long long>(KA_MAX_MAX_MEM_MB))) {
        return true;
    }
    RunLogAndPrint(KA_LOG_ERROR, "The input value of [%s] is invalid, and value needs bigger than %d or to be 0.\n",
                   key, kMinMaxMem);
    return false;
}

bool CheckFdNums(const char *key, const char *value, const EditKeyStores &)
{
    // The + 1 turns "bigger than 500" into the inclusive lower bound InRange expects: 500 is
    // refused, 501 passes.
    if (InRange(value, kShortDigits, kMinFdNums + 1, LLONG_MAX)) {
        return true;
    }
    RunLogAndPrint(KA_LOG_ERROR, "The input value of [%s] is invalid, and value needs bigger than %d.\n", key,
                   kMinFdNums);
    return false;
}

bool CheckLogSize(const char *key, const char *value, const EditKeyStores &)
{
    if (InRange(value, kShortDigits, kMinLogSize, kMaxLogSize)) {
        return true;
    }
    RunLogAndPrint(KA_LOG_ERROR, "The input value of [%s] is invalid, and value from %d to %d is Available.\n", key,
                   kMinLogSize, kMaxLogSize);
    return false;
}

bool CheckLogFileNum(const char *key, const char *value, const EditKeyStores &)
{
    if (InRange(value, kShortDigits, 1, kMaxLogFiles)) {
        return true;
    }
    RunLogAndPrint(KA_LOG_ERROR, "The input value of [%s] is invalid, and value from 1 to %d is Available.\n", key,
                   kMaxLogFiles);
    return false;
}

// Dependency rules.
using DependencyRule = int (*)(const char *data, const char *section, const char *value);

// Equal values pass: 30 and 30 give 0, while a period of 31 with an alarm of 30 gives
// KA_ERR_PARAM. A mismatch is not logged here, so the returned code is the only sign of it.
int AlarmNotBelowPeriod(long long period, long long alarm)
{
    return period <= alarm ? 0 : KA_ERR_PARAM;
}

// Runs for an edit of CheckCertPeriod: value is the new period, while the alarm comes from the
// same section of data. Moving a pair from 7 and 10 to 30 and 60 therefore needs the alarm changed
// first, since 30 against the stored 10 is refused.
int PeriodWithinAlarm(const char *data, const char *section, const char *value)
{
    int32_t alarm = 0;
    // A failed lookup blocks the edit; its code is passed on and no default alarm is assumed.
    int ret = GetIntegerValueFromFileData(data, section, "LastTimeForAlarm", &alarm);
    if (ret != 0) {
        RunLogAndPrint(KA_LOG_ERROR, "Get LastTimeForAlarm value failed, ret = %d.", ret);
        return ret;
    }
    // Base 0 would read a leading zero as octal, "010" as 8, so this relies on the validator
    // having refused that form.
    return AlarmNotBelowPeriod(strtol(value, nullptr, 0), alarm);
}

// The mirror of PeriodWithinAlarm, with the new alarm in value and the period read from data. Here
// the order of edits turns round: going from 30 and 60 down to 7 and 10 needs the period lowered
// first.
int AlarmAbovePeriod(const char *data, const char *section, const char *value)
{
    int32_t period = 0;
    int ret = GetIntegerValueFromFileData(data, section, "CheckCertPeriod", &period);
    if (ret != 0) {
        RunLogAndPrint(KA_LOG_ERROR, "Get CheckCertPeriod value failed, ret = %d.", ret);
        return ret;
    }
    return AlarmNotBelowPeriod(period, strtol(value, nullptr, 0));
}

// The suites are judged against the TlsVersion stored in the same section, so the answer depends
// on data as well as on value.
int SuitesOfSectionVersion(const char *data, const char *section, const char *value)
{
    // Room for 15 characters and the terminator; "TLSv1.3" takes 7.
    char version[kVersionMax + 1] = {0};
    int ret = GetValueFromFileData(data, section, "TlsVersion", version, sizeof(version));
    if (ret != 0) {
        RunLogAndPrint(KA_LOG_ERROR, "Get tlsVersion value failed, ret = %d.", ret);
        return ret;
    }
    return CipherSuitesModifyCheck(version, value, false);
}

int TaSuites(const char *, const char *, const char *value)
{
    // TA_TLS_INFO has no TlsVersion row in the item table, so the version is fixed here instead of
    // being looked up.
    return CipherSuitesModifyCheck("TLSv1.3", value, true);
}

struct DependencyRow {
    const char *section;
    const char *key;
    DependencyRule rule;
};

// The period and alarm rows come in pairs, one for each direction, so their relation is tested
// whichever of the two is edited.
constexpr DependencyRow kConfDependencyTable[] = {
    {"SERVER_FOR_CFS", "CheckCertPeriod", PeriodWithinAlarm},
    {"SERVER_FOR_CFS", "LastTimeForAlarm", AlarmAbovePeriod},
    {"SERVER_FOR_CFS", "SslCipherSuites", SuitesOfSectionVersion},
    {"CLIENT_FOR_KEYVAULT", "CheckCertPeriod", PeriodWithinAlarm},
    {"CLIENT_FOR_KEYVAULT", "LastTimeForAlarm", AlarmAbovePeriod},
    {"CLIENT_FOR_KEYVAULT", "SslCipherSuites", SuitesOfSectionVersion},
    {"TA_TLS_INFO", "SslTaCipherSuites", TaSuites},
};
// Adding or removing a row means changing this count as well, or the build stops. The item table
// below has the same guard.
static_assert(sizeof(kConfDependencyTable) / sizeof(kConfDependencyTable[0]) == 7);

}  // namespace

// Key names such as CaPath and CheckCertPeriod repeat across sections, so a row is identified by
// section and key together. No pair occurs twice, so the order of the rows does not affect a
// lookup.
const ConfItemRow kConfItemCheckTable[] = {
    {"SCENARIO", "Position", CheckPosition},
    {"SERVER_FOR_CFS", "IP", CheckCfsIp},
    {"SERVER_FOR_CFS", "Port", CheckPort},
    {"SERVER_FOR_CFS", "TLSConnection", CheckTlsConnection},
    {"SERVER_FOR_CFS", "CaPath", CheckExistingFile},
    {"SERVER_FOR_CFS", "TlsVersion", CheckTlsVersion},
    {"SERVER_FOR_CFS", "SslCipherSuites", CheckSuitesLength},
    {"SERVER_FOR_CFS", "TlsCertPath", CheckExistingDir},
    {"SERVER_FOR_CFS", "TlsBackupCertPath", CheckExistingDir},
    {"SERVER_FOR_CFS", "CheckCertPeriod", CheckCertPeriod},
    {"SERVER_FOR_CFS", "LastTimeForAlarm", CheckLastTimeForAlarm},
    {"CLIENT_FOR_KEYVAULT", "ConnectIP", CheckVaultIp},
    {"CLIENT_FOR_KEYVAULT", "ConnectPort", CheckPort},
    {"CLIENT_FOR_KEYVAULT", "CaPath", CheckExistingFile},
    {"CLIENT_FOR_KEYVAULT", "TlsVersion", CheckTlsVersion},
    {"CLIENT_FOR_KEYVAULT", "SslCipherSuites", CheckSuitesLength},
    {"CLIENT_FOR_KEYVAULT", "TlsCertPath", CheckExistingDir},
    {"CLIENT_FOR_KEYVAULT", "TlsBackupCertPath", CheckExistingDir},
    {"CLIENT_FOR_KEYVAULT", "CheckCertPeriod", CheckCertPeriod},
    {"CLIENT_FOR_KEYVAULT", "LastTimeForAlarm", CheckLastTimeForAlarm},
    {"CLIENT_FOR_KEYVAULT", "TcpKeepIdle", CheckPositive},
    {"CLIENT_FOR_KEYVAULT", "TcpKeepIntvl", CheckPositive},
    {"CLIENT_FOR_KEYVAULT", "TcpKeepCnt", CheckPositive},
    {"CLIENT_FOR_KEYVAULT", "TcpUserTimeOut", CheckUserTimeout},
    {"CLIENT_FOR_KEYVAULT", "OperatingMode", CheckOperatingMode},
    {"TA_TLS_INFO", "SslTaCipherSuites", CheckSuitesLength},
    {"KEYAGENT_KEYSTORE", "QuillMainPath", CheckKeyStorePath},
    {"KEYAGENT_KEYSTORE", "QuillBackupPath", CheckKeyStorePath},
    {"DATABACKUP", "DataMainPath", CheckNewOrExistingFile},
    {"DATABACKUP", "DataBackupPath", CheckNewOrExistingFile},
    {"KEYAGENT_PERFORMANCE", "AcceptCfsFrequency", CheckFrequency},
    {"KEYAGENT_PERFORMANCE", "MaxMem", CheckMaxMem},
    {"KEYAGENT_PERFORMANCE", "WarnFdNums", CheckFdNums},
    {"KEYAGENT_PERFORMANCE", "MaxFdNums", CheckFdNums},
    {"KEYAGENT_LOG", "MaxLogSize", CheckLogSize},
    {"KEYAGENT_LOG", "MaxLogFileNum", CheckLogFileNum},
    {"KEYAGENT_LOG", "RunLogPath", CheckExistingDir},
    {"KEYAGENT_LOG", "SecLogPath", CheckExistingDir},
    {"KEYAGENT_LOG", "OpLogPath", CheckExistingDir},
};
// Exported because the header declares the table without a length, which leaves other files unable
// to apply sizeof to it.
const size_t kConfItemCheckRows = sizeof(kConfItemCheckTable) / sizeof(kConfItemCheckTable[0]);
static_assert(sizeof(kConfItemCheckTable) / sizeof(kConfItemCheckTable[0]) == 39);

// Returns a pointer into the constant table, valid for the whole run and not to be freed, or
// nullptr for an unknown pair, which a caller must rule out before using the validator. Both names
// must match exactly.
const ConfItemRow *FindConfItem(const char *section, const char *key)
{
    for (const ConfItemRow &row : kConfItemCheckTable) {
        if (strcmp(row.section, section) == 0 && strcmp(row.key, key) == 0) {
            return &row;
        }
    }
    return nullptr;
}

int CheckConfDependency(const char *data, const char *section, const char *key, const char *value, bool *ruled)
{
    *ruled = false;
    for (const DependencyRow &row : kConfDependencyTable) {
        if (strcmp(row.section, section) == 0 && strcmp(row.key, key) == 0) {
            *ruled = true;
            // The first match decides, which is enough because each pair has at most one rule.
            return row.rule(data, section, value);
        }
    }
    // A satisfied rule also gives 0, so only the ruled output tells the two cases apart.
    return 0;
}

}  // namespace keyagent::editor
