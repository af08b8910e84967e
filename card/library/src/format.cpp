// Bounded formatting for the whole library, in one place.
#include <cstdio>

#include "vcmi_internal.h"

// Offers two ways to format into a fixed buffer: this one keeps text that was cut and returns the
// length kept, while VcmiFormat empties the buffer and fails.
int VcmiFormatTruncated(char *dst, size_t dstSize, const char *format, va_list args)
{
    if (dst == nullptr || dstSize == 0 || format == nullptr) {
        return -1;
    }
    int n = std::vsnprintf(dst, dstSize, format, args);
    if (n < 0) {
        dst[0] = '\0';
        return -1;
    }
    // Twelve characters into eight bytes return 7.
    return static_cast<size_t>(n) < dstSize ? n : static_cast<int>(dstSize - 1);
}

int VcmiFormat(char *dst, size_t dstSize, const char *format, ...)
{
    if (dst == nullptr || dstSize == 0 || format == nullptr) {
        return -1;
    }
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(dst, dstSize, format, args);
    va_end(args);
    // A text of exactly dstSize characters fails too, as its terminator doesn't fit.
    if (n < 0 || static_cast<size_t>(n) >= dstSize) {
        dst[0] = '\0';
        return -1;
    }
    return 0;
}
