/*
 * Runs one driver channel for a collection job, from admission to stop. Init checks and keeps the
 * configuration, Process builds the record, registers a reader with the channel poller and starts
 * the channel, and Uninit stops the channel and removes the reader. Derived jobs set channelId and
 * may override SetPeripheralConfig to supply a record and a default sample period. The job owns
 * that record from HandOverRecord until FreeRecord.
 */
#include "prof_peripheral_job.h"

#include <new>

#include "json_parser.h"
#include "prof_channel_manager.h"
#include "prof_log.h"
#include "utils.h"

namespace Analysis::Vtvp::JobWrapper {

namespace {

using analysis::vtvp::common::utils::Utils;
using analysis::vtvp::common::utils::UtilsStringBuilder;
using analysis::vtvp::driver::AI_DRV_CHANNEL;
using analysis::vtvp::driver::DrvChannelsMgr;
using analysis::vtvp::transport::ChannelReader;
using Kyprofiler::Parser::JsonParser;

// Makes an absolute-looking path relative: "/data/ddr.data" becomes "data/ddr.data", and a path of
// separators alone becomes empty.
std::string WithoutLeadingSeparators(const std::string &path)
{
    const size_t start = path.find_first_not_of("/\\");
    return start == std::string::npos ? std::string() : path.substr(start);
}

}  // namespace

// ---------------------------------------------------------------- ProfDrvJob

void ProfDrvJob::AddReader(const std::string &key, int devId, AI_DRV_CHANNEL channelId, const std::string &filePath)
{
    // Tolerates a missing configuration: the path then only loses its leading separators, and the
    // reader gets a null job context.
    const CollectionJobCommonParams *com = collectionJobCfg_ != nullptr ? collectionJobCfg_->comParams.get() : nullptr;
    std::string relative;
    if (com == nullptr || com->resultDir.empty()) {
        relative = WithoutLeadingSeparators(filePath);
    } else {
        (void)Utils::RelativePath(filePath, com->resultDir, relative);
    }
    std::shared_ptr<ChannelReader> reader;
    try {
        reader = std::make_shared<ChannelReader>(devId, channelId, relative,
                                                 com != nullptr ? com->jobCtx : nullptr);
    } catch (const std::exception &e) {
        PROF_LOGE("make shared failed, message: %s", e.what());
        return;
    }
    if (reader->Init() != 0) {
        return;
    }
    auto poller = ProfChannelManager::instance()->GetChannelPoller();
    if (poller == nullptr) {
        PROF_LOGI("ProfDrvJob AddReader failed, key:%s, devId:%d, channel:%d, filepath:%s", key.c_str(), devId,
                  channelId, Utils::BaseName(filePath).c_str());
        return;
    }
    (void)poller->AddReader(static_cast<uint32_t>(devId), channelId, reader);
}

// The poller finds the reader by device and channel; the key serves only the log line.
void ProfDrvJob::RemoveReader(const std::string &key, int devId, AI_DRV_CHANNEL channelId) const
{
    PROF_LOGI("ProfDrvJob RemoveReader, key:%s, devId:%d, channel:%d", key.c_str(), devId, channelId);
    auto poller = ProfChannelManager::instance()->GetChannelPoller();
    if (poller != nullptr) {
        (void)poller->RemoveReader(static_cast<uint32_t>(devId), channelId);
    }
}

// Counts the events that take a slot in a bandwidth record, so it must agree with the loop that
// writes them. For read, write and master_id the result is 2.
uint32_t ProfDrvJob::GetEventSize(const std::vector<std::string> &list) const
{
    uint32_t n = 0;
    for (const auto &e : list) {
        n += (e == "read" || e == "write") ? 1U : 0U;
    }
    return n;
}

std::string ProfDrvJob::GetEventsStr(const std::vector<std::string> &list, const std::string &separator) const
{
    return UtilsStringBuilder<std::string>().Join(list, separator);
}

// For example, "data/ddr.data" with index 0 gives "data/ddr.data.0".
std::string ProfDrvJob::GenerateFileName(const std::string &name, int index) const
{
    return name + "." + std::to_string(index);
}

// ---------------------------------------------------------------- ProfPeripheralJob

ProfPeripheralJob::~ProfPeripheralJob() { FreeRecord(); }

// Returns null unless every level down to params is present, so a non-null result lets callers use
// params unchecked. The pointer belongs to collectionJobCfg_ and must not outlive it.
const CollectionJobCommonParams *ProfPeripheralJob::CommonParams() const
{
    if (collectionJobCfg_ == nullptr || collectionJobCfg_->comParams == nullptr ||
        collectionJobCfg_->comParams->params == nullptr) {
        return nullptr;
    }
    return collectionJobCfg_->comParams.get();
}

std::string ProfPeripheralJob::JobKey() const
{
    const CollectionJobCommonParams *com = CommonParams();
    return com != nullptr ? com->params->job_id : std::string();
}

// Takes ownership of a record from Utils::ProfMalloc. The earlier record is freed first, so
// building a configuration twice does not leak; the same pointer must therefore not be handed over
// again.
void ProfPeripheralJob::HandOverRecord(void *record, uint32_t size)
{
    FreeRecord();
    peripheralCfg.configData = record;
    peripheralCfg.configDataSize = size;
}

void ProfPeripheralJob::FreeRecord()
{
    Utils::ProfFree(peripheralCfg.configData);
    // Cleared because the destructor calls this again after Process has already freed the record,
    // and would otherwise free it twice.
    peripheralCfg.configData = nullptr;
}

// The default for a job without a record: it drops a leftover one and sets the size to 0, so
// pointer and size agree.
int ProfPeripheralJob::SetPeripheralConfig()
{
    FreeRecord();
    peripheralCfg.configDataSize = 0;
    return 0;
}

int ProfPeripheralJob::Init(std::shared_ptr<CollectionJobCfg> cfg)
{
    if (cfg == nullptr || cfg->comParams == nullptr || cfg->comParams->params == nullptr) {
        PROF_LOGI("Job check comm param failed");
        return -1;
    }
    if (cfg->comParams->params->hostProfiling) {
        return -1;
    }
    collectionJobCfg_ = std::move(cfg);
    return 0;
}

int ProfPeripheralJob::Process()
{
    const CollectionJobCommonParams *com = CommonParams();
    if (com == nullptr) {
        PROF_LOGI("Job check comm param failed");
        return -1;
    }
    // A channel the device does not offer is no error: Process returns 0 with nothing started.
    if (!DrvChannelsMgr::instance()->ChannelIsValid(com->devId, channelId)) {
        PROF_LOGW("Channel is invalid, devId:%d, channelId:%d", com->devId, channelId);
        return 0;
    }
    PROF_LOGI("Begin to start profiling Channel %d, events:%s", channelId, events.c_str());
    // Set before the reader is created, which writes to this path.
    peripheralCfg.profDataFilePath = BindFileWithChannel(collectionJobCfg_->jobParams.dataPath);
    // Must come before the start call, since it also sets the defaultPeriod used below. On failure
    // no reader has been registered yet, so there is nothing to undo.
    const int cfgRet = SetPeripheralConfig();
    if (cfgRet != 0) {
        PROF_LOGE("ProfPeripheralJob SetPeripheralConfig failed");
        return cfgRet;
    }
    const std::string key = JobKey();
    // Registered before the start, so a reader is already in place when the channel begins to
    // deliver.
    AddReader(key, com->devId, channelId, peripheralCfg.profDataFilePath);
    PROF_LOGI("begin to start profiling Channel %d, devId :%d", channelId, com->devIdOnHost);
    peripheralCfg.profDeviceId = com->devId;
    peripheralCfg.profChannel = channelId;
    peripheralCfg.driverBufferSize = JsonParser::instance()->GetJsonChannelDriverBufferLen(channelId);
    const uint32_t jsonPeriod = JsonParser::instance()->GetJsonChannelPeroid(channelId);
    // A period from the JSON settings wins: 50 there gives 50, while 0 falls back to
    // defaultPeriod. The period inside the record was written earlier and is not changed by this.
    peripheralCfg.profSamplePeriod = jsonPeriod != 0 ? jsonPeriod : static_cast<uint32_t>(defaultPeriod);
    peripheralCfg.profExtraText.clear();
    const int ret = analysis::vtvp::driver::DrvPeripheralStart(peripheralCfg);
    PROF_LOGI("start profiling Channel %d, events:%s, ret=%d", channelId, events.c_str(), ret);
    // The record is kept only for the start call and goes whether that succeeded or not; another
    // Process builds a new one.
    FreeRecord();
    if (ret != 0) {
        PROF_LOGE("Function ret check failed");
        // A channel that never started reports nothing: its reader would
        // stay registered with the poller, holding its buffer, for good.
        RemoveReader(key, com->devId, channelId);
    }
    return ret;
}

// Returns 0 on every path; a failing driver stop shows only in the log.
int ProfPeripheralJob::Uninit()
{
    const CollectionJobCommonParams *com = CommonParams();
    if (com == nullptr) {
        PROF_LOGI("Job check comm param failed");
        return 0;
    }
    if (!DrvChannelsMgr::instance()->ChannelIsValid(com->devId, channelId)) {
        PROF_LOGW("Channel is invalid, devId:%d, channelId:%d", com->devId, channelId);
        return 0;
    }
    PROF_LOGI("begin to stop profiling Channel %d data", channelId);
    // Without a started channel there is nothing to stop. A failed start has already removed its
    // reader in Process.
    if (!peripheralCfg.isStarted) {
        PROF_LOGI("stop profiling Channel %d data which isn't starting.", channelId);
        return 0;
    }
    const int ret = analysis::vtvp::driver::DrvStop(com->devId, channelId);
    PROF_LOGI("stop profiling Channel %d data, ret=%d", channelId, ret);
    // Removed only after the stop, so the reader stays registered while the channel may still
    // deliver.
    RemoveReader(JobKey(), com->devId, channelId);
    return 0;
}

}  // namespace Analysis::Vtvp::JobWrapper
