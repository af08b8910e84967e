/* OS layer: threads, locks, condition variables, thread-local storage and semaphores. */
#ifndef MM_THREAD_H
#define MM_THREAD_H

#include <pthread.h>
#include <semaphore.h>
#include <sys/types.h>

#include "mm_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef pthread_t mmThread;
typedef pthread_mutex_t mmMutex_t;
/* The mutex paired with an mmCond. */
typedef pthread_mutex_t mmMutexFC;
/* Timed waits measure against the monotonic clock (see mmCondInit). */
typedef pthread_cond_t mmCond;
typedef pthread_rwlock_t mmRWLock_t;
/* Process-private. */
typedef sem_t mmSem_t;
typedef pthread_key_t mmThreadKey;

typedef void *(*userProcFunc)(void *pulArg);

/* The work item of a thread or a timer. */
typedef struct {
    userProcFunc procFunc;
    void *pulArg;
} mmUserBlock_t;

/* Scheduling policies of mmThreadAttr.policy. */
#define MM_THREAD_SCHED_OTHER 0
#define MM_THREAD_SCHED_FIFO 1
#define MM_THREAD_SCHED_RR 2

/*
 * A setting takes effect only when the flag beside it is 1; any other flag
 * value keeps the system default.
 */
typedef struct {
    int32_t detachFlag;
    int32_t priorityFlag;
    int32_t priority;    /* 1..99 */
    int32_t policyFlag;
    int32_t policy;      /* MM_THREAD_SCHED_* */
    int32_t stackFlag;
    uint32_t stackSize;  /* at least MM_THREAD_MIN_STACK_SIZE */
} mmThreadAttr;

#define MM_THREAD_MIN_PRIORITY 1
#define MM_THREAD_MAX_PRIORITY 99
#define MM_THREAD_MIN_STACK_SIZE 0x20000u
/* Thread names hold at most 15 characters plus the terminator. */
#define MM_THREAD_NAME_SIZE 16
/* mmGetProcessPrio when the nice value can not be read. */
#define MM_PROCESS_PRIO_ERROR 0x7FFFFFFF

/* Errors and ids. */

/* The calling thread's errno. */
int mmGetErrorCode(void);
pid_t mmGetPid(void);
/* The kernel id of the calling thread, or -1. */
pid_t mmGetTid(void);
int32_t mmGetPidHandle(pid_t *pid);

/* Threads. The block is not kept: it may be freed once the call returned. */

int32_t mmCreateTask(mmThread *threadHandle, const mmUserBlock_t *funcBlock);
int32_t mmCreateTaskWithDetach(mmThread *threadHandle, const mmUserBlock_t *funcBlock);
/* Round-robin at priority 1; only for a real user id of 0, -1 otherwise. */
int32_t mmCreateTaskWithAttr(mmThread *threadHandle, const mmUserBlock_t *funcBlock);
int32_t mmCreateTaskWithThreadAttr(mmThread *threadHandle, const mmUserBlock_t *funcBlock,
                                   const mmThreadAttr *threadAttr);
int32_t mmJoinTask(mmThread *threadHandle);

/* The thread's scheduling priority, or -1 / -2. */
int32_t mmGetThreadPrio(mmThread *threadHandle);
/* Switches the thread to round-robin at that priority (1..99). */
int32_t mmSetThreadPrio(mmThread *threadHandle, int32_t priority);
/* The nice value, or MM_PROCESS_PRIO_ERROR (-1 is a valid nice value). */
int32_t mmGetProcessPrio(pid_t pid);
int32_t mmSetProcessPrio(pid_t pid, int32_t processPrio);

/* A name of more than 15 characters is refused (-1). */
int32_t mmSetThreadName(mmThread *threadHandle, const char *name);
int32_t mmGetThreadName(mmThread *threadHandle, char *name, int32_t size);
/* Keeps the first 15 characters of a longer name. */
int32_t mmSetCurrentThreadName(const char *name);
int32_t mmGetCurrentThreadName(char *name, int32_t size);

/* Mutexes; a busy mmMutexTryLock gives -1. */

int32_t mmMutexInit(mmMutex_t *mutex);
int32_t mmMutexLock(mmMutex_t *mutex);
int32_t mmMutexTryLock(mmMutex_t *mutex);
int32_t mmMutexUnLock(mmMutex_t *mutex);
int32_t mmMutexDestroy(mmMutex_t *mutex);

int32_t mmCondLockInit(mmMutexFC *mutex);
int32_t mmCondLock(mmMutexFC *mutex);
int32_t mmCondUnLock(mmMutexFC *mutex);
int32_t mmCondLockDestroy(mmMutexFC *mutex);

/* Reader-writer locks; either unlock name releases the lock. */

int32_t mmRWLockInit(mmRWLock_t *rwLock);
int32_t mmRWLockRDLock(mmRWLock_t *rwLock);
int32_t mmRWLockTryRDLock(mmRWLock_t *rwLock);
int32_t mmRWLockWRLock(mmRWLock_t *rwLock);
int32_t mmRWLockTryWRLock(mmRWLock_t *rwLock);
int32_t mmRDLockUnLock(mmRWLock_t *rwLock);
int32_t mmWRLockUnLock(mmRWLock_t *rwLock);
int32_t mmRWLockDestroy(mmRWLock_t *rwLock);

/* Condition variables. */

int32_t mmCondInit(mmCond *cond);
int32_t mmCondWait(mmCond *cond, mmMutexFC *mutex);
/* 0 when woken, MM_TIMEOUT when the time ran out, -1 on any other failure. */
int32_t mmCondTimedWait(mmCond *cond, mmMutexFC *mutex, uint32_t milliSecond);
int32_t mmCondNotify(mmCond *cond);
int32_t mmCondNotifyAll(mmCond *cond);
int32_t mmCondDestroy(mmCond *cond);

/* Thread-local storage; a key can not be set to null through the layer. */

int32_t mmTlsCreate(mmThreadKey *key, void (*destructor)(void *));
int32_t mmTlsSet(mmThreadKey key, const void *value);
void *mmTlsGet(mmThreadKey key);
int32_t mmTlsDelete(mmThreadKey key);

/* Semaphores. */

int32_t mmSemInit(mmSem_t *sem, uint32_t value);
int32_t mmSemWait(mmSem_t *sem);
int32_t mmSemPost(mmSem_t *sem);
int32_t mmSemDestroy(mmSem_t *sem);
/* 0 once taken; MM_TIMEOUT when the time ran out without taking it. */
int32_t mmSemTimedWait(mmSem_t *sem, int32_t milliSecond);

#ifdef __cplusplus
}
#endif

#endif /* MM_THREAD_H */
