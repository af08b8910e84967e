// The facade through which collectors, jobs and option checks ask what the
// chip and the driver can do: the run side, the features the chip supports,
// how many PMU events it counts at once, the oscillator frequencies, whether
// the driver channels may be used on a device, and its QoS streams. Without
// a chip description every question has a permissive answer (every feature
// supported, 8 monitors, feature 0 for a metric).
#ifndef DEVPROF_PLATFORM_H
#define DEVPROF_PLATFORM_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hal_adaptor.h"
#include "platform_feature.h"
#include "platform_interface.h"
#include "qos_profile_info.h"
#include "singleton.h"

namespace Analysis::Vtvp::Common::Platform {

using ::Vtvp::Collect::Platform::PlatformFeature;
using ::Vtvp::Collect::Platform::PlatformInterface;

inline constexpr uint32_t SUPPORT_ZDPROF_VERSION = 467734;
inline constexpr uint32_t SUPPORT_OSC_FREQ_API_VERSION = 465157;
inline constexpr char PROF_VERSION_INFO[] = "1.0";
inline constexpr uint32_t HOST_DEVICE_ID = 64;

// Run side as the driver reports it.
inline constexpr uint32_t RUN_SIDE_SOC = 0;
inline constexpr uint32_t RUN_SIDE_RPC = 1;
inline constexpr uint32_t RUN_SIDE_UNKNOWN = 2;

class Platform : public analysis::vtvp::common::singleton::Singleton<Platform> {
public:
    ~Platform() override = default;

    int Init();
    int Uninit();

    // Run side and helper mode.
    int PlatformInitByDriver();
    void SetPlatformSoc();
    uint32_t GetPlatform() const;
    bool PlatformIsSocSide() const;
    bool PlatformIsRpcSide() const;
    bool RunSocSide() const;
    void SetPlatformHelperHostSide();
    bool PlatformIsNeedHelperServer() const;
    void EnableRpcHelper();
    bool CheckIfRpcHelper() const;
    bool PlatformIsHelperHostSide() const;

    // Chip facts.
    int GetPlatformType() const;
    uint32_t DrvGetApiVersion() const;
    std::string PlatformGetHostOscFreq() const;
    bool PlatformHostFreqIsEnable() const;
    std::string PlatformGetDeviceOscFreq(uint32_t devId, const std::string &defaultFreq) const;
    uint64_t PlatformSysCycleTime() const;

    // Feature questions: the chip description's answer, else the default.
    bool CheckIfSupport(PlatformFeature feature) const;
    bool CheckIfSupport(const std::string &name) const;
    PlatformFeature PmuToFeature(const std::string &metric) const;
    uint16_t GetMaxMonitorNumber() const;
    void SetSubscribeFeature();
    bool CheckIfPlatformExist() const;
    int InitOnlineAnalyzer();
    uint32_t GetMetricsPmuNum(const std::string &metric) const;
    std::string GetMetricsTopName(const std::string &metric) const;
    const ::Vtvp::Collect::Platform::PmuCalculationAttr *GetMetricsFunc(const std::string &metric,
                                                                        uint32_t index) const;
    float GetTotalTime(uint64_t cycles, double freq, uint16_t blockNum, int64_t coreNum) const;
    int GetAicoreEvents(const std::string &metric, std::string &events) const;

    // Driver gates and pass-through.
    bool CheckIfSupportZdprof(uint32_t devId) const;
    int HalGetDeviceInfoByBuff(uint32_t devId, int32_t moduleType, int32_t infoType, void *buffer,
                               int32_t *length) const;
    int HalEschedQueryInfo(uint32_t devId, esched_query_type type, esched_input_info *in,
                           esched_output_info *out) const;
    int HalEschedCreateGrpEx(uint32_t devId, esched_grp_para *para, uint32_t *groupId) const;
    int HalGetDeviceQosInfo(uint32_t devId, QosProfileInfo &info, int32_t *length) const;
    void GetQosProfileInfo(uint32_t devId, std::string &qosEvents, std::vector<uint8_t> &mpamIds);

private:
    friend class analysis::vtvp::common::singleton::Singleton<Platform>;
    Platform() = default;

    // The chip description as it is now; queries keep their copy alive even
    // when Uninit drops it meanwhile.
    std::shared_ptr<PlatformInterface> Description() const;

    std::atomic<uint32_t> platform_{RUN_SIDE_UNKNOWN};
    std::atomic<uint32_t> runSide_{RUN_SIDE_UNKNOWN};
    bool hostFreqEnable_ = false;        // guarded by stateMtx_
    std::string hostOscFreq_;            // guarded by stateMtx_
    std::shared_ptr<PlatformInterface> platformInterface_;  // guarded by stateMtx_
    std::atomic<bool> helperHostSide_{false};
    std::atomic<bool> rpcHelper_{false};
    ZentraHalAdaptor halAdaptor_;
    std::mutex mtx_;                     // serialises Init and Uninit
    mutable std::mutex stateMtx_;
};

}  // namespace Analysis::Vtvp::Common::Platform

#endif
