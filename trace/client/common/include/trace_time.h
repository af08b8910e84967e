// The library's own calendar and its two time-stamp texts. The calendar does
// not call the C library, so a stamp costs no lock and no file access.
#ifndef ZTRACE_TRACE_TIME_H
#define ZTRACE_TRACE_TIME_H

#include <cstdint>
#include <ctime>

#include "trace_types.h"

constexpr TraStatus kTraceTimeFormatFailed = -100;

int IsLeapYear(int64_t year);
// tm_year is the full year, tm_mon 1..12; zone is seconds west of UTC.
void CalLocalTime(struct tm *tm, int64_t sec, int64_t zone, int dst);
TraStatus TraceTimeDstInit(void);
// "YYYY-MM-DD hh:mm:ss.mmm.uuu " (28 characters).
TraStatus TimestampToStr(uint64_t ns, char *buf, uint32_t size);
// 20 digits: YYYYMMDDhhmmss, milliseconds, microseconds.
TraStatus TimestampToFileStr(uint64_t ns, char *buf, uint32_t size);
// Local offset from UTC in minutes, positive east.
TraStatus TraceGetTimeOffset(int32_t *minutes);

#endif
