// Host sessions of the trace server: one per (host process id, device id),
// each holding its host link and a bounded queue of ready host messages.
// Live sessions and ended ones that still drain sit in two lists under one
// lock.
#ifndef ZTRACE_SERVER_TRACE_SESSION_H
#define ZTRACE_SERVER_TRACE_SESSION_H

#include <cstdint>

#include "trace_types.h"
#include "trace_zdx.h"

constexpr TraStatus kTraceInvalidArg = -2;
constexpr TraStatus kTraceNullPtr = -3;
constexpr TraStatus kTraceNoSession = -4;
constexpr TraStatus kTraceQueueEmpty = -103;
constexpr TraStatus kTraceQueueFull = -104;

// A queue is full above 15 nodes or above this many bytes.
constexpr uint32_t kTraceQueueMaxCount = 15;
constexpr uint32_t kTraceQueueMaxSize = 0x7FFFFF;
constexpr int32_t kTraceMaxDevId = 63;
constexpr int32_t kTraceSendPeriodMs = 100;

struct TraceNode {
    int8_t flag;  // firmware record's end flag (0..2), 3 for a client save
    uint32_t dataLen;
    void *data;  // owned
    TraceNode *next;
};

struct TraceQueue {
    uint32_t count;
    uint32_t size;
    TraceNode *head;
    TraceNode *rear;
};

struct SessionNode {
    SessionNode *next;
    TraceCommHandle handle;  // owned
    int32_t pid;
    int32_t devId;
    int32_t timeout;
    char eventTime[kTraceTimeStrSize];
    TraceQueue *queue;  // owned
    // Messages of it are on their way to the host, sent by the send thread
    // outside the lock; an ended session is freed only once they are out,
    // and so are the ones still queued for it.
    bool sending;
    // Its link was found closed: what a sender gives back is dropped.
    bool linkClosed;
    // When the send thread last handed it to a sender (0: never); the
    // sessions that waited longest go first when senders are short.
    uint64_t lastServed;
};

// (session, 1 live / 0 deleted) -> nothing.
typedef void (*TraceSeverSendDataFunc)(SessionNode *session, int8_t listFlag);

TraStatus TraceQueueInit(TraceQueue *queue);
TraStatus TraceQueueEnqueue(TraceQueue *queue, TraceNode *node);
TraStatus TraceQueueDequeue(TraceQueue *queue, TraceNode **node);
// Puts a chain of nodes a sender gave back in front of the queue, in their
// order. They were in the queue before, so the bound is not checked: it may
// hold up to twice its bound until they are out, and takes no push meanwhile.
TraStatus TraceQueueRequeue(TraceQueue *queue, TraceNode *chain);
TraStatus TraceQueueFree(TraceQueue *queue);
void XFreeTraceNode(TraceNode **node);
// Every road that frees a host's messages before they reached it goes
// through here: the nodes of `queue` (its record stays) and the chain
// `nodes`, either may be null, are freed, and when there were any the count
// is logged: "<why>: <n> messages for pid = <pid> dropped unsent.". The
// number dropped.
uint32_t TraceDropUnsent(TraceQueue *queue, TraceNode *nodes, int32_t pid, const char *why);

// The caller holds the session lock for these three.
TraStatus TraceTsPushNode(SessionNode *session, int8_t flag, void *data, uint32_t len);
TraceNode *TraceTsPopNode(SessionNode *session);
SessionNode *TraceServerGetSessionNode(int32_t pid, int32_t devId);

TraStatus TraceServerSessionInit(void);
void TraceServerSessionExit(void);
void TraceServerSessionLock(void);
void TraceServerSessionUnlock(void);
TraStatus TraceServerInsertSessionNode(TraceCommHandle handle, int32_t pid, int32_t devId, int32_t timeout);
TraStatus TraceServerDeleteSessionNode(TraceCommHandle handle, int32_t pid, int32_t devId);
// The deleted pass keeps a session whose time-out has run out while messages
// of it are under way or still queued: it goes to the retired list, where no
// lookup finds it, so nothing more is queued for it.
void TraceServerHandleDeletedSessionNode(TraceSeverSendDataFunc func);
void TraceServerHandleSessionNode(TraceSeverSendDataFunc func);
// The send thread's side of sending outside the lock. The caller holds the
// lock for the release: a session whose host is gone is unlinked from
// whichever list holds it and freed with its handle, what is queued for it
// dropped. The retired pass takes the lock itself: a retired session with
// nothing under way gets what is left in its queue (func, listFlag 0), and is
// freed once nothing of it is under way or queued; one whose link is found
// closed drops what is left.
void TraceServerReleaseSessionNode(SessionNode *session);
void TraceServerHandleRetiredSessionNode(TraceSeverSendDataFunc func);
// Calls fn for every session of every list, under the lock; listFlag as the
// passes give it (1 live, 0 ended: draining or retired).
void TraceServerForEachSession(void (*fn)(SessionNode *session, int8_t listFlag, void *arg), void *arg);
bool TraceIsSessionNodeListNull(void);
bool TraceIsDeletedSessionNodeListNull(void);

#endif
