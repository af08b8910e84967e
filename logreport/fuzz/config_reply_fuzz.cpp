// A device's configuration reply as the tool receives it: the reply record
// read from a zeroed 1024-byte buffer, then its text cut into items and
// printed as a table.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kyn_config.h"
#include "kyn_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static FILE *quiet = std::freopen("/dev/null", "w", stdout);
    (void)quiet;
    // The framework copies at most the buffer's size into it.
    static char buf[KYN_RESULT_BUF_LEN];
    std::memset(buf, 0, sizeof(buf));
    std::memcpy(buf, data, size < sizeof(buf) ? size : sizeof(buf));
    KynConfigReply reply{};
    if (KynParseConfigReply(buf, sizeof(buf), &reply) && !reply.isError) {
        KynPrintInfo(static_cast<uint16_t>(size % 70), const_cast<char *>(reply.value));
    }
    return 0;
}
