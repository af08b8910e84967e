// The library's thin layer over the driver's profiling channels: which
// channels a device offers (kept per device), the configuration record each
// kind of channel starts with, and stop, read, poll and flush. Channel data
// stays opaque bytes here. All calls answer 0 on success and -1 on failure
// unless their comment says otherwise.
#ifndef DEVPROF_AI_DRV_PROF_API_H
#define DEVPROF_AI_DRV_PROF_API_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "profile_params.h"
#include "singleton.h"
#include "zentra_hal_prof.h"

namespace analysis::vtvp::driver {

using AI_DRV_CHANNEL = uint32_t;

inline constexpr AI_DRV_CHANNEL CHANNEL_HBM = 1;
inline constexpr AI_DRV_CHANNEL CHANNEL_DDR = 7;
inline constexpr AI_DRV_CHANNEL CHANNEL_LLC = 8;
inline constexpr AI_DRV_CHANNEL CHANNEL_APP_MEM = 130;
inline constexpr AI_DRV_CHANNEL CHANNEL_DEV_MEM = 131;
inline constexpr AI_DRV_CHANNEL CHANNEL_QOS = 133;
inline constexpr AI_DRV_CHANNEL CHANNEL_AI_STACK_MEM = 142;
inline constexpr AI_DRV_CHANNEL CHANNEL_AICPU = 143;
inline constexpr AI_DRV_CHANNEL CHANNEL_CUS_AICPU = 144;
inline constexpr AI_DRV_CHANNEL CHANNEL_ZDPROF = 145;
inline constexpr uint32_t CHANNEL_ID_MAX = 160;

inline constexpr uint32_t PMU_EVENT_MAX_NUM = 8;
inline constexpr uint32_t ACC_PMU_EVENT_MAX_NUM = 10;
inline constexpr uint32_t AI_CORE_SAMPLE_FULL_THRESHOLD = 0x6666;
inline constexpr int STRING_TO_LONG_WEIGHT = 16;
// Where the AI-core scale sits in the block behind configData (FFTS, ACC).
inline constexpr uint32_t AI_CORE_SCALE_OFFSET = 84;

class DrvProfChannelInfo {
public:
    virtual ~DrvProfChannelInfo() = default;
    uint32_t channelId = 0;
    uint32_t channelType = 0;
    std::string channelName;
};

class DrvProfChannelsInfo {
public:
    virtual ~DrvProfChannelsInfo() = default;
    uint32_t deviceId = 0;
    uint32_t chipType = 0;
    std::vector<DrvProfChannelInfo> channels;
};

class DrvPeripheralProfileCfg {
public:
    virtual ~DrvPeripheralProfileCfg() = default;
    bool isStarted = false;
    int32_t profDeviceId = -1;
    uint32_t profSamplePeriod = 0;
    uint32_t profSecondSamplePeriod = 0;
    uint32_t profChannel = 0;
    void *configData = nullptr;
    uint32_t configDataSize = 0;
    uint32_t cfgMode = 0;
    uint32_t pmuBlockHead = 0;
    uint32_t driverBufferSize = 0;
    std::string profDataFilePath;
    std::string profExtraText;
};

class AiDrvProfApi {
public:
    virtual ~AiDrvProfApi() = default;
};

// The channels of each listed device.
class DrvChannelsMgr : public common::singleton::Singleton<DrvChannelsMgr> {
public:
    ~DrvChannelsMgr() override = default;
    // Lists the device's channels, replacing an earlier list.
    int GetAllChannels(int devId);
    // Listed for the device and switched on in the switch file.
    bool ChannelIsValid(int devId, AI_DRV_CHANNEL channel);

private:
    std::map<int, DrvProfChannelsInfo> devChannels_;
    std::mutex mtx_;
};

// Decodes a channel list record the driver filled; entries with an id out of
// range are skipped. -1 for a count out of range.
int DecodeChannelList(const channel_list_t &record, DrvProfChannelsInfo &info);
int DrvGetChannels(DrvProfChannelsInfo &info);

using ProfileParamsPtr = std::shared_ptr<analysis::vtvp::message::ProfileParams>;

int DrvAicoreStart(const DrvPeripheralProfileCfg &cfg, const std::vector<int> &cores,
                   const std::vector<std::string> &events);
int DrvAicoreTaskBasedStart(int devId, AI_DRV_CHANNEL channel, const std::vector<std::string> &events);
int DrvTscpuStart(const DrvPeripheralProfileCfg &cfg, const std::vector<std::string> &events);
int DrvL2CacheTaskStart(int devId, AI_DRV_CHANNEL channel, const std::vector<std::string> &events);
int DrvTsFwStart(const DrvPeripheralProfileCfg &cfg, const ProfileParamsPtr &params);
int DrvStarsSocLogStart(const DrvPeripheralProfileCfg &cfg, const ProfileParamsPtr &params);
int DrvFftsProfileStart(const DrvPeripheralProfileCfg &cfg, const std::vector<int> &cores0,
                        const std::vector<std::string> &events0, const std::vector<int> &cores1,
                        const std::vector<std::string> &events1);
int DrvAccProfileStart(DrvPeripheralProfileCfg &cfg, const std::vector<int> &cores0,
                       const std::vector<std::string> &events0, const std::vector<int> &cores1,
                       const std::vector<std::string> &events1);
int DrvHwtsLogStart(int devId, AI_DRV_CHANNEL channel);
int DrvFmkDataStart(int devId, AI_DRV_CHANNEL channel);
int DrvInstrProfileStart(uint32_t devId, AI_DRV_CHANNEL channel, const void *data, uint32_t size);
int DrvCcuStart(int devId, AI_DRV_CHANNEL channel);
int DrvAicpuStart(uint32_t devId, AI_DRV_CHANNEL channel);
int DrvZdprofStart(int devId, AI_DRV_CHANNEL channel);
int DrvPeripheralStart(DrvPeripheralProfileCfg &cfg);

// The driver's result unchanged (0 or its error code).
int DrvStart(uint32_t devId, AI_DRV_CHANNEL channel, prof_start_para *para);
int DrvStop(int devId, AI_DRV_CHANNEL channel);
// Bytes read, 0 once the channel has stopped, -1 on failure.
int DrvChannelRead(int devId, AI_DRV_CHANNEL channel, uint8_t *buffer, uint32_t size);
// Ready entries, the driver's negative result as is, or -1.
int DrvChannelPoll(prof_poll_info *entries, int count, int timeoutSeconds);
// `bytes` receives what is still to be read.
int DrvProfFlush(uint32_t devId, uint32_t channel, uint32_t &bytes);

// An event text as a hexadecimal code ("0x" optional; stops at the first
// character that is no hex digit).
uint32_t EventCode(const std::string &text);

}  // namespace analysis::vtvp::driver

#endif
