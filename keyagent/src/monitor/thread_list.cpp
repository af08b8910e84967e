// Registered threads: their records, start, restart by the thread monitor
// and stop. One mutex guards every record's tid and status, so a record is
// never freed or cancelled while its thread might still write to it.
#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "boundsafe.h"
#include "keyagent/ka_log.h"
#include "keyagent/ka_monitor.h"
#include "seam/sleep.h"

namespace {

constexpr unsigned long long kThreadMonitorPeriodUs = 10ULL * 1000 * 1000;
// How long a stop waits for one cancelled thread to run its clean-up.
constexpr auto kStopWait = std::chrono::seconds(5);

std::mutex g_listMutex;              // guards tid and status of every record
std::condition_variable g_listEnded;  // a record was marked ended

// Creates the record's thread detached (so nobody detaches it twice) with
// the record's argument block. Caller holds g_listMutex.
int CreateRecordThread(ThreadStatus *record)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        return EAGAIN;
    }
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid{};
    int err = pthread_create(&tid, &attr, record->start, &record->args);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        return err;
    }
    record->tid = tid;
    record->status = KA_THREAD_RUNNING;
    int nameErr = pthread_setname_np(tid, record->name);
    if (nameErr != 0) {
        LogMsg(KA_LOG_WARN, "Set thread %lu name failed, ret = %d.", static_cast<unsigned long>(tid), nameErr);
    }
    return 0;
}

void RestartEndedThreads(ThreadStatus **list)
{
    std::lock_guard<std::mutex> lock(g_listMutex);
    for (ThreadStatus *r = *list; r != nullptr; r = r->next) {
        if (r->noRestart != 0 || (r->status != KA_THREAD_STUCK && r->status != KA_THREAD_ENDED)) {
            continue;
        }
        LogMsg(KA_LOG_WARN, "Primary thread %s is stuck or exit, the thread should be restarted.", r->name);
        int err = CreateRecordThread(r);
        if (err != 0) {
            LogMsg(KA_LOG_ERROR, "Create thread %s failed, errno = %d.", r->name, err);
            r->status = KA_THREAD_ENDED;
        }
    }
}

}  // namespace

extern "C" {

void CancellableSleepUs(unsigned long long us)
{
    int old = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &old);
    pthread_testcancel();
    zentra_sleep_us(us);
    pthread_testcancel();
    pthread_setcancelstate(old, nullptr);
}

void AppendThreadStatus(ThreadStatus **list, ThreadStatus *record)
{
    if (list == nullptr || record == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(g_listMutex);
    ThreadStatus **tail = list;
    while (*tail != nullptr) {
        tail = &(*tail)->next;
    }
    record->next = nullptr;
    *tail = record;
}

int ThreadExitHandle(void *record)
{
    auto *r = static_cast<ThreadStatus *>(record);
    if (r == nullptr) {
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(g_listMutex);
        r->tid = 0;
        r->status = KA_THREAD_ENDED;
    }
    g_listEnded.notify_all();
    return 0;
}

int StartRegisteredThread(ThreadStatus **list, const char *name, KaThreadStart start, void *arg, ThreadStatus **out)
{
    auto *record = static_cast<ThreadStatus *>(calloc(1, sizeof(ThreadStatus)));
    if (record == nullptr) {
        return KA_ERR_ALLOC;
    }
    if (strcpy_s(record->name, sizeof(record->name), name) != 0) {
        free(record);
        return KA_ERR_STRCPY;
    }
    record->start = start;
    record->args = ThreadArgBlock{arg, ThreadExitHandle, record};
    int err = 0;
    {
        // Appended before the thread runs, under the lock its exit handler
        // takes, so an early end is seen by the thread monitor.
        std::lock_guard<std::mutex> lock(g_listMutex);
        err = CreateRecordThread(record);
        if (err == 0 && list != nullptr) {
            ThreadStatus **tail = list;
            while (*tail != nullptr) {
                tail = &(*tail)->next;
            }
            *tail = record;
        }
    }
    if (err != 0) {
        errno = err;
        free(record);
        return 1;
    }
    if (out != nullptr) {
        *out = record;
    }
    return 0;
}

void *MonitorPrimaryThreadStatus(void *list)
{
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    auto **head = static_cast<ThreadStatus **>(list);
    for (;;) {
        CancellableSleepUs(kThreadMonitorPeriodUs);
        RestartEndedThreads(head);
    }
    return nullptr;
}

int StartThreadMonitor(pthread_t *out, ThreadStatus **list)
{
    if (out == nullptr || list == nullptr) {
        return 1;
    }
    // Joinable: the stop waits for it, so no restart is in flight once the
    // registered threads are cancelled.
    int err = pthread_create(out, nullptr, MonitorPrimaryThreadStatus, list);
    if (err != 0) {
        LogMsg(KA_LOG_ERROR, "Create thread failed, errno = %d.", err);
        *out = 0;
        return 1;
    }
    err = pthread_setname_np(*out, "ThreadMonitor");
    if (err != 0) {
        LogMsg(KA_LOG_ERROR, "Set thread name failed, errno = %d.", err);
        return 1;
    }
    return 0;
}

bool StopRegisteredThreads(pthread_t *threadMonitor, ThreadStatus **list)
{
    bool allEnded = true;
    if (threadMonitor != nullptr && *threadMonitor != 0) {
        pthread_cancel(*threadMonitor);
        pthread_join(*threadMonitor, nullptr);
        *threadMonitor = 0;
    }
    if (list == nullptr) {
        return true;
    }
    ThreadStatus *r = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_listMutex);
        r = *list;
        *list = nullptr;
    }
    while (r != nullptr) {
        ThreadStatus *next = r->next;
        std::unique_lock<std::mutex> lock(g_listMutex);
        if (r->tid != 0 && r->status == KA_THREAD_RUNNING) {
            pthread_cancel(r->tid);
        }
        bool ended = g_listEnded.wait_for(lock, kStopWait, [r] { return r->tid == 0; });
        lock.unlock();
        if (ended) {
            free(r);
        } else {
            LogMsg(KA_LOG_ERROR, "Thread %s did not stop.", r->name);
            allEnded = false;
        }
        r = next;
    }
    return allEnded;
}

}  // extern "C"
