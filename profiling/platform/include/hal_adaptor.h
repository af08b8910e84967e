// The driver calls that older drivers lack, looked up by name in the driver
// library at run time. An absent symbol is a documented answer, never a
// failure.
#ifndef DEVPROF_HAL_ADAPTOR_H
#define DEVPROF_HAL_ADAPTOR_H

#include <cstdint>
#include <string>

#include "prof_osal.h"
#include "zentra_hal_prof.h"

namespace Analysis::Vtvp::Common::Platform {

inline constexpr char ZENTRA_HAL_LIB[] = "libzentra_hal.so";
inline constexpr int ZENTRA_HAL_OPEN_FLAGS = 0x1001;  // lazy binding, never unloaded

class ZentraHalAdaptor {
public:
    using HalGetAPIVersionFn = int (*)(int *);
    using DrvGetDeviceSplitModeFn = int (*)(uint32_t, uint32_t *);
    using HalGetDeviceInfoByBuffFn = int (*)(uint32_t, int32_t, int32_t, void *, int32_t *);
    using HalEschedQueryInfoFn = int (*)(uint32_t, esched_query_type, esched_input_info *, esched_output_info *);
    using HalEschedCreateGrpExFn = int (*)(uint32_t, esched_grp_para *, uint32_t *);

    ZentraHalAdaptor() = default;
    ~ZentraHalAdaptor();
    ZentraHalAdaptor(const ZentraHalAdaptor &) = delete;
    ZentraHalAdaptor &operator=(const ZentraHalAdaptor &) = delete;

    int Init();
    // The same from another library (tests stand an old driver in with it).
    int InitFrom(const std::string &library);
    void LoadApi();

    int HalGetAPIVersion(int *version) const;
    int DrvGetDeviceSplitMode(uint32_t devId, uint32_t *mode) const;
    int HalGetDeviceInfoByBuff(uint32_t devId, int32_t moduleType, int32_t infoType, void *buffer,
                               int32_t *length) const;
    int HalEschedQueryInfo(uint32_t devId, esched_query_type type, esched_input_info *in,
                           esched_output_info *out) const;
    int HalEschedCreateGrpEx(uint32_t devId, esched_grp_para *para, uint32_t *groupId) const;

    template <typename T>
    static T LoadDlsymApi(void *handle, const std::string &name)
    {
        return reinterpret_cast<T>(OsalDlsym(handle, name.c_str()));
    }

private:
    void *handle_ = nullptr;
    HalGetAPIVersionFn halGetAPIVersion_ = nullptr;
    DrvGetDeviceSplitModeFn drvGetDeviceSplitMode_ = nullptr;
    HalGetDeviceInfoByBuffFn halGetDeviceInfoByBuff_ = nullptr;
    HalEschedQueryInfoFn halEschedQueryInfo_ = nullptr;
    HalEschedCreateGrpExFn halEschedCreateGrpEx_ = nullptr;
};

}  // namespace Analysis::Vtvp::Common::Platform

#endif
