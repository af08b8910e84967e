// The LLC job of the Robin chip edition: last-level-cache events are counted
// by the collection script's stat operation instead of a driver channel; at
// the end the count is killed and reaped and its result file uploaded as
// "data/llc.data".
#ifndef DEVPROF_PROF_ROBIN_LLC_JOB_H
#define DEVPROF_PROF_ROBIN_LLC_JOB_H

#include <memory>
#include <string>
#include <vector>

#include "prof_peripheral_job.h"

namespace Analysis::Vtvp::JobWrapper {

// Base name of the uploaded file.
inline constexpr char LLC_UPLOAD_FILE[] = "data/llc.data";

// A peripheral job in name only: it starts no driver channel, so its
// SetPeripheralConfig is never called; of the base it uses the kept
// configuration and the event join.
class ProfRobinLlcJob : public ProfPeripheralJob {
public:
    ProfRobinLlcJob() = default;
    ~ProfRobinLlcJob() override = default;

    int Init(std::shared_ptr<CollectionJobCfg> cfg) override;
    int Process() override;
    int Uninit() override;
    bool IsGlobalJobLevel() override { return true; }

    // Empties the LLC file (its path, less the host device id, becomes the
    // configuration's data path) and builds the stat call: its arguments
    // after the program into `args`, its text into `cmd`; 0, or -1 with both
    // unchanged.
    int GetCollectLlcEventsCmd(int devId, const std::vector<std::string> &events, std::string &cmd,
                               std::vector<std::string> &args) const;
    // Uploads the LLC file.
    void SendData() const;

private:
    int statPid_ = -1;
};

}  // namespace Analysis::Vtvp::JobWrapper

#endif
