// Clock, calendar and sleep functions of the OS layer.
#include <sys/time.h>

#include <ctime>

#include "portos.h"

namespace {

// One call never sleeps longer than this; longer waits are the caller's loop,
// which keeps every sleeping thread responsive to its stop flag.
constexpr uint32_t SLEEP_MAX_MS = 1000;
constexpr int32_t TM_YEAR_BASE = 1900;
constexpr int64_t US_PER_MS = 1000;

// Month and year are shifted to calendar numbers: tm_mon 0 becomes 1 and tm_year 126 becomes 2026.
// The weekday still counts from Sunday as 0, and the day of the year from 0.
void FillDateTime(const struct tm &tm, int64_t milliseconds, mmDateTime *out)
{
    out->wSecond = tm.tm_sec;
    out->wMinute = tm.tm_min;
    out->wHour = tm.tm_hour;
    out->wDay = tm.tm_mday;
    out->wMonth = tm.tm_mon + 1;
    out->wYear = tm.tm_year + TM_YEAR_BASE;
    out->wDayOfWeek = tm.tm_wday;
    out->wDayOfYear = tm.tm_yday;
    out->wIsDst = tm.tm_isdst;
    out->wMilliseconds = milliseconds;
}

using BreakDown = struct tm *(*)(const time_t *, struct tm *);

// Shared body of mmGetLocalTime and mmGetSystemTime, which differ only in the conversion they pass
// in. The result is written last, so a failed call leaves it untouched.
int32_t CurrentDateTime(mmDateTime *out, BreakDown breakDown)
{
    if (out == nullptr) {
        return MM_INVALID_PARAM;
    }
    struct timeval tv {};
    if (gettimeofday(&tv, nullptr) != 0) {
        return MM_FAILED;
    }
    struct tm tm {};
    time_t seconds = tv.tv_sec;
    if (breakDown(&seconds, &tm) == nullptr) {
        return MM_FAILED;
    }
    // Microseconds are cut, not rounded: 123999 gives 123 milliseconds.
    FillDateTime(tm, static_cast<int64_t>(tv.tv_usec) / US_PER_MS, out);
    return MM_OK;
}

}  // namespace

extern "C" {

int32_t mmGetTimeOfDay(mmTimeval *timeVal, mmTimezone *timeZone)
{
    if (timeVal == nullptr) {
        return MM_INVALID_PARAM;
    }
    struct timeval tv {};
    struct timezone tz {};
    // The time zone is optional and is requested only when the caller has room for it.
    if (gettimeofday(&tv, timeZone != nullptr ? &tz : nullptr) != 0) {
        return MM_FAILED;
    }
    timeVal->tv_sec = tv.tv_sec;
    timeVal->tv_usec = tv.tv_usec;
    if (timeZone != nullptr) {
        timeZone->tz_minuteswest = tz.tz_minuteswest;
        timeZone->tz_dsttime = tz.tz_dsttime;
    }
    return MM_OK;
}

int32_t mmGetLocalTime(mmDateTime *sysTime) { return CurrentDateTime(sysTime, localtime_r); }

int32_t mmGetSystemTime(mmDateTime *sysTime) { return CurrentDateTime(sysTime, gmtime_r); }

int32_t mmLocalTimeR(const time_t *timep, mmDateTime *result)
{
    if (timep == nullptr || result == nullptr) {
        return MM_INVALID_PARAM;
    }
    struct tm tm {};
    if (localtime_r(timep, &tm) == nullptr) {
        return MM_FAILED;
    }
    // Just these six fields are set; weekday, day of the year, daylight saving and milliseconds
    // keep whatever the caller had in them.
    result->wSecond = tm.tm_sec;
    result->wMinute = tm.tm_min;
    result->wHour = tm.tm_hour;
    result->wDay = tm.tm_mday;
    result->wMonth = tm.tm_mon + 1;
    result->wYear = tm.tm_year + TM_YEAR_BASE;
    return MM_OK;
}

mmTickTime mmGetTickCount(void)
{
    // This clock does not follow changes to the system date, so only the difference between two
    // ticks has a meaning.
    struct timespec ts {};
    (void)clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    mmTickTime tick;
    tick.tv_sec = ts.tv_sec;
    tick.tv_nsec = ts.tv_nsec;
    return tick;
}

int32_t mmSleep(uint32_t milliSecond)
{
    if (milliSecond == 0) {
        return MM_INVALID_PARAM;
    }
    // A wait of 2500 is cut to 1000 and still returns MM_OK, so the caller must count the rest
    // itself. A wait of 250 becomes 0 seconds and 250000000 nanoseconds.
    uint32_t ms = milliSecond > SLEEP_MAX_MS ? SLEEP_MAX_MS : milliSecond;
    struct timespec req {};
    req.tv_sec = static_cast<time_t>(ms / 1000);
    req.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // A signal that ends the sleep early gives MM_FAILED, and the time left is not reported.
    return nanosleep(&req, nullptr) == 0 ? MM_OK : MM_FAILED;
}

}  // extern "C"
