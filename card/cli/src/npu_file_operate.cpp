// File functions of the tool. Reads resolve the path first (it must exist)
// and read only a regular file, opened without waiting;
// files the tool creates are opened in their canonical directory under
// their own name with O_NOFOLLOW, so a link planted in their place is
// refused instead of redirecting a root write; they get their final mode
// from the open descriptor.
#include "npu_file_operate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "boundsafe.h"
#include "npu_common.h"
#include "npu_errcode.h"
#include "npu_log.h"
#include "seam/sleep.h"
#include "vcmi.h"
#include "vcmi_dir.h"
#include "vcmi_file.h"

namespace {

constexpr char kLogUnit[] = "npu_file_operate";
constexpr int kLockTriesPerCycle = 100;
constexpr unsigned long long kLockCycleGapUs = 1000;
constexpr mode_t kWrittenFileMode = 0600;
constexpr mode_t kLockDirMode = 0700;
constexpr mode_t kLockFileMode = 0400;

// Closes a descriptor when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int Get() const { return fd_; }
    int Release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// The place where a file is about to be created: the canonical form of its
// directory (which must exist) and its own name, unresolved. Unlike a
// canonical path this keeps a link at the leaf a link, so the open below
// sees it and refuses it.
int PathForCreate(const char *path, char *out, size_t out_len)
{
    if (path == nullptr || path[0] == '\0' || strnlen(path, NPU_PATH_MAX_CHARS + 1) > NPU_PATH_MAX_CHARS) {
        errno = EINVAL;
        return NPU_ERR_PARAM;
    }
    std::string p(path);
    size_t slash = p.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
    std::string leaf = slash == std::string::npos ? p : p.substr(slash + 1);
    if (leaf.empty() || leaf == "." || leaf == "..") {
        errno = EINVAL;
        return NPU_ERR_PARAM;
    }
    char realDir[NPU_REAL_PATH_LEN];
    if (npu_get_real_path(dir.c_str(), realDir, sizeof(realDir)) != NPU_OK) {
        return NPU_ERR_PARAM;
    }
    const char *sep = std::strcmp(realDir, "/") == 0 ? "" : "/";
    if (snprintf_s(out, out_len, out_len - 1, "%s%s%s", realDir, sep, leaf.c_str()) < 0) {
        errno = ENAMETOOLONG;
        return NPU_ERR_PARAM;
    }
    return NPU_OK;
}

bool WriteAll(int fd, const char *data, size_t len)
{
    size_t done = 0;
    while (done < len) {
        ssize_t n = write(fd, data + done, len - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

int SetLock(int fd, short type)
{
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return fcntl(fd, F_SETLK, &lock);
}

}  // namespace

bool npu_read_all(int fd, void *data, size_t len, off_t offset)
{
    char *buf = static_cast<char *>(data);
    size_t done = 0;
    while (done < len) {
        ssize_t n = pread(fd, buf + done, len - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return len > 0;
}

int get_file_data(const char *path, void *buf, uint32_t buf_len, uint32_t offset, uint32_t len)
{
    if (path == nullptr || buf == nullptr) {
        NPU_LOG_ERR("file or fileBuf pointer is NULL.");
        return NPU_ERR_PARAM;
    }
    char real[NPU_REAL_PATH_LEN];
    if (npu_get_real_path(path, real, sizeof(real)) != NPU_OK) {
        std::printf("\t%-30s : file path is illegal.\n", "Message");
        return NPU_ERR_PARAM;
    }
    Fd fd(vcmi_open_regular_file(real));
    if (fd.Get() < 0) {
        NPU_LOG_ERR("open file failed errno is %d.", errno);
        return NPU_ERR_FILE;
    }
    off_t size = lseek(fd.Get(), 0, SEEK_END);
    if (size < 0) {
        NPU_LOG_ERR("call fseek failed.");
        return NPU_ERR_FILE;
    }
    // What lies after the offset, in 64 bits: an offset past the end leaves
    // nothing rather than wrapping round to a huge remainder.
    const long long remain = size > static_cast<off_t>(offset) ? size - static_cast<off_t>(offset) : 0;
    if (buf_len < len || remain < static_cast<long long>(len)) {
        NPU_LOG_ERR("readLen(%u) is bigger than bufLen(%u) or fileLen(%lld).", len, buf_len, remain);
        return NPU_ERR_FILE;
    }
    if (!npu_read_all(fd.Get(), buf, len, static_cast<off_t>(offset))) {
        NPU_LOG_ERR("call fread failed.");
        return NPU_ERR_FILE;
    }
    return NPU_OK;
}

int npu_write_file(const char *path, const void *data, uint32_t len, mode_t mode)
{
    char real[NPU_REAL_PATH_LEN];
    if (path == nullptr || data == nullptr || PathForCreate(path, real, sizeof(real)) != NPU_OK) {
        NPU_LOG_ERR("file path is illegal errno(%d).", errno);
        return NPU_ERR_INTERNAL;
    }
    // A FIFO, socket or device in the file's place is refused at once and
    // left as it is: nothing is written into it and nothing waits on it.
    Fd fd(vcmi_open_regular(real, O_WRONLY | O_CREAT | O_TRUNC, mode));
    if (fd.Get() < 0) {
        NPU_LOG_ERR("open file failed，errno is %d.", errno);
        return NPU_ERR_FILE;
    }
    // A file that existed keeps its old mode through the open; the final
    // mode is set on the descriptor, never through the name.
    if (fchmod(fd.Get(), mode) != 0) {
        NPU_LOG_ERR("call fchmod failed, errno is %d.", errno);
        return NPU_ERR_FILE;
    }
    if (!WriteAll(fd.Get(), static_cast<const char *>(data), len)) {
        NPU_LOG_ERR("call fwrite failed.");
        return NPU_ERR_FILE;
    }
    return NPU_OK;
}

int write_data_to_file(const char *path, const void *data, uint32_t data_len, uint32_t len)
{
    if (path == nullptr || data == nullptr) {
        NPU_LOG_ERR("file or writeBuf pointer is NULL.");
        return NPU_ERR_PARAM;
    }
    if (len > data_len) {
        NPU_LOG_ERR("writeLen(%u) is bigger than bufLen(%u).", len, data_len);
        return NPU_ERR_PARAM;
    }
    return npu_write_file(path, data, len, kWrittenFileMode);
}

int get_file_directory(const char *path, char *dir, uint32_t dir_size)
{
    if (path == nullptr || dir == nullptr) {
        NPU_LOG_ERR("file or fileDir pointer is NULL.");
        return NPU_ERR_PARAM;
    }
    char real[NPU_REAL_PATH_LEN];
    if (npu_get_real_path(path, real, sizeof(real)) != NPU_OK) {
        NPU_LOG_ERR("file path is illegal.");
        return NPU_ERR_PARAM;
    }
    const char *slash = std::strrchr(real, '/');
    if (slash == nullptr) {
        NPU_LOG_ERR("can not find '/' from file '%s'.", real);
        return NPU_ERR_INTERNAL;
    }
    const size_t count = static_cast<size_t>(slash - real) + 1;
    int err = strncpy_s(dir, dir_size, real, count);
    if (err != 0) {
        NPU_LOG_ERR("call strncpy_s failed.%d.", err);
        return NPU_ERR_COPY;
    }
    return NPU_OK;
}

void remove_file(const char *path)
{
    if (path == nullptr || std::remove(path) != 0) {
        NPU_LOG_ERR("call remove file %s failed.", path != nullptr ? path : "(null)");
    }
}

int remove_directory_tree(const char *path)
{
    if (path == nullptr) {
        NPU_LOG_ERR("directory pointer is NULL.");
        return NPU_ERR_PARAM;
    }
    // The folder is removed as a name of its parent (a trailing '/' never
    // makes a link at it count as the folder), everything below it by
    // descriptor.
    std::string p(path);
    while (p.size() > 1 && p.back() == '/') {
        p.pop_back();
    }
    const size_t slash = p.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
    const std::string leaf = slash == std::string::npos ? p : p.substr(slash + 1);
    struct stat st {};
    Fd dir(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0 || leaf.empty() || fstatat(dir.Get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        NPU_LOG_ERR("call remove file %s failed.", path);
        return NPU_ERR_FILE;
    }
    if (vcmi_remove_tree_at(dir.Get(), leaf.c_str()) != 0) {
        NPU_LOG_ERR("call remove file %s failed.", path);
        return NPU_ERR_FILE;
    }
    return NPU_OK;
}

int read_file_to_buf(const char *path, void *buf, uint32_t buf_len, uint32_t *count)
{
    if (path == nullptr || buf == nullptr || count == nullptr) {
        NPU_LOG_ERR("file path or file buf pointer is NULL.");
        return NPU_ERR_PARAM;
    }
    char real[NPU_REAL_PATH_LEN];
    if (npu_get_real_path(path, real, sizeof(real)) != NPU_OK) {
        std::printf("\t%-30s : File path is illegal.\n", "Message");
        NPU_LOG_ERR("File path is illegal.");
        return NPU_ERR_PARAM;
    }
    Fd fd(vcmi_open_regular_file(real));
    if (fd.Get() < 0) {
        NPU_LOG_ERR("Open file %s failed.", real);
        return NPU_ERR_FILE;
    }
    off_t size = lseek(fd.Get(), 0, SEEK_END);
    if (size < 0) {
        NPU_LOG_ERR("Call fseek failed.");
        return NPU_ERR_FILE;
    }
    if (size == 0 || size > static_cast<off_t>(buf_len)) {
        NPU_LOG_ERR("ReadLen(%ld) is bigger than bufLen(%ld).", static_cast<long>(size), static_cast<long>(buf_len));
        return NPU_ERR_FILE;
    }
    if (!npu_read_all(fd.Get(), buf, static_cast<size_t>(size), 0)) {
        NPU_LOG_ERR("Call fread failed.read_count=%u.", 0u);
        return NPU_ERR_FILE;
    }
    *count = static_cast<uint32_t>(size);
    return NPU_OK;
}

int npu_create_lock_file(const char *dir, const char *name, int *fd)
{
    if (dir == nullptr || name == nullptr || fd == nullptr) {
        NPU_LOG_ERR("npu_create_lock_file invaild para");
        return NPU_ERR_PARAM;
    }
    char realDir[NPU_REAL_PATH_LEN];
    if (PathForCreate(dir, realDir, sizeof(realDir)) != NPU_OK) {
        NPU_LOG_ERR("npu_create_lock_file realpath error. errno is %d", errno);
        return NPU_ERR_PARAM;
    }
    char joined[NPU_REAL_PATH_LEN];
    int n = snprintf_s(joined, sizeof(joined), sizeof(joined) - 1, "%s/%s", realDir, name);
    if (n < 0) {
        NPU_LOG_ERR("npu_create_lock_file call snprintf_s failed.%d.", n);
        return NPU_ERR_COPY;
    }
    // The folder is made when missing, then opened as a name: a link, FIFO
    // or file in its place is refused, never followed.
    struct stat st = {};
    if (lstat(realDir, &st) != 0 && mkdir(realDir, kLockDirMode) != 0 && errno != EEXIST) {
        NPU_LOG_ERR("npu_create_lock_file mkdir %s error. errno is %d", realDir, errno);
        return NPU_ERR_INTERNAL;
    }
    Fd dirFd(vcmi_dir_open(realDir));
    if (dirFd.Get() < 0) {
        NPU_LOG_ERR("npu_create_lock_file open %s error. errno is %d", realDir, errno);
        return NPU_ERR_FILE;
    }
    return npu_create_lock_file_at(dirFd.Get(), name, fd);
}

int npu_create_lock_file_at(int dir, const char *name, int *fd)
{
    if (dir < 0 || name == nullptr || fd == nullptr) {
        NPU_LOG_ERR("npu_create_lock_file invaild para");
        return NPU_ERR_PARAM;
    }
    if (std::strchr(name, '/') != nullptr) {
        NPU_LOG_ERR("npu_create_lock_file invaild para");
        return NPU_ERR_PARAM;
    }
    Fd lockFd(vcmi_open_regular_at(dir, name, O_RDWR | O_CREAT, kWrittenFileMode));
    if (lockFd.Get() < 0) {
        NPU_LOG_ERR("npu_create_lock_file:open file %s failed! errno is %d", name, errno);
        return NPU_ERR_FILE;
    }
    if (fchmod(lockFd.Get(), kLockFileMode) != 0) {
        NPU_LOG_ERR("npu_create_lock_file fchmod error. errno is %d", errno);
    }
    *fd = lockFd.Release();
    return NPU_OK;
}

int npu_set_file_lock(int fd, uint32_t cycles)
{
    for (uint32_t cycle = 0; cycle < cycles; ++cycle) {
        for (int i = 0; i < kLockTriesPerCycle; ++i) {
            if (SetLock(fd, F_WRLCK) == 0) {
                return NPU_OK;
            }
            if (errno != EACCES && errno != EAGAIN && errno != EINTR) {
                NPU_LOG_ERR("npu_set_file_lock:fcntl failed. errno is %d", errno);
                return NPU_ERR_INTERNAL;  // not held by another: waiting will not help
            }
        }
        zentra_sleep_us(kLockCycleGapUs);
    }
    return NPU_ERR_INTERNAL;
}

void npu_set_file_unlock(int fd)
{
    if (fd < 0) {
        NPU_LOG_ERR("npu_set_file_unlock:fd invalid. fd = %d", fd);
        return;
    }
    (void)SetLock(fd, F_UNLCK);
    close(fd);
}
