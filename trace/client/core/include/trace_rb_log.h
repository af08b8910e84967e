// The ring-buffer log of one tracer object: equal-sized message slots that
// any thread fills without a lock, the time base that turns a slot's counter
// stamp into wall-clock time, and up to ten struct descriptions. Saves never
// read the live log: they take a sorted private copy.
#ifndef ZTRACE_TRACE_RB_LOG_H
#define ZTRACE_TRACE_RB_LOG_H

#include <cstddef>
#include <cstdint>

#include "trace_struct.h"
#include "trace_types.h"
#include "ztrace.h"

constexpr uint32_t kRbMaxMsgNum = 1024;
constexpr uint32_t kRbDefaultMsgNum = 1024;
constexpr uint32_t kRbMinMsgSize = 64;
constexpr uint32_t kRbMaxMsgSize = 1024;
constexpr uint32_t kRbDefaultMsgSize = 112;
constexpr uint32_t kRbMaxSpace = 131072;  // slot area at most 128 KiB
constexpr uint32_t kRbMsgHeadSize = 16;
constexpr uint32_t kRbNameSize = 32;
constexpr TraStatus kRbReadEnd = -102;

struct RbLogCtrl {
    char name[kRbNameSize];
    uint64_t writeIdx;       // writes ever started; atomic
    uint64_t realTime;       // ns since 1970 at creation
    uint64_t monotonicTime;  // counter at creation: the origin of every cycle
    uint64_t cpuFreq;        // counter ticks per millisecond
    int32_t minutesWest;     // offset from UTC at creation, positive east
    uint32_t readIdx;        // read cursor of a copy
    uint32_t bufSize;        // slots, a power of two
    uint32_t mask;
    uint32_t msgSize;        // msgTxtSize + 16
    uint32_t msgTxtSize;
    uint32_t errCount;       // writes that found their slot busy; atomic
    uint32_t reserve;
};
static_assert(sizeof(RbLogCtrl) == 96);

struct RbMsgHead {
    uint64_t cycle;      // counter ticks from monotonicTime to the write
    uint32_t txtSize;    // 0: never written
    uint8_t busy;        // 1 while a writer owns the slot (or torn, in a copy)
    uint8_t bufferType;
    uint8_t reserve[2];
};
static_assert(sizeof(RbMsgHead) == kRbMsgHeadSize);

// One allocation: control, ten struct entries, then bufSize slots of msgSize.
struct RbLog {
    RbLogCtrl ctrl;
    TraceStructEntry entry[ZTRACE_STRUCT_ENTRY_NUM];
};
constexpr size_t kRbLogHeadSize = 496;
static_assert(sizeof(RbLog) == kRbLogHeadSize);

RbMsgHead *TraceRbLogSlot(RbLog *rb, uint32_t index);

RbLog *TraceRbLogCreate(const char *name, const TraceAttr *attr);
void TraceRbLogDestroy(RbLog *rb);
TraStatus TraceRbLogWriteRbMsg(RbLog *rb, uint8_t bufferType, const void *buffer, uint32_t size);
TraStatus TraceRbLogGetCopyOfRingBuffer(RbLog **copy, RbLog *rb);
// Next message of a copy for the text form, with its time text; -102 at the end.
TraStatus TraceRbLogReadRbMsg(RbLog *copy, char *timeStr, uint32_t timeStrSize, char **text);
// Next written slot of a copy, whole; -102 at the end.
TraStatus TraceRbLogReadOriRbMsg(RbLog *copy, char **slot, uint32_t *len);
uint32_t TracerRbLogGetMsgNum(const RbLog *rb);
// Wall-clock ns of a message of this log.
uint64_t TraceRbLogMsgTime(const RbLog *rb, uint64_t cycle);

#endif
