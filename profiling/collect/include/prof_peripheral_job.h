// Jobs of one driver channel: start the channel with a small configuration
// record, attach a channel reader that moves its data into a file of the
// collection, and at the end stop the channel and detach the reader.
// ProfDrvJob holds the reader handling and the event-list helpers;
// ProfPeripheralJob is the whole start/stop sequence, parameterised by its
// subclasses through the channel id (set in their constructors), their Init
// and SetPeripheralConfig, which builds the channel's configuration record.
#ifndef DEVPROF_PROF_PERIPHERAL_JOB_H
#define DEVPROF_PROF_PERIPHERAL_JOB_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ai_drv_prof_api.h"
#include "collection_job.h"

namespace Analysis::Vtvp::JobWrapper {

class ProfDrvJob : public ICollectionJob {
public:
    ProfDrvJob() = default;
    ~ProfDrvJob() override = default;

    // Attaches a reader of (devId, channelId) writing `filePath`, named
    // relative to the result directory; `key` only shows in the log.
    void AddReader(const std::string &key, int devId, analysis::vtvp::driver::AI_DRV_CHANNEL channelId,
                   const std::string &filePath);
    void RemoveReader(const std::string &key, int devId, analysis::vtvp::driver::AI_DRV_CHANNEL channelId) const;
    // Entries that are exactly "read" or "write".
    uint32_t GetEventSize(const std::vector<std::string> &events) const;
    std::string GetEventsStr(const std::vector<std::string> &events, const std::string &separator) const;
    // name + "." + index.
    std::string GenerateFileName(const std::string &name, int index) const;
    std::string BindFileWithChannel(const std::string &filePath) const { return filePath; }

protected:
    std::shared_ptr<CollectionJobCfg> collectionJobCfg_;
};

class ProfPeripheralJob : public ProfDrvJob {
public:
    ProfPeripheralJob() = default;
    // Frees a configuration record a failed Process left behind.
    ~ProfPeripheralJob() override;

    int Init(std::shared_ptr<CollectionJobCfg> cfg) override;
    // 0 when the channel runs or is not offered; else the failing step's code.
    int Process() override;
    // Always 0.
    int Uninit() override;
    // Builds peripheralCfg's configuration record; the base has none.
    virtual int SetPeripheralConfig();

protected:
    // Common parameters with their profiling parameters, or null.
    const CollectionJobCommonParams *CommonParams() const;
    // Hands a record made by Utils::ProfMalloc to the start; the base frees it.
    void HandOverRecord(void *record, uint32_t size);

    int32_t defaultPeriod = 100;
    analysis::vtvp::driver::AI_DRV_CHANNEL channelId = 0;
    analysis::vtvp::driver::DrvPeripheralProfileCfg peripheralCfg;
    std::string events;

private:
    void FreeRecord();
    std::string JobKey() const;
};

}  // namespace Analysis::Vtvp::JobWrapper

#endif
