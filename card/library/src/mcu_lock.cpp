// The lock that keeps one process's SMBus request and reply to the MCU
// together: an fcntl write lock on the whole of /run/mcu_lock_flag. Only the
// boards whose MCU other processes reach over the same bus use it.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "seam/sleep.h"
#include "seam/sysroot.h"
#include "vcmi_device.h"
#include "vcmi_internal.h"
#include "vcmi_mcu.h"

namespace {

constexpr int kTriesPerCycle = 100;
constexpr unsigned int kCycleGapMs = 1;
constexpr unsigned int kYieldMs = 10;

// Set while a long operation holds the lock across frames: the per-frame
// lock and unlock calls then leave it alone.
unsigned char g_lockHeld = 0;

bool IsLockBoard()
{
    return vcmi_is_station_board() || vcmi_is_b750_r6_board();
}

bool TryLock(int fd)
{
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    return fcntl(fd, F_SETLK, &fl) == 0;
}

void Unlock(int fd)
{
    struct flock fl{};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    (void)fcntl(fd, F_SETLK, &fl);
    (void)close(fd);
}

}  // namespace

extern "C" {

int vcmi_mcu_set_lock(int *fd, int cycles)
{
    if (fd == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    if (!IsLockBoard() || g_lockHeld != 0) {
        return VCMI_OK;
    }
    std::string path = zentra::SysPath("/run/mcu_lock_flag");
    *fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (*fd < 0) {
        VCMI_LOG_ERR("mcu_get_lock:open file %s failed! ", "/run/mcu_lock_flag");
        return VCMI_ERR_OPEN_FILE;
    }
    for (int cycle = 0; cycle < cycles; ++cycle) {
        for (int i = 0; i < kTriesPerCycle; ++i) {
            if (TryLock(*fd)) {
                return VCMI_OK;
            }
        }
        zentra_sleep_ms(kCycleGapMs);
    }
    (void)close(*fd);
    *fd = -1;
    return VCMI_ERR_INTERNAL;
}

void vcmi_mcu_set_unlock(int fd)
{
    if (!IsLockBoard() || g_lockHeld != 0) {
        return;
    }
    if (fd < 0) {
        VCMI_LOG_ERR("mcu_set_unlock:fd invalid. fd = %d", fd);
        return;
    }
    Unlock(fd);
}

int vcmi_mcu_hold_lock(int *fd, int cycles)
{
    if (!IsLockBoard()) {
        return VCMI_OK;
    }
    g_lockHeld = 0;
    int ret = vcmi_mcu_set_lock(fd, cycles);
    if (ret == VCMI_OK) {
        g_lockHeld = 1;
    }
    return ret;
}

void vcmi_mcu_release_held_lock(int fd)
{
    if (!IsLockBoard()) {
        return;
    }
    g_lockHeld = 0;
    vcmi_mcu_set_unlock(fd);
}

int vcmi_mcu_release_and_get_lock(int *fd)
{
    if (fd == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    vcmi_mcu_release_held_lock(*fd);
    *fd = -1;
    zentra_sleep_ms(kYieldMs);
    int ret = vcmi_mcu_hold_lock(fd, VCMI_MCU_LOCK_CYCLES);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call mcu_get_lock failed. err is %d.", ret);
        return VCMI_ERR_INTERNAL;
    }
    return VCMI_OK;
}

}  // extern "C"
