// The continuous export's readers of device and library bytes: any input as
// a log-daemon reply, a file-reporter result and a fault event.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kyn_link_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char reply[KYN_LINK_REPLY_LEN] = {0};
    std::memcpy(reply, data, size < sizeof(reply) ? size : sizeof(reply));
    (void)KynClassifyLinkReply(reply, sizeof(reply));
    std::vector<uint8_t> copy(data, data + size);
    KynServerResult result{};
    (void)KynReadServerResult(copy.data(), static_cast<uint32_t>(copy.size()), &result);
    KynFaultEvent event{};
    (void)KynReadFaultEvent(copy.data(), static_cast<uint32_t>(copy.size()), &event);
    return 0;
}
