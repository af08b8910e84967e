/*
 * Gives the tool zero-filled memory blocks, parses and measures text, formats the local time and
 * deletes folders. Failures come back as null, false or -1, and some also write a message. Tree
 * removal goes down: KynRemoveDir opens the parent folder and hands the last path component to
 * KynRemoveDirAt, which calls itself for each subfolder. KynRemoveEmptyDirsUp goes the other way,
 * from an open folder towards the root, and holds the shared folder lock for the whole climb.
 */
#include "kyn_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "boundsafe.h"
#include "kyn_log.h"
#include "seam/folder_lock.h"
#include "seam/sysroot.h"

// Size 0 gives null, so a caller that treats null as out of memory must not ask for an empty
// block. When the clearing step fails the block is given back, and uncleared memory never reaches
// the caller.
void *KynMalloc(size_t size)
{
    if (size == 0) {
        return nullptr;
    }
    void *p = malloc(size);
    if (p == nullptr) {
        return nullptr;
    }
    if (memset_s(p, size, 0, size) != EOK) {
        free(p);
        return nullptr;
    }
    return p;
}

// Size 0 returns null without a message; only a failed allocation or a failed clear is reported.
void *KynXmalloc(size_t size)
{
    if (size == 0) {
        return nullptr;
    }
    void *p = malloc(size);
    if (p == nullptr) {
        KynPrintOut(KYN_LEVEL_ERROR, "ran out of memory while trying to allocate %zu bytes", size);
        return nullptr;
    }
    int err = memset_s(p, size, 0, size);
    if (err != EOK) {
        KynPrintOut(KYN_LEVEL_ERROR, "memory clear failed, err: %d", err);
        free(p);
        return nullptr;
    }
    return p;
}

void KynFree(void *p)
{
    if (p != nullptr) {
        free(p);
    }
}

void LogFree(void *p)
{
    KynFree(p);
}

// Stops at the terminator or after len characters, whichever comes first, so a buffer without a
// terminator is fine when len is its size. Only ASCII a to z change.
void KynToUpper(char *str, uint32_t len)
{
    if (str == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < len && str[i] != '\0'; ++i) {
        if (str[i] >= 'a' && str[i] <= 'z') {
            str[i] = static_cast<char>(str[i] - 'a' + 'A');
        }
    }
}

uint32_t LogStrlen(const char *str)
{
    if (str == nullptr) {
        return 0;
    }
    size_t n = strlen(str);
    return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

// The end pointer must reach the terminator: "12x" stores 12 and returns -1, and so does text
// without digits, with 0 stored. Callers must therefore look at the result before using the
// number.
int32_t LogStrToInt(const char *str, int64_t *num)
{
    if (str == nullptr || num == nullptr) {
        return -1;
    }
    char *end = nullptr;
    errno = 0;
    long long v = strtoll(str, &end, 10);
    *num = v;
    if (end == str || *end != '\0') {
        return -1;
    }
    // LLONG_MAX and LLONG_MIN are also valid inputs, so only ERANGE tells an overflow from them;
    // errno was cleared beforehand for this test.
    if ((v == LLONG_MAX || v == LLONG_MIN) && errno == ERANGE) {
        return -1;
    }
    return 0;
}

int32_t LogStrToUint(const char *str, uint32_t *num)
{
    if (str == nullptr || num == nullptr) {
        return -1;
    }
    char *end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(str, &end, 10);
    *num = static_cast<uint32_t>(v);
    if (end == str || *end != '\0') {
        return -1;
    }
    // The stored value has already been cut to 32 bits: "4294967296" leaves 0 in *num and is
    // refused here.
    if (v > UINT32_MAX) {
        return -1;
    }
    if ((v == 0 || v == ULLONG_MAX) && errno == ERANGE) {
        return -1;
    }
    return 0;
}

bool KynIsDockerEnv()
{
    return access(zentra::SysPath("/.dockerenv").c_str(), F_OK) == 0;
}

// Levels 0 to 6 are entered and level 7 is refused. One entry that can't be removed doesn't stop
// the walk: its siblings are still deleted, but this folder and those above it stay and the result
// is -1.
int32_t KynRemoveDirAt(int parentFd, const char *name, int32_t level)
{
    if (name == nullptr || level >= KYN_REMOVE_DIR_MAX_LEVEL) {
        return -1;
    }
    // Entered from its parent without following a link, and everything below
    // removed through the folder's own descriptor: a folder swapped for a
    // link while the walk runs is never followed.
    int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    // fdopendir takes over the descriptor it is given and closedir closes it, so the listing gets
    // a duplicate and fd stays usable for fstatat and unlinkat.
    int listFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR *dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (dir == nullptr) {
        if (listFd >= 0) {
            (void)close(listFd);
        }
        (void)close(fd);
        return -1;
    }
    int32_t ret = 0;
    for (struct dirent *entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        struct stat st;
        if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ret = -1;
            continue;
        }
        int32_t one = S_ISDIR(st.st_mode) ? KynRemoveDirAt(fd, entry->d_name, level + 1)
                                          : (unlinkat(fd, entry->d_name, 0) == 0 ? 0 : -1);
        if (one != 0) {
            ret = -1;
        }
    }
    closedir(dir);
    (void)close(fd);
    return (ret == 0 && unlinkat(parentFd, name, AT_REMOVEDIR) == 0) ? 0 : -1;
}

int32_t KynRemoveDir(const char *dirName, int32_t level)
{
    if (dirName == nullptr || dirName[0] == '\0' || level >= KYN_REMOVE_DIR_MAX_LEVEL) {
        return -1;
    }
    // The folders above the named one are the caller's; from the named one
    // on nothing is followed.
    const char *slash = strrchr(dirName, '/');
    if (slash == nullptr) {
        return KynRemoveDirAt(AT_FDCWD, dirName, level);
    }
    // A trailing slash leaves no last component to remove, so "logs/" is refused. "logs/a" splits
    // into "logs" and "a", and "/a" has an empty parent, which is opened as "/".
    if (slash[1] == '\0') {
        return -1;
    }
    std::string parent(dirName, static_cast<size_t>(slash - dirName));
    int parentFd = open(parent.empty() ? "/" : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) {
        return -1;
    }
    int32_t ret = KynRemoveDirAt(parentFd, slash + 1, level);
    // close may change errno, so the value left by the removal is put back for the caller.
    int err = errno;
    (void)close(parentFd);
    errno = err;
    return ret;
}

void KynRemoveEmptyDirsUp(int dirFd, const std::vector<std::string> &names)
{
    std::lock_guard<std::recursive_mutex> g(zentra::FolderLock());
    int fd = dirFd >= 0 ? fcntl(dirFd, F_DUPFD_CLOEXEC, 0) : -1;
    // The names are used from the last one back: with {"a", "b"}, dirFd is b, which is removed
    // through a, and then a through its own parent.
    for (size_t i = names.size(); fd >= 0 && i-- > 0;) {
        int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat self {};
        struct stat seen {};
        // Device and inode must match between the open folder and the entry of that name in its
        // parent, or a different folder now using the name could be removed.
        bool same = parent >= 0 && fstat(fd, &self) == 0 &&
                    fstatat(parent, names[i].c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0 && self.st_dev == seen.st_dev &&
                    self.st_ino == seen.st_ino;
        (void)close(fd);
        // The parent becomes the folder for the next round. If it could not be opened fd is now
        // -1, which also skips the final close.
        fd = parent;
        if (!same || unlinkat(parent, names[i].c_str(), AT_REMOVEDIR) != 0) {
            break;
        }
    }
    if (fd >= 0) {
        (void)close(fd);
    }
}

int32_t KynGetTimeStr(char *timeBuffer, uint32_t bufLen)
{
    struct timeval tv {};
    if (gettimeofday(&tv, nullptr) != 0) {
        KYN_LOG_ERR("get times failed.");
        return -1;
    }
    struct tm cal {};
    time_t sec = tv.tv_sec;
    if (localtime_r(&sec, &cal) == nullptr) {
        KYN_LOG_ERR("get timestamp failed.");
        return -1;
    }
    // The text takes 14 digits and a terminator, so bufLen must be at least 15.
    if (timeBuffer == nullptr ||
        sprintf_s(timeBuffer, bufLen, "%04d%02d%02d%02d%02d%02d", cal.tm_year + 1900, cal.tm_mon + 1, cal.tm_mday,
                  cal.tm_hour, cal.tm_min, cal.tm_sec) < 0) {
        KYN_LOG_ERR("copy time buffer failed.");
        return -1;
    }
    return 0;
}
