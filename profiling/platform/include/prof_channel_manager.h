// The process's one channel poller, shared by every driver-channel job of
// every device. Whoever opens profiling with driver channels calls Init and
// UnInit when it ends; the first Init starts the poller, the last UnInit
// stops it. Jobs take the poller with GetChannelPoller to register their
// readers; a copy they hold stays valid after a concurrent UnInit (stopped,
// not freed).
#ifndef DEVPROF_PROF_CHANNEL_MANAGER_H
#define DEVPROF_PROF_CHANNEL_MANAGER_H

#include <cstdint>
#include <memory>
#include <mutex>

#include "prof_channel.h"
#include "singleton.h"

namespace Analysis::Vtvp::JobWrapper {

class ProfChannelManager : public analysis::vtvp::common::singleton::Singleton<ProfChannelManager> {
public:
    ~ProfChannelManager() override;

    // 0 when the poller runs; -1 when it could not be made; else its Start result.
    int Init();
    // Null when no poller runs.
    std::shared_ptr<analysis::vtvp::transport::ChannelPoll> GetChannelPoller();
    // Drops one use (all with force); the last one stops the poller.
    void UnInit(bool force);
    // The flush handshake of every reader; blocks until they have finished.
    void FlushChannel();

private:
    std::mutex mtx_;  // guards poller_ and initCount_
    std::shared_ptr<analysis::vtvp::transport::ChannelPoll> poller_;
    uint64_t initCount_ = 0;
};

}  // namespace Analysis::Vtvp::JobWrapper

#endif
