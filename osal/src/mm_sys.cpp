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

// Lower limits on the caller's buffers: a shorter one is refused before the system is asked, even
// where the text would have fitted.
constexpr int32_t OS_NAME_MIN = 64;
constexpr int32_t OS_VERSION_MIN = 128;
constexpr int32_t OS_TYPE_LINUX = 0;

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
    // The terminator counts towards the size: a five-letter value needs a len of 6, and with 5 the
    // call returns MM_INVALID_PARAM and leaves the caller's buffer untouched.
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
    // With overwrite at 0 a variable that already exists keeps its value, and the call still
    // returns MM_OK.
    return setenv(name, value, overwrite) == 0 ? MM_OK : MM_FAILED;
}

int32_t mmGetOsType(void) { return OS_TYPE_LINUX; }

// Yields the host name of the machine, not the name of the operating system.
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
    // A text cut to the buffer is left in place but reported.
    int ret = snprintf_s(versionInfo, static_cast<size_t>(versionLength),
                         static_cast<size_t>(versionLength) - 1, "%s-%s-%s", uts.sysname,
                         uts.release, uts.version);
    return ret < 0 ? MM_FAILED : MM_OK;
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
    // The free count includes blocks reserved for privileged processes and the available count
    // leaves them out, so availSize can be the smaller of the two.
    diskSize->freeSize = static_cast<uint64_t>(vfs.f_bfree) * block;
    diskSize->availSize = static_cast<uint64_t>(vfs.f_bavail) * block;
    return MM_OK;
}

char *mmGetErrorFormatMessage(int32_t errnum, char *buf, size_t size)
{
    if (buf == nullptr || size == 0) {
        return nullptr;
    }
    // The GNU form of strerror_r may return a fixed text of its own and leave buf unused, so
    // callers must read the returned pointer, not buf.
    return strerror_r(errnum, buf, size);
}

char *mmStrTokR(char *str, const char *delim, char **saveptr)
{
    if (delim == nullptr || saveptr == nullptr) {
        return nullptr;
    }
    // The first call passes the text and later ones pass null; saveptr carries the position
    // between them, and the text is cut up in place.
    return strtok_r(str, delim, saveptr);
}

}  // extern "C"
