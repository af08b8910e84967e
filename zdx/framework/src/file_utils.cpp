/*
 * Appends buffers to files, creates directory chains, judges free disk space, and splits and
 * checks paths. A write opens its target through one shared helper. When the system refuses the
 * name as too long, the data goes to a file in the same directory whose name is a hash of the full
 * path, and mapping.csv there gets a line tying the hash to the real name. Nothing mutable is kept
 * between calls, so the methods need no set-up and no fixed order.
 */
#include "zdx_file_utils.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <memory>

#include "portos.h"
#include "zdx_log.h"
#include "zdx_types.h"

namespace Zdx {

namespace {

// The returned text may lie in buf, so callers keep buf alive until the log line is written.
const char *ErrorText(int err, char *buf, size_t size)
{
    const char *t = mmGetErrorFormatMessage(err, buf, size);
    return t != nullptr ? t : "unknown error";
}

// Appending, created 0600, never through a link at the last component.
int OpenForAppend(const std::string &path)
{
    // O_CLOEXEC keeps the descriptor from leaking into programs this process executes.
    return mmOpen2(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, DEFAULT_FILE_MODE);
}

// Writes every byte: 0, or the errno of the failure (-1 when the system wrote
// more than it was asked).
int WriteAll(int fd, const char *data, uint32_t len, uint32_t *written)
{
    *written = 0;
    // A short write is normal, so the loop goes on from where the last one stopped. With len 0 it
    // returns 0 without touching fd.
    while (*written < len) {
        ssize_t n = mmWrite(fd, data + *written, len - *written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero bytes written sets no errno and could repeat forever, so it is turned into EIO.
        if (n <= 0) {
            return n == 0 ? EIO : errno;
        }
        // Without this check an oversized count would push written past len, and the unsigned
        // subtraction above would wrap.
        if (static_cast<uint64_t>(n) > len - *written) {
            return -1;
        }
        *written += static_cast<uint32_t>(n);
    }
    return 0;
}

}  // namespace

// The whole path is hashed, not only its last component, so equal names in different directories
// normally give different texts.
std::string FileUtils::PathHashText(const std::string &path)
{
    return std::to_string(std::hash<std::string>{}(path));
}

int FileUtils::WriteFile(const std::string &fileName, const void *data, uint32_t len, int64_t offset)
{
    if (fileName.empty()) {
        ZDX_LOGE("fileName is nullptr");
        return IDE_DAEMON_INVALID_PARAM_ERROR;
    }
    if (data == nullptr) {
        ZDX_LOGE("data is nullptr");
        return IDE_DAEMON_INVALID_PARAM_ERROR;
    }
    char e[128];
    int fd = OpenForAppend(fileName);
    // errno still belongs to the failed open here. Only a too long name gets the second chance;
    // other failures end in the branch below.
    if (fd < 0 && errno == ENAMETOOLONG) {
        std::string dir = GetFileDir(fileName);
        if (dir.empty()) {
            ZDX_LOGE("file path error");
            return IDE_DAEMON_INVALID_PATH_ERROR;
        }
        std::string hash = PathHashText(fileName);
        // A missing mapping line costs only the way back to the real name, so the data is still
        // written. Each such write appends its own line, so a pair can appear more than once.
        if (AddMappingFileItem(fileName, hash) != IDE_DAEMON_NONE_ERROR) {
            ZDX_LOGE("add mapping item [ %s ] failed", fileName.c_str());
        }
        // The root directory already is the separator, so it is dropped before joining: "/" and
        // hash 123 give "/123" rather than "//123", while "/a" gives "/a/123".
        std::string renamed = (dir == OS_SPLIT_STR ? std::string() : dir) + OS_SPLIT_STR + hash;
        ZDX_LOGW("file name [ %s ] too long rename as [ %s ] and the mapping record in mapping.csv",
                 fileName.c_str(), renamed.c_str());
        fd = OpenForAppend(renamed);
        if (fd < 0) {
            ZDX_LOGE("file path error");
            return IDE_DAEMON_INVALID_PATH_ERROR;
        }
    } else if (fd < 0) {
        ZDX_LOGE("Open file %s failed , exception %s", fileName.c_str(), ErrorText(errno, e, sizeof(e)));
        return IDE_DAEMON_INVALID_PATH_ERROR;
    }
    if (offset != -1 && mmLseek(fd, offset, SEEK_SET) < 0) {
        ZDX_LOGE("invalid param, fd %d, offset %ld", fd, static_cast<long>(offset));
        (void)mmClose(fd);
        return IDE_DAEMON_UNKNOW_ERROR;
    }
    uint32_t written = 0;
    int err = WriteAll(fd, static_cast<const char *>(data), len, &written);
    (void)mmClose(fd);
    if (err != 0) {
        // WriteAll's -1 is no errno, so it is shown as EIO. The count in the log tells how much
        // reached the file before the failure.
        ZDX_LOGE("Write failed, info : %s, writeLen: len: %u/%u", ErrorText(err < 0 ? EIO : err, e, sizeof(e)),
                 written, len);
        return IDE_DAEMON_NO_SPACE_ERROR;
    }
    return IDE_DAEMON_NONE_ERROR;
}

int FileUtils::AddMappingFileItem(const std::string &filePath, const std::string &value)
{
    if (filePath.empty()) {
        ZDX_LOGE("filePath is nullptr");
        return IDE_DAEMON_INVALID_PARAM_ERROR;
    }
    if (value.empty()) {
        ZDX_LOGE("hashValue is null");
        return IDE_DAEMON_INVALID_PARAM_ERROR;
    }
    std::string dir = GetFileDir(filePath);
    if (dir.empty()) {
        ZDX_LOGE("file path error");
        return IDE_DAEMON_INVALID_PATH_ERROR;
    }
    std::string mapping = (dir == OS_SPLIT_STR ? std::string() : dir) + OS_SPLIT_STR + MAPPING_FILE_NAME;
    int fd = OpenForAppend(mapping);
    if (fd < 0) {
        ZDX_LOGE("the path of mapping.csv error");
        return IDE_DAEMON_INVALID_PATH_ERROR;
    }
    if (mmLseek(fd, 0, SEEK_END) < 0) {
        ZDX_LOGE("fd %d, set the current pos at the end of mapping.csv failed", fd);
        (void)mmClose(fd);
        return IDE_DAEMON_UNKNOW_ERROR;
    }
    std::string name;
    if (GetFileName(filePath, name) != IDE_DAEMON_NONE_ERROR) {
        ZDX_LOGE("invalid filepath [ %s ]", filePath.c_str());
        (void)mmClose(fd);
        return IDE_DAEMON_INVALID_PATH_ERROR;
    }
    // Only the last component is recorded, since the mapping file lies in the directory the name
    // belongs to. A line reads "123,longname".
    std::string line = value + "," + name + "\n";
    uint32_t written = 0;
    int err = WriteAll(fd, line.data(), static_cast<uint32_t>(line.size()), &written);
    (void)mmClose(fd);
    char e[128];
    if (err < 0) {
        ZDX_LOGE("Write failed, info : %s, writeLen larger than residLen", ErrorText(EIO, e, sizeof(e)));
        return IDE_DAEMON_UNKNOW_ERROR;
    }
    if (err != 0) {
        ZDX_LOGE("Write failed, info : %s, writeLen: len: %u/%u", ErrorText(err, e, sizeof(e)), written,
                 static_cast<uint32_t>(line.size()));
        return IDE_DAEMON_NO_SPACE_ERROR;
    }
    return IDE_DAEMON_NONE_ERROR;
}

bool FileUtils::IsFileExist(const std::string &path)
{
    return !path.empty() && mmAccess(path.c_str()) == 0;
}

// Works upwards until it meets a directory that exists, then creates the missing ones on the way
// back. A relative path needs an existing leading part: a bare "a" that does not exist has no
// parent to start from and fails.
int FileUtils::CreateDir(const std::string &path)
{
    if (path.empty()) {
        ZDX_LOGE("create dir input empty");
        return IDE_DAEMON_INVALID_PATH_ERROR;
    }
    if (IsFileExist(path)) {
        return IDE_DAEMON_NONE_ERROR;
    }
    std::string parent = GetFileDir(path);
    if (parent.empty()) {
        ZDX_LOGE("Get file dir failed, ret: %d", IDE_DAEMON_UNKNOW_ERROR);
        return IDE_DAEMON_UNKNOW_ERROR;
    }
    int ret = CreateDir(parent);
    if (ret != IDE_DAEMON_NONE_ERROR) {
        ZDX_LOGE("Create dir failed, ret: %d", ret);
        return ret;
    }
    // The second look matters for a trailing separator: for "/a/b/" the parent is "/a/b", so the
    // recursion has just created the directory itself. EEXIST is accepted because another thread
    // or process may create it between the look and mmMkdir.
    if (!IsFileExist(path) && mmMkdir(path.c_str(), DEFAULT_PATH_MODE) != 0 && errno != EEXIST) {
        char e[128];
        ZDX_LOGE("mkdir %s failed, errorstr: %s", path.c_str(), ErrorText(errno, e, sizeof(e)));
        return IDE_DAEMON_MKDIR_ERROR;
    }
    return IDE_DAEMON_NONE_ERROR;
}

// "/a/b" gives "/a", "/a" gives "/", and "a" gives an empty string, which callers here treat as an
// invalid path.
std::string FileUtils::GetFileDir(const std::string &path)
{
    size_t pos = path.rfind(OS_SPLIT_CHAR);
    if (pos == std::string::npos) {
        return "";
    }
    return pos == 0 ? OS_SPLIT_STR : path.substr(0, pos);
}

// A path without a separator is its own name. One that ends in a separator sets name to empty and
// returns an error.
int FileUtils::GetFileName(const std::string &path, std::string &name)
{
    size_t pos = path.rfind(OS_SPLIT_CHAR);
    if (pos == std::string::npos) {
        name = path;
        return IDE_DAEMON_NONE_ERROR;
    }
    name = path.substr(pos + 1);
    return name.empty() ? IDE_DAEMON_INVALID_PATH_ERROR : IDE_DAEMON_NONE_ERROR;
}

// An unreadable disk state counts as full, so callers hold back when in doubt. A size equal to the
// free space is also full, because the comparison below is strict.
bool FileUtils::IsDiskFull(const std::string &path, uint64_t size)
{
    if (path.empty()) {
        ZDX_LOGE("path is empty");
        return false;
    }
    mmDiskSize disk{};
    if (mmGetDiskFreeSpace(path.c_str(), &disk) != 0) {
        ZDX_LOGE("get disk free space fail");
        return true;
    }
    if (disk.freeSize <= DISK_RESERVED_SPACE) {
        ZDX_LOGE("the %s more than disk reserved space(1Mb)", path.c_str());
        return true;
    }
    if (size < disk.freeSize) {
        return false;
    }
    ZDX_LOGE("the %s is full", path.c_str());
    return true;
}

bool FileUtils::CheckNonCrossPath(const std::string &path)
{
    // rfind with position 0 tests only the start of the path. The test goes by prefix, so "../x",
    // "a/../b" and even "a/..b" are refused, while "a..b" passes.
    return !path.empty() && path.size() <= MAX_FILE_PATH_LENGTH && path.rfind("..", 0) != 0 &&
           path.find("/..") == std::string::npos && path.find("/\\.\\.") == std::string::npos;
}

// resolved is assigned only on success; after -1 it still holds what the caller put there.
int FileUtils::FilePathIsReal(const std::string &path, std::string &resolved)
{
    if (path.empty()) {
        return -1;
    }
    std::unique_ptr<char[]> buf(new (std::nothrow) char[MAX_FILE_PATH_LENGTH]());
    if (buf == nullptr || mmRealPath(path.c_str(), buf.get(), static_cast<int32_t>(MAX_FILE_PATH_LENGTH)) != 0) {
        return -1;
    }
    resolved = buf.get();
    return 0;
}

// Only the directory part has to resolve, so a file yet to be created passes. A name without a
// separator is accepted unchecked, and out receives the name as given, not its resolved form.
int FileUtils::FileNameIsReal(const std::string &name, std::string &out)
{
    if (name.empty()) {
        return -1;
    }
    size_t pos = name.rfind(OS_SPLIT_CHAR);
    if (pos != std::string::npos) {
        std::string dir = name.substr(0, pos + 1);
        std::string resolved;
        if (FilePathIsReal(dir, resolved) != 0) {
            ZDX_LOGE("path %s is not exist", dir.c_str());
            return -1;
        }
    }
    out = name;
    return 0;
}

bool FileUtils::IsValidDirChar(const std::string &path)
{
    if (path.empty()) {
        ZDX_LOGE("invalid parameter");
        return false;
    }
    static const std::string kExtra = "-=[];\\,./!@#$%^&*()_+{}:?";
    for (size_t i = 0; i < path.size(); ++i) {
        // Bytes above 127 are in neither set, so non-ASCII names are refused, as are spaces and
        // quotes.
        unsigned char c = static_cast<unsigned char>(path[i]);
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && kExtra.find(static_cast<char>(c)) == std::string::npos) {
            ZDX_LOGW("invalid path [%s] in char : [%c] at location %zu", path.c_str(), path[i], i);
            return false;
        }
    }
    return true;
}

// Changes text in place and also returns a copy of the result.
std::string FileUtils::ReplaceAll(std::string &text, const std::string &from, const std::string &to)
{
    if (from.empty()) {
        return text;
    }
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Stepping over the inserted text keeps it from being searched again. Replacing "a" by
        // "aa" in "aba" gives "aabaa" and stops; without the step it would never end.
        pos += to.size();
    }
    return text;
}

bool FileUtils::IsAbsolutePath(const std::string &path)
{
    return !path.empty() && path[0] == OS_SPLIT_CHAR;
}

}  // namespace Zdx
