// Facts about the devices, each asked of the driver with one call. A driver
// that lacks a function (0xfffe) is never a failure: counts become 0, status
// counts as usable and values stay as they were.
#ifndef DEVPROF_AI_DRV_DEV_API_H
#define DEVPROF_AI_DRV_DEV_API_H

#include <cstdint>
#include <string>
#include <vector>

namespace analysis::vtvp::driver {

inline constexpr int DRV_NOT_SUPPORT = 0xfffe;
inline constexpr int DRV_MAX_DEV_NUM = 64;
inline constexpr int DRV_STATUS_COMMUNICATION_LOST = 4;
inline constexpr char NOT_SUPPORT_FREQUENCY[] = "";
inline constexpr float FREQUENCY_KHZ_TO_MHZ = 1000.0F;

// Device list and state.
int DrvGetDevNum();
int DrvGetDevIds(int count, std::vector<int> &ids);
std::string DrvGetDevIdsStr();
int DrvGetPlatformInfo(uint32_t &info);
bool DrvCheckIfHelperHost();
bool DrvGetDeviceStatus(uint32_t devId);

// Device facts: 0 (also when the driver lacks the query), -1 on failure.
int DrvGetEnvType(uint32_t devId, int64_t &value);
int DrvGetCtrlCpuId(uint32_t devId, int64_t &value);
int DrvGetCtrlCpuCoreNum(uint32_t devId, int64_t &value);
int DrvGetCtrlCpuEndianLittle(uint32_t devId, int64_t &value);
int DrvGetAiCpuCoreNum(uint32_t devId, int64_t &value);
int DrvGetAiCpuCoreId(uint32_t devId, int64_t &value);
int DrvGetAiCpuOccupyBitmap(uint32_t devId, int64_t &value);
int DrvGetTsCpuCoreNum(uint32_t devId, int64_t &value);
int DrvGetAiCoreId(uint32_t devId, int64_t &value);
int DrvGetAiCoreNum(uint32_t devId, int64_t &value);
int DrvGetAivNum(uint32_t devId, int64_t &value);

// Time base and clocks (frequencies in MHz, as text with six decimals).
int DrvGetDeviceTime(uint32_t devId, uint64_t &startMono, uint64_t &cntvct);
bool DrvGetHostFreq(std::string &frequency);
bool DrvGetDeviceFreq(uint32_t devId, std::string &frequency);

}  // namespace analysis::vtvp::driver

#endif
