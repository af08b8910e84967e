/*
 * Runs the device collector from program start to exit. The start function parses the arguments,
 * stores them in the collector and only then registers the driver channel, whose start callback
 * binds the proxy and launches the jobs the arguments name. Job chunks come back through the
 * proxy, are cut to the size of a channel record and are queued for the driver. Stopping
 * uninitialises the jobs while reporting is still open, and the exit callback raises a flag the
 * program polls. A mutex guards parameters, jobs and factories, while the started flag is atomic
 * so reporting needs no lock.
 */
#include "zdprof_collector.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <utility>

#include "collector_proxy.h"
#include "platform.h"
#include "prof_timer.h"
#include "prof_log.h"
#include "utils.h"
#include "zdprof_drv_route.h"

namespace Analysis::Vtvp::JobWrapper {

using analysis::vtvp::ProfileFileChunk;
using analysis::vtvp::common::config::PROF_TLV_CHUNK_LEN;
using analysis::vtvp::common::utils::Utils;

namespace {

constexpr char DEV_ID_KEY[] = "dev_id";
constexpr char EVENT_SEPARATOR[] = ",";

// The exit flag: set by the driver's thread after its drain, read by the
// program's thread.
std::atomic<bool> g_isExit{false};

// The names follow the order of the enum, so a new kind needs its name at the same position. COUNT
// itself is not a valid argument, as it would index past the end.
const char *KindName(ZdprofJobKind kind)
{
    static constexpr std::array<const char *, ZDPROF_JOB_KIND_COUNT> NAMES = {"ctrl cpu", "sys stat", "sys mem",
                                                                             "all pids"};
    return NAMES[static_cast<size_t>(kind)];
}

int32_t StartZdprof()
{
    auto *collector = ZdprofCollector::instance();
    // Bound before the jobs start, since a job may report as soon as it runs and its chunks reach
    // the collector only through these functions.
    ZdprofCollectorProxy::instance()->BindFunction(
        [collector](std::shared_ptr<ProfileFileChunk> chunk) { return collector->Report(std::move(chunk)); },
        [collector] { return collector->ZdprofStarted(); });
    PROF_LOGI("Zdprof collector start.");
    (void)collector->StartCollectJob();
    return 0;
}

int32_t StopZdprof() { return ZdprofStop(); }

int32_t ZdprofExit()
{
    // The release store pairs with the acquire load in GetIsExit: a program thread that reads 1
    // also sees what this thread wrote before it.
    g_isExit.store(true, std::memory_order_release);
    return 0;
}

}  // namespace

ZdprofCollector::ZdprofCollector()
{
    // The destructor stops running jobs (a program may exit while they run),
    // which still report while they stop and leave the profiling timer: what
    // they reach is built first so it outlives the collector.
    (void)ZdprofCollectorProxy::instance();
    (void)DevprofDrvZdprof::instance();
    (void)TimerManager::instance();
    // A kind that is not built in leaves an empty factory here, which StartJob tests before
    // calling.
    for (size_t i = 0; i < ZDPROF_JOB_KIND_COUNT; ++i) {
        factories_[i] = ZdprofBuiltInJobFactory(static_cast<ZdprofJobKind>(i));
    }
}

ZdprofCollector::~ZdprofCollector() { (void)UnInit(); }

int ZdprofCollector::Init(ZdprofParams &kvPairs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    PROF_EVENT("Zdprof start init");
    // A second Init succeeds without touching the stored parameters, so running jobs and later job
    // starts keep seeing one consistent set.
    if (ZdprofStarted()) {
        return 0;
    }
    if (kvPairs.find(DEV_ID_KEY) == kvPairs.end()) {
        PROF_LOGE("Zdprof collector can not init without dev_id.");
        return -1;
    }
    kvPairs_ = kvPairs;
    started_.store(true, std::memory_order_release);
    return 0;
}

void ZdprofCollector::AbandonInit()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Jobs present mean the driver has already started the channel, so the parameters and the
    // started flag must stay for them.
    if (!jobs_.empty()) {
        return;
    }
    kvPairs_.clear();
    started_.store(false, std::memory_order_release);
}

int ZdprofCollector::UnInit()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (ZdprofStarted()) {
        // Jobs still report while they stop (their last buffered records),
        // so the flag clears after them.
        for (auto &job : jobs_) {
            (void)job->Uninit();
        }
        started_.store(false, std::memory_order_release);
        // Each job is uninitialised once, even when the collector starts again.
        std::move(jobs_.begin(), jobs_.end(), std::back_inserter(stoppedJobs_));
        jobs_.clear();
    }
    PROF_EVENT("Zdprof collector end.");
    return 0;
}

std::shared_ptr<CollectionJobCfg> ZdprofCollector::MakeCfg() const { return MakeCollectionJobCfg(); }

int ZdprofCollector::StartCollectJob()
{
    // Held until the last job is started, so a stop arriving meanwhile waits and then finds the
    // complete job list.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ZdprofStarted()) {
        return -1;
    }
    auto cfg = MakeCfg();
    if (cfg == nullptr) {
        PROF_LOGE("[StartCollectJob]collectionJobCfg is nullptr.");
        return -1;
    }
    // A configuration built only part way would make every job decline.
    if (cfg->comParams == nullptr || cfg->comParams->params == nullptr || cfg->comParams->jobCtx == nullptr) {
        PROF_LOGE("[StartCollectJob]collectionJobCfg is incomplete.");
        return -1;
    }
    int32_t devId = 0;
    auto it = kvPairs_.find(DEV_ID_KEY);
    if (it == kvPairs_.end() || !Utils::StrToInt32(devId, it->second)) {
        // Falls back to device 0 when the id is absent or not a signed number; ZdprofStart already
        // refuses such ids before it registers the channel.
        devId = 0;
    }
    (void)Analysis::Vtvp::Common::Platform::Platform::instance()->PlatformInitByDriver();
    cfg->comParams->devId = devId;
    cfg->comParams->devIdOnHost = devId;
    cfg->comParams->params->hostProfiling = false;
    // The three calls share one configuration object, so switches filled in for an earlier job are
    // still set when a later one is initialised.
    CollectCtrlCpu(cfg);
    CollectSysJob(cfg);
    CollectAllPidsJob(cfg);
    return 0;
}

// A failure here costs only this job: a missing factory, an exception while creating it or a
// failed Init returns early, and the caller goes on to the next kind.
void ZdprofCollector::StartJob(ZdprofJobKind kind, const std::shared_ptr<CollectionJobCfg> &cfg,
                               const char *infoLine)
{
    const auto &factory = factories_[static_cast<size_t>(kind)];
    if (!factory) {
        PROF_LOGW("Zdprof collector has no %s job in this build.", KindName(kind));
        return;
    }
    std::shared_ptr<ICollectionJob> job;
    try {
        job = factory();
    } catch (const std::exception &e) {
        PROF_LOGE("make shared failed, message: %s", e.what());
        return;
    }
    if (job == nullptr || job->Init(cfg) != 0) {
        return;
    }
    PROF_LOGI("%s", infoLine);
    (void)job->Process();
    // Kept whatever Process returned, because a job that passed Init has to be uninitialised later
    // by UnInit.
    jobs_.push_back(std::move(job));
}

void ZdprofCollector::CollectCtrlCpu(const std::shared_ptr<CollectionJobCfg> &cfg)
{
    // The presence of the key decides, not its value: the value is only copied into the parameters
    // for the job to read.
    if (kvPairs_.find("cpu_profiling") == kvPairs_.end()) {
        return;
    }
    auto &params = *cfg->comParams->params;
    ModifyParam(params.cpu_profiling, "cpu_profiling");
    ModifyParam(params.tsCpuProfiling, "tsCpuProfiling");
    ModifyParam(params.ts_cpu_profiling_events, "ts_cpu_profiling_events");
    ModifyParam(params.aiCtrlCpuProfiling, "aiCtrlCpuProfiling");
    ModifyParam(params.ai_ctrl_cpu_profiling_events, "ai_ctrl_cpu_profiling_events");
    ModifyParam(params.cpu_sampling_interval, "cpu_sampling_interval");
    try {
        // The event text was already cut to its first word, so the list must hold no blanks:
        // "0x11, 0x8" arrives here as "0x11," and the second event is gone.
        cfg->jobParams.events = std::make_shared<std::vector<std::string>>(
            Utils::Split(params.ai_ctrl_cpu_profiling_events, false, "", EVENT_SEPARATOR));
    } catch (const std::exception &e) {
        PROF_LOGE("make shared failed, message: %s", e.what());
        return;
    }
    StartJob(ZdprofJobKind::CTRL_CPU, cfg, "Zdprof collector start collect ctrl cpu job.");
}

void ZdprofCollector::CollectSysJob(const std::shared_ptr<CollectionJobCfg> &cfg)
{
    // One key governs two jobs, system statistics and system memory, and both use the same
    // sampling interval.
    if (kvPairs_.find("sys_profiling") == kvPairs_.end()) {
        return;
    }
    auto &params = *cfg->comParams->params;
    ModifyParam(params.sys_profiling, "sys_profiling");
    ModifyParam(params.sys_sampling_interval, "sys_sampling_interval");
    CollectSysStatJob(cfg);
    CollectSysMemJob(cfg);
}

void ZdprofCollector::CollectSysStatJob(const std::shared_ptr<CollectionJobCfg> &cfg)
{
    StartJob(ZdprofJobKind::SYS_STAT, cfg, "Zdprof collector start collect sys stat job.");
}

void ZdprofCollector::CollectSysMemJob(const std::shared_ptr<CollectionJobCfg> &cfg)
{
    StartJob(ZdprofJobKind::SYS_MEM, cfg, "Zdprof collector start collect sys mem job.");
}

void ZdprofCollector::CollectAllPidsJob(const std::shared_ptr<CollectionJobCfg> &cfg)
{
    if (kvPairs_.find("pid_profiling") == kvPairs_.end()) {
        return;
    }
    auto &params = *cfg->comParams->params;
    ModifyParam(params.pid_profiling, "pid_profiling");
    ModifyParam(params.pid_sampling_interval, "pid_sampling_interval");
    StartJob(ZdprofJobKind::ALL_PIDS, cfg, "Zdprof collector start collect all pids job.");
}

std::vector<ProfileFileChunk> ZdprofCollector::SpilitChunk(ProfileFileChunk &chunk, uint32_t size) const
{
    std::vector<ProfileFileChunk> pieces;
    // Never past the chunk's own bytes, whatever its size field claims.
    const uint64_t total = std::min<uint64_t>(chunk.chunkSize, chunk.chunk.size());
    if (size == 0 || total == 0) {
        return pieces;
    }
    // Rounds up to the number of pieces: 2500 bytes at 1032 each give (2500 + 1031) / 1032 = 3,
    // with lengths 1032, 1032 and 436.
    pieces.reserve(static_cast<size_t>((total + size - 1) / size));
    for (uint64_t at = 0; at < total; at += size) {
        ProfileFileChunk piece;
        piece.isLastChunk = chunk.isLastChunk;
        piece.chunkModule = chunk.chunkModule;
        piece.offset = chunk.offset;
        piece.chunk = chunk.chunk.substr(static_cast<size_t>(at), static_cast<size_t>(std::min<uint64_t>(size, total - at)));
        // Set to the piece's own length, not the size of the whole chunk, so a full piece says
        // 1032 and the last one of the example 436.
        piece.chunkSize = piece.chunk.size();
        piece.fileName = chunk.fileName;
        piece.extraInfo = chunk.extraInfo;
        piece.id = chunk.id;
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

// Takes no lock on purpose: StartCollectJob and UnInit hold the mutex while jobs run and report,
// so locking here could block a job they are waiting for.
int ZdprofCollector::Report(std::shared_ptr<ProfileFileChunk> chunk) const
{
    if (!ZdprofStarted() || chunk == nullptr) {
        return -1;
    }
    // The piece size equals the data field of a channel record, so each piece fits into one
    // record.
    auto pieces = SpilitChunk(*chunk, PROF_TLV_CHUNK_LEN);
    if (pieces.empty()) {
        return -1;
    }
    // The result of each piece is not passed on: one refused piece does not keep the following
    // ones from being offered, and the caller still gets 0.
    for (auto &piece : pieces) {
        (void)ReportZdprofFileChunk(&piece);
    }
    return 0;
}

// Affects only jobs created later; a job that already exists is left as it is.
void ZdprofCollector::SetJobFactory(ZdprofJobKind kind, CollectionJobFactory factory)
{
    std::lock_guard<std::mutex> lock(mutex_);
    factories_[static_cast<size_t>(kind)] = std::move(factory);
}

size_t ZdprofCollector::JobCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Stopping moves jobs from one list to the other, so the count does not drop after a stop.
    return jobs_.size() + stoppedJobs_.size();
}

}  // namespace Analysis::Vtvp::JobWrapper

using Analysis::Vtvp::JobWrapper::ZdprofCollector;
using Analysis::Vtvp::JobWrapper::ZdprofParams;

extern "C" int ZdprofStart(int argc, char **argv)
{
    using namespace Analysis::Vtvp::JobWrapper;
    try {
        ZdprofParams params;
        if (ParseZdprofArgs(argc, argv, params) != 0) {
            return -1;
        }
        auto *collector = ZdprofCollector::instance();
        // Read before Init, which sets the flag. It separates a first start from a repeated one,
        // so that a failed repeat does not wipe the parameters of the collector already set up.
        const bool fresh = !collector->ZdprofStarted();
        if (collector->Init(params) != 0) {
            PROF_LOGE("Zdprof collector init failed.");
            return -1;
        }
        uint32_t devId = 0;
        int32_t hostPid = 0;
        ZdprofCallBack callbacks{StartZdprof, StopZdprof, ZdprofExit};
        // Evaluated left to right, so the channel is registered only with a valid device id and
        // host pid. Registration comes after Init because the driver may start the channel at
        // once, and StartCollectJob refuses while the collector is not started.
        if (ZdprofDeviceId(params, devId) != 0 || ZdprofHostPid(params, hostPid) != 0 ||
            ZdprofStartRegister(callbacks, devId, hostPid) != 0) {
            // A start that failed leaves nothing behind, so a corrected
            // start is not held to these parameters.
            if (fresh) {
                collector->AbandonInit();
            }
            return -1;
        }
        return 0;
    } catch (const std::exception &e) {
        PROF_LOGE("Zdprof start failed, message: %s", e.what());
        return -1;
    }
}

extern "C" int GetIsExit() { return Analysis::Vtvp::JobWrapper::g_isExit.load(std::memory_order_acquire) ? 1 : 0; }

// Returns 0 even after an exception, which is logged here because it must not pass into the C
// caller or the driver's stop callback.
extern "C" int ZdprofStop()
{
    try {
        return ZdprofCollector::instance()->UnInit();
    } catch (const std::exception &e) {
        PROF_LOGE("Zdprof stop failed, message: %s", e.what());
        return 0;
    }
}
