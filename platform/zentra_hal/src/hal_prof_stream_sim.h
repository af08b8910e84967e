// Channels that stream: per process and machine description (the streams
// started under one description end when ZENTRA_SIM_MACHINE names another),
// a started channel delivers a fixed amount of patterned bytes through
// reads, is reported by polls while bytes are left, and answers
// PROF_STOPPED_ALREADY once stopped. The plain channel
// calls ask here first; a channel without a stream keeps its scripted bytes.
#ifndef ZENTRA_HAL_PROF_STREAM_SIM_H
#define ZENTRA_HAL_PROF_STREAM_SIM_H

#include <cstdint>
#include <optional>

#include "sim/sim.h"
#include "zentra_hal_prof.h"

namespace zsim {

// Byte `offset` of the stream of `channel`.
inline unsigned char StreamByte(unsigned int channel, uint64_t offset)
{
    return static_cast<unsigned char>((offset ^ (offset >> 8) ^ (offset >> 16) ^ channel) & 0xffU);
}

// Starts the channel's stream afresh when the chip gives it one.
void StreamStart(const ChipView &chip, unsigned int devId, unsigned int channelId);
void StreamStop(unsigned int devId, unsigned int channelId);
// nullopt: the channel has no stream under the description in force.
std::optional<int> StreamRead(unsigned int devId, unsigned int channelId, char *outBuf, unsigned int bufSize);
std::optional<int> StreamFlush(unsigned int devId, unsigned int channelId, unsigned int *dataLen);
// nullopt: no channel has streamed under the description in force.
std::optional<int> StreamPoll(prof_poll_info *outBuf, int num, int timeoutSeconds);
// Before any channel has streamed: waits up to the time-out (scaled) for a
// start; true when one came.
bool StreamAwaitFirst(int timeoutSeconds);

}  // namespace zsim

#endif
