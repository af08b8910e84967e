// The black-box dump's own log: to the system log or to the dump log stream
// (a dump log file, else standard output), filtered by a threshold of
// system-log priority numbers (ERROR 3, WARNING 4, INFO 6).
#ifndef BBOX_LOG_H
#define BBOX_LOG_H

#include <atomic>
#include <cstdint>
#include <cstdio>

constexpr uint32_t BBOX_LOG_ERROR = 3;
constexpr uint32_t BBOX_LOG_WARNING = 4;
constexpr uint32_t BBOX_LOG_INFO = 6;

// Set by the dump's caller while the dump thread logs.
struct BboxLogConfig {
    std::atomic<uint32_t> printMode;  // 0 system log, anything else the dump log stream
    std::atomic<uint32_t> level;
};

extern BboxLogConfig g_bboxLogConfig;

void BboxDumpLogSetLogConfig(uint32_t printMode, uint32_t level);
uint32_t BboxPrintGetLogLevel();
uint32_t BboxPrintGetLogMode();

FILE *BboxDumpLogGetStream();
void BboxDumpLogOpenStream(const char *path, const char *logFile);
void BboxDumpLogCloseStream();
// "YYYY-MM-DD hh:mm:ss.mmm" of now, in a buffer of the calling thread.
const char *BboxDumpLogGetTime();

void BboxLogWrite(uint32_t level, const char *file, int line, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
// "[<call>]<path>:(<errno>)<text>" at ERROR for a failed system call.
void BboxLogErrno(const char *file, int line, const char *call, const char *path, int err);

#define BBOX_ERR(...) BboxLogWrite(BBOX_LOG_ERROR, __FILE__, __LINE__, __VA_ARGS__)
#define BBOX_WAR(...) BboxLogWrite(BBOX_LOG_WARNING, __FILE__, __LINE__, __VA_ARGS__)
#define BBOX_INF(...) BboxLogWrite(BBOX_LOG_INFO, __FILE__, __LINE__, __VA_ARGS__)
#define BBOX_ERRNO(call, path, err) BboxLogErrno(__FILE__, __LINE__, (call), (path), (err))

// The argument checks every operation opens with.
#define BBOX_CHK_NULL_PTR(ptr, action)                                   \
    do {                                                                 \
        if ((ptr) == nullptr) {                                          \
            BBOX_ERR("Invalid ptr parameter [" #ptr "](NULL).");         \
            action;                                                      \
        }                                                                \
    } while (0)

#endif
