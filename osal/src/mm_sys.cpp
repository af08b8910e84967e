// Environment, host description, disk space, error texts and the
// re-entrant tokenizer of the OS layer.
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "boundsafe.h"
#include "portos.h"

namespace {

constexpr int32_t OS_NAME_MIN = 64;
constexpr int32_t OS_VERSION_MIN = 128;
constexpr int32_t OS_TYPE_LINUX = 0;

// Appends text to the terminated string in buf (used characters so far),
// keeping at most limit characters. A text that does not fit is cut; the
// result tells whether all of it went in.
bool AppendCut(char *buf, size_t size, size_t limit, size_t *used, const char *text)
{
    size_t len = strlen(text);
    size_t room = limit > *used ? limit - *used : 0;
    size_t take = len < room ? len : room;
    if (take > 0 && memcpy_s(buf + *used, size - *used, text, take) != EOK) {
        return false;
    }
    *used += take;
    buf[*used] = '\0';
    return take == len;
}

}  // namespace

extern "C" {

int32_t mmGetEnv(const char *name, char *value, uint32_t len)
{
    if (name == nullptr || value == nullptr || len == 0) {
        return MM_INVALID_PARAM;
    }
    const char *text = getenv(name);
    if (text == nullptr) {
        return MM_FAILED;
    }
    size_t size = strlen(text) + 1;
    if (size > len) {
        return MM_INVALID_PARAM;
    }
    return memcpy_s(value, len, text, size) == EOK ? MM_OK : MM_FAILED;
}

int32_t mmSetEnv(const char *name, const char *value, int32_t overwrite)
{
    if (name == nullptr || value == nullptr) {
        return MM_INVALID_PARAM;
    }
    return setenv(name, value, overwrite) == 0 ? MM_OK : MM_FAILED;
}

int32_t mmGetOsType(void) { return OS_TYPE_LINUX; }

int32_t mmGetOsName(char *name, int32_t nameSize)
{
    if (name == nullptr || nameSize < OS_NAME_MIN) {
        return MM_INVALID_PARAM;
    }
    return gethostname(name, static_cast<size_t>(nameSize)) == 0 ? MM_OK : MM_FAILED;
}

int32_t mmGetOsVersion(char *versionInfo, int32_t versionLength)
{
    if (versionInfo == nullptr || versionLength < OS_VERSION_MIN) {
        return MM_INVALID_PARAM;
    }
    struct utsname uts {};
    if (uname(&uts) != 0) {
        return MM_FAILED;
    }
    // "system-release-version", cut to the buffer; a cut text is still left
    // in place but reported.
    size_t size = static_cast<size_t>(versionLength);
    size_t limit = size - 1;
    size_t used = 0;
    versionInfo[0] = '\0';
    const char *parts[] = {uts.sysname, "-", uts.release, "-", uts.version};
    bool whole = true;
    for (const char *part : parts) {
        whole = AppendCut(versionInfo, size, limit, &used, part) && whole;
    }
    return whole ? MM_OK : MM_FAILED;
}

int32_t mmGetPageSize(void) { return static_cast<int32_t>(sysconf(_SC_PAGESIZE)); }

int32_t mmGetDiskFreeSpace(const char *path, mmDiskSize *diskSize)
{
    if (path == nullptr || diskSize == nullptr) {
        return MM_INVALID_PARAM;
    }
    struct statvfs vfs {};
    if (statvfs(path, &vfs) != 0) {
        return MM_FAILED;
    }
    uint64_t block = vfs.f_bsize;
    diskSize->totalSize = static_cast<uint64_t>(vfs.f_blocks) * block;
    diskSize->freeSize = static_cast<uint64_t>(vfs.f_bfree) * block;
    diskSize->availSize = static_cast<uint64_t>(vfs.f_bavail) * block;
    return MM_OK;
}

char *mmGetErrorFormatMessage(int32_t errnum, char *buf, size_t size)
{
    if (buf == nullptr || size == 0) {
        return nullptr;
    }
    return strerror_r(errnum, buf, size);
}

char *mmStrTokR(char *str, const char *delim, char **saveptr)
{
    if (delim == nullptr || saveptr == nullptr) {
        return nullptr;
    }
    return strtok_r(str, delim, saveptr);
}

}  // extern "C"
