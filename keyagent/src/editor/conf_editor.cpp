// The configuration editor: changes one value per run, after the value,
// its dependencies and the file as it stands were checked, and writes the
// file again with a new integrity value. The new contents replace the old
// file by rename, so a crash leaves either the old or the new file.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "boundsafe.h"
#include "daemon/daemon.h"
#include "daemon/report.h"
#include "editor/conf_items.h"
#include "editor/conf_replace.h"
#include "keyagent/ka_conf.h"
#include "keyagent/ka_file.h"
#include "conf/conf_log.h"
#include "keyagent/ka_log.h"
#include "keyagent/ka_quill.h"
#include "krypa.h"

namespace keyagent {
namespace editor {
namespace {

// Carries one edit from the command line to the disk. ModifyConfFile has CheckParameters fill and
// test a single ParametersCtx, and only then starts the key component on the two key store paths
// and calls EditFile. EditFile works on buffers in memory: one replacement sets the value, a
// second sets the check value computed from the first result, and WriteConfFile comes last. A
// failure before that step therefore leaves the configuration file unchanged.
constexpr int kMinArgc = 2;
constexpr int kMaxArgc = 16;
constexpr size_t kNameField = 256;
constexpr size_t kValueField = 3072;
// Bounds the reported length before memory is allocated for it; the hex field later sets a much
// tighter limit.
constexpr uint32_t kMaxHmacLen = 1048576;
constexpr size_t kHexField = 256;
constexpr int kHexTooLong = 112;
constexpr int kEditStartFailed = 1;

// The fields start out zeroed, and an empty string stands for an option that was not given.
// backupKsfPath has no option of its own and is derived from ksfPath.
struct ParametersCtx {
    char confPath[KA_PATH_BUF];
    char ksfPath[KA_PATH_BUF];
    char backupKsfPath[KA_PATH_BUF];
    char section[kNameField];
    char name[kNameField];
    char value[kValueField];
};

// The long options return the letters of the short ones, so both spellings go through the same
// cases in FieldOf. The row of zeros ends the table for getopt_long.
constexpr struct option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"config_path", required_argument, nullptr, 'c'},
    {"ksf_path", required_argument, nullptr, 'k'},
    {"section", required_argument, nullptr, 's'},
    {"name", required_argument, nullptr, 'n'},
    {"value", required_argument, nullptr, 'v'},
    {"version", required_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// Runs before anything else touches argv, since the later steps read the strings without testing
// for null.
bool CheckArgv(int argc, char **argv)
{
    if (argc < kMinArgc || argc > kMaxArgc) {
        RunLogAndPrint(KA_LOG_ERROR, "Argc num is invalid, argc num = %d.\n", argc);
        return false;
    }
    for (int i = 0; i < argc; ++i) {
        // strnlen stops one byte past the limit, which is enough to tell that an argument is too
        // long without reading all of it.
        if (argv[i] == nullptr || strnlen(argv[i], KA_PATH_BUF + 1) > KA_PATH_BUF) {
            RunLogAndPrint(KA_LOG_ERROR, "Argv is NULL or is too long.\n");
            return false;
        }
    }
    return true;
}

// Returns the buffer for an option letter and its size for the bounded copy. Help, version and the
// '?' that getopt_long returns for a bad option have no buffer and give null.
char *FieldOf(ParametersCtx *ctx, int option, size_t *size)
{
    switch (option) {
        case 'c':
            *size = sizeof(ctx->confPath);
            return ctx->confPath;
        case 'k':
            *size = sizeof(ctx->ksfPath);
            return ctx->ksfPath;
        case 's':
            *size = sizeof(ctx->section);
            return ctx->section;
        case 'n':
            *size = sizeof(ctx->name);
            return ctx->name;
        case 'v':
            *size = sizeof(ctx->value);
            return ctx->value;
        default:
            return nullptr;
    }
}

// Fails on the first option without a field, which is how -h ends up printing the help text in
// CheckParameters. It also fails when no option was given. If an option is repeated, the last one
// counts.
bool ParseOptions(int argc, char **argv, ParametersCtx *ctx)
{
    bool stored = false;
    // Restarts the scan at the first argument, in case getopt was already used in this process.
    optind = 1;
    int option = 0;
    while ((option = getopt_long(argc, argv, "hc:k:s:n:v:V", kLongOptions, nullptr)) != -1) {
        size_t size = 0;
        char *field = optarg == nullptr ? nullptr : FieldOf(ctx, option, &size);
        if (field == nullptr || strcpy_s(field, size, optarg) != 0) {
            return false;
        }
        stored = true;
    }
    return stored;
}

// The configuration file must exist, while the key store may be missing. An empty section, name or
// value counts as not given, so an item cannot be set to an empty value.
bool CheckRequired(const char *program, const ParametersCtx &ctx)
{
    if (!IsPathValid(ctx.confPath, KA_PATH_FILE, KA_PATH_MUST_EXIST)) {
        RunLogAndPrint(KA_LOG_ERROR, "Input conf path can not access.\n");
        return false;
    }
    if (!IsPathValid(ctx.ksfPath, KA_PATH_FILE, KA_PATH_MAY_BE_MISSING)) {
        RunLogAndPrint(KA_LOG_ERROR, "Input ksf path can not access.\n");
        return false;
    }
    const struct {
        const char *field;
        char letter;
    } required[] = {{ctx.section, 's'}, {ctx.name, 'n'}, {ctx.value, 'v'}};
    for (const auto &r : required) {
        if (r.field[0] == '\0') {
            RunLogAndPrint(KA_LOG_ERROR, "%s: option requires an argument -- '%c'\n", program, r.letter);
            return false;
        }
    }
    return true;
}

// Must follow CheckRequired, because the path is built from a ksfPath that has already been
// checked.
bool CheckBackupKsf(ParametersCtx *ctx)
{
    if (GenerateBackupKsfPath(ctx->backupKsfPath, sizeof(ctx->backupKsfPath), ctx->ksfPath) != 0) {
        RunLogAndPrint(KA_LOG_ERROR, "Generate Secondary Path failed.\n");
        return false;
    }
    if (!IsPathValid(ctx->backupKsfPath, KA_PATH_FILE, KA_PATH_MAY_BE_MISSING)) {
        RunLogAndPrint(KA_LOG_ERROR, "Secondary ksf Path can not access.\n");
        return false;
    }
    return true;
}

// The item table decides what can be edited: a section and name without a row are refused, and the
// row's own validator judges the value. It also receives both key store paths.
bool CheckValue(const ParametersCtx &ctx)
{
    // Both are written into log lines below.
    if (HasControlCharacter(ctx.section) || HasControlCharacter(ctx.name)) {
        RunLogAndPrint(KA_LOG_ERROR, "The input section or name holds a control character.");
        return false;
    }
    const ConfItemRow *row = FindConfItem(ctx.section, ctx.name);
    if (row == nullptr) {
        RunLogAndPrint(KA_LOG_ERROR, "The input config name [%s] of section [%s] does not exist.\n", ctx.name,
                       ctx.section);
        return false;
    }
    if (HasControlCharacter(ctx.value)) {
        RunLogAndPrint(KA_LOG_ERROR, "The input value of [%s] holds a control character.", ctx.name);
        return false;
    }
    return row->validate(ctx.name, ctx.value, EditKeyStores{ctx.ksfPath, ctx.backupKsfPath});
}

// Every argument may end up in a log line or a file name (the key store
// paths name files the key management component creates).
bool CheckArgumentText(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (HasControlCharacter(argv[i])) {
            RunLogAndPrint(KA_LOG_ERROR, "The input parameters hold a control character.");
            return false;
        }
    }
    return true;
}

// Steps before anything is read: arguments, options, paths and the value.
int CheckParameters(int argc, char **argv, ParametersCtx *ctx)
{
    // No help text is printed on this path, because argv[0] itself may be the null or overlong
    // entry.
    if (!CheckArgv(argc, argv)) {
        RunLogAndPrint(KA_LOG_ERROR, "The input parameter is invalid.\n");
        return KA_ERR_PARAM;
    }
    // The order matters, as each step uses fields that an earlier one filled or checked; the &&
    // stops at the first failure.
    bool ok = ParseOptions(argc, argv, ctx) && CheckRequired(argv[0], *ctx) && CheckBackupKsf(ctx);
    if (ok && (!CheckValue(*ctx) || !CheckArgumentText(argc, argv))) {
        LogMsg(KA_LOG_ERROR, "The input parameter is invalid.\n");
        ok = false;
    }
    if (!ok) {
        PrintHelpInfo(argv[0]);
        return KA_ERR_PARAM;
    }
    return 0;
}

// The integrity value of the new data, as upper-case hex text.
int ComputeCheckData(const char *data, uint32_t size, std::string *hex)
{
    char *covered = nullptr;
    uint32_t coveredLen = 0;
    int ret = GetConfFromFileData(data, size, &covered, &coveredLen);
    if (ret != 0) {
        return ret;
    }
    // Takes ownership here so that the returns below free the buffer.
    CBuffer coveredOwner(covered);
    uint32_t macLen = 0;
    if ((ret = KrypaGetHmacLen(&macLen)) != 0) {
        return ret;
    }
    if (macLen == 0 || macLen > kMaxHmacLen) {
        return KA_ERR_ALLOC;
    }
    std::vector<unsigned char> mac(macLen, 0);
    ret = KrypaHmac(0, KRYPA_HMAC_ALG, reinterpret_cast<const unsigned char *>(covered), coveredLen, mac.data(),
                    &macLen);
    if (ret != 0) {
        return ret;
    }
    // Two digits per byte plus a closing zero must fit: 127 bytes need 255 characters and pass,
    // while 128 bytes would need 257 and are refused.
    if (static_cast<size_t>(macLen) * 2 >= kHexField) {
        RunLogAndPrint(KA_LOG_ERROR, "bufLen [%u] is too long.\n", macLen);
        return kHexTooLong;
    }
    char text[kHexField] = {0};
    for (uint32_t i = 0; i < macLen; ++i) {
        // Byte i goes to offset 2 * i, so a fourth byte of 0x0A is written as 0A at offset 6. Each
        // call overwrites the closing zero of the one before.
        if (sprintf_s(text + 2 * i, sizeof(text) - 2 * i, "%02X", mac[i]) != 2) {
            return KA_ERR_SPRINTF;
        }
    }
    *hex = text;
    return 0;
}

// The new file is written beside the old one (same permission bits),
// synced and renamed over it.
int WriteConfFile(const std::string &path, const char *data, size_t len)
{
    struct stat st {};
    // lstat does not follow links, so a symbolic link is refused here; rename would replace the
    // link and not the file behind it.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return KA_ERR_OPEN;
    }
    size_t slash = path.find_last_of('/');
    std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The temporary file goes into the same directory because rename does not work across file
    // systems. For /etc/app/a.conf the pattern is /etc/app/.a.conf.XXXXXX, and mkostemp puts the
    // final name into tmp.
    std::string tmp = dir + "/." + name + ".XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        LogMsg(KA_LOG_ERROR, "Failed to create the new config file, errno = %d.", errno);
        return KA_ERR_OPEN;
    }
    int ret = 0;
    size_t done = 0;
    while (ret == 0 && done < len) {
        // write may take only part of the data, so the loop continues from done. An interrupted
        // call is repeated, and a result of 0 counts as an error so that the loop cannot spin
        // forever.
        ssize_t n = write(fd, data + done, len - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ret = KA_ERR_WRITE;
        } else {
            done += static_cast<size_t>(n);
        }
    }
    // Both must happen before the rename. mkostemp creates the file with mode 0600, and without
    // the sync a crash could leave the final name on contents that never reached the disk.
    if (ret == 0 && (fchmod(fd, st.st_mode & 07777) != 0 || fsync(fd) != 0)) {
        ret = KA_ERR_WRITE;
    }
    // Closes the descriptor in either case, but an error here does not replace an earlier one.
    if (close(fd) != 0 && ret == 0) {
        ret = KA_ERR_WRITE;
    }
    if (ret == 0 && rename(tmp.c_str(), path.c_str()) != 0) {
        ret = KA_ERR_WRITE;
    }
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Failed to replace the config file, errno = %d.", errno);
        unlink(tmp.c_str());
        return ret;
    }
    // Syncing the directory makes the rename itself last through a crash. Its result is not
    // checked, because the new file is already in place.
    int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return 0;
}

// Steps 10 to 19, with the key management component started on the
// command line's key store.
int EditFile(const ParametersCtx &ctx, const std::string &realConf)
{
    char *raw = nullptr;
    uint32_t size = 0;
    int ret = GetFileData(realConf.c_str(), &raw, &size);
    if (ret != 0) {
        RunLogAndPrint(KA_LOG_ERROR, "Get conf file failed, ret = %d.", ret);
        return ret;
    }
    CBuffer data(raw);
    bool ruled = false;
    ret = CheckConfDependency(data.get(), ctx.section, ctx.name, ctx.value, &ruled);
    // The result counts only when a dependency rule applies to this item; otherwise it is dropped
    // and the next check overwrites it.
    if (ruled && ret != 0) {
        RunLogAndPrint(KA_LOG_ERROR, "Failed to modify config because dependency config is not matched.");
        return ret;
    }
    // The old contents must verify before they are signed again. Otherwise an edit would put a
    // matching check value on a file that had been changed by other means.
    if ((ret = VerifyFileContent(realConf.c_str(), data.get(), size, 0)) != 0) {
        RunLogAndPrint(KA_LOG_ERROR, "Verify conf file content failed.");
        return ret;
    }
    // The logs kept their defaults until the file verified.
    if ((ret = InitLogFromVerifiedData(data.get(), size)) != 0) {
        // Printed directly, because setting up the log is what has just failed.
        printf("Modify config failed because init log failed, ret = %d.\n", ret);
        return ret;
    }
    CBuffer edited;
    uint32_t editedSize = 0;
    ret = ReplaceConfValue(data.get(), &edited, &editedSize, EditPattern{ctx.section, ctx.name, ctx.value});
    if (ret != 0) {
        RunLogAndPrint(KA_LOG_ERROR, "Modify the value of %s failed.\n", ctx.name);
        return ret;
    }
    std::string hex;
    if ((ret = ComputeCheckData(edited.get(), editedSize, &hex)) != 0) {
        return ret;
    }
    CBuffer signedData;
    uint32_t signedSize = 0;
    // This has to be the last change to the text, since the check value was computed from the
    // edited data and a later edit would no longer match it.
    ret = ReplaceConfValue(edited.get(), &signedData, &signedSize, EditPattern{"VERIFICATION", "FileCheckData",
                                                                               hex.c_str()});
    if (ret != 0) {
        RunLogAndPrint(KA_LOG_ERROR, "Modify the value of %s failed.\n", "FileCheckData");
        return ret;
    }
    // signedSize counts the zero that ends the text, which does not belong in the file.
    if ((ret = WriteConfFile(realConf, signedData.get(), signedSize - 1)) != 0) {
        RunLogAndPrint(KA_LOG_ERROR, "Failed to write the modified data.");
    }
    return ret;
}

}  // namespace
}  // namespace editor

int ModifyConfFile(int argc, char **argv)
{
    using namespace editor;
    // The empty parentheses zero the whole structure, which CheckRequired needs to recognise
    // missing options. With nothrow, a failed allocation gives null and not an exception.
    std::unique_ptr<ParametersCtx> ctx(new (std::nothrow) ParametersCtx());
    if (ctx == nullptr) {
        OpLogMsg(KA_LOG_ERROR, "Modify config failed because malloc ParametersCtx failed.\n");
        printf("malloc ParametersCtx failed.\n");
        return kEditStartFailed;
    }
    if (CheckParameters(argc, argv, ctx.get()) != 0) {
        OpLogMsg(KA_LOG_ERROR, "Modify config failed because The input parameter is invalid.\n");
        return KA_ERR_PARAM;
    }
    char real[PATH_MAX + 1] = {0};
    // Resolves symbolic links, so that WriteConfFile creates its temporary file beside the real
    // file and replaces that one.
    if (realpath(ctx->confPath, real) == nullptr) {
        OpLogAndPrint(KA_LOG_ERROR, "Modify config failed because of realpath for config path, errno = %d.\n", errno);
        PrintHelpInfo(argv[0]);
        return kEditStartFailed;
    }
    // The structure points into ctx, which lives until this function returns and so outlasts
    // UnInitQuill.
    KsfPaths paths = {ctx->ksfPath, ctx->backupKsfPath, 0};
    int ret = InitQuill(&paths);
    if (ret != 0) {
        OpLogAndPrint(KA_LOG_ERROR, "Modify config failed because Quill init failed, ret = %d.\n", ret);
        return ret;
    }
    ret = EditFile(*ctx, real);
    // Called before ret is examined, so the component is shut down after a failed edit as well.
    UnInitQuill();
    if (ret != 0) {
        // The log names the item and section but leaves out the value itself.
        OpLogMsg(KA_LOG_ERROR, "Modify config name [%s] of section [%s] to new value failed, ret = %d.", ctx->name,
                 ctx->section, ret);
        printf("Modify config failed, ret = %d.\n", ret);
        return ret;
    }
    OpLogMsg(KA_LOG_INFO, "Modify config name [%s] of section [%s] to new value successfully.", ctx->name,
             ctx->section);
    printf("Modify config successfully.\n");
    return 0;
}

}  // namespace keyagent
