/*
 * Finds a group by name, through the C library without a sysroot, else by scanning the sysroot's
 * file.
 */
#include "seam/group.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "seam/sysroot.h"

int zentra_getgrnam_r(const char *name, struct group *grp, char *buf, size_t bufSize, struct group **result)
{
    if (result == nullptr || name == nullptr) {
        return EINVAL;
    }
    *result = nullptr;
    if (zentra_sysroot() == nullptr) {
        return getgrnam_r(name, grp, buf, bufSize, result);
    }
    char path[PATH_MAX];
    if (zentra_sysroot_path("/etc/group", path, sizeof(path)) != 0) {
        return ENAMETOOLONG;
    }
    FILE *f = std::fopen(path, "re");
    if (f == nullptr) {
        return 0;  // no database: no entry
    }
    int rc = 0;
    struct group *entry = nullptr;
    // Each entry overwrites grp and buf; one too long for buf ends the scan with ERANGE.
    while ((rc = fgetgrent_r(f, grp, buf, bufSize, &entry)) == 0) {
        if (std::strcmp(entry->gr_name, name) == 0) {
            *result = entry;
            break;
        }
    }
    std::fclose(f);
    // ENOENT marks the end of the file: no match is 0 with *result null.
    return (rc == ENOENT) ? 0 : rc;
}
