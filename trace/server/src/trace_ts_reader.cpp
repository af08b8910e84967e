// One reader thread per served device pulls the task scheduler's trace
// records from the driver's log channel and queues them on host sessions.
#include <atomic>
#include <cstring>
#include <new>

#include "boundsafe.h"
#include "mm_thread.h"
#include "seam/sleep.h"
#include "trace_log.h"
#include "trace_msg.h"
#include "trace_receivers.h"
#include "trace_session.h"
#include "trace_time.h"
#include "zdiag_list.h"
#include "zdiag_utils.h"
#include "zentra_hal.h"

namespace {

// Also the largest length KtraceDataProcess accepts.
constexpr uint32_t kRecordBufSize = 0x80000;
constexpr uint32_t kInfoHeadSize = 32;
constexpr int kReadWaitMs = 500;
constexpr int kTraceChannelTs = 1;
constexpr int kNotReady = -2;
// Ends the reader thread for good, whereas kNotReady only leads to another read.
constexpr int kNoChannel = -5;
// Ten tries, each followed by a second's sleep, allow about ten seconds before the fallback.
constexpr int kPhyIdTries = 10;
constexpr unsigned int kPhyIdRetryMs = 1000;
constexpr uint8_t kEndFlagLast = 2;

// The head in front of each record: 4 + 4 + 1 + 23 bytes make 32 without padding, which the
// assertion below keeps true.
struct TraceInfoHead {
    uint32_t pid;
    uint32_t logSize;
    uint8_t endFlag;
    uint8_t reserve[23];
};
static_assert(sizeof(TraceInfoHead) == kInfoHeadSize);

// One per reader, owned by g_ktraceTsThread. The thread holds a pointer to it, so it may be freed
// only after the join.
struct ThreadInfo {
    mmThread tid;
    // Set once the thread exists; without it tid must not be joined.
    bool started;
    uint32_t devId;
    std::atomic<int32_t> status;  // 1 while the thread shall run
};

ThreadInfo **g_ktraceTsThread = nullptr;
uint32_t g_devNum = 0;
// Initialised by each successful start and destroyed by each stop, so it is usable only in
// between.
ZdiagLock g_ktraceTsLock;
std::atomic<int32_t> g_ktraceTsStatus{0};

// May block for about ten seconds, which is why it runs on the reader's own thread and not during
// start. Falling back to the local id affects only the event name and log text, not which session
// gets the record.
uint32_t KtraceGetPhysicalDeviceID(uint32_t localId)
{
    int ret = 0;
    for (int i = 0; i < kPhyIdTries; i++) {
        unsigned int phy = 0;
        ret = drvGetDevIDByLocalDevID(localId, &phy);
        if (ret == 0) {
            return phy;
        }
        zentra_sleep_ms(kPhyIdRetryMs);
    }
    TRACE_LOGW("get physical device-id by local device-id=%u, result=%d", localId, ret);
    return localId;
}

// Gives all records of one series the same time by keeping the stamp in the session. Flag 0 makes
// a new stamp, flag 1 reuses it, and flag 2 reuses it and then clears it. A record that finds no
// stamp gets a new one whatever its flag. The caller holds the session lock, which protects the
// shared stamp.
TraStatus KtraceGetEventTime(SessionNode *session, uint8_t endFlag, char *time, uint32_t len)
{
    if (session->eventTime[0] == '\0' || endFlag == 0) {
        TraStatus ret = TimestampToFileStr(GetRealTime(), session->eventTime, sizeof session->eventTime);
        if (ret != 0) {
            TRACE_LOGE("get timestamp failed, ret = %d.", ret);
            return -1;
        }
    }
    int ret = strncpy_s(time, len, session->eventTime, sizeof session->eventTime - 1);
    if (ret != 0) {
        TRACE_LOGE("strncpy timestamp failed, err = %d, strerr = %s", ret, strerror(ZdiagGetErrorCode()));
        return -1;
    }
    // Cleared only after the copy above, so the last record still carries its series' time.
    if (endFlag == kEndFlagLast) {
        session->eventTime[0] = '\0';
    }
    return 0;
}

// Under the session lock: the record's session, its series stamp, the push.
TraStatus KtracePushDataToNode(const TraceInfoHead &head, TraceEventMsg *event)
{
    SessionNode *session = TraceServerGetSessionNode(static_cast<int32_t>(head.pid), event->devId);
    if (session == nullptr) {
        TRACE_LOGW("no session node is valid, pid = %u.", head.pid);
        return -1;
    }
    TraStatus ret = KtraceGetEventTime(session, head.endFlag, event->eventTime, sizeof event->eventTime);
    if (ret != 0) {
        TRACE_LOGE("get event time failed, ret = %d, pid = %u.", ret, head.pid);
        return -1;
    }
    // The length counts head and payload, not the extra byte KtraceDataProcess allocates. On
    // failure the event stays with the caller.
    ret = TraceTsPushNode(session, static_cast<int8_t>(head.endFlag), event, kTraceEventHeadSize + event->bufLen);
    if (ret != 0) {
        TRACE_LOGE("push node failed, ret = %d, pid = %u.", ret, head.pid);
        return -1;
    }
    return 0;
}

// Body of one reader: it looks up the physical id, then reads until its status is cleared or the
// channel turns out not to exist.
void *KtraceTsThread(void *arg)
{
    auto *info = static_cast<ThreadInfo *>(arg);
    if (info == nullptr) {
        TRACE_LOG_NULL("arg");
        return nullptr;
    }
    const uint32_t phyId = KtraceGetPhysicalDeviceID(info->devId);
    TRACE_RUN_LOGI("ktrace ts thread start, local device id = %u, physical device id = %u.", info->devId, phyId);
    if (mmSetCurrentThreadName("TraceServerRecv") != 0) {
        TRACE_LOGW("can not set thread name(TraceServerRecv) but continue.");
    }
    auto *buffer = static_cast<char *>(ZdiagMalloc(kRecordBufSize));
    if (buffer == nullptr) {
        TRACE_LOGE("trace info malloc failed, strerr=%s.", strerror(ZdiagGetErrorCode()));
        return nullptr;
    }
    // The status is seen only between reads, so a stop can take as long as the read wait, plus any
    // record in progress.
    while (info->status.load() == 1) {
        (void)memset_s(buffer, kRecordBufSize, 0, kRecordBufSize);
        // Passes the buffer's capacity in and carries the record's length out, so it must be reset
        // before each read.
        unsigned int length = kRecordBufSize;
        int ret = log_read_by_type(static_cast<int>(info->devId), buffer, &length, kReadWaitMs, kTraceChannelTs);
        // The thread ends early here, but its ThreadInfo stays in the table and is joined and
        // freed like the others.
        if (ret == kNoChannel) {
            TRACE_RUN_LOGI("trace server not support.");
            break;
        }
        if (ret == kNotReady) {
            continue;
        }
        // The pause keeps a lasting failure from spinning the loop and flooding the log.
        if (ret != 0) {
            TRACE_LOGW("log read by type failed, ret = %d, strerr=%s.", ret, strerror(ZdiagGetErrorCode()));
            zentra_sleep_ms(kReadWaitMs);
            continue;
        }
        KtraceDataProcess(buffer, length, info->devId, phyId);
    }
    ZdiagFree(buffer);
    return nullptr;
}

// Starts the reader for one slot. On failure the caller must run StopReaders, which frees what was
// stored there.
TraStatus KtraceTsRecvThread(uint32_t index, uint32_t devId)
{
    auto *info = new (std::nothrow) ThreadInfo{};
    if (info == nullptr) {
        TRACE_LOGE("malloc ktrace ts thread failed, device id = %u.", devId);
        return -1;
    }
    // Status and device id are set before the thread starts, since it reads both.
    info->status.store(1);
    info->devId = devId;
    // Stored before the creation, so a failed one still leaves the struct where StopReaders finds
    // it; started is false then and the join is skipped.
    g_ktraceTsThread[index] = info;
    mmUserBlock_t block{KtraceTsThread, info};
    mmThreadAttr attr{};
    attr.stackSize = 0x20000;  // its flag stays off: the default stack
    if (mmCreateTaskWithThreadAttr(&info->tid, &block, &attr) != 0) {
        TRACE_LOGE("create task failed, strerr=%s.", strerror(ZdiagGetErrorCode()));
        return -1;
    }
    info->started = true;
    return 0;
}

// Stops and frees every reader; g_ktraceTsLock is held.
void StopReaders()
{
    if (g_ktraceTsThread == nullptr) {
        return;
    }
    // All readers are told to stop before the first is joined, so their waits overlap. Four
    // readers in a 500 ms read take about 500 ms together, not two seconds.
    for (uint32_t i = 0; i < g_devNum; i++) {
        if (g_ktraceTsThread[i] != nullptr) {
            g_ktraceTsThread[i]->status.store(0);
        }
    }
    for (uint32_t i = 0; i < g_devNum; i++) {
        ThreadInfo *info = g_ktraceTsThread[i];
        if (info != nullptr && info->started) {
            (void)mmJoinTask(&info->tid);
        }
        // Follows the join because the thread reads its status until the end.
        delete info;
    }
    ZdiagFree(g_ktraceTsThread);
    g_ktraceTsThread = nullptr;
}

}  // namespace

// Handles one record, a head followed by its payload. The local id selects the session, while the
// physical id only names the event. The event passes to the queue on a successful push and is
// freed here otherwise.
void KtraceDataProcess(const char *buffer, uint32_t len, uint32_t localDevId, uint32_t phyDevId)
{
    // The lower bound keeps the subtraction below from wrapping; the upper one rejects a length
    // beyond the read buffer.
    if (len < kInfoHeadSize || len > kRecordBufSize) {
        TRACE_LOGE("invalid length[%u] from driver", len);
        return;
    }
    TraceInfoHead head;
    std::memcpy(&head, buffer, sizeof head);
    // With len 100, 68 bytes remain behind the head: a logSize of 68 passes and 69 is refused.
    if (head.logSize > len - kInfoHeadSize) {
        TRACE_LOGE("data len[%u] is over max len[%u] from ts.", head.logSize, len - kInfoHeadSize);
        return;
    }
    // Reserves one byte more than the payload, which bufLen does not count.
    auto *event = static_cast<TraceEventMsg *>(ZdiagMalloc(kTraceEventHeadSize + 1 + head.logSize));
    if (event == nullptr) {
        TRACE_LOGE("malloc for event msg failed.");
        return;
    }
    event->msgType = kTraceMsgEvent;
    event->devId = static_cast<int32_t>(localDevId);
    event->pid = static_cast<int32_t>(head.pid);
    event->seqFlag = head.endFlag;
    event->bufLen = head.logSize;
    char *data = reinterpret_cast<char *>(event) + kTraceEventHeadSize;
    // An empty record skips the copy but is still queued, so its end flag can close a series.
    int ret = head.logSize == 0 ? 0 : memcpy_s(data, head.logSize + 1, buffer + kInfoHeadSize, head.logSize);
    if (ret != 0) {
        TRACE_LOGE("memcpy failed, err = %d, strerr = %s.", ret, strerror(ZdiagGetErrorCode()));
        ZdiagFree(event);
        return;
    }
    // Physical id 3 gives "ts_3".
    ret = snprintf_s(event->eventName, sizeof event->eventName, sizeof event->eventName - 1, "ts_%d",
                     static_cast<int>(phyDevId));
    if (ret < 0) {
        TRACE_LOGE("snprintf failed, ret = %d, strerr = %s.", ret, strerror(ZdiagGetErrorCode()));
        ZdiagFree(event);
        return;
    }
    // The lock covers the lookup, the series stamp and the push together.
    TraceServerSessionLock();
    TraStatus pushed = KtracePushDataToNode(head, event);
    TraceServerSessionUnlock();
    if (pushed != 0) {
        ZdiagFree(event);
        return;
    }
    // Logs from the local head, because the queued event may already be gone after the unlock.
    TRACE_LOGI("log read by type success, pid = %d, data len = %u bytes, end flag = %hhu.", head.pid,
               head.logSize, head.endFlag);
}

// Starts either all readers or none. A devNum of 0 with a non-null array succeeds without threads
// and still needs KtraceTsDestroyThread before another start.
TraStatus KtraceTsCreateThread(uint32_t devNum, const int32_t *devIdArray)
{
    if (devNum > kTraceMaxDevNum || devIdArray == nullptr) {
        TRACE_LOGE("ktrace ts receive thread init failed.");
        return -1;
    }
    // Refused before the lock is initialised, since a running set of readers still relies on it.
    if (g_ktraceTsStatus.load() == 1) {
        TRACE_LOGE("ktrace ts receive thread is already exist.");
        return -1;
    }
    if (ZdiagLockInit(&g_ktraceTsLock) != 0) {
        return -1;
    }
    (void)ZdiagLockGet(&g_ktraceTsLock);
    g_ktraceTsStatus.store(1);
    g_devNum = devNum;
    // At least one slot is requested, so a null result means failure even when devNum is 0.
    g_ktraceTsThread = static_cast<ThreadInfo **>(ZdiagMalloc(sizeof(ThreadInfo *) * (devNum == 0 ? 1 : devNum)));
    TraStatus result = 0;
    if (g_ktraceTsThread == nullptr) {
        TRACE_LOGE("malloc ktrace ts thread failed.");
        result = -1;
    }
    // The test of result ends the loop at the first reader that fails.
    for (uint32_t i = 0; result == 0 && i < devNum; i++) {
        if (KtraceTsRecvThread(i, static_cast<uint32_t>(devIdArray[i])) != 0) {
            TRACE_LOGE("ktrace create ts receive thread failed, device id = %u.", static_cast<uint32_t>(devIdArray[i]));
            result = -1;
        }
    }
    // Stops the readers already running and resets the status, so a later start can try again.
    if (result != 0) {
        StopReaders();
        g_ktraceTsStatus.store(0);
        (void)ZdiagLockRelease(&g_ktraceTsLock);
        (void)ZdiagLockDestroy(&g_ktraceTsLock);
        return -1;
    }
    (void)ZdiagLockRelease(&g_ktraceTsLock);
    TRACE_RUN_LOGI("create ts ktrace thread success.");
    return 0;
}

// Does nothing unless started, because the lock exists only then. Joining under this lock is
// possible since the readers never take it. They do take the session lock, so the caller must not
// hold that one.
void KtraceTsDestroyThread(void)
{
    if (g_ktraceTsStatus.load() != 1) {
        return;
    }
    (void)ZdiagLockGet(&g_ktraceTsLock);
    g_ktraceTsStatus.store(0);
    // Noted first, because StopReaders sets the pointer to null.
    const bool had = g_ktraceTsThread != nullptr;
    StopReaders();
    (void)ZdiagLockRelease(&g_ktraceTsLock);
    (void)ZdiagLockDestroy(&g_ktraceTsLock);
    if (had) {
        TRACE_RUN_LOGI("destroy ts ktrace thread success.");
    }
}
