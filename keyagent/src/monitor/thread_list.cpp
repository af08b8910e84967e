// Registered threads: their records, start, restart by the thread monitor
// and stop. One mutex guards every record's tid and status, so a record is
// never freed while its thread might still write to it. A stop is asked,
// never forced: every wait of these threads also waits on one stop event,
// so each thread leaves its function the ordinary way.
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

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

// The stop event: readable from AskThreadsToStop until a stop saw every
// thread end. Made once, before the first thread starts, and kept for the
// process's life, so no thread ever waits on a closed descriptor.
int StopEventFd()
{
    static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd;
}

bool StopEventReady()
{
    if (StopEventFd() < 0) {
        LogMsg(KA_LOG_ERROR, "Create the thread stop event failed, errno = %d.", errno);
        return false;
    }
    return true;
}

void ClearStopRequest()
{
    uint64_t count = 0;
    (void)read(StopEventFd(), &count, sizeof(count));
}

// A failed poll (no memory for its table) must not make a waiting loop
// spin: such a wait rests a short while and counts as time passed.
constexpr int kFailedWaitRestMs = 100;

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

// Joins tid unless it is still running after wait; a thread left running
// stays joinable and is not waited for again.
bool JoinWithin(pthread_t tid, std::chrono::seconds wait)
{
    struct timespec deadline {};
    if (clock_gettime(CLOCK_REALTIME, &deadline) != 0) {
        return false;
    }
    deadline.tv_sec += static_cast<time_t>(wait.count());
    return pthread_timedjoin_np(tid, nullptr, &deadline) == 0;
}

}  // namespace

extern "C" {

void AskThreadsToStop(void)
{
    int fd = StopEventFd();
    if (fd < 0) {
        return;
    }
    uint64_t one = 1;
    // The counter only needs to be non-zero; one already at its top
    // (EAGAIN) is raised as well.
    (void)write(fd, &one, sizeof(one));
}

bool ThreadStopAsked(void)
{
    struct pollfd p = {StopEventFd(), POLLIN, 0};
    return p.fd >= 0 && poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

int WaitForFdOrStop(int fd, short events, int timeoutMs)
{
    struct pollfd p[2] = {{StopEventFd(), POLLIN, 0}, {fd, events, 0}};
    int n = poll(p, 2, timeoutMs);
    if (n < 0) {
        return KA_WAIT_FAILED;
    }
    if ((p[0].revents & POLLIN) != 0) {
        return KA_WAIT_STOPPED;
    }
    // An error or hang-up on fd is for the caller's next call to report.
    return n == 0 ? KA_WAIT_TIMEOUT : KA_WAIT_READY;
}

bool WaitForStopUs(unsigned long long us)
{
    using Clock = std::chrono::steady_clock;
    const unsigned long long totalUs = zentra_scaled_us(us);
    const Clock::time_point start = Clock::now();
    for (;;) {
        auto passed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
        unsigned long long leftUs = passed < 0 ? totalUs : totalUs - std::min<unsigned long long>(totalUs, passed);
        // Whole milliseconds, rounded up so a short wait is not a busy one.
        unsigned long long leftMs = leftUs / 1000 + (leftUs % 1000 != 0 ? 1 : 0);
        int timeoutMs = static_cast<int>(std::min<unsigned long long>(leftMs, INT_MAX));
        struct pollfd p = {StopEventFd(), POLLIN, 0};
        int n = poll(&p, 1, timeoutMs);
        if (n > 0) {
            return true;
        }
        if (n < 0 && errno != EINTR) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, kFailedWaitRestMs)));
        }
        if (leftMs == 0) {
            return false;
        }
    }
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
    // Notified under the lock: once the stop sees the record ended it may
    // free it and the process may exit, so the thread touches nothing after
    // it lets go of the lock.
    std::lock_guard<std::mutex> lock(g_listMutex);
    r->tid = 0;
    r->status = KA_THREAD_ENDED;
    g_listEnded.notify_all();
    return 0;
}

int StartRegisteredThread(ThreadStatus **list, const char *name, KaThreadStart start, void *arg, ThreadStatus **out)
{
    if (!StopEventReady()) {
        errno = EMFILE;
        return 1;
    }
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
    auto **head = static_cast<ThreadStatus **>(list);
    while (!WaitForStopUs(kThreadMonitorPeriodUs)) {
        RestartEndedThreads(head);
    }
    return nullptr;
}

int StartThreadMonitor(pthread_t *out, ThreadStatus **list)
{
    if (out == nullptr || list == nullptr || !StopEventReady()) {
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
    AskThreadsToStop();
    if (threadMonitor != nullptr && *threadMonitor != 0) {
        if (JoinWithin(*threadMonitor, kStopWait)) {
            *threadMonitor = 0;
        } else {
            LogMsg(KA_LOG_ERROR, "Thread ThreadMonitor did not stop.");
            allEnded = false;
        }
    }
    if (list == nullptr) {
        if (allEnded) {
            ClearStopRequest();
        }
        return allEnded;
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
    // A thread that did not end still finds the request when it wakes.
    if (allEnded) {
        ClearStopRequest();
    }
    return allEnded;
}

}  // extern "C"
