// The collection job contract: a creator builds one shared configuration,
// hands it to each job's Init, runs Process for the jobs that accepted it and
// Uninit for the same jobs at the end. Jobs check what they need of the
// configuration themselves and log their own reason before they decline.
#ifndef DEVPROF_COLLECTION_JOB_H
#define DEVPROF_COLLECTION_JOB_H

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "job_context.h"
#include "profile_params.h"

namespace Analysis::Vtvp::JobWrapper {

// What belongs to one kind of job.
struct CollectionJobParams {
    std::string dataPath;                                  // the job's data file, for jobs that write one
    std::shared_ptr<std::vector<std::string>> events;      // the job's event list
};

// What all jobs of one collection share.
struct CollectionJobCommonParams {
    int32_t devId = 0;        // as the device sees it
    int32_t devIdOnHost = 0;  // as the host knows it (file names)
    std::string resultDir;    // channel readers name their files relative to it
    std::shared_ptr<analysis::vtvp::message::ProfileParams> params;
    std::shared_ptr<analysis::vtvp::message::JobContext> jobCtx;
};

// One object shared by the creator and every job of a collection: a job that
// changes a member changes it for all.
struct CollectionJobCfg {
    CollectionJobParams jobParams;
    std::shared_ptr<CollectionJobCommonParams> comParams;
};

class ICollectionJob {
public:
    ICollectionJob() = default;
    ICollectionJob(int collectionId, const std::string &fileName) : collectionId_(collectionId), fileName_(fileName) {}
    virtual ~ICollectionJob() = default;
    ICollectionJob(const ICollectionJob &) = delete;
    ICollectionJob &operator=(const ICollectionJob &) = delete;

    // 0: the job will run and keeps `cfg`; anything else: it declines and is
    // dropped without Process or Uninit.
    virtual int Init(std::shared_ptr<CollectionJobCfg> cfg) = 0;
    // Starts collecting; the job logs its own result.
    virtual int Process() = 0;
    // Stops and releases what Process started; called once per accepted job.
    virtual int Uninit() = 0;
    virtual bool IsGlobalJobLevel() { return false; }
    virtual int GetCollectionId() { return collectionId_; }
    virtual std::string JobFileName() { return fileName_; }

protected:
    int32_t collectionId_ = 0;
    std::string fileName_;
};

using CollectionJobFactory = std::function<std::shared_ptr<ICollectionJob>()>;

// Job factories by collection job id, for creators outside the library; the
// library itself registers none and looks none up.
struct CollectionJobReflection {
    static std::map<int, CollectionJobFactory> collectionJobMap_;
};

// A configuration with common parameters holding a fresh ProfileParams and
// an empty JobContext, everything else at its defaults. Each part is made in
// its own guarded step; a failing one is logged ("make shared failed") and the
// configuration comes back as far as it was built (null when the first failed).
std::shared_ptr<CollectionJobCfg> MakeCollectionJobCfg();

// Collection job ids that name a data file of their own.
inline constexpr int COLLECTION_JOB_FILENAME_COUNT = 49;
inline constexpr int ZDPROF_COLLECTION_JOB_ID = 36;
inline constexpr int AI_CTRL_CPU_COLLECTION_JOB_ID = 37;

// Data file name by collection job id (the index); ids 38 and up are empty.
extern const std::array<std::string, COLLECTION_JOB_FILENAME_COUNT> COLLECTION_JOB_FILENAME;

}  // namespace Analysis::Vtvp::JobWrapper

#endif
