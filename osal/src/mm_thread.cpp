// Threads of the OS layer: creation with attributes, join, priorities, names.
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "mm_result.h"
#include "portos.h"

using portos::ThreadResult;

namespace {

// Shared precondition of the creation functions, tested before any attribute is set up. The
// argument pulArg is not checked, only handed on to the thread function.
bool BadBlock(const mmThread *threadHandle, const mmUserBlock_t *funcBlock)
{
    return threadHandle == nullptr || funcBlock == nullptr || funcBlock->procFunc == nullptr;
}

// The block's function and argument go to the platform directly, so the
// block itself is not needed once the thread exists.
int StartThread(mmThread *threadHandle, const mmUserBlock_t *funcBlock, const pthread_attr_t *attr)
{
    // The pthread calls return an error number instead of setting errno, so their results pass
    // through ThreadResult before they are compared with MM_OK.
    return ThreadResult(pthread_create(threadHandle, attr, funcBlock->procFunc, funcBlock->pulArg));
}

// Scheduling part of an mmThreadAttr: explicit scheduling whenever a policy
// or a priority is asked for, then the policy before the priority, since the
// priority's valid range depends on the policy.
int LocalSetSchedAttr(pthread_attr_t *attr, const mmThreadAttr *threadAttr)
{
    if (threadAttr->policyFlag == 1 || threadAttr->priorityFlag == 1) {
        // New attributes start out inheriting the creator's scheduling; without this call the
        // policy and priority set below would be ignored when the thread is created.
        if (pthread_attr_setinheritsched(attr, PTHREAD_EXPLICIT_SCHED) != 0) {
            return MM_FAILED;
        }
    }
    // A flag counts only when it is exactly 1; with another value the field it guards is not read.
    if (threadAttr->policyFlag == 1) {
        int policy;
        switch (threadAttr->policy) {
        case MM_THREAD_SCHED_OTHER: policy = SCHED_OTHER; break;
        case MM_THREAD_SCHED_FIFO: policy = SCHED_FIFO; break;
        case MM_THREAD_SCHED_RR: policy = SCHED_RR; break;
        // An unknown policy leaves before the priority is looked at, and CreateWith then starts no
        // thread.
        default: return MM_INVALID_PARAM;
        }
        if (ThreadResult(pthread_attr_setschedpolicy(attr, policy)) != MM_OK) {
            return MM_FAILED;
        }
    }
    if (threadAttr->priorityFlag == 1) {
        if (threadAttr->priority < MM_THREAD_MIN_PRIORITY ||
            threadAttr->priority > MM_THREAD_MAX_PRIORITY) {
            return MM_INVALID_PARAM;
        }
        sched_param param{};
        param.sched_priority = threadAttr->priority;
        if (ThreadResult(pthread_attr_setschedparam(attr, &param)) != MM_OK) {
            return MM_FAILED;
        }
    }
    return MM_OK;
}

// Applies scheduling, then stack size, then detach state, and stops at the first error, so a bad
// stack size is reported only once the scheduling part has passed. Partly filled attributes are
// never used: CreateWith starts a thread only on MM_OK.
int LocalSetThreadAttr(pthread_attr_t *attr, const mmThreadAttr *threadAttr)
{
    int rc = LocalSetSchedAttr(attr, threadAttr);
    if (rc != MM_OK) {
        return rc;
    }
    if (threadAttr->stackFlag == 1) {
        // A size below the layer's minimum is a parameter error; one that passes here can still be
        // turned down by the system and then gives MM_FAILED.
        if (threadAttr->stackSize < MM_THREAD_MIN_STACK_SIZE) {
            return MM_INVALID_PARAM;
        }
        if (ThreadResult(pthread_attr_setstacksize(attr, threadAttr->stackSize)) != MM_OK) {
            return MM_FAILED;
        }
    }
    // A detached thread cannot be joined, so its handle must not be given to mmJoinTask.
    if (threadAttr->detachFlag == 1) {
        if (ThreadResult(pthread_attr_setdetachstate(attr, PTHREAD_CREATE_DETACHED)) != MM_OK) {
            return MM_FAILED;
        }
    }
    return MM_OK;
}

// Creates the thread with attributes a setter filled in; the attributes are
// destroyed on every path.
template <typename Setter>
int CreateWith(mmThread *threadHandle, const mmUserBlock_t *funcBlock, Setter setter)
{
    pthread_attr_t attr;
    if (ThreadResult(pthread_attr_init(&attr)) != MM_OK) {
        return MM_FAILED;
    }
    // The setter's code reaches the caller unchanged, which keeps a bad value (MM_INVALID_PARAM)
    // apart from a refused system call (MM_FAILED).
    int rc = setter(&attr);
    if (rc == MM_OK) {
        rc = StartThread(threadHandle, funcBlock, &attr);
    }
    // Destroying the attributes may change errno, so the value left by the setter or the creation
    // is put back for the caller.
    int saved = errno;
    (void)pthread_attr_destroy(&attr);
    errno = saved;
    return rc;
}

}  // namespace

extern "C" {

int32_t mmCreateTask(mmThread *threadHandle, const mmUserBlock_t *funcBlock)
{
    if (BadBlock(threadHandle, funcBlock)) {
        return MM_INVALID_PARAM;
    }
    // Null attributes mean the platform defaults. The thread is joinable, so its resources are
    // held until mmJoinTask collects it.
    return StartThread(threadHandle, funcBlock, nullptr);
}

int32_t mmCreateTaskWithDetach(mmThread *threadHandle, const mmUserBlock_t *funcBlock)
{
    if (BadBlock(threadHandle, funcBlock)) {
        return MM_INVALID_PARAM;
    }
    return CreateWith(threadHandle, funcBlock, [](pthread_attr_t *attr) {
        return ThreadResult(pthread_attr_setdetachstate(attr, PTHREAD_CREATE_DETACHED));
    });
}

int32_t mmCreateTaskWithAttr(mmThread *threadHandle, const mmUserBlock_t *funcBlock)
{
    if (BadBlock(threadHandle, funcBlock)) {
        return MM_INVALID_PARAM;
    }
    // Real-time threads are for the superuser only, whatever the effective
    // id or capabilities a caller may have been given.
    if (getuid() != 0) {
        // No system call has failed at this point, so errno has to be set by hand.
        errno = EPERM;
        return MM_FAILED;
    }
    return CreateWith(threadHandle, funcBlock, [](pthread_attr_t *attr) {
        // Both flags are raised, so LocalSetSchedAttr selects explicit scheduling, round robin and
        // the lowest priority the layer accepts. Stack size and detach state keep their defaults.
        mmThreadAttr rr{};
        rr.policyFlag = 1;
        rr.policy = MM_THREAD_SCHED_RR;
        rr.priorityFlag = 1;
        rr.priority = MM_THREAD_MIN_PRIORITY;
        return LocalSetSchedAttr(attr, &rr);
    });
}

int32_t mmCreateTaskWithThreadAttr(mmThread *threadHandle, const mmUserBlock_t *funcBlock,
                                   const mmThreadAttr *threadAttr)
{
    if (BadBlock(threadHandle, funcBlock) || threadAttr == nullptr) {
        return MM_INVALID_PARAM;
    }
    // The lambda holds only the pointer but runs before CreateWith returns, so threadAttr need not
    // outlive this call.
    return CreateWith(threadHandle, funcBlock,
                      [threadAttr](pthread_attr_t *attr) { return LocalSetThreadAttr(attr, threadAttr); });
}

int32_t mmJoinTask(mmThread *threadHandle)
{
    if (threadHandle == nullptr) {
        return MM_INVALID_PARAM;
    }
    // Blocks until the thread ends and discards its return value. A thread may be joined only
    // once.
    return ThreadResult(pthread_join(*threadHandle, nullptr));
}

int32_t mmGetThreadPrio(mmThread *threadHandle)
{
    if (threadHandle == nullptr) {
        return MM_INVALID_PARAM;
    }
    int policy = 0;
    sched_param param{};
    if (ThreadResult(pthread_getschedparam(*threadHandle, &policy, &param)) != MM_OK) {
        return MM_FAILED;
    }
    // A thread under the default time-sharing policy reports 0 here; the policy itself is read but
    // not passed on.
    return param.sched_priority;
}

int32_t mmSetThreadPrio(mmThread *threadHandle, int32_t priority)
{
    if (threadHandle == nullptr || priority < MM_THREAD_MIN_PRIORITY ||
        priority > MM_THREAD_MAX_PRIORITY) {
        return MM_INVALID_PARAM;
    }
    sched_param param{};
    param.sched_priority = priority;
    // Moves the thread to round robin as well, whatever policy it ran under before.
    return ThreadResult(pthread_setschedparam(*threadHandle, SCHED_RR, &param));
}

int32_t mmGetProcessPrio(pid_t pid)
{
    if (pid < 0) {
        return MM_PROCESS_PRIO_ERROR;
    }
    // -1 is also a valid nice value: only errno tells a failure apart.
    errno = 0;
    int prio = getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
    // A result of -1 with errno still 0 is a real priority and is returned as such; with errno
    // set, for example to ESRCH for an unknown pid, it becomes MM_PROCESS_PRIO_ERROR.
    if (prio == -1 && errno != 0) {
        return MM_PROCESS_PRIO_ERROR;
    }
    return prio;
}

int32_t mmSetProcessPrio(pid_t pid, int32_t processPrio)
{
    // Pid 0 is accepted and means the calling process. Both ends of the nice range are valid: -20
    // is the most favoured, 19 the least.
    if (pid < 0 || processPrio < -20 || processPrio > 19) {
        return MM_INVALID_PARAM;
    }
    return setpriority(PRIO_PROCESS, static_cast<id_t>(pid), processPrio);
}

int32_t mmSetThreadName(mmThread *threadHandle, const char *name)
{
    if (threadHandle == nullptr || name == nullptr) {
        return MM_INVALID_PARAM;
    }
    // Linux keeps 15 characters and a terminator. A longer name is refused here, whereas the prctl
    // call in mmSetCurrentThreadName cuts it and succeeds.
    return ThreadResult(pthread_setname_np(*threadHandle, name));
}

int32_t mmGetThreadName(mmThread *threadHandle, char *name, int32_t size)
{
    if (threadHandle == nullptr || name == nullptr || size < MM_THREAD_NAME_SIZE) {
        return MM_INVALID_PARAM;
    }
    return ThreadResult(pthread_getname_np(*threadHandle, name, static_cast<size_t>(size)));
}

int32_t mmSetCurrentThreadName(const char *name)
{
    if (name == nullptr) {
        return MM_INVALID_PARAM;
    }
    return prctl(PR_SET_NAME, name) == 0 ? MM_OK : MM_FAILED;
}

int32_t mmGetCurrentThreadName(char *name, int32_t size)
{
    if (name == nullptr || size < MM_THREAD_NAME_SIZE) {
        return MM_INVALID_PARAM;
    }
    // prctl is told no buffer length and may write 16 bytes, so the size has to be checked
    // beforehand.
    return prctl(PR_GET_NAME, name) == 0 ? MM_OK : MM_FAILED;
}

}  // extern "C"
