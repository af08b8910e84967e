// The device collector: a program on the device starts it with key:value
// arguments; when the driver starts channel 145 it builds one job
// configuration and starts the collection jobs the arguments ask for; their
// chunks travel through the collector proxy, cut to channel-145 pieces, to the
// driver route; when the driver stops the channel the jobs stop, the route
// drains and the exit flag is set.
#ifndef DEVPROF_ZDPROF_COLLECTOR_H
#define DEVPROF_ZDPROF_COLLECTOR_H

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "collection_job.h"
#include "report_records.h"
#include "singleton.h"
#include "zdprof_args.h"

namespace Analysis::Vtvp::JobWrapper {

// The kinds of job the collector may start, in start order.
enum class ZdprofJobKind : size_t { CTRL_CPU = 0, SYS_STAT, SYS_MEM, ALL_PIDS, COUNT };
inline constexpr size_t ZDPROF_JOB_KIND_COUNT = static_cast<size_t>(ZdprofJobKind::COUNT);

// The factory this build has for a kind; empty for a kind not built in.
CollectionJobFactory ZdprofBuiltInJobFactory(ZdprofJobKind kind);

class ZdprofCollector : public analysis::vtvp::common::singleton::Singleton<ZdprofCollector> {
public:
    ZdprofCollector();
    ~ZdprofCollector() override;

    // Keeps the parameters (the first ones, when already initialised).
    int Init(ZdprofParams &kvPairs);
    // Forgets the parameters of an Init whose start failed afterwards; does
    // nothing once jobs exist.
    void AbandonInit();
    // Stops the running jobs once; always 0.
    int UnInit();
    bool ZdprofStarted() const { return started_.load(std::memory_order_acquire); }

    std::shared_ptr<CollectionJobCfg> MakeCfg() const;
    int StartCollectJob();
    void CollectCtrlCpu(const std::shared_ptr<CollectionJobCfg> &cfg);
    void CollectSysJob(const std::shared_ptr<CollectionJobCfg> &cfg);
    void CollectSysStatJob(const std::shared_ptr<CollectionJobCfg> &cfg);
    void CollectSysMemJob(const std::shared_ptr<CollectionJobCfg> &cfg);
    void CollectAllPidsJob(const std::shared_ptr<CollectionJobCfg> &cfg);

    template <typename T>
    void ModifyParam(T &field, const std::string &key) const
    {
        ModifyZdprofParam(kvPairs_, field, key);
    }

    // Pieces of at most `size` bytes, each repeating the chunk's flags,
    // module, offset and names.
    std::vector<analysis::vtvp::ProfileFileChunk> SpilitChunk(analysis::vtvp::ProfileFileChunk &chunk,
                                                              uint32_t size) const;
    // Queues the chunk's pieces for the driver; -1 when not started or empty.
    int Report(std::shared_ptr<analysis::vtvp::ProfileFileChunk> chunk) const;

    // Replaces the factory of one kind (a test's or an outside program's job).
    void SetJobFactory(ZdprofJobKind kind, CollectionJobFactory factory);
    // Jobs that passed Init, running or stopped.
    size_t JobCount() const;

private:
    void StartJob(ZdprofJobKind kind, const std::shared_ptr<CollectionJobCfg> &cfg, const char *infoLine);

    ZdprofParams kvPairs_;      // guarded by mutex_ while a start may run
    mutable std::mutex mutex_;
    std::atomic<bool> started_{false};
    std::vector<std::shared_ptr<ICollectionJob>> jobs_;         // running, in start order
    std::vector<std::shared_ptr<ICollectionJob>> stoppedJobs_;  // uninitialised, held until destruction
    std::array<CollectionJobFactory, ZDPROF_JOB_KIND_COUNT> factories_;
};

}  // namespace Analysis::Vtvp::JobWrapper

extern "C" {
// 0 when the collector is set up and channel 145 registered, else -1.
int ZdprofStart(int argc, char **argv);
// 1 once the driver has stopped the channel and the drain is done.
int GetIsExit();
// Stops the collector's jobs; also the channel's stop callback. 0.
int ZdprofStop();
}

#endif
