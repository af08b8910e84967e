// Bounded first-in-first-out queues of host messages; the caller holds the
// session lock.
#include <cstring>

#include "trace_log.h"
#include "trace_session.h"
#include "zdiag_utils.h"

namespace {

// Any one of the three signs counts as empty. Enqueue then overwrites the whole record and dequeue
// reports kTraceQueueEmpty, so a queue whose byte total is 0 would lose its nodes.
bool QueueEmpty(const TraceQueue *queue)
{
    return queue->count == 0 || queue->size == 0 || (queue->head == nullptr && queue->rear == nullptr);
}

// Tested before a push and with a strict comparison, so the bound can be passed by one node: with
// 15 nodes queued a 16th still goes in, and the next push is refused. Likewise a queue of exactly
// kTraceQueueMaxSize bytes takes one more node of whatever length.
bool QueueFull(const TraceQueue *queue)
{
    return queue->count > kTraceQueueMaxCount || queue->size > kTraceQueueMaxSize;
}

}  // namespace

TraStatus TraceQueueInit(TraceQueue *queue)
{
    if (queue == nullptr) {
        TRACE_LOG_NULL("queue");
        return kTraceNullPtr;
    }
    *queue = TraceQueue{};
    return 0;
}

// The queue owns the node only when this returns 0; on every other result the node is untouched or
// unlinked and still the caller's to free.
TraStatus TraceQueueEnqueue(TraceQueue *queue, TraceNode *node)
{
    if (queue == nullptr) {
        TRACE_LOG_NULL("queue");
        return kTraceNullPtr;
    }
    if (node == nullptr) {
        TRACE_LOG_NULL("node");
        return kTraceNullPtr;
    }
    // A node without bytes would leave the size at 0, which QueueEmpty reads as an empty queue.
    if (node->dataLen == 0) {
        TRACE_LOGE("trace node is empty.");
        return kTraceInvalidArg;
    }
    if (QueueFull(queue)) {
        TRACE_RUN_LOGI("queue is full.");
        return kTraceQueueFull;
    }
    node->next = nullptr;
    // The rear may be null here, so all four fields are set afresh instead of linking behind it.
    if (QueueEmpty(queue)) {
        queue->head = node;
        queue->rear = node;
        queue->count = 1;
        queue->size = node->dataLen;
        return 0;
    }
    queue->rear->next = node;
    queue->rear = node;
    queue->count++;
    queue->size += node->dataLen;
    return 0;
}

// Walks the chain once for its node count and bytes, then splices it in before the head. With C, D
// queued and the chain A, B, the queue becomes A, B, C, D and its count 4. A null chain is no
// error.
TraStatus TraceQueueRequeue(TraceQueue *queue, TraceNode *chain)
{
    if (queue == nullptr) {
        TRACE_LOG_NULL("queue");
        return kTraceNullPtr;
    }
    if (chain == nullptr) {
        return 0;
    }
    TraceNode *last = chain;
    uint32_t count = 1;
    uint32_t size = chain->dataLen;
    while (last->next != nullptr) {
        last = last->next;
        count++;
        size += last->dataLen;
    }
    // Only an empty queue gets a new rear; otherwise the old rear stays the last node. The cleared
    // record also gives a null head, which ends the chain properly below.
    if (QueueEmpty(queue)) {
        *queue = TraceQueue{};
        queue->rear = last;
    }
    last->next = queue->head;
    queue->head = chain;
    queue->count += count;
    queue->size += size;
    return 0;
}

// Hands the first node over to the caller, who must free it. An empty queue is reported without a
// log line, since draining loops end that way.
TraStatus TraceQueueDequeue(TraceQueue *queue, TraceNode **node)
{
    if (queue == nullptr) {
        TRACE_LOG_NULL("queue");
        return kTraceNullPtr;
    }
    if (node == nullptr) {
        TRACE_LOG_NULL("node");
        return kTraceNullPtr;
    }
    if (QueueEmpty(queue)) {
        return kTraceQueueEmpty;
    }
    TraceNode *first = queue->head;
    // Taking the last node clears the record, so that the rear does not keep pointing at a node
    // the caller may free.
    if (queue->count == 1) {
        *queue = TraceQueue{};
    } else {
        queue->count--;
        queue->size -= first->dataLen;
        queue->head = first->next;
    }
    // Cut off from the rest, so the caller can free the node or chain it elsewhere without
    // dragging queued nodes along.
    first->next = nullptr;
    *node = first;
    return 0;
}

TraStatus TraceQueueFree(TraceQueue *queue)
{
    if (queue == nullptr) {
        TRACE_LOG_NULL("queue");
        return kTraceNullPtr;
    }
    // Copied first, because each dequeue lowers the queue's own count. The queue record itself is
    // not freed.
    const uint32_t count = queue->count;
    for (uint32_t i = 0; i < count; i++) {
        TraceNode *node = nullptr;
        if (TraceQueueDequeue(queue, &node) != 0) {
            break;
        }
        XFreeTraceNode(&node);
    }
    return 0;
}

uint32_t TraceDropUnsent(TraceQueue *queue, TraceNode *nodes, int32_t pid, const char *why)
{
    uint32_t dropped = 0;
    for (TraceNode *node = nullptr; queue != nullptr && TraceQueueDequeue(queue, &node) == 0; dropped++) {
        XFreeTraceNode(&node);
    }
    while (nodes != nullptr) {
        // Read before the free, which releases the node and sets `nodes` to null.
        TraceNode *next = nodes->next;
        XFreeTraceNode(&nodes);
        nodes = next;
        dropped++;
    }
    if (dropped > 0) {
        TRACE_RUN_LOGI("%s: %u messages for pid = %d dropped unsent.", why, dropped, pid);
    }
    return dropped;
}

// Frees the data before the node that holds its pointer, then clears the caller's pointer. The
// next link is not followed, so a chain must be walked by the caller.
void XFreeTraceNode(TraceNode **node)
{
    if (node == nullptr) {
        TRACE_LOG_NULL("node");
        return;
    }
    if (*node == nullptr) {
        TRACE_LOG_NULL("*node");
        return;
    }
    ZdiagFree((*node)->data);
    ZdiagFree(*node);
    *node = nullptr;
}

// On 0 the session's queue owns `data`; on any failure it is still the caller's to free. A full
// queue and an empty message both come back as -1, with the precise code only in the log.
TraStatus TraceTsPushNode(SessionNode *session, int8_t flag, void *data, uint32_t len)
{
    if (session == nullptr || data == nullptr) {
        TRACE_LOGE("invalid input for node searching");
        return kTraceInvalidArg;
    }
    auto *node = static_cast<TraceNode *>(ZdiagMalloc(sizeof(TraceNode)));
    if (node == nullptr) {
        TRACE_LOGE("malloc node failed, strerr=%s.", strerror(ZdiagGetErrorCode()));
        return -1;
    }
    node->flag = flag;
    node->dataLen = len;
    node->data = data;
    TraStatus ret = TraceQueueEnqueue(session->queue, node);
    if (ret != 0) {
        ZdiagFree(node);  // the data stays the caller's
        TRACE_LOGE("enqueue failed, ret = %d.", ret);
        return -1;
    }
    return 0;
}

// Null stands for an empty queue as well as for an error; only the error is logged. The caller
// owns the node returned.
TraceNode *TraceTsPopNode(SessionNode *session)
{
    if (session == nullptr) {
        TRACE_LOGE("invalid input for node searching.");
        return nullptr;
    }
    TraceNode *node = nullptr;
    TraStatus ret = TraceQueueDequeue(session->queue, &node);
    if (ret == kTraceQueueEmpty) {
        return nullptr;
    }
    if (ret != 0) {
        TRACE_LOGE("trace node dequeue failed, ret = %d.", ret);
        return nullptr;
    }
    return node;
}
