// Bytes as the host test client prints them: two lower-case hex digits each.
#ifndef ZTRACE_SERVER_TESTS_HEX_TEXT_H
#define ZTRACE_SERVER_TESTS_HEX_TEXT_H

#include <string>

namespace ztrace_test {

inline std::string Hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace ztrace_test

#endif
