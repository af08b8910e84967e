/*
 * Records samples of the configured raw CPU events through the collection script, for a
 * device-side job whose cpu_profiling switch is "on". Init vets the job, prepares the data folder
 * and builds the extra task that shares this folder. Process turns the event list into a script
 * call, starts it and then starts the task. Uninit ends the recording before it stops the task.
 * The configuration kept by Init and the recording's process id carry the state between these
 * steps, so Init has to succeed before Process.
 */
#include "prof_ctrlcpu_job.h"

#include "param_validation.h"
#include "prof_collect_script.h"
#include "prof_config.h"
#include "prof_log.h"
#include "utils.h"

namespace Analysis::Vtvp::JobWrapper {

using analysis::vtvp::common::utils::Utils;

namespace {

constexpr char kRecordFile[] = "ai_ctrl_cpu.data";
constexpr char kRecordLog[] = "perf.log";
// Used when the configured sampling interval is zero or negative.
constexpr int kDefaultIntervalMs = 10;
constexpr int kMsPerSecond = 1000;
constexpr char kSwitchOn[] = "on";
// An event is a raw event number: "0x" or "0X" and 1 to 8 hexadecimal digits.
constexpr size_t kEventDigitsMax = 8;

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The events reach a script run as root: only plain event numbers pass, and
// one bad event refuses the whole list.
bool EventsArePlainNumbers(const std::vector<std::string> &events)
{
    // The length test comes first, so indexes 0 and 1 exist when they are read. "0x11" passes,
    // while "0x" (no digit) and "0x123456789" (nine digits) are refused.
    for (const auto &event : events) {
        if (event.size() < 3 || event.size() > 2 + kEventDigitsMax || event[0] != '0' ||
            (event[1] != 'x' && event[1] != 'X')) {
            return false;
        }
        for (size_t i = 2; i < event.size(); ++i) {
            if (!IsHexDigit(event[i])) {
                return false;
            }
        }
    }
    return true;
}

// "{r11,r8}" for 0x11 and 0x8: each event loses its first two characters to "r".
std::string EventSet(const std::vector<std::string> &events)
{
    std::string set = "{";
    for (size_t i = 0; i < events.size(); ++i) {
        if (i != 0) {
            set += ",";
        }
        set += 'r';
        // append throws if its start lies beyond the string's end, so the start is capped at the
        // size: an event shorter than two characters adds just the "r".
        set.append(events[i], events[i].size() < 2 ? events[i].size() : 2);
    }
    return set + "}";
}

}  // namespace

// Dereferences the configuration unchecked: callers make sure that it and comParams are set.
std::string ProfCtrlcpuJob::DataDir() const { return PerfDataDir(collectionJobCfg_->comParams->devId); }

// Returns 0 only when the job can run; the non-zero results cover a job that does not apply here
// as well as a real failure.
int ProfCtrlcpuJob::Init(std::shared_ptr<CollectionJobCfg> cfg)
{
    if (!ScriptJobMayRun(cfg, "Not in device Side, aiCtrlcpu Profiling not enabled")) {
        return -1;
    }
    if (cfg->comParams->params->cpu_profiling != kSwitchOn) {
        PROF_LOGI("cpu_profiling not enabled");
        return -1;
    }
    // cfg is empty after the move, so everything below reads the member. DataDir needs it set too.
    collectionJobCfg_ = std::move(cfg);
    const std::string dir = DataDir();
    const int ret = Utils::CreateDir(dir);
    if (ret != 0) {
        PROF_LOGE("Creating dir failed: %s", Utils::BaseName(dir).c_str());
        Utils::PrintSysErrorMsg();
        return ret;
    }
    // Creating the folder is not enough: it must also belong to this user and be closed to others
    // before anything is written there.
    if (!PerfDataDirIsOwn(dir)) {
        return -1;
    }
    try {
        perfExtraTask_ = std::make_shared<PerfExtraTask>(PERF_DATA_BUFF_SIZE_M, dir, collectionJobCfg_->comParams->jobCtx,
                                                         collectionJobCfg_->comParams->params);
    } catch (const std::exception &e) {
        PROF_LOGE("make shared failed, message: %s", e.what());
        return -1;
    }
    return 0;
}

// Returns 0 both when the recording has started and when no command could be built, so success
// does not prove that a process runs; recordPid_ above zero does.
int ProfCtrlcpuJob::Process()
{
    if (collectionJobCfg_ == nullptr || collectionJobCfg_->comParams == nullptr) {
        PROF_LOGI("Job check comm param failed");
        return -1;
    }
    std::string cmd;
    std::vector<std::string> args;
    const auto &events = collectionJobCfg_->jobParams.events;
    if (events != nullptr && !events->empty()) {
        (void)GetCollectCtrlCpuEventCmd(*events, cmd, args);
    }
    // The builder's result is dropped because cmd is filled only on its success path: refused
    // events or an unusable folder end here without a process.
    if (cmd.empty()) {
        return 0;
    }
    PROF_LOGI("start profiling ctrl cpu, cmd=%s", cmd.c_str());
    PROF_LOGI("Begin to start profiling ctrl cpu");
    recordPid_ = -1;
    ScriptCall call{args, cmd};
    // The script's output is redirected to perf.log, beside the record file.
    int ret = StartScript(call, ENV_PATH, DataDir() + "/" + kRecordLog, recordPid_);
    PROF_LOGI("start profiling ctrl cpu, pid=%d, ret=%d", recordPid_, ret);
    if (ret != 0) {
        PROF_LOGE("Function ret check failed");
        return ret;
    }
    // An extra task that fails to initialise does not fail the job: the recording goes on without
    // it.
    if (perfExtraTask_ != nullptr && perfExtraTask_->Init() == 0) {
        perfExtraTask_->SetJobCtx(collectionJobCfg_->comParams->jobCtx);
        perfExtraTask_->SetThreadName(analysis::vtvp::common::config::VIRU_COLLECT_PERF_SCRIPT_THREAD_NAME);
        ret = perfExtraTask_->Start();
        // The recording already runs at this point and recordPid_ keeps its id, so Uninit can
        // still end it.
        if (ret != 0) {
            PROF_LOGE("[ProfCtrlcpuJob::Process]Failed to start perfExtraTask_ thread, ret=%d", ret);
            return ret;
        }
    }
    return 0;
}

// Leaves cmd and args untouched unless it returns 0. Events are checked before the folder is
// touched, so a refused list does not empty an earlier record file.
int ProfCtrlcpuJob::GetCollectCtrlCpuEventCmd(const std::vector<std::string> &events, std::string &cmd,
                                              std::vector<std::string> &args)
{
    if (events.empty() || collectionJobCfg_ == nullptr || collectionJobCfg_->comParams == nullptr ||
        collectionJobCfg_->comParams->params == nullptr) {
        return -1;
    }
    if (!EventsArePlainNumbers(events)) {
        PROF_LOGI("Job check event param not pass");
        return -1;
    }
    if (!analysis::vtvp::common::validation::ParamValidation::instance()->CheckCtrlCpuEventIsValid(events)) {
        return -1;
    }
    std::string recordFile;
    if (PrepareDataDir(recordFile) != 0) {
        return -1;
    }
    const int configured = collectionJobCfg_->comParams->params->cpu_sampling_interval;
    const int interval = configured > 0 ? configured : kDefaultIntervalMs;
    // The script takes a frequency, not an interval: 10 ms becomes 1000 / 10 = 100 samples per
    // second, and the integer division drops any remainder.
    ScriptCall call = RecordCall(recordFile, kMsPerSecond / interval, EventSet(events));
    args = std::move(call.args);
    cmd = std::move(call.text);
    return 0;
}

// Repeats Init's folder checks, so a folder removed or replaced in between is noticed before
// recording. recordFile is set only on success.
int ProfCtrlcpuJob::PrepareDataDir(std::string &recordFile)
{
    if (collectionJobCfg_ == nullptr || collectionJobCfg_->comParams == nullptr) {
        return -1;
    }
    const std::string dir = DataDir();
    if (Utils::CreateDir(dir) != 0) {
        PROF_LOGE("Creating dir: %s err!", Utils::BaseName(dir).c_str());
        Utils::PrintSysErrorMsg();
        return -1;
    }
    if (!PerfDataDirIsOwn(dir)) {
        return -1;
    }
    const int onHost = collectionJobCfg_->comParams->devIdOnHost;
    // The folder follows devId but the suffix follows devIdOnHost: for host id 2 the name ends in
    // "ai_ctrl_cpu.data.2".
    const std::string path = Utils::JoinPath({dir, kRecordFile}) + "." + std::to_string(onHost);
    if (!EmptyResultFile(path)) {
        PROF_LOGE("Failed to open %s, dev_id=%d", path.c_str(), onHost);
        return -1;
    }
    recordFile = path;
    return 0;
}

int ProfCtrlcpuJob::Uninit()
{
    const bool started = recordPid_ > 0;
    // Called even without a recording: a process id of zero or below makes it run just the
    // script's kill operation. Otherwise it also waits for the process, signalling its group if
    // needed.
    const int ret = StopCollection(recordPid_);
    if (started) {
        recordPid_ = -1;
        if (perfExtraTask_ != nullptr) {
            (void)perfExtraTask_->Stop();
            (void)perfExtraTask_->UnInit();
        }
    }
    // With the events gone, a later Process builds no command and returns 0.
    if (collectionJobCfg_ != nullptr && collectionJobCfg_->jobParams.events != nullptr) {
        collectionJobCfg_->jobParams.events.reset();
    }
    return ret;
}

}  // namespace Analysis::Vtvp::JobWrapper
