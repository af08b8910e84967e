/*
 * Starts, reads, polls, flushes and stops the driver's profiling channels, and keeps the list of
 * channels that each device offers. A start function packs its settings into a little-endian
 * Record, or takes a caller's buffer or none, and passes it to StartChannel, which fills
 * prof_start_para and calls DrvStart. DrvChannelsMgr caches the decoded channel lists under a
 * mutex, and GetAllChannels must have succeeded for a device before ChannelIsValid can return true
 * for it. The byte offsets in the records are a contract with the driver, so sizes, limits and
 * offsets must change together.
 */
#include "ai_drv_prof_api.h"

#include <cstdlib>
#include <cstring>

#include "json_parser.h"
#include "prof_log.h"
#include "utils.h"

namespace analysis::vtvp::driver {

namespace {

using analysis::vtvp::common::utils::Utils;
using analysis::vtvp::message::ProfileParams;

constexpr uint32_t KIND_PLAIN = 0;
constexpr uint32_t KIND_SAMPLE = 1;
constexpr uint32_t AICPU_SAMPLE_PERIOD_MS = 10;
constexpr uint32_t ZDPROF_SAMPLE_PERIOD_MS = 40;

// The record sizes are fixed totals in bytes, and the packing functions below write to literal
// offsets within them. The AI-core record, for example, has its last word at offset 52 and so ends
// at 56.
constexpr size_t AI_CORE_RECORD_SIZE = 56;
constexpr size_t TS_FW_RECORD_SIZE = 36;
constexpr size_t SOC_LOG_RECORD_SIZE = 44;
constexpr size_t FFTS_RECORD_SIZE = 72;
constexpr size_t ACC_RECORD_SIZE = 88;
constexpr size_t PMU_BLOCK_HEAD_SIZE = 16;

// The two values combine to 0x86000001. When DrvTsFwStart also adds TS_FW_TASK_BITS, the word
// becomes 0x87000001.
constexpr uint32_t TS_MEMCPY_BITS = 0x82000001U | 0x84000001U;
constexpr uint32_t TS_FW_TASK_BITS = 0x81000001U;

// A zeroed little-endian configuration record.
class Record {
public:
    // Zero filling matters: fields that a start function does not set, and unused event slots,
    // reach the driver as 0.
    explicit Record(size_t size) : bytes_(size, 0) {}
    // Writes the lowest byte first whatever the host's byte order: 0x01020304 is stored as 04 03
    // 02 01. Neither writer checks bounds, so the caller must keep `at` plus the field's width
    // within the size given to the constructor.
    void U32(size_t at, uint32_t v)
    {
        for (size_t i = 0; i < 4; ++i) {
            bytes_[at + i] = static_cast<uint8_t>(v >> (8 * i));
        }
    }
    void U16(size_t at, uint16_t v)
    {
        bytes_[at] = static_cast<uint8_t>(v);
        bytes_[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    // The pointer is valid only while the Record lives. The start functions keep theirs as a
    // local, so the bytes stay in place through the driver call and are freed when the function
    // returns.
    uint8_t *data() { return bytes_.data(); }
    uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }

private:
    std::vector<uint8_t> bytes_;
};

// Goes into several records as a flag: 1 in dynamic profiling mode, otherwise 0.
uint32_t Tag() { return Utils::IsDynProfMode() ? 1U : 0U; }

// Switches are compared exactly, so "ON", "true" or an empty string count as off.
bool On(const std::string &value) { return value == "on"; }

// Bit n modulo 32 for every core n; negative core numbers wrap the same way.
uint32_t CoreMask(const std::vector<int> &cores)
{
    uint32_t mask = 0;
    for (int core : cores) {
        // Cores 0, 3 and 35 give 0x9, because 35 % 32 is 3 and setting a bit twice changes
        // nothing. Core -1 sets bit 31. An empty list gives a mask of 0.
        mask |= 1U << (static_cast<uint32_t>(core) % 32U);
    }
    return mask;
}

std::string Joined(const std::vector<std::string> &events)
{
    std::string text;
    for (const auto &e : events) {
        if (!text.empty()) {
            text += ",";
        }
        text += e;
    }
    return text;
}

// Every start ends here: the begin line (name and the kind's own values), the
// driver call and the line of its outcome.
int StartChannel(const char *name, int devId, AI_DRV_CHANNEL channel, uint32_t kind, uint32_t period,
                 void *record, uint32_t recordSize, const std::string &detail)
{
    PROF_EVENT("Begin to start profiling %s, profDeviceId=%d, profChannel=%d, %s", name, devId,
               static_cast<int>(channel), detail.c_str());
    prof_start_para para{};
    para.channel_type = kind;
    para.sample_period = period;
    para.real_time = 1;
    para.user_data = record;
    para.user_data_size = recordSize;
    // DrvStart adds its own message for the two resource errors, so such a failure logs two error
    // lines.
    const int ret = DrvStart(static_cast<uint32_t>(devId), channel, &para);
    if (ret != 0) {
        PROF_LOGE("Failed to start profiling %s, profDeviceId=%d, profChannel=%d, ret=%d", name, devId,
                  static_cast<int>(channel), ret);
        return -1;
    }
    PROF_EVENT("Succeeded to start profiling %s, profDeviceId=%d, profChannel=%d", name, devId,
               static_cast<int>(channel));
    return 0;
}

std::string SizeDetail(uint32_t size) { return "configSize:" + std::to_string(size) + "bytes"; }

// Guards the AI-core starts, which refuse an oversized list outright, whereas PackPmuBlock drops
// the surplus and carries on.
bool TooManyEvents(const std::vector<std::string> &events)
{
    if (events.size() > PMU_EVENT_MAX_NUM) {
        PROF_LOGE("profiling events size over %d, event_num=%zu", static_cast<int>(PMU_EVENT_MAX_NUM),
                  events.size());
        return true;
    }
    return false;
}

// The AI-core record: mode, threshold, period, core mask, events and tag.
Record AiCoreRecord(uint32_t mode, uint32_t threshold, uint32_t period, uint32_t mask,
                    const std::vector<std::string> &events)
{
    Record r(AI_CORE_RECORD_SIZE);
    r.U32(0, mode);
    r.U32(4, threshold);
    r.U32(8, period);
    r.U32(12, mask);
    // The count tells how many of the event slots are filled; the rest stay 0.
    r.U32(16, static_cast<uint32_t>(events.size()));
    for (size_t i = 0; i < events.size(); ++i) {
        r.U32(20 + 4 * i, EventCode(events[i]));
    }
    r.U32(52, Tag());
    return r;
}

// One PMU block of the FFTS and ACC records; at most `maxEvents` codes.
void PackPmuBlock(Record &r, size_t at, int index, uint32_t head, uint32_t period, const std::vector<int> &cores,
                  const std::vector<std::string> &events, size_t maxEvents)
{
    // The limit is applied before anything is written, so the codes cannot run into the next
    // block. With 10 events and a limit of 8, codes 0 to 7 are stored, the last at `at` + 30, and
    // the stored count is 8.
    const size_t count = events.size() < maxEvents ? events.size() : maxEvents;
    if (count < events.size()) {
        // The block has room for maxEvents codes: the rest are not sampled,
        // and the caller hears so.
        PROF_LOGW("DrvPackPmuParam, mode:%d, %zu of %zu events dropped, the block holds %zu", index,
                  events.size() - count, events.size(), maxEvents);
    }
    std::vector<std::string> used(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(count));
    r.U32(at, head);
    r.U32(at + 4, period);
    r.U32(at + 8, CoreMask(cores));
    r.U32(at + 12, static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i) {
        // Codes take two bytes here, against four in the AI-core record, so only the low 16 bits
        // of EventCode are kept.
        r.U16(at + PMU_BLOCK_HEAD_SIZE + 2 * i, static_cast<uint16_t>(EventCode(used[i])));
    }
    PROF_LOGI("DrvPackPmuParam, mode:%d, period=%u, event_num=%u, events=%s", index, period,
              static_cast<uint32_t>(count), Joined(used).c_str());
}

// The 32-bit AI-core scale behind configData; 0 when the block is too short
// to hold it.
uint32_t AiCoreScale(const DrvPeripheralProfileCfg &cfg)
{
    // The size must cover the offset and all four bytes of the value, otherwise the copy below
    // would read past the caller's block.
    if (cfg.configData == nullptr || cfg.configDataSize < AI_CORE_SCALE_OFFSET + sizeof(uint32_t)) {
        PROF_LOGW("No AI core scale in the configuration, profDeviceId=%d, configSize:%ubytes", cfg.profDeviceId,
                  cfg.configDataSize);
        return 0;
    }
    uint32_t scale = 0;
    // Copied bytewise because the address inside the caller's block need not be aligned for a
    // uint32_t. The value is taken in host byte order.
    std::memcpy(&scale, static_cast<const uint8_t *>(cfg.configData) + AI_CORE_SCALE_OFFSET, sizeof(scale));
    return scale;
}

}  // namespace

// Parsing stops at the first character that is not a digit of the base, and text without a leading
// number gives 0, so a malformed event is not reported here.
uint32_t EventCode(const std::string &text)
{
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, STRING_TO_LONG_WEIGHT));
}

// Turns the driver's fixed-size record into `info`. A bad count returns -1 before `info` is
// changed. A bad entry is only skipped, so the result may hold fewer channels than channel_num,
// even none, and still be a success.
int DecodeChannelList(const channel_list_t &record, DrvProfChannelsInfo &info)
{
    // The count bounds the loop over `record.channel`, so it has to be checked before any entry is
    // read.
    if (record.channel_num == 0 || record.channel_num > CHANNEL_ID_MAX) {
        PROF_LOGE("DrvGetChannels channel num is invalid, channelNum=%u", record.channel_num);
        return -1;
    }
    info.chipType = record.chip_type;
    info.channels.clear();
    for (uint32_t i = 0; i < record.channel_num; ++i) {
        const channel_info &entry = record.channel[i];
        if (entry.channel_id == 0 || entry.channel_id > CHANNEL_ID_MAX) {
            PROF_LOGE("Channel id is invalid, channelId=%u, i=%d", entry.channel_id, static_cast<int>(i));
            continue;
        }
        DrvProfChannelInfo channel;
        channel.channelId = entry.channel_id;
        channel.channelType = entry.channel_type;
        // The length is capped at the array size because a name that fills the whole array has no
        // terminator.
        channel.channelName.assign(entry.channel_name, strnlen(entry.channel_name, sizeof(entry.channel_name)));
        PROF_LOGI("i:%d,chipType:%u,channelNum:%u,channelId=%u,channelName:%s,channelType:%u", static_cast<int>(i),
                  record.chip_type, record.channel_num, channel.channelId, channel.channelName.c_str(),
                  channel.channelType);
        info.channels.push_back(std::move(channel));
    }
    return 0;
}

int DrvGetChannels(DrvProfChannelsInfo &info)
{
    const int devId = static_cast<int>(info.deviceId);
    PROF_EVENT("Begin to get channels, deviceId=%d", devId);
    // deviceId is unsigned, so a negative id given to GetAllChannels arrives as a huge number; the
    // cast to int makes it negative again and it is refused here.
    if (devId < 0) {
        PROF_LOGE("DrvGetChannels, devId is invalid, deviceId=%d", devId);
        return -1;
    }
    auto record = std::make_unique<channel_list_t>();
    // Entries that the driver does not fill in keep channel id 0, which DecodeChannelList skips.
    std::memset(record.get(), 0, sizeof(channel_list_t));
    if (prof_drv_get_channels(info.deviceId, record.get()) != 0) {
        PROF_LOGE("DrvGetChannels get channels failed, deviceId=%d", devId);
        return -1;
    }
    if (DecodeChannelList(*record, info) != 0) {
        return -1;
    }
    PROF_EVENT("End to get channels[%zu], deviceId=%d", info.channels.size(), devId);
    return 0;
}

// Fetches the list anew on each call and replaces the cached one. The new list is built in a local
// first, so after a failure the device keeps its earlier entry, if it had one. The lock is held
// during the driver call, so ChannelIsValid waits for it.
int DrvChannelsMgr::GetAllChannels(int devId)
{
    std::lock_guard<std::mutex> lock(mtx_);
    PROF_LOGI("Begin to GetAllChannels, devIndexId %d", devId);
    DrvProfChannelsInfo info;
    info.deviceId = static_cast<uint32_t>(devId);
    if (DrvGetChannels(info) != 0) {
        PROF_LOGE("DrvGetChannels failed, devId:%d", devId);
        return -1;
    }
    PROF_LOGI("GetAllChannels, devId:%d", devId);
    devChannels_[devId] = std::move(info);
    return 0;
}

// A channel is valid when the device's list has been fetched, the JSON switch for the channel is
// not 0, and the driver listed it. The switch is tested before the list, so it can turn off a
// channel that the driver does offer.
bool DrvChannelsMgr::ChannelIsValid(int devId, AI_DRV_CHANNEL channel)
{
    std::lock_guard<std::mutex> lock(mtx_);
    auto it = devChannels_.find(devId);
    if (it == devChannels_.end()) {
        PROF_LOGI("ChannelIsValid not find channel map, devId:%d", devId);
        return false;
    }
    if (Kyprofiler::Parser::JsonParser::instance()->GetJsonChannelProfSwitch(channel) == 0) {
        PROF_LOGI("devId:%d, channelId:%d in Json file is configured to off", devId, static_cast<int>(channel));
        return false;
    }
    for (const auto &entry : it->second.channels) {
        if (entry.channelId == channel) {
            PROF_LOGI("ChannelIsValid find channel map, devId:%d, channelId:%d", devId, static_cast<int>(channel));
            return true;
        }
    }
    PROF_LOGI("ChannelIsValid not find channel map, devid:%d", devId);
    return false;
}

int DrvAicoreStart(const DrvPeripheralProfileCfg &cfg, const std::vector<int> &cores,
                   const std::vector<std::string> &events)
{
    if (TooManyEvents(events)) {
        return -1;
    }
    // Mode 1 carries a threshold, a period and a core mask. The task-based start below uses mode 0
    // with all three set to 0.
    Record r = AiCoreRecord(1, AI_CORE_SAMPLE_FULL_THRESHOLD, cfg.profSamplePeriod, CoreMask(cores), events);
    return StartChannel("DrvAicoreStart", cfg.profDeviceId, cfg.profChannel, KIND_PLAIN, cfg.profSamplePeriod,
                        r.data(), r.size(),
                        "profSamplePeriod=" + std::to_string(cfg.profSamplePeriod) + ", events=" + Joined(events));
}

int DrvAicoreTaskBasedStart(int devId, AI_DRV_CHANNEL channel, const std::vector<std::string> &events)
{
    if (TooManyEvents(events)) {
        return -1;
    }
    Record r = AiCoreRecord(0, 0, 0, 0, events);
    return StartChannel("DrvAicoreTaskBasedStart", devId, channel, KIND_PLAIN, 0, r.data(), r.size(),
                        SizeDetail(r.size()));
}

int DrvTscpuStart(const DrvPeripheralProfileCfg &cfg, const std::vector<std::string> &events)
{
    // The record grows with the list, two leading words and then one word per event, so no event
    // limit applies. Three events make 20 bytes, with codes at 8, 12 and 16.
    Record r((events.size() + 2) * 4);
    r.U32(0, cfg.profSamplePeriod);
    r.U32(4, static_cast<uint32_t>(events.size()));
    for (size_t i = 0; i < events.size(); ++i) {
        r.U32(8 + 4 * i, EventCode(events[i]));
    }
    return StartChannel("DrvTscpuStart", cfg.profDeviceId, cfg.profChannel, KIND_PLAIN, cfg.profSamplePeriod,
                        r.data(), r.size(),
                        "profSamplePeriod=" + std::to_string(cfg.profSamplePeriod) + ", events=" + Joined(events));
}

int DrvL2CacheTaskStart(int devId, AI_DRV_CHANNEL channel, const std::vector<std::string> &events)
{
    // One leading word holds the count, so eight events make 36 bytes and the last code sits at
    // offset 32. An empty list still sends a 4-byte record with count 0.
    Record r((events.size() + 1) * 4);
    r.U32(0, static_cast<uint32_t>(events.size()));
    for (size_t i = 0; i < events.size(); ++i) {
        const uint32_t code = EventCode(events[i]);
        r.U32(4 + 4 * i, code);
        PROF_LOGI("Receive DrvL2CacheTaskEvent EventId=%d, EventCode=0x%x", static_cast<int>(i), code);
    }
    return StartChannel("DrvL2CacheTaskStart", devId, channel, KIND_PLAIN, 0, r.data(), r.size(),
                        SizeDetail(r.size()) + ", events=" + Joined(events));
}

int DrvTsFwStart(const DrvPeripheralProfileCfg &cfg, const ProfileParamsPtr &params)
{
    if (params == nullptr) {
        PROF_LOGE("Failed to start profiling DrvTsFwStart, profDeviceId=%d, profChannel=%d, params is null",
                  cfg.profDeviceId, static_cast<int>(cfg.profChannel));
        return -1;
    }
    const ProfileParams &p = *params;
    Record r(TS_FW_RECORD_SIZE);
    r.U32(0, cfg.profSamplePeriod);
    r.U32(4, On(p.ts_task_track) ? 1 : 0);
    r.U32(8, On(p.ts_cpu_usage) ? 1 : 0);
    r.U32(12, On(p.ai_core_status) ? 1 : 0);
    r.U32(16, On(p.ts_timeline) ? 1 : 0);
    r.U32(20, On(p.ai_vector_status) ? 1 : 0);
    r.U32(24, On(p.ts_keypoint) ? 1 : 0);
    // Two switches share this one word, so their bits are combined with OR rather than written in
    // turn, which would lose the first.
    uint32_t memCpy = 0;
    if (On(p.ts_memcpy)) {
        memCpy |= TS_MEMCPY_BITS;
    }
    if (On(p.taskTsfw)) {
        memCpy |= TS_FW_TASK_BITS;
    }
    r.U32(28, memCpy);
    r.U32(32, 1);
    return StartChannel("DrvTsFwStart", cfg.profDeviceId, cfg.profChannel, KIND_PLAIN, cfg.profSamplePeriod,
                        r.data(), r.size(), "profSamplePeriod=" + std::to_string(cfg.profSamplePeriod));
}

int DrvStarsSocLogStart(const DrvPeripheralProfileCfg &cfg, const ProfileParamsPtr &params)
{
    if (params == nullptr) {
        PROF_LOGE("Failed to start profiling DrvStarsSocLogStart, profDeviceId=%d, profChannel=%d, params is null",
                  cfg.profDeviceId, static_cast<int>(cfg.profChannel));
        return -1;
    }
    const ProfileParams &p = *params;
    Record r(SOC_LOG_RECORD_SIZE);
    // One switch drives both fields. Offsets that are not written here, such as 4 to 20 and 32,
    // stay 0.
    if (On(p.stars_acsq_task)) {
        r.U32(0, 1);   // acsq_task
        r.U32(24, 1);  // ffts_context_task
    }
    r.U32(28, On(p.taskBlock) ? 1 : 0);
    r.U32(36, Tag());
    r.U32(40, On(p.taskBlockShrink) ? 1 : 0);
    return StartChannel("DrvStarsSocLogStart", cfg.profDeviceId, cfg.profChannel, KIND_PLAIN, cfg.profSamplePeriod,
                        r.data(), r.size(), "profSamplePeriod=" + std::to_string(cfg.profSamplePeriod));
}

int DrvFftsProfileStart(const DrvPeripheralProfileCfg &cfg, const std::vector<int> &cores0,
                        const std::vector<std::string> &events0, const std::vector<int> &cores1,
                        const std::vector<std::string> &events1)
{
    // Two blocks must fit between offset 4 and the tag at 68. That is 64 bytes, or 32 per block: a
    // 16-byte head and eight 2-byte codes. A larger PMU_EVENT_MAX_NUM would need a larger record
    // and new offsets for the tag and scale.
    constexpr size_t blockSize = PMU_BLOCK_HEAD_SIZE + 2 * PMU_EVENT_MAX_NUM;
    Record r(FFTS_RECORD_SIZE);
    r.U32(0, cfg.cfgMode);
    PackPmuBlock(r, 4, 0, cfg.pmuBlockHead, cfg.profSamplePeriod, cores0, events0, PMU_EVENT_MAX_NUM);
    PackPmuBlock(r, 4 + blockSize, 1, cfg.pmuBlockHead, cfg.profSecondSamplePeriod, cores1, events1,
                 PMU_EVENT_MAX_NUM);
    r.U16(68, static_cast<uint16_t>(Tag()));
    // The field is two bytes wide, so only the low half of the scale is sent; the ACC record
    // carries all 32 bits.
    r.U16(70, static_cast<uint16_t>(AiCoreScale(cfg)));
    // The sample period goes to the driver only inside the two blocks; the start parameters carry
    // 0. DrvAccProfileStart passes the first period in both places.
    return StartChannel("DrvFftsProfileStart", cfg.profDeviceId, cfg.profChannel, KIND_PLAIN, 0, r.data(), r.size(),
                        SizeDetail(r.size()));
}

int DrvAccProfileStart(DrvPeripheralProfileCfg &cfg, const std::vector<int> &cores0,
                       const std::vector<std::string> &events0, const std::vector<int> &cores1,
                       const std::vector<std::string> &events1)
{
    // The same layout as the FFTS record with a larger event limit. The tag at 76 leaves 72 bytes
    // for two blocks, 36 each, which is a 16-byte head and ten 2-byte codes.
    constexpr size_t blockSize = PMU_BLOCK_HEAD_SIZE + 2 * ACC_PMU_EVENT_MAX_NUM;
    Record r(ACC_RECORD_SIZE);
    r.U32(0, cfg.cfgMode);
    PackPmuBlock(r, 4, 0, cfg.pmuBlockHead, cfg.profSamplePeriod, cores0, events0, ACC_PMU_EVENT_MAX_NUM);
    PackPmuBlock(r, 4 + blockSize, 1, cfg.pmuBlockHead, cfg.profSecondSamplePeriod, cores1, events1,
                 ACC_PMU_EVENT_MAX_NUM);
    r.U32(76, Tag());
    r.U32(84, AiCoreScale(cfg));
    return StartChannel("DrvAccProfileStart", cfg.profDeviceId, cfg.profChannel, KIND_PLAIN, cfg.profSamplePeriod,
                        r.data(), r.size(), SizeDetail(r.size()));
}

int DrvHwtsLogStart(int devId, AI_DRV_CHANNEL channel)
{
    Record r(4);
    r.U32(0, Tag());
    return StartChannel("DrvHwtsLogStart", devId, channel, KIND_PLAIN, 0, r.data(), r.size(), SizeDetail(r.size()));
}

int DrvFmkDataStart(int devId, AI_DRV_CHANNEL channel)
{
    // Sends four zero bytes: unlike DrvHwtsLogStart, it does not pass on the dynamic-mode flag.
    Record r(4);
    return StartChannel("DrvFmkDataStart", devId, channel, KIND_PLAIN, 0, r.data(), r.size(), SizeDetail(r.size()));
}

int DrvInstrProfileStart(uint32_t devId, AI_DRV_CHANNEL channel, const void *data, uint32_t size)
{
    // The cast is needed because StartChannel takes a non-const pointer; the code here does not
    // write through it. The caller's buffer is passed on directly, so it must stay valid during
    // the call.
    return StartChannel("DrvInstrProfileStart", static_cast<int>(devId), channel, KIND_PLAIN, 0,
                        const_cast<void *>(data), size, SizeDetail(size));
}

int DrvCcuStart(int devId, AI_DRV_CHANNEL channel)
{
    return StartChannel("DrvCcuStart", devId, channel, KIND_PLAIN, 0, nullptr, 0, SizeDetail(0));
}

int DrvAicpuStart(uint32_t devId, AI_DRV_CHANNEL channel)
{
    return StartChannel("DrvAicpuStart", static_cast<int>(devId), channel, KIND_SAMPLE, AICPU_SAMPLE_PERIOD_MS,
                        nullptr, 0, "profSamplePeriod=" + std::to_string(AICPU_SAMPLE_PERIOD_MS));
}

int DrvZdprofStart(int devId, AI_DRV_CHANNEL channel)
{
    return StartChannel("DrvZdprofStart", devId, channel, KIND_SAMPLE, ZDPROF_SAMPLE_PERIOD_MS, nullptr, 0,
                        "profSamplePeriod=" + std::to_string(ZDPROF_SAMPLE_PERIOD_MS));
}

// Passes the caller's configuration block on as it is, without a Record. isStarted is set only on
// success and is not cleared on failure, so an earlier true survives a failed restart.
int DrvPeripheralStart(DrvPeripheralProfileCfg &cfg)
{
    const int ret = StartChannel("DrvPeripheralStart", cfg.profDeviceId, cfg.profChannel, KIND_SAMPLE,
                                 cfg.profSamplePeriod, cfg.configData, cfg.configDataSize,
                                 "profSamplePeriod=" + std::to_string(cfg.profSamplePeriod) + ", " +
                                     SizeDetail(cfg.configDataSize));
    if (ret == 0) {
        cfg.isStarted = true;
    }
    return ret;
}

// Returns the driver's own code, unlike StartChannel, which reduces it to 0 or -1. The two
// resource errors get a message telling the user what to do; other errors are logged by
// StartChannel.
int DrvStart(uint32_t devId, AI_DRV_CHANNEL channel, prof_start_para *para)
{
    const int ret = prof_drv_start(devId, channel, para);
    if (ret == DRV_NOT_ENOUGH_SUB_CHANNEL_RESOURCE) {
        PROF_LOGE("Prof channel[%u] of device[%u] is occupied, which may cause by multi-process.Please shut down "
                  "previous process and retry.",
                  channel, devId);
    } else if (ret == DRV_VF_SUB_RESOURCE_FULL) {
        PROF_LOGE("Prof channel[%u] of device[%u] has not enough resource, which may cause by multi-process.Please "
                  "shut down previous process and retry.",
                  channel, devId);
    }
    return ret;
}

int DrvStop(int devId, AI_DRV_CHANNEL channel)
{
    PROF_EVENT("Begin to stop profiling prof_stop DrvStop, profDeviceId=%d, profChannel=%d", devId,
               static_cast<int>(channel));
    const int ret = prof_stop(static_cast<uint32_t>(devId), channel);
    if (ret != 0) {
        PROF_LOGE("Failed to stop profiling prof_stop DrvStop, profDeviceId=%d, profChannel=%d, ret=%d", devId,
                  static_cast<int>(channel), ret);
        return -1;
    }
    PROF_EVENT("Succeeded to stop profiling prof_stop DrvStop, profDeviceId=%d, profChannel=%d", devId,
               static_cast<int>(channel));
    return 0;
}

// Returns the number of bytes read, 0 when the channel has already stopped, or -1 on failure. A
// read that yields no bytes also gives 0, so the result alone does not tell a stopped channel from
// an idle one.
int DrvChannelRead(int devId, AI_DRV_CHANNEL channel, uint8_t *buffer, uint32_t size)
{
    if (buffer == nullptr) {
        PROF_LOGE("outBuf is nullptr");
        return -1;
    }
    const int ret = prof_channel_read(static_cast<uint32_t>(devId), channel, reinterpret_cast<char *>(buffer), size);
    if (ret >= 0) {
        // A driver claiming more than the buffer holds is a failure, not data.
        if (static_cast<uint32_t>(ret) > size) {
            PROF_LOGE("Failed to prof_channel_read, profDeviceId=%d, profChannel=%d, bufSize=%dbytes, ret=%d", devId,
                      static_cast<int>(channel), static_cast<int>(size), ret);
            return -1;
        }
        return ret;
    }
    if (ret == PROF_STOPPED_ALREADY) {
        PROF_LOGW("profChannel has stopped already, profDeviceId=%d, profChannel=%d, bufSize=%dbytes", devId,
                  static_cast<int>(channel), static_cast<int>(size));
        return 0;
    }
    PROF_LOGE("Failed to prof_channel_read, profDeviceId=%d, profChannel=%d, bufSize=%dbytes, ret=%d", devId,
              static_cast<int>(channel), static_cast<int>(size), ret);
    return -1;
}

// Returns the driver's result, which may not exceed `count`, the number of entries the caller
// supplied. Only -1 and an excessive result are turned into -1; other negative driver codes are
// passed through, so callers should test for any value below 0.
int DrvChannelPoll(prof_poll_info *entries, int count, int timeoutSeconds)
{
    if (entries == nullptr) {
        PROF_LOGE("outBuf is nullptr");
        return -1;
    }
    const int ret = prof_channel_poll(entries, count, timeoutSeconds);
    if (ret == -1 || ret > count) {
        PROF_LOGE("Failed to prof_channel_poll, num=%d, timeout=%ds, ret=%d", count, timeoutSeconds, ret);
        return -1;
    }
    return ret;
}

int DrvProfFlush(uint32_t devId, uint32_t channel, uint32_t &bytes)
{
    PROF_LOGI("Begin to flush drv buff. deviceId=%u, channelId=%u", devId, channel);
    unsigned int left = 0;
    const int ret = halProfDataFlush(devId, channel, &left);
    // Here a stopped channel is an error, while DrvChannelRead treats it as an end without data.
    if (ret == PROF_STOPPED_ALREADY) {
        PROF_LOGE("Failed to halProfDataFlush, channel already closed.deviceId=%u, channelId=%u", devId, channel);
        return -1;
    }
    if (ret != 0) {
        PROF_LOGE("Failed to halProfDataFlush.deviceId=%u, channelId=%u, ret=%d", devId, channel, ret);
        return -1;
    }
    // Written only on success; on failure the caller's value stays.
    bytes = left;
    PROF_LOGI("End to flush drv buff. deviceId=%u, channelId=%u, bufSize=%ubytes", devId, channel, bytes);
    return 0;
}

}  // namespace analysis::vtvp::driver
