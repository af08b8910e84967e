// Log dispatch, the standard-output writers and the start of the file logs.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "boundsafe.h"
#include "keyagent/ka_conf_stream.h"
#include "keyagent/ka_log.h"
#include "keyagent/ka_types.h"
#include "log_internal.h"

extern "C" {
// Until StartLogs succeeds, the three writers print to standard output, so messages logged before
// the start are not lost. StartLogs replaces the level, the type and, as its last step, the
// writers.
LogWrapper g_logWrapper = {KA_LOG_INFO, KA_LOG_TYPE_KEYGUARD, DefaultLogMsg, DefaultLogMsg, DefaultOpLogMsg};
// These defaults stay in force unless the configuration gives a positive value; see ConfGetLimit.
uint64_t g_maxLogSize = KA_DEFAULT_MAX_LOG_SIZE;
uint64_t g_maxLogFileNum = KA_DEFAULT_MAX_LOG_FILE_NUM;
}

namespace keyagent {
namespace {

constexpr const char *kModuleLabels[] = {"KEYGUARD", "keyagent", "KEY_PROXY"};
constexpr const char *kLevelTags[] = {"[CRITICAL]", "[ERROR]", "[WARN]", "[INFO]", "[DEBUG]"};
constexpr const char *kLevelNames[] = {"CRITICAL", "ERROR", "WARN", "INFO", "DEBUG"};
// These tables are indexed by level or log type. The assertions stop the build when a new last
// value is added without its text, which would otherwise be read past the end.
static_assert(sizeof(kLevelTags) / sizeof(kLevelTags[0]) == KA_LOG_DEBUG + 1);
static_assert(sizeof(kLevelNames) / sizeof(kLevelNames[0]) == KA_LOG_DEBUG + 1);
static_assert(sizeof(kModuleLabels) / sizeof(kModuleLabels[0]) == KA_LOG_TYPE_KEYPROXY + 1);

char g_logPaths[kLogFileCount][kLogPathBufSize];

// A type outside the table falls back to the first label, so the index stays in range.
const char *ModuleLabel()
{
    int type = g_logWrapper.logType;
    if (type < 0 || type > KA_LOG_TYPE_KEYPROXY) {
        type = 0;
    }
    return kModuleLabels[type];
}

// A larger number means a less severe message: with the threshold at KA_LOG_INFO, debug messages
// are dropped. Filtering happens here, ahead of the writer and its formatting.
void Dispatch(LogWriter writer, int level, const char *format, va_list args)
{
    if (level > g_logWrapper.level || writer == nullptr) {
        return;
    }
    writer(ModuleLabel(), level, format, args);
}

// Builds one line of the form "[KEYGUARD] [INFO] [message]", with opId placed just before the last
// opening bracket. If formatting fails, the line is dropped as a whole.
void PrintDefault(const char *module, int level, const char *format, va_list args, const char *opId)
{
    if (level < KA_LOG_CRITICAL || level > KA_LOG_DEBUG) {
        puts("Unsupported log level.");
        return;
    }
    char line[KA_LOG_LINE_MAX] = {0};
    // head is the length of the prefix, 19 for "[KEYGUARD] [INFO] [". Escaping starts there, so
    // only the message text is altered.
    int head = sprintf_s(line, sizeof(line), "[%s] [%s] %s[", module, kLevelNames[level], opId);
    if (head < 0) {
        return;
    }
    int body = vsprintf_s(line + head, sizeof(line) - head, format, args);
    if (body < 0) {
        return;
    }
    size_t len = static_cast<size_t>(head) + static_cast<size_t>(body);
    // One trailing newline is cut because puts adds its own; left in place it would be printed as
    // \x0A.
    if (len > static_cast<size_t>(head) && line[len - 1] == '\n') {
        line[--len] = '\0';
    }
    // The limit leaves two bytes free, one for the closing bracket and one for the terminator.
    EscapeControlBytes(line, static_cast<size_t>(head), len, sizeof(line) - 2);
    if (strcat_s(line, sizeof(line), "]") != 0) {
        return;
    }
    puts(line);
}

// Owns the three path buffers and frees them on every return from StartLogs. Unallocated entries
// are null, which free accepts, so a half-finished Allocate needs no special care.
struct DirBuffers {
    char *dirs[kLogFileCount] = {nullptr, nullptr, nullptr};
    ~DirBuffers()
    {
        for (char *&d : dirs) {
            free(d);
            d = nullptr;
        }
    }
    bool Allocate()
    {
        for (char *&d : dirs) {
            // calloc makes each buffer an empty string, which SetOneLogFilePath takes as "use the
            // default directory".
            d = static_cast<char *>(calloc(1, kLogDirBufSize));
            if (d == nullptr) {
                return false;
            }
        }
        return true;
    }
};

// The names are in the order run, security, operation. kKinds and kPathKeys follow the same order,
// and one index is used across all of them.
struct LogFileSet {
    const char *label;
    const char *names[kLogFileCount];
};

constexpr LogFileSet kKeyagentFiles = {"KEYAGENT_LOG",
                                       {"keyagent_run.log", "keyagent_security.log", "keyagent_operation.log"}};
constexpr LogFileSet kKeyproxyFiles = {"KEY_PROXY_LOG",
                                       {"keyproxy_run.log", "keyproxy_security.log", "keyproxy_operation.log"}};
constexpr const char *kKinds[kLogFileCount] = {"Run", "Security", "Operation"};
constexpr const char *kPathKeys[kLogFileCount] = {"RunLogPath", "SecLogPath", "OpLogPath"};

// Writes HOME plus "/.keyagent_log" into dir, which must hold kLogDirBufSize bytes, and creates
// the directory if needed.
int DefaultLogDir(char *dir)
{
    const char *home = secure_getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        printf("Failed to get home path.\n");
        return 409;
    }
    if (sprintf_s(dir, kLogDirBufSize, "%s/%s", home, ".keyagent_log") < 0) {
        printf("Init log: sprintf_s fail.\n");
        return 409;
    }
    if (strlen(dir) > kLogDirMaxLen) {
        printf("Init log: failed to init, log path too long.\n");
        return 409;
    }
    // Only a missing directory is created, one level deep and with mode 0700. Any other failure,
    // such as lacking write permission, is an error.
    if (access(dir, R_OK | W_OK) != 0) {
        if (errno == ENOENT) {
            if (mkdir(dir, 0700) != 0) {
                printf("Failed to create log dir, errno = %d.\n", errno);
                return 409;
            }
        } else {
            printf("No permission to perform operations on the home directory, errno = %d.\n", errno);
            return 409;
        }
    }
    return 0;
}

// dir goes in as a directory and comes out as a full file path: "/var/log/ka" with
// "keyagent_run.log" becomes "/var/log/ka/keyagent_run.log". A second call on the same buffer
// would append a second name.
int SetOneLogFilePath(char *dir, const char *fileName)
{
    if (dir[0] == '\0') {
        int ret = DefaultLogDir(dir);
        if (ret != 0) {
            return ret;
        }
    }
    if (strlen(dir) > kLogDirMaxLen) {
        printf("Init log: failed to init, log path too long.\n");
        return KA_ERR_PARAM;
    }
    // Joined in a separate buffer because dir is also an input, and formatting a string into
    // itself is undefined.
    char joined[kLogDirBufSize] = {0};
    if (sprintf_s(joined, sizeof(joined), "%s/%s", dir, fileName) < 0 ||
        strcpy_s(dir, kLogDirBufSize, joined) != 0) {
        printf("Init log: sprintf fail.\n");
        return KA_ERR_SPRINTF;
    }
    return 0;
}

int SetLogFilePaths(const LogFileSet &set, DirBuffers &bufs)
{
    for (int i = 0; i < kLogFileCount; ++i) {
        int ret = SetOneLogFilePath(bufs.dirs[i], set.names[i]);
        if (ret != 0) {
            printf("Init log: [%s] set %s log name fail. ret = %d\n", set.label, kKinds[i], ret);
            return ret;
        }
    }
    return 0;
}

// Log limits and directories from a configuration stream; any problem
// keeps the defaults.
void ReadLogConfStream(FILE *conf, DirBuffers &bufs)
{
    const char *label = kKeyagentFiles.label;
    if (ConfGetLogSizeInfo(conf, label, "MaxLogSize") == 1) {
        printf("[%s] LogSize will use default parameter.\n", label);
    }
    if (ConfGetLogNumInfo(conf, label, "MaxLogFileNum") == 1) {
        printf("[%s] LogNum will use default parameter.\n", label);
    }
    for (int i = 0; i < kLogFileCount; ++i) {
        if (GetLogPathFromConfFile(conf, label, kPathKeys[i], bufs.dirs[i], kLogDirBufSize) != 0) {
            // Wipes whatever a failed read may have left, so that the empty string selects the
            // default directory for this one log.
            memset_s(bufs.dirs[i], kLogDirBufSize, 0, kLogDirBufSize);
        }
    }
}

// Returns nothing on purpose of the fallback: when the file cannot be used, the buffers stay empty
// and the limits unchanged, and the start goes on with defaults.
void ReadLogConf(const char *confPath, DirBuffers &bufs)
{
    FILE *conf = LogFopenWrapper(confPath, "r");
    if (conf == nullptr) {
        printf("Failed to open conf file when parse conf params.\n");
        return;
    }
    struct stat st {};
    if (fstat(fileno(conf), &st) != 0) {
        printf("Failed to stat file, errno = %d.\n", errno);
        CloseLogFile(&conf);
        return;
    }
    // Accepts 1 to 1048576 bytes (1 MiB), both included.
    if (st.st_size <= 0 || st.st_size > 1048576) {
        printf("The length of conf file is 0 or exceeds the maximum value.\n");
        CloseLogFile(&conf);
        return;
    }
    ReadLogConfStream(conf, bufs);
    CloseLogFile(&conf);
}

// With a cap of 200, a setting of 500 stores 200 and a setting of 50 stores 50. A missing, zero or
// negative setting returns 1 and leaves *limit as it was.
int ConfGetLimit(FILE *conf, const char *section, const char *key, uint64_t *limit, uint64_t cap)
{
    if (conf == nullptr || section == nullptr || key == nullptr || section[0] == '\0' || key[0] == '\0') {
        return KA_ERR_PARAM;
    }
    int32_t value = 0;
    if (ConfigGetInteger(section, key, conf, &value) != 0 || value <= 0) {
        return 1;
    }
    *limit = static_cast<uint64_t>(value) < cap ? static_cast<uint64_t>(value) : cap;
    return 0;
}

}  // namespace

// Rewrites buf[from..len) in place, turning control bytes into \xHH, and returns the new length. A
// tab in "a\tb" makes 3 bytes into the 6 of "a\x09b". The terminator may land at index limit, so
// buf needs limit + 1 bytes. This keeps a message with line breaks on one log line.
size_t EscapeControlBytes(char *buf, size_t from, size_t len, size_t limit)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (len <= from || limit <= from) {
        return len < limit ? len : limit;
    }
    // The text can grow fourfold, so writing straight over it would destroy bytes not yet read;
    // the loop reads from this copy.
    char body[KA_LOG_LINE_MAX];
    size_t n = len - from < sizeof(body) ? len - from : sizeof(body);
    memcpy(body, buf + from, n);
    size_t out = from;
    for (size_t i = 0; i < n; ++i) {
        // The cast matters: where char is signed, UTF-8 bytes from 0x80 up would be negative and
        // count as control bytes.
        unsigned char c = static_cast<unsigned char>(body[i]);
        bool control = c < 0x20 || c == 0x7F;
        // An escape is written whole or not at all. With three bytes left before the limit, a
        // control byte ends the text there.
        if (out + (control ? 4 : 1) > limit) {
            break;
        }
        if (control) {
            buf[out++] = '\\';
            buf[out++] = 'x';
            buf[out++] = kHex[c >> 4];
            buf[out++] = kHex[c & 0xF];
        } else {
            buf[out++] = static_cast<char>(c);
        }
    }
    buf[out] = '\0';
    return out;
}

// Hands out the static buffer itself, so a caller can write the path through it. It is an empty
// string until then.
char *LogFilePath(LogFile which)
{
    return g_logPaths[which];
}

// There is no range check: level must lie between 0 and KA_LOG_DEBUG. The same holds for
// LevelName.
const char *LevelTag(int level)
{
    return kLevelTags[level];
}

const char *LevelName(int level)
{
    return kLevelNames[level];
}

}  // namespace keyagent

using namespace keyagent;

extern "C" {

// This and the two functions below differ only in the writer they pick; all share the threshold in
// g_logWrapper.
void LogMsg(int level, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    Dispatch(g_logWrapper.runWriter, level, format, args);
    va_end(args);
}

void SecLogMsg(int level, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    Dispatch(g_logWrapper.secWriter, level, format, args);
    va_end(args);
}

void OpLogMsg(int level, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    Dispatch(g_logWrapper.opWriter, level, format, args);
    va_end(args);
}

// The text is passed as an argument to "%s", so a percent sign in it is printed and not read as a
// format. Null is logged as an empty message.
void RecordLogString(int level, const char *text)
{
    LogMsg(level, "%s", text == nullptr ? "" : text);
}

void DefaultLogMsg(const char *module, int level, const char *format, va_list args)
{
    PrintDefault(module, level, format, args, "");
}

void DefaultOpLogMsg(const char *module, int level, const char *format, va_list args)
{
    PrintDefault(module, level, format, args, GetOpLogId());
}

int ConfGetLogSizeInfo(FILE *conf, const char *section, const char *key)
{
    return ConfGetLimit(conf, section, key, &g_maxLogSize, KA_MAX_LOG_SIZE_CAP);
}

int ConfGetLogNumInfo(FILE *conf, const char *section, const char *key)
{
    return ConfGetLimit(conf, section, key, &g_maxLogFileNum, KA_MAX_LOG_FILE_NUM_CAP);
}

// Returns KA_ERR_PARAM for unusable arguments and 1 when the setting cannot be read.
// ReadLogConfStream treats both alike.
int GetLogPathFromConfFile(FILE *conf, const char *section, const char *key, char *out, uint32_t size)
{
    if (conf == nullptr || section == nullptr || key == nullptr || out == nullptr || size == 0 ||
        section[0] == '\0' || key[0] == '\0') {
        return KA_ERR_PARAM;
    }
    return ConfigGetString(section, key, conf, out, size) == 0 ? 0 : 1;
}

}  // extern "C"

namespace keyagent {
namespace {

// confPath or confText (of confLen bytes) names where the settings come
// from; neither: the built-in defaults.
int StartLogs(int logType, int level, const char *path, const char *confText, uint32_t confLen)
{
    if (level > KA_LOG_DEBUG || logType > KA_LOG_TYPE_KEYPROXY) {
        return -1;
    }
    InitOpLogId();
    // Level and type take effect at once, before any file is set up, and they remain set if a
    // later step fails.
    g_logWrapper.level = level;
    g_logWrapper.logType = logType;

    DirBuffers bufs;
    const LogFileSet *set = nullptr;
    if (logType == KA_LOG_TYPE_KEYAGENT) {
        set = &kKeyagentFiles;
        if (!bufs.Allocate()) {
            printf("Init log: [%s] Failed allocate memory for logPaths, errno = %d\n", set->label, errno);
            return KA_ERR_ALLOC;
        }
        // Text is preferred to a path. With neither, the buffers stay empty and the default
        // directory is used.
        if (confText != nullptr) {
            // The covered bytes end without the newline of their last line,
            // which the stream reader needs.
            std::string text(confText, confLen);
            if (text.empty() || text.back() != '\n') {
                text.push_back('\n');
            }
            FILE *conf = fmemopen(text.data(), text.size(), "r");
            if (conf == nullptr) {
                printf("Failed to open conf file when parse conf params.\n");
            } else {
                ReadLogConfStream(conf, bufs);
                // The stream reads directly from the memory of text, so it has to be closed before
                // text goes out of scope.
                fclose(conf);
            }
        } else if (path != nullptr) {
            ReadLogConf(path, bufs);
        }
    } else if (logType == KA_LOG_TYPE_KEYPROXY) {
        set = &kKeyproxyFiles;
        // The key proxy has no default directory, unlike the agent: here path is the log directory
        // itself and is required.
        if (path == nullptr) {
            printf("Init log: [KeyProxy] log dir is null.\n");
            return 405;
        }
        if (!bufs.Allocate()) {
            printf("Init log: [KeyProxy] Failed to allocate memory for logPath.\n");
            return KA_ERR_ALLOC;
        }
        // The three logs share one directory; SetLogFilePaths then adds a different file name to
        // each copy.
        for (char *dir : bufs.dirs) {
            if (strcpy_s(dir, kLogDirBufSize, path) != 0) {
                printf("[KeyProxy] Init log failed, memcpy error.\n");
                return KA_ERR_MEMCPY;
            }
        }
    } else {
        printf("Init log failed: unsupported log type.\n");
        return -1;
    }

    int ret = SetLogFilePaths(*set, bufs);
    if (ret != 0) {
        return ret;
    }
    // From here the buffers hold full file paths, no longer directories.
    ret = KeyGuardInitLog(set->label, bufs.dirs[kRunLog], bufs.dirs[kSecLog], bufs.dirs[kOpLog]);
    if (ret != 0) {
        if (logType == KA_LOG_TYPE_KEYAGENT) {
            printf("[%s] Init log fail, ret = %d\n", set->label, ret);
        } else {
            printf("Init log: [KeyProxy] init log fail, ret = %d\n", ret);
        }
        return ret;
    }
    // The writers are switched only after the file logs have started. On any earlier return the
    // previous writers stay in place.
    g_logWrapper.runWriter = KeyGuardRunFileLog;
    g_logWrapper.secWriter = KeyGuardSecFileLog;
    g_logWrapper.opWriter = KeyGuardOpFileLog;
    return 0;
}

}  // namespace

// Starts the agent's logs from settings already in memory. The text needs no terminator, since len
// bounds it; null or empty text is refused instead of falling back to defaults.
int InitLogFromConfText(int level, const char *text, uint32_t len)
{
    if (text == nullptr || len == 0) {
        return KA_ERR_PARAM;
    }
    return StartLogs(KA_LOG_TYPE_KEYAGENT, level, nullptr, text, len);
}

}  // namespace keyagent

extern "C" {

// The meaning of path depends on logType: for the agent it is a configuration file and may be
// null, for the key proxy it is the log directory.
int InitLog(int logType, int level, const char *path)
{
    return keyagent::StartLogs(logType, level, path, nullptr, 0);
}

}  // extern "C"
