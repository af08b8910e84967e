#include "seam/sleep.h"

#include <time.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

extern "C" {

unsigned long long zentra_scaled_us(unsigned long long us)
{
#ifdef ZENTRA_PLATFORM_SIM
    const char *text = std::getenv("ZENTRA_SLEEP_SCALE");
    if (text != nullptr && *text != '\0') {
        char *end = nullptr;
        double scale = std::strtod(text, &end);
        // A factor that does not parse, or one that would lengthen waits,
        // leaves them as they are: the knob only ever shortens.
        if (*end == '\0' && std::isfinite(scale) && scale >= 0.0 && scale < 1.0) {
            return static_cast<unsigned long long>(static_cast<double>(us) * scale);
        }
    }
#endif
    return us;
}

void zentra_sleep_us(unsigned long long us)
{
    us = zentra_scaled_us(us);
    if (us == 0) {
        return;
    }
    struct timespec left;
    left.tv_sec = static_cast<time_t>(us / 1000000ull);
    left.tv_nsec = static_cast<long>((us % 1000000ull) * 1000ull);
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void zentra_sleep_ms(unsigned int ms)
{
    zentra_sleep_us(static_cast<unsigned long long>(ms) * 1000ull);
}

}  // extern "C"
