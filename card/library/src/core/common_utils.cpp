// Small functions the library and the tool share: running programs, path
// canonicalisation, file size, label defaults and the CRC of the label.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "boundsafe.h"
#include "seam/run.h"
#include "vcmi_env.h"
#include "core/vcmi_internal.h"
#include "vcmi_file.h"

namespace {

// CRC-16/XMODEM: polynomial 0x1021, most significant bit first.
constexpr unsigned short kCrc16Table[256] = {
    0x0000, 0x1021, 0x2042, 0x3063, 0x4084, 0x50a5, 0x60c6, 0x70e7, 0x8108, 0x9129, 0xa14a, 0xb16b, 0xc18c, 0xd1ad,
    0xe1ce, 0xf1ef, 0x1231, 0x0210, 0x3273, 0x2252, 0x52b5, 0x4294, 0x72f7, 0x62d6, 0x9339, 0x8318, 0xb37b, 0xa35a,
    0xd3bd, 0xc39c, 0xf3ff, 0xe3de, 0x2462, 0x3443, 0x0420, 0x1401, 0x64e6, 0x74c7, 0x44a4, 0x5485, 0xa56a, 0xb54b,
    0x8528, 0x9509, 0xe5ee, 0xf5cf, 0xc5ac, 0xd58d, 0x3653, 0x2672, 0x1611, 0x0630, 0x76d7, 0x66f6, 0x5695, 0x46b4,
    0xb75b, 0xa77a, 0x9719, 0x8738, 0xf7df, 0xe7fe, 0xd79d, 0xc7bc, 0x48c4, 0x58e5, 0x6886, 0x78a7, 0x0840, 0x1861,
    0x2802, 0x3823, 0xc9cc, 0xd9ed, 0xe98e, 0xf9af, 0x8948, 0x9969, 0xa90a, 0xb92b, 0x5af5, 0x4ad4, 0x7ab7, 0x6a96,
    0x1a71, 0x0a50, 0x3a33, 0x2a12, 0xdbfd, 0xcbdc, 0xfbbf, 0xeb9e, 0x9b79, 0x8b58, 0xbb3b, 0xab1a, 0x6ca6, 0x7c87,
    0x4ce4, 0x5cc5, 0x2c22, 0x3c03, 0x0c60, 0x1c41, 0xedae, 0xfd8f, 0xcdec, 0xddcd, 0xad2a, 0xbd0b, 0x8d68, 0x9d49,
    0x7e97, 0x6eb6, 0x5ed5, 0x4ef4, 0x3e13, 0x2e32, 0x1e51, 0x0e70, 0xff9f, 0xefbe, 0xdfdd, 0xcffc, 0xbf1b, 0xaf3a,
    0x9f59, 0x8f78, 0x9188, 0x81a9, 0xb1ca, 0xa1eb, 0xd10c, 0xc12d, 0xf14e, 0xe16f, 0x1080, 0x00a1, 0x30c2, 0x20e3,
    0x5004, 0x4025, 0x7046, 0x6067, 0x83b9, 0x9398, 0xa3fb, 0xb3da, 0xc33d, 0xd31c, 0xe37f, 0xf35e, 0x02b1, 0x1290,
    0x22f3, 0x32d2, 0x4235, 0x5214, 0x6277, 0x7256, 0xb5ea, 0xa5cb, 0x95a8, 0x8589, 0xf56e, 0xe54f, 0xd52c, 0xc50d,
    0x34e2, 0x24c3, 0x14a0, 0x0481, 0x7466, 0x6447, 0x5424, 0x4405, 0xa7db, 0xb7fa, 0x8799, 0x97b8, 0xe75f, 0xf77e,
    0xc71d, 0xd73c, 0x26d3, 0x36f2, 0x0691, 0x16b0, 0x6657, 0x7676, 0x4615, 0x5634, 0xd94c, 0xc96d, 0xf90e, 0xe92f,
    0x99c8, 0x89e9, 0xb98a, 0xa9ab, 0x5844, 0x4865, 0x7806, 0x6827, 0x18c0, 0x08e1, 0x3882, 0x28a3, 0xcb7d, 0xdb5c,
    0xeb3f, 0xfb1e, 0x8bf9, 0x9bd8, 0xabbb, 0xbb9a, 0x4a75, 0x5a54, 0x6a37, 0x7a16, 0x0af1, 0x1ad0, 0x2ab3, 0x3a92,
    0xfd2e, 0xed0f, 0xdd6c, 0xcd4d, 0xbdaa, 0xad8b, 0x9de8, 0x8dc9, 0x7c26, 0x6c07, 0x5c64, 0x4c45, 0x3ca2, 0x2c83,
    0x1ce0, 0x0cc1, 0xef1f, 0xff3e, 0xcf5d, 0xdf7c, 0xaf9b, 0xbfba, 0x8fd9, 0x9ff8, 0x6e17, 0x7e36, 0x4e55, 0x5e74,
    0x2e93, 0x3eb2, 0x0ed1, 0x1ef0,
};
static_assert(sizeof(kCrc16Table) / sizeof(kCrc16Table[0]) == 256, "one entry per byte value");

// Writes the absolute, link-free form of `path` to `out`, which must have room for at least
// VCMI_REALPATH_LEN bytes. With allowMissingLeaf the file itself may be absent, and the result is
// then its resolved directory plus the last component.
int Canonical(const char *path, char *out, size_t outLen, bool allowMissingLeaf)
{
    // strnlen stops one character past the limit, so an overlong path is refused without being
    // read to its end.
    if (path == nullptr || out == nullptr || outLen < VCMI_REALPATH_LEN ||
        strnlen(path, VCMI_PATH_MAX_CHARS + 1) > VCMI_PATH_MAX_CHARS) {
        return VCMI_ERR_INVALID_PARA;
    }
    char *real = realpath(path, nullptr);
    if (real != nullptr) {
        int rc = strcpy_s(out, outLen, real);
        std::free(real);
        return rc == 0 ? VCMI_OK : VCMI_ERR_INVALID_PARA;
    }
    // errno still comes from realpath here. Only ENOENT leads on; a link loop or a denied
    // directory stays an error.
    if (!allowMissingLeaf || errno != ENOENT) {
        return VCMI_ERR_INVALID_PARA;
    }
    // Only the last component may be missing: its directory must resolve.
    std::string p(path);
    size_t slash = p.rfind('/');
    // "/etc/new.cfg" splits into "/etc" and "new.cfg", "/new.cfg" into "/" and "new.cfg", and a
    // bare "new.cfg" is looked up in ".".
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
    std::string leaf = slash == std::string::npos ? p : p.substr(slash + 1);
    // A trailing slash leaves an empty leaf, and "." or ".." would name a directory, so none of
    // them can stand for a missing file.
    if (leaf.empty() || leaf == "." || leaf == "..") {
        return VCMI_ERR_INVALID_PARA;
    }
    char *realDir = realpath(dir.c_str(), nullptr);
    if (realDir == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    // The root already ends in a slash; a second one would give "//new.cfg".
    std::string joined = std::string(realDir) + (std::strcmp(realDir, "/") == 0 ? "" : "/") + leaf;
    std::free(realDir);
    // Resolving links can make the path longer than the input, so the limit is checked again.
    if (joined.size() > VCMI_PATH_MAX_CHARS) {
        return VCMI_ERR_INVALID_PARA;
    }
    return strcpy_s(out, outLen, joined.c_str()) == 0 ? VCMI_OK : VCMI_ERR_INVALID_PARA;
}

// Copies the arguments up to the terminating null pointer, which `argv` must have.
std::vector<std::string> ArgVector(char *const argv[])
{
    std::vector<std::string> args;
    for (size_t i = 0; argv[i] != nullptr; ++i) {
        args.emplace_back(argv[i]);
    }
    return args;
}

}  // namespace

extern "C" {

// Runs the program at `path` with the caller's stdin kept. VCMI_OK means it started and succeeded;
// a failed start and an unsuccessful run both give VCMI_ERR_INTERNAL.
int vcmi_execute_program(const char *path, char *const argv[])
{
    if (path == nullptr || argv == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    std::vector<std::string> args = ArgVector(argv);
    if (args.empty()) {
        args.emplace_back(path);  // execv needs at least the program's name
    }
    zentra::RunOptions opts;
    opts.program = path;
    opts.keepStdin = true;
    opts.execFailStatus = -1;  // exit with errno, as the caller may inspect it
    zentra::RunResult r = zentra::Run(args, opts);
    if (!r.started) {
        return VCMI_ERR_INTERNAL;
    }
    return r.Succeeded() ? VCMI_OK : VCMI_ERR_INTERNAL;
}

// Returns the exit status of the program. -1 stands for an empty argument list, a failed start or
// an end by signal.
int vcmi_run_silent(char *const argv[])
{
    if (argv == nullptr || argv[0] == nullptr) {
        return -1;
    }
    zentra::RunOptions opts;
    opts.silent = true;
    opts.searchPath = true;
    opts.execFailStatus = 1;
    zentra::RunResult r = zentra::Run(ArgVector(argv), opts);
    if (!r.started) {
        std::printf("fork error");
        return -1;
    }
    return r.signaled ? -1 : r.status;
}

int vcmi_file_realpath_disallow_nonexist(const char *path, char *real_path, size_t real_path_len)
{
    return Canonical(path, real_path, real_path_len, false);
}

int vcmi_file_realpath_allow_nonexist(const char *path, char *real_path, size_t real_path_len)
{
    return Canonical(path, real_path, real_path_len, true);
}

int vcmi_open_regular(const char *path, int flags, unsigned int mode)
{
    return vcmi_open_regular_at(AT_FDCWD, path, flags, mode);
}

// Opens `name` relative to `dir` and accepts regular files only. O_NONBLOCK keeps the open from
// hanging on a FIFO that has no peer, and O_NOFOLLOW refuses a link as the last component. The
// caller owns the descriptor; on failure the result is -1 with errno set.
int vcmi_open_regular_at(int dir, const char *name, int flags, unsigned int mode)
{
    if (name == nullptr) {
        errno = EINVAL;
        return -1;
    }
    int fd = openat(dir, name, flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) {
        return -1;
    }
    // The type is checked on the open descriptor and not on the path, so the file checked is the
    // file returned, even if the name is replaced meanwhile.
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = S_ISREG(st.st_mode) ? errno : EINVAL;
        (void)close(fd);
        errno = err;
        return -1;
    }
    // The flag was needed for the open alone, so it is taken off again unless the caller asked for
    // it.
    if ((flags & O_NONBLOCK) == 0) {
        const int fl = fcntl(fd, F_GETFL);
        if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
            // close may change errno, so the reason is kept and set again.
            const int err = errno;
            (void)close(fd);
            errno = err;
            return -1;
        }
    }
    return fd;
}

// The stream owns the descriptor, so fclose closes both. If fdopen fails there is no owner, and
// the descriptor is closed here.
FILE *vcmi_fopen_regular(const char *path)
{
    int fd = vcmi_open_regular(path, O_RDONLY, 0);
    if (fd < 0) {
        return nullptr;
    }
    FILE *f = fdopen(fd, "r");
    if (f == nullptr) {
        const int err = errno;
        (void)close(fd);
        errno = err;
    }
    return f;
}

int vcmi_check_regular_or_missing(const char *path)
{
    return vcmi_check_regular_or_missing_at(AT_FDCWD, path);
}

// Returns 0 for a regular file and for a name that does not exist, so callers can use it before
// creating a file. Links are not followed: even a link to a regular file gives -1 with EINVAL.
int vcmi_check_regular_or_missing_at(int dir, const char *name)
{
    struct stat st {};
    if (name == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? 0 : -1;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    return 0;
}

int vcmi_open_regular_file(const char *path)
{
    return vcmi_open_regular(path, O_RDONLY, 0);
}

// The path is resolved before the open because the open refuses a link as last component; this way
// a link to a regular file still works. `length` is tested only at the end, so a bad path is
// reported before a null pointer.
int vcmi_get_file_length(const char *path, unsigned int *length)
{
    char real[VCMI_REALPATH_LEN];
    int ret = vcmi_file_realpath_disallow_nonexist(path, real, sizeof(real));
    if (ret != VCMI_OK) {
        std::printf("\t%-30s : Upgrade file path is illegal.\n", "Message");
        VCMI_LOG_ERR("call vcmi_file_realpath_disallow_nonexist failed. ret is %d.", ret);
        return VCMI_ERR_INVALID_PARA;
    }
    int fd = vcmi_open_regular_file(real);
    if (fd < 0) {
        VCMI_LOG_ERR("open file failed errno is %d.", errno);
        return VCMI_ERR_OPEN_FILE;
    }
    // The offset returned by a seek to the end is the file size in bytes.
    off_t end = lseek(fd, 0, SEEK_END);
    close(fd);
    if (end < 0 || length == nullptr) {
        return end < 0 ? VCMI_ERR_OPEN_FILE : VCMI_ERR_INVALID_PARA;
    }
    *length = static_cast<unsigned int>(end);
    return VCMI_OK;
}

// "NA" and its terminator need a buffer of at least 3 bytes. A length of 0 or less is passed as
// size 0, which strncpy_s rejects, and the failure is only logged.
void vcmi_set_default_elabel_str(char *buf, int len)
{
    int err = strncpy_s(buf, len > 0 ? static_cast<size_t>(len) : 0, "NA", 2);
    if (err != 0) {
        VCMI_LOG_ERR("call strncpy_s copy default elable str failed. err is %d.", err);
    }
}

// Starts from 0 on each call, so data split over two calls does not give the CRC of the whole;
// empty or null input gives 0.
unsigned short vcmi_crc16(const unsigned char *data, unsigned int len)
{
    if (data == nullptr || len == 0) {
        return 0;
    }
    unsigned short crc = 0;
    for (unsigned int i = 0; i < len; ++i) {
        // The high byte of the CRC and the data byte pick the table entry. For the bytes 01 02,
        // the first step gives entry 0x01, 0x1021; the second takes entry 0x10 ^ 0x02 = 0x12,
        // 0x3273, and XORs it with 0x2100 to 0x1373.
        crc = static_cast<unsigned short>(kCrc16Table[((crc >> 8) ^ data[i]) & 0xff] ^ (crc << 8));
    }
    return crc;
}

}  // extern "C"
