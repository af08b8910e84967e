// strcpy_s, strncpy_s, strcat_s, strncat_s, strtok_s, gets_s.
//
// No string function truncates: what does not fit is refused and the
// destination emptied (a terminator at its first byte).
#include <cstdio>
#include <cstring>

#include "bounds_internal.h"

using bounds::kMaxSize;
using bounds::Overlaps;
using bounds::SizeInRange;

namespace {

// Needs a non-null dest with room for one byte, so callers check both first. Bytes after the first
// keep their old values.
inline int Clear(char *dest, int code)
{
    dest[0] = '\0';
    return code;
}

// The append functions share everything but how much of the source counts:
// strcat_s looks at most at the room left, strncat_s at most at count bytes.
// strnlen(src, limit), the first 8 bytes looked at here: a short source
// (the usual case) costs no call.
inline size_t SourceLength(const char *src, size_t limit)
{
    constexpr size_t kInline = 8;
    if (limit <= kInline) {
        return strnlen(src, limit);
    }
    for (size_t i = 0; i < kInline; ++i) {
        if (src[i] == '\0') {
            return i;
        }
    }
    return kInline + strnlen(src + kInline, limit - kInline);
}

int AppendString(char *dest, size_t destMax, const char *src, size_t count, bool counted)
{
    size_t dlen = strnlen(dest, destMax);
    // With destMax 10 and dlen 6 the uncounted limit is 4: a source of 3 gives 6 + 3 < 10 and
    // fits; one of 4 or more gives slen 4 and is refused without being read further.
    size_t slen = counted ? strnlen(src, count) : SourceLength(src, destMax - dlen);

    // The <= counts the terminator as part of each string. Equal pointers escape this test and are
    // refused further down.
    if ((dest < src && src <= dest + dlen + slen) || (src < dest && dest <= src + slen)) {
        // An unterminated destination has dlen == destMax. A source starting at or past its end is
        // not inside it, so the missing terminator is reported rather than an overlap.
        if (src >= dest + dlen && dlen == destMax) {
            return Clear(dest, BOUNDS_EINVAL_AND_RESET);
        }
        return Clear(dest, BOUNDS_EOVERLAP_AND_RESET);
    }
    if (dlen + slen < destMax && dest != src) {
        std::memcpy(dest + dlen, src, slen);
        dest[dlen + slen] = '\0';
        return BOUNDS_EOK;
    }
    return Clear(dest, dlen == destMax ? BOUNDS_EINVAL_AND_RESET : BOUNDS_ERANGE_AND_RESET);
}

}  // namespace

extern "C" {

// Copies nothing itself: strcpy_s comes here with a fitting source only if both pointers are
// equal, so success means the string is already in place.
int strcpy_error(char *strDest, size_t destMax, const char *strSrc)
{
    if (!SizeInRange(destMax)) {
        return BOUNDS_ERANGE;
    }
    if (strDest == nullptr) {
        return BOUNDS_EINVAL;
    }
    if (strSrc == nullptr) {
        return Clear(strDest, BOUNDS_EINVAL_AND_RESET);
    }
    if (strnlen(strSrc, destMax) < destMax) {
        return BOUNDS_EOK;  // source and destination are the same string
    }
    return Clear(strDest, BOUNDS_ERANGE_AND_RESET);
}

int strcpy_s(char *strDest, size_t destMax, const char *strSrc)
{
    if (BOUNDS_LIKELY(SizeInRange(destMax) && strDest != nullptr && strSrc != nullptr &&
                      strDest != strSrc)) {
        // The terminator is counted, and a source with none within destMax yields destMax + 1. For
        // destMax 4, "abc" gives 4 and is copied; "abcd" gives 5 and falls through to
        // strcpy_error.
        size_t n = strnlen(strSrc, destMax) + 1;
        if (BOUNDS_LIKELY(n <= destMax)) {
            if (BOUNDS_UNLIKELY(Overlaps(strDest, n, strSrc, n))) {
                return Clear(strDest, BOUNDS_EOVERLAP_AND_RESET);
            }
            if (n <= BOUNDS_SHORT_COPY) {
                BoundsCopyShort(strDest, strSrc, n);
            } else {
                std::memcpy(strDest, strSrc, n);
            }
            return BOUNDS_EOK;
        }
    }
    return strcpy_error(strDest, destMax, strSrc);
}

int strncpy_error(char *strDest, size_t destMax, const char *strSrc, size_t count)
{
    if (!SizeInRange(destMax)) {
        return BOUNDS_ERANGE;
    }
    if (strDest == nullptr) {
        return BOUNDS_EINVAL;
    }
    if (strSrc == nullptr) {
        return Clear(strDest, BOUNDS_EINVAL_AND_RESET);
    }
    if (count > kMaxSize) {
        return Clear(strDest, BOUNDS_ERANGE_AND_RESET);
    }
    // Copying zero characters succeeds and leaves an empty string.
    if (count == 0) {
        return Clear(strDest, BOUNDS_EOK);
    }
    if (strnlen(strSrc, count) < destMax) {
        return BOUNDS_EOK;
    }
    return Clear(strDest, BOUNDS_ERANGE_AND_RESET);
}

int strncpy_s(char *strDest, size_t destMax, const char *strSrc, size_t count)
{
    if (BOUNDS_LIKELY(SizeInRange(destMax) && strDest != nullptr && strSrc != nullptr &&
                      SizeInRange(count))) {
        size_t len;
        // A count below destMax leaves room for the terminator whatever the source holds.
        // Otherwise destMax is the limit, and reaching it means the string cannot fit: for destMax
        // 4 and count 10, "abc" passes and "abcd" is refused.
        if (count < destMax) {
            len = strnlen(strSrc, count);
        } else {
            len = strnlen(strSrc, destMax);
            if (len == destMax) {
                return Clear(strDest, BOUNDS_ERANGE_AND_RESET);
            }
        }
        if ((strSrc < strDest && strDest <= strSrc + len) ||
            (strDest < strSrc && strSrc <= strDest + len)) {
            return Clear(strDest, BOUNDS_EOVERLAP_AND_RESET);
        }
        if (strDest != strSrc) {
            std::memcpy(strDest, strSrc, len);
        }
        // Written even when the pointers are equal and the copy was skipped: "abcdef" onto itself
        // with count 3 becomes "abc".
        strDest[len] = '\0';
        return BOUNDS_EOK;
    }
    return strncpy_error(strDest, destMax, strSrc, count);
}

int strcat_s(char *strDest, size_t destMax, const char *strSrc)
{
    if (!SizeInRange(destMax)) {
        return BOUNDS_ERANGE;
    }
    if (strDest == nullptr) {
        return BOUNDS_EINVAL;
    }
    if (strSrc == nullptr) {
        return Clear(strDest, BOUNDS_EINVAL_AND_RESET);
    }
    return AppendString(strDest, destMax, strSrc, 0, false);
}

int strncat_s(char *strDest, size_t destMax, const char *strSrc, size_t count)
{
    if (!SizeInRange(destMax)) {
        return BOUNDS_ERANGE;
    }
    if (strDest == nullptr) {
        return BOUNDS_EINVAL;
    }
    if (strSrc == nullptr) {
        return Clear(strDest, BOUNDS_EINVAL_AND_RESET);
    }
    if (count > kMaxSize) {
        return Clear(strDest, BOUNDS_ERANGE_AND_RESET);
    }
    return AppendString(strDest, destMax, strSrc, count, true);
}

// The position lives in *context, not in a static, so several strings can be split side by side.
// Splitting ",a,,b" at commas returns "a" and leaves *context at ",b"; the next call, with a null
// strToken, returns "b", and the one after it null. Runs of delimiters give no empty tokens.
char *strtok_s(char *strToken, const char *strDelimit, char **context)
{
    if (context == nullptr || strDelimit == nullptr) {
        return nullptr;
    }
    char *p = strToken != nullptr ? strToken : *context;
    if (p == nullptr) {
        return nullptr;
    }
    p += std::strspn(p, strDelimit);
    if (*p == '\0') {
        *context = p;
        return nullptr;
    }
    char *token = p;
    p += std::strcspn(p, strDelimit);
    // At the end of the string p stays on the terminator, so the next call finds nothing and does
    // not step past it.
    if (*p != '\0') {
        *p++ = '\0';
    }
    *context = p;
    return token;
}

char *gets_s(char *buffer, size_t destMax)
{
    if (buffer == nullptr || !SizeInRange(destMax)) {
        return nullptr;
    }
    if (std::fgets(buffer, static_cast<int>(destMax), stdin) == nullptr) {
        return nullptr;
    }
    size_t len = std::strlen(buffer);
    // Strips a whole run of line ends, so "ab\r\n" becomes "ab". A blank line yields an empty
    // string, unlike the null of end of input.
    while (len > 0 && (buffer[len - 1] == '\r' || buffer[len - 1] == '\n')) {
        buffer[--len] = '\0';
    }
    return buffer;
}

}  // extern "C"
