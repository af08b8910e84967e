// Feeds arbitrary bytes to the TLV reader; a parsed list is serialized again
// and parsed back, which must succeed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "keyagent/ka_log.h"
#include "keyagent/ka_tlv.h"

namespace {

void Quiet(const char *, int, const char *, va_list) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    g_logWrapper.runWriter = Quiet;
    TlvBaseList list = nullptr;
    if (TlvDeserialization(data, static_cast<uint32_t>(size > 0xFFFFFFFFu ? 0xFFFFFFFFu : size), &list) != 0) {
        if (list != nullptr) {
            abort();
        }
        return 0;
    }
    void *out = nullptr;
    uint32_t outLen = 0;
    if (list->next != nullptr) {
        if (TlvSerialization(&out, 17, &outLen, list) != 0) {
            abort();
        }
        TlvBaseList again = nullptr;
        if (TlvDeserialization(out, outLen, &again) != 0) {
            abort();
        }
        FreeList(&again);
        free(out);
    }
    FreeList(&list);
    return 0;
}
