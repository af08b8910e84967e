// Stand-in for the driver's profiling channels. Per chip:
//   prof_channels            ids the channel list reports, in order
//   prof_channel_num         count the list claims (default: the ids given)
//   prof_chip_type           chip type of the list (default 0)
//   prof_channel_name.<id>   name of a channel (default "channel<id>")
//   prof_channel_type.<id>   type of a channel (default 0)
//   prof_channel_data.<id>   hex bytes a read of the channel returns; a channel
//                            with data is ready for a poll and a flush reports
//                            their length as still to be read
// A channel given a stream (prof_channel_stream.<id>, hal_prof_stream_sim.cpp)
// is served by that instead once started.
// Starts log the start record and its configuration bytes in hex, so tests
// see what the library handed over.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "hal_prof_stream_sim.h"
#include "sim/sim.h"
#include "zentra_hal_prof.h"

using zsim::ChipView;
using zsim::kInvalidArg;
using zsim::kNotSupported;
using zsim::kOk;

static_assert(sizeof(channel_list_t) == 6408, "the channel list record is 6408 bytes");
static_assert(offsetof(prof_start_para_t, user_data) == 16, "configuration pointer at byte 16");
static_assert(offsetof(prof_start_para_t, user_data_size) == 24, "configuration size at byte 24");

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The scripted bytes of a channel; blanks between pairs are allowed.
std::optional<std::vector<unsigned char>> ChannelData(const ChipView &chip, unsigned int channel)
{
    auto text = chip.Text("prof_channel_data." + std::to_string(channel));
    if (!text) {
        return std::nullopt;
    }
    std::vector<unsigned char> bytes;
    int high = -1;
    for (char c : *text) {
        int d = HexDigit(c);
        if (d < 0) {
            continue;
        }
        if (high < 0) {
            high = d;
        } else {
            bytes.push_back(static_cast<unsigned char>(high * 16 + d));
            high = -1;
        }
    }
    return bytes;
}

}  // namespace

extern "C" {

ZSIM_EXPORT int prof_drv_get_channels(unsigned int devId, channel_list_t *channels)
{
    return zsim::ChipAnswer("prof_drv_get_channels", static_cast<int>(devId), {devId}, [&](const ChipView &c) {
        if (channels == nullptr) {
            return kInvalidArg;
        }
        auto ids = c.IntList("prof_channels");
        if (!ids) {
            return kNotSupported;
        }
        channels->chip_type = static_cast<unsigned int>(c.Int("prof_chip_type").value_or(0));
        channels->channel_num = static_cast<unsigned int>(c.Int("prof_channel_num").value_or(
            static_cast<long long>(ids->size())));
        for (size_t i = 0; i < ids->size() && i < PROF_CHANNEL_NUM_MAX; ++i) {
            const auto id = static_cast<unsigned int>((*ids)[i]);
            channel_info &entry = channels->channel[i];
            entry.channel_id = id;
            entry.channel_type =
                static_cast<unsigned int>(c.Int("prof_channel_type." + std::to_string(id)).value_or(0));
            zsim::CopyText(c.Text("prof_channel_name." + std::to_string(id)).value_or("channel" + std::to_string(id)),
                           entry.channel_name, sizeof(entry.channel_name));
        }
        return kOk;
    });
}

ZSIM_EXPORT int prof_drv_start(unsigned int devId, unsigned int channelId, struct prof_start_para *para)
{
    std::string note;
    if (para != nullptr) {
        char head[96];
        std::snprintf(head, sizeof(head), "kind=%u period=%u realtime=%u cfg=", para->channel_type,
                      para->sample_period, para->real_time);
        note = head;
        if (para->user_data != nullptr) {
            note += zsim::HexBytes(para->user_data, para->user_data_size);
        } else {
            note += "null/" + std::to_string(para->user_data_size);
        }
    }
    return zsim::ChipAnswer("prof_drv_start", static_cast<int>(devId), {devId, channelId}, note,
                            [&](const ChipView &c) {
                                if (para == nullptr) {
                                    return kInvalidArg;
                                }
                                zsim::StreamStart(c, devId, channelId);
                                return kOk;
                            });
}

ZSIM_EXPORT int prof_stop(unsigned int devId, unsigned int channelId)
{
    return zsim::ChipAnswer("prof_stop", static_cast<int>(devId), {devId, channelId},
                            [&](const ChipView &) {
                                zsim::StreamStop(devId, channelId);
                                return kOk;
                            });
}

ZSIM_EXPORT int prof_channel_read(unsigned int devId, unsigned int channelId, char *outBuf, unsigned int bufSize)
{
    return zsim::ChipAnswer("prof_channel_read", static_cast<int>(devId), {devId, channelId, bufSize},
                            [&](const ChipView &c) {
                                if (outBuf == nullptr) {
                                    return kInvalidArg;
                                }
                                if (auto streamed = zsim::StreamRead(devId, channelId, outBuf, bufSize)) {
                                    return *streamed;
                                }
                                auto data = ChannelData(c, channelId);
                                if (!data) {
                                    return 0;
                                }
                                const size_t n = data->size() < bufSize ? data->size() : bufSize;
                                std::memcpy(outBuf, data->data(), n);
                                return static_cast<int>(n);
                            });
}

ZSIM_EXPORT int prof_channel_poll(struct prof_poll_info *outBuf, int num, int timeout)
{
    return zsim::MachineAnswer("prof_channel_poll", {num, timeout}, [&](const zsim::Machine &m) {
        if (outBuf == nullptr || num < 0) {
            return kInvalidArg;
        }
        if (auto streamed = zsim::StreamPoll(outBuf, num, timeout)) {
            return *streamed;
        }
        int ready = 0;
        for (int i = 0; i < num; ++i) {
            const prof_poll_info entry = outBuf[i];
            const int dev = static_cast<int>(entry.device_id);
            if (m.Chip(dev) != nullptr && ChannelData(ChipView(m, dev), entry.channel_id)) {
                outBuf[ready++] = entry;
            }
        }
        // Nothing to report yet: a poll waits its time-out (or until a
        // channel starts streaming) instead of answering at once.
        if (ready == 0 && zsim::StreamAwaitFirst(timeout)) {
            if (auto streamed = zsim::StreamPoll(outBuf, num, timeout)) {
                return *streamed;
            }
        }
        return ready;
    });
}

ZSIM_EXPORT int halProfDataFlush(unsigned int devId, unsigned int channelId, unsigned int *dataLen)
{
    return zsim::ChipAnswer("halProfDataFlush", static_cast<int>(devId), {devId, channelId}, [&](const ChipView &c) {
        if (dataLen == nullptr) {
            return kInvalidArg;
        }
        if (auto streamed = zsim::StreamFlush(devId, channelId, dataLen)) {
            return *streamed;
        }
        auto data = ChannelData(c, channelId);
        *dataLen = data ? static_cast<unsigned int>(data->size()) : 0;
        return kOk;
    });
}

}  // extern "C"
