/*
 * Keeps a fixed ring of message slots that writers fill without a lock and savers read through a
 * private copy. A writer draws a number from writeIdx, claims that slot through its busy byte,
 * fills it and releases it. The copier reads slots while writers run, marks the ones that changed
 * under it as torn, then sorts the slots by time and duplicates the field lists. The two read
 * functions walk such a copy through its readIdx. A log and a copy have the same layout, so
 * TraceRbLogDestroy frees either.
 */
#include "trace_rb_log.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "boundsafe.h"
#include "trace_log.h"
#include "trace_time.h"
#include "zdiag_list.h"
#include "zdiag_utils.h"

namespace {

constexpr double kNsPerMs = 1000000.0;

size_t SlotArea(const RbLog *rb)
{
    return static_cast<size_t>(rb->ctrl.bufSize) * rb->ctrl.msgSize;
}

char *SlotText(RbMsgHead *head)
{
    return reinterpret_cast<char *>(head) + kRbMsgHeadSize;
}

// Slots follow each other at msgSize, so whenever the text size is not a
// multiple of 8 a slot header sits at any alignment, and Arm faults on an
// atomic (exclusive or acquire/release) access that is not naturally aligned.
// Header fields are therefore only reached through their bytes: the cycle,
// which the copier reads while a writer may store it, as byte-wide atomics
// (a torn value only ever differs from both, which marks the slot torn); the
// busy byte as the one-byte atomic it always was; the rest with memcpy into
// and out of aligned locals.
unsigned char *HeadField(RbMsgHead *head, size_t offset)
{
    return reinterpret_cast<unsigned char *>(head) + offset;
}

const unsigned char *HeadField(const RbMsgHead *head, size_t offset)
{
    return reinterpret_cast<const unsigned char *>(head) + offset;
}

uint64_t LoadCycle(const RbMsgHead *head)
{
    unsigned char bytes[sizeof(uint64_t)];
    const unsigned char *field = HeadField(head, offsetof(RbMsgHead, cycle));
    for (size_t i = 0; i < sizeof(bytes); i++) {
        bytes[i] = __atomic_load_n(field + i, __ATOMIC_RELAXED);
    }
    uint64_t cycle = 0;
    std::memcpy(&cycle, bytes, sizeof(cycle));
    return cycle;
}

void StoreCycle(RbMsgHead *head, uint64_t cycle)
{
    unsigned char bytes[sizeof(uint64_t)];
    std::memcpy(bytes, &cycle, sizeof(bytes));
    unsigned char *field = HeadField(head, offsetof(RbMsgHead, cycle));
    for (size_t i = 0; i < sizeof(bytes); i++) {
        __atomic_store_n(field + i, bytes[i], __ATOMIC_RELAXED);
    }
}

uint8_t *BusyByte(RbMsgHead *head)
{
    return HeadField(head, offsetof(RbMsgHead, busy));
}

// The whole header of a slot no writer touches (a copy), as an aligned value.
RbMsgHead LoadHead(const RbMsgHead *head)
{
    RbMsgHead local;
    std::memcpy(&local, head, sizeof(local));
    return local;
}

// Settles slot count and text size, with 0 selecting the default. Both outputs are meaningful only
// when it returns true.
bool ReadSizes(const char *name, const TraceAttr *attr, uint32_t *num, uint32_t *txtSize)
{
    if (attr->msgNum > kRbMaxMsgNum) {
        TRACE_LOGE("[%s] msg num %u out of range [%u, %u]", name, attr->msgNum, 1u, kRbMaxMsgNum);
        return false;
    }
    if (attr->msgSize != 0 && (attr->msgSize < kRbMinMsgSize || attr->msgSize > kRbMaxMsgSize)) {
        TRACE_LOGE("[%s] msg size %u out of range [%u, %u] bytes", name, attr->msgSize, kRbMinMsgSize,
                   kRbMaxMsgSize);
        return false;
    }
    *num = attr->msgNum == 0 ? kRbDefaultMsgNum : attr->msgNum;
    *txtSize = attr->msgSize == 0 ? kRbDefaultMsgSize : attr->msgSize;
    // The count must be a power of two because writers reduce the index with a mask. The limit of
    // 1024 is itself one, so rounding cannot exceed it.
    uint32_t rounded = GetNearestPowerOfTwo(*num);
    if (rounded != *num) {
        *num = rounded;
        TRACE_LOGW("[%s] buffer size if not power of 2, resize to %u bytes", name, rounded);
    }
    // The headers count toward the limit. The defaults give (112 + 16) * 1024 = 131072, which just
    // fits; 100 messages of 1024 bytes become 128 slots of 1040 bytes, 133120 in all, and are
    // refused.
    size_t space = static_cast<size_t>(*txtSize + kRbMsgHeadSize) * *num;
    if (space > kRbMaxSpace) {
        TRACE_LOGE("[%s] buffer space %zu bytes exceed max buffer space %u bytes", name, space, kRbMaxSpace);
        return false;
    }
    return true;
}

// Every description must be usable before any list is taken, so a refused
// creation leaves all of the caller's descriptions as they were.
bool TakeStructLists(RbLog *rb, const char *name, const TraceAttr *attr)
{
    for (uint32_t i = 0; i < ZTRACE_STRUCT_ENTRY_NUM; i++) {
        const TraceStructEntry *src = attr->handle[i];
        if (src == nullptr) {
            continue;
        }
        if (src->list == nullptr) {
            TRACE_LOGE("[%s] struct list is invalid.", name);
            return false;
        }
        // Names may be copied before a later description is refused; that only touches the new
        // log, which the caller then frees.
        if (strncpy_s(rb->entry[i].name, kStructNameSize, src->name, kStructNameSize - 1) != 0) {
            TRACE_LOGE("[%s] strncpy_s data struct name failed.", name);
            return false;
        }
    }
    for (uint32_t i = 0; i < ZTRACE_STRUCT_ENTRY_NUM; i++) {
        if (attr->handle[i] != nullptr) {
            // The log now owns the list, and clearing the source keeps it from being freed twice.
            // A description passed at two positions gives its list to the first.
            rb->entry[i].list = attr->handle[i]->list;
            attr->handle[i]->list = nullptr;
        }
    }
    return true;
}

void InitTimeBase(RbLog *rb)
{
    // The counter reads sit between the two clock reads, so both midpoints stand for nearly the
    // same instant. Each message time is computed from this pair, and any gap between them would
    // shift all of them.
    uint64_t r1 = GetRealTime();
    uint64_t c1 = GetCpuCycleCounter();
    uint64_t c2 = GetCpuCycleCounter();
    uint64_t r2 = GetRealTime();
    // Halving before adding avoids overflow, and the last term restores what the halving lost: 5
    // and 7 give 2 + 3 + 1 = 6.
    rb->ctrl.realTime = r1 / 2 + r2 / 2 + (r1 % 2 + r2 % 2) / 2;
    rb->ctrl.monotonicTime = c1 / 2 + c2 / 2 + (c1 % 2 + c2 % 2) / 2;
    int32_t minutes = 0;
    // An unknown offset does not stop the creation; the log then records 0.
    if (TraceGetTimeOffset(&minutes) != 0) {
        TRACE_LOGW("get time offset failed.");
        minutes = 0;
    }
    rb->ctrl.minutesWest = minutes;
    // Comes after the paired readings because its first call sleeps, which between them would
    // spoil the pair.
    rb->ctrl.cpuFreq = GetCpuFrequency();
    TRACE_LOGI("init ring buffer time finished, realTime %llu, monotonicTime %llu, freq %llu kHz, minutesWest %d "
               "minutes",
               static_cast<unsigned long long>(rb->ctrl.realTime),
               static_cast<unsigned long long>(rb->ctrl.monotonicTime),
               static_cast<unsigned long long>(rb->ctrl.cpuFreq), rb->ctrl.minutesWest);
}

// Travels through ZdiagListForEach as its argument, since the callback's return value cannot
// report a failure.
struct FieldCopy {
    ZdiagList *dest;
    bool failed;
};

// Called for every field of a live list (never "matches", so the walk visits all).
ZdiagStatus CopyField(const void *data, const void *arg)
{
    // Casting const away is allowed here because CopyStructLists passes a FieldCopy that is not
    // const.
    auto *state = static_cast<FieldCopy *>(const_cast<void *>(arg));
    // After a failure the remaining fields are still visited but no longer copied.
    if (state->failed) {
        return -1;
    }
    auto *field = static_cast<TraceStructField *>(ZdiagMalloc(sizeof(TraceStructField)));
    if (field == nullptr) {
        TRACE_LOGE("malloc struct field failed.");
        state->failed = true;
        return -1;
    }
    if (memcpy_s(field, sizeof(TraceStructField), data, sizeof(TraceStructField)) != 0) {
        TRACE_LOGE("memcpy_s struct field failed.");
        ZdiagFree(field);
        state->failed = true;
        return -1;
    }
    // The walk holds the live list's lock while this takes the new list's lock; they are different
    // mutexes. A field that was not inserted still belongs to this function, hence the free below.
    if (ZdiagListInsert(state->dest, field) != 0) {
        TRACE_LOGE("insert struct list failed.");
        ZdiagFree(field);
        state->failed = true;
    }
    return -1;
}

// Frees the field lists of a copy or, from TraceRbLogDestroy, of a live log. The entries must hold
// null or a list of their own.
void FreeCopyLists(RbLog *copy)
{
    for (auto &entry : copy->entry) {
        TraceStructListFree(entry.list);
        entry.list = nullptr;
    }
}

// Gives the copy its own lists, so it can outlive the live log. A missing or empty list stays null
// in the copy. On false the lists built so far remain in copy->entry for the caller to free.
bool CopyStructLists(RbLog *copy, const RbLog *rb)
{
    for (auto &entry : copy->entry) {
        entry.list = nullptr;
    }
    for (uint32_t i = 0; i < ZTRACE_STRUCT_ENTRY_NUM; i++) {
        auto *live = static_cast<ZdiagList *>(rb->entry[i].list);
        if (live == nullptr || live->cnt == 0) {
            continue;
        }
        auto *list = static_cast<ZdiagList *>(ZdiagMalloc(sizeof(ZdiagList)));
        if (list == nullptr) {
            TRACE_LOGE("malloc new ringbuffer list failed.");
            return false;
        }
        if (ZdiagListInit(list) != 0) {
            TRACE_LOGE("init new ringbuffer list failed.");
            ZdiagFree(list);
            return false;
        }
        // Attached before it is filled, so FreeCopyLists also finds a half-filled list.
        copy->entry[i].list = list;
        FieldCopy state{list, false};
        (void)ZdiagListForEach(live, CopyField, &state);
        if (state.failed) {
            return false;
        }
    }
    return true;
}

// Written slots oldest first, torn ones last; equal keys keep index order.
bool SortSlots(RbLog *copy)
{
    const uint32_t n = copy->ctrl.bufSize;
    auto *order = static_cast<uint32_t *>(ZdiagMalloc(sizeof(uint32_t) * n));
    auto *sorted = static_cast<char *>(ZdiagMalloc(SlotArea(copy)));
    // ZdiagFree ignores null, so both can be released whichever allocation failed.
    if (order == nullptr || sorted == nullptr) {
        ZdiagFree(order);
        ZdiagFree(sorted);
        return false;
    }
    for (uint32_t i = 0; i < n; i++) {
        order[i] = i;
    }
    // Sorts indexes, as the slot size is known only at run time. Cycles 30, 40, 10, 20 with the
    // last slot torn give the order 2, 0, 1, 3. Unwritten slots have cycle 0 and come first; the
    // readers skip them by their zero txtSize.
    std::stable_sort(order, order + n, [copy](uint32_t a, uint32_t b) {
        const RbMsgHead ha = LoadHead(TraceRbLogSlot(copy, a));
        const RbMsgHead hb = LoadHead(TraceRbLogSlot(copy, b));
        if ((ha.busy != 0) != (hb.busy != 0)) {
            return hb.busy != 0;
        }
        return ha.cycle < hb.cycle;
    });
    // Slots are gathered in a second buffer because moving them in place would overwrite some that
    // are still to be moved.
    const uint32_t size = copy->ctrl.msgSize;
    for (uint32_t i = 0; i < n; i++) {
        (void)memcpy_s(sorted + static_cast<size_t>(i) * size, size, TraceRbLogSlot(copy, order[i]), size);
    }
    (void)memcpy_s(TraceRbLogSlot(copy, 0), SlotArea(copy), sorted, SlotArea(copy));
    ZdiagFree(order);
    ZdiagFree(sorted);
    return true;
}

}  // namespace

// Needs ctrl.msgSize to be set and index to be below bufSize; neither is checked.
RbMsgHead *TraceRbLogSlot(RbLog *rb, uint32_t index)
{
    return reinterpret_cast<RbMsgHead *>(reinterpret_cast<char *>(rb) + kRbLogHeadSize +
                                         static_cast<size_t>(index) * rb->ctrl.msgSize);
}

// Returns null on refusal, and the caller then keeps its field lists. On success the lists have
// moved into the log, although attr is const, and TraceRbLogDestroy frees them.
RbLog *TraceRbLogCreate(const char *name, const TraceAttr *attr)
{
    if (name == nullptr) {
        TRACE_LOG_NULL("name");
        return nullptr;
    }
    if (attr == nullptr) {
        TRACE_LOG_NULL("attr");
        return nullptr;
    }
    uint32_t num = 0;
    uint32_t txtSize = 0;
    if (!ReadSizes(name, attr, &num, &txtSize)) {
        return nullptr;
    }
    const uint32_t msgSize = txtSize + kRbMsgHeadSize;
    const size_t total = kRbLogHeadSize + static_cast<size_t>(msgSize) * num;
    // The memory is zeroed, so each slot starts free (busy 0) and unwritten (txtSize 0), and both
    // counters start at 0.
    auto *rb = static_cast<RbLog *>(ZdiagMalloc(total));
    if (rb == nullptr) {
        TRACE_LOGE("[%s] malloc ring buffer failed.", name);
        return nullptr;
    }
    // A name must fit with its terminator, so 31 characters are the most; a longer one is refused,
    // not cut.
    int ret = strcpy_s(rb->ctrl.name, kRbNameSize, name);
    if (ret != 0) {
        TRACE_LOGE("[%s] strcpy_s ring buffer name failed, ret : %d.", name, ret);
        ZdiagFree(rb);
        return nullptr;
    }
    if (!TakeStructLists(rb, name, attr)) {
        TRACE_LOGE("[%s] init data struct failed.", name);
        // Freeing the block is enough, since a refusal means that no list was taken. No step after
        // this one can fail, so lists never have to be handed back.
        ZdiagFree(rb);
        return nullptr;
    }
    rb->ctrl.bufSize = num;
    rb->ctrl.mask = num - 1;
    rb->ctrl.msgSize = msgSize;
    rb->ctrl.msgTxtSize = txtSize;
    InitTimeBase(rb);
    TRACE_LOGI("[%s] create ring buffer success, msgSize %u bytes, msgTxtSize %u bytes, bufferSize %u bytes, msg "
               "space %u bytes, total space %zu bytes",
               name, msgSize, txtSize, num, msgSize * num, total);
    return rb;
}

// No writer or copier may still be using the log, as nothing here waits for them.
void TraceRbLogDestroy(RbLog *rb)
{
    if (rb == nullptr) {
        return;
    }
    FreeCopyLists(rb);
    ZdiagFree(rb);
}

// Stores one message, overwriting the oldest slot once the ring is full. It never waits: a message
// whose slot is in use is dropped with -1. An overlong message is cut and still counts as a
// success. rb must not be null.
TraStatus TraceRbLogWriteRbMsg(RbLog *rb, uint8_t bufferType, const void *buffer, uint32_t size)
{
    if (buffer == nullptr) {
        TRACE_LOG_NULL("buffer");
        return -1;
    }
    if (size == 0) {
        TRACE_LOGE("invalid bufSize 0");
        return -1;
    }
    if (size > rb->ctrl.msgTxtSize) {
        TRACE_LOGW("[%s] msg size %u bytes exceeded ringbuffer msg size %u bytes, truncated.", rb->ctrl.name, size,
                   rb->ctrl.msgTxtSize);
        size = rb->ctrl.msgTxtSize;
    }
    // Read before the index is drawn, so two threads can get indexes in the opposite order to
    // their stamps; copies are therefore sorted by cycle.
    const uint64_t now = GetCpuCycleCounter();
    const uint64_t idx = __atomic_fetch_add(&rb->ctrl.writeIdx, 1, __ATOMIC_SEQ_CST);
    // With 1024 slots index 1027 lands in slot 3. The cast to 32 bits loses nothing, since the
    // mask only keeps low bits.
    const uint32_t slot = static_cast<uint32_t>(idx) & rb->ctrl.mask;
    RbMsgHead *head = TraceRbLogSlot(rb, slot);
    uint8_t idle = 0;
    // The slot is taken if another writer has gone round the ring and is still in it. The drawn
    // index is not given back, so the next write tries the following slot.
    if (!__atomic_compare_exchange_n(BusyByte(head), &idle, 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
        uint32_t prev = __atomic_fetch_add(&rb->ctrl.errCount, 1, __ATOMIC_SEQ_CST);
        // Warns once per bufSize failures: with 1024 slots at the first, the 1025th and so on, so
        // a busy ring does not flood the log.
        if ((prev & rb->ctrl.mask) == 0) {
            TRACE_LOGW("[%s] write msg [%.*s] in to index %u failed, buffer is busy", rb->ctrl.name,
                       static_cast<int>(size), static_cast<const char *>(buffer), slot);
        }
        return -1;
    }
    TraStatus result = 0;
    if (memcpy_s(SlotText(head), rb->ctrl.msgTxtSize, buffer, size) != 0) {
        TRACE_LOGE("[%s] memcpy_s ringbuffer msg failed.", rb->ctrl.name);
        result = -1;
    } else {
        // The header is written while busy is still 1. The exchange below then frees the slot and
        // makes text and header visible together. Cycles are relative to the log's creation.
        StoreCycle(head, now - rb->ctrl.monotonicTime);
        std::memcpy(HeadField(head, offsetof(RbMsgHead, txtSize)), &size, sizeof(size));
        *HeadField(head, offsetof(RbMsgHead, bufferType)) = bufferType;
    }
    (void)__atomic_exchange_n(BusyByte(head), static_cast<uint8_t>(0), __ATOMIC_SEQ_CST);
    return result;
}

// Takes a snapshot without stopping writers. *copy is set only on success, and the caller then
// releases it with TraceRbLogDestroy.
TraStatus TraceRbLogGetCopyOfRingBuffer(RbLog **copy, RbLog *rb)
{
    if (copy == nullptr || rb == nullptr) {
        TRACE_LOG_NULL(copy == nullptr ? "copy" : "rb");
        return -1;
    }
    const size_t total = kRbLogHeadSize + SlotArea(rb);
    auto *c = static_cast<RbLog *>(ZdiagMalloc(total));
    if (c == nullptr) {
        TRACE_LOGE("[%s] malloc new ringbuffer failed, size : %zu bytes.", rb->ctrl.name, total);
        return -1;
    }
    if (memcpy_s(c, kRbLogHeadSize, rb, kRbLogHeadSize) != 0) {
        TRACE_LOGE("[%s] memcpy_s ringbuffer failed.", rb->ctrl.name);
        ZdiagFree(c);
        return -1;
    }
    for (auto &entry : c->entry) {
        entry.list = nullptr;  // the copy never shares a list with the live log
    }
    // Writers may have changed these two during the plain copy above, so they are read again
    // atomically.
    c->ctrl.writeIdx = __atomic_load_n(&rb->ctrl.writeIdx, __ATOMIC_SEQ_CST);
    c->ctrl.errCount = __atomic_load_n(&rb->ctrl.errCount, __ATOMIC_SEQ_CST);
    const uint32_t txt = rb->ctrl.msgTxtSize;
    for (uint32_t i = 0; i < rb->ctrl.bufSize; i++) {
        RbMsgHead *live = TraceRbLogSlot(rb, i);
        RbMsgHead *dst = TraceRbLogSlot(c, i);
        // If cycle 500 is noted here and a writer stores 900 while the text is copied, the header
        // read afterwards shows 900 and the slot is marked torn. A writer still at work shows
        // through the copied busy byte. The fences keep the three reads in this order.
        const uint64_t noted = LoadCycle(live);
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
        if (memcpy_s(SlotText(dst), txt, SlotText(live), txt) != 0) {
            TRACE_LOGE("[%s] memcpy_s msg txt failed.", rb->ctrl.name);
            ZdiagFree(c);
            return -1;
        }
        // The header after the text: a write that started meanwhile shows
        // in it (busy, or a new cycle).
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
        if (memcpy_s(dst, kRbMsgHeadSize, live, kRbMsgHeadSize) != 0) {
            TRACE_LOGE("[%s] memcpy_s msg head failed.", rb->ctrl.name);
            ZdiagFree(c);
            return -1;
        }
        if (LoadHead(dst).cycle != noted) {
            *BusyByte(dst) = 1;
        }
    }
    // If SortSlots fails, CopyStructLists has not run, and FreeCopyLists then relies on the
    // entries cleared above; otherwise it would free the live log's lists.
    if (!SortSlots(c) || !CopyStructLists(c, rb)) {
        FreeCopyLists(c);
        ZdiagFree(c);
        return -1;
    }
    c->ctrl.readIdx = 0;
    *copy = c;
    return 0;
}

uint64_t TraceRbLogMsgTime(const RbLog *rb, uint64_t cycle)
{
    // A failed rate measurement (0) must not divide: such a log's messages
    // all carry its creation time.
    if (rb->ctrl.cpuFreq == 0) {
        return rb->ctrl.realTime;
    }
    // At 25000 ticks per millisecond, cycle 50000 is 2 ms, so 2000000 ns are added. Integer
    // arithmetic multiplying first would overflow 64 bits at about 1.8e13 ticks; double avoids
    // that at the price of rounding very large offsets.
    double offset = static_cast<double>(cycle) / static_cast<double>(rb->ctrl.cpuFreq) * kNsPerMs;
    return rb->ctrl.realTime + static_cast<uint64_t>(offset);
}

// Skips torn and unwritten slots. *text points into the copy, so it is valid until the copy is
// destroyed.
TraStatus TraceRbLogReadRbMsg(RbLog *copy, char *timeStr, uint32_t timeStrSize, char **text)
{
    if (copy == nullptr || text == nullptr) {
        return -1;
    }
    while (copy->ctrl.readIdx < copy->ctrl.bufSize) {
        RbMsgHead *head = TraceRbLogSlot(copy, copy->ctrl.readIdx);
        const RbMsgHead fields = LoadHead(head);
        // Advanced before the checks, so neither a skipped slot nor a failed time text is visited
        // again.
        copy->ctrl.readIdx++;
        if (fields.busy != 0 || fields.txtSize == 0) {
            continue;
        }
        TraStatus ret = TimestampToStr(TraceRbLogMsgTime(copy, fields.cycle), timeStr, timeStrSize);
        if (ret != 0) {
            return ret;
        }
        // A 40-byte text gets its terminator at index 40. A text that fills all 112 bytes loses
        // its last one, because index 112 would already be the next slot's header.
        SlotText(head)[std::min(fields.txtSize, copy->ctrl.msgTxtSize - 1)] = '\0';
        *text = SlotText(head);
        return 0;
    }
    *text = nullptr;
    return kRbReadEnd;
}

// Returns header and text together. Torn slots are included, with their busy byte set for the
// reader to see; only unwritten ones are skipped. It shares readIdx with TraceRbLogReadRbMsg, so a
// second pass over the same copy needs the cursor reset to 0.
TraStatus TraceRbLogReadOriRbMsg(RbLog *copy, char **slot, uint32_t *len)
{
    if (copy == nullptr || slot == nullptr || len == nullptr) {
        return -1;
    }
    while (copy->ctrl.readIdx < copy->ctrl.bufSize) {
        RbMsgHead *head = TraceRbLogSlot(copy, copy->ctrl.readIdx);
        copy->ctrl.readIdx++;
        if (LoadHead(head).txtSize == 0) {
            continue;
        }
        *slot = reinterpret_cast<char *>(head);
        *len = copy->ctrl.msgSize;
        return 0;
    }
    *slot = nullptr;
    return kRbReadEnd;
}

// Dropped writes count too, so this is an upper bound on the stored messages: 5 writes into 1024
// slots give 5, and 5000 give 1024.
uint32_t TracerRbLogGetMsgNum(const RbLog *rb)
{
    uint64_t written = __atomic_load_n(&rb->ctrl.writeIdx, __ATOMIC_SEQ_CST);
    return written < rb->ctrl.bufSize ? static_cast<uint32_t>(written) : rb->ctrl.bufSize;
}
