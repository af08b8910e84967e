// Stand-in for the driver side of sample channels and the event scheduler.
// Per chip (or [machine]):
//   prof_avail_buf_len         free bytes halProfQueryAvailBufLen answers, a
//                              list answered one by one, the last one from
//                              then on (default 1048576)
//   prof_avail_buf_every_ms    with N > 0, that room is there only once
//                              every N ms (the first time N ms after the
//                              first query); the queries between answer 0
//   prof_report_file           file that halProfSampleDataReport appends the
//                              reported bytes to (relative to the
//                              description's folder; never through a link)
//   esched_grp.<name>          group id of the event group <name>; absent:
//                              the query fails
//   esched_query_failures      the first N group queries fail (default 0)
// Registrations and events are visible in the call log; a registered
// channel may be driven by the stand-in's driver (hal_prof_sample_drive_sim.cpp)
// or by a test through the controls of zentra_hal_sim.h
// (hal_prof_sample_control_sim.cpp).

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

#include "hal_prof_sample_drive.h"
#include "sim/sim.h"
#include "zentra_hal_prof.h"

using zsim::ChipView;
using zsim::kInvalidArg;
using zsim::kOk;

static_assert(sizeof(prof_sample_ops) == 40, "the sample operations record is five words");
static_assert(sizeof(event_summary) == 56, "the event record is 56 bytes");
static_assert(offsetof(prof_sample_para, buff) == 16 && offsetof(prof_sample_para, report_len) == 28,
              "sample record layout");

namespace {

// A channel of one machine description: the answers of a description a test
// left behind never carry over to the next one's channels.
using ChannelKey = std::tuple<std::string, unsigned int, unsigned int>;

std::mutex g_mutex;
std::map<ChannelKey, size_t> g_availCalls;
// When each channel's room last came (or its first query, for the first time).
std::map<ChannelKey, std::chrono::steady_clock::time_point> g_roomAt;
// Counted per description file, so each machine starts with its own failures.
std::map<std::string, long long> g_groupQueries;

}  // namespace

extern "C" {

ZSIM_EXPORT int halProfSampleRegister(unsigned int devId, unsigned int channelId, struct prof_sample_ops *ops)
{
    return zsim::ChipAnswer("halProfSampleRegister", static_cast<int>(devId), {devId, channelId},
                            [&](const ChipView &c) {
                                if (ops == nullptr || ops->start_func == nullptr || ops->sample_func == nullptr ||
                                    ops->stop_func == nullptr) {
                                    return kInvalidArg;
                                }
                                zsim::RememberSampleOps(devId, channelId, *ops);
                                zsim::DriveSampleChannel(c, devId, channelId, *ops);
                                return kOk;
                            });
}

ZSIM_EXPORT int halProfQueryAvailBufLen(unsigned int devId, unsigned int channelId, unsigned int *bufLen)
{
    return zsim::ChipAnswer("halProfQueryAvailBufLen", static_cast<int>(devId), {devId, channelId},
                            [&](const ChipView &c) {
                                if (bufLen == nullptr) {
                                    return kInvalidArg;
                                }
                                const long long everyMs = c.Int("prof_avail_buf_every_ms").value_or(0);
                                if (everyMs > 0) {
                                    std::lock_guard<std::mutex> lock(g_mutex);
                                    const auto now = std::chrono::steady_clock::now();
                                    auto at = g_roomAt.try_emplace({zsim::MachinePath(), devId, channelId}, now).first;
                                    if (now - at->second < std::chrono::milliseconds(everyMs)) {
                                        *bufLen = 0;
                                        return kOk;
                                    }
                                    at->second = now;
                                }
                                auto lens = c.IntList("prof_avail_buf_len");
                                if (!lens || lens->empty()) {
                                    *bufLen = 1048576;
                                    return kOk;
                                }
                                std::lock_guard<std::mutex> lock(g_mutex);
                                size_t &n = g_availCalls[{zsim::MachinePath(), devId, channelId}];
                                const size_t i = n < lens->size() ? n : lens->size() - 1;
                                ++n;
                                *bufLen = static_cast<unsigned int>((*lens)[i]);
                                return kOk;
                            });
}

ZSIM_EXPORT int halProfSampleDataReport(unsigned int devId, unsigned int channelId, unsigned int flag,
                                        struct prof_data_report_para *para)
{
    const long long len = para != nullptr ? para->data_len : -1;
    return zsim::ChipAnswer("halProfSampleDataReport", static_cast<int>(devId), {devId, channelId, flag, len},
                            [&](const ChipView &c) {
                                if (para == nullptr || (para->data == nullptr && para->data_len != 0)) {
                                    return kInvalidArg;
                                }
                                return zsim::AppendReportedRecords(c, para->data, para->data_len);
                            });
}

ZSIM_EXPORT int halEschedQueryInfo(unsigned int devId, esched_query_type type, struct esched_input_info *inPut,
                                   struct esched_output_info *outPut)
{
    std::string name;
    int pid = 0;
    if (inPut != nullptr && inPut->inBuff != nullptr && inPut->inLen >= 4) {
        std::memcpy(&pid, inPut->inBuff, sizeof(pid));
        const char *text = static_cast<const char *>(inPut->inBuff) + 4;
        name.assign(text, strnlen(text, inPut->inLen - 4));
    }
    return zsim::ChipAnswer("halEschedQueryInfo", static_cast<int>(devId), {devId, type, pid}, name,
                            [&](const ChipView &c) {
                                if (outPut == nullptr || outPut->outBuff == nullptr || outPut->outLen < 4) {
                                    return kInvalidArg;
                                }
                                {
                                    std::lock_guard<std::mutex> lock(g_mutex);
                                    if (++g_groupQueries[zsim::MachinePath()] <= c.Int("esched_query_failures").value_or(0)) {
                                        return zsim::kInternal;
                                    }
                                }
                                auto id = c.Int("esched_grp." + name);
                                if (!id) {
                                    return kInvalidArg;
                                }
                                const auto grp = static_cast<unsigned int>(*id);
                                std::memcpy(outPut->outBuff, &grp, sizeof(grp));
                                return kOk;
                            });
}

ZSIM_EXPORT int halEschedSubmitEvent(unsigned int devId, struct event_summary *event)
{
    std::string note;
    if (event != nullptr) {
        note = "pid=" + std::to_string(event->pid) + " grp=" + std::to_string(event->grp_id) +
               " event=" + std::to_string(event->event_id) + " policy=" + std::to_string(event->policy) +
               " msg_type=" + std::to_string(event->msg_type) +
               " msg=" + (event->msg != nullptr ? std::string(event->msg, strnlen(event->msg, 64)) : "null");
    }
    return zsim::ChipAnswer("halEschedSubmitEvent", static_cast<int>(devId), {devId}, note,
                            [&](const ChipView &) { return event == nullptr ? kInvalidArg : kOk; });
}

}  // extern "C"
