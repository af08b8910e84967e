// Locks, condition variables, thread-local storage and semaphores of the OS
// layer: one platform primitive per function.
#include <pthread.h>
#include <semaphore.h>
#include <time.h>

#include <cerrno>
#include <cstdint>

#include "mm_result.h"
#include "portos.h"

using portos::ThreadResult;

namespace {

// A timespec's nanosecond part has to stay below this value.
constexpr long kNanosPerSecond = 1000000000L;
constexpr long kNanosPerMilli = 1000000L;

// Absolute monotonic time milliSecond ms from now. The nanoseconds carry into
// the seconds: the platform refuses a deadline with 1e9 or more nanoseconds.
int MonotonicDeadline(uint32_t milliSecond, timespec *deadline)
{
    if (clock_gettime(CLOCK_MONOTONIC, deadline) != 0) {
        return MM_FAILED;
    }
    deadline->tv_sec += static_cast<time_t>(milliSecond / 1000U);
    // 2750 ms adds 2 seconds above and 750000000 ns here. From a clock at 10 s and 400000000 ns
    // this gives 12 s and 1150000000 ns, which the carry below turns into 13 s and 150000000 ns.
    deadline->tv_nsec += static_cast<long>(milliSecond % 1000U) * kNanosPerMilli;
    // One carry is enough: both summands are below one second, so the sum stays below two.
    if (deadline->tv_nsec >= kNanosPerSecond) {
        deadline->tv_sec += 1;
        deadline->tv_nsec -= kNanosPerSecond;
    }
    return MM_OK;
}

// Serves both mmMutexInit and mmCondLockInit. The default attributes give a non-recursive lock, so
// a thread must not lock it again while holding it.
int MutexInit(pthread_mutex_t *mutex)
{
    return mutex == nullptr ? MM_INVALID_PARAM : ThreadResult(pthread_mutex_init(mutex, nullptr));
}

int MutexLock(pthread_mutex_t *mutex)
{
    return mutex == nullptr ? MM_INVALID_PARAM : ThreadResult(pthread_mutex_lock(mutex));
}

int MutexUnLock(pthread_mutex_t *mutex)
{
    return mutex == nullptr ? MM_INVALID_PARAM : ThreadResult(pthread_mutex_unlock(mutex));
}

int MutexDestroy(pthread_mutex_t *mutex)
{
    return mutex == nullptr ? MM_INVALID_PARAM : ThreadResult(pthread_mutex_destroy(mutex));
}

// op is any callable that takes the lock and returns a pthread error number. The null check lives
// here, so the exported functions only name their primitive.
template <typename Op>
int OnRWLock(mmRWLock_t *rwLock, Op op)
{
    return rwLock == nullptr ? MM_INVALID_PARAM : ThreadResult(op(rwLock));
}

template <typename Op>
int OnCond(mmCond *cond, Op op)
{
    return cond == nullptr ? MM_INVALID_PARAM : ThreadResult(op(cond));
}

// Semaphore calls return -1 and set errno themselves, hence SysResult: ThreadResult would
// overwrite the real reason in errno with -1.
template <typename Op>
int OnSem(mmSem_t *sem, Op op)
{
    if (sem == nullptr) {
        return MM_INVALID_PARAM;
    }
    return portos::SysResult(op(sem));
}

}  // namespace

extern "C" {

int32_t mmMutexInit(mmMutex_t *mutex) { return MutexInit(mutex); }
int32_t mmMutexLock(mmMutex_t *mutex) { return MutexLock(mutex); }
int32_t mmMutexTryLock(mmMutex_t *mutex)
{
    // A mutex that is already held gives MM_FAILED at once, with EBUSY in errno.
    return mutex == nullptr ? MM_INVALID_PARAM : ThreadResult(pthread_mutex_trylock(mutex));
}
int32_t mmMutexUnLock(mmMutex_t *mutex) { return MutexUnLock(mutex); }
int32_t mmMutexDestroy(mmMutex_t *mutex) { return MutexDestroy(mutex); }

int32_t mmCondLockInit(mmMutexFC *mutex) { return MutexInit(mutex); }
int32_t mmCondLock(mmMutexFC *mutex) { return MutexLock(mutex); }
int32_t mmCondUnLock(mmMutexFC *mutex) { return MutexUnLock(mutex); }
int32_t mmCondLockDestroy(mmMutexFC *mutex) { return MutexDestroy(mutex); }

int32_t mmRWLockInit(mmRWLock_t *rwLock)
{
    // The lambda supplies the attribute argument, which the one-argument op of OnRWLock has no
    // place for.
    return OnRWLock(rwLock, [](mmRWLock_t *l) { return pthread_rwlock_init(l, nullptr); });
}
int32_t mmRWLockRDLock(mmRWLock_t *rwLock) { return OnRWLock(rwLock, pthread_rwlock_rdlock); }
int32_t mmRWLockTryRDLock(mmRWLock_t *rwLock) { return OnRWLock(rwLock, pthread_rwlock_tryrdlock); }
int32_t mmRWLockWRLock(mmRWLock_t *rwLock) { return OnRWLock(rwLock, pthread_rwlock_wrlock); }
int32_t mmRWLockTryWRLock(mmRWLock_t *rwLock) { return OnRWLock(rwLock, pthread_rwlock_trywrlock); }
// Read and write holds end through the same primitive, which releases whichever one the calling
// thread has.
int32_t mmRDLockUnLock(mmRWLock_t *rwLock) { return OnRWLock(rwLock, pthread_rwlock_unlock); }
int32_t mmWRLockUnLock(mmRWLock_t *rwLock) { return OnRWLock(rwLock, pthread_rwlock_unlock); }
int32_t mmRWLockDestroy(mmRWLock_t *rwLock) { return OnRWLock(rwLock, pthread_rwlock_destroy); }

int32_t mmCondInit(mmCond *cond)
{
    if (cond == nullptr) {
        return MM_INVALID_PARAM;
    }
    // Timed waits must not stretch or shrink when someone sets the wall clock.
    pthread_condattr_t attr;
    if (ThreadResult(pthread_condattr_init(&attr)) != MM_OK) {
        return MM_FAILED;
    }
    // Has to be the clock MonotonicDeadline reads. Against the default wall clock, a monotonic
    // deadline would normally lie far in the past and each timed wait would end at once.
    int rc = ThreadResult(pthread_condattr_setclock(&attr, CLOCK_MONOTONIC));
    if (rc == MM_OK) {
        rc = ThreadResult(pthread_cond_init(cond, &attr));
    }
    // ThreadResult has put the failure reason into errno, and the cleanup call must not replace
    // it.
    int saved = errno;
    (void)pthread_condattr_destroy(&attr);
    errno = saved;
    return rc;
}

// The caller must hold the mutex. It is released during the wait and held again on return. Wakeups
// can be spurious, so the awaited condition is checked in a loop around this call.
int32_t mmCondWait(mmCond *cond, mmMutexFC *mutex)
{
    if (cond == nullptr || mutex == nullptr) {
        return MM_INVALID_PARAM;
    }
    return ThreadResult(pthread_cond_wait(cond, mutex));
}

// The time is relative and starts anew with each call, so a loop that retries after a spurious
// wakeup has to pass only what remains. The mutex is held again after a timeout as well.
int32_t mmCondTimedWait(mmCond *cond, mmMutexFC *mutex, uint32_t milliSecond)
{
    if (cond == nullptr || mutex == nullptr) {
        return MM_INVALID_PARAM;
    }
    timespec deadline{};
    if (MonotonicDeadline(milliSecond, &deadline) != MM_OK) {
        return MM_FAILED;
    }
    int rc = pthread_cond_timedwait(cond, mutex, &deadline);
    // A timeout is an expected outcome with its own code; it bypasses ThreadResult and leaves
    // errno alone.
    if (rc == ETIMEDOUT) {
        return MM_TIMEOUT;
    }
    return ThreadResult(rc);
}

// A notification with no thread waiting is not remembered, so the state it announces has to be
// changed under the mutex the waiters use.
int32_t mmCondNotify(mmCond *cond) { return OnCond(cond, pthread_cond_signal); }
int32_t mmCondNotifyAll(mmCond *cond) { return OnCond(cond, pthread_cond_broadcast); }
int32_t mmCondDestroy(mmCond *cond) { return OnCond(cond, pthread_cond_destroy); }

// A non-null destructor runs at thread exit for each thread whose value is not null.
int32_t mmTlsCreate(mmThreadKey *key, void (*destructor)(void *))
{
    if (key == nullptr) {
        return MM_INVALID_PARAM;
    }
    return ThreadResult(pthread_key_create(key, destructor));
}

// Null is refused, so a slot cannot be cleared this way.
int32_t mmTlsSet(mmThreadKey key, const void *value)
{
    if (value == nullptr) {
        return MM_INVALID_PARAM;
    }
    return ThreadResult(pthread_setspecific(key, value));
}

// Null means the calling thread has stored nothing under this key.
void *mmTlsGet(mmThreadKey key) { return pthread_getspecific(key); }

// Deleting a key runs no destructors; values that threads still hold have to be released by the
// caller.
int32_t mmTlsDelete(mmThreadKey key) { return ThreadResult(pthread_key_delete(key)); }

int32_t mmSemInit(mmSem_t *sem, uint32_t value)
{
    // The 0 limits the semaphore to threads of this process. value is captured because OnSem
    // passes only the semaphore.
    return OnSem(sem, [value](mmSem_t *s) { return sem_init(s, 0, value); });
}

// A signal handler can interrupt this wait; it then returns MM_FAILED with EINTR in errno, without
// having taken the semaphore. mmSemTimedWait retries in that case.
int32_t mmSemWait(mmSem_t *sem) { return OnSem(sem, sem_wait); }
int32_t mmSemPost(mmSem_t *sem) { return OnSem(sem, sem_post); }
int32_t mmSemDestroy(mmSem_t *sem) { return OnSem(sem, sem_destroy); }

// With 0 ms it takes the semaphore if one is available and otherwise reports MM_TIMEOUT.
int32_t mmSemTimedWait(mmSem_t *sem, int32_t milliSecond)
{
    if (sem == nullptr || milliSecond < 0) {
        return MM_INVALID_PARAM;
    }
    // One absolute monotonic deadline, so a signal that interrupts the wait
    // does not restart the time.
    timespec deadline{};
    if (MonotonicDeadline(static_cast<uint32_t>(milliSecond), &deadline) != MM_OK) {
        return MM_FAILED;
    }
    for (;;) {
        if (sem_clockwait(sem, CLOCK_MONOTONIC, &deadline) == 0) {
            return MM_OK;
        }
        if (errno == ETIMEDOUT) {
            return MM_TIMEOUT;
        }
        // Only EINTR goes round the loop again, with the same deadline; any other error ends the
        // wait and stays in errno.
        if (errno != EINTR) {
            return MM_FAILED;
        }
    }
}

}  // extern "C"
