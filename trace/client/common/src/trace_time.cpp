/*
 * Turns nanoseconds since 1970 into local calendar fields by integer arithmetic and prints them in
 * two layouts. Both printers go through SplitStamp, which reads the C library's timezone variable
 * and g_timeDst. TraceTimeDstInit refreshes both, so it has to run before the first stamp that
 * must show local time. TraceGetTimeOffset uses neither and asks localtime_r.
 */
#include "trace_time.h"

#include <cstring>
#include <ctime>

#include "boundsafe.h"
#include "trace_log.h"
#include "zdiag_utils.h"

namespace {

constexpr int64_t kSecPerDay = 86400;
constexpr int64_t kSecPerHour = 3600;
constexpr int64_t kSecPerMin = 60;
constexpr uint64_t kNsPerSec = 1000000000ULL;
constexpr uint64_t kNsPerMs = 1000000ULL;
constexpr uint64_t kNsPerUs = 1000ULL;
constexpr int kEpochYear = 1970;
constexpr int kEpochWeekday = 4;  // 1 January 1970 was a Thursday
constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Daylight saving flag as last read by TraceTimeDstInit; a later clock change is not noticed until
// that runs again.
int g_timeDst = 0;

struct StampParts {
    struct tm tm;
    unsigned long long ms;
    unsigned long long us;
};

StampParts SplitStamp(uint64_t ns)
{
    StampParts p{};
    uint64_t frac = ns % kNsPerSec;
    CalLocalTime(&p.tm, static_cast<int64_t>(ns / kNsPerSec), static_cast<int64_t>(timezone), g_timeDst);
    p.ms = frac / kNsPerMs;
    // A fraction of 123456789 ns gives ms 123 and us 456; the last 789 ns are dropped.
    p.us = (frac / kNsPerUs) % 1000;
    return p;
}

}  // namespace

int IsLeapYear(int64_t year)
{
    return ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0) ? 1 : 0;
}

void CalLocalTime(struct tm *tm, int64_t sec, int64_t zone, int dst)
{
    // zone counts westward, so it is subtracted: zone -3600 with dst 1 moves second 0 to 7200,
    // which is 02:00. The divisions below round toward zero, so local must not be negative.
    int64_t local = sec - zone + static_cast<int64_t>(dst) * kSecPerHour;
    int64_t days = local / kSecPerDay;
    int64_t rest = local - days * kSecPerDay;
    tm->tm_isdst = dst;
    tm->tm_hour = static_cast<int>(rest / kSecPerHour);
    tm->tm_min = static_cast<int>((rest % kSecPerHour) / kSecPerMin);
    tm->tm_sec = static_cast<int>((rest % kSecPerHour) % kSecPerMin);
    tm->tm_wday = static_cast<int>((days + kEpochWeekday) % 7);
    int64_t year = kEpochYear;
    // Day 800 loses 365 for 1970 and 365 for 1971, leaving day 70 of the leap year 1972.
    while (days >= 365 + IsLeapYear(year)) {
        days -= 365 + IsLeapYear(year);
        year++;
    }
    tm->tm_year = static_cast<int>(year);
    tm->tm_yday = static_cast<int>(days);
    int mon = 0;
    // Day 70 of 1972 loses 31 and 29, leaving 10 in March, so the 11th. The year loop left fewer
    // days than the year has, so the break comes before mon reaches 12.
    while (mon < 12) {
        int len = kMonthDays[mon] + ((mon == 1) ? IsLeapYear(year) : 0);
        if (days < len) {
            break;
        }
        days -= len;
        mon++;
    }
    tm->tm_mon = mon + 1;
    tm->tm_mday = static_cast<int>(days) + 1;
}

TraStatus TraceTimeDstInit(void)
{
    mmDateTime local{};
    // Sets the timezone variable that SplitStamp subtracts.
    tzset();
    mmTimeval tv{};
    if (TraceGetTimeOfDay(&tv, nullptr) != 0) {
        TRACE_LOGE("get time of day failed, errno=%s.", strerror(ZdiagGetErrorCode()));
        return -1;
    }
    time_t sec = static_cast<time_t>(tv.tv_sec);
    if (TraceLocalTimeR(&sec, &local) != 0) {
        TRACE_LOGE("get local time failed, errno=%s.", strerror(ZdiagGetErrorCode()));
        return -1;
    }
    g_timeDst = local.wIsDst;
    return 0;
}

TraStatus TimestampToStr(uint64_t ns, char *buf, uint32_t size)
{
    StampParts p = SplitStamp(ns);
    int ret = sprintf_s(buf, size, "%04ld-%02d-%02d %02d:%02d:%02d.%03llu.%03llu ", static_cast<long>(p.tm.tm_year),
                        p.tm.tm_mon, p.tm.tm_mday, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec, p.ms, p.us);
    return ret < 0 ? kTraceTimeFormatFailed : 0;
}

TraStatus TimestampToFileStr(uint64_t ns, char *buf, uint32_t size)
{
    StampParts p = SplitStamp(ns);
    int ret = sprintf_s(buf, size, "%04ld%02d%02d%02d%02d%02d%03llu%03llu", static_cast<long>(p.tm.tm_year),
                        p.tm.tm_mon, p.tm.tm_mday, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec, p.ms, p.us);
    return ret < 0 ? kTraceTimeFormatFailed : 0;
}

TraStatus TraceGetTimeOffset(int32_t *minutes)
{
    mmTimeval tv{};
    if (minutes == nullptr || TraceGetTimeOfDay(&tv, nullptr) != 0) {
        return -1;
    }
    time_t sec = static_cast<time_t>(tv.tv_sec);
    struct tm tm {};
    // tm_gmtoff is seconds east of UTC, the opposite sign to timezone, and already includes
    // daylight saving: 19800 gives 330 minutes.
    if (localtime_r(&sec, &tm) == nullptr) {
        return -1;
    }
    *minutes = static_cast<int32_t>(tm.tm_gmtoff / 60);
    return 0;
}
