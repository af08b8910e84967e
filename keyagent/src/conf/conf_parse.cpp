// Reading and checking the daemon's settings, and the settings of the
// certificate commands. Values are read from the covered bytes only: what
// the integrity value does not protect is never used.
#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "boundsafe.h"
#include "keyagent/ka_conf.h"
#include "keyagent/ka_file.h"
#include "keyagent/ka_log.h"
#include "conf_log.h"
#include "log_internal.h"

namespace {

// Loads settings in two stages: LoadVerified reads a file, checks it and cuts out the covered
// text, and the section readers then pull single keys from that text. ParseKeyagentConfig runs
// ParseSettings, which goes on to ParseTee for one of the two positions; LoadCertOperationConf
// reads just the key store and certificate keys, and the log functions pass the text on. CBuffer
// owns the text and frees it on return. Values are written straight into the caller's struct, so
// after a nonzero result it may be partly filled.
struct FreeDeleter {
    void operator()(char *p) const { free(p); }
};
using CBuffer = std::unique_ptr<char, FreeDeleter>;

constexpr int32_t kMaxFrequency = 128;
// The smallest MaxMem apart from zero; ParseSettings raises a lower value to it and does not
// refuse it.
constexpr int64_t kMinMaxMem = 40;
constexpr int32_t kMinFdNums = 500;

// Reads and verifies the file, then hands back the covered bytes.
int LoadVerified(const char *confPath, CBuffer *covered, const char *verifyMessage)
{
    char *data = nullptr;
    uint32_t len = 0;
    int ret = GetFileData(confPath, &data, &len);
    if (ret != 0) {
        return ret;
    }
    // Takes ownership before the check, so the contents of a refused file are freed as well.
    CBuffer whole(data);
    ret = VerifyFileContent(confPath, data, len, 1);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, verifyMessage, ret);
        return ret;
    }
    char *part = nullptr;
    uint32_t partLen = 0;
    ret = GetConfFromFileData(data, len, &part, &partLen);
    if (ret != 0) {
        return ret;
    }
    // Set on success alone. The length is not passed on, so callers treat the covered text as a
    // NUL-terminated string.
    covered->reset(part);
    return 0;
}

int ReadText(const char *data, const char *section, const char *key, char *out, uint32_t maxChars)
{
    // maxChars counts characters without the NUL, so out must have one byte more: 15 goes with an
    // array of 16, and KA_PATH_BUF - 1 with one of KA_PATH_BUF.
    return GetValueFromFileData(data, section, key, out, maxChars + 1);
}

int ReadInt(const char *data, const char *section, const char *key, int32_t *out)
{
    return GetIntegerValueFromFileData(data, section, key, out);
}

bool IsExistingFile(const char *path)
{
    return IsPathValid(path, KA_PATH_FILE, KA_PATH_MUST_EXIST);
}

bool IsNewOrExistingFile(const char *path)
{
    // The file itself may be missing, as a store may not have been created yet, but an empty path
    // is refused before the path check.
    return path[0] != '\0' && IsPathValid(path, KA_PATH_FILE, KA_PATH_MAY_BE_MISSING);
}

int GetCertMonitorConf(const char *data, const char *section, CertDirConf *certDir)
{
    int ret = ReadText(data, section, "TlsCertPath", certDir->tlsCertPath, KA_PATH_BUF - 1);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Get tlsCertPath of [%s] from config file failed.", section);
        return ret;
    }
    ret = ReadText(data, section, "TlsBackupCertPath", certDir->tlsBackupCertPath, KA_PATH_BUF - 1);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Get TlsBackupCertPath of [%s] from config file failed.", section);
        return ret;
    }
    ret = ReadInt(data, section, "CheckCertPeriod", &certDir->checkCertPeriod);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Get checkCertPeriod of [%s] from config file failed.", section);
        return ret;
    }
    // Both ends are allowed, 1 and 180. A value out of range returns 1 while a failed read returns
    // its own code, so callers should test for nonzero and not for one code.
    if (certDir->checkCertPeriod < 1 || certDir->checkCertPeriod > 180) {
        LogMsg(KA_LOG_ERROR, "CheckCertPeriod config of [%s] does not comply with the range.", section);
        return 1;
    }
    ret = ReadInt(data, section, "LastTimeForAlarm", &certDir->lastTimeForAlarm);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Get lastTimeForAlarm of [%s] from config file failed.", section);
        return ret;
    }
    if (certDir->lastTimeForAlarm < 7 || certDir->lastTimeForAlarm > 180) {
        LogMsg(KA_LOG_ERROR, "LastTimeForAlarm config of [%s] does not comply with the range.", section);
        return 1;
    }
    // Both numbers can be in range and still not fit together: a period of 30 with an alarm time
    // of 7 is refused, 7 with 7 is accepted.
    if (certDir->checkCertPeriod > certDir->lastTimeForAlarm) {
        LogMsg(KA_LOG_ERROR, "CheckCertPeriod is bigger than lastTimeForAlarm of [%s].", section);
        return 1;
    }
    return 0;
}

int GetTlsConf(const char *data, const char *section, TlsSectionConf *conf)
{
    int ret = ReadText(data, section, "TlsVersion", conf->tlsVersion, 14);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Get tls version of [%s] from config file failed.", section);
        return ret;
    }
    // An exact comparison that respects case, so "TLSv1.2" and "tlsv1.3" both end here.
    if (strcmp(conf->tlsVersion, "TLSv1.3") != 0) {
        LogMsg(KA_LOG_ERROR, "Input tls version of [%s] is invalid.", section);
        return KA_ERR_PARAM;
    }
    ret = ReadText(data, section, "SslCipherSuites", conf->sslCipherSuites, 1023);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Get ssl cipher suites of [%s] from config file failed.", section);
        return ret;
    }
    if (conf->sslCipherSuites[0] == '\0') {
        LogMsg(KA_LOG_ERROR, "Input ssl cipher suites of [%s] is empty.", section);
        return KA_ERR_PARAM;
    }
    ret = ReadText(data, section, "CaPath", conf->caPath, KA_PATH_BUF - 1);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Get ca path of [%s] from config file failed.", section);
        return ret;
    }
    if (!IsExistingFile(conf->caPath)) {
        LogMsg(KA_LOG_ERROR, "Input ca path  of [%s] can not access, ret = %d.", section, KA_ERR_PARAM);
        return KA_ERR_ACCESS;
    }
    // The certificate directories are just read at this point; testing them on disk is left to
    // CheckTlsCertPaths, which is not called from here.
    return GetCertMonitorConf(data, section, &conf->certDir);
}

int GetKeystoreConf(const char *data, KeyagentState *config)
{
    int ret = ReadText(data, "KEYAGENT_KEYSTORE", "QuillMainPath", config->quillMainPath, KA_PATH_BUF - 1);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Get QuillMainPath from config file failed.");
        return ret;
    }
    if (!IsNewOrExistingFile(config->quillMainPath)) {
        LogMsg(KA_LOG_ERROR, "Input ksfPath can not access, ret = %d.", KA_ERR_PARAM);
        return KA_ERR_ACCESS;
    }
    ret = ReadText(data, "KEYAGENT_KEYSTORE", "QuillBackupPath", config->quillBackupPath, KA_PATH_BUF - 1);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Get QuillBackupPath from config file failed.");
        return ret;
    }
    if (!IsNewOrExistingFile(config->quillBackupPath)) {
        LogMsg(KA_LOG_ERROR, "Input ksfBackupPath can not access, ret = %d.", KA_ERR_PARAM);
        return KA_ERR_ACCESS;
    }
    // A backup in the same file as the main store would be lost together with it, so the pair is
    // refused even when each path is valid by itself.
    if (IsTwoFilePathSame(config->quillMainPath, config->quillBackupPath)) {
        LogMsg(KA_LOG_ERROR, "Input Quill Ksf main equals backup.");
        return KA_ERR_SAME_FILE;
    }
    return 0;
}

int GetDbConf(const char *data, KeyagentState *config)
{
    KeyagentDb *db = &config->db;
    int ret = ReadText(data, "DATABACKUP", "DataMainPath", db->mainPath, KA_PATH_BUF - 1);
    // The second read happens after a successful first one, so ret keeps the code of the read that
    // failed.
    if (ret == 0) {
        ret = ReadText(data, "DATABACKUP", "DataBackupPath", db->backupPath, KA_PATH_BUF - 1);
    }
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Get dbInfo failed.");
        return ret;
    }
    if (!IsNewOrExistingFile(db->mainPath)) {
        LogMsg(KA_LOG_ERROR, "Input dbPath can not access.");
        ret = KA_ERR_ACCESS;
    } else if (!IsNewOrExistingFile(db->backupPath)) {
        LogMsg(KA_LOG_ERROR, "Input dbBackupPath can not access.");
        ret = KA_ERR_ACCESS;
    } else if (IsTwoFilePathSame(db->mainPath, db->backupPath)) {
        LogMsg(KA_LOG_ERROR, "Input dbFile main equals backup.");
        ret = KA_ERR_SAME_FILE;
    }
    // The checks above form one chain in which the first failure sets ret and skips the rest, so
    // this closing line follows whichever of them it was.
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Get dbInfo failed.");
    }
    return ret;
}

// One row ties a configuration key to the KeyagentState member it fills, by a pointer to member,
// and to the largest value accepted. A further key needs just a row in the table; the loop in
// ParseTee picks it up.
struct KeepAliveKey {
    const char *key;
    int32_t KeyagentState::*field;
    int32_t max;
};

constexpr KeepAliveKey kKeepAliveKeys[] = {
    {"TcpKeepIdle", &KeyagentState::tcpKeepIdle, INT32_MAX},
    {"TcpKeepIntvl", &KeyagentState::tcpKeepIntvl, INT32_MAX},
    {"TcpKeepCnt", &KeyagentState::tcpKeepCnt, INT32_MAX},
    {"TcpUserTimeOut", &KeyagentState::tcpUserTimeOut, KA_MAX_TCP_USER_TIMEOUT},
};

int ParseTee(const char *data, KeyagentState *config)
{
    int ret = ReadText(data, "CLIENT_FOR_KEYVAULT", "OperatingMode", config->operatingMode, 15);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Get operating mode from config file failed.");
        return ret;
    }
    if (strcmp(config->operatingMode, "server") != 0 && strcmp(config->operatingMode, "client") != 0) {
        LogMsg(KA_LOG_ERROR, "Input operating mode is invalid. It must be server or client.");
        return KA_ERR_PARAM;
    }
    ret = GetDbConf(data, config);
    if (ret != 0) {
        return ret;
    }
    ret = ReadText(data, "TA_TLS_INFO", "SslTaCipherSuites", config->sslTaCipherSuites, 1023);
    // The two cases share one branch and ret tells them apart: nonzero is the code of a failed
    // read, zero means the read worked but the value is empty and becomes KA_ERR_PARAM.
    if (ret != 0 || config->sslTaCipherSuites[0] == '\0') {
        LogMsg(KA_LOG_ERROR, ret != 0 ? "Get ssl ta cipher suites from config file failed."
                                      : "Input ssl ta cipher suites is empty.");
        LogMsg(KA_LOG_ERROR, "Get tls cipher suites failed.");
        return ret != 0 ? ret : KA_ERR_PARAM;
    }
    // In server mode the keep-alive keys are not read, so they may be missing and their fields
    // keep what they held.
    if (strcmp(config->operatingMode, "client") != 0) {
        return 0;
    }
    for (const KeepAliveKey &k : kKeepAliveKeys) {
        int32_t value = 0;
        ret = ReadInt(data, "CLIENT_FOR_KEYVAULT", k.key, &value);
        // Zero is refused along with negative numbers; the largest value itself is accepted. The
        // number waits in a local, so a refused one does not reach config.
        if (ret != 0 || value <= 0 || value > k.max) {
            LogMsg(KA_LOG_ERROR, "Get %s from config file failed.", k.key);
            return ret != 0 ? ret : KA_ERR_PARAM;
        }
        // The dot binds tighter than the ->* operator, so this selects the member of config that
        // k.field points to.
        config->*k.field = value;
    }
    return 0;
}

int ParseSettings(const char *data, KeyagentState *config)
{
    int ret = ReadText(data, "SCENARIO", "Position", config->position, 15);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Get position failed.");
        LogMsg(KA_LOG_ERROR, "Get scenario info failed.");
        return ret;
    }
    // Besides these two positions nothing is accepted, and the choice decides at the end whether
    // ParseTee runs.
    if (strcmp(config->position, "keyvault") != 0 && strcmp(config->position, "keyvaulttee") != 0) {
        LogMsg(KA_LOG_ERROR, "Get scenario info failed.");
        return KA_ERR_PARAM;
    }
    TlsSectionConf *cfs = &config->cfsSection;
    char tlsConnection[16] = {0};
    if ((ret = ReadText(data, "SERVER_FOR_CFS", "IP", cfs->ip, 15)) != 0) {
        LogMsg(KA_LOG_ERROR, "Get ip of [SERVER_FOR_CFS] from config file failed.");
        return ret;
    }
    if ((ret = ReadText(data, "SERVER_FOR_CFS", "Port", cfs->port, 9)) != 0) {
        LogMsg(KA_LOG_ERROR, "Get port of [SERVER_FOR_CFS] from config file failed.");
        return ret;
    }
    if ((ret = ReadText(data, "SERVER_FOR_CFS", "TLSConnection", tlsConnection, 15)) != 0) {
        LogMsg(KA_LOG_ERROR, "Get TLSConnection of [SERVER_FOR_CFS] from config file failed.");
        return ret;
    }
    cfs->tlsConnection = strcmp(tlsConnection, "on") == 0 ? 1 : 0;
    // With TLSConnection off, the TLS and certificate keys of this section are not read and their
    // fields stay as they were. The client section below has no such switch and needs them in each
    // case.
    if (cfs->tlsConnection != 0 && (ret = GetTlsConf(data, "SERVER_FOR_CFS", cfs)) != 0) {
        return ret;
    }
    TlsSectionConf *client = &config->clientSection;
    if ((ret = ReadText(data, "CLIENT_FOR_KEYVAULT", "ConnectIP", client->ip, 15)) != 0) {
        LogMsg(KA_LOG_ERROR, "Get ip of [CLIENT_FOR_KEYVAULT] from config file failed.");
        return ret;
    }
    if ((ret = ReadText(data, "CLIENT_FOR_KEYVAULT", "ConnectPort", client->port, 9)) != 0) {
        LogMsg(KA_LOG_ERROR, "Get port of [CLIENT_FOR_KEYVAULT] from config file failed.");
        return ret;
    }
    if ((ret = GetTlsConf(data, "CLIENT_FOR_KEYVAULT", client)) != 0) {
        return ret;
    }
    if ((ret = GetKeystoreConf(data, config)) != 0) {
        return ret;
    }
    if ((ret = ReadInt(data, "KEYAGENT_PERFORMANCE", "AcceptCfsFrequency", &config->acceptCfsFrequency)) != 0) {
        LogMsg(KA_LOG_ERROR, "Get AcceptCfsFrequency from config file failed.");
        return ret;
    }
    // Accepts 1 to 128, both included.
    if (!CheckReceiveFrequency(config->acceptCfsFrequency, kMaxFrequency)) {
        LogMsg(KA_LOG_ERROR, "AcceptCfsFrequency is invalid.");
        return KA_ERR_PARAM;
    }
    char maxMem[21] = {0};
    if ((ret = ReadText(data, "KEYAGENT_PERFORMANCE", "MaxMem", maxMem, 20)) != 0) {
        LogMsg(KA_LOG_ERROR, "Get MaxMem from config file failed.");
        return ret;
    }
    // strtoll reports an overflow through errno and does not clear it on success, so an old ERANGE
    // would otherwise look like one from this call.
    errno = 0;
    // Base 0 lets the prefix choose the number system: "64", "0x40" and "0100" all give 64.
    long long mem = strtoll(maxMem, nullptr, 0);
    // The test for mem > 0 has to come before the cast: a negative number would turn into a huge
    // unsigned one and be refused here, where the step below raises it to the minimum.
    if (errno == ERANGE || (mem > 0 && static_cast<unsigned long long>(mem) > KA_MAX_MAX_MEM_MB)) {
        LogMsg(KA_LOG_ERROR, "MaxMem config is out of range, the largest is %llu.",
               static_cast<unsigned long long>(KA_MAX_MAX_MEM_MB));
        return KA_ERR_PARAM;
    }
    // Zero passes through unchanged, while 20 and -5 both become 40.
    if (mem != 0 && mem < kMinMaxMem) {
        LogMsg(KA_LOG_WARN, "MaxMem config does not comply with the format, and it will be set to min size %d.",
               static_cast<int>(kMinMaxMem));
        mem = kMinMaxMem;
    }
    // By now mem is zero or at least 40, so the change to an unsigned type keeps its value.
    config->maxMem = static_cast<uint64_t>(mem);
    if ((ret = ReadInt(data, "KEYAGENT_PERFORMANCE", "WarnFdNums", &config->warnFdNums)) != 0) {
        LogMsg(KA_LOG_ERROR, "Get WarnFdNums from config file failed.");
        return ret;
    }
    if ((ret = ReadInt(data, "KEYAGENT_PERFORMANCE", "MaxFdNums", &config->maxFdNums)) != 0) {
        LogMsg(KA_LOG_ERROR, "Get MaxFdNums from config file failed.");
        return ret;
    }
    // Each of the two limits must be at least 500; 500 itself is accepted.
    if (config->warnFdNums < kMinFdNums || config->maxFdNums < kMinFdNums) {
        LogMsg(KA_LOG_ERROR, "WarnFdNums or MaxFdNums is invalid.");
        return 1;
    }
    if (strcmp(config->position, "keyvaulttee") != 0) {
        return 0;
    }
    return ParseTee(data, config);
}

bool DottedQuad(const char *text, int parts[4])
{
    if (text == nullptr) {
        return false;
    }
    struct in_addr addr {};
    // inet_pton takes four decimal numbers and no short forms, so "10.1" is refused. parts is not
    // written unless the text is valid.
    if (inet_pton(AF_INET, text, &addr) != 1) {
        return false;
    }
    unsigned char *b = reinterpret_cast<unsigned char *>(&addr.s_addr);
    for (int i = 0; i < 4; ++i) {
        parts[i] = b[i];
    }
    return true;
}

}  // namespace

extern "C" {

int ParseKeyagentConfig(const char *confPath, KeyagentState *config)
{
    if (confPath == nullptr || config == nullptr) {
        return KA_ERR_PARAM;
    }
    CBuffer covered;
    int ret = LoadVerified(confPath, &covered, "Verify config failed %d");
    if (ret != 0) {
        return ret;
    }
    // The values are copied into config, so the text can be freed when this function returns.
    ret = ParseSettings(covered.get(), config);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Config get failed %d", ret);
    }
    return ret;
}

int LoadCertOperationConf(const char *confPath, KeyagentState *config, int which)
{
    if (confPath == nullptr || config == nullptr) {
        return KA_ERR_PARAM;
    }
    CBuffer covered;
    int ret = LoadVerified(confPath, &covered, "Verify config failed, ret = %d.");
    if (ret != 0) {
        // LoadVerified has already logged an integrity failure under its own message; other
        // failures, such as a file that cannot be read, get this line.
        if (ret != KA_ERR_INTEGRITY) {
            LogMsg(KA_LOG_ERROR, "Get fileData failed, ret = %d.", ret);
        }
        return ret;
    }
    if ((ret = GetKeystoreConf(covered.get(), config)) != 0) {
        return ret;
    }
    // 1 selects the CFS section, and each other number the client section. Just the chosen
    // section's certificate keys are read, so a problem in the other one does not stop the
    // command.
    bool cfs = which == 1;
    CertDirConf *dir = cfs ? &config->cfsSection.certDir : &config->clientSection.certDir;
    if ((ret = GetCertMonitorConf(covered.get(), cfs ? "SERVER_FOR_CFS" : "CLIENT_FOR_KEYVAULT", dir)) != 0) {
        return ret;
    }
    // Needs the paths that GetCertMonitorConf has just filled in, so it has to come after it.
    if (!CheckTlsCertPaths(dir)) {
        LogMsg(KA_LOG_ERROR, cfs ? "The cfs tls CertPath can not access." : "The keyvault tls CertPath can not access.");
        return KA_ERR_ACCESS;
    }
    return 0;
}

bool CheckTlsCertPaths(const CertDirConf *certDir)
{
    if (certDir == nullptr) {
        return false;
    }
    if (!IsPathValid(certDir->tlsCertPath, KA_PATH_DIR, KA_PATH_MUST_EXIST)) {
        LogMsg(KA_LOG_ERROR, "The tls main cert path can not access.");
        return false;
    }
    if (!IsPathValid(certDir->tlsBackupCertPath, KA_PATH_DIR, KA_PATH_MUST_EXIST)) {
        LogMsg(KA_LOG_ERROR, "The tls backup cert path can not access.");
        return false;
    }
    char mainReal[PATH_MAX + 1] = {0};
    char backupReal[PATH_MAX + 1] = {0};
    // realpath resolves links and dots, so the comparisons below are between real places: /a/certs
    // and /a/x/../certs come out the same. Comparing the configured text would let such a pair
    // through.
    if (realpath(certDir->tlsCertPath, mainReal) == nullptr) {
        LogMsg(KA_LOG_ERROR, "Failed to get real tls cert path, errno = %d.", errno);
        return false;
    }
    if (realpath(certDir->tlsBackupCertPath, backupReal) == nullptr) {
        LogMsg(KA_LOG_ERROR, "Failed to get real tls backup cert path, errno = %d.", errno);
        return false;
    }
    if (strcmp(mainReal, backupReal) == 0) {
        LogMsg(KA_LOG_ERROR, "The backup cert path is the same as the tls cert path.");
        return false;
    }
    // With /a/certs as the main directory, /a/certs/tmp is refused as backup, while another
    // subdirectory such as /a/certs/old passes this test.
    if (std::string(mainReal) + "/tmp" == backupReal) {
        LogMsg(KA_LOG_ERROR, "The backup cert path is the same as the tmp path in the tls cert dir.");
        return false;
    }
    // Both directories must be readable and writable; access judges this by the real user ID of
    // the process, not the effective one.
    if (access(mainReal, R_OK | W_OK) != 0 || access(backupReal, R_OK | W_OK) != 0) {
        LogMsg(KA_LOG_ERROR, "The cert path can not access, errno = %d.", errno);
        return false;
    }
    return true;
}

bool CheckAvailableIpAddr(const char *text)
{
    int p[4];
    return DottedQuad(text, p) && p[0] >= 1 && p[0] <= 223;
}

bool CheckCfsAvailableIpAddr(const char *text)
{
    if (text != nullptr && strcmp(text, "127.0.0.1") == 0) {
        return true;
    }
    int p[4];
    return DottedQuad(text, p) && p[0] == 172;
}

bool CheckReceiveFrequency(int32_t value, int32_t max)
{
    // Zero is refused and max itself is accepted. The caller supplies the limit, and a refusal is
    // logged here before it is returned.
    if (value > 0 && value <= max) {
        return true;
    }
    LogMsg(KA_LOG_ERROR, "The receiveFrequency does not meet requirements from 0 to %d.", max);
    return false;
}

}  // extern "C"

namespace keyagent {

int InitLogFromVerifiedData(const char *data, uint32_t len)
{
    char *part = nullptr;
    uint32_t partLen = 0;
    int ret = GetConfFromFileData(data, len, &part, &partLen);
    if (ret != 0) {
        return ret;
    }
    // Owns the cut-out part from here on, so it is freed after the log settings have been applied,
    // whether or not that worked.
    CBuffer covered(part);
    return InitLogFromConfText(KA_LOG_INFO, covered.get(), partLen);
}

int InitLogFromVerifiedConf(const char *confPath, const char *verifyMessage)
{
    if (confPath == nullptr || verifyMessage == nullptr) {
        return KA_ERR_PARAM;
    }
    CBuffer covered;
    int ret = LoadVerified(confPath, &covered, verifyMessage);
    if (ret != 0) {
        return ret;
    }
    // LoadVerified hands back no length, so the text is measured up to its NUL;
    // InitLogFromVerifiedData has the length from the cut itself.
    return InitLogFromConfText(KA_LOG_INFO, covered.get(), static_cast<uint32_t>(strlen(covered.get())));
}

}  // namespace keyagent
