// The Linux i2c-dev interface (and the IPMI device of ipmi_bmc.h and the
// fan device of pwm_dev.h),
// simulated below the C library: loaded ahead
// of it (LD_PRELOAD, or linked into a test program), this library answers
// open() of <sysroot>/dev/i2c-<n> for every bus the machine description has
// ([i2c <n>] sections and the buses of [mcu <card>] sections), and the
// I2C_SLAVE, I2C_RETRIES, I2C_TIMEOUT, I2C_FUNCS, I2C_RDWR and I2C_SMBUS
// requests on such a descriptor. Everything else goes to the C library.
//
// ZENTRA_SIM_I2C_LOG names a file that gets one line per transfer:
//   i2c-<bus> 0x<addr> <kind>[ 0x<command>] <count>: <bytes in hex>
// with kind write/read (I2C_RDWR messages) or the SMBus transfer
// (block-write, i2c-block-read, byte-data-read ...); a device that does not
// answer ends the line with "nack" instead of bytes.
//
// A descriptor copied with dup() is not followed.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "i2c_bus.h"
#include "ipmi_bmc.h"
#include "pwm_dev.h"
#include "seam/sysroot.h"
#include "sim/sim.h"

namespace {

using OpenFn = int (*)(const char *, int, ...);
using OpenatFn = int (*)(int, const char *, int, ...);
using CloseFn = int (*)(int);
using IoctlFn = int (*)(int, unsigned long, ...);

template <typename Fn>
Fn Next(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

int RealOpen(const char *path, int flags, mode_t mode)
{
    static OpenFn fn = Next<OpenFn>("open");
    if (fn == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return fn(path, flags, mode);
}

struct OpenBus {
    int bus = -1;
    int slave = -1;
};

struct State {
    // Guards every field. A device answers under it, and its answer may
    // open and close files of its own (the MCU's published store), which
    // come back through this library's close(): hence recursive.
    std::recursive_mutex mu;
    std::map<int, OpenBus> fds;
    zsim::I2cWorld world;
};

State &TheState()
{
    static State *state = new State();  // outlives every caller, also at exit
    return *state;
}

// "i2c-<digits>" as the last component: the bus number, else -1.
int BusNumberOfName(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    const char *name = slash != nullptr ? slash + 1 : path;
    if (std::strncmp(name, "i2c-", 4) != 0 || name[4] == '\0') {
        return -1;
    }
    long n = 0;
    for (const char *p = name + 4; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9' || n > 9999) {
            return -1;
        }
        n = n * 10 + (*p - '0');
    }
    return static_cast<int>(n);
}

std::string Canonical(const std::string &path)
{
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) != nullptr ? std::string(buf) : std::string();
}

// The bus a path names when it is the host's /dev/i2c-<n> (under the
// sysroot) and the machine has that bus; else -1.
int ClaimedBus(const char *path, int dirfd)
{
    if (path == nullptr) {
        return -1;
    }
    int bus = BusNumberOfName(path);
    if (bus < 0 || (path[0] != '/' && dirfd != AT_FDCWD)) {
        return -1;
    }
    std::string full(path);
    std::string dir = full.substr(0, full.rfind('/') == std::string::npos ? 0 : full.rfind('/'));
    std::string devDir = zentra::SysPath("/dev");
    if (dir != devDir) {
        // The same folder reached another way (a link, "..", a relative path).
        std::string canonicalDev = Canonical(devDir);
        if (canonicalDev.empty() || Canonical(dir.empty() ? "." : dir) != canonicalDev) {
            return -1;
        }
    }
    State &s = TheState();
    std::lock_guard<std::recursive_mutex> lock(s.mu);
    s.world.Sync(*zsim::Current());
    return s.world.HasBus(bus) ? bus : -1;
}

int OpenClaimed(int bus, int flags)
{
    int fd = RealOpen("/dev/null", O_RDWR | (flags & O_CLOEXEC), 0);
    if (fd < 0) {
        return fd;
    }
    State &s = TheState();
    std::lock_guard<std::recursive_mutex> lock(s.mu);
    s.fds[fd] = OpenBus{bus, -1};
    return fd;
}

// An IPMI node of the simulated BMC: the descriptor, or -1 with errno.
int OpenIpmi(const char *path, int flags)
{
    int err = zsim::IpmiOpenError(path);
    if (err != 0) {
        errno = err;
        return -1;
    }
    int fd = RealOpen("/dev/null", O_RDWR | (flags & O_CLOEXEC), 0);
    if (fd >= 0) {
        zsim::IpmiAdopt(fd);
    }
    return fd;
}

// The fan node answers through a descriptor of /dev/null; its state lives
// in the node file (pwm_dev.h).
int OpenPwm(const char *, int flags)
{
    int fd = RealOpen("/dev/null", O_RDWR | (flags & O_CLOEXEC), 0);
    if (fd >= 0) {
        zsim::PwmAdopt(fd);
    }
    return fd;
}

mode_t ModeArg(int flags, va_list ap)
{
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        return static_cast<mode_t>(va_arg(ap, int));
    }
    return 0;
}

// ---- bus log -------------------------------------------------------------

void LogLine(const std::string &line)
{
    const char *path = std::getenv("ZENTRA_SIM_I2C_LOG");
    if (path == nullptr || *path == '\0') {
        return;
    }
    int fd = RealOpen(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    std::string text = line + "\n";
    ssize_t n = write(fd, text.data(), text.size());  // one write keeps lines whole
    (void)n;
    static CloseFn realClose = Next<CloseFn>("close");
    if (realClose != nullptr) {
        realClose(fd);
    }
}

void LogTransfer(int bus, int addr, const char *kind, int command, const uint8_t *data, size_t len, bool acked)
{
    char head[64];
    if (command >= 0) {
        std::snprintf(head, sizeof(head), "i2c-%d 0x%02x %s 0x%02x %zu:", bus, addr, kind, command, len);
    } else {
        std::snprintf(head, sizeof(head), "i2c-%d 0x%02x %s %zu:", bus, addr, kind, len);
    }
    std::string line(head);
    if (!acked) {
        line += " nack";
    } else {
        for (size_t i = 0; i < len; ++i) {
            char byte[4];
            std::snprintf(byte, sizeof(byte), " %02x", data[i]);
            line += byte;
        }
    }
    LogLine(line);
}

// ---- transfers -------------------------------------------------------------

int Fail(int err)
{
    errno = err;
    return -1;
}

int Rdwr(State &s, const OpenBus &ob, struct i2c_rdwr_ioctl_data *req)
{
    if (req == nullptr || req->msgs == nullptr || req->nmsgs == 0 || req->nmsgs > I2C_RDWR_IOCTL_MAX_MSGS) {
        return Fail(EINVAL);
    }
    for (unsigned int i = 0; i < req->nmsgs; ++i) {
        const struct i2c_msg &m = req->msgs[i];
        if (m.len > 8192 || (m.len > 0 && m.buf == nullptr) || (m.flags & I2C_M_TEN) != 0) {
            return Fail(EINVAL);
        }
    }
    for (unsigned int i = 0; i < req->nmsgs; ++i) {
        struct i2c_msg &m = req->msgs[i];
        bool read = (m.flags & I2C_M_RD) != 0;
        zsim::I2cDevice *dev = s.world.Find(ob.bus, m.addr);
        bool acked = dev != nullptr && (read ? dev->Read(m.buf, m.len) : dev->Write(m.buf, m.len));
        LogTransfer(ob.bus, m.addr, read ? "read" : "write", -1, m.buf, m.len, acked);
        if (!acked) {
            return Fail(ENXIO);
        }
    }
    return static_cast<int>(req->nmsgs);
}

// An SMBus transfer as the messages it puts on the wire.
int Smbus(State &s, const OpenBus &ob, struct i2c_smbus_ioctl_data *req)
{
    if (req == nullptr || ob.slave < 0) {
        return Fail(EINVAL);
    }
    bool read = req->read_write == I2C_SMBUS_READ;
    union i2c_smbus_data *d = req->data;
    if (req->size != I2C_SMBUS_QUICK && d == nullptr) {
        return Fail(EINVAL);
    }
    std::vector<uint8_t> out;  // the write message
    size_t inLen = 0;          // the read message
    const char *kind = nullptr;
    int command = req->command;
    switch (req->size) {
        case I2C_SMBUS_QUICK:
            kind = read ? "quick-read" : "quick-write";
            command = -1;
            break;
        case I2C_SMBUS_BYTE:
            kind = read ? "byte-read" : "byte-write";
            if (read) {
                inLen = 1;
                command = -1;
            } else {
                out.push_back(req->command);
            }
            break;
        case I2C_SMBUS_BYTE_DATA:
            kind = read ? "byte-data-read" : "byte-data-write";
            out.push_back(req->command);
            if (read) {
                inLen = 1;
            } else {
                out.push_back(d->byte);
            }
            break;
        case I2C_SMBUS_WORD_DATA:
            kind = read ? "word-data-read" : "word-data-write";
            out.push_back(req->command);
            if (read) {
                inLen = 2;
            } else {
                out.push_back(static_cast<uint8_t>(d->word));
                out.push_back(static_cast<uint8_t>(d->word >> 8));
            }
            break;
        case I2C_SMBUS_BLOCK_DATA:
            if (read) {
                return Fail(EOPNOTSUPP);
            }
            kind = "block-write";
            if (d->block[0] == 0 || d->block[0] > I2C_SMBUS_BLOCK_MAX) {
                return Fail(EINVAL);
            }
            out.push_back(req->command);
            out.insert(out.end(), d->block, d->block + 1 + d->block[0]);
            break;
        case I2C_SMBUS_I2C_BLOCK_DATA:
            kind = read ? "i2c-block-read" : "i2c-block-write";
            // This adapter takes one byte more than the SMBus limit in a
            // read: the block buffer has room for it.
            if (d->block[0] == 0 || d->block[0] > (read ? I2C_SMBUS_BLOCK_MAX + 1 : I2C_SMBUS_BLOCK_MAX)) {
                return Fail(EINVAL);
            }
            out.push_back(req->command);
            if (read) {
                inLen = d->block[0];
            } else {
                out.insert(out.end(), d->block + 1, d->block + 1 + d->block[0]);
            }
            break;
        default:
            return Fail(EOPNOTSUPP);
    }
    zsim::I2cDevice *dev = s.world.Find(ob.bus, ob.slave);
    uint8_t in[I2C_SMBUS_BLOCK_MAX + 2] = {};
    bool acked = dev != nullptr && dev->Write(out.data(), out.size()) && (inLen == 0 || dev->Read(in, inLen));
    const uint8_t *shown = read ? in : out.data() + (command >= 0 ? 1 : 0);
    size_t shownLen = read ? inLen : out.size() - (command >= 0 ? 1 : 0);
    if (req->size == I2C_SMBUS_BLOCK_DATA) {
        shown = out.data() + 2;  // the data, without the count byte
        shownLen = out.size() - 2;
    }
    LogTransfer(ob.bus, ob.slave, kind, command, shown, shownLen, acked);
    if (!acked) {
        return Fail(ENXIO);
    }
    if (read) {
        switch (req->size) {
            case I2C_SMBUS_BYTE:
            case I2C_SMBUS_BYTE_DATA:
                d->byte = in[0];
                break;
            case I2C_SMBUS_WORD_DATA:
                d->word = static_cast<uint16_t>(in[0] | in[1] << 8);
                break;
            case I2C_SMBUS_I2C_BLOCK_DATA:
                std::memcpy(d->block + 1, in, inLen);
                break;
            default:
                break;
        }
    }
    return 0;
}

constexpr unsigned long kFuncs = I2C_FUNC_I2C | I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_BYTE | I2C_FUNC_SMBUS_BYTE_DATA |
                                 I2C_FUNC_SMBUS_WORD_DATA | I2C_FUNC_SMBUS_WRITE_BLOCK_DATA |
                                 I2C_FUNC_SMBUS_I2C_BLOCK;

int BusIoctl(State &s, int fd, unsigned long request, void *arg)
{
    OpenBus &ob = s.fds[fd];
    s.world.Sync(*zsim::Current());
    if (!s.world.HasBus(ob.bus)) {
        return Fail(ENODEV);  // the adapter went away with the description
    }
    switch (request) {
        case I2C_SLAVE:
        case I2C_SLAVE_FORCE: {
            unsigned long addr = reinterpret_cast<unsigned long>(arg);
            if (addr > 0x7f) {
                return Fail(EINVAL);
            }
            ob.slave = static_cast<int>(addr);
            return 0;
        }
        case I2C_TENBIT:
            return arg == nullptr ? 0 : Fail(EINVAL);
        case I2C_RETRIES:
        case I2C_TIMEOUT:
        case I2C_PEC:
            return 0;
        case I2C_FUNCS:
            if (arg == nullptr) {
                return Fail(EFAULT);
            }
            *static_cast<unsigned long *>(arg) = kFuncs;
            return 0;
        case I2C_RDWR:
            return Rdwr(s, ob, static_cast<struct i2c_rdwr_ioctl_data *>(arg));
        case I2C_SMBUS:
            return Smbus(s, ob, static_cast<struct i2c_smbus_ioctl_data *>(arg));
        default:
            return Fail(ENOTTY);
    }
}

}  // namespace

extern "C" {

ZSIM_EXPORT int open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    if (zsim::IpmiClaims(path)) {
        return OpenIpmi(path, flags);
    }
    if (zsim::PwmClaims(path)) {
        return OpenPwm(path, flags);
    }
    int bus = ClaimedBus(path, AT_FDCWD);
    return bus >= 0 ? OpenClaimed(bus, flags) : RealOpen(path, flags, mode);
}

ZSIM_EXPORT int open64(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    if (zsim::IpmiClaims(path)) {
        return OpenIpmi(path, flags);
    }
    if (zsim::PwmClaims(path)) {
        return OpenPwm(path, flags);
    }
    int bus = ClaimedBus(path, AT_FDCWD);
    return bus >= 0 ? OpenClaimed(bus, flags) : RealOpen(path, flags | O_LARGEFILE, mode);
}

ZSIM_EXPORT int __open_2(const char *path, int flags)
{
    return open(path, flags);
}

ZSIM_EXPORT int __open64_2(const char *path, int flags)
{
    return open64(path, flags);
}

ZSIM_EXPORT int openat(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    if (zsim::IpmiClaims(path) && (dirfd == AT_FDCWD || path[0] == '/')) {
        return OpenIpmi(path, flags);
    }
    int bus = ClaimedBus(path, dirfd);
    if (bus >= 0) {
        return OpenClaimed(bus, flags);
    }
    static OpenatFn fn = Next<OpenatFn>("openat");
    if (fn == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return fn(dirfd, path, flags, mode);
}

ZSIM_EXPORT int close(int fd)
{
    {
        State &s = TheState();
        std::lock_guard<std::recursive_mutex> lock(s.mu);
        s.fds.erase(fd);
    }
    zsim::IpmiForget(fd);
    zsim::PwmForget(fd);
    static CloseFn fn = Next<CloseFn>("close");
    if (fn == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return fn(fd);
}

ZSIM_EXPORT int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    {
        State &s = TheState();
        std::lock_guard<std::recursive_mutex> lock(s.mu);
        if (s.fds.count(fd) != 0) {
            return BusIoctl(s, fd, request, arg);
        }
    }
    if (zsim::IpmiOwns(fd)) {
        return zsim::IpmiIoctl(fd, request, arg);
    }
    if (zsim::PwmOwns(fd)) {
        return zsim::PwmIoctl(fd, request, arg);
    }
    static IoctlFn fn = Next<IoctlFn>("ioctl");
    if (fn == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return fn(fd, request, arg);
}

}  // extern "C"
