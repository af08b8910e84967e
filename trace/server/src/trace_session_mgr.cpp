// Both session lists and the one lock that guards them, every session's
// fields and every queue.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <utility>

#include "trace_log.h"
#include "trace_session.h"
#include "zdiag_list.h"
#include "zdiag_utils.h"

namespace {

SessionNode *g_sessionPidDevIdList = nullptr;         // live, newest first
SessionNode *g_sessionPidDevIdDeletedList = nullptr;  // ended, still draining
// Neither searched by TraceServerGetSessionNode nor covered by the emptiness flags, so a new
// session for the same pid and device can be inserted while the old one still sends its last
// messages.
SessionNode *g_sessionRetiredList = nullptr;          // ended, their last messages still going out
ZdiagLock g_sessionLock;
// Read without the lock only to skip an empty pass.
std::atomic<bool> g_liveEmpty{true};
std::atomic<bool> g_deletedEmpty{true};

// To be called with the lock held, after the live or deleted list has changed and before the lock
// is released; a stale flag could make a pass be skipped while sessions wait.
void NoteEmptiness()
{
    g_liveEmpty.store(g_sessionPidDevIdList == nullptr);
    g_deletedEmpty.store(g_sessionPidDevIdDeletedList == nullptr);
}

bool PairValid(int32_t pid, int32_t devId)
{
    return pid >= 0 && devId >= 0 && devId <= kTraceMaxDevId;
}

SessionNode *FindIn(SessionNode *list, int32_t pid, int32_t devId)
{
    for (SessionNode *s = list; s != nullptr; s = s->next) {
        if (s->pid == pid && s->devId == devId) {
            return s;
        }
    }
    return nullptr;
}

// Frees a session's queue and record, what is still queued dropped with a
// log line of its count (`why`); its handle is the caller's business.
void FreeSession(SessionNode *session, const char *why)
{
    if (session->queue != nullptr) {
        (void)TraceDropUnsent(session->queue, nullptr, session->pid, why);
        ZdiagFree(session->queue);
    }
    ZdiagFree(session);
}

// A failed status query counts as closed too, so a link that cannot be asked is not sent on.
bool LinkClosed(const SessionNode *session)
{
    int32_t status = 0;
    return TraceZdxGetAttrByCommHandle(session->handle, kZdxAttrStatus, &status) != 0 || status == kZdxSessionClosed;
}

bool Queued(const SessionNode *session)
{
    return session->queue != nullptr && session->queue->count > 0;
}

// The chain must end in null. A single session goes to the front; a longer chain is appended whole
// behind the last one, which keeps its order.
void PushDeleted(SessionNode *chain)
{
    if (chain == nullptr) {
        return;
    }
    if (g_sessionPidDevIdDeletedList == nullptr) {
        g_sessionPidDevIdDeletedList = chain;
    } else if (chain->next == nullptr) {
        chain->next = g_sessionPidDevIdDeletedList;
        g_sessionPidDevIdDeletedList = chain;
    } else {
        SessionNode *tail = g_sessionPidDevIdDeletedList;
        while (tail->next != nullptr) {
            tail = tail->next;
        }
        tail->next = chain;
    }
}

// Does not look at `sending`, so no sender may still hold a handle: TraceServerExit destroys the
// send thread before it frees the sessions. Resetting the list head is left to the caller.
void FreeList(SessionNode *list)
{
    while (list != nullptr) {
        // Read before FreeSession releases the record that holds it.
        SessionNode *next = list->next;
        TraceZdxDestroyCommHandle(list->handle);
        FreeSession(list, "server stops");
        list = next;
    }
}

}  // namespace

TraStatus TraceServerSessionInit(void)
{
    return ZdiagLockInit(&g_sessionLock) == 0 ? 0 : -1;
}

// Must come after everything that takes the lock has stopped, since the lock is destroyed at the
// end. TraceServerSessionInit has to run again before any further use.
void TraceServerSessionExit(void)
{
    (void)ZdiagLockGet(&g_sessionLock);
    FreeList(g_sessionPidDevIdList);
    FreeList(g_sessionPidDevIdDeletedList);
    FreeList(g_sessionRetiredList);
    g_sessionPidDevIdList = nullptr;
    g_sessionPidDevIdDeletedList = nullptr;
    g_sessionRetiredList = nullptr;
    NoteEmptiness();
    (void)ZdiagLockRelease(&g_sessionLock);
    (void)ZdiagLockDestroy(&g_sessionLock);
}

void TraceServerSessionLock(void)
{
    (void)ZdiagLockGet(&g_sessionLock);
}

void TraceServerSessionUnlock(void)
{
    (void)ZdiagLockRelease(&g_sessionLock);
}

// An ended session that still drains is found first, so late messages of its process still reach
// its queue. Retired sessions are not looked at.
SessionNode *TraceServerGetSessionNode(int32_t pid, int32_t devId)
{
    if (!PairValid(pid, devId)) {
        TRACE_LOGE("invalid input for session node searching: pid = %d, devId = %d", pid, devId);
        return nullptr;
    }
    SessionNode *found = FindIn(g_sessionPidDevIdDeletedList, pid, devId);
    return found != nullptr ? found : FindIn(g_sessionPidDevIdList, pid, devId);
}

// On 0 the session owns the handle; on failure the handle is left alone and stays the caller's. A
// pair that is live or still draining is refused, so a lookup has at most one match.
TraStatus TraceServerInsertSessionNode(TraceCommHandle handle, int32_t pid, int32_t devId, int32_t timeout)
{
    if (TraceZdxIsCommHandleValid(handle) != 0 || !PairValid(pid, devId)) {
        TRACE_LOGE("invalid input for session node insert: pid = %d, devId = %d", pid, devId);
        return kTraceInvalidArg;
    }
    // Lookup and insertion happen under one hold of the lock; otherwise two requests for the same
    // pair could both find it free.
    TraceServerSessionLock();
    TraStatus ret = 0;
    if (TraceServerGetSessionNode(pid, devId) != nullptr) {
        TRACE_LOGW("can not insert session, session is exist.");
        ret = -1;
    } else {
        auto *session = static_cast<SessionNode *>(ZdiagMalloc(sizeof(SessionNode)));
        // Tried only once the session is allocated, so when this one fails the session is all
        // there is to give back.
        auto *queue = session != nullptr ? static_cast<TraceQueue *>(ZdiagMalloc(sizeof(TraceQueue))) : nullptr;
        if (session == nullptr) {
            TRACE_LOGE("malloc session node failed, strerr=%s.", strerror(ZdiagGetErrorCode()));
            ret = -1;
        } else if (queue == nullptr) {
            TRACE_LOGE("malloc queue failed, strerr=%s.", strerror(ZdiagGetErrorCode()));
            ZdiagFree(session);
            ret = -1;
        } else {
            (void)TraceQueueInit(queue);
            session->pid = pid;
            session->devId = devId;
            session->handle = handle;
            session->timeout = timeout;
            session->eventTime[0] = '\0';
            session->sending = false;
            session->linkClosed = false;
            session->lastServed = 0;
            session->queue = queue;
            session->next = g_sessionPidDevIdList;
            g_sessionPidDevIdList = session;
            NoteEmptiness();
        }
    }
    TraceServerSessionUnlock();
    return ret;
}

// Frees nothing: the session moves from the live to the deleted list, where the deleted pass goes
// on draining it. Its time-out starts to run only there.
TraStatus TraceServerDeleteSessionNode(TraceCommHandle handle, int32_t pid, int32_t devId)
{
    if (TraceZdxIsCommHandleValid(handle) != 0 || !PairValid(pid, devId)) {
        TRACE_LOGE("invalid input for session node delete: pid = %d, devId = %d", pid, devId);
        return kTraceInvalidArg;
    }
    TraceServerSessionLock();
    if (g_sessionPidDevIdList == nullptr) {
        TraceServerSessionUnlock();
        return kTraceNoSession;
    }
    // Walks the links rather than the nodes, so the head and a middle session are unlinked by the
    // same assignment.
    for (SessionNode **link = &g_sessionPidDevIdList; *link != nullptr; link = &(*link)->next) {
        SessionNode *s = *link;
        if (s->pid == pid && s->devId == devId) {
            *link = s->next;
            // PushDeleted takes a non-null next for a longer chain and would carry the rest of the
            // live list into the deleted one.
            s->next = nullptr;
            PushDeleted(s);
            break;
        }
    }
    NoteEmptiness();
    TraceServerSessionUnlock();
    return 0;
}

// Each call takes kTraceSendPeriodMs off every time-out, whatever time has really passed, so it
// counts on being called once per period. A time-out of 250 goes to 150, 50 and -50: three passes
// call func, and the third ends the session. A time-out of 0 still gets one pass.
void TraceServerHandleDeletedSessionNode(TraceSeverSendDataFunc func)
{
    TraceServerSessionLock();
    // The list is detached and rebuilt: each session ends up in `kept`, in the retired list, or
    // freed.
    SessionNode *list = g_sessionPidDevIdDeletedList;
    g_sessionPidDevIdDeletedList = nullptr;
    SessionNode *kept = nullptr;
    SessionNode **keptTail = &kept;
    while (list != nullptr) {
        SessionNode *s = list;
        list = s->next;
        s->next = nullptr;
        // Sessions come with a time-out of 0 or more; the floor keeps even a
        // hand-made one from wrapping round to days of draining.
        s->timeout = s->timeout > INT32_MIN + kTraceSendPeriodMs ? s->timeout - kTraceSendPeriodMs : INT32_MIN;
        // Runs before the time-out is tested, so a session gets a last chance to send in the very
        // pass that ends it.
        if (func != nullptr) {
            func(s, 0);
        }
        // Appending through the tail pointer keeps the sessions that go on draining in their
        // order.
        if (s->timeout > 0) {
            *keptTail = s;
            keptTail = &s->next;
            continue;
        }
        TRACE_RUN_LOGI("session node is timeout, pid = %d.", s->pid);
        if (s->sending || Queued(s)) {
            // What is under way or still queued (every sender was busy, or
            // others waited longer) goes out first: the session is freed
            // once it is out.
            s->next = g_sessionRetiredList;
            g_sessionRetiredList = s;
            continue;
        }
        // Nothing is under way or queued at this point, so the handle has no other user and no
        // message is dropped.
        TraceZdxDestroyCommHandle(s->handle);
        FreeSession(s, "session ended");
    }
    PushDeleted(kept);
    NoteEmptiness();
    TraceServerSessionUnlock();
}

// Offers each live session with an open link to func, and takes the others out of the list without
// any drain, since nothing can reach their host any more.
void TraceServerHandleSessionNode(TraceSeverSendDataFunc func)
{
    if (func == nullptr) {
        return;
    }
    TraceServerSessionLock();
    SessionNode **link = &g_sessionPidDevIdList;
    while (*link != nullptr) {
        SessionNode *s = *link;
        int32_t status = 0;
        if (TraceZdxGetAttrByCommHandle(s->handle, kZdxAttrStatus, &status) == 0 && status != kZdxSessionClosed) {
            func(s, 1);
            // The link moves on only past a session that stays. After an unlink it already leads
            // to the next one, and moving it would skip that session.
            link = &s->next;
            continue;
        }
        TRACE_RUN_LOGI("handle is invalid, release session finished, pid = %d", s->pid);
        *link = s->next;
        if (s->sending) {
            // Its sender still holds the handle: nothing more goes out, and
            // the session goes once the sender is done.
            (void)TraceDropUnsent(s->queue, nullptr, s->pid, "link closed");
            s->linkClosed = true;
            s->next = g_sessionRetiredList;
            g_sessionRetiredList = s;
            continue;
        }
        // No sender holds the handle here, so the session can go at once; FreeSession drops and
        // logs what is still queued.
        TraceZdxDestroyCommHandle(s->handle);
        FreeSession(s, "link closed");
    }
    NoteEmptiness();
    TraceServerSessionUnlock();
}

// The session is looked for by address in all three lists, because a pass may have moved it while
// its messages were sent outside the lock. `sending` is not tested, so the sender must be done
// with the handle. The pointer is dead afterwards; a session in none of the lists is left
// untouched.
void TraceServerReleaseSessionNode(SessionNode *session)
{
    for (SessionNode **list : {&g_sessionPidDevIdList, &g_sessionPidDevIdDeletedList, &g_sessionRetiredList}) {
        for (SessionNode **link = list; *link != nullptr; link = &(*link)->next) {
            if (*link == session) {
                *link = session->next;
                TraceZdxDestroyCommHandle(session->handle);
                FreeSession(session, "host gone");
                NoteEmptiness();
                return;
            }
        }
    }
}

// A session whose link has closed has its queue emptied here and so is freed in the same pass. One
// with an open link stays until func has got its queue out and the sender has finished.
void TraceServerHandleRetiredSessionNode(TraceSeverSendDataFunc func)
{
    TraceServerSessionLock();
    SessionNode **link = &g_sessionRetiredList;
    while (*link != nullptr) {
        SessionNode *s = *link;
        // While a sender is at work the queue is left alone, as the sender may still give messages
        // back to its front.
        if (!s->sending && Queued(s)) {
            if (LinkClosed(s)) {
                TRACE_RUN_LOGI("handle is invalid, release session finished, pid = %d", s->pid);
                (void)TraceDropUnsent(s->queue, nullptr, s->pid, "link closed");
            } else if (func != nullptr) {
                // What was left when its drain ended, or what its sender
                // gave back, goes out as soon as a sender takes it.
                func(s, 0);
            }
        }
        // Kept while a sender holds its handle, or while what is left waits
        // for a sender to come free.
        if (s->sending || Queued(s)) {
            // Both conditions are tested afresh after func, which may have emptied the queue or
            // handed the session to a sender.
            link = &s->next;
            continue;
        }
        *link = s->next;
        TraceZdxDestroyCommHandle(s->handle);
        FreeSession(s, "session ended");
    }
    // The emptiness flags need no update, as they cover only the live and the deleted list.
    TraceServerSessionUnlock();
}

// The next link is read after fn returns, so fn must neither free a session nor move it to another
// list.
void TraceServerForEachSession(void (*fn)(SessionNode *session, int8_t listFlag, void *arg), void *arg)
{
    if (fn == nullptr) {
        return;
    }
    TraceServerSessionLock();
    // The heads are copied under the lock, so they stay true for the whole walk.
    const std::pair<SessionNode *, int8_t> lists[] = {
        {g_sessionPidDevIdList, 1}, {g_sessionPidDevIdDeletedList, 0}, {g_sessionRetiredList, 0}};
    for (const auto &[list, listFlag] : lists) {
        for (SessionNode *s = list; s != nullptr; s = s->next) {
            fn(s, listFlag, arg);
        }
    }
    TraceServerSessionUnlock();
}

// The answer may be out of date as soon as it is given, so it can only decide whether a pass is
// worth making, not whether a session may be touched.
bool TraceIsSessionNodeListNull(void)
{
    return g_liveEmpty.load();
}

// True even while retired sessions still wait to send, so it gives no ground for skipping the
// retired pass.
bool TraceIsDeletedSessionNodeListNull(void)
{
    return g_deletedEmpty.load();
}
