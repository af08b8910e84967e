/*
 * Decides whether the hardware-memory jobs (DDR, HBM, application, device and AI stack memory,
 * LLC, QoS) run, and builds the configuration record each hands to the driver. Init admits or
 * declines a job from its profiling parameters and keeps the configuration. SetPeripheralConfig
 * then reads that kept configuration without checking it again, so it must only run after a
 * successful Init. It allocates a record, fills it and passes it to HandOverRecord, which makes
 * the job its owner. DDR and HBM share one record builder, and the three memory jobs share
 * another.
 */
#include "prof_hwmem_jobs.h"

#include <cstring>

#include "config_manager.h"
#include "prof_log.h"
#include "utils.h"

namespace Analysis::Vtvp::JobWrapper {

namespace {

using analysis::vtvp::common::utils::Utils;
using analysis::vtvp::driver::CHANNEL_AI_STACK_MEM;
using analysis::vtvp::driver::CHANNEL_APP_MEM;
using analysis::vtvp::driver::CHANNEL_DDR;
using analysis::vtvp::driver::CHANNEL_DEV_MEM;
using analysis::vtvp::driver::CHANNEL_HBM;
using analysis::vtvp::driver::CHANNEL_LLC;
using analysis::vtvp::driver::CHANNEL_QOS;
using analysis::vtvp::message::ProfileParams;

constexpr uint32_t EVENT_READ = 0;
constexpr uint32_t EVENT_WRITE = 1;
// LLC takes a single mode, numbered differently from the event codes above, so the two sets are
// not interchangeable.
constexpr uint32_t LLC_MODE_READ = 1;
constexpr uint32_t LLC_MODE_WRITE = 2;
// 32-bit words reserved in front of the event codes for TagDdrProfileConfig. It must change
// together with that struct, because the codes are written from sizeof(head) onwards.
constexpr uint32_t BANDWIDTH_HEAD_WORDS = 3;

bool On(const std::string &value) { return value == "on"; }

bool HasEvents(const CollectionJobCfg &cfg) { return cfg.jobParams.events != nullptr && !cfg.jobParams.events->empty(); }

// The presence and host checks every hardware-memory job makes first: the
// job's profiling parameters, or null when it declines.
const ProfileParams *Admit(const std::shared_ptr<CollectionJobCfg> &cfg, bool needsEvents)
{
    const bool present = cfg != nullptr && cfg->comParams != nullptr && cfg->comParams->params != nullptr;
    // Tested before the general check, so a job that needs events logs the event message even when
    // the whole configuration is absent. An empty event list declines the job just as a null one
    // does.
    if (needsEvents && (!present || !HasEvents(*cfg))) {
        PROF_LOGI("Job check event param not pass");
        return nullptr;
    }
    if (!present) {
        PROF_LOGI("Job check comm param failed");
        return nullptr;
    }
    if (cfg->comParams->params->hostProfiling) {
        return nullptr;
    }
    // A borrowed pointer: it stays valid only while the configuration is owned by someone.
    return cfg->comParams->params.get();
}

int Enabled(bool on, const char *offLine)
{
    if (on) {
        return 0;
    }
    PROF_LOGI("%s", offLine);
    return -1;
}

// The Init of a job that only tests its switches: admitted, the
// configuration kept, then enabled or declined with `offLine`.
int AdmitKeepAndTest(std::shared_ptr<CollectionJobCfg> &kept, std::shared_ptr<CollectionJobCfg> cfg, bool needsEvents,
                     bool (*enabled)(const ProfileParams &), const char *offLine)
{
    const ProfileParams *params = Admit(cfg, needsEvents);
    if (params == nullptr) {
        return -1;
    }
    // Moving the shared pointer does not move the parameters, so params is still valid below. The
    // configuration is kept even when the switch then turns out to be off and Init returns -1.
    kept = std::move(cfg);
    return Enabled(enabled(*params), offLine);
}

// A sample period from the parameters: the value when 1 to 1000 ms, else 1.
int32_t BoundedPeriod(int32_t interval)
{
    // Out-of-range values are not clamped to the nearer end: 1000 stays 1000, but 1001 becomes 1,
    // as do 0 and negative values.
    return (interval >= HWMEM_PERIOD_MIN && interval <= HWMEM_PERIOD_MAX) ? interval : HWMEM_PERIOD_MIN;
}

const std::vector<std::string> &EventList(const CollectionJobCfg &cfg)
{
    // Static because the function returns a reference, which must outlive the call.
    static const std::vector<std::string> none;
    return cfg.jobParams.events != nullptr ? *cfg.jobParams.events : none;
}

}  // namespace

// ---------------------------------------------------------------- DDR and HBM

int ProfBandwidthJob::SetPeripheralConfig()
{
    // The subclass supplies the names for the log and says whether master_id is accepted; the rest
    // of the record is built alike for DDR and HBM.
    const Kind kind = What();
    const ProfileParams &params = *CommonParams()->params;
    const std::vector<std::string> &list = EventList(*collectionJobCfg_);
    defaultPeriod = BoundedPeriod(Interval());
    events = GetEventsStr(list, ",");
    // Worked out in 64 bits so the range check comes before the narrowing to uint32_t. For the
    // events read, write and master_id, GetEventSize gives 2, so the record takes (2 + 3) * 4 = 20
    // bytes.
    const uint64_t size = (static_cast<uint64_t>(GetEventSize(list)) + BANDWIDTH_HEAD_WORDS) * sizeof(uint32_t);
    if (size == 0 || size > UINT32_MAX) {
        PROF_LOGE("Profiling Config Size Out Range");
        return -1;
    }
    auto *record = static_cast<uint8_t *>(Utils::ProfMalloc(size));
    if (record == nullptr) {
        PROF_LOGE("%s ProfMalloc %s failed", kind.jobName, kind.recordName);
        return -1;
    }
    // The head is built on the stack and copied in last, since eventNum is only known after the
    // loop. A masterId of -1 stays in place when no master_id event is accepted.
    TagDdrProfileConfig head{static_cast<uint32_t>(defaultPeriod), -1, 0};
    for (const auto &e : list) {
        // Must accept exactly the events GetEventSize counts, or the codes would run past the
        // allocation. Repeated events each take a slot in both places.
        if (e == "read" || e == "write") {
            const uint32_t code = e == "read" ? EVENT_READ : EVENT_WRITE;
            // eventNum doubles as the index of the next free slot: it is 0 for the first code,
            // which lands right behind the head.
            std::memcpy(record + sizeof(head) + head.eventNum * sizeof(uint32_t), &code, sizeof(code));
            ++head.eventNum;
        } else if (kind.takesMasterId && e == "master_id") {
            head.masterId = params.ddr_master_id;
        } else {
            PROF_LOGW("%s event:%s not support", kind.eventWord, e.c_str());
        }
    }
    std::memcpy(record, &head, sizeof(head));
    HandOverRecord(record, static_cast<uint32_t>(size));
    return 0;
}

ProfDdrJob::ProfDdrJob() { channelId = CHANNEL_DDR; }

int ProfDdrJob::Init(std::shared_ptr<CollectionJobCfg> cfg)
{
    return AdmitKeepAndTest(collectionJobCfg_, std::move(cfg), true,
                            [](const ProfileParams &p) { return On(p.ddr_profiling); }, "DDR Profiling not enabled");
}

// The final true lets a master_id event put ddr_master_id into the record.
ProfBandwidthJob::Kind ProfDdrJob::What() const { return {"ProfDdrJob", "TagDdrProfileConfig", "DDR", true}; }

int32_t ProfDdrJob::Interval() const { return CommonParams()->params->ddr_interval; }

ProfHbmJob::ProfHbmJob() { channelId = CHANNEL_HBM; }

int ProfHbmJob::Init(std::shared_ptr<CollectionJobCfg> cfg)
{
    return AdmitKeepAndTest(collectionJobCfg_, std::move(cfg), true,
                            [](const ProfileParams &p) { return On(p.hbmProfiling); }, "HBM Profiling not enabled");
}

// HBM takes no master id: a master_id event is only warned about and the record keeps -1.
ProfBandwidthJob::Kind ProfHbmJob::What() const { return {"ProfHbmJob", "TagTsHbmProfileConfig", "HBM", false}; }

int32_t ProfHbmJob::Interval() const { return CommonParams()->params->hbmInterval; }

// ---------------------------------------------------------------- memory

int ProfMemJob::SetPeripheralConfig()
{
    const ProfileParams &params = *CommonParams()->params;
    // The interval is used as given, without the 1 to 1000 bound of the bandwidth jobs. It goes
    // both into the record and into defaultPeriod, which Process falls back on.
    defaultPeriod = params.memInterval;
    auto *record = static_cast<TagMemProfileConfig *>(Utils::ProfMalloc(sizeof(TagMemProfileConfig)));
    if (record == nullptr) {
        PROF_LOGE("%s ProfMalloc TagMemProfileConfig failed", JobName());
        return -1;
    }
    record->period = static_cast<uint32_t>(params.memInterval);
    // The one field that differs between the memory jobs; the subclass supplies it.
    record->memKind = MemKind();
    HandOverRecord(record, sizeof(TagMemProfileConfig));
    return 0;
}

ProfAppMemJob::ProfAppMemJob() { channelId = CHANNEL_APP_MEM; }

int ProfAppMemJob::Init(std::shared_ptr<CollectionJobCfg> cfg)
{
    // Needs an application name besides the switch. The device and AI stack jobs test the same
    // memProfiling switch alone, so one "on" can enable all three.
    return AdmitKeepAndTest(
        collectionJobCfg_, std::move(cfg), false,
        [](const ProfileParams &p) { return !p.app.empty() && On(p.memProfiling); }, "Application Memory not enabled.");
}

ProfDevMemJob::ProfDevMemJob() { channelId = CHANNEL_DEV_MEM; }

int ProfDevMemJob::Init(std::shared_ptr<CollectionJobCfg> cfg)
{
    return AdmitKeepAndTest(collectionJobCfg_, std::move(cfg), false,
                            [](const ProfileParams &p) { return On(p.memProfiling); }, "Device Memory not enabled");
}

ProfAiStackMemJob::ProfAiStackMemJob() { channelId = CHANNEL_AI_STACK_MEM; }

int ProfAiStackMemJob::Init(std::shared_ptr<CollectionJobCfg> cfg)
{
    return AdmitKeepAndTest(collectionJobCfg_, std::move(cfg), false,
                            [](const ProfileParams &p) { return On(p.memProfiling); }, "Ai stack Memory not enabled");
}

// ---------------------------------------------------------------- LLC

ProfLlcJob::ProfLlcJob() { channelId = CHANNEL_LLC; }

int ProfLlcJob::Init(std::shared_ptr<CollectionJobCfg> cfg)
{
    const ProfileParams *params = Admit(cfg, true);
    if (params == nullptr) {
        return -1;
    }
    // Declined before the configuration is kept, so on platform type 0 the job holds nothing and
    // CommonParams gives null.
    if (Analysis::Vtvp::Common::Config::ConfigManager::instance()->GetPlatformType() == 0) {
        PROF_LOGI("Robin LLC Profiling not transport by driver channel");
        return -1;
    }
    collectionJobCfg_ = std::move(cfg);
    return Enabled(On(params->kyprof_llc_profiling), "LLC Profiling not enabled");
}

int ProfLlcJob::SetPeripheralConfig()
{
    const std::vector<std::string> &list = EventList(*collectionJobCfg_);
    defaultPeriod = BoundedPeriod(CommonParams()->params->llc_interval);
    events = GetEventsStr(list, ",");
    auto *record = static_cast<TagLlcProfileConfig *>(Utils::ProfMalloc(sizeof(TagLlcProfileConfig)));
    if (record == nullptr) {
        PROF_LOGE("ProfLlcJob ProfMalloc TagLlcProfileConfig failed");
        return -1;
    }
    record->period = static_cast<uint32_t>(defaultPeriod);
    // The record has room for one mode, so the last recognised event wins: read followed by write
    // ends as LLC_MODE_WRITE, which is 2.
    for (const auto &e : list) {
        if (e == "read") {
            record->mode = LLC_MODE_READ;
        } else if (e == "write") {
            record->mode = LLC_MODE_WRITE;
        } else {
            PROF_LOGW("LLC event:%s not support", e.c_str());
        }
    }
    HandOverRecord(record, sizeof(TagLlcProfileConfig));
    return 0;
}

// ---------------------------------------------------------------- QoS

ProfQosJob::ProfQosJob() { channelId = CHANNEL_QOS; }

int ProfQosJob::Init(std::shared_ptr<CollectionJobCfg> cfg)
{
    // The general event list is not required here; QoS has its own list, qosEventIds, which must
    // not be empty.
    const ProfileParams *params = Admit(cfg, false);
    if (params == nullptr) {
        return -1;
    }
    collectionJobCfg_ = std::move(cfg);
    if (On(params->qosProfiling) && !params->qosEventIds.empty()) {
        PROF_EVENT("Qos profiling is enabled.");
        return 0;
    }
    PROF_LOGI("Qos profiling is not enabled.");
    return -1;
}

int ProfQosJob::SetPeripheralConfig()
{
    const ProfileParams &params = *CommonParams()->params;
    auto *record = static_cast<QosProfileConfig *>(Utils::ProfMalloc(sizeof(QosProfileConfig)));
    if (record == nullptr) {
        PROF_LOGE("ProfQosJob ProfMalloc QosProfileConfig failed");
        return -1;
    }
    record->period = static_cast<uint32_t>(params.hardware_mem_sampling_interval);
    // The record holds 20 ids; its count never claims more than it holds.
    const size_t n = params.qosEventIds.size() < QOS_EVENT_ID_MAX ? params.qosEventIds.size() : QOS_EVENT_ID_MAX;
    if (params.qosEventIds.size() > QOS_EVENT_ID_MAX) {
        PROF_LOGW("Qos event ids %zu, the first %zu are sampled", params.qosEventIds.size(), QOS_EVENT_ID_MAX);
    }
    // With 25 ids, n is 20: the first 20 are copied and the warning above reports the cut.
    record->eventNum = static_cast<uint16_t>(n);
    // An empty vector may return a null data(), which memcpy must not be given even for a length
    // of 0.
    if (n != 0) {
        // The length is in bytes, so this relies on ids one byte wide.
        std::memcpy(record->eventIds, params.qosEventIds.data(), n);
    }
    HandOverRecord(record, sizeof(QosProfileConfig));
    return 0;
}

}  // namespace Analysis::Vtvp::JobWrapper
