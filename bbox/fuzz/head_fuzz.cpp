// The dump's walk of a black-box head's record ring for the newest
// out-of-memory date, on any head bytes: the date it gives fits its buffer
// and is ended, whatever the ring holds.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bbox_exception.h"
#include "bbox_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = [] {
        BboxDumpLogSetLogConfig(1, 0);  // level 0 lets no line through
        return true;
    }();
    (void)quiet;
    char tms[32];
    std::memset(tms, 0x7F, sizeof(tms));
    tms[0] = '\0';
    if (BboxGetDeviceLogTms(data, static_cast<uint32_t>(size), tms, sizeof(tms)) == 0 &&
        std::memchr(tms, '\0', sizeof(tms)) == nullptr) {
        std::abort();
    }
    return 0;
}
