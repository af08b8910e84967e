// Streaming profiling channels (see hal_prof_stream_sim.h). Chip keys:
//   prof_channel_stream.<id>    bytes the channel delivers after each start
//   prof_channel_read_max.<id>  most bytes one read returns (default: all)
//   prof_channel_held.<id>      1: polls report the channel only after a
//                               flush asked for its data
//   prof_channel_read_delay_us.<id>  each read that returns bytes takes at
//                               least this long (real time, default 0)
// A poll with nothing ready waits for a start or stop up to its time-out
// (shortened by ZENTRA_SLEEP_SCALE); with every stream stopped it answers
// PROF_STOPPED_ALREADY at once.
// Streams belong to the machine description they were started under: once
// ZENTRA_SIM_MACHINE names another file, that machine has started nothing,
// so a stream one test left running is never read by the next one's reader.
#include "hal_prof_stream_sim.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "seam/sleep.h"

namespace zsim {

namespace {

struct Stream {
    uint64_t total = 0;
    uint64_t delivered = 0;
    uint64_t readMax = 0;  // 0: no limit
    uint64_t readDelayUs = 0;
    bool held = false;
    bool stopped = false;
};

using Key = std::pair<unsigned int, unsigned int>;

struct Streams {
    std::mutex mtx;  // guards machine and map
    std::condition_variable changed;
    std::string machine;  // the description the streams in map were started under
    std::map<Key, Stream> map;
};

Streams &State()
{
    static Streams *streams = new Streams();  // outlives threads still polling at exit
    return *streams;
}

// Called with the state mutex held: forgets the streams of an earlier
// machine description before anything looks at them.
void FollowMachine(Streams &st)
{
    std::string machine = MachinePath();
    if (machine != st.machine) {
        st.map.clear();
        st.machine = std::move(machine);
        st.changed.notify_all();
    }
}

bool Ready(const Stream &s) { return !s.stopped && !s.held && s.delivered < s.total; }

}  // namespace

void StreamStart(const ChipView &chip, unsigned int devId, unsigned int channelId)
{
    const std::string id = std::to_string(channelId);
    auto total = chip.Int("prof_channel_stream." + id);
    if (!total || *total < 0) {
        return;
    }
    Stream s;
    s.total = static_cast<uint64_t>(*total);
    s.readMax = static_cast<uint64_t>(chip.Int("prof_channel_read_max." + id).value_or(0));
    s.held = chip.Int("prof_channel_held." + id).value_or(0) != 0;
    s.readDelayUs = static_cast<uint64_t>(std::max(chip.Int("prof_channel_read_delay_us." + id).value_or(0), 0LL));
    Streams &st = State();
    std::lock_guard<std::mutex> hold(st.mtx);
    FollowMachine(st);
    st.map[{devId, channelId}] = s;
    st.changed.notify_all();
}

void StreamStop(unsigned int devId, unsigned int channelId)
{
    Streams &st = State();
    std::lock_guard<std::mutex> hold(st.mtx);
    FollowMachine(st);
    auto it = st.map.find({devId, channelId});
    if (it != st.map.end()) {
        it->second.stopped = true;
        st.changed.notify_all();
    }
}

namespace {

// The started stream of (devId, channelId) under the state mutex: nullopt
// without a stream, PROF_STOPPED_ALREADY once stopped, else what `use` answers.
template <typename Use>
std::optional<int> WithLiveStream(unsigned int devId, unsigned int channelId, Use &&use)
{
    Streams &st = State();
    std::lock_guard<std::mutex> hold(st.mtx);
    FollowMachine(st);
    auto it = st.map.find({devId, channelId});
    if (it == st.map.end()) {
        return std::nullopt;
    }
    if (it->second.stopped) {
        return PROF_STOPPED_ALREADY;
    }
    return use(st, it->second);
}

}  // namespace

std::optional<int> StreamRead(unsigned int devId, unsigned int channelId, char *outBuf, unsigned int bufSize)
{
    uint64_t delayUs = 0;
    const std::optional<int> read = WithLiveStream(devId, channelId, [&](Streams &, Stream &s) -> int {
        delayUs = s.readDelayUs;
        uint64_t n = s.total - s.delivered;
        if (n > bufSize) {
            n = bufSize;
        }
        if (s.readMax != 0 && n > s.readMax) {
            n = s.readMax;
        }
        if (n > 0x7fffffffULL) {
            n = 0x7fffffffULL;
        }
        for (uint64_t i = 0; i < n; ++i) {
            outBuf[i] = static_cast<char>(StreamByte(channelId, s.delivered + i));
        }
        s.delivered += n;
        return static_cast<int>(n);
    });
    // Outside the streams' lock: a slow channel holds up no other.
    if (read && *read > 0 && delayUs > 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
    }
    return read;
}

std::optional<int> StreamFlush(unsigned int devId, unsigned int channelId, unsigned int *dataLen)
{
    return WithLiveStream(devId, channelId, [&](Streams &st, Stream &s) {
        const uint64_t left = s.total - s.delivered;
        *dataLen = left > 0xffffffffULL ? 0xffffffffU : static_cast<unsigned int>(left);
        s.held = false;
        st.changed.notify_all();
        return 0;
    });
}

std::optional<int> StreamPoll(prof_poll_info *outBuf, int num, int timeoutSeconds)
{
    Streams &st = State();
    std::unique_lock<std::mutex> hold(st.mtx);
    FollowMachine(st);
    if (st.map.empty()) {
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() +
        std::chrono::microseconds(zentra_scaled_us(static_cast<unsigned long long>(timeoutSeconds) * 1000000ULL));
    for (;;) {
        int ready = 0;
        bool live = false;
        for (const auto &[key, s] : st.map) {
            live = live || !s.stopped;
            if (Ready(s) && ready < num) {
                outBuf[ready++] = prof_poll_info{key.first, key.second};
            }
        }
        if (!live) {
            return PROF_STOPPED_ALREADY;
        }
        if (ready > 0 || st.changed.wait_until(hold, deadline) == std::cv_status::timeout) {
            return ready;
        }
    }
}

bool StreamAwaitFirst(int timeoutSeconds)
{
    Streams &st = State();
    std::unique_lock<std::mutex> hold(st.mtx);
    const unsigned long long seconds = timeoutSeconds > 0 ? static_cast<unsigned long long>(timeoutSeconds) : 0;
    FollowMachine(st);
    return st.changed.wait_for(hold, std::chrono::microseconds(zentra_scaled_us(seconds * 1000000ULL)),
                               [&st] { return !st.map.empty(); });
}

}  // namespace zsim
