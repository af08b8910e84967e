/*
 * Lets a simulator build run against a test tree and a pretended user, while other builds use the
 * real paths and ids. The sysroot lookup is the switch: path mapping and the passwd search both
 * ask it on each call, so a changed environment takes effect at once. The user id override is
 * separate and works without a sysroot.
 */
#include "seam/sysroot.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

#ifdef ZENTRA_PLATFORM_SIM
constexpr bool kSim = true;
#else
constexpr bool kSim = false;
#endif

bool ParseUid(const char *text, uid_t *out)
{
    if (text == nullptr || *text == '\0') {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(text, &end, 10);
    // 4294967295 is refused because it equals (uid_t)-1, the value that system calls take as "no
    // id".
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFEul) {
        return false;
    }
    *out = static_cast<uid_t>(v);
    return true;
}

}  // namespace

extern "C" {

const char *zentra_sysroot(void)
{
    if (!kSim) {
        return nullptr;
    }
    const char *root = std::getenv("ZENTRA_SYSROOT");
    return (root != nullptr && *root != '\0') ? root : nullptr;
}

int zentra_sysroot_path(const char *path, char *out, size_t outSize)
{
    if (path == nullptr || out == nullptr || outSize == 0) {
        return -1;
    }
    // A relative path gets no root and is copied unchanged.
    const char *root = path[0] == '/' ? zentra_sysroot() : nullptr;
    size_t rootLen = root != nullptr ? std::strlen(root) : 0;
    // "/x" under "/tmp/root/" must not become "/tmp/root//x".
    while (rootLen > 0 && root[rootLen - 1] == '/') {
        --rootLen;
    }
    size_t pathLen = std::strlen(path);
    // The extra byte is the terminator: "/tmp/r" with "/etc" needs 6 + 4 + 1 = 11 bytes. On
    // overflow the output is emptied rather than cut, so no wrong path is left behind.
    if (rootLen + pathLen + 1 > outSize) {
        out[0] = '\0';
        return -1;
    }
    if (rootLen > 0) {
        std::memcpy(out, root, rootLen);
    }
    std::memcpy(out + rootLen, path, pathLen + 1);
    return 0;
}

uid_t zentra_getuid(void)
{
    uid_t uid;
    if (kSim && ParseUid(std::getenv("ZENTRA_SIM_UID"), &uid)) {
        return uid;
    }
    return getuid();
}

uid_t zentra_geteuid(void)
{
    uid_t uid;
    if (kSim && ParseUid(std::getenv("ZENTRA_SIM_UID"), &uid)) {
        return uid;
    }
    return geteuid();
}

// Follows getpwuid_r: an unknown user gives 0 with a null *result. The strings of a found entry
// live in `buf`, which must outlast its use.
int zentra_getpwuid_r(uid_t uid, struct passwd *pwd, char *buf, size_t bufSize, struct passwd **result)
{
    if (result == nullptr) {
        return EINVAL;
    }
    *result = nullptr;
    if (zentra_sysroot() == nullptr) {
        return getpwuid_r(uid, pwd, buf, bufSize, result);
    }
    char path[PATH_MAX];
    if (zentra_sysroot_path("/etc/passwd", path, sizeof(path)) != 0) {
        return ENAMETOOLONG;
    }
    FILE *f = std::fopen(path, "re");
    if (f == nullptr) {
        return 0;  // no database: no entry
    }
    int rc = 0;
    struct passwd *entry = nullptr;
    while ((rc = fgetpwent_r(f, pwd, buf, bufSize, &entry)) == 0) {
        if (entry->pw_uid == uid) {
            *result = entry;
            break;
        }
    }
    std::fclose(f);
    // fgetpwent_r ends the file with ENOENT, which here means no such user; other codes, such as
    // ERANGE for a small buffer, reach the caller.
    return (rc == ENOENT) ? 0 : rc;
}

}  // extern "C"

namespace zentra {

// Gives an empty string when the mapped path does not fit in PATH_MAX.
std::string SysPath(std::string_view path)
{
    std::string p(path);
    char out[PATH_MAX];
    if (zentra_sysroot_path(p.c_str(), out, sizeof(out)) != 0) {
        return std::string();
    }
    return std::string(out);
}

}  // namespace zentra
