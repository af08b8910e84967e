// The operation log. Fixed paths go through the sysroot seam; the log and
// the lock file are never opened through a symbolic link.
#include "oplog.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "boundsafe.h"
#include "seam/sysroot.h"

namespace {

constexpr size_t kPathMax = 4096;
constexpr int kRotateAttempts = 3;
constexpr size_t kMsgBuf = IMGCHECK_LOG_MSG_MAX + 1;

void VPrintLog(const char *format, va_list args)
{
    std::string logPath = zentra::SysPath(IMGCHECK_LOG_FILE);
    struct stat st {};
    if (lstat(logPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        return;
    }
    char msg[kMsgBuf] = {0};
    int n = vsnprintf_s(msg, kMsgBuf, IMGCHECK_LOG_MSG_MAX, format, args);
    if (n < 0) {
        printf("copy format to msg failed\n");
        return;
    }
    int fd = GetRingFd(logPath.c_str(), static_cast<size_t>(n));
    if (fd < 0) {
        printf("get ring fd failed\n");
        return;
    }
    ssize_t written = write(fd, msg, static_cast<size_t>(n));
    if (written != n) {
        printf("write to file failed, errno:%d\n", errno);
    }
    close(fd);
}

}  // namespace

void PrintLog(const char *format, ...)
{
    if (format == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    VPrintLog(format, args);
    va_end(args);
}

void OpLog(const char *level, const char *format, ...)
{
    if (level == nullptr || format == nullptr) {
        return;
    }
    char body[kMsgBuf] = {0};
    va_list args;
    va_start(args, format);
    int n = vsnprintf_s(body, kMsgBuf, IMGCHECK_LOG_MSG_MAX, format, args);
    va_end(args);
    if (n < 0) {
        printf("copy format to msg failed\n");
        return;
    }
    char stamp[IMGCHECK_TIME_BUF] = {0};
    GetTimeStamp(sizeof(stamp), stamp);
    PrintLog("%s %s %s %s %s CHECK_TOOL: %s", "CRL", level, "root", stamp, "127.0.0.1", body);
}

void GetTimeStamp(size_t size, char *buffer)
{
    if (buffer == nullptr || size == 0) {
        return;
    }
    buffer[0] = '\0';
    time_t now = time(nullptr);
    struct tm local {};
    if (now == static_cast<time_t>(-1) || localtime_r(&now, &local) == nullptr) {
        return;
    }
    if (snprintf_s(buffer, size, size - 1, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                   local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec) < 0) {
        buffer[0] = '\0';
    }
}

int MkdirLogPath(void)
{
    std::string dir = zentra::SysPath(IMGCHECK_LOG_DIR);
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0) {
        return 0;
    }
    int ret = mkdir(dir.c_str(), 0750);
    if (ret != 0) {
        printf("mkdir %s failed, result=%d, errno=%d.\n", dir.c_str(), ret, errno);
    }
    return ret;
}

int CatStr(const char *text, size_t textLen, const char *suffix, size_t suffixLen, char *buffer, size_t bufSize)
{
    if (text == nullptr || suffix == nullptr || buffer == nullptr || textLen + suffixLen >= bufSize) {
        return -1;
    }
    if (strcpy_s(buffer, bufSize, text) != 0 || strcpy_s(buffer + textLen, bufSize - textLen, suffix) != 0) {
        return -1;
    }
    return 0;
}

int OpenByMode(const char *path, int flags, mode_t mode)
{
    if (path == nullptr || flags < 0 || strnlen(path, kPathMax) >= kPathMax) {
        return -1;
    }
    // Canonicalise the folder; the last component is opened as named and
    // never through a link.
    std::string full(path);
    size_t slash = full.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : full.substr(0, slash));
    std::string name = slash == std::string::npos ? full : full.substr(slash + 1);
    char resolved[kPathMax + 1] = {0};
    if (name.empty() || realpath(dir.c_str(), resolved) == nullptr) {
        return -1;
    }
    std::string target = std::string(resolved) + (resolved[1] == '\0' ? "" : "/") + name;
    return open(target.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

int GetRingFd(const char *logPath, size_t msgLen)
{
    for (int attempt = 0;; attempt++) {
        int fd = OpenByMode(logPath, O_WRONLY | O_APPEND | O_CREAT, 0600);
        if (fd < 0) {
            printf("open %s failed, errno=%d\n", logPath, errno);
            return -1;
        }
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            return -1;
        }
        uint64_t size = static_cast<uint64_t>(st.st_size);
        bool wantRotate = size >= IMGCHECK_LOG_ROTATE_AT || msgLen >= IMGCHECK_LOG_ROTATE_AT - size;
        // After a few attempts (another run holds the rotation, or the move
        // keeps failing) the entry goes to the large file rather than nowhere.
        if (!wantRotate || attempt == kRotateAttempts) {
            return fd;
        }
        close(fd);
        SetRingFile(logPath);
    }
}

void SetRingFile(const char *logPath)
{
    if (logPath == nullptr) {
        return;
    }
    size_t len = strnlen(logPath, kPathMax);
    size_t oldSize = len + 8;
    char *oldPath = static_cast<char *>(calloc(oldSize, 1));
    if (oldPath == nullptr) {
        return;
    }
    if (CatStr(logPath, len, ".old", 4, oldPath, oldSize) != 0) {
        free(oldPath);
        return;
    }
    std::string lockPath = zentra::SysPath(IMGCHECK_LOG_LOCK);
    int lockFd = OpenByMode(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
    if (lockFd < 0) {
        free(oldPath);
        return;
    }
    // A lock taken on a file another run has already removed protects
    // nothing: a third run may hold the file now at the path.
    if (flock(lockFd, LOCK_EX | LOCK_NB) != 0 || !LockStillNamed(lockFd, lockPath.c_str())) {
        close(lockFd);  // another run is rotating, or has just rotated
        free(oldPath);
        return;
    }
    int logFd = OpenByMode(logPath, O_RDONLY, 0);
    struct stat st {};
    if (logFd >= 0 && fstat(logFd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_size) > IMGCHECK_LOG_MOVE_ABOVE) {
        unlink(oldPath);
        (void)fchmod(logFd, 0440);
        (void)rename(logPath, oldPath);
    }
    if (logFd >= 0) {
        close(logFd);
    }
    // Removed while still locked: a run that opened it before and locks it
    // now finds it gone and backs off, and a run that creates a new one
    // starts after this rotation is over.
    unlink(lockPath.c_str());
    flock(lockFd, LOCK_UN);
    close(lockFd);
    free(oldPath);
}

bool LockStillNamed(int lockFd, const char *lockPath)
{
    struct stat held {};
    struct stat named {};
    if (lockPath == nullptr || fstat(lockFd, &held) != 0 || held.st_nlink == 0) {
        return false;
    }
    return lstat(lockPath, &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}
