/*
 * Collects last-level cache counters through the script's stat operation and sends the result file
 * on once the collection has been stopped. Init accepts only a device-side job with the LLC switch
 * "on" and the matching platform type. Process prepares an empty result file and starts the
 * script, and Uninit stops it and then hands the file on in pieces. The data path stored in the
 * shared job configuration while the command is built is what later leads SendData to the file.
 */
#include "prof_robin_llc_job.h"

#include "config_manager.h"
#include "param_validation.h"
#include "prof_collect_script.h"
#include "prof_log.h"
#include "utils.h"

namespace Analysis::Vtvp::JobWrapper {

using analysis::vtvp::common::utils::Utils;

namespace {

constexpr char kLlcFile[] = "llc.data";
// Used when llc_interval is zero or negative.
constexpr int kDefaultIntervalMs = 100;
constexpr int kRobinPlatformType = 0;

}  // namespace

int ProfRobinLlcJob::Init(std::shared_ptr<CollectionJobCfg> cfg)
{
    if (!ScriptJobMayRun(cfg, "Not run in device Side, Robin LLC Profiling not enabled")) {
        return -1;
    }
    collectionJobCfg_ = std::move(cfg);
    if (collectionJobCfg_->comParams->params->kyprof_llc_profiling != "on" ||
        Analysis::Vtvp::Common::Config::ConfigManager::instance()->GetPlatformType() != kRobinPlatformType) {
        PROF_LOGI("Robin LLC Profiling not enabled");
        return -1;
    }
    return 0;
}

// Missing events are an error here, but a command that cannot be built is not: that case returns 0
// with no process started.
int ProfRobinLlcJob::Process()
{
    if (!HasJobEvents(collectionJobCfg_)) {
        PROF_LOGI("Job check event param not pass");
        return -1;
    }
    const auto &events = *collectionJobCfg_->jobParams.events;
    std::string cmd;
    std::vector<std::string> args;
    (void)GetCollectLlcEventsCmd(collectionJobCfg_->comParams->devId, events, cmd, args);
    PROF_LOGI("llc_event:%s, profLlcCmd:%s", GetEventsStr(events, ",").c_str(), cmd.c_str());
    if (cmd.empty()) {
        return 0;
    }
    PROF_LOGI("Begin to start profiling llc, cmd=%s", cmd.c_str());
    statPid_ = -1;
    const int ret = StartScript(ScriptCall{args, cmd}, ENV_PATH_STAT, "", statPid_);
    PROF_LOGI("start profiling llc, pid = %d, ret=%d", statPid_, ret);
    if (ret != 0) {
        PROF_LOGE("Function ret check failed");
    }
    return ret;
}

// Although const, it writes dataPath into the configuration it points to. cmd and args are filled
// only when it returns 0, which is how Process recognises a refusal.
int ProfRobinLlcJob::GetCollectLlcEventsCmd(int devId, const std::vector<std::string> &events, std::string &cmd,
                                            std::vector<std::string> &args) const
{
    if (collectionJobCfg_ == nullptr || collectionJobCfg_->comParams == nullptr ||
        collectionJobCfg_->comParams->params == nullptr) {
        return -1;
    }
    const auto &common = *collectionJobCfg_->comParams;
    const std::string dir = PerfDataDir(devId);
    // Stored without the device suffix, which SendData adds again itself; both places must build
    // the same name. Host id 2 gives "llc.data.2".
    collectionJobCfg_->jobParams.dataPath = Utils::JoinPath({dir, kLlcFile});
    const std::string llcFile = collectionJobCfg_->jobParams.dataPath + "." + std::to_string(common.devIdOnHost);
    if (Utils::CreateDir(dir) != 0) {
        PROF_LOGE("Creating dir: %s err!", Utils::BaseName(dir).c_str());
        Utils::PrintSysErrorMsg();
        return -1;
    }
    // Creates the file or cuts an old one to zero length, so results of an earlier run are not
    // sent as this one's.
    if (!EmptyResultFile(llcFile)) {
        PROF_LOGE("Failed to open %s, devId=%d, devIdOnHost:%d", llcFile.c_str(), devId, common.devIdOnHost);
        return -1;
    }
    // The list is validated in its joined form, the same string that is passed to the script.
    const std::string joined = GetEventsStr(events, ",");
    if (joined.empty() || !analysis::vtvp::common::validation::ParamValidation::instance()->CheckLlcEventsIsValid(joined)) {
        return -1;
    }
    const int interval = common.params->llc_interval > 0 ? common.params->llc_interval : kDefaultIntervalMs;
    ScriptCall call = StatCall(llcFile, joined, interval);
    args = std::move(call.args);
    cmd = std::move(call.text);
    return 0;
}

// Returns the result of the stop alone; the file is sent even if the stop failed, and a failed
// sending shows only in the log.
int ProfRobinLlcJob::Uninit()
{
    const int ret = StopCollection(statPid_);
    // Reaped: the id may now name another process.
    statPid_ = -1;
    // Has to follow the stop, since the script may write to the file until then.
    SendData();
    return ret;
}

void ProfRobinLlcJob::SendData() const
{
    if (collectionJobCfg_ == nullptr || collectionJobCfg_->comParams == nullptr ||
        collectionJobCfg_->comParams->params == nullptr || collectionJobCfg_->comParams->jobCtx == nullptr) {
        return;
    }
    const auto &common = *collectionJobCfg_->comParams;
    const std::string &dataPath = collectionJobCfg_->jobParams.dataPath;
    const std::string llcFile = dataPath + "." + std::to_string(common.devIdOnHost);
    // Without a data path the name would be taken from the working folder.
    const std::string canonical = dataPath.empty() ? std::string() : Utils::CanonicalizePath(llcFile);
    // An empty canonical path covers both an unset data path and a file that cannot be resolved,
    // for instance when no collection was prepared.
    if (canonical.empty()) {
        PROF_LOGE("The llcDataFile: %s does not exist or permission denied.", llcFile.c_str());
        return;
    }
    // One buffer serves the whole file: each round reads up to one byte less than its size and
    // copies that into a piece of its own.
    analysis::vtvp::common::memory::Chunk buffer(PERF_DATA_BUFF_SIZE_M);
    if (!buffer.Init()) {
        PROF_LOGE("make shared failed, message: %s", "std::bad_alloc");
        return;
    }
    (void)SendFilePieces(llcFile, buffer, LabelPieces(LLC_UPLOAD_FILE, *common.jobCtx, common.params->job_id, "llc"));
}

}  // namespace Analysis::Vtvp::JobWrapper
