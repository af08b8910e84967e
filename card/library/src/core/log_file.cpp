// The library's log files. The writer never reports a failure and never logs
// its own: a line that can not be written disappears.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "boundsafe.h"
#include "seam/sysroot.h"
#include "vcmi_env.h"
#include "core/vcmi_internal.h"
#include "vcmi_dir.h"
#include "vcmi_file.h"

namespace {

constexpr mode_t kLiveFileMode = 0640;
constexpr mode_t kBackupFileMode = 0440;
constexpr mode_t kUserLogDirMode = 0750;

// A user's log folder closed to others, on the folder itself: a link in its
// place is refused (opened as a name), never given the mode.
void RestrictDirMode(const char *dir)
{
    const int fd = vcmi_dir_open(dir);
    if (fd < 0) {
        return;
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && (st.st_mode & 07777) != kUserLogDirMode) {
        (void)fchmod(fd, kUserLogDirMode);
    }
    (void)close(fd);
}

// User of the real uid: pw filled and true, or false without an entry.
bool RealUser(struct passwd *pw, std::vector<char> *buf)
{
    buf->assign(4096, '\0');
    struct passwd *result = nullptr;
    if (zentra_getpwuid_r(zentra_getuid(), pw, buf->data(), buf->size(), &result) != 0 || result == nullptr) {
        return false;
    }
    return pw->pw_name != nullptr && pw->pw_name[0] != '\0';
}

bool IsIpChar(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' || c == ':';
}

void FormatTime(char *out, size_t size)
{
    out[0] = '\0';
    time_t now = std::time(nullptr);
    struct tm tmNow;
    if (localtime_r(&now, &tmNow) == nullptr) {
        return;
    }
    (void)VcmiFormat(out, size, "[%04d/%02d/%02d %02d:%02d:%02d]", tmNow.tm_year + 1900, tmNow.tm_mon + 1,
                     tmNow.tm_mday, tmNow.tm_hour, tmNow.tm_min, tmNow.tm_sec);
}

// The log folder may be open to others (a user's home, /var/log on a shared
// machine) and the writer often runs as root: the live file is opened
// without following a link and must be a regular file of this process's
// user with one name, so a planted link or hard link never makes root
// append to (or change the mode of) another file. Checked on every open:
// the file is never kept open from one line to the next.
// The descriptor and the file's size, or -1 with errno set.
int OpenLive(const char *path, long long *size)
{
    // Never waiting either: a FIFO or device in the log's place is refused
    // at once and the line dropped, the command going on.
    int fd = vcmi_open_regular(path, O_WRONLY | O_APPEND | O_CREAT, kLiveFileMode);
    if (fd < 0) {
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
        (void)close(fd);
        errno = EPERM;
        return -1;
    }
    if ((st.st_mode & 07777) != kLiveFileMode) {
        (void)fchmod(fd, kLiveFileMode);
    }
    *size = static_cast<long long>(st.st_size);
    return fd;
}

// The whole line in one append, so lines of parallel writers never mix.
void WriteAll(int fd, struct iovec *iov, int count)
{
    while (count > 0) {
        ssize_t n = writev(fd, iov, count);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        size_t left = static_cast<size_t>(n);
        while (count > 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = static_cast<char *>(iov->iov_base) + left;
            iov->iov_len -= left;
        }
    }
}

// One line into the live file, rotating first when it would pass the size
// limit. `user` is the real user's name, or null when it has no entry (the
// user and remote fields then stay empty). 0, or the errno of the failed
// open.
int RecordLine(const char *livePath, const char *backupPath, const char *message, const char *user)
{
    long long size = 0;
    int fd = OpenLive(livePath, &size);
    if (fd < 0) {
        return errno;
    }
    size_t messageLen = std::strlen(message);
    if (static_cast<long long>(messageLen) + size > VCMI_LOG_ROTATE_SIZE) {
        // The mode is set on the open file, and the log's own name is
        // renamed (rename moves a name, never what a link points to).
        // Anything but a regular file in the backup's place stays: the line
        // is dropped rather than the log growing past its limit.
        if (vcmi_check_regular_or_missing(backupPath) != 0) {
            const int err = errno;
            (void)close(fd);
            return err;
        }
        (void)fchmod(fd, kBackupFileMode);
        (void)close(fd);
        (void)unlink(backupPath);
        (void)std::rename(livePath, backupPath);
        fd = OpenLive(livePath, &size);
        if (fd < 0) {
            return errno;
        }
    }

    char when[32];
    FormatTime(when, sizeof(when));
    char remote[VCMI_REMOTE_IP_LEN] = "";
    if (user != nullptr) {
        vcmi_get_remote_ip(remote, sizeof(remote));
    }
    char head[512];
    int headLen = std::snprintf(head, sizeof(head), "%s[%04d][%.255s][%s]", when, vcmi_gettid(),
                                user != nullptr ? user : "", remote);
    if (headLen > 0 && static_cast<size_t>(headLen) < sizeof(head)) {
        struct iovec iov[2] = {{head, static_cast<size_t>(headLen)}, {const_cast<char *>(message), messageLen}};
        WriteAll(fd, iov, 2);
    }
    (void)close(fd);
    return 0;
}

// The log folder of the real user: theirs under their home, root's by the
// board type; /var/log for a user without an entry.
int LogDirFor(const struct passwd *pw, char *dir, size_t dirLen)
{
    if (pw == nullptr) {
        return strcpy_s(dir, dirLen, "/var/log") == 0 ? 0 : -1;
    }
    if (pw->pw_uid != 0) {
        return VcmiFormat(dir, dirLen, "%s/var/log", pw->pw_dir != nullptr ? pw->pw_dir : "");
    }
    return strcpy_s(dir, dirLen, vcmi_is_glint_or_qzo_board() ? "/home/log/plog" : "/var/log") == 0 ? 0 : -1;
}

// What a line needs that only changes with the real user, the host tree or
// the board file: worked out on a thread's first line and again only when
// one of those changes, instead of a user database lookup, a board file
// read and a folder walk per line. Per thread, so no lock is ever held
// across a fork.
struct LogPlace {
    bool known = false;
    uid_t uid = 0;
    std::string sysroot;
    VcmiFileStamp board{};

    bool hasUser = false;
    bool restrictDir = false;  // a non-root user's folder is closed to others
    std::string user;
    std::string dir;  // the real folder, under the sysroot of a simulated build
    bool iqzBackup = false;
    bool dirReady = false;  // made (and restricted) by this thread
};

thread_local LogPlace t_place;

// False when the folder can not be named: no line then.
bool RefreshPlace(LogPlace *place)
{
    uid_t uid = zentra_getuid();
    const char *root = zentra_sysroot();
    std::string sysroot = root != nullptr ? root : "";
    // The stamp is taken before the file is read: a change in between shows
    // on the next line.
    VcmiFileStamp board = VcmiBoardCfgStamp();
    if (place->known && place->uid == uid && place->sysroot == sysroot && place->board == board) {
        return true;
    }
    place->known = false;
    struct passwd pw;
    std::vector<char> buf;
    bool hasUser = RealUser(&pw, &buf);
    char dir[VCMI_LOG_DIR_MAX];
    if (LogDirFor(hasUser ? &pw : nullptr, dir, sizeof(dir)) != 0) {
        return false;
    }
    // The directory is decided as on the host, then placed under the
    // sysroot of a simulated build.
    char realDir[VCMI_LOG_PATH_MAX];
    if (zentra_sysroot_path(dir, realDir, sizeof(realDir)) != 0) {
        return false;
    }
    place->uid = uid;
    place->sysroot = std::move(sysroot);
    place->board = board;
    place->hasUser = hasUser;
    place->restrictDir = hasUser && pw.pw_uid != 0;
    place->user = hasUser ? pw.pw_name : "";
    place->dir = realDir;
    place->iqzBackup = vcmi_is_glint_or_qzo_board() != 0;
    place->dirReady = false;
    place->known = true;
    return true;
}

bool PrepareDir(LogPlace *place)
{
    struct stat st;
    if (stat(place->dir.c_str(), &st) != 0 && vcmi_mkdir_recursive(place->dir.c_str()) != 0) {
        return false;
    }
    if (place->restrictDir) {
        RestrictDirMode(place->dir.c_str());
    }
    place->dirReady = true;
    return true;
}

}  // namespace

extern "C" {

int vcmi_gettid(void)
{
    return static_cast<int>(syscall(SYS_gettid));
}

int vcmi_is_valid_ip_text(const char *text)
{
    if (text == nullptr) {
        return 0;
    }
    for (const char *p = text; *p != '\0'; ++p) {
        if (!IsIpChar(*p)) {
            return 0;
        }
    }
    return 1;
}

void vcmi_get_remote_ip(char *ip, size_t ip_len)
{
    if (ip == nullptr || ip_len == 0) {
        return;
    }
    ip[0] = '\0';
    const char *remoteHost = std::getenv("REMOTEHOST");
    if (remoteHost != nullptr && std::strlen(remoteHost) < ip_len) {
        (void)strcpy_s(ip, ip_len, vcmi_is_valid_ip_text(remoteHost) ? remoteHost : "Invalid IP");
        return;
    }
    const char *sshClient = std::getenv("SSH_CLIENT");
    if (sshClient == nullptr) {
        (void)strcpy_s(ip, ip_len, "127.0.0.1");
        return;
    }
    const char *blank = std::strchr(sshClient, ' ');
    if (blank == nullptr) {
        return;  // no "address port port" form: no address
    }
    size_t len = static_cast<size_t>(blank - sshClient);
    if (len >= ip_len) {
        (void)strcpy_s(ip, ip_len, "Error IP");
        return;
    }
    (void)strncpy_s(ip, ip_len, sshClient, len);
    if (!vcmi_is_valid_ip_text(ip)) {
        (void)strcpy_s(ip, ip_len, "Invalid IP");
    }
}

int vcmi_is_glint_or_qzo_board(void)
{
    char head[1024];
    int rc = VcmiReadBoardCfgHead(head, sizeof(head));
    if (rc == -1) {
        std::printf("call fseek failed.");
        return 0;
    }
    if (rc == -2) {
        std::printf("call fread failed.read_count=%lu\n", 0ul);
        return 0;
    }
    if (rc != 1) {
        return 0;
    }
    const char *value = VcmiFindLineKey(head, "board_type=");
    if (value == nullptr) {
        return 0;
    }
    return (std::strncmp(value, "glint", 5) == 0 || std::strncmp(value, "qzo", 3) == 0) ? 1 : 0;
}

int vcmi_get_log_dir(char *dir, size_t dir_len)
{
    if (dir == nullptr || dir_len == 0) {
        return -1;
    }
    struct passwd pw;
    std::vector<char> buf;
    return LogDirFor(RealUser(&pw, &buf) ? &pw : nullptr, dir, dir_len);
}

int vcmi_mkdir_recursive(const char *dir)
{
    if (dir == nullptr || dir[0] == '\0') {
        return -1;
    }
    char copy[VCMI_PATH_MAX_CHARS + 2];
    if (VcmiFormat(copy, sizeof(copy), "%s/", dir) != 0) {
        return -1;
    }
    // The folders that exist are taken as they are; from the first one this
    // makes, each is made in its parent's descriptor and entered as a name,
    // so no link is followed below a folder made here.
    int made = -1;
    for (char *p = copy + 1; *p != '\0'; ++p) {
        if (*p != '/') {
            continue;
        }
        *p = '\0';
        char *name = std::strrchr(copy, '/') + 1;
        struct stat st;
        if (made < 0 && stat(copy, &st) == 0) {
            *p = '/';
            continue;
        }
        if (made < 0) {
            name[-1] = '\0';
            made = open(name == copy + 1 ? "/" : copy, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            name[-1] = '/';
            if (made < 0) {
                return -1;
            }
        }
        const int next = *name == '\0' ? made : vcmi_dir_open_child(made, name, VCMI_DIR_CREATE, 0777, nullptr);
        if (next != made) {
            (void)close(made);
        }
        made = next;
        if (made < 0) {
            return -1;
        }
        *p = '/';
    }
    if (made >= 0) {
        (void)close(made);
    }
    return 0;
}

void vcmi_restrict_log_dir_mode(const char *dir)
{
    struct passwd pw;
    std::vector<char> buf;
    if (dir == nullptr || !RealUser(&pw, &buf)) {
        return;
    }
    if (pw.pw_uid != 0) {
        RestrictDirMode(dir);
    }
}

void vcmi_log_record(const char *live_path, const char *backup_path, const char *message)
{
    if (live_path == nullptr || backup_path == nullptr || message == nullptr) {
        return;
    }
    struct passwd pw;
    std::vector<char> buf;
    (void)RecordLine(live_path, backup_path, message, RealUser(&pw, &buf) ? pw.pw_name : nullptr);
}

void vcmi_log_write(const char *level, const char *format, ...)
{
    if (format == nullptr || level == nullptr) {
        return;
    }
    LogPlace *place = &t_place;
    if (!RefreshPlace(place) || (!place->dirReady && !PrepareDir(place))) {
        return;
    }
    char live[VCMI_LOG_PATH_MAX];
    char backup[VCMI_LOG_PATH_MAX];
    const char *backupPrefix = place->iqzBackup ? "iqz_" : "cardtools_";
    if (VcmiFormat(live, sizeof(live), "%s/%s%s%s", place->dir.c_str(), "cardtools_", level, ".log") != 0 ||
        VcmiFormat(backup, sizeof(backup), "%s/%s%s%s", place->dir.c_str(), backupPrefix, level, ".log.bak") != 0) {
        return;
    }
    char message[VCMI_LOG_MSG_MAX];
    va_list args;
    va_start(args, format);
    int n = VcmiFormatTruncated(message, sizeof(message), format, args);
    va_end(args);
    if (n < 0) {
        return;
    }
    const char *user = place->hasUser ? place->user.c_str() : nullptr;
    // A folder removed since it was made is made again, once.
    if (RecordLine(live, backup, message, user) == ENOENT && PrepareDir(place)) {
        (void)RecordLine(live, backup, message, user);
    }
}

}  // extern "C"

void VcmiLogAt(const VcmiSite &site, const char *level, const char *format, ...)
{
    char text[VCMI_LOG_MSG_MAX];
    va_list args;
    va_start(args, format);
    int n = VcmiFormatTruncated(text, sizeof(text), format, args);
    va_end(args);
    if (n < 0) {
        return;
    }
    vcmi_log_write(level, "[%s,%s,%d]:%s\r\n", site.file, site.func, site.line, text);
}
