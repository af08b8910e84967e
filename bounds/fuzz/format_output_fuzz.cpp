// The formatted-output engine on any format: byte 0 picks the destination
// size (an allocation of exactly that size, so a byte written past it is
// caught), byte 1 the entry point, the rest is the format. Every argument
// the format may take is there: pointers to one zero-padded text (read as
// integers, strings, wide strings or pointers) and doubles.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "boundsafe.h"

namespace {

// Conversions and stars together; more could read past the arguments passed
// below (a long double takes two of their places, a star one).
constexpr size_t kMaxArgumentUses = 12;

alignas(16) char g_text[64] = "card-0";

int Format(int mode, char *dest, size_t destMax, const char *format)
{
    char *p = g_text;
    const double d = -12.625;
#define ZENTRA_FUZZ_ARGS                                                                                    \
    p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, \
        p, p, p, p, d, 1e300, d, 0.5, d, 3.0, d, 7e-300, d, d, d, d, d, d, d, d, d, d, d, d, d, d, d, d
    switch (mode % 3) {
        case 0:
            return sprintf_s(dest, destMax, format, ZENTRA_FUZZ_ARGS);
        case 1:
            return snprintf_s(dest, destMax, destMax > 1 ? destMax - 1 : 1, format, ZENTRA_FUZZ_ARGS);
        default:
            return snprintf_truncated_s(dest, destMax, format, ZENTRA_FUZZ_ARGS);
    }
#undef ZENTRA_FUZZ_ARGS
}

}  // namespace

#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    size_t destMax = data[0] == 0 ? 1 : data[0];
    int mode = data[1];
    std::string format(reinterpret_cast<const char *>(data + 2), size - 2);
    size_t uses = 0;
    for (char c : format) {
        uses += (c == '%' || c == '*') ? 1 : 0;
    }
    if (uses > kMaxArgumentUses) {
        return 0;
    }
    char *dest = static_cast<char *>(std::malloc(destMax));
    if (dest == nullptr) {
        return 0;
    }
    int n = Format(mode, dest, destMax, format.c_str());
    if (n >= 0 && (static_cast<size_t>(n) >= destMax || std::strlen(dest) != static_cast<size_t>(n))) {
        std::abort();  // a success must describe what is in the destination
    }
    std::free(dest);
    return 0;
}
