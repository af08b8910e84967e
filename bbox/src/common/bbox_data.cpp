// The zeroing allocator and the fixed-capacity text buffer.
#include <cstdarg>
#include <cstdlib>

#include "bbox_common.h"
#include "bbox_log.h"
#include "boundsafe.h"

void *BboxMalloc(size_t size)
{
    if (size == 0) {
        BBOX_ERR("size is 0.");
        return nullptr;
    }
    void *p = malloc(size);
    if (p == nullptr) {
        return nullptr;
    }
    // A block that can't be cleared is freed and reported as null, so callers may count on zeroed
    // memory whenever the pointer is not null.
    if (memset_s(p, size, 0, size) != EOK) {
        free(p);
        return nullptr;
    }
    return p;
}

void BboxFree(void *ptr)
{
    free(ptr);
}

// Accepts sizes from 1 to BBOX_DATA_MAX_SIZE - 1. The old buffer pointer is overwritten, not
// freed, so an info already in use must go through BboxDataClear first.
int32_t BboxDataInit(BboxDataInfo *info, size_t size)
{
    BBOX_CHK_NULL_PTR(info, return -1);
    if (size == 0) {
        BBOX_ERR("length is invalid: %zu.", size);
        return -1;
    }
    if (size >= BBOX_DATA_MAX_SIZE) {
        BBOX_ERR("length is invalid: %zu(1 - %zu).", size, BBOX_DATA_MAX_SIZE);
        return -1;
    }
    char *buffer = static_cast<char *>(BboxMalloc(size));
    if (buffer == nullptr) {
        BBOX_ERR("malloc failed.");
        return -1;
    }
    info->buffer = buffer;
    info->next = buffer;
    info->size = size;
    info->empty = size;
    info->used = 0;
    return 0;
}

// Rewinds the buffer for reuse without freeing or zeroing it; old bytes stay until the next print
// overwrites them from the start.
int32_t BboxDataReinit(BboxDataInfo *info)
{
    BBOX_CHK_NULL_PTR(info, return -1);
    BBOX_CHK_NULL_PTR(info->buffer, return -1);
    info->next = info->buffer;
    info->empty = info->size;
    info->used = 0;
    return 0;
}

int32_t BboxDataClear(BboxDataInfo *info)
{
    BBOX_CHK_NULL_PTR(info, return -1);
    BboxFree(info->buffer);
    *info = {};
    return 0;
}

int32_t BboxDataPrint(BboxDataInfo *info, const char *fmt, ...)
{
    BBOX_CHK_NULL_PTR(info, return -1);
    BBOX_CHK_NULL_PTR(fmt, return -1);
    BBOX_CHK_NULL_PTR(info->buffer, return -1);
    BBOX_CHK_NULL_PTR(info->next, return -1);
    if (info->empty == 0) {
        BBOX_ERR("space is full.");
        return -1;
    }
    va_list args;
    va_start(args, fmt);
    int n = vsprintf_s(info->next, info->empty, fmt, args);
    va_end(args);
    // One byte always stays free for the terminator.
    if (n < 0 || static_cast<size_t>(n) >= info->empty) {
        BBOX_ERR("vsprintf_s data buffer failed(%d)", n);
        return -1;
    }
    // The three fields move together and only after success, so used + empty stays equal to size.
    // With size 16, printing "abc" gives used 3 and empty 13, and next then points at the
    // terminator, which the following print overwrites.
    info->used += static_cast<size_t>(n);
    info->empty -= static_cast<size_t>(n);
    info->next += n;
    return 0;
}
