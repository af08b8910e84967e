// ASN.1 times to seconds since 1970: every validity, revocation and CRL
// freshness test compares these numbers.
#include "cmsvk_internal.h"
#include "cmsvk_oid.h"

namespace {

// Turns the two ASN.1 time forms into a number in two stages: CmsvkConvertFromTime cuts the text
// into calendar fields, and CmsvkMktime counts the seconds from them. CmsvkConvertDatetimeToTime
// chains both and hands on an error of the first stage. The digit check has to run before the
// digit pairs are read, since Pair does not test its input.
constexpr uint32_t kUtcTime = 23;
constexpr uint32_t kGeneralizedTime = 24;
constexpr uint32_t kUtcTimeLen = 13;          // YYMMDDhhmmssZ
constexpr uint32_t kGeneralizedTimeLen = 15;  // YYYYMMDDhhmmssZ

uint32_t Pair(const uint8_t *p)
{
    return static_cast<uint32_t>((p[0] - '0') * 10 + (p[1] - '0'));
}

// Every character before the closing one must be a digit: a time with other
// characters would otherwise turn into a date nobody wrote.
bool AllDigits(const uint8_t *p, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++) {
        if (p[i] < '0' || p[i] > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace

uint32_t CmsvkConvertFromTime(const CmsvkAsnOcts *time, CmsvkDateTime *out)
{
    if (time == nullptr || out == nullptr) {
        return CMSVK_ERR_PARAM;
    }
    if (time->data == nullptr) {
        CMSVK_LOG_ERR(CMSVK_ERR_PARAM, "time without data.");
        return CMSVK_ERR_PARAM;
    }
    const uint8_t *p = time->data;
    // The test for len > 0 keeps len - 1 from wrapping; an empty time goes on to the length checks
    // below and is refused there.
    if ((time->tag == kUtcTime || time->tag == kGeneralizedTime) && time->len > 0 &&
        !AllDigits(p, time->len - 1)) {
        return CMSVK_ERR_TIME_FORMAT;
    }
    if (time->tag == kUtcTime) {
        if (time->len != kUtcTimeLen) {
            return CMSVK_ERR_TIME_FORMAT;
        }
        uint32_t yy = Pair(p);
        // Two-digit years split at 50: 49 becomes 2049 and 50 becomes 1950.
        out->year = static_cast<uint16_t>(yy >= 50 ? 1900 + yy : 2000 + yy);
        // With the year skipped, the month stands at p in both forms.
        p += 2;
    } else if (time->tag == kGeneralizedTime) {
        if (time->len != kGeneralizedTimeLen) {
            return CMSVK_ERR_TIME_FORMAT;
        }
        out->year = static_cast<uint16_t>(Pair(p) * 100 + Pair(p + 2));
        p += 4;
    } else {
        return CMSVK_ERR_TIME_FORMAT;
    }
    out->month = static_cast<uint8_t>(Pair(p));
    out->day = static_cast<uint8_t>(Pair(p + 2));
    out->hour = static_cast<uint8_t>(Pair(p + 4));
    out->minute = static_cast<uint8_t>(Pair(p + 6));
    out->second = static_cast<uint8_t>(Pair(p + 8));
    return CMSVK_OK;
}

int64_t CmsvkMktime(const CmsvkDateTime *dt)
{
    if (dt == nullptr) {
        return 0;
    }
    int64_t year = dt->year;
    if (year <= 1900) {
        year += 1900;
    }
    int64_t y;
    int64_t m;
    // Counting the year from March puts the leap day last; January and February become months 11
    // and 12 of the year before.
    if (dt->month <= 2) {
        y = year - 1;
        m = dt->month + 10;
    } else {
        y = year;
        m = dt->month - 2;
    }
    // (367 * m) / 12 adds up the month lengths. 1970-01-01 has y = 1969 and m = 11: 718685 + 492 -
    // 19 + 4 + 336 + 1 - 719499 = 0.
    int64_t days = 365 * y + y / 4 - y / 100 + y / 400 + (367 * m) / 12 + dt->day - 719499;
    return ((days * 24 + dt->hour) * 60 + dt->minute) * 60 + dt->second;
}

uint32_t CmsvkConvertDatetimeToTime(const CmsvkAsnOcts *time, int64_t *seconds)
{
    if (seconds == nullptr) {
        return CMSVK_ERR_PARAM;
    }
    CmsvkDateTime dt{};
    uint32_t ret = CmsvkConvertFromTime(time, &dt);
    if (ret != CMSVK_OK) {
        return ret;
    }
    *seconds = CmsvkMktime(&dt);
    return CMSVK_OK;
}
