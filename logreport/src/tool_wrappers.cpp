/*
 * Checks arguments and then makes one system or library call, or a short series of them. A refused
 * argument gives TOOL_INVALID_PARAM and a failed call gives -1, so callers can tell the two apart.
 * The reason for a failed system call stays in errno, which ToolGetErrorCode reads; it must be
 * asked before another call overwrites it.
 */
#include "tool_wrappers.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "seam/sysroot.h"

// Names the calling thread; Linux keeps at most 15 characters of the name.
int32_t ToolSetThreadName(const char *name)
{
    return prctl(PR_SET_NAME, name) == 0 ? 0 : -1;
}

// Flags must be 0 (read only) or hold at least one of the write, create or truncate bits, so
// O_CLOEXEC alone is refused. The mode needs an owner read or write bit even when no file is
// created.
int32_t ToolOpenWithMode(const char *path, int32_t flags, mode_t mode)
{
    const int32_t writeFlags = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC;
    if (path == nullptr || flags < 0 || (flags != 0 && (flags & writeFlags) == 0) ||
        (mode & (S_IRUSR | S_IWUSR)) == 0) {
        return TOOL_INVALID_PARAM;
    }
    int fd = open(path, flags, mode);
    return fd >= 0 ? fd : -1;
}

int32_t ToolClose(int32_t fd)
{
    if (fd < 0) {
        return TOOL_INVALID_PARAM;
    }
    return close(fd) == 0 ? 0 : -1;
}

// Makes a single write, which may take fewer bytes than len; the count is returned and the caller
// has to send the rest.
int64_t ToolWrite(int32_t fd, const void *buf, uint32_t len)
{
    if (fd < 0 || buf == nullptr) {
        return TOOL_INVALID_PARAM;
    }
    ssize_t n = write(fd, buf, len);
    return n >= 0 ? static_cast<int64_t>(n) : -1;
}

int32_t ToolMkdir(const char *path, mode_t mode)
{
    if (path == nullptr) {
        return TOOL_INVALID_PARAM;
    }
    return mkdir(path, mode) == 0 ? 0 : -1;
}

int32_t ToolAccessWithMode(const char *path, int32_t mode)
{
    if (path == nullptr) {
        return TOOL_INVALID_PARAM;
    }
    return access(path, mode) == 0 ? 0 : -1;
}

int32_t ToolAccess(const char *path)
{
    return ToolAccessWithMode(path, F_OK);
}

// Lengths of 4098 and above are refused, so a caller's buffer may be declared with at most 4097
// bytes.
int32_t ToolRealPath(const char *path, char *realPath, uint32_t realPathLen)
{
    if (path == nullptr || realPath == nullptr || realPathLen >= TOOL_MAX_REALPATH_LEN) {
        return TOOL_INVALID_PARAM;
    }
    char *resolved = realpath(path, nullptr);
    if (resolved == nullptr) {
        return -1;
    }
    size_t len = strlen(resolved);
    int32_t ret = -1;
    // Never write past the caller's length, whatever PATH_MAX is.
    if (len < realPathLen) {
        memcpy(realPath, resolved, len + 1);
        ret = 0;
    }
    free(resolved);
    return ret;
}

int32_t ToolUnlink(const char *path)
{
    if (path == nullptr) {
        return TOOL_INVALID_PARAM;
    }
    return unlink(path);
}

int32_t ToolChmod(const char *path, mode_t mode)
{
    if (path == nullptr || path[0] == '\0') {
        return TOOL_INVALID_PARAM;
    }
    return chmod(path, mode);
}

int32_t ToolStatGet(const char *path, ToolStat *buffer)
{
    if (path == nullptr || buffer == nullptr) {
        return TOOL_INVALID_PARAM;
    }
    return stat(path, buffer) == 0 ? 0 : -1;
}

int32_t ToolGetErrorCode()
{
    return errno;
}

int32_t ToolGetTimeOfDay(ToolTimeval *timeVal, ToolTimezone *timeZone)
{
    if (timeVal == nullptr) {
        return TOOL_INVALID_PARAM;
    }
    struct timeval tv {};
    if (gettimeofday(&tv, nullptr) != 0) {
        return -1;
    }
    timeVal->tvSec = tv.tv_sec;
    timeVal->tvUsec = tv.tv_usec;
    if (timeZone != nullptr) {
        // The kernel's time zone is obsolete; local time comes from the calendar.
        timeZone->tzMinuteswest = 0;
        timeZone->tzDsttime = 0;
    }
    return 0;
}

// Unlike localtime_r, the month is stored as 1 to 12 and the year in full, so the result must not
// go to mktime or strftime unchanged. tm_wday and tm_yday are not written.
int32_t ToolLocalTimeR(const time_t *timep, struct tm *result)
{
    if (timep == nullptr || result == nullptr) {
        return TOOL_INVALID_PARAM;
    }
    struct tm cal {};
    if (localtime_r(timep, &cal) == nullptr) {
        return -1;
    }
    result->tm_sec = cal.tm_sec;
    result->tm_min = cal.tm_min;
    result->tm_hour = cal.tm_hour;
    result->tm_mday = cal.tm_mday;
    result->tm_mon = cal.tm_mon + 1;
    result->tm_year = cal.tm_year + 1900;
    result->tm_isdst = cal.tm_isdst;
    return 0;
}

int32_t ToolGetUserGroupId(uint32_t *uid, uint32_t *gid)
{
    if (uid == nullptr || gid == nullptr) {
        return TOOL_INVALID_PARAM;
    }
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no limit; 16384 bytes are used then.
    std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 16384);
    struct passwd pwd {};
    struct passwd *found = nullptr;
    // getpwuid_r returns 0 with a null result when the user has no entry, so both are tested. The
    // group handed out is the one in that entry.
    if (zentra_getpwuid_r(zentra_getuid(), &pwd, buf.data(), buf.size(), &found) != 0 || found == nullptr) {
        return -1;
    }
    *uid = found->pw_uid;
    *gid = found->pw_gid;
    return 0;
}

// Gives the open file to the user and group that ToolGetUserGroupId finds. Descriptor 0 is refused
// here, while ToolClose and ToolWrite accept it.
int32_t ToolFChownPath(int32_t fd)
{
    if (fd <= 0) {
        return TOOL_INVALID_PARAM;
    }
    uint32_t uid = 0;
    uint32_t gid = 0;
    if (ToolGetUserGroupId(&uid, &gid) != 0) {
        return -1;
    }
    return fchown(fd, uid, gid) == 0 ? 0 : -1;
}
