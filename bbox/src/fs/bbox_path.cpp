// Joining path pieces and creating directories with their parents.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "bbox_fs.h"
#include "bbox_log.h"
#include "bbox_os.h"
#include "boundsafe.h"

namespace {

// Creates one directory unless anything already exists at the path.
int32_t BboxMkdirNotPresent(const char *path)
{
    if (path[0] == '\0') {
        BBOX_ERR("Invalid parameter [path](%s).", path);
        return -1;
    }
    BboxStat64T st;
    if (BboxStat64(path, &st) == 0) {
        return 0;
    }
    if (BboxMkdir(path, BBOX_DIR_MODE) != 0) {
        BBOX_ERRNO("mkdir", path, errno);
        return -1;
    }
    return 0;
}

// The folders a dump adds below its root are its own: one that is a link
// (planted to send the dump's files elsewhere) is refused. `from` is where
// the added part of `path` starts.
int32_t RefuseLinkedFolders(const char *path, size_t from)
{
    std::string prefix(path);
    for (size_t i = from; i <= prefix.size(); ++i) {
        if (i != prefix.size() && prefix[i] != '/') {
            continue;
        }
        std::string part = prefix.substr(0, i);
        struct stat st;
        if (i > from && lstat(part.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            BBOX_ERR("path(%s) is a link, refused.", part.c_str());
            return -1;
        }
    }
    return 0;
}

}  // namespace

int32_t BboxFormatPath(char *buf, uint32_t len, const char *parent, const char *child)
{
    if (buf == nullptr || parent == nullptr || child == nullptr) {
        return -1;
    }
    int n = sprintf_s(buf, len, "%s/%s", parent, child);
    return n < 0 ? -1 : n;
}

int32_t BboxFormatDevicePath(char *buf, uint32_t len, const char *parent, uint32_t dev)
{
    if (buf == nullptr || parent == nullptr) {
        return -1;
    }
    int n = sprintf_s(buf, len, "%s/device-%u", parent, dev);
    return n < 0 ? -1 : n;
}

int32_t BboxMkdirRecur(const char *dirPath)
{
    const char *path = dirPath;
    BBOX_CHK_NULL_PTR(path, return -1);
    char prefix[BBOX_PATH_LEN] = {0};
    size_t i = 0;
    for (; path[i] != '\0'; ++i) {
        if (i >= BBOX_PATH_LEN - 1) {
            BBOX_ERR("path name(%s) too long.", path + i);
            return -1;
        }
        // The first character is never a prefix of its own, so a leading
        // '/' does not ask for the root.
        if (i > 0 && path[i] == '/') {
            int32_t ret = BboxMkdirNotPresent(prefix);
            if (ret != 0) {
                return ret;
            }
        }
        prefix[i] = path[i];
    }
    return BboxMkdirNotPresent(prefix);
}

int32_t BboxAgeAddFolder(const char *oldPath, const char *folder, char *newPath, uint32_t len)
{
    BBOX_CHK_NULL_PTR(oldPath, return -1);
    BBOX_CHK_NULL_PTR(newPath, return -1);
    BBOX_CHK_NULL_PTR(folder, return -1);
    if (len == 0) {
        BBOX_ERR("Invalid parameter [len](%u).", len);
        return -1;
    }
    int32_t n = BboxFormatPath(newPath, len, oldPath, folder);
    if (n <= 0) {
        BBOX_ERR("BboxFormatPath [%s][%s] failed.", oldPath, folder);
        return -1;
    }
    int32_t ret = BboxMkdirRecur(newPath);
    if (ret != 0) {
        return ret;
    }
    return RefuseLinkedFolders(newPath, static_cast<size_t>(n) - strlen(folder));
}

int32_t BboxCreateBboxSubPath(char *subPath, uint32_t len, const char *logPath)
{
    return BboxAgeAddFolder(logPath, "bbox", subPath, len);
}

int32_t BboxCreateMntnSubPath(char *subPath, uint32_t len, const char *logPath)
{
    return BboxAgeAddFolder(logPath, "mntn", subPath, len);
}

int32_t BboxCreateLogSubPath(char *subPath, uint32_t len, const char *logPath)
{
    return BboxAgeAddFolder(logPath, "log", subPath, len);
}
