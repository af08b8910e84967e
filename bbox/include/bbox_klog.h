// The device kernel's printk area turned into "kernel.log": the older
// record buffer or the lockless ring buffer, told apart by a marker in the
// area's management page. A walk that fails saves the raw area as
// "kernel_log.bin". Both files go to the "log" folder of the given path.
#ifndef BBOX_KLOG_H
#define BBOX_KLOG_H

#include <cstdint>

constexpr uint32_t BBOX_KLOG_HEAD_LEN = 12288;
constexpr uint32_t BBOX_KLOG_MANAGE_OFFSET = 4096;
constexpr uint32_t BBOX_KLOG_MANAGE_LEN = 4096;
constexpr uint64_t BBOX_KLOG_MARKER = 0xA5A5A5A55A5A5A5AULL;
constexpr uint32_t BBOX_KLOG_RECORD_MARKER_AT = 32;
constexpr uint32_t BBOX_KLOG_RING_MARKER_AT = 96;
constexpr uint32_t BBOX_KLOG_LINE_SIZE = 1024;

enum BboxDescState : int32_t {
    BBOX_DESC_MISS = -1,
    BBOX_DESC_RESERVED = 0,
    BBOX_DESC_COMMITTED = 1,
    BBOX_DESC_FINALIZED = 2,
    BBOX_DESC_REUSABLE = 3,
};

// 0 when the area was converted or saved raw; -1 on bad arguments.
int32_t BboxKlogDump(const void *buffer, uint32_t len, const char *logPath);
// The marker tests on a management page of BBOX_KLOG_MANAGE_LEN bytes.
bool BboxKlogIsPrintkInfoLog(const char *manageData);
bool BboxKlogIsRingBufferLog(const char *manageData);
int32_t BboxKlogSaveFsPrintkInfoLog(const void *buffer, uint32_t len, const char *logPath);
int32_t BboxKlogSaveFsRingbufferLog(const void *buffer, uint32_t len, const char *logPath);
// One "[sssss.uuuuuu] text" line appended to kernel.log: the characters
// produced, or -1.
int32_t BboxKlogSaveBuf2Fs(const char *textLog, uint32_t textLen, uint64_t tsUsec, const char *logPath);

#endif
