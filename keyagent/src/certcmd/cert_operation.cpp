// The certificate commands' entry: every argument is checked before
// anything is touched, then the log, the key store and the verified
// configuration are prepared and the command runs on the section's
// directories.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "certcmd/cert_op.h"
#include "daemon/daemon.h"
#include "daemon/report.h"
#include "keyagent/ka_conf.h"
#include "keyagent/ka_file.h"
#include "conf/conf_log.h"
#include "keyagent/ka_log.h"
#include "keyagent/ka_peer.h"
#include "keyagent/ka_quill.h"

namespace keyagent {
namespace certcmd {
namespace {

// Turns the command line into a CertOpParam and the configuration into a CertDirs, then passes
// both to the handler of the chosen command. ParseArguments finds the command's row in kCommands,
// lets the parsers read what the command takes from argv[3] on, and has InitCertOpPaths take the
// last two arguments as configuration and key store. PrepareCommand needs those two paths, so it
// runs after parsing has succeeded. The parsers index argv without looking at argc, which holds
// only because the row's exact count is compared first.
constexpr uint32_t kMinKeyLen = 4096;
constexpr uint32_t kMaxKeyLen = 8192;
constexpr uint32_t kMinCertFiles = 2;
constexpr uint32_t kMaxCertFiles = 15;
// Both limits count bytes, not characters, so a field in a multi-byte encoding reaches them
// sooner.
constexpr size_t kCountryMax = 2;
constexpr size_t kSubjectFieldMax = 64;

// One row per command word. argcMessage is used as a format string and receives argc, so it must
// hold exactly one %d; pathMessage is printed through "%s" and takes no arguments.
struct CommandRow {
    const char *word;
    CertCommand command;
    int argc;
    const char *argcMessage;
    const char *pathMessage;
};

// The counts include the program name, the section word and the command word. For get-csr, 7 is
// those three plus the key description, the subject, the configuration and the key store;
// cert-info has nothing of its own and needs 5.
constexpr CommandRow kCommands[] = {
    {"get-csr", CertCommand::kGetCsr, 7, "Argc num is invalid when generating a csr file, argc num = %d.\n",
     "The input path is invalid when generating a csr file."},
    {"set-cert", CertCommand::kSetCert, 6, "Argc num is invalid when importing a certificate, argc num = %d.\n",
     "The input path is invalid when importing a certificate."},
    {"cert-info", CertCommand::kCertInfo, 5, "Argc num is invalid when querying the certificate, argc num = %d.\n",
     "The input path is invalid when querying the certificate."},
    {"set-crl", CertCommand::kSetCrl, 6, "Argc num is invalid when importing a crl, argc num = %d.\n",
     "The input path is invalid when when importing a crl."},
};

// SplitStr gets a writable private copy, so argv stays unchanged. The fields it hands back are
// heap strings, copied and freed here one by one. maxCount must not exceed KA_SPLIT_MAX_FIELDS,
// the number of slots in the array; callers judge the outcome by the number of fields returned.
std::vector<std::string> SplitFields(const char *text, const char *delim, uint32_t maxCount)
{
    std::string copy = text;
    char *fields[KA_SPLIT_MAX_FIELDS] = {nullptr};
    uint32_t count = 0;
    SplitStr(copy.data(), delim, fields, maxCount, &count);
    std::vector<std::string> out;
    for (uint32_t i = 0; i < count; ++i) {
        out.emplace_back(fields[i]);
        free(fields[i]);
    }
    return out;
}

bool IsOneOf(const std::string &value, std::initializer_list<const char *> allowed)
{
    for (const char *a : allowed) {
        if (value == a) {
            return true;
        }
    }
    return false;
}

// Expects exactly three fields, which ParseGetCsr has checked, and writes to param only when all
// of them pass.
bool CheckKeyAndSignAlg(const std::vector<std::string> &alg, CertOpParam *param)
{
    if (!IsOneOf(alg[0], {"rsa", "RSA"})) {
        RunLogAndPrint(KA_LOG_ERROR, "The input alg value of [%s] is invalid, and value [rsa/RSA] is Available.",
                       alg[0].c_str());
        return false;
    }
    // strtol reports overflow only through errno and never clears it, hence the reset. Base 0 also
    // accepts prefixed numbers: "0x1000" and "010000" both give 4096. An empty field leaves end at
    // the start and "4096x" leaves it on the x, so both are refused.
    errno = 0;
    char *end = nullptr;
    long keyLen = strtol(alg[1].c_str(), &end, 0);
    bool number = errno == 0 && end != alg[1].c_str() && *end == '\0';
    // Both bounds are inclusive and nothing between them is rounded or refused: 4096, 5000 and
    // 8192 all pass, 4095 does not.
    if (!number || keyLen < kMinKeyLen || keyLen > kMaxKeyLen) {
        RunLogAndPrint(KA_LOG_ERROR, "The input keyLen value of [%d] is invalid, it must be between %u and %u.",
                       static_cast<int>(keyLen), kMinKeyLen, kMaxKeyLen);
        return false;
    }
    if (!IsOneOf(alg[2], {"sha256", "SHA256", "sha384", "SHA384", "sha512", "SHA512"})) {
        RunLogAndPrint(KA_LOG_ERROR, "The input signAlg value of [%s] is invalid.", alg[2].c_str());
        return false;
    }
    param->keyLen = static_cast<uint32_t>(keyLen);
    param->digest = alg[2];
    return true;
}

bool ParseGetCsr(char **argv, CertOpParam *param)
{
    std::vector<std::string> alg = SplitFields(argv[3], ":", 3);
    if (alg.size() != 3) {
        RunLogAndPrint(KA_LOG_ERROR,
                       "The keyAndSignAlg param is invalid when generating a csr file, argc num should be %d.\n", 3);
        return false;
    }
    if (!CheckKeyAndSignAlg(alg, param)) {
        RunLogAndPrint(KA_LOG_ERROR, "Check key and signAlg failed when generating a csr file.");
        return false;
    }
    std::vector<std::string> subject = SplitFields(argv[4], "|", kSubjectFields);
    // The field count is tested first, because subject[kCountry] may be read only when the field
    // exists; the loop likewise stops at the first failure. Only upper bounds are checked: "CN"
    // passes as country and "CHN" fails, while a field of 64 bytes passes and one of 65 fails.
    bool ok = subject.size() == kSubjectFields && subject[kCountry].size() <= kCountryMax;
    for (size_t i = 0; ok && i < subject.size(); ++i) {
        ok = subject[i].size() <= kSubjectFieldMax;
    }
    if (!ok) {
        RunLogAndPrint(KA_LOG_ERROR, "The certParam is invalid when generating a csr file, argc num should be %d.\n",
                       static_cast<int>(kSubjectFields));
        return false;
    }
    // Copied only after the whole subject has passed, in operator order, so the indexes match
    // SubjectField.
    for (size_t i = 0; i < subject.size(); ++i) {
        param->subject[i] = subject[i];
    }
    return true;
}

// "/a/b/ca.pem" gives "ca.pem", a path without a slash is returned whole, and one ending in a
// slash gives an empty name.
std::string BaseName(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Chain files are saved under their own names in the certificate
// directory: one that would take a name the directory uses for itself, or
// the name of another chain file, would overwrite that file.
bool CheckChainFileNames(const std::vector<std::string> &files)
{
    std::set<std::string> seen;
    // Index 0 is the service certificate, which is not a chain file and is left out of both tests.
    // With "/s/svc.pem /x/ca.pem /y/ca.pem" the second ca.pem is refused at i = 2, although the
    // paths differ.
    for (size_t i = 1; i < files.size(); ++i) {
        std::string name = BaseName(files[i]);
        if (IsReservedCertDirName(name)) {
            RunLogAndPrint(KA_LOG_ERROR, "The certificate file name [%s] is reserved in the certificate directory.",
                           name.c_str());
            return false;
        }
        if (!seen.insert(name).second) {
            RunLogAndPrint(KA_LOG_ERROR, "Two certificate files share the file name [%s].", name.c_str());
            return false;
        }
    }
    return true;
}

bool ParseSetCert(char **argv, CertOpParam *param)
{
    // All certificates arrive in one argument separated by spaces, so a path that itself contains
    // a space cannot be given. The minimum of two means a service certificate and at least one
    // chain file.
    std::vector<std::string> files = SplitFields(argv[3], " ", kMaxCertFiles);
    if (files.size() < kMinCertFiles || files.size() > kMaxCertFiles) {
        RunLogAndPrint(KA_LOG_ERROR,
                       "The certParam is invalid when importing a certificate, cert num should between %d and %d.\n",
                       static_cast<int>(kMinCertFiles), static_cast<int>(kMaxCertFiles));
        return false;
    }
    for (const std::string &file : files) {
        if (!IsPathValid(file.c_str(), KA_PATH_FILE, KA_PATH_MUST_EXIST)) {
            LogMsg(KA_LOG_ERROR, "Input certFile can not access when generating a csr file, ret = %d.", KA_ERR_PARAM);
            printf("Input certFile can not access when generating a csr file.\n");
            LogMsg(KA_LOG_ERROR, "The certOpParam is invalid when importing a certificate.");
            return false;
        }
    }
    if (!CheckChainFileNames(files)) {
        LogMsg(KA_LOG_ERROR, "The certOpParam is invalid when importing a certificate.");
        return false;
    }
    param->certFiles = files;
    return true;
}

bool ParseSetCrl(char **argv, CertOpParam *param)
{
    if (!IsPathValid(argv[3], KA_PATH_FILE, KA_PATH_MUST_EXIST)) {
        LogMsg(KA_LOG_ERROR, "Input crlFile can not access when importing a crl, ret = %d.", KA_ERR_PARAM);
        printf("Input crlFile can not access when importing a crl.\n");
        return false;
    }
    // strnlen stops at the buffer size, so the scan is bounded; the path must leave room for its
    // terminator within KA_PATH_BUF.
    if (strnlen(argv[3], KA_PATH_BUF) >= KA_PATH_BUF) {
        RunLogAndPrint(KA_LOG_ERROR, "Copy argv to crlFile failed when importing a crl.");
        return false;
    }
    param->crlFile = argv[3];
    return true;
}

// Counting from the end lets one function serve every command: the paths are argv[5] and argv[6]
// for get-csr, but argv[3] and argv[4] for cert-info. argc must already match the command's row.
bool InitCertOpPaths(int argc, char **argv, CertOpParam *param)
{
    const char *conf = argv[argc - 2];
    const char *ksf = argv[argc - 1];
    if (!IsPathValid(conf, KA_PATH_FILE, KA_PATH_MUST_EXIST)) {
        LogMsg(KA_LOG_ERROR, "Input conf path can not access, ret = %d.", KA_ERR_PARAM);
        printf("Input conf path can not access.\n");
        return false;
    }
    if (!IsPathValid(ksf, KA_PATH_FILE, KA_PATH_MUST_EXIST)) {
        LogMsg(KA_LOG_ERROR, "Input ksf path can not access when importing a certificate, ret = %d.", KA_ERR_PARAM);
        printf("Input ksf path can not access when importing a certificate.\n");
        return false;
    }
    char backup[KA_PATH_BUF] = {0};
    // The backup path is derived from the given key store path. Unlike the other two, it is not
    // tested for existence here.
    if (GenerateBackupKsfPath(backup, sizeof(backup), ksf) != 0) {
        RunLogAndPrint(KA_LOG_ERROR, "Generate backup ksfFile failed.");
        return false;
    }
    param->confPath = conf;
    param->confKsfPath = ksf;
    param->backupKsfPath = backup;
    return true;
}

bool ParseArguments(int argc, char **argv, CertOpParam *param)
{
    // Arguments go into log lines and file names.
    for (int i = 1; i < argc; ++i) {
        if (HasControlCharacter(argv[i])) {
            RunLogAndPrint(KA_LOG_ERROR, "The params of cert operation hold a control character.");
            return false;
        }
    }
    const CommandRow *row = nullptr;
    for (const CommandRow &r : kCommands) {
        // The argc test comes first so that argv[2] is read only when it was given. A row found
        // here also proves that argv[1] exists, which the tls-cfs comparison below relies on.
        if (argc > 2 && strcmp(argv[2], r.word) == 0) {
            row = &r;
        }
    }
    if (row == nullptr) {
        RunLogAndPrint(KA_LOG_ERROR, "The second param of cert operation is not supported.");
        return false;
    }
    if (argc != row->argc) {
        RunLogAndPrint(KA_LOG_ERROR, row->argcMessage, argc);
        return false;
    }
    param->command = row->command;
    // Every word other than "tls-cfs" selects the client section; the word is not checked further
    // here.
    param->cfs = strcmp(argv[1], "tls-cfs") == 0;
    bool ok = true;
    switch (row->command) {
        case CertCommand::kGetCsr:
            ok = ParseGetCsr(argv, param);
            break;
        case CertCommand::kSetCert:
            ok = ParseSetCert(argv, param);
            break;
        case CertCommand::kSetCrl:
            ok = ParseSetCrl(argv, param);
            break;
        case CertCommand::kCertInfo:
            break;
    }
    // The paths are looked at only when the command's own arguments passed, so a parser's failure
    // is not followed by a second message about the paths.
    if (ok && !InitCertOpPaths(argc, argv, param)) {
        RunLogAndPrint(KA_LOG_ERROR, "%s", row->pathMessage);
        ok = false;
    }
    return ok;
}

// Log, key store and configuration: the configuration is verified with the
// key store named on the command line, which is released again at once.
int PrepareCommand(const CertOpParam &param, CertDirs *dirs)
{
    // The structure borrows the strings of param, which must stay unchanged while it is in use.
    KsfPaths paths = {param.confKsfPath.c_str(), param.backupKsfPath.c_str(), 0};
    int ret = InitQuill(&paths);
    if (ret != 0) {
        OpLogAndPrint(KA_LOG_ERROR, "CertOperation: Quill init failed, ret = %d.", ret);
        return ret;
    }
    std::unique_ptr<KeyagentState> conf(new (std::nothrow) KeyagentState());
    if (conf == nullptr) {
        // From the successful InitQuill on, each way out has to release the key store, this early
        // one included.
        UnInitQuill();
        OpLogAndPrint(KA_LOG_ERROR, "CertOperation: Malloc for param failed.");
        return KA_ERR_ALLOC;
    }
    // The logs keep their defaults until the file verifies.
    ret = InitLogFromVerifiedConf(param.confPath.c_str(), "Verify config failed, ret = %d.");
    if (ret == 0) {
        ret = LoadCertOperationConf(param.confPath.c_str(), conf.get(), param.cfs ? 1 : 0);
    }
    // Released before the result is examined, so success and failure share one call. The handlers
    // therefore start without this key store open.
    UnInitQuill();
    if (ret != 0) {
        OpLogAndPrint(KA_LOG_ERROR, "CertOperation: Verify and parse keyagent config failed, ret = %d.", ret);
        return ret;
    }
    // The paths are copied into the strings of dirs, because conf is freed on return.
    const CertDirConf &dir = param.cfs ? conf->cfsSection.certDir : conf->clientSection.certDir;
    dirs->main = dir.tlsCertPath;
    dirs->backup = dir.tlsBackupCertPath;
    dirs->quillMain = conf->quillMainPath;
    dirs->quillBackup = conf->quillBackupPath;
    return 0;
}

}  // namespace
}  // namespace certcmd

// Returns KA_ERR_PARAM for any refused argument, the code of PrepareCommand when preparation
// fails, and otherwise the handler's own result. The usage text is printed only for refused
// arguments, since it would not help with a configuration or key store failure.
int CertOperation(int argc, char **argv)
{
    using namespace certcmd;
    std::unique_ptr<CertOpParam> param(new (std::nothrow) CertOpParam());
    if (param == nullptr) {
        LogMsg(KA_LOG_ERROR, "Malloc certOperation failed.");
        OpLogAndPrint(KA_LOG_ERROR, "CertOperation: Malloc for param failed.");
        return KA_ERR_ALLOC;
    }
    if (!ParseArguments(argc, argv, param.get())) {
        OpLogAndPrint(KA_LOG_ERROR, "CertOperation: The params of certOperation is invalid.");
        PrintHelpInfo(argv[0]);
        return KA_ERR_PARAM;
    }
    CertDirs dirs;
    int ret = PrepareCommand(*param, &dirs);
    if (ret != 0) {
        return ret;
    }
    switch (param->command) {
        case CertCommand::kGetCsr:
            return CertOpGetCsr(*param, dirs);
        case CertCommand::kSetCert:
            return ImportCert(*param, dirs);
        case CertCommand::kCertInfo:
            return QueryCert(dirs);
        case CertCommand::kSetCrl:
            return ImportCrl(*param, dirs);
    }
    // Reached only if command holds a value outside the enumeration.
    return KA_ERR_PARAM;
}

}  // namespace keyagent
