// Loop-buffer, char-log and list-log parsers: a firmware log kept in a
// region with read and write pointers, as plain characters or as a chain of
// fixed-step entries. The layout is described by data-model elements that
// follow a feature element of a table.
#ifndef BBOX_COMM_LOG_H
#define BBOX_COMM_LOG_H

#include <cstdint>

#include "bbox_plaintext.h"

enum LoopBufBitMap : uint64_t {
    LPBF_BIT_RD_PTR = 1,
    LPBF_BIT_WR_PTR = 2,
    LPBF_BIT_BUFLEN = 4,
    LPBF_BIT_MASK = 7,
};

enum ListLogBitMap : uint64_t {
    LSTLOG_BIT_MAGIC = 1,
    LSTLOG_BIT_CHECK = 2,
    LSTLOG_BIT_HEAD_STEP = 4,
    LSTLOG_BIT_STR_START = 8,
    LSTLOG_BIT_SBUF_LENG = 16,
    LSTLOG_BIT_NEXT_HEAD = 16,
    LSTLOG_BIT_MASK = 31,
};

struct LoopBufHead {
    uint64_t readPtr;
    uint64_t writePtr;
    uint64_t bufLen;
    uint64_t dataLen;
    uint64_t rollback;
    uint64_t bitMap;
    uint64_t totalLen;
    const char *buffer;
};
using LoopBufT = LoopBufHead;

struct ValPos {
    uint32_t offset;
    uint32_t size;
    uint64_t val;
};

struct ListLogHead {
    uint64_t magic;
    uint64_t headStep;
    uint64_t strPtr;
    ValPos chkPoint;
    ValPos strLen;
    ValPos strBufLen;
    ValPos nextHead;
    uint64_t bitMap;
    uint64_t totalLen;
    const char *buffer;
};
using ListLogT = ListLogHead;

// Parses the feature groups of `table` (num elements from the feature
// element to the end of its table) over buffer[0, length) into the file.
// The position, from the feature element, of the first element not taken;
// or -1. The buffer is the interpreter's writable range: output elements of
// a group may terminate string fields in it.
int32_t BboxCommLogParseData(const FileHdlT *fileHdl, const ModelElemT *table, uint32_t num, char *buffer,
                             uint32_t length);

#endif
