// Directory and path functions of the OS layer.
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "portos.h"

namespace {

constexpr int32_t REAL_PATH_MIN = PATH_MAX;

bool IsDotEntry(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Empties the directory open as dirFd and closes it. Everything is reached
// relative to an open directory and sub-directories are opened with
// O_NOFOLLOW, so a symbolic link (or one swapped in while the walk runs) is
// only ever unlinked: nothing outside the tree is touched. Failures inside
// the tree are left for the final rmdir to report.
void EmptyDirectory(int dirFd)
{
    DIR *dir = fdopendir(dirFd);
    if (dir == nullptr) {
        close(dirFd);
        return;
    }
    while (const struct dirent *entry = readdir(dir)) {
        if (IsDotEntry(entry->d_name)) {
            continue;
        }
        struct stat st {};
        if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            int sub = openat(dirFd, entry->d_name,
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) {
                EmptyDirectory(sub);
            }
            (void)unlinkat(dirFd, entry->d_name, AT_REMOVEDIR);
        } else {
            (void)unlinkat(dirFd, entry->d_name, 0);
        }
    }
    closedir(dir);
}

void FreeEntries(mmDirent **entryList, int32_t count)
{
    if (entryList == nullptr) {
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        free(entryList[i]);
    }
    free(entryList);
}

}  // namespace

extern "C" {

int32_t mmMkdir(const char *path, mmMode_t mode)
{
    if (path == nullptr) {
        return MM_INVALID_PARAM;
    }
    return mkdir(path, mode) == 0 ? MM_OK : MM_FAILED;
}

int32_t mmRmdir(const char *path)
{
    if (path == nullptr) {
        return MM_INVALID_PARAM;
    }
    // A path that is itself a link is not opened: the link's target is not
    // this tree.
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return MM_INVALID_PARAM;
    }
    EmptyDirectory(fd);
    return rmdir(path) == 0 ? MM_OK : MM_FAILED;
}

int32_t mmChdir(const char *path)
{
    if (path == nullptr) {
        return MM_INVALID_PARAM;
    }
    return chdir(path);
}

int32_t mmGetCwd(char *buffer, int32_t maxLen)
{
    if (buffer == nullptr || maxLen < 0) {
        return MM_INVALID_PARAM;
    }
    return getcwd(buffer, static_cast<size_t>(maxLen)) == nullptr ? MM_FAILED : MM_OK;
}

int32_t mmGetRealPath(char *path, char *realPath)
{
    if (path == nullptr || realPath == nullptr) {
        return MM_INVALID_PARAM;
    }
    return realpath(path, realPath) == nullptr ? MM_FAILED : MM_OK;
}

int32_t mmRealPath(const char *path, char *realPath, int32_t realPathLen)
{
    if (path == nullptr || realPath == nullptr || realPathLen < REAL_PATH_MIN) {
        return MM_INVALID_PARAM;
    }
    return realpath(path, realPath) == nullptr ? MM_FAILED : MM_OK;
}

char *mmDirName(char *path) { return path == nullptr ? nullptr : dirname(path); }

char *mmBaseName(char *path) { return path == nullptr ? nullptr : basename(path); }

int32_t mmScandir(const char *path, mmDirent ***entryList, mmFilter filterFunc, mmSort sort)
{
    if (path == nullptr || entryList == nullptr) {
        return MM_INVALID_PARAM;
    }
    int n = scandir(path, entryList, filterFunc, sort);
    return n < 0 ? MM_FAILED : n;
}

int32_t mmScandir2(const char *path, mmDirent ***entryList, mmFilter filterFunc, mmSort sort)
{
    return mmScandir(path, entryList, filterFunc, sort);
}

void mmScandirFree(mmDirent **entryList, int32_t count) { FreeEntries(entryList, count); }

void mmScandirFree2(mmDirent **entryList, int32_t count) { FreeEntries(entryList, count); }

}  // extern "C"
