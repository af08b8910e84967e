// Descriptor, plain-file and file-status functions of the OS layer.
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>


#include "portos.h"

namespace {

// A read-only open is plain O_RDONLY; anything else has to say it writes,
// creates or truncates, so a stray flag word is refused before it reaches
// the system.
constexpr int32_t OPEN_WRITE_FLAGS = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC;
// Equals 0600. mmOpen2 asks for at least one of the two bits, not both.
constexpr mmMode_t OWNER_RW = S_IRUSR | S_IWUSR;
// Largest value an int32_t holds, 2147483647, so a byte count up to this limit survives the
// narrowing casts in mmReadFile and mmWriteFile.
constexpr uint32_t MAX_FILE_IO = 0x7FFFFFFFU;

// Fits only calls that return 0 on success. The reason for a failure stays in errno, where
// mmGetErrorCode picks it up.
int32_t ResultOf(int ret) { return ret == 0 ? MM_OK : MM_FAILED; }

}  // namespace

extern "C" {

int32_t mmOpen(const char *pathName, int32_t flags) { return mmOpen2(pathName, flags, 0770); }

// Returns the new descriptor, which the caller owns and gives back through mmClose. The mode is
// checked on every call, even when flags create nothing and the system would ignore it.
int32_t mmOpen2(const char *pathName, int32_t flags, mmMode_t mode)
{
    if (pathName == nullptr || flags < 0) {
        return MM_INVALID_PARAM;
    }
    // O_RDONLY is 0 and has no bit to test, so it is compared whole. O_RDONLY | O_CLOEXEC is
    // therefore refused, while O_WRONLY | O_APPEND passes because of its O_WRONLY bit.
    if (flags != O_RDONLY && (flags & OPEN_WRITE_FLAGS) == 0) {
        return MM_INVALID_PARAM;
    }
    if ((mode & OWNER_RW) == 0) {
        return MM_INVALID_PARAM;
    }
    int fd = open(pathName, flags, mode);
    return fd < 0 ? MM_FAILED : fd;
}

int32_t mmClose(int32_t fd)
{
    if (fd < 0) {
        return MM_INVALID_PARAM;
    }
    return ResultOf(close(fd));
}

int32_t mmCloseFile(int32_t fd) { return mmClose(fd); }

// The count may be smaller than bufLen, and 0 means end of file, so a caller that needs the full
// length has to loop.
ssize_t mmRead(int32_t fd, void *buf, uint32_t bufLen)
{
    if (fd < 0 || buf == nullptr) {
        return MM_INVALID_PARAM;
    }
    ssize_t n = read(fd, buf, bufLen);
    return n < 0 ? MM_FAILED : n;
}

// A short count is a success here. The caller continues from buf plus the count for the rest.
ssize_t mmWrite(int32_t fd, const void *buf, uint32_t bufLen)
{
    if (fd < 0 || buf == nullptr) {
        return MM_INVALID_PARAM;
    }
    ssize_t n = write(fd, buf, bufLen);
    return n < 0 ? MM_FAILED : n;
}

// The result is 32 bits wide, so the length is limited first: a larger count could turn negative
// in the cast and look like an error.
int32_t mmReadFile(int32_t fd, void *buf, uint32_t bufLen)
{
    if (bufLen > MAX_FILE_IO) {
        return MM_INVALID_PARAM;
    }
    return static_cast<int32_t>(mmRead(fd, buf, bufLen));
}

int32_t mmWriteFile(int32_t fd, const void *buf, uint32_t bufLen)
{
    if (bufLen > MAX_FILE_IO) {
        return MM_INVALID_PARAM;
    }
    return static_cast<int32_t>(mmWrite(fd, buf, bufLen));
}

int32_t mmOpenFile(const char *, uint32_t, int32_t) { return MM_FAILED; }

// Returns the resulting offset from the start of the file, or the system's -1. Descriptor 0 is
// refused together with the negative ones.
off_t mmLseek(int32_t fd, off_t offset, int32_t whence)
{
    if (fd <= 0) {
        return MM_INVALID_PARAM;
    }
    return lseek(fd, offset, whence);
}

// Growing a file fills the new range with zero bytes; shrinking it drops the tail. The file offset
// does not move.
int32_t mmFtruncate(int32_t fd, off_t length)
{
    if (fd <= 0) {
        return MM_INVALID_PARAM;
    }
    return ftruncate(fd, length);
}

// The copy shares its file offset with the original, yet each of the two has to be closed.
int32_t mmDup(int32_t fd)
{
    if (fd < 0) {
        return MM_INVALID_PARAM;
    }
    return dup(fd);
}

int32_t mmDup2(int32_t oldFd, int32_t newFd)
{
    if (oldFd <= 0 || newFd < 0) {
        return MM_INVALID_PARAM;
    }
    // dup2 returns the new descriptor number, which is folded into MM_OK. If newFd was open, the
    // system closes it first without a report.
    return dup2(oldFd, newFd) < 0 ? MM_FAILED : MM_OK;
}

int32_t mmFsync(int32_t fd)
{
    if (fd == 0) {
        return MM_INVALID_PARAM;
    }
    return ResultOf(fsync(fd));
}

int32_t mmFsync2(int32_t fd) { return mmFsync(fd); }

int32_t mmFileno(FILE *stream)
{
    if (stream == nullptr) {
        return MM_INVALID_PARAM;
    }
    // The stream keeps ownership of the descriptor, so closing it directly would break the later
    // fclose.
    return fileno(stream);
}

int32_t mmIoctl(int32_t fd, int32_t request, mmIoctlArgs *args)
{
    if (fd < 0 || args == nullptr || args->inbuf == nullptr) {
        return MM_INVALID_PARAM;
    }
    // The step through uint32_t stops sign extension: request code 0x80000001 is negative as
    // int32_t and would otherwise widen to 0xFFFFFFFF80000001.
    int ret = ioctl(fd, static_cast<unsigned long>(static_cast<uint32_t>(request)), args->inbuf);
    // Some requests answer through the return value, so a non-negative result is passed on
    // unchanged.
    return ret < 0 ? MM_FAILED : ret;
}

mmMode_t mmUmask(mmMode_t mask) { return umask(mask); }

int32_t mmStatGet(const char *path, struct stat *buffer)
{
    if (path == nullptr || buffer == nullptr) {
        return MM_INVALID_PARAM;
    }
    // stat follows symbolic links, unlike the lstat used by mmGetFileSize and mmIsDir.
    return ResultOf(stat(path, buffer));
}

int32_t mmStat64Get(const char *path, mmStat64_t *buffer)
{
    if (path == nullptr || buffer == nullptr) {
        return MM_INVALID_PARAM;
    }
    return ResultOf(stat64(path, buffer));
}

int32_t mmFStatGet(int32_t fd, struct stat *buffer)
{
    if (buffer == nullptr) {
        return MM_INVALID_PARAM;
    }
    return ResultOf(fstat(fd, buffer));
}

int32_t mmGetFileSize(const char *fileName, unsigned long long *length)
{
    if (fileName == nullptr || length == nullptr) {
        return MM_INVALID_PARAM;
    }
    struct stat st {};
    // For a symbolic link, lstat gives the length of the stored target path, not the size of the
    // target. On failure *length is left untouched.
    if (lstat(fileName, &st) != 0) {
        return MM_FAILED;
    }
    *length = static_cast<unsigned long long>(st.st_size);
    return MM_OK;
}

int32_t mmIsDir(const char *path)
{
    if (path == nullptr) {
        return MM_INVALID_PARAM;
    }
    struct stat st {};
    if (lstat(path, &st) != 0) {
        return MM_FAILED;
    }
    // MM_FAILED covers both an entry that is no directory and a failed lookup. A link to a
    // directory counts as no directory, since lstat does not follow it.
    return S_ISDIR(st.st_mode) ? MM_OK : MM_FAILED;
}

int32_t mmAccess2(const char *path, int32_t mode)
{
    if (path == nullptr) {
        return MM_INVALID_PARAM;
    }
    return ResultOf(access(path, mode));
}

int32_t mmAccess(const char *path) { return mmAccess2(path, F_OK); }

int32_t mmUnlink(const char *path)
{
    if (path == nullptr) {
        return MM_INVALID_PARAM;
    }
    return unlink(path);
}

int32_t mmChmod(const char *path, int32_t mode)
{
    if (path == nullptr) {
        return MM_INVALID_PARAM;
    }
    return chmod(path, static_cast<mode_t>(mode));
}

// The fourth parameter is unnamed and ignored. Failure comes back as nullptr rather than
// MAP_FAILED, so callers test for null only, and a successful mapping is released through mmMunMap
// with the same size.
void *mmMmap(int32_t fd, size_t size, off_t offset, int32_t *, int32_t prot, int32_t flags)
{
    if (size == 0) {
        return nullptr;
    }
    void *data = mmap(nullptr, size, prot, flags, fd, offset);
    return data == MAP_FAILED ? nullptr : data;
}

int32_t mmMunMap(void *data, size_t size)
{
    if (data == nullptr || size == 0) {
        return MM_INVALID_PARAM;
    }
    return ResultOf(munmap(data, size));
}

int32_t mmShmOpen(const char *, int32_t, mmMode_t) { return MM_FAILED; }

int32_t mmShmUnlink(const char *) { return MM_FAILED; }

}  // extern "C"
