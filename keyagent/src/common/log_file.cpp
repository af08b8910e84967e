// The file writers of the three logs: one time-stamped line per call, a
// process-wide mutex inside the process and an fcntl write lock across
// processes, rotation by size and expiry of the oldest rotated files.
#include <dirent.h>
#include <fcntl.h>
#include <libgen.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "boundsafe.h"
#include "keyagent/ka_log.h"
#include "keyagent/ka_types.h"
#include "log_internal.h"

namespace keyagent {
namespace {

constexpr int kLogLockFailed = 403;
constexpr int kRotateFailed = 404;
constexpr unsigned kMaxSameSecondSuffix = 999;

// Keeps a thread from being cancelled while it holds the log mutex or a
// file lock, so stopping the daemon never leaves them taken.
class NoCancel {
public:
    NoCancel() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_); }
    ~NoCancel() { pthread_setcancelstate(old_, nullptr); }

private:
    int old_ = 0;
};

bool SetFileLock(FILE *f, short type)
{
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    int ret;
    do {
        ret = fcntl(fileno(f), F_SETLKW, &fl);
    } while (ret != 0 && errno == EINTR);
    return ret == 0;
}

bool SameFile(FILE *f, const char *path)
{
    struct stat a {};
    struct stat b {};
    return fstat(fileno(f), &a) == 0 && lstat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens and locks the current file. Another process may have rotated it
// while we waited for the lock; then the name leads to a new file, which is
// the one to write.
FILE *OpenLocked(const char *path)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        FILE *f = CreateLogFile(path);
        if (f == nullptr) {
            return nullptr;
        }
        if (!SetFileLock(f, F_WRLCK)) {
            printf("Failed to get log file lock.\n");
            CloseLogFile(&f);
            return nullptr;
        }
        if (SameFile(f, path)) {
            return f;
        }
        SetFileLock(f, F_UNLCK);
        CloseLogFile(&f);
    }
    return nullptr;
}

bool LocalTime(struct tm *out)
{
    time_t now = time(nullptr);
    if (now == static_cast<time_t>(-1)) {
        printf("Failed to get the time.\n");
        return false;
    }
    if (localtime_r(&now, out) == nullptr) {
        printf("Failed to localtime_r.\n");
        return false;
    }
    return true;
}

std::string DirOf(const char *path)
{
    std::string copy(path);
    return std::string(dirname(copy.data()));
}

std::string BaseOf(const char *path)
{
    std::string copy(path);
    return std::string(basename(copy.data()));
}

bool EndsWith(const std::string &s, const char *suffix)
{
    size_t n = strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Every rotated file of the log goes into the list before sorting, so the
// oldest are removed whatever order the directory lists them in.
int DeleteExpiredLogs(DIR *dir, const char *path)
{
    std::string base = BaseOf(path);
    std::string stem = base.substr(0, base.size() - 4);
    std::vector<std::string> names;
    while (struct dirent *ent = readdir(dir)) {
        std::string name = ent->d_name;
        if (name == "." || name == ".." || name == base || !EndsWith(name, ".log") ||
            name.compare(0, stem.size(), stem) != 0) {
            continue;
        }
        names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    if (names.size() <= g_maxLogFileNum) {
        return 0;
    }
    std::string dirPath = DirOf(path);
    size_t excess = names.size() - static_cast<size_t>(g_maxLogFileNum);
    for (size_t i = 0; i < excess; ++i) {
        std::string victim = dirPath + "/" + names[i];
        if (remove(victim.c_str()) != 0) {
            printf("Failed to remove logfile, errno = %d.\n", errno);
            printf("Failed to remove log file.\n");
            return 1;
        }
    }
    return 0;
}

int RemoveExpired(const char *path)
{
    DIR *dir = opendir(DirOf(path).c_str());
    if (dir == nullptr) {
        printf("Failed to opendir.\n");
        return kRotateFailed;
    }
    int ret = DeleteExpiredLogs(dir, path);
    closedir(dir);
    if (ret != 0) {
        printf("Failed to check expired Log.\n");
        return kRotateFailed;
    }
    return 0;
}

// The rotated name carries the local time; a second rotation within the same
// second adds "_NNN" so both files are kept (it still sorts after the first).
int RotatedName(const char *path, std::string *out)
{
    struct tm tm {};
    if (!LocalTime(&tm)) {
        return 1;
    }
    size_t len = strlen(path);
    if (len < 4) {
        printf("Failed to copy.\n");
        return KA_ERR_STRCPY;
    }
    std::string stem(path, len - 4);
    char stamp[64] = {0};
    if (sprintf_s(stamp, sizeof(stamp), ".%04u-%02u-%02u-%02u-%02u-%02u", static_cast<unsigned>(tm.tm_year + 1900),
                  static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday),
                  static_cast<unsigned>(tm.tm_hour), static_cast<unsigned>(tm.tm_min),
                  static_cast<unsigned>(tm.tm_sec)) < 0) {
        printf("Failed to sprintf.\n");
        return KA_ERR_SPRINTF;
    }
    // The next free number after every file of this second that still
    // exists: an expired lower number is never reused, so names keep
    // sorting in the order the files were made.
    std::string prefix = BaseOf((stem + stamp).c_str());
    int highest = -1;
    if (DIR *dir = opendir(DirOf(path).c_str())) {
        while (struct dirent *ent = readdir(dir)) {
            std::string name = ent->d_name;
            if (name.compare(0, prefix.size(), prefix) != 0 || !EndsWith(name, ".log")) {
                continue;
            }
            std::string rest = name.substr(prefix.size(), name.size() - prefix.size() - 4);
            if (rest.empty()) {
                highest = std::max(highest, 0);
            } else if (rest.size() == 4 && rest[0] == '_') {
                highest = std::max(highest, atoi(rest.c_str() + 1));
            }
        }
        closedir(dir);
    }
    std::string candidate = stem + stamp + ".log";
    if (highest >= 0) {
        if (highest >= static_cast<int>(kMaxSameSecondSuffix)) {
            return 1;
        }
        char suffix[16] = {0};
        sprintf_s(suffix, sizeof(suffix), "_%03d", highest + 1);
        candidate = stem + stamp + suffix + ".log";
    }
    *out = candidate;
    return 0;
}

int RotateLogFile(const char *path, FILE **file)
{
    std::string rotated;
    int ret = RotatedName(path, &rotated);
    if (ret != 0) {
        return ret;
    }
    if (rename(path, rotated.c_str()) != 0) {
        printf("Failed to rename.\n");
        return 1;
    }
    if (fchmod(fileno(*file), 0400) != 0) {
        printf("Failed to modify the file permission. errno = %d\n", errno);
        return KA_ERR_CHMOD;
    }
    SetFileLock(*file, F_UNLCK);
    CloseLogFile(file);
    *file = CreateLogFile(path);
    if (*file == nullptr) {
        printf("Create new log file failed.\n");
        return KA_ERR_OPEN;
    }
    if (!SetFileLock(*file, F_WRLCK)) {
        printf("Failed to get log file lock.\n");
        return kLogLockFailed;
    }
    return 0;
}

int WriteLogToFile(const char *path, FILE **file, const char *text, size_t length)
{
    if (fseek(*file, 0, SEEK_END) != 0) {
        return KA_ERR_SEEK;
    }
    long pos = ftell(*file);
    if (pos < 0) {
        return KA_ERR_SEEK;
    }
    if (g_maxLogSize < static_cast<uint64_t>(pos) + length) {
        if (RotateLogFile(path, file) != 0) {
            printf("Failed to change log name.\n");
            return kRotateFailed;
        }
        if (RemoveExpired(path) != 0) {
            printf("Failed to delete expired log.\n");
            return kRotateFailed;
        }
    }
    if (fwrite(text, 1, length, *file) != length || fflush(*file) != 0) {
        return KA_ERR_WRITE;
    }
    return 0;
}

// Puts one of the fixed failure texts in place of the line.
void ReplaceLine(char *buf, size_t size, const char *text)
{
    strncpy_s(buf, size, text, strlen(text));
}

// Builds the line into buf; on a failure buf holds the failure text that is
// written instead.
void FormatLine(char *buf, size_t size, const char *module, int level, const char *opId, const char *format,
                va_list args)
{
    struct tm tm {};
    time_t now = time(nullptr);
    if (localtime_r(&now, &tm) == nullptr) {
        ReplaceLine(buf, size, "[LOG] Failed to localtime_r.");
        return;
    }
    char stamp[32] = {0};
    if (sprintf_s(stamp, sizeof(stamp), "%04u-%02u-%02u-%02u:%02u:%02u", static_cast<unsigned>(tm.tm_year + 1900),
                  static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday),
                  static_cast<unsigned>(tm.tm_hour), static_cast<unsigned>(tm.tm_min),
                  static_cast<unsigned>(tm.tm_sec)) < 0) {
        ReplaceLine(buf, size, "[LOG] Failed to add time.");
        return;
    }
    int head = sprintf_s(buf, size, "[%s] %s %s[%s] [", stamp, LevelTag(level), opId, module);
    if (head < 0) {
        ReplaceLine(buf, size, "[LOG] Failed to sprintf_s.\n");
        return;
    }
    int body = vsprintf_s(buf + head, size - static_cast<size_t>(head), format, args);
    if (body < 0) {
        ReplaceLine(buf, size, "[LOG] Failed to vsprintf_s.\n");
        return;
    }
    size_t len = static_cast<size_t>(head) + static_cast<size_t>(body);
    while (len > static_cast<size_t>(head) && buf[len - 1] == '\n') {
        buf[--len] = '\0';
    }
    EscapeControlBytes(buf, static_cast<size_t>(head), len, size - 3);
    if (strcat_s(buf, size, "]\n") != 0) {
        ReplaceLine(buf, size, "[LOG] Failed to add String: ']'.\n");
    }
}

void WriteLine(LogFile which, const char *module, int level, const char *opId, const char *format, va_list args)
{
    if (level < KA_LOG_CRITICAL || level > KA_LOG_DEBUG) {
        printf("Unsupported log level.\n");
        return;
    }
    NoCancel noCancel;
    std::lock_guard<std::mutex> lock(LogMutex());
    const char *path = LogFilePath(which);
    FILE *f = OpenLocked(path);
    if (f == nullptr) {
        return;
    }
    char line[KA_LOG_LINE_MAX] = {0};
    if (time(nullptr) == static_cast<time_t>(-1)) {
        printf("Failed to get the time.\n");
    } else {
        va_list copy;
        va_copy(copy, args);
        FormatLine(line, sizeof(line), module, level, opId, format, copy);
        va_end(copy);
        WriteLogToFile(path, &f, line, strlen(line));
    }
    if (f != nullptr) {
        if (!SetFileLock(f, F_UNLCK)) {
            printf("Failed to put log file lock.\n");
        }
        CloseLogFile(&f);
    }
}

}  // namespace

std::mutex &LogMutex()
{
    static std::mutex m;
    return m;
}

}  // namespace keyagent

using namespace keyagent;

extern "C" {

void KeyGuardRunFileLog(const char *module, int level, const char *format, va_list args)
{
    WriteLine(kRunLog, module, level, "", format, args);
}

void KeyGuardSecFileLog(const char *module, int level, const char *format, va_list args)
{
    WriteLine(kSecLog, module, level, "", format, args);
}

void KeyGuardOpFileLog(const char *module, int level, const char *format, va_list args)
{
    WriteLine(kOpLog, module, level, GetOpLogId(), format, args);
}

}  // extern "C"
