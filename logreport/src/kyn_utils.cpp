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

#include "boundsafe.h"
#include "kyn_log.h"
#include "seam/sysroot.h"

namespace {

constexpr size_t kMaxPathLen = 4095;

}  // namespace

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

int32_t KynRemoveDir(const char *dirName, int32_t level)
{
    if (dirName == nullptr || level >= KYN_REMOVE_DIR_MAX_LEVEL) {
        return -1;
    }
    // A link in the folder's place is not followed: its target stays.
    int fd = open(dirName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR *dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        if (fd >= 0) {
            (void)close(fd);
        }
        return -1;
    }
    int32_t ret = 0;
    char path[kMaxPathLen + 1];
    for (struct dirent *entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        int n = snprintf(path, sizeof(path), "%s/%s", dirName, entry->d_name);
        struct stat st;
        if (n < 0 || static_cast<size_t>(n) > kMaxPathLen || lstat(path, &st) != 0) {
            ret = -1;
            break;
        }
        ret = S_ISDIR(st.st_mode) ? KynRemoveDir(path, level + 1) : remove(path);
    }
    closedir(dir);
    return (rmdir(dirName) == 0 && ret == 0) ? 0 : -1;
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
    if (timeBuffer == nullptr ||
        sprintf_s(timeBuffer, bufLen, "%04d%02d%02d%02d%02d%02d", cal.tm_year + 1900, cal.tm_mon + 1, cal.tm_mday,
                  cal.tm_hour, cal.tm_min, cal.tm_sec) < 0) {
        KYN_LOG_ERR("copy time buffer failed.");
        return -1;
    }
    return 0;
}
