// Path texts, directories and files. Removal never follows a link and never
// reaches the root folder; files are appended without following a link.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "cmd_log.h"
#include "prof_log.h"
#include "prof_osal.h"
#include "seam/sysroot.h"
#include "utils.h"

namespace analysis::vtvp::common::utils {

using cmdlog::CmdLog;

// Shared with the process helpers: it covers the home folder lookup here and the environment read
// in GetEnvString.
std::mutex g_envMtx;

namespace {

constexpr size_t kRealPathBuffer = 4096;
constexpr size_t kCwdBuffer = 8193;
constexpr size_t kSelfPathMax = 4096;
constexpr mmMode_t kDirMode = 0750;
constexpr mmMode_t kFileMode = 0600;

// Appends bytes to a file created with mode 0600; a link in the last
// component is refused rather than followed.
int AppendBytes(const std::string &path, const char *data, size_t length)
{
    int fd = OsalOpen(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (fd < 0) {
        return -1;
    }
    size_t done = 0;
    while (done < length) {
        uint64_t chunk = length - done;
        // OsalWrite gets a 32-bit length, so one call is given at most 1 GiB; a 3 GiB block needs
        // at least three rounds. A short write is continued from the byte where it ended.
        ssize_t n = OsalWrite(fd, data + done, static_cast<uint32_t>(chunk > 0x40000000u ? 0x40000000u : chunk));
        // A signal interrupted the call before it wrote anything, so the same chunk is tried
        // again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero counts as a failure too, because repeating a write that makes no progress might not
        // end. Bytes from earlier rounds stay in the file.
        if (n <= 0) {
            (void)OsalClose(fd);
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    // Closing can report a late write error, so its result decides the outcome.
    return OsalClose(fd) == 0 ? 0 : -1;
}

std::string ErrText(int err)
{
    char buf[MAX_ERR_STRING_LEN] = {};
    // The returned text may lie in buf, so it is copied into the string before buf goes away.
    const char *text = OsalGetErrorFormatMessage(err, buf, sizeof(buf));
    return text != nullptr ? text : "";
}

// Calls visit with the name of each entry except "." and "..". A folder that can not be listed is
// treated like an empty one. The names belong to the list freed at the end, so visit must copy
// what it wants to keep.
template <typename Visit>
void WalkEntries(const std::string &dir, Visit visit)
{
    mmDirent **list = nullptr;
    int count = OsalScandir(dir.c_str(), &list, nullptr, nullptr);
    if (count < 0) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        const char *name = list[i]->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
            visit(name);
        }
    }
    OsalScandirFree(list, count);
}

}  // namespace

bool Utils::IsDir(const std::string &path)
{
    return !path.empty() && OsalIsDir(path.c_str()) == 0;
}

bool Utils::IsFileExist(const std::string &path)
{
    return !path.empty() && OsalAccess(path.c_str()) == 0;
}

bool Utils::IsDirAccessible(const std::string &path)
{
    if (!IsDir(path)) {
        PROF_LOGW("Path %s is not a dir", path.c_str());
        return false;
    }
    if (OsalAccess2(path.c_str(), W_OK) != 0) {
        PROF_LOGW("No access to dir %s", path.c_str());
        return false;
    }
    return true;
}

bool Utils::IsSoftLink(const std::string &path)
{
    struct stat st {};
    // lstat looks at the link itself; stat would report on the target, and S_ISLNK could not be
    // true.
    int ret = lstat(path.c_str(), &st);
    if (ret != 0) {
        PROF_LOGE("lstat %s fail, ret=%d errno=%u", BaseName(path).c_str(), ret, static_cast<unsigned>(errno));
        return true;  // fail safe: what can not be looked at counts as a link
    }
    return S_ISLNK(st.st_mode);
}

int64_t Utils::GetFileSize(const std::string &path)
{
    unsigned long long size = 0;
    if (OsalGetFileSize(path.c_str(), &size) != 0) {
        return -1;
    }
    return static_cast<int64_t>(size);
}

// Sets size only when it returns 0; a failed query or an unknown kind leaves the caller's value as
// it was.
int Utils::GetVolumeSize(const std::string &path, uint64_t &size, VolumeSize kind)
{
    mmDiskSize disk{};
    if (OsalGetDiskFreeSpace(path.c_str(), &disk) != 0) {
        return -1;
    }
    switch (kind) {
        case AVAIL_SIZE: size = disk.availSize; return 0;
        case FREE_SIZE: size = disk.freeSize; return 0;
        case TOTAL_SIZE: size = disk.totalSize; return 0;
    }
    return -1;
}

bool Utils::CheckBinValid(const std::string &path)
{
    const std::string canonical = CanonicalizePath(path);
    if (canonical.empty()) {
        CmdLog::CmdErrorLog("The file %s does not exist or permission denied.", path.c_str());
        return false;
    }
    // The path as given is tested, because canonical already has its links resolved and would no
    // longer show one.
    if (IsSoftLink(path)) {
        CmdLog::CmdErrorLog("The file %s is soft link, not support!", path.c_str());
        return false;
    }
    if (IsDir(path)) {
        CmdLog::CmdErrorLog("The file %s is a directory, please enter the executable file path.", canonical.c_str());
        return false;
    }
    if (OsalAccess2(canonical.c_str(), X_OK) == 0) {
        return true;
    }
    CmdLog::CmdErrorLog("The file %s has no executable permission.", canonical.c_str());
    return false;
}

std::string Utils::DirName(const std::string &path)
{
    // OsalDirName takes a writable buffer and may return a pointer into it, so it works on a copy
    // and the result is copied out.
    std::string copy = path;
    const char *dir = OsalDirName(copy.data());
    return dir != nullptr ? std::string(dir) : std::string();
}

std::string Utils::BaseName(const std::string &path)
{
    std::string copy = path;
    const char *base = OsalBaseName(copy.data());
    return base != nullptr ? std::string(base) : std::string();
}

int Utils::SplitPath(const std::string &path, std::string &dir, std::string &base)
{
    // Each call gets a copy of its own: the first may cut its buffer short, and the second would
    // then see the wrong text. For "/a/b/c" dir is "/a/b" and base is "c". Both outputs stay
    // untouched on failure.
    std::string dirCopy = path;
    std::string baseCopy = path;
    const char *d = OsalDirName(dirCopy.data());
    const char *b = OsalBaseName(baseCopy.data());
    if (d == nullptr || b == nullptr) {
        PROF_LOGE("OsalDirName or OsalBaseName failed");
        return -1;
    }
    dir = d;
    base = b;
    return 0;
}

std::string Utils::JoinPath(const std::vector<std::string> &parts)
{
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        // The slash is added whatever the parts hold: "a", "" and "b" give "a//b", and so do "a/"
        // and "b".
        out += (i == 0 ? "" : "/") + parts[i];
    }
    return out;
}

int Utils::RelativePath(const std::string &path, const std::string &base, std::string &result)
{
    // The result is what follows the first occurrence of base: for "/data/prof/x/y" and
    // "/data/prof" the rest is "/x/y", whose leading slash is then trimmed.
    size_t at = path.find(base);
    if (at == std::string::npos) {
        PROF_LOGE("Failed to find \"%s\" from \"%s\"", base.c_str(), path.c_str());
        return -1;
    }
    std::string rest = path.substr(at + base.size());
    result = LeftTrim(rest, "/\\");
    return 0;
}

std::string Utils::RelativePathToAbsolutePath(const std::string &path)
{
    if (path.empty()) {
        return {};
    }
    if (path[0] == '/') {
        return path;
    }
    // Joined as text, without resolving dots: "../x" in "/w" becomes "/w/../x".
    return GetCwdString() + "/" + path;
}

std::string Utils::GetCwdString()
{
    char buf[kCwdBuffer] = {};
    // The length passed is one less than the zeroed buffer, so the last byte stays NUL and ends
    // the text.
    if (OsalGetCwd(buf, static_cast<int32_t>(kCwdBuffer - 1)) != 0) {
        return {};
    }
    return buf;
}

std::string Utils::IdeGetHomedir()
{
    std::lock_guard<std::mutex> hold(g_envMtx);
    struct passwd pwd {};
    struct passwd *found = nullptr;
    std::vector<char> buf(16384);
    // A return of 0 with found still null means that the user has no entry. The strings of an
    // entry lie in buf, so home takes a copy before buf is freed.
    if (zentra_getpwuid_r(zentra_getuid(), &pwd, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr) {
        return {};
    }
    std::string home = found->pw_dir;
    // Callers append text that begins with a slash, so "/home/u/" is cut to "/home/u". The size
    // test keeps a home of "/" from becoming empty.
    if (home.size() > 1 && home.back() == '/') {
        home.pop_back();
    }
    return home;
}

std::string Utils::IdeReplaceWaveWithHomedir(const std::string &path)
{
    // With home "/home/u", "~/x" becomes "/home/u" plus "/x". A lone "~" and "~name/x" are
    // returned unchanged.
    if (path.size() >= 2 && path[0] == '~' && path[1] == '/') {
        return IdeGetHomedir() + path.substr(1);
    }
    return path;
}

// Returns the resolved absolute path after expanding a leading "~/". An empty string is the sign
// of failure, and callers test for it; the path has to exist to be resolved.
std::string Utils::CanonicalizePath(const std::string &path)
{
    const std::string expanded = IdeReplaceWaveWithHomedir(path);
    if (expanded.empty() || expanded.size() >= kRealPathBuffer) {
        return {};
    }
    char buf[kRealPathBuffer] = {};
    std::string result;
    int ret = OsalRealPath(expanded.c_str(), buf, static_cast<int32_t>(sizeof(buf)));
    if (ret == 0) {
        PROF_LOGD("OsalRealPath ret=%d.", ret);
        result = buf;
    }
    PROF_LOGD("Input path:%s, canonicalized path:%s", BaseName(expanded).c_str(), BaseName(result).c_str());
    return result;
}

void Utils::EnsureEndsInSlash(std::string &path)
{
    // An empty path stays empty, since adding a slash would turn it into the root folder.
    if (!path.empty() && path.back() != '/') {
        path += '/';
    }
}

std::string Utils::GetSelfPath()
{
    char buf[kSelfPathMax + 1] = {};
    ssize_t len = readlink(zentra::SysPath("/proc/self/exe").c_str(), buf, kSelfPathMax);
    PROF_LOGI("Get self bin directory len: %d", static_cast<int>(len));
    // The second location is tried only when the first link can not be read.
    if (len < 0) {
        len = readlink(zentra::SysPath("/local/proc/self/exe").c_str(), buf, kSelfPathMax);
    }
    if (len < 0 || static_cast<size_t>(len) > kSelfPathMax) {
        PROF_LOGW("Can't Get self bin directory");
        return {};
    }
    // readlink does not end its text with a NUL, so the string is built from the returned length.
    return std::string(buf, static_cast<size_t>(len));
}

// Creates missing parents first by calling itself on the folder part. For "/a/b/c" with only "/a"
// present, the calls go down to "/a", which returns 0, then "/a/b" and "/a/b/c" are made in that
// order. A failure at one level ends the whole chain.
int Utils::CreateDir(const std::string &path)
{
    if (path.empty()) {
        return -1;
    }
    if (IsFileExist(path)) {
        PROF_LOGD("The file already exists, %s", path.c_str());
        return 0;
    }
    std::string dir;
    std::string base;
    if (SplitPath(path, dir, base) != 0) {
        PROF_LOGE("Split path failed");
        return -1;
    }
    // The folder part of "/" or "." is the path itself, so without this test the recursion would
    // not end.
    if (dir != path) {
        int ret = CreateDir(dir);
        if (ret != 0) {
            return ret;
        }
    }
    PROF_LOGI("CreateDir dir %s with 750", path.c_str());
    // Another thread or process may have made the folder since the check above, so EEXIST counts
    // as success.
    if (OsalMkdir(path.c_str(), kDirMode) != 0 && OsalGetErrorCode() != EEXIST) {
        return -1;
    }
    // The umask can take bits away from the mode given to mkdir; this sets 0750 in full. A failure
    // is only logged, as the folder exists by then.
    if (OsalChmod(path.c_str(), kDirMode) != 0) {
        PROF_LOGW("Chmod : %s unsuccessfully", path.c_str());
    }
    PROF_LOGI("Success to mkdir, FilePath : %s, FileMode : %o", BaseName(path).c_str(), kDirMode);
    return 0;
}

// With whole set, the path itself is handed to OsalRmdir; otherwise the folder stays and only its
// entries are removed. Nothing is returned, so a caller that depends on the removal has to check
// for itself.
void Utils::RemoveDir(const std::string &named, bool whole)
{
    // A trailing slash makes the system resolve a link named by the last
    // component ("lnk/" is the link's target): without it, a link is
    // looked at, never followed.
    std::string path = named;
    // The size test keeps one slash, so "///" shrinks to "/" and is refused below instead of
    // becoming empty.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    // What the path resolves to is checked, so "//", "/.", "/tmp/.." or a
    // link to "/" can not empty the root folder.
    const std::string resolved = CanonicalizePath(path);
    if (path.empty() || path == "/" || resolved == "/") {
        PROF_LOGE("empty compare failed.");
        return;
    }
    PROF_LOGI("RemoveDir dir %s", path.c_str());
    if (whole) {
        if (OsalRmdir(path.c_str()) != 0) {
            PROF_LOGW("OsalRmdir failed %s. ErrorCode : %d", BaseName(path).c_str(), OsalGetErrorCode());
        }
        return;
    }
    if (!IsDir(path)) {
        // A link (or anything else) is not listed through: nothing below it
        // is ours to remove.
        PROF_LOGW("OsalScandir failed %s. ErrorCode : %d", BaseName(path).c_str(), ENOTDIR);
        return;
    }
    mmDirent **list = nullptr;
    int count = OsalScandir(path.c_str(), &list, nullptr, nullptr);
    if (count < 0) {
        PROF_LOGW("OsalScandir failed %s. ErrorCode : %d", BaseName(path).c_str(), OsalGetErrorCode());
        return;
    }
    for (int i = 0; i < count; ++i) {
        const char *name = list[i]->d_name;
        // Without this skip, ".." would name the parent folder as an entry to remove.
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        const std::string entry = path + "/" + name;
        // Folders and other entries need different calls. Their results are dropped so that one
        // entry that can not be removed does not keep the rest from being tried.
        if (IsDir(entry)) {
            (void)OsalRmdir(entry.c_str());
        } else {
            (void)OsalUnlink(entry.c_str());
        }
    }
    OsalScandirFree(list, count);
}

// Appends to files without clearing it, each path being dir, a slash and the name. depth is the
// level of this call; folders below MAX_FILE_DEPTH are passed over silently, which bounds the
// recursion.
void Utils::GetFiles(const std::string &dir, bool recursive, std::vector<std::string> &files, uint32_t depth)
{
    if (dir.empty() || depth > MAX_FILE_DEPTH) {
        return;
    }
    WalkEntries(dir, [&](const char *name) {
        const std::string entry = dir + "/" + name;
        if (!IsDir(entry)) {
            files.push_back(entry);
        } else if (recursive) {
            GetFiles(entry, recursive, files, depth + 1);
        }
    });
}

void Utils::GetChildDirs(const std::string &dir, bool recursive, std::vector<std::string> &dirs, uint32_t depth)
{
    if (dir.empty() || depth > MAX_FILE_DEPTH) {
        return;
    }
    WalkEntries(dir, [&](const char *name) {
        const std::string entry = dir + "/" + name;
        if (IsDir(entry)) {
            // Added before its subfolders are walked, so a parent stands ahead of its children in
            // dirs.
            dirs.push_back(entry);
            if (recursive) {
                GetChildDirs(entry, recursive, dirs, depth + 1);
            }
        }
    });
}

// Gives bare names without the folder in front, files and subfolders alike, and does not descend.
void Utils::GetChildFilenames(const std::string &dir, std::vector<std::string> &names)
{
    WalkEntries(dir, [&](const char *name) { names.emplace_back(name); });
}

// Null data is accepted with length 0; the call then creates the file if it is missing and writes
// nothing.
int Utils::DumpFile(const std::string &path, const char *data, uint64_t length)
{
    if (data == nullptr && length != 0) {
        return -1;
    }
    if (AppendBytes(path, data, length) != 0) {
        PROF_LOGE("Failed to create or open binary file: %s, error info %s.", BaseName(path).c_str(),
                  ErrText(errno).c_str());
        return -1;
    }
    return 0;
}

void Utils::GenTimeLineJsonFile(std::string fileName, std::string content)
{
    // An empty append creates a missing file, because CanonicalizePath below can only resolve a
    // path that exists.
    if (AppendBytes(fileName, "", 0) != 0) {
        PROF_LOGE("Failed to create or open timeline json file: %s.", fileName.c_str());
        return;
    }
    fileName = CanonicalizePath(fileName);
    if (fileName.empty()) {
        PROF_LOGE("The fileName path: %s does not exist or permission denied.", fileName.c_str());
        return;
    }
    const std::string text = "[" + content + "]";
    if (AppendBytes(fileName, text.data(), text.size()) != 0) {
        PROF_LOGE("Failed to open timeline json file: %s.", fileName.c_str());
    }
}

int WriteFile(const std::string &path, const std::string &name, const std::string &content)
{
    // Opening once up front lets a file that can not be opened be logged apart from a failed
    // write. The log shows name, while path is what is opened.
    int fd = OsalOpen(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (fd < 0) {
        PROF_LOGE("Failed to open %s", name.c_str());
        return -1;
    }
    (void)OsalClose(fd);
    if (AppendBytes(path, content.data(), content.size()) != 0) {
        PROF_LOGE("Failed to write prof dir");
        return -1;
    }
    return 0;
}

// Tries flock up to UNLOCK_NUM times and returns 0 at the first success. A null stream goes
// straight to the failure. The stream is left open, so closing it remains the caller's task.
int UnFileLock(FILE *stream)
{
    if (stream != nullptr) {
        int fd = fileno(stream);
        for (int i = 0; i < UNLOCK_NUM; ++i) {
            if (fd >= 0 && flock(fd, LOCK_UN) == 0) {
                return 0;
            }
        }
    }
    PROF_LOGE("Failed to release file lock");
    return -1;
}

}  // namespace analysis::vtvp::common::utils
