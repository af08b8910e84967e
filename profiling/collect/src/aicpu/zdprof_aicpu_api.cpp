// The exported AI-CPU entry points. Registration prefers the report road to
// the host process and falls back to the driver's sample channel; the
// configuration word is kept by the driver road's object either way.
#include "zdprof_aicpu_api.h"

#include <exception>
#include <limits>
#include <mutex>
#include <string>

#include "aicpu_report_hdc.h"
#include "devprof_drv_aicpu.h"
#include "hash_data.h"
#include "prof_log.h"

namespace {

constexpr char AICPU_MODULE_NAME[] = "DATA_PREPROCESS";
constexpr uint64_t NO_HASH_ID = std::numeric_limits<uint64_t>::max();

// Makes the registered check and the set-up after it one step, so two threads registering at once
// cannot both pass the check.
std::mutex g_aicpuRegisterMutex;

int32_t RegisterLocked(ZdprofAicpuStartCallback startCallback, const AicpuStartPara *para)
{
    auto *drv = DevprofDrvAicpu::instance();
    const bool on = drv->CheckProfilingIsOn(para->profConfig);
    // Stored even when profiling is off, so a later call with a zero word also turns the feature
    // checks off.
    drv->SetProfConfig(para->profConfig);
    if (!on) {
        PROF_LOGI("Profiling is not started.");
        return 0;
    }
    // A repeated call still updates the configuration word above, but does not register the
    // channel again.
    if (drv->IsRegister()) {
        PROF_LOGI("Already registered");
        return 0;
    }
    PROF_EVENT("Aicpu register, device id:%u, host pid:%u, channel id:%u, profConfig:0x%x", para->devId,
               para->hostPid, para->channelId, para->profConfig);
    const std::string name =
        std::string(AICPU_MODULE_NAME) + "-" + std::to_string(para->hostPid) + "-" + std::to_string(para->devId);
    // Host process 1234 and device 0 give the name DATA_PREPROCESS-1234-0. Success ends the
    // registration here, so the driver channel stays unregistered and the start callback is not
    // called; both belong to the fallback below.
    if (AicpuReportHdc::instance()->Init(name) == 0) {
        PROF_LOGI("Report data from hdc");
        return 0;
    }
    PROF_LOGI("Report data from drv");
    if (drv->Init(para) != 0) {
        return -1;
    }
    if (analysis::vtvp::transport::HashData::instance()->Init() == -1) {
        PROF_LOGE("HashData init failed.");
        return -1;
    }
    if (startCallback != nullptr) {
        startCallback();
    } else {
        PROF_LOGW("Aicpu start callback is null, nothing to call.");
    }
    PROF_LOGI("aicpu register finish");
    return 0;
}

}  // namespace

extern "C" {

int32_t ZdprofAicpuStartRegister(ZdprofAicpuStartCallback startCallback, const AicpuStartPara *para)
{
    if (para == nullptr) {
        PROF_LOGE("Aicpu start para is null.");
        return -1;
    }
    // Callers may be plain C, so an exception is turned into -1 here; the lock guard releases the
    // mutex on the way out.
    try {
        std::lock_guard<std::mutex> hold(g_aicpuRegisterMutex);
        return RegisterLocked(startCallback, para);
    } catch (const std::exception &e) {
        PROF_LOGE("Aicpu register failed, message: %s", e.what());
        return -1;
    }
}

int32_t ZdprofReportData(const ReporterData *data, uint32_t length)
{
    // The length must match the record exactly, because Report receives only the pointer and
    // cannot check the size itself.
    if (data == nullptr || length != sizeof(ReporterData)) {
        return -1;
    }
    return AicpuReportHdc::instance()->Report(data);
}

int32_t ZdprofReportAdditionalInfo(uint32_t ageFlag, const void *data, uint32_t length)
{
    if (data == nullptr) {
        PROF_LOGE("Report additional info interface input invalid data.");
        return -1;
    }
    return DevprofDrvAicpu::instance()->ReportAdditionalInfo(ageFlag, data, length);
}

bool ZdprofCheckFeatureIsOn(uint64_t featureMask)
{
    return DevprofDrvAicpu::instance()->CheckFeatureIsOn(featureMask);
}

uint64_t ZdprofGetHashId(const char *text, size_t length)
{
    // Refused before a string is built from the pointer. All ones is the failure value, so callers
    // have to compare against it and not against 0.
    if (text == nullptr || length == 0) {
        PROF_LOGW("the hashInfo[%zu] is invalid, so get hash id failed.", length);
        return NO_HASH_ID;
    }
    try {
        // Built from pointer and length, so the text needs no terminating zero and a zero byte
        // inside it counts as content.
        return analysis::vtvp::transport::HashData::instance()->GenHashId(std::string(text, length));
    } catch (const std::exception &e) {
        PROF_LOGE("Get hash id failed, message: %s", e.what());
        return NO_HASH_ID;
    }
}

int32_t ZdprofAicpuStop(void)
{
    return AicpuReportHdc::instance()->UnInit();
}

}  // extern "C"
