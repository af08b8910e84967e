// Group lookup through the seam: in a simulated-platform build with a
// sysroot the group database is <sysroot>/etc/group, so tests name a group
// with their own gid; otherwise the system's.
#ifndef SEAM_GROUP_H
#define SEAM_GROUP_H

#include <grp.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// getgrnam_r through the seam: same arguments and result.
int zentra_getgrnam_r(const char *name, struct group *grp, char *buf, size_t bufSize, struct group **result);

#ifdef __cplusplus
}
#endif

#endif
