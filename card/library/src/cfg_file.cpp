/*
 * Reads and rewrites small line-based configuration files that several processes may use at once.
 * A caller holds the lock through CfgLockGuard, gets a stream from CfgOpen, which first creates or
 * repairs the file, loads it with CfgRead, checks the new text with CfgCheckRoom and passes it to
 * CfgRewrite. CfgOpen and CfgRewrite do not lock by themselves, so the guard must live across the
 * whole read-change-write sequence. A CfgFileKind carries what differs between the files. The
 * ".bak" copy links the two halves: an in-place rewrite leaves it behind when it is interrupted,
 * and the next CfgOpen restores it.
 */
#include "cfg_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "seam/sleep.h"
#include "seam/sysroot.h"
#include "vcmi_cfg.h"
#include "vcmi_env.h"
#include "vcmi_internal.h"

namespace {

// Lock attempts made back to back before CfgLock sleeps for a millisecond.
constexpr int kTriesPerCycle = 100;
// One byte less than 4 MiB: 4 * 1048576 - 1.
constexpr size_t kMaxRoom = 4194303;

// Writes all of `text` to fd and syncs it; logs the first failure.
bool WriteAll(int fd, const std::string &text)
{
    // write may take fewer bytes than asked, so each round goes on from `done`: if 60 of 100 bytes
    // are taken, the next call offers the 40 bytes from offset 60.
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero counts as a failure too, since a loop that makes no progress would never end.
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

// A new file with exactly `text`, mode 0600; never through a link.
bool CreateWith(const std::string &path, const std::string &text, int extraFlags)
{
    // The caller passes O_EXCL to fail on an existing file, or O_TRUNC to replace its content.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | extraFlags, 0600);
    if (fd < 0) {
        VCMI_LOG_ERR("fopen %s error. errno is %d", path.c_str(), errno);
        return false;
    }
    // The mode given to open is narrowed by the umask and ignored for a file that already exists,
    // so it is set again here. On failure the file stays behind and its removal is the caller's
    // job.
    bool ok = fchmod(fd, 0600) == 0 && WriteAll(fd, text);
    close(fd);
    return ok;
}

bool ReadWhole(const std::string &path, std::string *text)
{
    FILE *f = std::fopen(path.c_str(), "re");
    if (f == nullptr) {
        return false;
    }
    char buf[4096];
    size_t n;
    text->clear();
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) {
        text->append(buf, n);
    }
    // fread returns 0 at the end of the file and on an error alike; ferror tells them apart. After
    // an error `text` may hold part of the file.
    bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

// The directory is synced so that a rename survives a power loss.
void SyncDirOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    // "/etc/vnpu.cfg" gives "/etc"; a file directly under the root has its slash at 0 and gives
    // "/".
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
    // The backup must be complete and synced before the next open truncates the real file; from
    // then until the new text is synced, it is the only copy of the old content on disk.
    if (!CreateWith(backup, old, O_TRUNC)) {
        return VCMI_ERR_OPEN_FILE;
    }
    int fd = open(real.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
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
    // WriteAll has synced the new text, so the backup has served its purpose.
    close(fd);
    (void)unlink(backup.c_str());
    return VCMI_OK;
}

}  // namespace

// The 256 is the read buffer of CfgRead. The final `true` makes CfgRewrite write in place straight
// away inside a container, without trying a rename.
const CfgFileKind kVnpuCfg = {
    "/etc/vnpu.cfg",
    "vnpu_config_recover:enable\n[vnpu-config start]\n[vnpu-config end]\n",
    VCMI_VNPU_CFG_LOCK_FILE,
    "vcmi_cfg_set_lock",
    "vcmi_cfg_write_default_context success",
    256,
    true,
};

// With `false` at the end, CfgRewrite tries the rename first even in a container and falls back to
// writing in place only on EBUSY or EXDEV.
const CfgFileKind kSyslogCfg = {
    "/etc/npu_dev_syslog.cfg",
    "syslog_persistence_config_mode:disable\n",
    VCMI_SYSLOG_CFG_LOCK_FILE,
    "vcmi_cfg_syslog_set_lock",
    "vcmi_cfg_syslog_write_default_context success",
    512,
    false,
};

// Tries for a write lock without blocking, up to cycles * kTriesPerCycle times: 3 cycles make 300
// attempts with a 1 ms sleep after each hundred. On success the caller owns *fd and must hand it
// to CfgUnlock; on failure *fd is -1.
int CfgLock(const char *lockFunc, const char *hostLockPath, int cycles, int *fd)
{
    *fd = -1;
    if (hostLockPath == nullptr) {
        VCMI_LOG_ERR("%s:path is NULL!", lockFunc);
        return VCMI_ERR_INTERNAL;
    }
    std::string path = zentra::SysPath(hostLockPath);
    int f = path.empty() ? -1 : open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (f < 0) {
        VCMI_LOG_ERR("%s:open file %s failed! ", lockFunc, hostLockPath);
        return VCMI_ERR_OPEN_FILE;
    }
    // A POSIX record lock belongs to the process: closing any descriptor it has on the lock file
    // drops the lock, so that file should not be opened elsewhere while the lock is held.
    struct flock lock;
    std::memset(&lock, 0, sizeof(lock));
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;  // start 0, length 0: the whole file
    for (int c = 0; c < cycles; ++c) {
        for (int i = 0; i < kTriesPerCycle; ++i) {
            if (fcntl(f, F_SETLK, &lock) == 0) {
                *fd = f;
                return VCMI_OK;
            }
        }
        zentra_sleep_ms(1);
    }
    close(f);
    return VCMI_ERR_INTERNAL;
}

void CfgUnlock(int fd)
{
    if (fd < 0) {
        VCMI_LOG_ERR("vcmi_cfg_set_unlock:fd invalid. fd = %d", fd);
        return;
    }
    struct flock lock;
    std::memset(&lock, 0, sizeof(lock));
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    (void)fcntl(fd, F_SETLK, &lock);
    close(fd);
}

// A null hostLockPath selects the lock file of the kind. The result can be dropped because CfgLock
// leaves fd_ at -1 on failure; callers have to ask Held() before they touch the file.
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

// Links are resolved first, so a later rename replaces the file behind a link and not the link
// itself. The file may be missing, which lets CfgOpen create it.
int CfgRealPath(const CfgFileKind &file, std::string *real)
{
    char buf[VCMI_REALPATH_LEN];
    std::string mapped = zentra::SysPath(file.path);
    if (vcmi_file_realpath_allow_nonexist(mapped.c_str(), buf, sizeof(buf)) != VCMI_OK) {
        VCMI_LOG_ERR("realpath error. errno is %d", errno);
        return VCMI_ERR_INVALID_PARA;
    }
    *real = buf;
    return VCMI_OK;
}

// Repairs are best effort: a failed one is logged, and the fopen at the end decides the result. On
// success the caller owns the stream and must close it.
int CfgOpen(const CfgFileKind &file, FILE **stream)
{
    std::string real;
    int ret = CfgRealPath(file, &real);
    if (ret != VCMI_OK) {
        return ret;
    }
    const std::string backup = real + ".bak";
    struct stat st;
    if (stat(real.c_str(), &st) == 0) {
        // An empty file is what an interrupted in-place write leaves. Without a backup it gets the
        // default text; a backup of the same user is renamed over it; one owned by another user is
        // ignored and the file stays empty.
        if (st.st_size == 0) {
            struct stat bst;
            if (stat(backup.c_str(), &bst) != 0) {
                VCMI_LOG_ERR("stat failed. ret is %d. errno is %d.", -1, errno);
                (void)CreateWith(real, file.defaultText, O_TRUNC);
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
        // With O_EXCL a file that appeared after the stat is not overwritten; the fopen below then
        // opens that one.
        if (CreateWith(real, file.defaultText, O_EXCL)) {
            VCMI_LOG_OP("%s", file.defaultMsg);
        } else {
            VCMI_LOG_ERR("fwrite error.errno is %d", errno);
        }
    } else {
        VCMI_LOG_ERR("fopen %s error. errno is %d", real.c_str(), errno);
        return VCMI_ERR_OPEN_FILE;
    }
    *stream = std::fopen(real.c_str(), "re");
    if (*stream == nullptr) {
        VCMI_LOG_ERR("fopen %s error. errno is %d", real.c_str(), errno);
        return VCMI_ERR_OPEN_FILE;
    }
    return VCMI_OK;
}

// Lines keep their newline. fgets takes at most piece - 1 characters, so with 256 a line of 300
// arrives as two entries of 255 and 45. `size` is the length in bytes, or 0 if fstat fails.
int CfgRead(const CfgFileKind &file, FILE *stream, CfgContent *content)
{
    content->lines.clear();
    struct stat st;
    content->size = fstat(fileno(stream), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
    std::vector<char> piece(file.piece);
    while (std::fgets(piece.data(), static_cast<int>(piece.size()), stream) != nullptr) {
        content->lines.emplace_back(piece.data());
    }
    return std::ferror(stream) != 0 ? VCMI_ERR_OPEN_FILE : VCMI_OK;
}

int CfgCheckRoom(const CfgContent &old, size_t margin, const std::string &text)
{
    // The text must stay below the old size plus the margin: with 100 and 50, 149 characters pass
    // and 150 are refused.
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
    if (file.inPlaceInContainer && vcmi_get_container_flag() != 0) {
        return RewriteInPlace(real, backup, text);
    }
    // The new content goes to a file of its own and replaces the old one in
    // one step: at every moment the file holds the old or the new content.
    const std::string temp = real + ".tmp";
    (void)unlink(temp.c_str());  // left by a process that died half-way
    if (!CreateWith(temp, text, O_EXCL)) {
        (void)unlink(temp.c_str());
        return VCMI_ERR_OPEN_FILE;
    }
    if (rename(temp.c_str(), real.c_str()) != 0) {
        // Saved because the unlink below may change errno.
        int err = errno;
        (void)unlink(temp.c_str());
        // These errors mean the path is a mount point or lies on another mount, so no rename can
        // replace it.
        if (err == EBUSY || err == EXDEV) {
            return RewriteInPlace(real, backup, text);
        }
        VCMI_LOG_ERR("rename error. errno is %d", err);
        return VCMI_ERR_INVALID_PARA;
    }
    // The old backup goes last; if it stayed, CfgOpen could later restore outdated content over an
    // empty file.
    SyncDirOf(real);
    (void)unlink(backup.c_str());
    return VCMI_OK;
}

// The first line that starts with `key` decides: 1 if it also starts with `enableLine`, 0 for any
// other value. Without such a line the result is VCMI_ERR_INTERNAL and *flag keeps its value.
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
