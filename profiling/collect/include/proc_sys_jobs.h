// The /proc sampling jobs: system processor statistics, system memory and
// every process's processor and memory use. Each builds one handler, runs it
// on the shared profiling timer under its own tag and removes it at Uninit
// (which sends what the handler still buffers). They run only on the device
// side and only when the profiling parameters switch them on.
#ifndef DEVPROF_PROC_SYS_JOBS_H
#define DEVPROF_PROC_SYS_JOBS_H

#include <cstdint>
#include <memory>

#include "collection_job.h"
#include "prof_timer.h"
#include "uploader.h"

namespace Analysis::Vtvp::JobWrapper {

// The sampling interval of the job of `timerTag` in nanoseconds (at least
// 100 ms), and on the uploader road the job's uploader; 0 when that is missing.
uint64_t ProfTimerJobCommonInit(std::shared_ptr<CollectionJobCfg> cfg,
                                std::shared_ptr<analysis::vtvp::transport::Uploader> &uploader,
                                TimerHandlerTag timerTag);

// What tells the three jobs apart, as data.
struct ProcJobKind;

class ProfSysInfoBase : public ICollectionJob {
public:
    explicit ProfSysInfoBase(const ProcJobKind &kind) : kind_(kind) {}
    ~ProfSysInfoBase() override = default;

    int Init(std::shared_ptr<CollectionJobCfg> cfg) override;
    int Process() override;
    int Uninit() override;
    bool IsGlobalJobLevel() override { return true; }

    uint64_t SampleIntervalNs() const { return sampleIntervalNs_; }

protected:
    std::shared_ptr<CollectionJobCfg> collectionJobCfg_;
    std::shared_ptr<analysis::vtvp::transport::Uploader> upLoader_;
    uint64_t sampleIntervalNs_ = 0;

private:
    const ProcJobKind &kind_;
    bool timerUser_ = false;  // Process counted this job among the timer's users
};

class ProfSysStatJob : public ProfSysInfoBase {
public:
    ProfSysStatJob();
};

class ProfSysMemJob : public ProfSysInfoBase {
public:
    ProfSysMemJob();
};

class ProfAllPidsJob : public ProfSysInfoBase {
public:
    ProfAllPidsJob();
};

}  // namespace Analysis::Vtvp::JobWrapper

#endif
