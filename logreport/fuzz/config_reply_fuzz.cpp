// The configuration reply of a device: cut into items and printed as a table.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "kyn_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static FILE *quiet = std::freopen("/dev/null", "w", stdout);
    (void)quiet;
    // The tool hands the table a terminated text cut from a 1024-byte reply.
    std::string text(reinterpret_cast<const char *>(data), size < 1024 ? size : 1024);
    KynPrintInfo(static_cast<uint16_t>(size % 70), text.data());
    return 0;
}
