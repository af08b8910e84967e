// Jobs that sample memory hardware through one driver channel each: DDR and
// HBM bandwidth, application, device and AI-stack memory, the last-level
// cache and memory QoS. Each decides in Init whether its switches enable it
// and builds its channel's configuration record in SetPeripheralConfig; the
// peripheral base starts and stops the channel and its reader.
#ifndef DEVPROF_PROF_HWMEM_JOBS_H
#define DEVPROF_PROF_HWMEM_JOBS_H

#include <cstdint>
#include <memory>

#include "prof_peripheral_job.h"

namespace Analysis::Vtvp::JobWrapper {

// Configuration records, in the processor's byte order.
struct TagDdrProfileConfig {  // also the HBM record; event codes follow
    uint32_t period;
    int32_t masterId;
    uint32_t eventNum;
};
static_assert(sizeof(TagDdrProfileConfig) == 12, "DDR record head");
using TagTsHbmProfileConfig = TagDdrProfileConfig;

struct TagMemProfileConfig {
    uint32_t period;
    uint32_t reserved0;
    uint32_t memKind;  // 1 device memory, 0 application and AI-stack memory
    uint32_t reserved1;
};
static_assert(sizeof(TagMemProfileConfig) == 16, "memory record");

struct TagLlcProfileConfig {
    uint32_t period;
    uint32_t mode;  // 1 read, 2 write, 0 neither
};
static_assert(sizeof(TagLlcProfileConfig) == 8, "LLC record");

inline constexpr size_t QOS_EVENT_ID_MAX = 20;
struct QosProfileConfig {
    uint32_t period;
    uint16_t eventNum;
    uint8_t reserved[2];
    uint8_t eventIds[QOS_EVENT_ID_MAX];
};
static_assert(sizeof(QosProfileConfig) == 28, "QoS record");

inline constexpr int32_t HWMEM_PERIOD_MIN = 1;
inline constexpr int32_t HWMEM_PERIOD_MAX = 1000;

// DDR and HBM bandwidth: "read"/"write" events, a period of 1 to 1000 ms.
class ProfBandwidthJob : public ProfPeripheralJob {
public:
    int SetPeripheralConfig() override;

protected:
    struct Kind {
        const char *jobName;      // in the allocation failure line
        const char *recordName;
        const char *eventWord;    // "DDR" or "HBM" in the unsupported-event line
        bool takesMasterId;
    };
    virtual Kind What() const = 0;
    virtual int32_t Interval() const = 0;
};

class ProfDdrJob : public ProfBandwidthJob {
public:
    ProfDdrJob();
    int Init(std::shared_ptr<CollectionJobCfg> cfg) override;

protected:
    Kind What() const override;
    int32_t Interval() const override;
};

class ProfHbmJob : public ProfBandwidthJob {
public:
    ProfHbmJob();
    int Init(std::shared_ptr<CollectionJobCfg> cfg) override;

protected:
    Kind What() const override;
    int32_t Interval() const override;
};

// Application, device and AI-stack memory: one 16-byte record of kind 0 or 1.
class ProfMemJob : public ProfPeripheralJob {
public:
    int SetPeripheralConfig() override;

protected:
    virtual const char *JobName() const = 0;
    virtual uint32_t MemKind() const = 0;
};

class ProfAppMemJob : public ProfMemJob {
public:
    ProfAppMemJob();
    int Init(std::shared_ptr<CollectionJobCfg> cfg) override;

protected:
    const char *JobName() const override { return "ProfAppMemJob"; }
    uint32_t MemKind() const override { return 0; }
};

class ProfDevMemJob : public ProfMemJob {
public:
    ProfDevMemJob();
    int Init(std::shared_ptr<CollectionJobCfg> cfg) override;

protected:
    const char *JobName() const override { return "ProfDevMemJob"; }
    uint32_t MemKind() const override { return 1; }
};

class ProfAiStackMemJob : public ProfMemJob {
public:
    ProfAiStackMemJob();
    int Init(std::shared_ptr<CollectionJobCfg> cfg) override;

protected:
    const char *JobName() const override { return "ProfAiStackMemJob"; }
    uint32_t MemKind() const override { return 0; }
};

class ProfLlcJob : public ProfPeripheralJob {
public:
    ProfLlcJob();
    int Init(std::shared_ptr<CollectionJobCfg> cfg) override;
    int SetPeripheralConfig() override;
    bool IsGlobalJobLevel() override { return false; }
};

class ProfQosJob : public ProfPeripheralJob {
public:
    ProfQosJob();
    int Init(std::shared_ptr<CollectionJobCfg> cfg) override;
    int SetPeripheralConfig() override;
};

}  // namespace Analysis::Vtvp::JobWrapper

#endif
