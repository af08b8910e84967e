// Opening, creating, copying and measuring files without following links.
#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "boundsafe.h"
#include "keyagent/ka_file.h"
#include "keyagent/ka_log.h"

namespace {

// Pairs an fopen-style mode with the open(2) flags of the same meaning, because the file is opened
// by descriptor first and wrapped in a stream afterwards.
struct OpenMode {
    const char *mode;
    int flags;
};

// Modes are matched as whole strings, so "r" and "rb" need a row each. The "r" rows lack O_CREAT:
// the file has to exist.
constexpr OpenMode kOpenModes[] = {
    {"r", O_RDONLY},
    {"rb", O_RDONLY},
    {"w", O_WRONLY | O_CREAT | O_TRUNC},
    {"wb", O_WRONLY | O_CREAT | O_TRUNC},
    {"a", O_WRONLY | O_CREAT | O_APPEND},
    {"r+", O_RDWR},
    {"rb+", O_RDWR},
    {"w+", O_RDWR | O_CREAT | O_TRUNC},
    {"wb+", O_RDWR | O_CREAT | O_TRUNC},
    {"a+", O_RDWR | O_CREAT | O_APPEND},
};

constexpr size_t kCopyBlock = 1024;

}  // namespace

extern "C" {

// Tests the path for a link first, then opens it and wraps the descriptor. *out is written only on
// success, and the caller closes the stream.
bool OpenFileNoFollow(const char *path, const char *mode, FILE **out)
{
    if (path == nullptr || mode == nullptr || out == nullptr) {
        return false;
    }
    // A mode with an 'r' needs an existing file; the "w" and "a" modes may create it, so a missing
    // path is acceptable there.
    int checkMode = strchr(mode, 'r') != nullptr ? KA_PATH_MUST_EXIST : KA_PATH_MAY_BE_MISSING;
    if (IsPathSymlink(path, checkMode)) {
        LogMsg(KA_LOG_ERROR, "Failed to open file by invalid file path.");
        return false;
    }
    int flags = O_RDONLY;  // a mode outside the table: read-only, handed to fdopen as it is
    for (const OpenMode &m : kOpenModes) {
        if (strcmp(m.mode, mode) == 0) {
            // O_NOFOLLOW makes open itself fail if the last path component has become a link since
            // the check above.
            flags = m.flags | O_NOFOLLOW;
            break;
        }
    }
    // The 0600 matters only when this call creates the file; an existing file keeps its
    // permissions.
    int fd = open(path, flags | O_CLOEXEC, 0600);
    if (fd < 0) {
        LogMsg(KA_LOG_ERROR, "Failed to open file, errno = %d.", errno);
        return false;
    }
    FILE *f = fdopen(fd, mode);
    if (f == nullptr) {
        LogMsg(KA_LOG_ERROR, "Failed to fdopen file, errno = %d.", errno);
        // fdopen takes over the descriptor only when it succeeds, so on failure it is still ours
        // to close.
        close(fd);
        return false;
    }
    *out = f;
    return true;
}

FILE *FopenWrapper(const char *path, const char *mode)
{
    if (CheckPathLength(path) != 0) {
        return nullptr;
    }
    if (mode == nullptr || mode[0] == '\0') {
        LogMsg(KA_LOG_ERROR, "Failed to open file by invalid mode.");
        return nullptr;
    }
    FILE *f = nullptr;
    return OpenFileNoFollow(path, mode, &f) ? f : nullptr;
}

// Opens the path as given, without resolving it. *out must be null on entry, so that a stream
// still open is not overwritten and lost.
bool GetRealPathAndFopen(const char *path, const char *mode, FILE **out)
{
    if (CheckPathLength(path) != 0) {
        return false;
    }
    if (mode == nullptr || mode[0] == '\0') {
        LogMsg(KA_LOG_ERROR, "Failed to open file by invalid mode.");
        return false;
    }
    if (out == nullptr || *out != nullptr) {
        LogMsg(KA_LOG_ERROR, "Failed to open file by invalid fp.");
        return false;
    }
    return OpenFileNoFollow(path, mode, out);
}

// Creates the file or empties an existing one, and needs the parent directory to exist. With a
// non-null fd the caller also gets the descriptor, which still belongs to the stream: close the
// stream, not the descriptor.
FILE *CreateFile(const char *path, int *fd)
{
    if (CheckPathLength(path) != 0) {
        LogMsg(KA_LOG_ERROR, "File is NULL or length greater than %d", KA_MAX_PATH_LEN);
        return nullptr;
    }
    // dirname may write into its argument, so it works on a copy and path stays whole for the open
    // below.
    std::string copy = path;
    std::string dir = dirname(copy.data());
    if (!IsPathValid(dir.c_str(), KA_PATH_DIR, KA_PATH_MUST_EXIST)) {
        LogMsg(KA_LOG_ERROR, "The path does not exist or the soft link exists.");
        return nullptr;
    }
    int d = open(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (d < 0) {
        LogMsg(KA_LOG_ERROR, "Open file failed, errno = %d.", errno);
        return nullptr;
    }
    FILE *f = fdopen(d, "wb");
    if (f == nullptr) {
        LogMsg(KA_LOG_ERROR, "Fdopen file failed, errno = %d.", errno);
        close(d);
        return nullptr;
    }
    if (fd != nullptr) {
        *fd = d;
    }
    return f;
}

// The pointer is cleared even if fclose fails, since the stream is unusable after that call either
// way. A second call then does nothing.
void CloseFile(FILE **file)
{
    if (file == nullptr || *file == nullptr) {
        return;
    }
    if (fclose(*file) != 0) {
        LogMsg(KA_LOG_ERROR, "Close file failed, errno = %d.", errno);
    }
    *file = nullptr;
}

// fchmod on a descriptor opened with O_NOFOLLOW changes the file itself and refuses a link. The
// open asks for read access, so a file the process cannot read gives KA_ERR_OPEN.
int ChmodFile(const char *path, mode_t mode)
{
    if (path == nullptr) {
        return KA_ERR_OPEN;
    }
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return KA_ERR_OPEN;
    }
    int ret = fchmod(fd, mode) == 0 ? 0 : KA_ERR_CHMOD;
    close(fd);
    return ret;
}

// Copies a non-empty src of at most maxSize bytes, and gives dst its final mode after the data is
// written. The first error is the one returned.
int CopyFile(const char *src, const char *dst, mode_t mode, uint64_t maxSize)
{
    struct stat st {};
    if (src == nullptr || dst == nullptr || stat(src, &st) != 0) {
        LogMsg(KA_LOG_ERROR, "Failed to get file information, error: %d.", errno);
        return KA_ERR_STAT;
    }
    if (st.st_size <= 0 || static_cast<uint64_t>(st.st_size) > maxSize) {
        LogMsg(KA_LOG_ERROR, "Src file size is invalid.");
        return KA_ERR_PARAM;
    }
    // CreateFile opens dst for reading and writing. An existing dst with mode 0400 would refuse
    // that to an ordinary user, so it is set to 0600 beforehand.
    if (access(dst, F_OK) == 0 && ChmodFile(dst, 0600) != 0) {
        LogMsg(KA_LOG_ERROR, "Failed to chmod file which exists.");
        return KA_ERR_CHMOD;
    }
    FILE *in = FopenWrapper(src, "rb");
    if (in == nullptr) {
        LogMsg(KA_LOG_ERROR, "Src path is empty.");
        return KA_ERR_OPEN;
    }
    // An existing dst is emptied here, so an error after this point means its former content is
    // gone.
    FILE *out = CreateFile(dst, nullptr);
    if (out == nullptr) {
        CloseFile(&in);
        return KA_ERR_OPEN;
    }
    int ret = 0;
    size_t total = 0;
    unsigned char block[kCopyBlock];
    while (true) {
        size_t n = fread(block, 1, sizeof(block), in);
        if (n == 0) {
            if (ferror(in) != 0) {
                LogMsg(KA_LOG_ERROR, "Failed to read file, errno = %d", errno);
                ret = KA_ERR_WRITE;
            }
            break;
        }
        // Stops a source that grows during the copy. With 1500 bytes at stat time, reads of 1024
        // and 476 pass; a second read of 600 makes 1624, and that block is not written.
        total += n;
        if (total > static_cast<size_t>(st.st_size)) {
            LogMsg(KA_LOG_ERROR, "Expected to copy %zu bytes, but actually read %zu bytes.",
                   static_cast<size_t>(st.st_size), total);
            ret = KA_ERR_WRITE;
            break;
        }
        if (fwrite(block, 1, n, out) != n) {
            LogMsg(KA_LOG_ERROR, "Fwrite to file failed, error = %d.", errno);
            ret = KA_ERR_WRITE;
            break;
        }
    }
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Copy file failed");
    }
    // Forces buffered bytes out while a failure can still reach ret; CloseFile would only log it.
    if (fflush(out) != 0 && ret == 0) {
        LogMsg(KA_LOG_ERROR, "Fwrite to file failed, error = %d.", errno);
        ret = KA_ERR_WRITE;
    }
    // Set through the descriptor and last, so a read-only mode does not get in the way of the
    // writing. It also runs after a failed copy, without replacing the earlier error.
    if (fchmod(fileno(out), mode) != 0) {
        LogMsg(KA_LOG_INFO, "Fchmod dstFile file failed, errno = %d", errno);
        if (ret == 0) {
            ret = KA_ERR_CHMOD;
        }
    }
    CloseFile(&in);
    CloseFile(&out);
    return ret;
}

// Accepts 1 to maxSize bytes, both included. stat follows links, so the size is that of the
// target.
int CheckFileSize(const char *path, uint64_t maxSize)
{
    struct stat st {};
    if (path == nullptr || stat(path, &st) != 0) {
        LogMsg(KA_LOG_ERROR, "Failed to stat file, errno = %d", errno);
        return KA_ERR_STAT;
    }
    if (st.st_size <= 0 || static_cast<uint64_t>(st.st_size) > maxSize) {
        LogMsg(KA_LOG_ERROR, "File size is invalid.");
        return KA_ERR_PARAM;
    }
    return 0;
}

}  // extern "C"
