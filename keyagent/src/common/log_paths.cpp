// Checks and resolution of the log file paths. They print on standard output:
// they run while the log files are being set up.
#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "boundsafe.h"
#include "keyagent/ka_log.h"
#include "keyagent/ka_types.h"
#include "log_internal.h"

namespace keyagent {
namespace {

// Vets the three log paths once at set-up and later opens and closes the files behind them.
// KeyGuardInitLog takes each path through characters, type, directory access, ownership and
// resolution, then stores the results under LogMutex, where the log writers read them.
// CreateLogFile repeats the type check on each open, because the file may have been renamed or
// replaced since set-up. LogFopenWrapper does not use that check: it opens an existing file
// through a read-only descriptor.
bool PathLengthOk(const char *path)
{
    if (path == nullptr) {
        printf("Input path is null.\n");
        return false;
    }
    size_t len = strnlen(path, KA_MAX_PATH_LEN + 1);
    if (len == 0 || len > KA_MAX_PATH_LEN) {
        printf("Input path length is invalid.\n");
        return false;
    }
    return true;
}

std::string DirName(const char *path)
{
    // dirname may change its argument and return a pointer into it, so it works on a copy and the
    // result is copied out before that copy dies. "/a/run.log" gives "/a", and a bare "run.log"
    // gives ".".
    std::string copy(path);
    return std::string(dirname(copy.data()));
}

std::string BaseName(const char *path)
{
    std::string copy(path);
    return std::string(basename(copy.data()));
}

bool OwnedByRootOrUs(const struct stat &st)
{
    return st.st_uid == 0 || st.st_uid == geteuid();
}

}  // namespace
}  // namespace keyagent

using namespace keyagent;

extern "C" {

// With mode 2 a missing file is accepted as long as its directory exists; with another mode it is
// refused. Each failed check leaves the one-pass loop by break, so they all reach the common
// message at the end.
bool IsLogPathValid(const char *path, int mode)
{
    bool ok = false;
    do {
        if (!PathLengthOk(path)) {
            break;
        }
        struct stat lst {};
        bool exists = true;
        // lstat looks at the link itself, where stat would report its target. Links among the
        // parent directories are not refused here; KeyGuardGetRealPath resolves them later.
        if (lstat(path, &lst) != 0) {
            if (errno != ENOENT || mode != 2) {
                if (errno != ENOENT) {
                    printf("Get path link stat failed, errno = %d.\n", errno);
                }
                break;
            }
            exists = false;
        } else if (S_ISLNK(lst.st_mode)) {
            printf("\"%s\" is a symbolic link.\n", BaseName(path).c_str());
            break;
        }
        // Indexing the last character relies on PathLengthOk having refused the empty path.
        if (path[strlen(path) - 1] == '/') {
            printf("Input path is not a file.\n");
            break;
        }
        if (exists) {
            if (!S_ISREG(lst.st_mode)) {
                printf("Input path is not a file.\n");
                break;
            }
        } else {
            struct stat dst {};
            if (stat(DirName(path).c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode)) {
                printf("The directory in the path is unreachable.\n");
                break;
            }
        }
        ok = true;
    } while (false);
    if (!ok) {
        printf("Input path's type is invalid, pathType should be a file.\n");
    }
    return ok;
}

// Beside the file's own owner, the directory that holds it must belong to
// root or to us: a directory another user controls could swap the file.
int CheckLogLegality(const char *path, uint32_t length)
{
    (void)length;
    if (path == nullptr) {
        return -1;
    }
    struct stat dst {};
    if (stat(DirName(path).c_str(), &dst) != 0) {
        printf("failed to get file information!\n");
        return -1;
    }
    if (!OwnedByRootOrUs(dst)) {
        printf("Please check the folder owner!\n");
        return -1;
    }
    struct stat st {};
    if (stat(path, &st) != 0) {
        // A missing file passes once its directory has passed, since CreateLogFile makes it on the
        // first write.
        if (errno == ENOENT) {
            return 0;
        }
        printf("failed to get file information!\n");
        return -1;
    }
    if (!OwnedByRootOrUs(st)) {
        printf("Please check the folder owner!\n");
        return -1;
    }
    return 0;
}

FILE *LogFopenWrapper(const char *path, const char *mode)
{
    if (!PathLengthOk(path)) {
        return nullptr;
    }
    if (mode == nullptr || mode[0] == '\0') {
        printf("Failed to open file by invalid mode.\n");
        return nullptr;
    }
    struct stat lst {};
    if (lstat(path, &lst) == 0 && S_ISLNK(lst.st_mode)) {
        printf("Failed to open file by invalid file path.\n");
        return nullptr;
    }
    // O_NOFOLLOW makes open itself fail if the name has become a link since the lstat above.
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        printf("Failed to open file, errno = %d.\n", errno);
        return nullptr;
    }
    FILE *f = fdopen(fd, mode);
    if (f == nullptr) {
        printf("Failed to fdopen file, errno = %d.\n", errno);
        // A failed fdopen does not take over the descriptor, so it must be closed here or it would
        // leak.
        close(fd);
    }
    return f;
}

// The log writer calls this with LogMutex held, so failures are printed: a call back into the file
// log functions would try to lock the same mutex again.
FILE *CreateLogFile(const char *path)
{
    if (!IsLogPathValid(path, 2)) {
        printf("The path does not exist or the soft link exists.\n");
        return nullptr;
    }
    // O_APPEND puts each write at the current end, also when several processes have the file open.
    // Without O_EXCL, a process that loses the race to create the file opens the winner's. Write
    // access is also needed for the F_WRLCK lock taken afterwards.
    int fd = open(path, O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        printf("Open file failed, errno = %d.\n", errno);
        return nullptr;
    }
    FILE *f = fdopen(fd, "a+");
    if (f == nullptr) {
        printf("Fdopen file failed, errno = %d.\n", errno);
        close(fd);
    }
    return f;
}

// Clears the caller's pointer, which lets WriteLine see after a failed rotation that there is
// nothing left to unlock or close. Closing also drops the fcntl locks this process holds on the
// file.
void CloseLogFile(FILE **file)
{
    if (file != nullptr && *file != nullptr) {
        fclose(*file);
        *file = nullptr;
    }
}

int KeyGuardPathCheck(const char *path)
{
    if (path == nullptr) {
        return 1;
    }
    for (const char *p = path; *p != '\0'; ++p) {
        // isalnum is undefined for negative values, which a plain char above 127 can be. An empty
        // path passes this loop; IsLogPathValid is what refuses it.
        unsigned char c = static_cast<unsigned char>(*p);
        if (!isalnum(c) && c != '_' && c != '-' && c != '.' && c != '/') {
            return 1;
        }
    }
    return 0;
}

int KeyGuardGetRealPath(const char *path, char *out, uint32_t size)
{
    if (path == nullptr || out == nullptr || strnlen(path, size) >= size) {
        return 1;
    }
    char realDir[PATH_MAX] = {0};
    // Only the directory is resolved, because realpath would fail on a log file that does not
    // exist yet. If /log links to /data/log, "/log/run.log" becomes "/data/log/run.log".
    if (realpath(DirName(path).c_str(), realDir) == nullptr) {
        return 1;
    }
    std::string full = std::string(realDir) + "/" + BaseName(path);
    if (full.size() > KA_MAX_PATH_LEN || strcpy_s(out, size, full.c_str()) != 0) {
        return 1;
    }
    return 0;
}

int KeyGuardInitLog(const char *label, const char *runPath, const char *secPath, const char *opPath)
{
    if (label == nullptr) {
        printf("Log type is null.\n");
        return KA_ERR_PARAM;
    }
    const char *paths[kLogFileCount] = {runPath, secPath, opPath};
    static constexpr const char *kinds[kLogFileCount] = {"Run", "Security", "Operation"};
    char resolved[kLogFileCount][kLogPathBufSize] = {};
    // All three pointers are checked before any path is examined, so a null third path returns 401
    // without touching the file system.
    for (int i = 0; i < kLogFileCount; ++i) {
        if (paths[i] == nullptr) {
            printf("[%s] log file path is invalid.\n", label);
            return 401;
        }
    }
    for (int i = 0; i < kLogFileCount; ++i) {
        const char *path = paths[i];
        int ret = 0;
        if (KeyGuardPathCheck(path) != 0) {
            ret = 1;
        } else if (!IsLogPathValid(path, 2)) {
            ret = 401;
        } else if (access(DirName(path).c_str(), R_OK | W_OK | X_OK) != 0) {
            printf("The permission on the log directory is insufficient. errno = %d\n", errno);
            ret = 407;
        } else if (CheckLogLegality(path, static_cast<uint32_t>(strlen(path))) != 0) {
            printf("Check Legality failed.\n");
            ret = 408;
        } else if (KeyGuardGetRealPath(path, resolved[i], kLogPathBufSize) != 0) {
            ret = 1;
        }
        if (ret != 0) {
            printf("[%s] %s logPath is invalid.\n", label, kinds[i]);
            return ret;
        }
    }
    // Nothing is published until all three paths have passed, so a failed call leaves the earlier
    // paths in force. The lock keeps a writer from reading a half-copied path.
    std::lock_guard<std::mutex> guard(LogMutex());
    for (int i = 0; i < kLogFileCount; ++i) {
        memcpy_s(LogFilePath(static_cast<LogFile>(i)), kLogPathBufSize, resolved[i], kLogPathBufSize);
    }
    return 0;
}

}  // extern "C"
