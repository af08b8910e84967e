// Time texts: every format writes the date part with the bounded formatter
// and then appends its fraction behind whatever the date part left.
#include <cerrno>
#include <cstring>

#include "bbox_common.h"
#include "bbox_log.h"
#include "bbox_os.h"
#include "boundsafe.h"

namespace {

constexpr long kUsecPerSec = 1000000;
constexpr uint64_t kNsecMax = 999999999ULL;
constexpr size_t kSeqDigits = 3;

// Writes the date part of `sec` with `format`; leaves an empty text when the
// calendar or the formatter fails.
void FormatDate(char *buf, uint32_t len, int64_t sec, const char *format)
{
    // Needs len of at least 1, which the public functions check before they call. The text is
    // emptied first so that the early return leaves a valid string.
    buf[0] = '\0';
    time_t t = static_cast<time_t>(sec);
    struct tm cal {};
    if (BboxLocalTimeR(&t, &cal) != 0) {
        BBOX_ERRNO("localtime_r", "", errno);
        BBOX_ERR("get local time failed(time: %lld).", static_cast<long long>(sec));
        return;
    }
    // The count of len - 1 keeps a byte for the terminator; a date that doesn't fit counts as a
    // failure and is dropped whole, not cut.
    if (snprintf_s(buf, len, len - 1, format, cal.tm_year, cal.tm_mon, cal.tm_mday, cal.tm_hour, cal.tm_min,
                   cal.tm_sec) < 0) {
        BBOX_ERR("snprintf_s error");
        buf[0] = '\0';
    }
}

// Appends the fraction behind the date part; false when it does not fit.
template <typename T>
bool AppendSuffix(char *buf, uint32_t len, const char *format, T value)
{
    size_t used = strnlen(buf, len);
    // No room for even one character: with len 20 and a 19-character date, only the terminator's
    // byte is left.
    if (used + 1 >= len) {
        return false;
    }
    size_t room = len - used;
    return snprintf_s(buf + used, room, room - 1, format, value) >= 0;
}

// Returns microseconds from 0 to 999999. A value outside that range, such as 1000000, becomes 0 in
// the caller's struct as well, which is why tv is not const.
long CheckedUsec(struct timeval *tv)
{
    if (tv->tv_usec < 0 || tv->tv_usec >= kUsecPerSec) {
        BBOX_ERR("Bad tv.usec(%ld).", static_cast<long>(tv->tv_usec));
        tv->tv_usec = 0;
    }
    return static_cast<long>(tv->tv_usec);
}

}  // namespace

// Fourteen date digits, a dash and nine fraction digits make 24 characters, so a full text needs a
// buffer of 25. Nanoseconds above 999999999 are written as 0, and a fraction that doesn't fit
// returns -1.
int32_t BboxTime2Str(char *buf, uint32_t len, const BboxTime *tm)
{
    BBOX_CHK_NULL_PTR(tm, return -1);
    BBOX_CHK_NULL_PTR(buf, return -1);
    if (len == 0) {
        return -1;
    }
    FormatDate(buf, len, static_cast<int64_t>(tm->tv_sec), "%04d%02d%02d%02d%02d%02d");
    unsigned long long nsec = tm->tv_nsec > kNsecMax ? 0ULL : static_cast<unsigned long long>(tm->tv_nsec);
    return AppendSuffix(buf, len, "-%09llu", nsec) ? 0 : -1;
}

// A full text is 26 characters, 19 for the date and 7 for the fraction. Unlike BboxTime2Str, a
// missing fraction only warns and the result stays 0.
int32_t BboxHostTime2Str(char *buf, uint32_t len, struct timeval *tv)
{
    BBOX_CHK_NULL_PTR(tv, return -1);
    BBOX_CHK_NULL_PTR(buf, return -1);
    if (len == 0) {
        return -1;
    }
    long usec = CheckedUsec(tv);
    FormatDate(buf, len, tv->tv_sec, "%04d-%02d-%02d-%02d:%02d:%02d");
    if (!AppendSuffix(buf, len, ".%06ld", usec)) {
        BBOX_WAR("usec was not append to time string(%06ld).", usec);
    }
    return 0;
}

int32_t BboxLogTime2Str(char *buf, uint32_t len, struct timeval *tv)
{
    BBOX_CHK_NULL_PTR(tv, return -1);
    BBOX_CHK_NULL_PTR(buf, return -1);
    if (len == 0) {
        return -1;
    }
    // The division cuts and doesn't round: 999999 microseconds give 999, so the fraction stays
    // within three digits.
    long msec = CheckedUsec(tv) / 1000;
    FormatDate(buf, len, tv->tv_sec, "%04d-%02d-%02d %02d:%02d:%02d");
    if (!AppendSuffix(buf, len, ".%03ld", msec)) {
        BBOX_WAR("usec was not append to time string(%03ld).", msec);
    }
    return 0;
}

int32_t BboxGetDate(const BboxTime *tm, char *date, uint32_t len)
{
    int32_t ret = BboxTime2Str(date, len, tm);
    if (ret == -1) {
        BBOX_WAR("Get date failed");
    }
    return ret;
}

// Reads the last three characters as a number from 0 to 999. A null, wrongly sized or non-digit
// text also gives 0, so callers can't tell it from a real "000".
uint32_t BboxGetSeqFromTime(const char *timeStr)
{
    BBOX_CHK_NULL_PTR(timeStr, return 0);
    if (strlen(timeStr) != BBOX_TIME_STR_LEN) {
        return 0;
    }
    uint32_t seq = 0;
    for (size_t i = BBOX_TIME_STR_LEN - kSeqDigits; i < BBOX_TIME_STR_LEN; ++i) {
        if (timeStr[i] < '0' || timeStr[i] > '9') {
            BBOX_WAR("Invalid bbox timestamp, time sequence start over.");
            return 0;
        }
        // For "042" seq goes 0, 4, 42.
        seq = seq * 10 + static_cast<uint32_t>(timeStr[i] - '0');
    }
    return seq;
}
