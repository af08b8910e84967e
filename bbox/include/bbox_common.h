// Common utilities of the black-box dump: the zeroing allocator, time texts
// that name exception directories and stamp history lines, and the
// fixed-capacity text buffer every parser formats into.
#ifndef BBOX_COMMON_H
#define BBOX_COMMON_H

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <memory>

struct BboxTime {
    uint64_t tv_sec;
    uint64_t tv_nsec;
};

void *BboxMalloc(size_t size);
void BboxFree(void *ptr);

// Owns what BboxMalloc gave.
struct BboxFreeDeleter {
    void operator()(void *ptr) const { BboxFree(ptr); }
};
template <typename T>
using BboxBuffer = std::unique_ptr<T, BboxFreeDeleter>;

// "YYYYMMDDhhmmss-nnnnnnnnn" (24 characters); 0 or -1.
int32_t BboxTime2Str(char *buf, uint32_t len, const BboxTime *tm);
// "YYYY-MM-DD-hh:mm:ss.uuuuuu"; a bad microsecond value is set to 0.
int32_t BboxHostTime2Str(char *buf, uint32_t len, struct timeval *tv);
// "YYYY-MM-DD hh:mm:ss.mmm".
int32_t BboxLogTime2Str(char *buf, uint32_t len, struct timeval *tv);
int32_t BboxGetDate(const BboxTime *tm, char *date, uint32_t len);
// The last three digits of a BboxTime2Str text; 0 for any other text.
uint32_t BboxGetSeqFromTime(const char *timeStr);

constexpr size_t BBOX_TIME_STR_LEN = 24;
constexpr size_t BBOX_DATA_MAX_SIZE = 0xA00000;

struct BboxDataInfo {
    char *buffer;
    size_t size;
    char *next;
    size_t used;
    size_t empty;
};

int32_t BboxDataInit(BboxDataInfo *info, size_t size);
int32_t BboxDataReinit(BboxDataInfo *info);
int32_t BboxDataClear(BboxDataInfo *info);
int32_t BboxDataPrint(BboxDataInfo *info, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Appends what the buffer holds to path/fileName (the save's append mode)
// and empties the buffer; 0, or -1 when the save failed.
int32_t BboxDataSave2FS(BboxDataInfo *info, const char *path, const char *fileName);

#endif
