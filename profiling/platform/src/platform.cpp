/*
 * Answers questions about the platform being profiled by combining a chip description, driver
 * queries and a few side flags. Init loads the HAL library, reads the host frequency and creates
 * the description for the configured chip type; most later queries forward to that description and
 * fall back to a fixed answer while there is none. mtx_ serialises Init and Uninit, while
 * stateMtx_ guards the description pointer and the frequency fields, and is taken second when both
 * are needed. The side and helper flags are atomics outside both locks.
 */
#include "platform.h"

#include <algorithm>
#include <cstring>

#include "ai_drv_dev_api.h"
#include "config_manager.h"
#include "prof_log.h"
#include "boundsafe.h"
#include "utils.h"

namespace Analysis::Vtvp::Common::Platform {

namespace {

namespace driver = ::analysis::vtvp::driver;
using ::analysis::vtvp::common::utils::Utils;
using ::analysis::vtvp::common::utils::UtilsStringBuilder;
using ::Analysis::Vtvp::Common::Config::ConfigManager;
using ::Vtvp::Collect::Platform::PLATFORM_FEATURE_MAP;
using ::Vtvp::Collect::Platform::PLATFORM_QOS_STREAM;
using ::Vtvp::Collect::Platform::PlatformReflection;
using ::Vtvp::Collect::Platform::PlatformTypeEnum;

// Length handed to the driver with each QoS record; it has to follow the size of QosProfileInfo.
constexpr int32_t QOS_RECORD_LENGTH = static_cast<int32_t>(sizeof(QosProfileInfo));

// Chips whose driver channels are unusable in split mode.
bool SplitModeBlocksChannels(int type) { return type == 4 || type == 1; }

}  // namespace

// Returns a copy of the shared pointer, so a caller can go on using the description after Uninit
// has dropped it, and stateMtx_ is not held while the description works.
std::shared_ptr<PlatformInterface> Platform::Description() const
{
    std::lock_guard<std::mutex> hold(stateMtx_);
    return platformInterface_;
}

int Platform::Init()
{
    PROF_EVENT("Profiling platform version: %s.", PROF_VERSION_INFO);
    // Held for the whole of Init so that two callers cannot both create a description. stateMtx_
    // is taken only for short spells below, since Description() locks it too and std::mutex must
    // not be locked twice by one thread.
    std::lock_guard<std::mutex> hold(mtx_);
    if (Description() != nullptr) {
        PROF_LOGI("Profiling platform has been inited.");
        return 0;
    }
    // Must come before DrvGetApiVersion, which calls through the pointers loaded here. On failure
    // no description is stored, so Init can be called again.
    if (halAdaptor_.Init() != 0) {
        return -1;
    }
    if (DrvGetApiVersion() >= SUPPORT_OSC_FREQ_API_VERSION) {
        std::string freq;
        // The driver is asked before stateMtx_ is taken, so readers wait only for the two
        // assignments. With an older API version both fields keep their previous values.
        const bool enabled = driver::DrvGetHostFreq(freq);
        std::lock_guard<std::mutex> state(stateMtx_);
        hostOscFreq_ = freq;
        hostFreqEnable_ = enabled;
    }
    const int type = GetPlatformType();
    PROF_LOGI("Profiling platform type: %u", static_cast<unsigned>(type));
    auto description = PlatformReflection::CreatePlatformClass(static_cast<PlatformTypeEnum>(type));
    if (description == nullptr) {
        PROF_LOGE("Profiling platform init failed");
    }
    std::lock_guard<std::mutex> state(stateMtx_);
    platformInterface_ = std::move(description);
    return 0;
}

int Platform::Uninit()
{
    std::lock_guard<std::mutex> hold(mtx_);
    // Takes over the reference so that, if it is the last one, the description is destroyed after
    // stateMtx_ is released and readers are not held up. The HAL library stays loaded, and a later
    // Init creates a new description.
    std::shared_ptr<PlatformInterface> dropped;
    {
        std::lock_guard<std::mutex> state(stateMtx_);
        dropped.swap(platformInterface_);
    }
    return 0;
}

int Platform::PlatformInitByDriver()
{
    // The current side is the starting value for the driver call. If that call fails, platform_
    // and runSide_ both keep what they had.
    uint32_t side = platform_.load();
    if (driver::DrvGetPlatformInfo(side) != 0) {
        PROF_LOGE("get platform info failed.");
        return -1;
    }
    platform_.store(side);
    runSide_.store(side);
    PROF_LOGI("Set runSide: %d", static_cast<int>(side));
    return 0;
}

// Forces platform_ to the SOC side whatever the driver reports, and even if the query fails.
// runSide_ is not forced, so RunSocSide() can be false while PlatformIsSocSide() is true.
void Platform::SetPlatformSoc()
{
    (void)PlatformInitByDriver();
    platform_.store(RUN_SIDE_SOC);
}

uint32_t Platform::GetPlatform() const { return platform_.load(); }
bool Platform::PlatformIsSocSide() const { return platform_.load() == RUN_SIDE_SOC; }
bool Platform::PlatformIsRpcSide() const { return platform_.load() == RUN_SIDE_RPC; }
bool Platform::RunSocSide() const { return runSide_.load() == RUN_SIDE_SOC; }

void Platform::SetPlatformHelperHostSide()
{
    PROF_EVENT("Set platform helper host side");
    helperHostSide_.store(true);
}

bool Platform::PlatformIsNeedHelperServer() const { return helperHostSide_.load(); }

void Platform::EnableRpcHelper()
{
    PROF_EVENT("Running on rpc helper");
    rpcHelper_.store(true);
}

bool Platform::CheckIfRpcHelper() const { return rpcHelper_.load(); }
// Asks the driver on each call; the flag set by SetPlatformHelperHostSide is read by
// PlatformIsNeedHelperServer instead.
bool Platform::PlatformIsHelperHostSide() const { return driver::DrvCheckIfHelperHost(); }

int Platform::GetPlatformType() const { return ConfigManager::instance()->GetPlatformType(); }

// Gives 0 when the call fails, and also when the library has no such entry point, because the
// adaptor then leaves version at its initial 0. Either way the driver ranks as the oldest in the
// version checks.
uint32_t Platform::DrvGetApiVersion() const
{
    int version = 0;
    if (halAdaptor_.HalGetAPIVersion(&version) != 0) {
        return 0;
    }
    PROF_EVENT("Succeeded to DrvGetApiVersion version: 0x%x", static_cast<unsigned>(version));
    return static_cast<uint32_t>(version);
}

std::string Platform::PlatformGetHostOscFreq() const
{
    std::lock_guard<std::mutex> state(stateMtx_);
    return hostOscFreq_;
}

bool Platform::PlatformHostFreqIsEnable() const
{
    std::lock_guard<std::mutex> state(stateMtx_);
    return hostFreqEnable_;
}

std::string Platform::PlatformGetDeviceOscFreq(uint32_t devId, const std::string &defaultFreq) const
{
    std::string freq;
    // The version test comes first, so an older driver is never asked for the frequency. An old
    // version and a failed query both end in defaultFreq.
    if (DrvGetApiVersion() >= SUPPORT_OSC_FREQ_API_VERSION && driver::DrvGetDeviceFreq(devId, freq)) {
        return freq;
    }
    return defaultFreq;
}

// The two sources are different counters, so values can be subtracted only if both were taken with
// the same hostFreqEnable_. Init can change that flag, which makes timestamps from before and
// after it incomparable.
uint64_t Platform::PlatformSysCycleTime() const
{
    return PlatformHostFreqIsEnable() ? Utils::GetCPUCycleCounter() : Utils::GetClockMonotonicRaw();
}

// Without a description the answer is true, so nothing is filtered out before Init has stored one.
bool Platform::CheckIfSupport(PlatformFeature feature) const
{
    auto description = Description();
    return description == nullptr || description->FeatureIsSupport(feature);
}

bool Platform::CheckIfSupport(const std::string &name) const
{
    auto description = Description();
    if (description == nullptr) {
        return true;
    }
    // An unknown name is refused, but only once a description exists; before that the check above
    // has already answered true.
    auto it = PLATFORM_FEATURE_MAP.find(name);
    if (it == PLATFORM_FEATURE_MAP.end()) {
        return false;
    }
    // One supported feature is enough: "sys_io_sampling_freq" passes if the chip has either
    // PLATFORM_SYS_IO_52 or PLATFORM_SYS_IO_53.
    return std::any_of(it->second.begin(), it->second.end(),
                       [&](PlatformFeature f) { return description->FeatureIsSupport(f); });
}

PlatformFeature Platform::PmuToFeature(const std::string &metric) const
{
    auto description = Description();
    return description == nullptr ? ::Vtvp::Collect::Platform::PLATFORM_FEATURE_NONE
                                  : description->PmuMetricsToFeature(metric);
}

uint16_t Platform::GetMaxMonitorNumber() const
{
    auto description = Description();
    return description == nullptr ? ::Vtvp::Collect::Platform::MAX_COLLECT_MONITOR_NUM
                                  : description->GetMaxMonitorNumber();
}

void Platform::SetSubscribeFeature()
{
    if (auto description = Description()) {
        description->SetSubscribeFeature();
    }
}

bool Platform::CheckIfPlatformExist() const { return Description() != nullptr; }

// Needs a description, so it returns -1 before Init. The metric queries below get their figures
// from the analyzer this creates.
int Platform::InitOnlineAnalyzer()
{
    auto description = Description();
    return description == nullptr ? -1 : description->InitOnlineAnalyzer();
}

uint32_t Platform::GetMetricsPmuNum(const std::string &metric) const
{
    auto description = Description();
    return description == nullptr ? 0 : description->GetMetricsPmuNum(metric);
}

std::string Platform::GetMetricsTopName(const std::string &metric) const
{
    auto description = Description();
    return description == nullptr ? "" : description->GetMetricsTopName(metric);
}

// In PlatformInterface the pointer leads into BaseAnalyzer's shared tables, not into the
// description, so it stays valid after the local reference is released.
const ::Vtvp::Collect::Platform::PmuCalculationAttr *Platform::GetMetricsFunc(const std::string &metric,
                                                                             uint32_t index) const
{
    auto description = Description();
    return description == nullptr ? nullptr : description->GetMetricsFunc(metric, index);
}

float Platform::GetTotalTime(uint64_t cycles, double freq, uint16_t blockNum, int64_t coreNum) const
{
    auto description = Description();
    return description == nullptr ? 0.0F : description->GetTotalTime(cycles, freq, blockNum, coreNum);
}

int Platform::GetAicoreEvents(const std::string &metric, std::string &events) const
{
    auto description = Description();
    if (description == nullptr) {
        PROF_LOGE("Get platform instances info failed.");
        return -1;
    }
    return description->GetAiPmuMetrics(metric, events);
}

// The tests run in a fixed order: host id, driver version and chip type, then the split mode,
// which needs a driver call. Type 4 in mode 1 gives false, whereas type 2 in mode 1 gives true.
bool Platform::CheckIfSupportZdprof(uint32_t devId) const
{
    if (devId == HOST_DEVICE_ID) {
        return false;
    }
    const int type = GetPlatformType();
    if (DrvGetApiVersion() < SUPPORT_ZDPROF_VERSION || type == 0) {
        PROF_LOGI("Current version not support driver channel.");
        return false;
    }
    // Starts at 0 because the adaptor reports success without writing when the entry point is
    // absent; the device then counts as not split.
    uint32_t mode = 0;
    int ret = halAdaptor_.DrvGetDeviceSplitMode(devId, &mode);
    if (ret != 0) {
        PROF_LOGE("Call drvGetDeviceSplitMode failed, return:%d.", ret);
        return false;
    }
    if (SplitModeBlocksChannels(type) && mode != 0) {
        PROF_LOGI("This chip not support driver channel in split mode.");
        return false;
    }
    return true;
}

int Platform::HalGetDeviceInfoByBuff(uint32_t devId, int32_t moduleType, int32_t infoType, void *buffer,
                                     int32_t *length) const
{
    return halAdaptor_.HalGetDeviceInfoByBuff(devId, moduleType, infoType, buffer, length);
}

int Platform::HalEschedQueryInfo(uint32_t devId, esched_query_type type, esched_input_info *in,
                                 esched_output_info *out) const
{
    return halAdaptor_.HalEschedQueryInfo(devId, type, in, out);
}

int Platform::HalEschedCreateGrpEx(uint32_t devId, esched_grp_para *para, uint32_t *groupId) const
{
    return halAdaptor_.HalEschedCreateGrpEx(devId, para, groupId);
}

// info is both request and reply, so the caller must fill it with MakeQosRequest first. The stream
// count is checked here because GetQosProfileInfo uses it as a loop limit over mpamId.
int Platform::HalGetDeviceQosInfo(uint32_t devId, QosProfileInfo &info, int32_t *length) const
{
    int ret = HalGetDeviceInfoByBuff(devId, QOS_MODULE_TYPE, QOS_INFO_TYPE, &info, length);
    if (ret != 0 || !QosStreamCountValid(info)) {
        PROF_EVENT("Can't get qos info[%u] errno[%d].", static_cast<unsigned>(info.streamNum), ret);
        return -1;
    }
    return 0;
}

// Works in two directions. An empty qosEvents asks the driver for its streams and fills in both
// names and ids; a non-empty one is taken as a comma-separated list of names to turn into ids. Ids
// and names correspond by position.
void Platform::GetQosProfileInfo(uint32_t devId, std::string &qosEvents, std::vector<uint8_t> &mpamIds)
{
    mpamIds.clear();
    auto description = Description();
    if (description == nullptr || !description->FeatureIsSupport(PLATFORM_QOS_STREAM)) {
        return;
    }
    int32_t length = QOS_RECORD_LENGTH;
    if (qosEvents.empty()) {
        QosProfileInfo list = MakeQosRequest(devId, QOS_MODE_LIST);
        if (HalGetDeviceQosInfo(devId, list, &length) != 0) {
            PROF_LOGE("halGetDeviceInfoFunc failed.");
            return;
        }
        // Capped by what the chip can monitor: a limit of 4 with 6 streams reported gives 4.
        const uint16_t n = std::min<uint16_t>(description->GetMaxMonitorNumber(), list.streamNum);
        for (uint16_t i = 0; i < n; ++i) {
            QosProfileInfo named = MakeQosRequest(devId, QOS_MODE_NAME_OF_ID);
            named.mpamId[0] = list.mpamId[i];
            // The driver receives length by pointer and may change it, so it is set again before
            // each query.
            length = QOS_RECORD_LENGTH;
            // A stream whose name cannot be read is left out of both outputs, which keeps them
            // aligned.
            if (HalGetDeviceInfoByBuff(devId, QOS_MODULE_TYPE, QOS_INFO_TYPE, &named, &length) != 0) {
                continue;
            }
            qosEvents += QosStreamName(named) + ",";
            mpamIds.push_back(list.mpamId[i]);
        }
        // Each name was added with a trailing comma, so "a,b," becomes "a,b". The test matters
        // because pop_back on an empty string is undefined.
        if (!qosEvents.empty()) {
            qosEvents.pop_back();
        }
        return;
    }
    const std::vector<std::string> names = Utils::Split(qosEvents, true, "", ",");
    if (names.empty()) {
        PROF_LOGE("Invalid qosEventInfo %s", qosEvents.c_str());
        return;
    }
    for (const auto &name : names) {
        QosProfileInfo byName = MakeQosRequest(devId, QOS_MODE_ID_OF_NAME);
        // A name that does not fit in streamName with its terminator ends the lookup instead of
        // being cut short and matching another stream.
        if (strcpy_s(byName.streamName, sizeof(byName.streamName), name.c_str()) != EOK) {
            PROF_LOGE("strcpy_s %s qosEventInfo failed.", name.c_str());
            return;
        }
        length = QOS_RECORD_LENGTH;
        if (HalGetDeviceQosInfo(devId, byName, &length) != 0) {
            PROF_LOGE("Failed to get mpamId by streamName from halGetDeviceInfoFunc.");
            return;
        }
        mpamIds.push_back(byName.mpamId[0]);
    }
    // Reached only when all names were resolved, so on failure the caller's string is unchanged.
    qosEvents = UtilsStringBuilder<std::string>().Join(names, ",");
}

}  // namespace Analysis::Vtvp::Common::Platform
