/*
 * Loads the HAL driver library at run time and wraps five of its entry points, so the program can
 * start when the library lacks some of them. Init opens the library and resolves the function
 * pointers, and the const wrappers then call through them. A wrapper whose pointer is null answers
 * by itself, either with 0 or with DRV_NOT_SUPPORT. Init has to succeed before the wrappers can
 * reach the driver.
 */
#include "hal_adaptor.h"

#include "ai_drv_dev_api.h"
#include "prof_log.h"

namespace Analysis::Vtvp::Common::Platform {

namespace {

constexpr int DRV_NOT_SUPPORT = ::analysis::vtvp::driver::DRV_NOT_SUPPORT;

}  // namespace

ZentraHalAdaptor::~ZentraHalAdaptor()
{
    if (handle_ != nullptr) {
        (void)OsalDlclose(handle_);
    }
}

int ZentraHalAdaptor::Init() { return InitFrom(ZENTRA_HAL_LIB); }

int ZentraHalAdaptor::InitFrom(const std::string &library)
{
    if (handle_ != nullptr) {
        // Loaded once: the library is never unloaded, and readers of the
        // function pointers never see them rewritten.
        return 0;
    }
    void *handle = OsalDlopen(library.c_str(), ZENTRA_HAL_OPEN_FLAGS);
    // A failed open leaves handle_ null, so a later call tries again.
    if (handle == nullptr) {
        const char *why = OsalDlerror();
        PROF_LOGE("Open zentra_hal api failed, dlopen error: %s", why != nullptr ? why : "");
        return -1;
    }
    // LoadApi reads handle_, so it must be set first.
    handle_ = handle;
    LoadApi();
    return 0;
}

// A symbol that cannot be resolved does not fail Init; the wrappers test each pointer on use.
void ZentraHalAdaptor::LoadApi()
{
    halGetAPIVersion_ = LoadDlsymApi<HalGetAPIVersionFn>(handle_, "halGetAPIVersion");
    drvGetDeviceSplitMode_ = LoadDlsymApi<DrvGetDeviceSplitModeFn>(handle_, "drvGetDeviceSplitMode");
    halGetDeviceInfoByBuff_ = LoadDlsymApi<HalGetDeviceInfoByBuffFn>(handle_, "halGetDeviceInfoByBuff");
    halEschedQueryInfo_ = LoadDlsymApi<HalEschedQueryInfoFn>(handle_, "halEschedQueryInfo");
    halEschedCreateGrpEx_ = LoadDlsymApi<HalEschedCreateGrpExFn>(handle_, "halEschedCreateGrpEx");
}

// With no entry point this returns 0 and leaves *version unwritten, so callers must preset it.
int ZentraHalAdaptor::HalGetAPIVersion(int *version) const
{
    return halGetAPIVersion_ == nullptr ? 0 : halGetAPIVersion_(version);
}

// As with the version call, a missing entry point gives 0 and *mode keeps the caller's value.
int ZentraHalAdaptor::DrvGetDeviceSplitMode(uint32_t devId, uint32_t *mode) const
{
    return drvGetDeviceSplitMode_ == nullptr ? 0 : drvGetDeviceSplitMode_(devId, mode);
}

int ZentraHalAdaptor::HalGetDeviceInfoByBuff(uint32_t devId, int32_t moduleType, int32_t infoType, void *buffer,
                                             int32_t *length) const
{
    // Here absence is an error code, because a 0 would make the caller read a buffer that was
    // never filled.
    if (halGetDeviceInfoByBuff_ == nullptr) {
        PROF_LOGI("Can't find halGetDeviceInfoByBuff from zentra_hal library.");
        return DRV_NOT_SUPPORT;
    }
    return halGetDeviceInfoByBuff_(devId, moduleType, infoType, buffer, length);
}

int ZentraHalAdaptor::HalEschedQueryInfo(uint32_t devId, esched_query_type type, esched_input_info *in,
                                         esched_output_info *out) const
{
    if (halEschedQueryInfo_ == nullptr) {
        PROF_LOGI("Can't find halEschedQueryInfo from zentra_hal library.");
        return DRV_NOT_SUPPORT;
    }
    return halEschedQueryInfo_(devId, type, in, out);
}

int ZentraHalAdaptor::HalEschedCreateGrpEx(uint32_t devId, esched_grp_para *para, uint32_t *groupId) const
{
    if (halEschedCreateGrpEx_ == nullptr) {
        PROF_LOGI("Can't find halEschedCreateGrpEx from zentra_hal library.");
        return DRV_NOT_SUPPORT;
    }
    return halEschedCreateGrpEx_(devId, para, groupId);
}

}  // namespace Analysis::Vtvp::Common::Platform
