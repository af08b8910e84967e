// The locked FIFO list of untyped pointers and the mutex wrapper under
// everything in the trace client and server.
#ifndef ZTRACE_ZDIAG_LIST_H
#define ZTRACE_ZDIAG_LIST_H

#include <cstdint>

#include "mm_thread.h"
#include "trace_types.h"

typedef mmMutex_t ZdiagLock;

ZdiagStatus ZdiagLockInit(ZdiagLock *lock);
ZdiagStatus ZdiagLockDestroy(ZdiagLock *lock);
ZdiagStatus ZdiagLockGet(ZdiagLock *lock);
ZdiagStatus ZdiagLockRelease(ZdiagLock *lock);

struct ListHead {
    ListHead *next;
    ListHead *prev;
};

struct ZdiagListNode {
    ListHead list;
    void *data;
};

struct ZdiagList {
    ListHead list;
    uint32_t cnt;
    ZdiagLock lock;  // guards list and cnt
    bool valid;
};

// (element data, argument) -> 0 on a match.
typedef ZdiagStatus (*ZdiagListCmpFunc)(const void *data, const void *arg);
typedef ZdiagStatus (*ZdiagListElemFunc)(void *data);

ZdiagStatus ZdiagListInit(ZdiagList *list);
// Frees the data still listed (the list owns it at destroy time).
ZdiagStatus ZdiagListDestroy(ZdiagList *list);
ZdiagStatus ZdiagListInsert(ZdiagList *list, void *data);
void *ZdiagListTakeOut(ZdiagList *list);
void *ZdiagListForEach(ZdiagList *list, ZdiagListCmpFunc func, const void *arg);
ZdiagStatus ZdiagListCmpData(const void *data, const void *arg);
void *ZdiagListGetNode(ZdiagList *list, const void *data);
ZdiagStatus ZdiagListRemove(ZdiagList *list, const void *data);
ZdiagStatus ZdiagListRemoveAll(ZdiagList *list, const void *data, ZdiagListElemFunc func);

#endif
