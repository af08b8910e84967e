// The lock that keeps one process's SMBus request and reply to the MCU
// together: an fcntl write lock on the whole of /run/mcu_lock_flag. Only the
// boards whose MCU other processes reach over the same bus use it.
#include "seam/sleep.h"
#include "vcmi_device.h"
#include "core/vcmi_internal.h"
#include "vcmi_mcu.h"

namespace {

constexpr unsigned int kYieldMs = 10;

// Set while a long operation holds the lock across frames: the per-frame
// lock and unlock calls then leave it alone.
unsigned char g_lockHeld = 0;

bool IsLockBoard()
{
    return vcmi_is_station_board() || vcmi_is_b750_r6_board();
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
    switch (VcmiLockFile("/run/mcu_lock_flag", cycles, fd)) {
        case VcmiLockResult::Taken:
            return VCMI_OK;
        case VcmiLockResult::OpenFailed:
            VCMI_LOG_ERR("mcu_get_lock:open file %s failed! ", "/run/mcu_lock_flag");
            return VCMI_ERR_OPEN_FILE;
        case VcmiLockResult::Busy:
            break;
    }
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
    VcmiUnlockFile(fd);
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
