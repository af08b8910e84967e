#include "seam/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

extern "C" int zentra_is_private_folder(const char *path)
{
    struct stat st {};
    if (path == nullptr || lstat(path, &st) != 0) {
        return 0;
    }
    // The real effective user: the folder's owner is who made it, whatever
    // user id a simulated run reports.
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 ? 1 : 0;
}
