// Lock files that serialise work between processes (the MCU's SMBus
// exchange, the electronic label, the saved configuration files): a write
// lock on the whole file. Lock files lie in folders such as /run and are
// created as root, so a link planted in place of one, or of the lock
// folder it lies in, is never followed (it would make root create or lock
// a file of the link's choosing): the folder is opened as a name and the
// file within it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "seam/sleep.h"
#include "seam/sysroot.h"
#include "core/vcmi_internal.h"
#include "vcmi_dir.h"
#include "vcmi_file.h"

namespace {

constexpr int kTriesPerCycle = 100;
constexpr unsigned int kCycleGapMs = 1;

struct flock WholeFile(short type)
{
    struct flock fl{};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    return fl;
}

}  // namespace

VcmiLockResult VcmiLockFile(const char *hostPath, int cycles, int *fd)
{
    *fd = -1;
    // The host folder the path starts in (/run) is a root and may be a
    // link; the lock folder below it and the file are reached by name.
    const std::string host = hostPath != nullptr ? hostPath : "";
    const size_t slash = host.rfind('/');
    if (host.empty() || host[0] != '/' || slash + 1 == host.size()) {
        return VcmiLockResult::OpenFailed;
    }
    const size_t second = host.find('/', 1);
    const std::string rootHost = slash == 0 ? "/" : host.substr(0, second);
    const std::string below = slash == 0 || second == slash ? "" : host.substr(second + 1, slash - second - 1);
    const std::string root = zentra::SysPath(rootHost.c_str());
    const int dir = root.empty() ? -1 : vcmi_dir_open_path(root.c_str(), below.c_str(), 0, 0);
    int f = dir < 0 ? -1 : vcmi_open_regular_at(dir, host.c_str() + slash + 1, O_RDWR | O_CREAT, 0600);
    if (dir >= 0) {
        (void)close(dir);
    }
    if (f < 0) {
        return VcmiLockResult::OpenFailed;
    }
    struct stat st;
    if (fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
        (void)close(f);
        return VcmiLockResult::OpenFailed;
    }
    struct flock fl = WholeFile(F_WRLCK);
    for (int cycle = 0; cycle < cycles; ++cycle) {
        for (int i = 0; i < kTriesPerCycle; ++i) {
            if (fcntl(f, F_SETLK, &fl) == 0) {
                *fd = f;
                return VcmiLockResult::Taken;
            }
        }
        zentra_sleep_ms(kCycleGapMs);
    }
    (void)close(f);
    return VcmiLockResult::Busy;
}

void VcmiUnlockFile(int fd)
{
    struct flock fl = WholeFile(F_UNLCK);
    (void)fcntl(fd, F_SETLK, &fl);
    (void)close(fd);
}
