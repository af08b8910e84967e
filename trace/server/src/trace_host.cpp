#include "trace_host.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "boundsafe.h"
#include "mm_thread.h"
#include "seam/sleep.h"
#include "trace_log.h"
#include "trace_msg.h"
#include "zdiag_utils.h"

namespace {

constexpr uint32_t kSendStack = 0x20000;
constexpr uint8_t kEndFlagLast = 2;

// Hosts sent to at the same time; a session beyond it waits for a sender
// to come free, its messages queued meanwhile.
constexpr size_t kTraceMaxSenders = 64;
// How long a sender keeps its host before it gives the rest of the batch
// back: one pass, so a host that keeps up still gets its whole queue each
// pass, and one that reads slowly holds a sender for one message at a time.
constexpr std::chrono::milliseconds kTraceSendSlice{kTraceSendPeriodMs};
// Senders that sessions in their last pass may hold at once while other
// sessions wait: they go first, but hosts that read slowly and end together
// never take every sender turn after turn.
constexpr size_t kTraceMaxLastPassSenders = kTraceMaxSenders / 2;

mmThread g_traceSendThread{};
bool g_traceSendThreadValid = false;  // written by start and stop only
std::atomic<bool> g_traceSendThreadState{false};
// Set when the stop begins: senders drop what they have not begun to send.
std::atomic<bool> g_traceSendStop{false};

uint8_t TypeByte(const void *value)
{
    return static_cast<const uint8_t *>(value)[kFrameworkHeadSize];
}

uint16_t FrameworkStatus(const void *value)
{
    uint16_t status;
    std::memcpy(&status, static_cast<const char *>(value) + kFrameworkStatusOffset, sizeof status);
    return status;
}

int32_t HandleHello(TraceCommHandle handle, const void *value, uint32_t len)
{
    // A hello may be shorter than its record: what did not arrive reads as zero.
    TraceHelloMsg hello{};
    const uint32_t body = len - kFrameworkHeadSize;
    std::memcpy(&hello, static_cast<const char *>(value) + kFrameworkHeadSize,
                body < sizeof hello ? body : sizeof hello);
    if (hello.magic != kTraceHelloMagic || hello.version != kTraceHelloVersion) {
        TRACE_LOGE("msg head check failed, msg->magic=%u, msg->version=%u.", hello.magic, hello.version);
        return -1;
    }
    int32_t pid = 0;
    int ret = TraceZdxGetAttrByCommHandle(handle, kZdxAttrPeerPid, &pid);
    if (ret != 0) {
        TRACE_LOGE("get pid failed, ret = %d.", ret);
        return -1;
    }
    TRACE_LOGI("hello msg pid = %d.", pid);
    TraceHelloMsg answer{};
    answer.msgType = kTraceMsgHello;
    answer.magic = kTraceHelloMagic;
    answer.version = kTraceHelloVersion;
    int sent = TraceZdxSendMsg(handle, reinterpret_cast<const char *>(&answer), sizeof answer);
    int marker = TraceZdxSendMsg(handle, kFrameworkEndMsg, kFrameworkEndMsgLen);
    if (sent != 0 || marker != 0) {
        TRACE_LOGE("send hello msg failed.");
        return -1;
    }
    TRACE_LOGI("send hello msg success.");
    return 0;
}

// The pair a request speaks for: the link's device and its host process.
bool ReadPeer(TraceCommHandle handle, int32_t *devId, int32_t *pid)
{
    int ret = TraceZdxGetAttrByCommHandle(handle, kZdxAttrDevId, devId);
    if (ret != 0) {
        TRACE_LOGE("get device id failed, ret = %d.", ret);
        return false;
    }
    ret = TraceZdxGetAttrByCommHandle(handle, kZdxAttrPeerPid, pid);
    if (ret != 0) {
        TRACE_LOGE("get pid failed, ret = %d.", ret);
        return false;
    }
    return true;
}

int32_t HandleStart(TraceCommHandle handle, const TraceStartMsg &start)
{
    int32_t devId = -1;
    int32_t pid = -1;
    if (!ReadPeer(handle, &devId, &pid)) {
        return -1;
    }
    if (TraceServerInsertSessionNode(handle, pid, devId, start.timeout) != 0) {
        return -1;
    }
    TRACE_LOGI("trace server insert session node success, pid = %d, devId = %d, msgtype = %d, timeout = %dms.", pid,
               devId, start.msgType, start.timeout);
    return 0;
}

int32_t HandleLongLink(TraceCommHandle handle)
{
    auto *buf = static_cast<char *>(ZdiagMalloc(kTraceRecvBufSize));
    if (buf == nullptr) {
        TRACE_LOGE("malloc failed, strerr = %s.", strerror(ZdiagGetErrorCode()));
        TraceZdxDestroyCommHandle(handle);
        return -1;
    }
    uint32_t len = kTraceRecvBufSize;
    int ret = TraceZdxRecvMsg(handle, &buf, &len, kTraceStartWaitMs);
    if (ret != 0) {
        TRACE_LOGE("zdx receive message failed, ret = %d", ret);
        ZdiagFree(buf);
        TraceZdxDestroyCommHandle(handle);
        return -1;
    }
    TraceStartMsg start;
    std::memcpy(&start, buf, sizeof start);  // the buffer is zero beyond what arrived
    ZdiagFree(buf);
    // A time-out of 0 or less means one last drain; below 0 it is held at 0,
    // so the send thread's countdown never leaves the int range.
    if (start.timeout < 0) {
        TRACE_LOGW("start time-out %d ms below 0, taken as 0 ms.", start.timeout);
        start.timeout = 0;
    }
    if (HandleStart(handle, start) != 0) {
        TraceZdxDestroyCommHandle(handle);
        return -1;
    }
    return 0;
}

int32_t HandleEnd(TraceCommHandle handle)
{
    int32_t devId = -1;
    int32_t pid = -1;
    if (!ReadPeer(handle, &devId, &pid)) {
        return -1;
    }
    TraStatus ret = TraceServerDeleteSessionNode(handle, pid, devId);
    if (ret != 0) {
        TRACE_LOGE("delete session node failed, ret = %d.", ret);
        return -1;
    }
    TRACE_LOGI("delete session node success, pid = %d.", pid);
    return 0;
}

// Pops what a session sends in one pass: everything queued, on an ended
// session only up to its last firmware record, after which its time-out is
// 0 and nothing more goes on the link (what was queued behind it is freed).
TraceNode *TakeBatch(SessionNode *session, int8_t listFlag, bool *endAfter)
{
    TraceNode *head = nullptr;
    TraceNode **tail = &head;
    *endAfter = false;
    TraceNode *node;
    while (!*endAfter && (node = TraceTsPopNode(session)) != nullptr) {
        node->next = nullptr;
        *tail = node;
        tail = &node->next;
        if (listFlag == 0 && node->flag == kEndFlagLast) {
            session->timeout = 0;
            *endAfter = true;
            (void)TraceDropUnsent(session->queue, nullptr, session->pid, "queued after the last record");
        }
    }
    return head;
}

// Sends and frees a batch; false when the host took nothing within the
// send bound, which ends its session. The rest of the batch is dropped then,
// and so is what is not yet sent once the server stops. With `rest`, the
// sender gives the host back once a slice of time is used up: what it has not
// sent goes to *rest (and the end message waits for it), so a host that
// reads slowly holds a sender for one message, not for its whole batch. The
// first message goes out whatever the clock says: a sender kept off the
// processor past its slice still moves its host on by one each turn.
bool SendBatch(TraceCommHandle handle, int32_t pid, TraceNode *nodes, bool endAfter, TraceNode **rest = nullptr)
{
    bool first = true;
    const auto sliceEnd = std::chrono::steady_clock::now() + kTraceSendSlice;
    while (nodes != nullptr) {
        if (g_traceSendStop.load()) {
            (void)TraceDropUnsent(nullptr, nodes, pid, "server stops");
            return true;
        }
        if (rest != nullptr && !first && std::chrono::steady_clock::now() >= sliceEnd) {
            *rest = nodes;
            return true;
        }
        first = false;
        TraceNode *node = nodes;
        int ret = TraceZdxSendMsg(handle, static_cast<const char *>(node->data), node->dataLen);
        if (ret == kTraceZdxSendTimedOut) {
            TRACE_LOGE("host took nothing within %u ms, its session is ended, pid = %d.", kTraceSendWaitMs, pid);
            (void)TraceDropUnsent(nullptr, nodes, pid, "host gone");
            return false;
        }
        if (ret != 0) {
            TRACE_LOGE("send msg failed, pid = %d, data length = %u bytes.", pid, node->dataLen);
        } else {
            TRACE_LOGD("send msg success, pid = %d, dataLen = %u bytes.", pid, node->dataLen);
        }
        nodes = node->next;
        XFreeTraceNode(&node);
    }
    if (endAfter && !g_traceSendStop.load() && TraceServerSendEndMsg(handle) != 0) {
        TRACE_LOGE("send end msg failed, pid = %d.", pid);
    }
    return true;
}

// A session's share of one pass: its nodes in order, taken under the
// session lock and sent without it by a thread of its own, so a host that
// is slow or takes nothing holds back no other host's messages.
struct SendJob {
    SessionNode *session;  // touched under the session lock only
    TraceCommHandle handle;
    int32_t pid;
    TraceNode *nodes;  // owned, linked through next
    bool endAfter;     // the last firmware record is among them: the end follows
    bool lastPass;     // staged from the share of sessions in their last pass
    bool hostGone = false;       // the sender's result, read once done is set
    TraceNode *rest = nullptr;   // given back unsent when the slice ran out, read once done is set
    std::atomic<bool> done{false};
    bool started = false;
    bool threaded = false;  // thread below is to be joined
    mmThread thread{};
};

// The jobs under way; touched by the send thread only.
std::vector<std::unique_ptr<SendJob>> g_jobs;

// Turns handed out to sessions; touched by the send thread only.
uint64_t g_serveTurn = 0;

// What one pass may stage of one kind of session: how many, and the last
// turn such a session may have had to be staged (round robin).
struct StageShare {
    size_t senders = 0;
    uint64_t cutoff = UINT64_MAX;
};

// Sessions in their last pass, then all the others (live or still
// draining); both touched by the send thread only.
StageShare g_lastPassShare;
StageShare g_otherShare;

// An ended session whose time-out has run out or whose last record is taken:
// nothing more is queued for it and it is freed once what is left is out, so
// it gets a sender before any session that has not ended. `toTakeMs`: what
// the deleted pass is still to take off its time-out in this pass.
bool InLastPass(const SessionNode *session, int8_t listFlag, int32_t toTakeMs = 0)
{
    return listFlag == 0 && session->timeout <= toTakeMs;
}

void RunJob(SendJob *job)
{
    job->hostGone = !SendBatch(job->handle, job->pid, job->nodes, job->endAfter, &job->rest);
    job->nodes = nullptr;
    job->done.store(true);
}

void *SenderThread(void *arg)
{
    (void)mmSetCurrentThreadName("TraceServerHost");
    RunJob(static_cast<SendJob *>(arg));
    return nullptr;
}

// The pass callback of the send thread: a session with nothing under way
// gets a job with its batch when its kind still has a sender in this pass
// and its turn has come, and counts as sending, so an ended one is kept
// until its messages are out.
void StageSession(SessionNode *session, int8_t listFlag)
{
    const bool lastPass = InLastPass(session, listFlag);
    StageShare &share = lastPass ? g_lastPassShare : g_otherShare;
    if (session->sending || g_jobs.size() >= kTraceMaxSenders || share.senders == 0 ||
        session->lastServed > share.cutoff) {
        return;  // its messages wait in its queue for the next pass
    }
    bool endAfter = false;
    TraceNode *nodes = TakeBatch(session, listFlag, &endAfter);
    if (nodes == nullptr && !endAfter) {
        return;
    }
    try {
        auto job = std::make_unique<SendJob>();
        job->session = session;
        job->handle = session->handle;
        job->pid = session->pid;
        job->nodes = nodes;
        job->endAfter = endAfter;
        job->lastPass = lastPass;
        g_jobs.push_back(std::move(job));
    } catch (const std::bad_alloc &) {
        (void)TraceDropUnsent(nullptr, nodes, session->pid, "no memory for a send batch");
        return;
    }
    share.senders--;
    session->sending = true;
    session->lastServed = ++g_serveTurn;
}

// Starts a sender for each job staged in this pass; without a thread the
// job is sent here, as in the days of one sender.
void StartSenders()
{
    for (std::unique_ptr<SendJob> &job : g_jobs) {
        if (job->started) {
            continue;
        }
        job->started = true;
        mmUserBlock_t block{SenderThread, job.get()};
        mmThreadAttr attr{};
        attr.stackSize = kSendStack;  // its flag stays off: the default stack
        if (mmCreateTaskWithThreadAttr(&job->thread, &block, &attr) != 0) {
            TRACE_LOGW("no sender thread for pid = %d (%s): sent by the send thread.", job->pid,
                       strerror(ZdiagGetErrorCode()));
            RunJob(job.get());
            continue;
        }
        job->threaded = true;
    }
}

// Joins the senders that are done (all of them when `all`), then settles
// their sessions under the lock: no longer sending, or ended when the host
// took nothing.
void ReapSenders(bool all)
{
    std::vector<std::unique_ptr<SendJob>> finished;
    for (auto it = g_jobs.begin(); it != g_jobs.end();) {
        SendJob &job = **it;
        if (!all && !job.done.load()) {
            ++it;
            continue;
        }
        if (job.threaded) {
            (void)mmJoinTask(&job.thread);
        }
        finished.push_back(std::move(*it));
        it = g_jobs.erase(it);
    }
    if (finished.empty()) {
        return;
    }
    TraceServerSessionLock();
    for (std::unique_ptr<SendJob> &job : finished) {
        job->session->sending = false;
        if (job->rest != nullptr) {
            // Back at the head of its queue, to go out in order at its next
            // turn; a link found closed meanwhile takes nothing more.
            if (job->session->linkClosed) {
                (void)TraceDropUnsent(nullptr, job->rest, job->pid, "link closed");
            } else {
                (void)TraceQueueRequeue(job->session->queue, job->rest);
            }
            job->rest = nullptr;
        }
        if (job->hostGone) {
            TraceServerReleaseSessionNode(job->session);
        }
    }
    TraceServerSessionUnlock();
}

// The turns of the sessions that wait for a sender, by kind; filled under
// the session lock, so nothing thrown may leave it.
struct WaitingTurns {
    std::vector<uint64_t> lastPass;
    std::vector<uint64_t> others;
    bool complete = true;
};

void NoteWaitingTurn(SessionNode *session, int8_t listFlag, void *arg)
{
    auto *waiting = static_cast<WaitingTurns *>(arg);
    if (session->sending || session->linkClosed || session->queue == nullptr || session->queue->count == 0) {
        return;
    }
    // Noted before the passes: the deleted pass takes one period off an
    // ended session's time-out before it stages it.
    const bool lastPass = InLastPass(session, listFlag, kTraceSendPeriodMs);
    try {
        (lastPass ? waiting->lastPass : waiting->others).push_back(session->lastServed);
    } catch (const std::bad_alloc &) {
        waiting->complete = false;
    }
}

// `senders` of them for sessions whose turns are `turns`: when more wait,
// only those whose last turn is the oldest.
StageShare ShareOut(std::vector<uint64_t> &turns, size_t senders)
{
    StageShare share{senders, UINT64_MAX};
    if (senders > 0 && turns.size() > senders) {
        const auto nth = turns.begin() + static_cast<std::ptrdiff_t>(senders - 1);
        std::nth_element(turns.begin(), nth, turns.end());
        share.cutoff = *nth;
    }
    return share;
}

// Round robin over the sessions that have messages waiting: when they are
// more than the free senders, only those whose last turn is the oldest are
// staged in this pass, so whatever the number of hosts each gets a sender
// in its turn and a freed sender never goes to whichever session comes first.
// Sessions in their last pass go first, up to kTraceMaxLastPassSenders
// under way while others wait: the others share what they leave.
void ChooseStageShares()
{
    const size_t free = kTraceMaxSenders - std::min(g_jobs.size(), kTraceMaxSenders);
    g_lastPassShare = StageShare{free, UINT64_MAX};
    g_otherShare = StageShare{free, UINT64_MAX};
    if (free == 0) {
        return;  // nothing is staged in this pass anyway
    }
    WaitingTurns waiting;
    TraceServerForEachSession(NoteWaitingTurn, &waiting);
    if (!waiting.complete) {
        return;  // short of memory: list order this once, the cap still holds
    }
    size_t lastPassFree = free;
    if (!waiting.others.empty()) {
        const size_t held = static_cast<size_t>(std::count_if(
            g_jobs.begin(), g_jobs.end(), [](const std::unique_ptr<SendJob> &job) { return job->lastPass; }));
        lastPassFree = std::min(free, kTraceMaxLastPassSenders - std::min(held, kTraceMaxLastPassSenders));
    }
    g_lastPassShare = ShareOut(waiting.lastPass, lastPassFree);
    g_otherShare = ShareOut(waiting.others, free - std::min(waiting.lastPass.size(), lastPassFree));
}

void *SendThread(void *)
{
    TRACE_RUN_LOGI("trace server send thread start.");
    if (mmSetCurrentThreadName("TraceServerSend") != 0) {
        TRACE_LOGW("can not set thread name(TraceServerSend) but continue.");
    }
    while (g_traceSendThreadState.load()) {
        ReapSenders(false);
        ChooseStageShares();
        // Ended sessions first: the retired ones are all in their last pass.
        TraceServerHandleRetiredSessionNode(StageSession);
        if (!TraceIsDeletedSessionNodeListNull()) {
            TraceServerHandleDeletedSessionNode(StageSession);
        }
        if (!TraceIsSessionNodeListNull()) {
            TraceServerHandleSessionNode(StageSession);
        }
        StartSenders();
        zentra_sleep_ms(kTraceSendPeriodMs);
    }
    // The senders see the stop between two messages: each ends within the
    // one send it is in, all of them side by side.
    ReapSenders(true);
    return nullptr;
}

}  // namespace

int32_t TraceDeviceInit(void)
{
    return 0;
}

int32_t TraceDeviceExit(void)
{
    return 0;
}

int32_t TraceDeviceProcess(TraceCommHandle handle, const void *value, uint32_t len)
{
    if (TraceZdxIsCommHandleValid(handle) != 0) {
        TRACE_LOGE("handle is invalid.");
        return -1;
    }
    if (value == nullptr || len < kFrameworkHeadSize) {
        TraceZdxDestroyCommHandle(handle);
        TRACE_LOGE("value is invalid, len = %u bytes.", len);
        return -1;
    }
    if (FrameworkStatus(value) == kFrameworkStatusLongLink) {
        TRACE_LOGI("trace long link.");
        return HandleLongLink(handle);
    }
    int32_t ret = -1;
    // A request of the bare header carries no trace message: nothing to read.
    const uint8_t type = len > kFrameworkHeadSize ? TypeByte(value) : 0;
    if (type == kTraceMsgHello && len >= sizeof(TraceHelloMsg)) {
        TRACE_LOGI("trace hello msg.");
        ret = HandleHello(handle, value, len);
    } else if (type == kTraceMsgEnd && len >= sizeof(TraceEndMsg)) {
        TRACE_LOGI("trace end msg.");
        ret = HandleEnd(handle);
    } else {
        TRACE_LOGI("invalid trace cmd, msgType = %c.", type);
    }
    TraceZdxDestroyCommHandle(handle);
    return ret;
}

void TraceServerSendNodeToClient(SessionNode *session, int8_t listFlag)
{
    // The end message is the last thing on a link; a time-out that reached
    // exactly 0 in this pass does not end the drain, only the last record does.
    bool endAfter = false;
    TraceNode *nodes = TakeBatch(session, listFlag, &endAfter);
    if (!SendBatch(session->handle, session->pid, nodes, endAfter) && listFlag == 0) {
        session->timeout = 0;  // the host is gone: this pass frees the session
    }
}

TraStatus TraceServerSendEndMsg(TraceCommHandle handle)
{
    TraceEndMsg end{};
    end.msgType = kTraceMsgEnd;
    int ret = TraceZdxSendMsg(handle, reinterpret_cast<const char *>(&end), sizeof end);
    int retEnd = TraceZdxSendMsg(handle, kFrameworkEndMsg, kFrameworkEndMsgLen);
    if (ret != 0 || retEnd != 0) {
        TRACE_LOGE("send end msg failed, ret = %d, retEnd = %d.", ret, retEnd);
        return -1;
    }
    return 0;
}

TraStatus TraceServerCreateSendThread(void)
{
    g_traceSendStop.store(false);
    g_traceSendThreadState.store(true);
    mmUserBlock_t block{SendThread, nullptr};
    mmThreadAttr attr{};
    attr.stackSize = kSendStack;  // its flag stays off: the default stack
    if (mmCreateTaskWithThreadAttr(&g_traceSendThread, &block, &attr) != 0) {
        TRACE_LOGE("create trace server send thread failed, strerr=%s.", strerror(ZdiagGetErrorCode()));
        g_traceSendThreadState.store(false);
        return -1;
    }
    g_traceSendThreadValid = true;
    TRACE_RUN_LOGI("create trace server send thread success.");
    return 0;
}

void TraceServerStopSending(void)
{
    g_traceSendStop.store(true);
    g_traceSendThreadState.store(false);
}

void TraceServerDestroySendThread(void)
{
    if (!g_traceSendThreadValid) {
        g_traceSendStop.store(false);  // no sender is left to see it
        return;
    }
    TraceServerStopSending();
    (void)mmJoinTask(&g_traceSendThread);
    g_traceSendThreadValid = false;
    // Every sender is joined: the stop is over, and a drain called directly
    // afterwards sends again.
    g_traceSendStop.store(false);
    TRACE_RUN_LOGI("destroy trace server send thread success.");
}
