/*
 * libylog: the device logging library the device-side code logs through.
 *
 * This is the simulated machine's version. Lines go to the file named by
 * ZENTRA_SIM_YLOG, one per record: "<module> <level> <text>\n", module and
 * level in decimal; without ZENTRA_SIM_YLOG nothing is written. Levels:
 * 0 debug, 1 info, 2 warning, 3 error. CheckLogLevel answers 1 for levels at
 * or above ZENTRA_SIM_YLOG_LEVEL (default 1, info); error lines are recorded
 * whatever the level. Each line is one write to a file opened for appending,
 * so lines of several threads and processes never mix.
 */
#ifndef ZENTRA_YLOG_H
#define ZENTRA_YLOG_H

#ifdef __cplusplus
extern "C" {
#endif

enum {
    DLOG_DEBUG = 0,
    DLOG_INFO = 1,
    DLOG_WARN = 2,
    DLOG_ERROR = 3,
};

/* 1 when lines of this module and level are wanted, else 0. */
int CheckLogLevel(int moduleId, int level);

/* Records one line. A text longer than 4095 bytes is cut there. */
void DlogRecord(int moduleId, int level, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

/* Writes out what is recorded (lines are written as they come; kept for callers). */
void DlogFlush(void);

#ifdef __cplusplus
}
#endif

#endif
