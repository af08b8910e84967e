/*
 * Starts and stops the timed /proc jobs on the device side. A constant table entry describes what
 * sets one job apart, and ProfSysInfoBase does the work for all three. Init checks the
 * configuration and settles the interval and the uploader; Process then builds the handler, joins
 * the shared timer and registers the handler under the job's tag; Uninit takes these steps back.
 * Init must have succeeded before Process, which relies on the configuration and interval it
 * stored.
 */
#include "proc_sys_jobs.h"

#include <exception>

#include "collector_proxy.h"
#include "platform.h"
#include "proc_all_pids_handler.h"
#include "proc_timer_handler.h"
#include "prof_log.h"

namespace Analysis::Vtvp::JobWrapper {

using analysis::vtvp::message::ProfileParams;
using analysis::vtvp::transport::Uploader;
using analysis::vtvp::transport::UploaderMgr;

using HandlerMaker = std::shared_ptr<TimerHandler> (*)(std::shared_ptr<TimerAttr>, std::shared_ptr<ProfileParams>,
                                                       std::shared_ptr<JobContext>, std::shared_ptr<Uploader>);

// One job as data. The function pointers keep the differing parts, the switch test and the handler
// type, out of ProfSysInfoBase, so a further job needs an entry and a constructor but no new
// control flow.
struct ProcJobKind {
    TimerHandlerTag tag;
    uint32_t bufSize;
    const char *srcFileName;  // null: the handler opens its own files
    const char *dstFileName;
    bool (*switchedOn)(const ProfileParams &);
    HandlerMaker makeHandler;
    bool logsIncompleteConfig;
    const char *notDeviceSide;
    const char *switchedOff;
    const char *handlerName;
};

namespace {

constexpr int32_t MIN_SAMPLE_INTERVAL_MS = 100;
constexpr uint64_t NS_PER_MS = 1000000;
constexpr char SWITCH_ON[] = "on";

// Gives the different handler constructors one common function type, so that a table entry can
// hold any of them as a HandlerMaker.
template <typename H>
std::shared_ptr<TimerHandler> MakeHandler(std::shared_ptr<TimerAttr> attr, std::shared_ptr<ProfileParams> params,
                                          std::shared_ptr<JobContext> jobCtx, std::shared_ptr<Uploader> uploader)
{
    return std::make_shared<H>(std::move(attr), std::move(params), std::move(jobCtx), std::move(uploader));
}

const ProcJobKind SYS_STAT_JOB{
    PROF_SYS_STAT, 8192, PROC_SYS_STAT, "SystemCpuUsage.data",
    [](const ProfileParams &p) { return p.sys_profiling == SWITCH_ON; },
    MakeHandler<ProcStatFileHandler>, true,
    "Not in device Side, SysStat Profiling not enabled", "sys_profiling not enabled",
    "statHandler"};

// Needs more than sys_profiling: the job also stays off while kyprof is on.
const ProcJobKind SYS_MEM_JOB{
    PROF_SYS_MEM, 32768, PROC_MEMINFO, "Memory.data",
    [](const ProfileParams &p) { return p.sys_profiling == SWITCH_ON && p.kyprof != SWITCH_ON; },
    MakeHandler<ProcMemFileHandler>, true,
    "Not in device Side, SysMem Profiling not enabled", "sys mem profiling not enabled",
    "memHandler"};

// The buffer size is 0 and the names are null because ProcAllPidsFileHandler reads none of them;
// its per-pid handlers get their own size and paths.
const ProcJobKind ALL_PIDS_JOB{
    PROF_ALL_PID, 0, nullptr, nullptr,
    [](const ProfileParams &p) { return p.pid_profiling == SWITCH_ON; },
    MakeHandler<ProcAllPidsFileHandler>, false,
    "Not in device Side, AllPids Profiling not enabled", "pid_profiling not enabled",
    "pidsHandler"};

// PROF_SYS_STAT falls under the default branch and so uses the cpu interval.
int32_t IntervalMsOf(const ProfileParams &params, TimerHandlerTag tag)
{
    switch (tag) {
        case PROF_SYS_MEM: return params.sys_sampling_interval;
        case PROF_ALL_PID: return params.pid_sampling_interval;
        default: return params.cpu_sampling_interval;
    }
}

// Each test protects the next one from a null pointer, so the order matters.
// ProfTimerJobCommonInit dereferences the same pointers without testing them and relies on this
// having passed.
bool ConfigComplete(const std::shared_ptr<CollectionJobCfg> &cfg)
{
    return cfg != nullptr && cfg->comParams != nullptr && cfg->comParams->jobCtx != nullptr &&
           cfg->comParams->params != nullptr;
}

}  // namespace

// Returns the interval in nanoseconds, or 0 when no uploader could be had. The lower bound keeps a
// real interval from ever being 0: settings of 0 or -5 become 100 ms, that is 100000000 ns, while
// 250 gives 250000000.
uint64_t ProfTimerJobCommonInit(std::shared_ptr<CollectionJobCfg> cfg, std::shared_ptr<Uploader> &uploader,
                                TimerHandlerTag timerTag)
{
    const auto &com = *cfg->comParams;
    int32_t intervalMs = IntervalMsOf(*com.params, timerTag);
    // This comes before the cast below, which would turn a negative setting into a huge unsigned
    // interval.
    if (intervalMs <= MIN_SAMPLE_INTERVAL_MS) {
        intervalMs = MIN_SAMPLE_INTERVAL_MS;
    }
    const uint64_t intervalNs = static_cast<uint64_t>(intervalMs) * NS_PER_MS;
    // With the collector running, SendData reports to it and does not use an uploader, so uploader
    // is left as it was.
    if (ZdprofCollectorProxy::instance()->ZdprofStarted()) {
        return intervalNs;
    }
    UploaderMgr::instance()->GetUploader(com.params->job_id, uploader);
    if (uploader == nullptr) {
        PROF_LOGE("Failed to get devId:%d uploader, devIdOnHost:%d", com.devId, com.devIdOnHost);
        return 0;
    }
    PROF_LOGI("[ProfTimerJobCommonInit]devId:%d, devIdOnHost:%d, timerTag:%d, sampleIntervalMs:%d", com.devId,
              com.devIdOnHost, static_cast<int>(timerTag), intervalMs);
    return intervalNs;
}

// Returns -1 both for a broken configuration and for a job that is just not wanted here, such as
// one switched off or one under host profiling. The cheap tests come first, so an uploader is
// fetched only for a job that will run.
int ProfSysInfoBase::Init(std::shared_ptr<CollectionJobCfg> cfg)
{
    if (!ConfigComplete(cfg)) {
        if (kind_.logsIncompleteConfig) {
            PROF_LOGI("Job check context param failed");
        }
        return -1;
    }
    const ProfileParams &params = *cfg->comParams->params;
    if (params.hostProfiling) {
        return -1;
    }
    if (!Analysis::Vtvp::Common::Platform::Platform::instance()->RunSocSide()) {
        PROF_LOGI("%s", kind_.notDeviceSide);
        return -1;
    }
    collectionJobCfg_ = cfg;
    if (!kind_.switchedOn(params)) {
        PROF_LOGI("%s", kind_.switchedOff);
        return -1;
    }
    sampleIntervalNs_ = ProfTimerJobCommonInit(collectionJobCfg_, upLoader_, kind_.tag);
    return sampleIntervalNs_ != 0 ? 0 : -1;
}

// Returns -1 before touching the timer if the handler cannot be built or initialised, and
// timerUser_ then stays false, so Uninit will not stop a timer this job never joined.
int ProfSysInfoBase::Process()
{
    if (collectionJobCfg_ == nullptr || collectionJobCfg_->comParams == nullptr) {
        PROF_LOGI("Job check comm param failed");
        return -1;
    }
    const auto &com = *collectionJobCfg_->comParams;
    std::shared_ptr<TimerHandler> handler;
    try {
        auto attr = std::make_shared<TimerAttr>(kind_.tag, com.devId, kind_.bufSize, sampleIntervalNs_);
        if (kind_.srcFileName != nullptr) {
            attr->srcFileName = kind_.srcFileName;
            attr->dstFileName = kind_.dstFileName;
        }
        handler = kind_.makeHandler(attr, com.params, com.jobCtx, upLoader_);
    } catch (const std::exception &e) {
        PROF_LOGE("make shared failed, message: %s", e.what());
        return -1;
    }
    // Initialised before it is registered, because the timer thread may run the handler as soon as
    // it is in the map.
    if (handler->Init() != 0) {
        PROF_LOGE("%s Init Failed", kind_.handlerName);
        return -1;
    }
    PROF_LOGI("%s Init succ, sampleIntervalNs_:%lu", kind_.handlerName, static_cast<unsigned long>(sampleIntervalNs_));
    // Must come before the registration: TimerManager ignores a handler while it has no timer.
    TimerManager::instance()->StartProfTimer();
    timerUser_ = true;
    TimerManager::instance()->RegisterProfTimerHandler(kind_.tag, handler);
    return 0;
}

int ProfSysInfoBase::Uninit()
{
    // The handler goes first, so it sends its buffered data and leaves the timer even when other
    // jobs keep that timer running.
    TimerManager::instance()->RemoveProfTimerHandler(kind_.tag);
    // Only a job that joined the timer's users leaves them: a stop for a job
    // whose Process failed would stop the timer under another job.
    if (timerUser_) {
        TimerManager::instance()->StopProfTimer();
        timerUser_ = false;
    }
    upLoader_.reset();
    return 0;
}

ProfSysStatJob::ProfSysStatJob() : ProfSysInfoBase(SYS_STAT_JOB) {}
ProfSysMemJob::ProfSysMemJob() : ProfSysInfoBase(SYS_MEM_JOB) {}
ProfAllPidsJob::ProfAllPidsJob() : ProfSysInfoBase(ALL_PIDS_JOB) {}

}  // namespace Analysis::Vtvp::JobWrapper
