// Folders below a root, reached by descriptor (vcmi_dir.h): the root is
// opened once, each child relative to its parent with O_NOFOLLOW, so a link
// anywhere below the root is refused (or, in a tree being removed, removed
// as a name) and never followed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "vcmi_dir.h"

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

bool IsDotName(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool IsOneName(const char *name)
{
    return name != nullptr && name[0] != '\0' && std::strchr(name, '/') == nullptr && !IsDotName(name);
}

// After a failed open of a folder: ELOOP for a link, ENOTDIR for any other
// node, the open's own errno otherwise (ENOENT, EACCES ...).
int WhyNotAFolder(int dir, const char *name, int openErrno)
{
    struct stat st {};
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return openErrno;
    }
    if (S_ISLNK(st.st_mode)) {
        return ELOOP;
    }
    return S_ISDIR(st.st_mode) ? openErrno : ENOTDIR;
}

int OpenFolderAt(int dir, const char *name)
{
    int fd = openat(dir, name, kDirFlags);
    if (fd < 0) {
        errno = WhyNotAFolder(dir, name, errno);
    }
    return fd;
}

// The names in an open folder, read through a descriptor of its own (the
// caller's stays where it is). False when the folder can not be listed.
bool ListNames(int dir, std::vector<std::string> *names)
{
    int copy = openat(dir, ".", kDirFlags);
    if (copy < 0) {
        return false;
    }
    DIR *d = fdopendir(copy);
    if (d == nullptr) {
        (void)close(copy);
        return false;
    }
    while (const struct dirent *e = readdir(d)) {
        if (!IsDotName(e->d_name)) {
            names->emplace_back(e->d_name);
        }
    }
    (void)closedir(d);
    return true;
}

void Remember(int *firstErrno)
{
    if (*firstErrno == 0) {
        *firstErrno = errno != 0 ? errno : EIO;
    }
}

void EmptyInto(int dir, int *firstErrno);

void RemoveEntry(int dir, const char *name, int *firstErrno)
{
    struct stat st {};
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            Remember(firstErrno);
        }
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        int sub = openat(dir, name, kDirFlags);
        if (sub < 0) {
            Remember(firstErrno);
            return;
        }
        EmptyInto(sub, firstErrno);
        (void)close(sub);
        if (unlinkat(dir, name, AT_REMOVEDIR) != 0) {
            Remember(firstErrno);
        }
        return;
    }
    if (unlinkat(dir, name, 0) != 0 && errno != ENOENT) {
        Remember(firstErrno);
    }
}

void EmptyInto(int dir, int *firstErrno)
{
    std::vector<std::string> names;
    if (!ListNames(dir, &names)) {
        Remember(firstErrno);
        return;
    }
    for (const std::string &name : names) {
        RemoveEntry(dir, name.c_str(), firstErrno);
    }
}

}  // namespace

extern "C" {

int vcmi_dir_open(const char *path)
{
    if (path == nullptr || path[0] == '\0') {
        errno = EINVAL;
        return -1;
    }
    // "x/" would resolve a link at x: the final name is opened as a name.
    // "x/." and "x/.." can not be opened so ("." and ".." are no links), so
    // a path ending in one is refused.
    std::string p(path);
    while (p.size() > 1 && p.back() == '/') {
        p.pop_back();
    }
    const size_t slash = p.rfind('/');
    if (IsDotName(p.c_str() + (slash == std::string::npos ? 0 : slash + 1))) {
        errno = EINVAL;
        return -1;
    }
    return OpenFolderAt(AT_FDCWD, p.c_str());
}

int vcmi_root_open(const char *path)
{
    if (path == nullptr || path[0] == '\0') {
        errno = EINVAL;
        return -1;
    }
    // A fixed folder of the host (/run, /etc ...) may itself be a link that
    // only root can change: it is followed. Nothing below it is.
    return open(path, kDirFlags & ~O_NOFOLLOW);
}

int vcmi_dir_open_child(int parent, const char *name, int flags, unsigned int mode, int *made)
{
    if (made != nullptr) {
        *made = 0;
    }
    if (parent < 0 || !IsOneName(name)) {
        errno = EINVAL;
        return -1;
    }
    int fd = OpenFolderAt(parent, name);
    if (fd < 0 && errno == ENOENT && (flags & VCMI_DIR_CREATE) != 0) {
        if (mkdirat(parent, name, static_cast<mode_t>(mode)) == 0) {
            if (made != nullptr) {
                *made = 1;
            }
        } else if (errno != EEXIST) {
            return -1;
        }
        // Whatever is there now is opened as a name: a link swapped in since
        // the folder was made is refused like one found there.
        fd = OpenFolderAt(parent, name);
    }
    if (fd < 0) {
        if (made != nullptr) {
            *made = 0;
        }
        return -1;
    }
    struct stat st {};
    if ((flags & VCMI_DIR_OWNED) != 0 && (fstat(fd, &st) != 0 || st.st_uid != geteuid())) {
        (void)close(fd);
        if (made != nullptr) {
            *made = 0;
        }
        errno = EPERM;
        return -1;
    }
    return fd;
}

int vcmi_dir_open_path(const char *root, const char *below, int flags, unsigned int mode)
{
    if (below == nullptr) {
        errno = EINVAL;
        return -1;
    }
    int fd = vcmi_root_open(root);
    std::string rest(below);
    size_t at = 0;
    while (fd >= 0 && at <= rest.size()) {
        size_t slash = rest.find('/', at);
        std::string name = rest.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        at = slash == std::string::npos ? rest.size() + 1 : slash + 1;
        if (name.empty()) {
            continue;
        }
        if (name == "." || name == "..") {
            (void)close(fd);
            errno = EINVAL;
            return -1;
        }
        int child = vcmi_dir_open_child(fd, name.c_str(), flags, mode, nullptr);
        const int err = errno;
        (void)close(fd);
        errno = err;
        fd = child;
    }
    return fd;
}

int vcmi_remove_tree_at(int dir, const char *name)
{
    if (dir < 0 || !IsOneName(name)) {
        errno = EINVAL;
        return -1;
    }
    int firstErrno = 0;
    RemoveEntry(dir, name, &firstErrno);
    errno = firstErrno;
    return firstErrno == 0 ? 0 : -1;
}

int vcmi_empty_dir_at(int dir)
{
    if (dir < 0) {
        errno = EINVAL;
        return -1;
    }
    int firstErrno = 0;
    EmptyInto(dir, &firstErrno);
    errno = firstErrno;
    return firstErrno == 0 ? 0 : -1;
}

}  // extern "C"
