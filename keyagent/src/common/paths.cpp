// Path checks: length, reachable directory, no symbolic link anywhere, file
// or directory type, sameness, and the backup key store's name.
#include <libgen.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "boundsafe.h"
#include "keyagent/ka_file.h"
#include "keyagent/ka_log.h"

namespace {

// Judges whether a path may be used, compares paths and derives the backup store's name.
// IsPathValid combines the checks: length, then the walk for symbolic links, then the type, with
// IsParentDirReachable deciding when the target is missing. Results describe the file system at
// the time of the call, and nothing is held open to keep them true. The int functions return 0 for
// success, while a true from IsPathSymlink means refusal.
constexpr int kMaxAncestors = 128;

std::string BaseName(const std::string &path)
{
    std::string copy = path;
    return std::string(basename(copy.data()));
}

std::string DirName(const std::string &path)
{
    std::string copy = path;
    return std::string(dirname(copy.data()));
}

}  // namespace

extern "C" {

int CheckPathLength(const char *path)
{
    if (path == nullptr) {
        LogMsg(KA_LOG_ERROR, "Input path is null.");
        return 1;
    }
    // Counting stops one past the limit, which is enough to tell a path of exactly
    // KA_MAX_PATH_LEN, still accepted, from a longer one.
    size_t len = strnlen(path, KA_MAX_PATH_LEN + 1);
    if (len == 0 || len > KA_MAX_PATH_LEN) {
        LogMsg(KA_LOG_ERROR, "Input path length is invalid.");
        return 1;
    }
    return 0;
}

bool IsParentDirReachable(const char *path)
{
    if (path == nullptr || strnlen(path, KA_MAX_PATH_LEN + 1) > KA_MAX_PATH_LEN) {
        LogMsg(KA_LOG_ERROR, "Check input path failed, copy path error.");
        return false;
    }
    struct stat st {};
    if (stat(DirName(path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        LogMsg(KA_LOG_ERROR, "The directory in the path is unreachable.");
        return false;
    }
    return true;
}

// Walks upwards with dirname, testing each stage: "/a/b/c", "/a/b", "/a", "/". True also covers a
// null path, an lstat failure and a path still unfinished after kMaxAncestors stages, so doubt
// counts as a link.
bool IsPathSymlink(const char *path, int mode)
{
    if (path == nullptr) {
        return true;
    }
    std::string current = path;
    for (int i = 0; i < kMaxAncestors; ++i) {
        struct stat st {};
        if (lstat(current.c_str(), &st) != 0) {
            // In KA_PATH_MAY_BE_MISSING mode a missing component is skipped and the walk goes on,
            // so its existing parents are still tested.
            if (!(errno == ENOENT && mode == KA_PATH_MAY_BE_MISSING)) {
                return true;
            }
        } else if (S_ISLNK(st.st_mode)) {
            LogMsg(KA_LOG_ERROR, "\"%s\" is a symbolic link.", BaseName(current).c_str());
            return true;
        }
        // A relative path ends here: "a/b" is tested, then "a", which has no slash left.
        if (current == "/" || current.find('/') == std::string::npos) {
            return false;
        }
        current = DirName(current);
        if (current == ".") {
            return false;
        }
    }
    return true;
}

bool IsPathValid(const char *path, int type, int mode)
{
    if (CheckPathLength(path) != 0 || IsPathSymlink(path, mode)) {
        return false;
    }
    struct stat st {};
    if (type == KA_PATH_DIR) {
        bool ok = false;
        if (stat(path, &st) == 0) {
            ok = S_ISDIR(st.st_mode);
            if (!ok) {
                LogMsg(KA_LOG_ERROR, "Input path is not a dir.");
            }
        } else if (errno == ENOENT) {
            // A missing directory is accepted if its parent exists. Other modes normally do not
            // get this far, since IsPathSymlink has already refused the missing path.
            ok = IsParentDirReachable(path);
        } else {
            LogMsg(KA_LOG_ERROR, "Get dir stat failed, errno = %d.", errno);
        }
        if (!ok) {
            LogMsg(KA_LOG_ERROR, "Input path's type is invalid, pathType should be a dir.");
        }
        return ok;
    }
    bool ok = false;
    bool statError = false;
    // A trailing slash names a directory, so such a path skips the lookup and is refused as a
    // file.
    if (path[strlen(path) - 1] != '/') {
        if (stat(path, &st) == 0) {
            ok = S_ISREG(st.st_mode) && type == KA_PATH_FILE;
        } else if (errno == ENOENT) {
            ok = IsParentDirReachable(path);
        } else {
            statError = true;
            LogMsg(KA_LOG_ERROR, "Get file stat failed, errno = %d.", errno);
        }
    }
    if (!ok) {
        // After a stat error the cause has already been logged, and "not a file" would mislead.
        if (!statError) {
            LogMsg(KA_LOG_ERROR, "Input path is not a file.");
        }
        LogMsg(KA_LOG_ERROR, "Input path's type is invalid, pathType should be a file.");
    }
    return ok;
}

// Two paths that do not both resolve are never the same file: a missing file
// is compared by its resolved directory and its own name instead.
bool IsTwoFilePathSame(const char *path1, const char *path2)
{
    if (path1 == nullptr || path2 == nullptr) {
        return false;
    }
    // An empty result means that not even the directory resolved. For a missing "/a/../b/x", with
    // "/b" present and no links, the result is "/b/x", so it equals a missing "/b/x".
    auto resolve = [](const char *p) -> std::string {
        char buf[PATH_MAX + 1] = {0};
        if (realpath(p, buf) != nullptr) {
            return buf;
        }
        LogMsg(KA_LOG_INFO, "Perform realpath for a path that does not exist.");
        if (realpath(DirName(p).c_str(), buf) != nullptr) {
            return std::string(buf) + "/" + BaseName(p);
        }
        return std::string();
    };
    std::string a = resolve(path1);
    std::string b = resolve(path2);
    // Without the empty test, two unresolvable paths would compare equal.
    if (!a.empty() && a == b) {
        LogMsg(KA_LOG_ERROR, "The two paths represent the same file.");
        return true;
    }
    return false;
}

int GenerateBackupKsfPath(char *out, uint32_t outSize, const char *ksfPath)
{
    if (out == nullptr || outSize == 0) {
        LogMsg(KA_LOG_ERROR, "Generate backup path failed because invalid to path.");
        return 1;
    }
    if (ksfPath == nullptr || ksfPath[0] == '\0') {
        LogMsg(KA_LOG_ERROR, "Generate backup path failed because invalid from path.");
        return 1;
    }
    size_t len = strnlen(ksfPath, outSize);
    // Room is needed for the 7 characters of "backup_" and the NUL. "/a/b.ksf" has 8 characters,
    // so outSize must be at least 16: with 15, 8 + 7 >= 15 refuses it. Because strnlen stops at
    // outSize, an overlong path is refused here too.
    if (len + 7 >= outSize) {
        LogMsg(KA_LOG_ERROR, "Generate Backup Path, input len is invalid.");
        return 1;
    }
    const char *slash = strrchr(ksfPath, '/');
    // The slash is counted in the directory part. For "/a/b.ksf" dirLen is 3, which gives "/a/" +
    // "backup_" + "b.ksf"; without a slash it is 0 and the prefix comes first.
    size_t dirLen = slash == nullptr ? 0 : static_cast<size_t>(slash - ksfPath) + 1;
    int ret = strncpy_s(out, outSize, ksfPath, dirLen);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Generate Backup Path, strncpy error.");
        return ret;
    }
    ret = strcat_s(out, outSize, "backup_");
    if (ret == 0) {
        ret = strcat_s(out, outSize, ksfPath + dirLen);
    }
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Generate Backup Path, strcat error.");
        return ret;
    }
    return 0;
}

}  // extern "C"
