// Registered service threads and the agent's self-watch: the descriptor,
// memory and certificate monitors and the thread monitor that restarts a
// registered thread that ended.
#ifndef KEYAGENT_KA_MONITOR_H
#define KEYAGENT_KA_MONITOR_H

#include <pthread.h>
#include <stdint.h>

#include <openssl/asn1.h>

#include "keyagent/ka_state.h"

#ifdef __cplusplus
extern "C" {
#endif

enum KaThreadState {
    KA_THREAD_RUNNING = 0,
    KA_THREAD_STUCK = 2,
    KA_THREAD_ENDED = 3,
};

typedef void *(*KaThreadStart)(void *argBlock);
typedef int (*KaThreadExit)(void *exitArg);

// What a registered thread's start function receives (its address): the
// argument, then the handler that marks the record ended.
typedef struct {
    void *arg;
    KaThreadExit exitHandler;
    void *exitArg;
} ThreadArgBlock;

struct ThreadStatus {
    char name[64];
    pthread_t tid;       // 0 once the thread ended
    int32_t status;      // KaThreadState
    int32_t noRestart;   // non-zero: the thread monitor leaves it alone
    KaThreadStart start;
    ThreadArgBlock args;
    ThreadStatus *next;
};

typedef struct {
    uint64_t thresholdKb;
    uint64_t maxUsedKb;
    uint32_t *exceededFlag;  // set by the monitor, read by another thread: atomic access only
} MemMonitorParam;

extern MemMonitorParam g_memMonitorParam;

int StartFdMonitor(ThreadStatus **list, int32_t *limits);
int StartMemMonitor(ThreadStatus **list, uint64_t maxMemMb, uint32_t *exceededFlag);
int StartCertMonitor(ThreadStatus **list, CertMonitorParam *param);
int StartThreadMonitor(pthread_t *out, ThreadStatus **list);
void AppendThreadStatus(ThreadStatus **list, ThreadStatus *record);
int ThreadExitHandle(void *record);

void *MonitorFds(void *argBlock);
void *MemMonitorThread(void *argBlock);
void *MonitorCert(void *argBlock);
void *MonitorPrimaryThreadStatus(void *list);
int GetCertDaysLeft(int *days, const ASN1_TIME *time);

void SetFdMonExit(void);
void SetMemMonitorExit(void);
void SetCertMonExit(void);

// Starts a registered thread: a zeroed record named name, running start
// with arg, created detached and appended to list. Returns 0, 71 (no
// memory) or 1 (no thread; the record is freed).
int StartRegisteredThread(ThreadStatus **list, const char *name, KaThreadStart start, void *arg,
                          ThreadStatus **out);

// Asks every registered and monitor thread to stop: each of their waits
// ends and the thread leaves its function. Nothing is cancelled, so a
// thread never ends while it holds a lock, a file or a TLS object.
void AskThreadsToStop(void);

// True from AskThreadsToStop until a stop saw every thread end.
bool ThreadStopAsked(void);

// Asks the threads to stop, joins the thread monitor, then waits for every
// registered thread's exit handler to mark its record ended and frees the
// record. A thread that does not end within the bound keeps its record (it
// is leaked, never freed under a running thread) and the request stays
// raised for it; the result says whether every thread ended.
bool StopRegisteredThreads(pthread_t *threadMonitor, ThreadStatus **list);

// Inside a registered or monitor thread: waits us (shortened as the sleep
// seam's waits are) unless a stop is asked first. True when a stop was
// asked: the thread must leave.
bool WaitForStopUs(unsigned long long us);

enum KaWaitResult {
    KA_WAIT_READY = 0,    // fd has one of the events
    KA_WAIT_TIMEOUT = 1,  // timeoutMs ran out
    KA_WAIT_STOPPED = 2,  // a stop was asked
    KA_WAIT_FAILED = 3,   // the wait itself failed; errno says why
};

// Inside a registered or monitor thread: waits until fd has one of events,
// timeoutMs (-1: only a stop ends the wait) runs out or a stop is asked.
int WaitForFdOrStop(int fd, short events, int timeoutMs);

#ifdef __cplusplus
}

namespace keyagent {

// Marks the current registered thread ended when the thread leaves its
// function, whether it returns or is cancelled (the unwind runs this).
class RegisteredThreadExit {
public:
    explicit RegisteredThreadExit(ThreadArgBlock *block) : block_(block) {}
    ~RegisteredThreadExit()
    {
        if (block_ != nullptr && block_->exitHandler != nullptr) {
            block_->exitHandler(block_->exitArg);
        }
    }
    RegisteredThreadExit(const RegisteredThreadExit &) = delete;
    RegisteredThreadExit &operator=(const RegisteredThreadExit &) = delete;

private:
    ThreadArgBlock *block_;
};

}  // namespace keyagent
#endif

#endif
