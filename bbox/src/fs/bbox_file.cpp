// Saving buffers, the DONE marker and the read-only pass. Nothing here
// follows a link: saves walk to their file by descriptor with O_NOFOLLOW
// and mode changes skip links.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>

#include "bbox_fs.h"
#include "bbox_log.h"
#include "bbox_os.h"
#include "fs/bbox_dir_walk.h"
#include "seam/folder_lock.h"

const char *const g_doneFileStr[STORE_MAX + 1] = {
    "STARTING\n",
    "COMPLETE\n",
    "FILEDONE\n",
    "PROCFAIL\n",
    nullptr,
};

namespace {

constexpr char kDoneFile[] = "DONE";

std::atomic<uint32_t> g_outputFailures{0};

// A plain file of its own: no FIFO, device or folder, and no second name
// elsewhere whose content or mode a save would change.
bool OwnPlainFile(const struct stat &st)
{
    return S_ISREG(st.st_mode) && st.st_nlink == 1;
}

// A later dump appends to a file an earlier read-only pass left at 0400:
// give its owner write access back. Links and anything but a plain file of
// its own are left as they are; the open then refuses them.
void MakeWritable(int dirFd, const char *name)
{
    struct stat st;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !OwnPlainFile(st) || (st.st_mode & S_IWUSR) != 0) {
        return;
    }
    (void)fchmodat(dirFd, name, BBOX_FILE_MODE, 0);
}

// Opens `path` for a save. Its folder is made first, again if another
// writer below the same root took it back as empty since it was made, and
// the file is created in it before the folder lock is let go: a folder
// that holds the file is never taken back. Nothing on the way is followed.
int32_t OpenForSave(const char *path, int32_t flags)
{
    const char *slash = strrchr(path, '/');
    const std::string dir = slash == path ? std::string("/") : std::string(path, static_cast<size_t>(slash - path));
    std::lock_guard<std::recursive_mutex> making(zentra::FolderLock());
    int dirFd = -1;
    if (BboxMakeDirFd(dir.c_str(), &dirFd) != 0) {
        return -1;
    }
    if (dirFd < 0) {
        BBOX_ERRNO("open", path, ENOTDIR);
        BboxCountOutputFailure();
        return -1;
    }
    MakeWritable(dirFd, slash + 1);
    // Opened without waiting (a FIFO) and without emptying: only a plain
    // file of its own is emptied or written.
    int32_t fd = openat(dirFd, slash + 1, (flags & ~O_TRUNC) | O_NONBLOCK, BBOX_FILE_MODE);
    int err = errno;
    (void)close(dirFd);
    struct stat st {};
    if (fd >= 0 && (fstat(fd, &st) != 0 || !OwnPlainFile(st))) {
        (void)close(fd);
        fd = -1;
        err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    }
    if (fd >= 0 && (flags & O_TRUNC) != 0 && ftruncate(fd, 0) != 0) {
        err = errno;
        (void)close(fd);
        fd = -1;
    }
    if (fd < 0) {
        BBOX_ERRNO("open", path, err);
        BboxCountOutputFailure();
    }
    return fd;
}

// Writes until every byte is out; false on the first failed or empty write.
bool WriteAll(int32_t fd, const uint8_t *data, uint32_t len, ssize_t *last)
{
    uint32_t done = 0;
    while (done < len) {
        ssize_t n = BboxWrite(fd, data + done, len - done);
        *last = n;
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<uint32_t>(n);
    }
    return true;
}

enum class EntryKind { Directory, Link, Other };

EntryKind KindOf(const BboxDirent *entry, const char *path)
{
    if (entry->d_type == DT_DIR) {
        return EntryKind::Directory;
    }
    if (entry->d_type == DT_LNK) {
        return EntryKind::Link;
    }
    if (entry->d_type == DT_UNKNOWN) {
        struct stat st;
        if (lstat(path, &st) == 0) {
            return S_ISDIR(st.st_mode) ? EntryKind::Directory
                                       : (S_ISLNK(st.st_mode) ? EntryKind::Link : EntryKind::Other);
        }
    }
    return EntryKind::Other;
}

int32_t ChmodLogged(const char *path, mode_t mode)
{
    if (BboxChmod(path, mode) != 0) {
        BBOX_ERRNO("chmod", path, errno);
        return -1;
    }
    return 0;
}

}  // namespace

int32_t BboxSaveBuf2Fs(const char *logPath, const char *fileName, const void *buf, uint32_t len, uint32_t isAppend)
{
    BBOX_CHK_NULL_PTR(logPath, return -1);
    BBOX_CHK_NULL_PTR(fileName, return -1);
    BBOX_CHK_NULL_PTR(buf, return -1);
    if (len == 0 || len > INT32_MAX) {
        BBOX_ERR("Invalid parameter [len](%u).", len);
        return -1;
    }
    char path[BBOX_PATH_LEN] = {0};
    if (BboxFormatPath(path, sizeof(path), logPath, fileName) < 0) {
        BBOX_ERR("format path with dir(%s) file(%s) failed.", logPath, fileName);
        BboxCountOutputFailure();
        return -1;
    }
    int32_t flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (isAppend == 1 ? O_APPEND : O_TRUNC);
    int32_t fd = OpenForSave(path, flags);
    if (fd < 0) {
        return -1;
    }
    if (BboxLseek(fd, 0, SEEK_END) < 0) {
        BBOX_ERRNO("lseek", path, errno);
        (void)BboxClose(fd);
        BboxCountOutputFailure();
        return -1;
    }
    ssize_t last = 0;
    bool complete = WriteAll(fd, static_cast<const uint8_t *>(buf), len, &last);
    (void)BboxClose(fd);
    if (!complete) {
        BBOX_ERR("write file %s exception with ret %d.", path, static_cast<int>(last));
        BboxCountOutputFailure();
        return -1;
    }
    return static_cast<int32_t>(len);
}

void BboxCountOutputFailure()
{
    ++g_outputFailures;
}

uint32_t BboxOutputFailures()
{
    return g_outputFailures.load();
}

int32_t BboxSaveLogBuf2Fs(const char *logPath, const char *fileName, const void *buf, uint32_t len,
                          uint32_t isAppend)
{
    char subPath[BBOX_PATH_LEN] = {0};
    int32_t ret = BboxCreateLogSubPath(subPath, sizeof(subPath), logPath);
    if (ret != 0) {
        BBOX_ERR("bbox create log sub path failed.");
        return ret;
    }
    return BboxSaveBuf2Fs(subPath, fileName, buf, len, isAppend);
}

int32_t BboxWriteDoneFile(const char *path, int32_t stat)
{
    if (stat < STORE_STARTING || stat >= STORE_MAX) {
        BBOX_ERR("Invalid parameter [stat](%d).", stat);
        return -1;
    }
    const char *text = g_doneFileStr[stat];
    return BboxSaveBuf2Fs(path, kDoneFile, text, static_cast<uint32_t>(strlen(text)), 0) < 0 ? -1 : 0;
}

int32_t BboxDirChmod(const char *logPath, int32_t mode, uint32_t recNum)
{
    BBOX_CHK_NULL_PTR(logPath, return -1);
    if (recNum == 0) {
        BBOX_WAR("Dir chmod reached the number of recursions.");
        return 0;
    }
    BboxDirent **list = nullptr;
    int32_t count = BboxScanDir(logPath, &list, nullptr, nullptr);
    if (count < 0) {
        BBOX_ERRNO("scandir", logPath, errno);
        return -1;
    }
    int32_t ret = 0;
    for (int32_t i = 0; i < count && ret == 0; ++i) {
        const char *name = list[i]->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
            continue;
        }
        char path[BBOX_PATH_LEN] = {0};
        if (BboxFormatPath(path, sizeof(path), logPath, name) < 0) {
            BBOX_ERR("BboxFormatPath error");
            ret = -1;
            break;
        }
        switch (KindOf(list[i], path)) {
            case EntryKind::Directory:
                ret = BboxDirChmod(path, mode, recNum - 1);
                if (ret != 0) {
                    BBOX_ERR("dir[%s] files chmod failed", path);
                    break;
                }
                ret = ChmodLogged(path, BBOX_DIR_MODE);
                if (ret != 0) {
                    BBOX_ERR("dir[%s] chmod failed", path);
                }
                break;
            case EntryKind::Link:
                // A link may lead out of the dump; its target keeps its mode.
                break;
            case EntryKind::Other:
                ret = ChmodLogged(path, static_cast<mode_t>(mode));
                if (ret != 0) {
                    BBOX_ERR("file[%s] chmod failed", path);
                }
                break;
        }
    }
    BboxScanDirFree(list, count);
    return ret;
}
