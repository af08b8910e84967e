// The driver's channel list: whatever bytes it leaves in the record, decoding
// stays inside the record and keeps only ids in range.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ai_drv_prof_api.h"

using namespace analysis::vtvp::driver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    channel_list_t record;
    std::memset(&record, 0, sizeof(record));
    std::memcpy(&record, data, size < sizeof(record) ? size : sizeof(record));
    DrvProfChannelsInfo info;
    if (DecodeChannelList(record, info) != 0) {
        return 0;
    }
    if (info.channels.size() > CHANNEL_ID_MAX) {
        __builtin_trap();
    }
    for (const auto &channel : info.channels) {
        if (channel.channelId == 0 || channel.channelId > CHANNEL_ID_MAX ||
            channel.channelName.size() > PROF_CHANNEL_NAME_LEN) {
            __builtin_trap();
        }
    }
    return 0;
}
