// Joining path pieces and creating directories with their parents.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "bbox_fs.h"
#include "bbox_log.h"
#include "bbox_os.h"
#include "boundsafe.h"
#include "fs/bbox_dir_walk.h"
#include "seam/folder_lock.h"

namespace {

// A folder descriptor closed with its owner.
class DirFd {
public:
    explicit DirFd(int fd) : fd_(fd) {}
    ~DirFd()
    {
        if (fd_ >= 0) {
            (void)close(fd_);
        }
    }
    DirFd(const DirFd &) = delete;
    DirFd &operator=(const DirFd &) = delete;
    int Get() const { return fd_; }
    int Release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset(int fd)
    {
        if (fd_ >= 0) {
            (void)close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_;
};

enum class Step { Entered, Present, Failed };

// One component below the folder `dir`: made when missing, then entered
// without following a link. `prefix` is the path up to it, for the log.
// A link is refused whatever it points at; anything else that is not a
// folder counts as present when it is the last component.
Step EnterComponent(DirFd &dir, const std::string &part, const std::string &prefix, bool last)
{
    if (part == "..") {
        BBOX_ERR("path(%s) climbs out of its folder, refused.", prefix.c_str());
        return Step::Failed;
    }
    if (mkdirat(dir.Get(), part.c_str(), BBOX_DIR_MODE) != 0 && errno != EEXIST) {
        BBOX_ERRNO("mkdir", prefix.c_str(), errno);
        return Step::Failed;
    }
    struct stat st {};
    if (fstatat(dir.Get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        BBOX_ERRNO("stat", prefix.c_str(), errno);
        return Step::Failed;
    }
    if (S_ISLNK(st.st_mode)) {
        BBOX_ERR("path(%s) is a link, refused.", prefix.c_str());
        return Step::Failed;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (last) {
            return Step::Present;
        }
        BBOX_ERRNO("mkdir", prefix.c_str(), ENOTDIR);
        return Step::Failed;
    }
    int next = openat(dir.Get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
        BBOX_ERRNO("open", prefix.c_str(), errno);
        return Step::Failed;
    }
    dir.Reset(next);
    return Step::Entered;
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

namespace {

// Walks dirPath from "/" or "." component by component, making each one
// that is missing; `dir` ends on the last folder entered. Failures are
// logged and counted. The caller holds the folder lock.
Step WalkMaking(const char *dirPath, DirFd &dir)
{
    const char *path = dirPath;
    BBOX_CHK_NULL_PTR(path, return Step::Failed);
    size_t len = strnlen(path, BBOX_PATH_LEN);
    if (len >= BBOX_PATH_LEN) {
        BBOX_ERR("path name(%s) too long.", path + BBOX_PATH_LEN - 1);
        BboxCountOutputFailure();
        return Step::Failed;
    }
    if (len == 0) {
        BBOX_ERR("Invalid parameter [path](%s).", path);
        BboxCountOutputFailure();
        return Step::Failed;
    }
    // Every component is walked from its parent's descriptor, so a link
    // anywhere on the way is refused before anything is made behind it.
    dir.Reset(open(path[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0) {
        BBOX_ERRNO("open", path[0] == '/' ? "/" : ".", errno);
        BboxCountOutputFailure();
        return Step::Failed;
    }
    const std::string text(path, len);
    size_t start = 0;
    while (start < len) {
        size_t end = text.find('/', start);
        if (end == std::string::npos) {
            end = len;
        }
        std::string part = text.substr(start, end - start);
        bool last = text.find_first_not_of('/', end) == std::string::npos;
        start = end + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        Step step = EnterComponent(dir, part, text.substr(0, end), last);
        if (step == Step::Failed) {
            BboxCountOutputFailure();
            return Step::Failed;
        }
        if (step == Step::Present) {
            return Step::Present;
        }
    }
    return Step::Entered;
}

}  // namespace

int32_t BboxMkdirRecur(const char *dirPath)
{
    std::lock_guard<std::recursive_mutex> making(zentra::FolderLock());
    DirFd dir(-1);
    return WalkMaking(dirPath, dir) == Step::Failed ? -1 : 0;
}

int32_t BboxMakeDirFd(const char *dirPath, int *fd)
{
    *fd = -1;
    DirFd dir(-1);
    switch (WalkMaking(dirPath, dir)) {
        case Step::Failed:
            return -1;
        case Step::Present:
            return 0;
        case Step::Entered:
            break;
    }
    *fd = dir.Release();
    return 0;
}

// A folder that can not be named or made is an output lost, whichever
// parser asked for it and whether or not it looks at the result.
int32_t BboxAgeAddFolder(const char *oldPath, const char *folder, char *newPath, uint32_t len)
{
    BBOX_CHK_NULL_PTR(oldPath, BboxCountOutputFailure(); return -1);
    BBOX_CHK_NULL_PTR(newPath, BboxCountOutputFailure(); return -1);
    BBOX_CHK_NULL_PTR(folder, BboxCountOutputFailure(); return -1);
    if (len == 0) {
        BBOX_ERR("Invalid parameter [len](%u).", len);
        BboxCountOutputFailure();
        return -1;
    }
    int32_t n = BboxFormatPath(newPath, len, oldPath, folder);
    if (n <= 0) {
        BBOX_ERR("BboxFormatPath [%s][%s] failed.", oldPath, folder);
        BboxCountOutputFailure();
        return -1;
    }
    return BboxMkdirRecur(newPath);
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
