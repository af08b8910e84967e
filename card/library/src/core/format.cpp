// Bounded formatting for the whole library, in one place, on the
// bounds-checked formatter.
#include "boundsafe.h"
#include "core/vcmi_internal.h"

// The caller keeps ownership of args and must end the list itself.
int VcmiFormatTruncated(char *dst, size_t dstSize, const char *format, va_list args)
{
    if (dst == nullptr || dstSize == 0 || format == nullptr) {
        return -1;
    }
    return vsnprintf_truncated_s(dst, dstSize, format, args);
}

int VcmiFormat(char *dst, size_t dstSize, const char *format, ...)
{
    if (dst == nullptr || dstSize == 0 || format == nullptr) {
        return -1;
    }
    va_list args;
    va_start(args, format);
    int n = vsprintf_s(dst, dstSize, format, args);
    va_end(args);
    // After a failure dst holds an empty string, so a caller that ignores the result still reads
    // terminated text. Success is 0, not the length.
    if (n < 0) {
        dst[0] = '\0';
        return -1;
    }
    return 0;
}
