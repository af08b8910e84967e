// The one conversion of a setting's text to a 32-bit number. A value the
// type cannot hold is refused instead of wrapped, so a setting such as
// 4294967808 never turns into a small, accepted one.
#ifndef KEYAGENT_COMMON_INT_TEXT_H
#define KEYAGENT_COMMON_INT_TEXT_H

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace keyagent {

// Base as strtol's 0 (decimal, 0x hexadecimal, 0 octal); what follows the
// digits is ignored, as the readers always did.
inline bool ParseInt32Setting(const char *text, int32_t *out)
{
    errno = 0;
    long long v = strtoll(text, nullptr, 0);
    if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) {
        return false;
    }
    *out = static_cast<int32_t>(v);
    return true;
}

}  // namespace keyagent

#endif
