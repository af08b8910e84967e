#include "saved_config/cfg_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "seam/sleep.h"
#include "seam/sysroot.h"
#include "vcmi_cfg.h"
#include "vcmi_env.h"
#include "core/vcmi_internal.h"
#include "vcmi_dir.h"
#include "vcmi_file.h"

namespace {

constexpr size_t kMaxRoom = 4194303;

// Writes all of `text` to fd and syncs it; logs the first failure.
bool WriteAll(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            VCMI_LOG_ERR("fwrite error. write_len is %u, buf_len is %u", static_cast<unsigned int>(done),
                         static_cast<unsigned int>(text.size()));
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (fsync(fd) != 0) {
        VCMI_LOG_ERR("fsync error. errno is %d", errno);
        return false;
    }
    return true;
}

// Opens a saved file or its backup, never through a link and never waiting:
// a FIFO or device in its place would hold the command for ever, so only a
// regular file is kept (EINVAL otherwise).
int OpenRegular(const std::string &path, int flags, mode_t mode = 0)
{
    int fd = vcmi_open_regular(path.c_str(), flags, mode);
    if (fd < 0 && errno == EINVAL) {
        VCMI_LOG_ERR("%s is not a regular file, refused.", path.c_str());
    }
    return fd;
}

// A new file with exactly `text`, mode 0600; never through a link.
bool CreateWith(const std::string &path, const std::string &text, int extraFlags)
{
    int fd = OpenRegular(path, O_WRONLY | O_CREAT | extraFlags, 0600);
    if (fd < 0) {
        VCMI_LOG_ERR("fopen %s error. errno is %d", path.c_str(), errno);
        return false;
    }
    bool ok = fchmod(fd, 0600) == 0 && WriteAll(fd, text);
    close(fd);
    return ok;
}

// Opens a saved file for reading.
FILE *OpenForReading(const std::string &path)
{
    int fd = OpenRegular(path, O_RDONLY);
    if (fd < 0) {
        return nullptr;
    }
    FILE *f = fdopen(fd, "r");
    if (f == nullptr) {
        close(fd);
    }
    return f;
}

// A link in place of a saved file or its backup: root would read, rename or
// rewrite whatever it points to. Logged here; the caller refuses.
bool IsLink(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        VCMI_LOG_ERR("%s is a symbolic link, refused.", path.c_str());
        return true;
    }
    return false;
}

// A FIFO, socket or device in the file's place is refused before anything
// opens, renames or replaces it.
bool RegularOrMissing(const std::string &path)
{
    if (vcmi_check_regular_or_missing(path.c_str()) != 0) {
        VCMI_LOG_ERR("%s is not a regular file, refused.", path.c_str());
        return false;
    }
    return true;
}

bool ReadWhole(const std::string &path, std::string *text)
{
    FILE *f = OpenForReading(path);
    if (f == nullptr) {
        return false;
    }
    char buf[4096];
    size_t n;
    text->clear();
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) {
        text->append(buf, n);
    }
    bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

// The directory is synced so that a rename survives a power loss.
void SyncDirOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    std::string dir = slash == 0 ? "/" : path.substr(0, slash);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)fsync(fd);
        close(fd);
    }
}

// When the file can not be replaced (a mount of its own, in a container) it
// is written in place: a backup copy first, the old bytes put back on
// failure.
int RewriteInPlace(const std::string &real, const std::string &backup, const std::string &text)
{
    std::string old;
    if (!ReadWhole(real, &old)) {
        VCMI_LOG_ERR("fopen %s error. errno is %d", real.c_str(), errno);
        return VCMI_ERR_OPEN_FILE;
    }
    if (!CreateWith(backup, old, O_TRUNC)) {
        return VCMI_ERR_OPEN_FILE;
    }
    int fd = OpenRegular(real, O_WRONLY | O_TRUNC);
    if (fd < 0) {
        VCMI_LOG_ERR("fopen %s error. errno is %d", real.c_str(), errno);
        (void)unlink(backup.c_str());
        return VCMI_ERR_OPEN_FILE;
    }
    bool ok = WriteAll(fd, text);
    if (!ok) {
        // Put the old bytes back; the backup stays if even that fails, and
        // the next open restores it.
        bool restored = ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0 && WriteAll(fd, old);
        close(fd);
        if (restored) {
            (void)unlink(backup.c_str());
        }
        return VCMI_ERR_OPEN_FILE;
    }
    close(fd);
    (void)unlink(backup.c_str());
    return VCMI_OK;
}

}  // namespace

const CfgFileKind kVnpuCfg = {
    "/etc/vnpu.cfg",
    "vnpu_config_recover:enable\n[vnpu-config start]\n[vnpu-config end]\n",
    VCMI_VNPU_CFG_LOCK_FILE,
    "vcmi_cfg_set_lock",
    "vcmi_cfg_write_default_context success",
    256,
    true,
};

const CfgFileKind kSyslogCfg = {
    "/etc/npu_dev_syslog.cfg",
    "syslog_persistence_config_mode:disable\n",
    VCMI_SYSLOG_CFG_LOCK_FILE,
    "vcmi_cfg_syslog_set_lock",
    "vcmi_cfg_syslog_write_default_context success",
    512,
    false,
};

int CfgLock(const char *lockFunc, const char *hostLockPath, int cycles, int *fd)
{
    *fd = -1;
    if (hostLockPath == nullptr) {
        VCMI_LOG_ERR("%s:path is NULL!", lockFunc);
        return VCMI_ERR_INTERNAL;
    }
    switch (VcmiLockFile(hostLockPath, cycles, fd)) {
        case VcmiLockResult::Taken:
            return VCMI_OK;
        case VcmiLockResult::OpenFailed:
            VCMI_LOG_ERR("%s:open file %s failed! ", lockFunc, hostLockPath);
            return VCMI_ERR_OPEN_FILE;
        case VcmiLockResult::Busy:
            break;
    }
    return VCMI_ERR_INTERNAL;
}

void CfgUnlock(int fd)
{
    if (fd < 0) {
        VCMI_LOG_ERR("vcmi_cfg_set_unlock:fd invalid. fd = %d", fd);
        return;
    }
    VcmiUnlockFile(fd);
}

int CfgMakeLockDir(const char *name)
{
    const std::string run = zentra::SysPath("/run");
    const int fd = run.empty() ? -1 : vcmi_dir_open_path(run.c_str(), name, VCMI_DIR_CREATE, 0700);
    if (fd < 0) {
        VCMI_LOG_ERR("mkdir error. errno is %d", errno);
        return VCMI_ERR_OPEN_FILE;
    }
    (void)close(fd);
    return VCMI_OK;
}

CfgLockGuard::CfgLockGuard(const CfgFileKind &file, const char *hostLockPath)
{
    (void)CfgLock(file.lockFunc, hostLockPath != nullptr ? hostLockPath : file.lockFile, VCMI_CFG_LOCK_CYCLES, &fd_);
}

CfgLockGuard::~CfgLockGuard()
{
    if (fd_ >= 0) {
        CfgUnlock(fd_);
    }
}

int CfgRealPath(const CfgFileKind &file, std::string *real)
{
    // The folder is resolved, the file's own name is not: a link there is
    // refused instead of followed.
    std::string mapped = zentra::SysPath(file.path);
    size_t slash = mapped.rfind('/');
    if (slash == std::string::npos || slash + 1 == mapped.size()) {
        return VCMI_ERR_INVALID_PARA;
    }
    std::string dir = slash == 0 ? "/" : mapped.substr(0, slash);
    char buf[VCMI_REALPATH_LEN];
    if (vcmi_file_realpath_disallow_nonexist(dir.c_str(), buf, sizeof(buf)) != VCMI_OK) {
        VCMI_LOG_ERR("realpath error. errno is %d", errno);
        return VCMI_ERR_INVALID_PARA;
    }
    std::string joined = std::string(buf) + (std::strcmp(buf, "/") == 0 ? "" : "/") + mapped.substr(slash + 1);
    if (IsLink(joined) || !RegularOrMissing(joined)) {
        return VCMI_ERR_OPEN_FILE;
    }
    *real = joined;
    return VCMI_OK;
}

FILE *CfgOpenForReading(const std::string &path)
{
    return OpenForReading(path);
}

int CfgOpen(const CfgFileKind &file, FILE **stream)
{
    std::string real;
    int ret = CfgRealPath(file, &real);
    if (ret != VCMI_OK) {
        return ret;
    }
    const std::string backup = real + ".bak";
    struct stat st;
    if (lstat(real.c_str(), &st) == 0) {
        if (st.st_size == 0) {
            struct stat bst;
            if (lstat(backup.c_str(), &bst) != 0) {
                VCMI_LOG_ERR("stat failed. ret is %d. errno is %d.", -1, errno);
                (void)CreateWith(real, file.defaultText, O_TRUNC);
            } else if (!S_ISREG(bst.st_mode)) {
                VCMI_LOG_ERR("%s is not a regular file, refused.", backup.c_str());
                return VCMI_ERR_OPEN_FILE;
            } else if (bst.st_uid != zentra_getuid()) {
                VCMI_LOG_ERR("file uid invalid.uid %d st_pid %d.", static_cast<int>(zentra_getuid()),
                             static_cast<int>(bst.st_uid));
            } else if (rename(backup.c_str(), real.c_str()) != 0) {
                VCMI_LOG_ERR("rename error. errno is %d", errno);
            } else {
                VCMI_LOG_INFO("rename cfg ok.");
            }
        }
    } else if (errno == ENOENT) {
        if (CreateWith(real, file.defaultText, O_EXCL)) {
            VCMI_LOG_OP("%s", file.defaultMsg);
        } else {
            VCMI_LOG_ERR("fwrite error.errno is %d", errno);
        }
    } else {
        VCMI_LOG_ERR("fopen %s error. errno is %d", real.c_str(), errno);
        return VCMI_ERR_OPEN_FILE;
    }
    *stream = OpenForReading(real);
    if (*stream == nullptr) {
        VCMI_LOG_ERR("fopen %s error. errno is %d", real.c_str(), errno);
        return VCMI_ERR_OPEN_FILE;
    }
    return VCMI_OK;
}

int CfgRead(const CfgFileKind &file, FILE *stream, CfgContent *content)
{
    content->lines.clear();
    struct stat st;
    content->size = fstat(fileno(stream), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
    // As fgets cuts them, but a zero byte inside a line stays part of it:
    // the line is kept as it was, not cut short or dropped on a rewrite.
    std::string piece;
    int c;
    while ((c = std::getc(stream)) != EOF) {
        piece += static_cast<char>(c);
        if (c == '\n' || piece.size() + 1 >= file.piece) {
            content->lines.push_back(std::move(piece));
            piece.clear();
        }
    }
    if (!piece.empty()) {
        content->lines.push_back(std::move(piece));
    }
    return std::ferror(stream) != 0 ? VCMI_ERR_OPEN_FILE : VCMI_OK;
}

int CfgCheckRoom(const CfgContent &old, size_t margin, const std::string &text)
{
    size_t room = old.size + margin;
    if (room < 1 || room > kMaxRoom) {
        VCMI_LOG_ERR("file_len is invalid. buf_size is %u", static_cast<unsigned int>(room));
        return VCMI_ERR_OPEN_FILE;
    }
    if (text.size() >= room) {
        VCMI_LOG_ERR("strncat_s failed. ret is %d", VCMI_ERR_SECURE_FUNC);
        return VCMI_ERR_SECURE_FUNC;
    }
    return VCMI_OK;
}

int CfgRewrite(const CfgFileKind &file, const std::string &text)
{
    std::string real;
    int ret = CfgRealPath(file, &real);
    if (ret != VCMI_OK) {
        return ret;
    }
    const std::string backup = real + ".bak";
    const std::string temp = real + ".tmp";
    // The backup and the temporary file are removed or renamed by name: a
    // FIFO, socket, device or link there is refused and left as it is.
    if (IsLink(backup) || !RegularOrMissing(backup) || IsLink(temp) || !RegularOrMissing(temp)) {
        return VCMI_ERR_OPEN_FILE;
    }
    if (file.inPlaceInContainer && vcmi_get_container_flag() != 0) {
        return RewriteInPlace(real, backup, text);
    }
    // The new content goes to a file of its own and replaces the old one in
    // one step: at every moment the file holds the old or the new content.
    (void)unlink(temp.c_str());  // left by a process that died half-way
    if (!CreateWith(temp, text, O_EXCL)) {
        (void)unlink(temp.c_str());
        return VCMI_ERR_OPEN_FILE;
    }
    if (rename(temp.c_str(), real.c_str()) != 0) {
        int err = errno;
        (void)unlink(temp.c_str());
        if (err == EBUSY || err == EXDEV) {
            return RewriteInPlace(real, backup, text);
        }
        VCMI_LOG_ERR("rename error. errno is %d", err);
        return VCMI_ERR_INVALID_PARA;
    }
    SyncDirOf(real);
    (void)unlink(backup.c_str());
    return VCMI_OK;
}

int CfgReadSwitch(const CfgFileKind &file, int (*load)(CfgContent *), const char *key,
                  const char *enableLine, unsigned int *flag)
{
    if (flag == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    CfgLockGuard lock(file);
    if (!lock.Held()) {
        return VCMI_ERR_CONFLICT;
    }
    CfgContent content;
    int ret = load(&content);
    if (ret != VCMI_OK) {
        return ret;
    }
    for (const std::string &line : content.lines) {
        if (line.rfind(key, 0) == 0) {
            *flag = line.rfind(enableLine, 0) == 0 ? 1 : 0;
            return VCMI_OK;
        }
    }
    return VCMI_ERR_INTERNAL;
}
