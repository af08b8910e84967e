// Where the system meets fixed host paths and identities.
//
// Every absolute path the system opens, creates, lists or runs (/run/...,
// /etc/..., /proc/..., /sys/..., /dev/..., /usr/sbin/dmidecode ...) is passed
// through zentra_sysroot_path() at the place where the literal appears. In a
// build against the platform stand-ins (ZENTRA_PLATFORM_SIM) the directory
// named by ZENTRA_SYSROOT, when set, is put in front of it, so tests describe
// the host by the files and programs of a directory tree. A build against the
// real driver libraries returns every path unchanged.
//
// The same build kind lets tests choose the user the process runs as:
// ZENTRA_SIM_UID replaces the real and effective user id, and with a sysroot
// the password database is <sysroot>/etc/passwd.
#ifndef SEAM_SYSROOT_H
#define SEAM_SYSROOT_H

#include <pwd.h>
#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// The prefix in force, or NULL when paths are used as they are.
const char *zentra_sysroot(void);

// Writes the path to use for `path` into out (outSize bytes with the
// terminator). Relative paths are not changed. 0, or -1 for a null argument
// or a result that does not fit (out then holds an empty string).
int zentra_sysroot_path(const char *path, char *out, size_t outSize);

uid_t zentra_getuid(void);
uid_t zentra_geteuid(void);

// getpwuid_r through the seam: same arguments and result.
int zentra_getpwuid_r(uid_t uid, struct passwd *pwd, char *buf, size_t bufSize, struct passwd **result);

#ifdef __cplusplus
}

#include <string>
#include <string_view>

namespace zentra {

// The path to use for a fixed host path (empty when it does not fit PATH_MAX).
std::string SysPath(std::string_view path);

}  // namespace zentra
#endif

#endif
