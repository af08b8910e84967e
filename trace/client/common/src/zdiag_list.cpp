/*
 * Keeps untyped pointers in a circular doubly linked list whose head is a sentinel, with a
 * separately allocated node per pointer. ZdiagListInit must come first, since the other functions
 * take the mutex it creates. Insertion goes to the tail and ZdiagListTakeOut takes from the front,
 * which gives FIFO order. Taking out or removing an element frees its node but leaves the data to
 * the caller; ZdiagListDestroy frees the data too.
 */
#include "zdiag_list.h"

#include "trace_log.h"
#include "zdiag_utils.h"

namespace {

// A list stops growing before its 32-bit count could wrap.
constexpr uint32_t kMaxListCount = 0xFFFFFFFEu;

void LinkTail(ListHead *head, ListHead *node)
{
    node->prev = head->prev;
    node->next = head;
    // The old last node must be linked before head->prev is overwritten, as it is reached through
    // that field. In an empty list head->prev is the head itself, so the same lines set
    // head->next.
    head->prev->next = node;
    head->prev = node;
}

void Unlink(ListHead *node)
{
    node->prev->next = node->next;
    node->next->prev = node->prev;
    // The node now points to itself, so a walk has to read its next pointer before unlinking.
    node->next = node;
    node->prev = node;
}

ZdiagListNode *NodeOf(ListHead *link)
{
    // Valid because list is the first member of ZdiagListNode; it has to stay there.
    return reinterpret_cast<ZdiagListNode *>(link);
}

// Takes the first node out; the list's lock is held.
void *TakeFirstLocked(ZdiagList *list)
{
    if (list->list.next == &list->list) {
        return nullptr;
    }
    ZdiagListNode *node = NodeOf(list->list.next);
    Unlink(&node->list);
    list->cnt--;
    void *data = node->data;
    ZdiagFree(node);
    return data;
}

bool RemoveArgsValid(const ZdiagList *list, const void *data)
{
    if (list == nullptr) {
        TRACE_LOG_NULL("traceList");
        return false;
    }
    if (data == nullptr) {
        TRACE_LOG_NULL("data");
        return false;
    }
    return true;
}

}  // namespace

// The four lock wrappers reduce every nonzero mm result to -1.
ZdiagStatus ZdiagLockInit(ZdiagLock *lock)
{
    return mmMutexInit(lock) == 0 ? 0 : -1;
}

ZdiagStatus ZdiagLockDestroy(ZdiagLock *lock)
{
    return mmMutexDestroy(lock) == 0 ? 0 : -1;
}

ZdiagStatus ZdiagLockGet(ZdiagLock *lock)
{
    return mmMutexLock(lock) == 0 ? 0 : -1;
}

ZdiagStatus ZdiagLockRelease(ZdiagLock *lock)
{
    return mmMutexUnLock(lock) == 0 ? 0 : -1;
}

ZdiagStatus ZdiagListInit(ZdiagList *list)
{
    if (list == nullptr) {
        return -1;
    }
    list->list.next = &list->list;
    list->list.prev = &list->list;
    list->cnt = 0;
    ZdiagStatus ret = ZdiagLockInit(&list->lock);
    // After a failed lock creation valid is false, and ZdiagListDestroy then leaves the mutex
    // alone.
    list->valid = (ret == 0);
    return ret;
}

// Null, uninitialized (valid false) and already destroyed lists count as success. The ZdiagList
// structure itself is not freed. No other thread may still use the list, because its mutex is
// destroyed here.
ZdiagStatus ZdiagListDestroy(ZdiagList *list)
{
    if (list == nullptr || !list->valid) {
        return 0;
    }
    (void)ZdiagLockGet(&list->lock);
    void *data;
    // ZdiagListInsert refuses null data, so null can only mean that the list is empty.
    while ((data = TakeFirstLocked(list)) != nullptr) {
        ZdiagFree(data);
    }
    (void)ZdiagLockRelease(&list->lock);
    // A second destroy must not destroy the mutex again.
    list->valid = false;
    return ZdiagLockDestroy(&list->lock);
}

// On success the list holds the pointer; on -1 the caller still owns data and must free it.
// Duplicates are accepted.
ZdiagStatus ZdiagListInsert(ZdiagList *list, void *data)
{
    if (list == nullptr) {
        TRACE_LOG_NULL("traList");
        return -1;
    }
    if (data == nullptr) {
        TRACE_LOG_NULL("data");
        return -1;
    }
    // Allocated before locking, so other threads do not wait for the allocator.
    auto *node = static_cast<ZdiagListNode *>(ZdiagMalloc(sizeof(ZdiagListNode)));
    if (node == nullptr) {
        TRACE_LOGE("malloc list node failed.");
        return -1;
    }
    node->data = data;
    (void)ZdiagLockGet(&list->lock);
    if (list->cnt >= kMaxListCount) {
        (void)ZdiagLockRelease(&list->lock);
        ZdiagFree(node);
        return -1;
    }
    LinkTail(&list->list, &node->list);
    list->cnt++;
    (void)ZdiagLockRelease(&list->lock);
    return 0;
}

void *ZdiagListTakeOut(ZdiagList *list)
{
    if (list == nullptr) {
        TRACE_LOG_NULL("traList");
        return nullptr;
    }
    (void)ZdiagLockGet(&list->lock);
    void *data = TakeFirstLocked(list);
    (void)ZdiagLockRelease(&list->lock);
    return data;
}

// Returns the first data for which func gives 0, or null; the element stays listed. func runs with
// the lock held and must not free the current node, since the loop still reads its next pointer.
void *ZdiagListForEach(ZdiagList *list, ZdiagListCmpFunc func, const void *arg)
{
    if (list == nullptr) {
        TRACE_LOG_NULL("traList");
        return nullptr;
    }
    if (func == nullptr) {
        TRACE_LOG_NULL("func");
        return nullptr;
    }
    void *found = nullptr;
    (void)ZdiagLockGet(&list->lock);
    for (ListHead *p = list->list.next; p != &list->list; p = p->next) {
        if (func(NodeOf(p)->data, arg) == 0) {
            found = NodeOf(p)->data;
            break;
        }
    }
    (void)ZdiagLockRelease(&list->lock);
    return found;
}

ZdiagStatus ZdiagListCmpData(const void *data, const void *arg)
{
    return data == arg ? 0 : -1;
}

void *ZdiagListGetNode(ZdiagList *list, const void *data)
{
    return ZdiagListForEach(list, ZdiagListCmpData, data);
}

// Removes the first node that holds this very pointer and returns -1 if there is none. The data is
// not freed.
ZdiagStatus ZdiagListRemove(ZdiagList *list, const void *data)
{
    if (!RemoveArgsValid(list, data)) {
        return -1;
    }
    ZdiagStatus ret = -1;
    (void)ZdiagLockGet(&list->lock);
    for (ListHead *p = list->list.next; p != &list->list; p = p->next) {
        if (NodeOf(p)->data == data) {
            Unlink(p);
            list->cnt--;
            ZdiagFree(NodeOf(p));
            ret = 0;
            break;
        }
    }
    (void)ZdiagLockRelease(&list->lock);
    return ret;
}

// Removes every node holding data and returns 0 if there was at least one. func, which may be
// null, runs once per removed node with the lock held.
ZdiagStatus ZdiagListRemoveAll(ZdiagList *list, const void *data, ZdiagListElemFunc func)
{
    if (!RemoveArgsValid(list, data)) {
        return -1;
    }
    ZdiagStatus ret = -1;
    (void)ZdiagLockGet(&list->lock);
    ListHead *p = list->list.next;
    while (p != &list->list) {
        // Read now because the node may be unlinked and freed before the loop moves on.
        ListHead *next = p->next;
        ZdiagListNode *node = NodeOf(p);
        if (node->data == data) {
            Unlink(p);
            list->cnt--;
            if (func != nullptr) {
                (void)func(node->data);
            }
            ZdiagFree(node);
            ret = 0;
        }
        p = next;
    }
    (void)ZdiagLockRelease(&list->lock);
    return ret;
}
