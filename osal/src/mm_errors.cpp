// Error and id functions of the OS layer.
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "portos.h"

extern "C" {

int mmGetErrorCode(void) { return errno; }

pid_t mmGetPid(void) { return getpid(); }

pid_t mmGetTid(void)
{
    // gettid(2) through syscall: the C library wrapper is missing on older systems.
    long tid = syscall(SYS_gettid);
    return tid < 0 ? -1 : static_cast<pid_t>(tid);
}

int32_t mmGetPidHandle(pid_t *pid)
{
    if (pid == nullptr) {
        return MM_INVALID_PARAM;
    }
    *pid = getpid();
    return MM_OK;
}

}  // extern "C"
