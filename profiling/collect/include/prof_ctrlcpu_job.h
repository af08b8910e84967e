// The collection job that samples the control CPU's hardware performance
// events: the collection script records them in the background into slice
// files beside a record file in the perf data directory, and the perf script
// thread converts and uploads the slices; at the end the recording is
// killed and reaped and the thread drains the last slices.
#ifndef DEVPROF_PROF_CTRLCPU_JOB_H
#define DEVPROF_PROF_CTRLCPU_JOB_H

#include <memory>
#include <string>
#include <vector>

#include "collection_job.h"
#include "perf_extra_task.h"

namespace Analysis::Vtvp::JobWrapper {

class ProfCtrlcpuJob : public ICollectionJob {
public:
    ProfCtrlcpuJob() = default;
    ~ProfCtrlcpuJob() override = default;

    int Init(std::shared_ptr<CollectionJobCfg> cfg) override;
    int Process() override;
    int Uninit() override;
    bool IsGlobalJobLevel() override { return true; }

    // The record call for `events`: its arguments after the program into
    // `args`, its text into `cmd`; 0, or -1 with both unchanged.
    int GetCollectCtrlCpuEventCmd(const std::vector<std::string> &events, std::string &cmd,
                                  std::vector<std::string> &args);
    // Makes the perf data directory and the empty record file, whose path it
    // returns in `recordFile`; 0 or -1.
    int PrepareDataDir(std::string &recordFile);

private:
    std::string DataDir() const;

    int recordPid_ = -1;
    std::shared_ptr<CollectionJobCfg> collectionJobCfg_;
    std::shared_ptr<PerfExtraTask> perfExtraTask_;
};

}  // namespace Analysis::Vtvp::JobWrapper

#endif
