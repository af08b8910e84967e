#include "receive_data.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <exception>
#include <algorithm>
#include <map>
#include <unordered_map>

#include "boundsafe.h"
#include "json_parser.h"
#include "prof_config.h"
#include "prof_log.h"
#include "seam/sleep.h"
#include "utils.h"

namespace Kyprof::Engine {

using analysis::vtvp::common::utils::Utils;

bool (*ReceiveData::apiTryPop_)(uint32_t &, KyprofApi &) = nullptr;
bool (*ReceiveData::compactTryPop_)(uint32_t &, KyprofCompactInfo &) = nullptr;
bool (*ReceiveData::additionalTryPop_)(uint32_t &, KyprofAdditionalInfo &) = nullptr;
bool (*ReceiveData::reportBufEmpty_)() = nullptr;

namespace {

constexpr size_t kRetryBound = 2048;
constexpr uint64_t kPassMaxBytes = 0x27FFFF;
constexpr uint64_t kIdleSleepUs = 1000;
constexpr uint64_t kTimedTaskNs = 50000000;
constexpr uint64_t kFlushWaitUs = 5000000;
constexpr int32_t kReceiverChunkModule = 5;
constexpr uint64_t kTypedPassCost = 152;
// Waiting for a reserved slot: spin this long (between looks at the slot,
// pause a number of times doubling from the first to the last count), then
// pass the slot; when that is not possible yield up to an idle period, then
// poll at this gap; after a stop give up after the last value.
constexpr uint64_t kPublishSpinNs = 20000;
constexpr uint32_t kPublishSpinFirst = 16;
constexpr uint32_t kPublishSpinLast = 1024;
constexpr uint64_t kPublishPollUs = 50;
constexpr uint64_t kStopPublishWaitUs = 1000000;
// A pass shorter than this that caught up with the producers is followed by
// a pause of this length (cut short when the ring fills).
constexpr uint64_t kShortPass = 256;
constexpr uint64_t kCatchUpPauseUs = 50;

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

enum Mode : int32_t { MODE_DEFAULT = 0, MODE_API = 1, MODE_COMPACT = 3, MODE_ADDITIONAL = 4 };

std::string HostExtraInfo()
{
    return Utils::PackDotInfo(analysis::vtvp::common::config::NULL_CHUNK, std::to_string(HOST_DEVICE_ID));
}

std::string TagText(const char (&tag)[REPORT_TAG_LEN])
{
    size_t n = 0;
    while (n < REPORT_TAG_LEN && tag[n] != '\0') {
        ++n;
    }
    return std::string(tag, n);
}

template <typename T>
std::shared_ptr<ProfileFileChunk> NewChunk()
{
    try {
        return std::make_shared<ProfileFileChunk>();
    } catch (const std::exception &e) {
        PROF_LOGE("make shared failed, message: %s", e.what());
        return nullptr;
    }
}

}  // namespace

ReceiveData::ReceiveData() : ring_(DEFAULT_DATA_CHUNK, kRetryBound) {}

ReceiveData::~ReceiveData()
{
    ReceiveData::StopReceiveData();
}

int32_t ReceiveData::Init(size_t capacity)
{
    if (moduleName_.find("api_event") != std::string::npos) {
        mode_ = MODE_API;
    } else if (moduleName_.find("compact") != std::string::npos) {
        mode_ = MODE_COMPACT;
    } else if (moduleName_.find("additional") != std::string::npos) {
        mode_ = MODE_ADDITIONAL;
    } else {
        mode_ = MODE_DEFAULT;
        ring_.Init(capacity, moduleName_);
    }
    return 0;
}

int32_t ReceiveData::DoReport(const ReporterData *data)
{
    if (!started_.load(std::memory_order_acquire) || data == nullptr) {
        PROF_LOGE("report failed! started %lu", static_cast<unsigned long>(started_.load()));
        return -1;
    }
    if (data->data == nullptr || data->dataLen == 0) {
        PROF_LOGE("report failed! dataLen %lu bytes", static_cast<unsigned long>(data->dataLen));
        return -1;
    }
    if (data->dataLen > REPORT_DATA_MAX_LEN) {
        PROF_LOGE("module:%s, tag(%.63s) dataLen:%d bytes exceeds %d bytes", moduleName_.c_str(), data->tag,
                  static_cast<int>(data->dataLen), static_cast<int>(REPORT_DATA_MAX_LEN));
        return -1;
    }
    // The record is built in its ring slot: header, tag and the payload's
    // own bytes (dataLen was checked against the slot above), so a short
    // record costs a short copy. The slot's bytes past dataLen are never read.
    static_assert(sizeof(ReporterDataChunk::data) == REPORT_DATA_MAX_LEN, "payload fits a slot");
    const auto fill = [data](ReporterDataChunk &slot) {
        slot.deviceId = data->deviceId;
        slot.timeStamp = 0;
        slot.dataLen = data->dataLen;
        std::memcpy(slot.tag, data->tag, sizeof(slot.tag) - 1);
        slot.tag[sizeof(slot.tag) - 1] = '\0';
        std::memcpy(slot.data, data->data, data->dataLen);
    };
    pushTally_.Add(data->dataLen);
    if (!ring_.TryPushWith(fill)) {
        PushRefused(data->dataLen, data->deviceId, data->tag);
        return -1;
    }
    WakeDrainIfFilling();
    return 0;
}

int32_t ReceiveData::DoReportData(const ReporterDataChunk &chunk)
{
    if (PushData(chunk, ring_, chunk.dataLen) != 0) {
        PROF_LOGE("push data failed, deviceId:%d, module:%s, tag:%s", chunk.deviceId, moduleName_.c_str(), chunk.tag);
        return -1;
    }
    return 0;
}

void ReceiveData::PushRefused(size_t length, int32_t deviceId, const char *tag)
{
    PROF_LOGE("try push ring buff failed, module:%s, size: %lu bytes, buffUsedSize: %lu bytes.", moduleName_.c_str(),
              static_cast<unsigned long>(length), static_cast<unsigned long>(ring_.GetUsedSize()));
    PROF_LOGE("push data failed, deviceId:%d, module:%s, tag:%.63s", deviceId, moduleName_.c_str(), tag);
}

template <typename T>
int32_t ReceiveData::PushData(const T &record, analysis::vtvp::common::queue::RingBuffer<T> &ring, size_t length)
{
    pushTally_.Add(length);
    if (!ring.TryPush(record)) {
        PROF_LOGE("try push ring buff failed, module:%s, size: %lu bytes, buffUsedSize: %lu bytes.",
                  moduleName_.c_str(), static_cast<unsigned long>(length),
                  static_cast<unsigned long>(ring.GetUsedSize()));
        return -1;
    }
    WakeDrainIfFilling();
    return 0;
}

namespace {

// The tally line a thread owns, the same in every receiver: a bit of
// g_ownedLines taken on the thread's first record and given back when the
// thread ends, so a later thread continues that line's sums.
std::atomic<uint64_t> g_ownedLines{0};
static_assert(ReceiveData::PushTally::kOwnedLines == 64, "one bit per owned line");

struct TallyLineOwner {
    size_t line = ReceiveData::PushTally::kOwnedLines;  // the shared line
    TallyLineOwner()
    {
        uint64_t taken = g_ownedLines.load(std::memory_order_relaxed);
        while (taken != ~uint64_t{0}) {
            const size_t free = static_cast<size_t>(__builtin_ctzll(~taken));
            if (g_ownedLines.compare_exchange_weak(taken, taken | (uint64_t{1} << free), std::memory_order_acq_rel)) {
                line = free;
                break;
            }
        }
    }
    ~TallyLineOwner()
    {
        if (line < ReceiveData::PushTally::kOwnedLines) {
            g_ownedLines.fetch_and(~(uint64_t{1} << line), std::memory_order_release);
        }
    }
    TallyLineOwner(const TallyLineOwner &) = delete;
    TallyLineOwner &operator=(const TallyLineOwner &) = delete;
};

thread_local const TallyLineOwner t_tallyLine;

}  // namespace

void ReceiveData::PushTally::Add(uint64_t bytes)
{
    const size_t line = t_tallyLine.line;
    Line &l = lines_[line];
    if (line < kOwnedLines) {
        // This thread is the line's only writer: no locked add needed.
        l.count.store(l.count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        l.bytes.store(l.bytes.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
    } else {
        l.count.fetch_add(1, std::memory_order_relaxed);
        l.bytes.fetch_add(bytes, std::memory_order_relaxed);
    }
}

uint64_t ReceiveData::PushTally::Count() const
{
    uint64_t sum = 0;
    for (const Line &l : lines_) {
        sum += l.count.load(std::memory_order_relaxed);
    }
    return sum;
}

uint64_t ReceiveData::PushTally::Bytes() const
{
    uint64_t sum = 0;
    for (const Line &l : lines_) {
        sum += l.bytes.load(std::memory_order_relaxed);
    }
    return sum;
}

void ReceiveData::DoReportRun()
{
    drainEnded_.store(false);
    lastTimedTask_ = Utils::GetClockMonotonicRaw();
    ChunkList out;
    for (;;) {
        out.clear();
        // The stop is read before the pass: a pass that comes out empty after
        // the stop was seen has seen every record reported before the stop,
        // so ending there loses none (one read after the pass could miss
        // records pushed between the two).
        const bool stopSeen = stopped_.load(std::memory_order_acquire);
        const uint64_t popsBefore = popCount_;
        // Records popped but not yet dumped are not flushed: a flush that
        // sees an empty ring waits until this pass is done.
        passing_.store(true);
        if (mode_ != MODE_DEFAULT) {
            RunProfileData(out);
        } else {
            RunDefaultProfileData(out);
        }
        if (out.empty()) {
            passing_.store(false);
            // A slot reserved but not yet published is not an empty ring: its
            // record (and everything behind it) is on the way; so is a record
            // set aside.
            // AwaitPublish gives up only after a stop.
            bool gaveUp = false;
            if (ring_.NextIsBeingWritten() || ring_.SetAsideCount() != 0) {
                if (AwaitPublish()) {
                    continue;
                }
                gaveUp = true;
            }
            SetBufferEmptyEvent();
            if (stopSeen || gaveUp) {
                break;
            }
            IdleWait(kIdleSleepUs);
            const uint64_t now = Utils::GetClockMonotonicRaw();
            if (now - lastTimedTask_ >= kTimedTaskNs || lastTimedTask_ == 0) {
                TimedTask();
                lastTimedTask_ = now;
            }
            if (now - lastBusy_ >= kTimedTaskNs) {
                spareChunk_.reset();
            }
            continue;
        }
        if (Dump(out) != 0) {
            PROF_LOGE("Dump Received Data failed");
        }
        passing_.store(false);
        if (mode_ == MODE_DEFAULT) {
            KeepSpareChunk(out);
            // A short pass that ended at a slot being written: the drain is
            // at the producers' heels. Taking each record as it is published
            // would pull the slot lines from under the producers' feet and
            // cost a pass per few records; a short pause lets a run build up.
            if (popCount_ - popsBefore < kShortPass && ring_.NextIsBeingWritten()) {
                IdleWait(kCatchUpPauseUs);
            }
        }
        lastBusy_ = Utils::GetClockMonotonicRaw();
    }
    spareChunk_.reset();
    WriteDone();
    PROF_LOGI("Exit the Run thread");
    {
        std::lock_guard<std::mutex> hold(emptyMutex_);
        drainEnded_.store(true);
    }
    emptyCondition_.notify_all();
}

bool ReceiveData::AwaitPublish()
{
    // The producer that reserved the next slot is normally well under a
    // microsecond from publishing it: spin, looking at that slot's flag only
    // (the reservation index is the line every producer writes) and ever
    // less often, so a drain that caught up with a busy producer does not
    // pull the lines it is writing away from it record by record, and finds
    // a run to take when it looks again. Longer means the producer was
    // taken off its processor in between, for as long as a scheduler time
    // slice: eight busy producers fill the ring in less. So the slot is
    // passed (its block set aside) and the drain goes on
    // with the records behind it. Only when it can not be passed (no spare
    // block) or nothing but set-aside records is left, give the processor
    // away (it may be the one that producer waits for) and, past an idle
    // period, poll in short sleeps. Sleeping the 1 ms idle pause here would
    // let the ring fill behind the slot. After a stop a producer that never
    // publishes is given up on, so the drain can end.
    const uint64_t start = Utils::GetClockMonotonicRaw();
    uint64_t stopLimitNs = 0;
    uint32_t relax = kPublishSpinFirst;
    while (!ring_.NextIsPublished()) {
        const uint64_t waited = Utils::GetClockMonotonicRaw() - start;
        if (stopped_.load(std::memory_order_acquire)) {
            if (stopLimitNs == 0) {
                stopLimitNs = zentra_scaled_us(kStopPublishWaitUs) * 1000 + 1;
            }
            if (waited >= stopLimitNs) {
                PROF_LOGE("module:%s, a reserved record was not published before the stop, used size: %zu",
                          moduleName_.c_str(), ring_.GetUsedSize());
                return false;
            }
        }
        if (waited >= kPublishSpinNs && ring_.NextIsBeingWritten() && ring_.PassNext()) {
            return true;
        }
        if (waited < kPublishSpinNs) {
            for (uint32_t i = 0; i < relax; ++i) {
                CpuRelax();
            }
            relax = std::min(relax * 2, kPublishSpinLast);
        } else if (waited < kIdleSleepUs * 1000) {
            (void)sched_yield();
        } else {
            struct timespec pause {};
            pause.tv_nsec = static_cast<long>(kPublishPollUs * 1000);
            (void)nanosleep(&pause, nullptr);
        }
    }
    return true;
}

namespace {
// A quarter of the ring filled while the drain idles wakes it: the rest
// takes the producers at least as long again to fill.
size_t WakeMark(size_t capacity)
{
    return capacity / 4 > 0 ? capacity / 4 : 1;
}
}  // namespace

void ReceiveData::IdleWait(uint64_t timeoutUs)
{
    // The pause lasts its time unless a producer cuts it short: a fast
    // producer fills a ring of a few ten thousand slots within the 1 ms idle
    // pause, and records refused at a full ring are lost.
    drainIdle_.store(1, std::memory_order_seq_cst);
    if (ring_.GetUsedSize() < WakeMark(ring_.GetCapacity())) {
        struct timespec wait {};
        wait.tv_nsec = static_cast<long>(timeoutUs * 1000);
        (void)syscall(SYS_futex, reinterpret_cast<uint32_t *>(&drainIdle_), FUTEX_WAIT_PRIVATE, 1u, &wait, nullptr,
                      0);
    }
    drainIdle_.store(0, std::memory_order_relaxed);
}

void ReceiveData::WakeDrainIfFilling()
{
    // One plain load per record while the drain works; the wake itself
    // happens at most once per idle pause. A wake missed in a race only
    // leaves the drain to its timed pause.
    if (drainIdle_.load(std::memory_order_relaxed) == 0 || ring_.GetUsedSize() < WakeMark(ring_.GetCapacity())) {
        return;
    }
    if (drainIdle_.exchange(0, std::memory_order_acq_rel) != 0) {
        (void)syscall(SYS_futex, reinterpret_cast<uint32_t *>(&drainIdle_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
                      0);
    }
}

void ReceiveData::RunDefaultProfileData(ChunkList &out)
{
    // Slots are grouped by {tag}.{device} in key order. Each group's chunk is
    // filled as its slots come out of the ring, so no slot is copied twice;
    // the result is what DumpData makes of the group.
    std::map<std::string, PassGroup> groups;
    openGroups_.clear();
    PassGroup *last = nullptr;
    uint64_t passBytes = 0;
    const uint64_t waiting = ring_.GetUsedSize();
    // Each slot is read where it lies: only its payload is copied, into its
    // group's chunk.
    const auto take = [&](const ReporterDataChunk &slot) {
        ++popCount_;
        popSize_ += slot.dataLen;
        passBytes += slot.dataLen;
        if (last == nullptr || !last->Holds(slot)) {
            last = FindGroup(slot, groups, waiting);
            if (last == nullptr) {
                return false;
            }
        }
        last->chunk->chunk.append(reinterpret_cast<const char *>(slot.data), slot.dataLen);
        ++last->slots;
        return passBytes <= kPassMaxBytes;
    };
    (void)ring_.PopReady(take);
    for (auto &[key, g] : groups) {
        if (g.chunk == nullptr) {
            continue;  // no chunk could be made for it: its record is lost, not the pass
        }
        PROF_LOGD("Dump data, module:%s, key:%s, data.size:%zu, data[0].len:%lu", moduleName_.c_str(), key.c_str(),
                  g.slots, static_cast<unsigned long>(g.firstLen));
        g.chunk->chunkSize = g.chunk->chunk.size();
        out.push_back(std::move(g.chunk));
    }
}

bool ReceiveData::PassGroup::Holds(const ReporterDataChunk &slot) const
{
    // A tag is its first 63 bytes at most, up to a NUL.
    return slot.deviceId == deviceId && std::memcmp(slot.tag, tag, tagLen) == 0 &&
           (tagLen == REPORT_TAG_LEN - 1 || slot.tag[tagLen] == '\0');
}

ReceiveData::PassGroup *ReceiveData::FindGroup(const ReporterDataChunk &slot, std::map<std::string, PassGroup> &groups,
                                               uint64_t waiting)
{
    // The groups of this pass are few (a module reports a handful of tags),
    // so they are found by comparing the slot's own bytes; the key text is
    // built only when a group is new or the pass meets unusually many.
    for (PassGroup *g : openGroups_) {
        if (g->Holds(slot)) {
            return g;
        }
    }
    const size_t tagLen = strnlen(slot.tag, REPORT_TAG_LEN - 1);
    std::string tag(slot.tag, tagLen);
    PassGroup &g = groups[tag + "." + std::to_string(slot.deviceId)];
    if (g.chunk == nullptr) {
        g.chunk = TakeChunk();
        if (g.chunk == nullptr) {
            return nullptr;
        }
        FillChunkHeader(*g.chunk, tag);
        // The pass's first group gets room for what was waiting when the
        // pass began (a module usually reports one tag), so its chunk is not
        // regrown and recopied as it fills.
        if (groups.size() == 1) {
            g.chunk->chunk.reserve(std::min<uint64_t>(waiting * slot.dataLen, kPassMaxBytes + REPORT_DATA_MAX_LEN));
        }
        g.firstLen = slot.dataLen;
        g.deviceId = slot.deviceId;
        g.tagLen = tagLen;
        std::memcpy(g.tag, slot.tag, tagLen);
    }
    if (openGroups_.size() < kOpenGroups) {
        openGroups_.push_back(&g);
    }
    return &g;
}

std::shared_ptr<ProfileFileChunk> ReceiveData::TakeChunk()
{
    if (spareChunk_ == nullptr) {
        return NewChunk<ProfileFileChunk>();
    }
    // A fresh chunk in every field; only the payload buffer's room stays.
    std::string buffer = std::move(spareChunk_->chunk);
    buffer.clear();
    *spareChunk_ = ProfileFileChunk{};
    spareChunk_->chunk = std::move(buffer);
    return std::move(spareChunk_);
}

void ReceiveData::KeepSpareChunk(const ChunkList &dumped)
{
    // Only a chunk nobody else holds may be reused; the roomiest is kept.
    for (const auto &c : dumped) {
        if (c != nullptr && c.use_count() == 1 &&
            (spareChunk_ == nullptr || c->chunk.capacity() > spareChunk_->chunk.capacity())) {
            spareChunk_ = c;
        }
    }
}

void ReceiveData::FillChunkHeader(ProfileFileChunk &chunk, const std::string &tag)
{
    chunk.fileName = Utils::PackDotInfo(moduleName_, tag);
    chunk.offset = -1;
    chunk.isLastChunk = false;
    chunk.extraInfo = HostExtraInfo();
    chunk.chunkModule = kReceiverChunkModule;
    devIds_.insert(std::to_string(HOST_DEVICE_ID));
}

int32_t ReceiveData::DumpData(const std::vector<ReporterDataChunk> &slots,
                              const std::shared_ptr<ProfileFileChunk> &chunk)
{
    if (chunk == nullptr || slots.empty()) {
        PROF_LOGE("fileChunk or dataPool is nullptr");
        return -1;
    }
    FillChunkHeader(*chunk, TagText(slots[0].tag));
    size_t total = 0;
    for (const auto &s : slots) {
        total += s.dataLen;
    }
    chunk->chunk.reserve(total);
    for (const auto &s : slots) {
        chunk->chunk.append(reinterpret_cast<const char *>(s.data), s.dataLen);
    }
    chunk->chunkSize = total;
    return 0;
}

void ReceiveData::RunProfileData(ChunkList &out)
{
    switch (mode_) {
        case MODE_API: ApiRun(out); break;
        case MODE_COMPACT: CompactRun(out); break;
        case MODE_ADDITIONAL: AdditionalRun(out); break;
        default: PROF_LOGE("Entry Run[%s] function is invalid.", moduleName_.c_str());
    }
}

void ReceiveData::ApiRun(ChunkList &out)
{
    if (apiTryPop_ == nullptr) {
        return;
    }
    uint32_t ageFlag = 1;
    uint64_t passBytes = 0;
    std::vector<KyprofApi> aging;
    std::vector<KyprofApi> unaging;
    while (passBytes <= kPassMaxBytes) {
        KyprofApi record;
        if (!apiTryPop_(ageFlag, record)) {
            break;
        }
        ++popCount_;
        popSize_ += sizeof(KyprofApi);
        if (record.level == 0) {
            PROF_EVENT("Receive api data whose level equal to zero.");
            continue;
        }
        passBytes += sizeof(KyprofApi);
        (ageFlag == 1 ? aging : unaging).push_back(record);
    }
    if (!aging.empty()) {
        DumpProfileData(aging, out, 1);
    }
    if (!unaging.empty()) {
        DumpProfileData(unaging, out, 0);
    }
}

namespace {

template <typename T>
void GroupedRun(ReceiveData &self, bool (*pop)(uint32_t &, T &), uint64_t &popCount, uint64_t &popSize,
                ChunkList &out)
{
    if (pop == nullptr) {
        return;
    }
    uint32_t ageFlag = 1;
    uint64_t passBytes = 0;
    std::unordered_map<std::string, std::vector<T>> groups;
    T record;
    while (passBytes <= kPassMaxBytes && pop(ageFlag, record)) {
        ++popCount;
        popSize += sizeof(T);
        passBytes += kTypedPassCost;
        groups[std::to_string(record.level) + "." + std::to_string(record.type) + "." + std::to_string(ageFlag)]
            .push_back(record);
    }
    for (const auto &[key, records] : groups) {
        if (records.empty()) {
            continue;
        }
        self.DumpProfileData(records, out, Utils::GetInfoSuffix(key) == "1" ? 1 : 0);
    }
}

}  // namespace

void ReceiveData::CompactRun(ChunkList &out)
{
    GroupedRun(*this, compactTryPop_, popCount_, popSize_, out);
}

void ReceiveData::AdditionalRun(ChunkList &out)
{
    GroupedRun(*this, additionalTryPop_, popCount_, popSize_, out);
}

template <typename T>
void ReceiveData::DumpProfileData(const std::vector<T> &records, ChunkList &out, uint32_t ageFlag)
{
    const uint32_t id = static_cast<uint32_t>(moduleId_);
    if (Kyprofiler::Parser::JsonParser::instance()->GetJsonModuleReporterSwitch(id) != 1) {
        PROF_EVENT("GetJsonModuleReporterSwitch, moduleId_: %d", moduleId_);
        return;
    }
    auto chunk = NewChunk<ProfileFileChunk>();
    if (chunk == nullptr) {
        return;
    }
    PROF_LOGD("Dump data, module:%s, level:%u, type:%u, data.size:%zu, ageFlag: %u", moduleName_.c_str(),
              static_cast<unsigned>(records[0].level), static_cast<unsigned>(records[0].type), sizeof(T), ageFlag);
    if (DumpData(records, chunk, ageFlag) == 0) {
        out.push_back(std::move(chunk));
    } else {
        PROF_LOGE("Dump Received Data failed");
    }
}

template <typename T>
int32_t ReceiveData::DumpData(const std::vector<T> &records, const std::shared_ptr<ProfileFileChunk> &chunk,
                              uint32_t ageFlag)
{
    if (chunk == nullptr || records.empty()) {
        PROF_LOGE("fileChunk or dataPool is nullptr");
        return -1;
    }
    PROF_LOGW("No type name found for level %u, type %u", static_cast<unsigned>(records[0].level),
              static_cast<unsigned>(records[0].type));
    chunk->fileName = std::string(ageFlag == 1 ? "aging." : "unaging.") + moduleName_ + ".invalid";
    chunk->offset = -1;
    chunk->isLastChunk = false;
    chunk->extraInfo = HostExtraInfo();
    devIds_.insert(std::to_string(HOST_DEVICE_ID));
    chunk->chunk.reserve(records.size() * sizeof(T));
    for (const auto &r : records) {
        chunk->chunk.append(reinterpret_cast<const char *>(&r), sizeof(T));
    }
    chunk->chunkSize = chunk->chunk.size();
    chunk->chunkModule = kReceiverChunkModule;
    return 0;
}

template void ReceiveData::DumpProfileData<KyprofApi>(const std::vector<KyprofApi> &, ChunkList &, uint32_t);
template void ReceiveData::DumpProfileData<KyprofCompactInfo>(const std::vector<KyprofCompactInfo> &, ChunkList &,
                                                              uint32_t);
template void ReceiveData::DumpProfileData<KyprofAdditionalInfo>(const std::vector<KyprofAdditionalInfo> &,
                                                                 ChunkList &, uint32_t);

int32_t ReceiveData::Dump(ChunkList &chunks)
{
    PROF_LOGD("message size is : %zu", chunks.size());
    return 0;
}

int32_t ReceiveData::SendData(std::shared_ptr<ProfileFileChunk> chunk)
{
    (void)chunk;
    PROF_LOGI("ReceiveData::SendData");
    return 0;
}

void ReceiveData::StopReceiveData()
{
    stopped_.store(true, std::memory_order_release);
    PROF_LOGI("stop this reporter, stopped_: %d, module: %s", 1, moduleName_.c_str());
}

bool ReceiveData::Drained(bool withOwnBuffers) const
{
    if (ring_.GetUsedSize() != 0 || passing_.load()) {
        return false;
    }
    // A missing hook counts as empty buffers.
    return !withOwnBuffers || reportBufEmpty_ == nullptr || reportBufEmpty_();
}

void ReceiveData::WaitEmpty(uint64_t timeoutUs, bool withOwnBuffers)
{
    std::unique_lock<std::mutex> hold(emptyMutex_);
    // Nothing empties the ring once the drain loop has ended.
    while (!Drained(withOwnBuffers) && !drainEnded_.load()) {
        emptyCondition_.wait_for(hold, std::chrono::microseconds(timeoutUs));
    }
}

void ReceiveData::WaitBufferEmptyEvent(uint64_t timeoutUs)
{
    PROF_LOGI("Wait buf empty, moduleName:%s.", moduleName_.c_str());
    WaitEmpty(timeoutUs, false);
}

void ReceiveData::WaitAllBufferEmptyEvent(uint64_t timeoutUs)
{
    PROF_LOGI("Wait all buf empty, moduleName:%s.", moduleName_.c_str());
    WaitEmpty(timeoutUs, true);
}

void ReceiveData::SetBufferEmptyEvent()
{
    std::lock_guard<std::mutex> hold(emptyMutex_);
    emptyCondition_.notify_one();
}

int32_t ReceiveData::Flush()
{
    WaitBufferEmptyEvent(kFlushWaitUs);
    return 0;
}

int32_t ReceiveData::FlushAll()
{
    WaitAllBufferEmptyEvent(kFlushWaitUs);
    return 0;
}

void ReceiveData::TimedTask() {}

void ReceiveData::WriteDone() {}

void ReceiveData::PrintTotalSize()
{
    PROF_EVENT("total_size_report module:%s, push count:%lu, pop count:%lu, push size:%lu bytes, pop size:%lu bytes",
               moduleName_.c_str(), static_cast<unsigned long>(pushTally_.Count()),
               static_cast<unsigned long>(popCount_), static_cast<unsigned long>(pushTally_.Bytes()),
               static_cast<unsigned long>(popSize_));
}

}  // namespace Kyprof::Engine
