/*
 * Carries queued file chunks to the profiling driver as fixed-size records. ZdprofStartRegister
 * stores the caller's callbacks, registers the operation table and sends an event to the host
 * process; the driver then calls the start, sample and stop handlers. Producers push chunks
 * through ReportZdprofFileChunk into the ring of the DevprofDrvZdprof singleton. PackRecords takes
 * them out again, either into the buffer of a sample call or, during a stop, into one that
 * ProfReportZdprofData hands to the driver. The ring is set up by the start handler and torn down
 * by the stop handler, so pushes belong between the two.
 */
#include "zdprof_drv_route.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <new>

#include "prof_log.h"
#include "prof_osal.h"
#include "seam/sleep.h"

using analysis::vtvp::ProfileFileChunk;
using analysis::vtvp::common::config::ProfTlv;
using analysis::vtvp::common::config::PROF_TLV_SIZE;

namespace {

constexpr uint32_t RING_PUSH_FLAG = 1;
// Ten tries have nine sleeps between them, so ProfSendEvent sleeps about 90 ms in all before it
// gives up.
constexpr int EVENT_GROUP_QUERY_TRIES = 10;
constexpr uint32_t EVENT_GROUP_RETRY_MS = 10;
constexpr uint32_t DRIVER_BUFFER_WAIT_MS = 1;
// How long the drain at stop waits for a driver without room before it drops
// what is left, so that the driver's stop call returns.
constexpr unsigned long long DRIVER_NO_ROOM_LIMIT_US = 1000000;
// How long the whole drain at stop may take: a driver that frees room a
// record at a time would otherwise hold the stop for as long as the ring
// takes to trickle out (a full ring: hours).
constexpr unsigned long long DRIVER_DRAIN_LIMIT_US = 5000000;
constexpr uint32_t ROUTE_EVENT_ID = 48;
constexpr size_t EVENT_GROUP_NAME_LEN = 16;
constexpr char ROUTE_EVENT_MESSAGE[] = "1";

int32_t StartCallback(prof_sample_start_para *para) { return ProfStartZdprof(para); }
int32_t SampleCallback(prof_sample_para *para) { return ProfSampleZdprof(para); }
int32_t StopCallback(prof_sample_stop_para *para) { return ProfStopZdprof(para); }

// The driver is given the address of this table, so it needs static storage to outlive the
// registering call.
prof_sample_ops g_zdprofOps = {1, StartCallback, SampleCallback, nullptr, StopCallback};

// A text into a fixed field with its terminator; false when it does not fit.
bool CopyField(const std::string &text, char *field, size_t size)
{
    // The terminator needs a byte of its own: a 16-byte field takes 15 characters and refuses 16.
    // A NUL inside the text is refused because a reader of the field would stop there.
    if (text.size() >= size || text.find('\0') != std::string::npos) {
        return false;
    }
    std::memcpy(field, text.c_str(), text.size() + 1);
    return true;
}

// Pops and packs whole records into `buffer` until `count` records, an empty
// ring or a chunk that does not pack; answers the bytes packed.
uint32_t PackRecords(uint8_t *buffer, uint32_t count, ProfileFileChunk &chunk)
{
    auto &ring = DevprofDrvZdprof::instance()->Ring();
    uint32_t written = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t flag = 0;
        if (!ring.TryPop(flag, chunk)) {
            break;
        }
        // Each record is built in place, so the third starts at 2 * PROF_TLV_SIZE. When packing
        // fails, written does not advance and the half-filled slot stays outside the byte count.
        if (TransChunkToTlv(chunk, reinterpret_cast<ProfTlv *>(buffer + written)) != 0) {
            break;
        }
        written += PROF_TLV_SIZE;
    }
    return written;
}

// Folds a missing callback and any nonzero result into -1; the log keeps the real code.
int32_t RunCallback(ZdprofFunc func, const char *what)
{
    if (func == nullptr) {
        PROF_LOGE("Zdprof %s callback is not registered.", what);
        return -1;
    }
    const int32_t ret = func();
    if (ret != 0) {
        PROF_LOGE("Zdprof %s callback failed, ret:%d.", what, ret);
        return -1;
    }
    return 0;
}

}  // namespace

// Fills the header before it checks the sizes, so after -1 the record may be partly written and
// must not be sent. A text that does not fit its field fails the whole record instead of being cut
// short.
int32_t TransChunkToTlv(ProfileFileChunk &chunk, ProfTlv *record)
{
    using namespace analysis::vtvp::common::config;
    if (record == nullptr) {
        return -1;
    }
    record->head = PROF_TLV_HEAD;
    record->version = PROF_TLV_VERSION;
    record->type = PROF_TLV_TYPE;
    record->len = PROF_TLV_VALUE_LEN;
    record->isLastChunk = chunk.isLastChunk ? 1 : 0;
    record->chunkModule = chunk.chunkModule;
    record->chunkSize = chunk.chunkSize;
    record->offset = chunk.offset;
    // The size must also stay within the chunk's own bytes.
    if (chunk.chunkSize > PROF_TLV_CHUNK_LEN || chunk.chunkSize > chunk.chunk.size()) {
        PROF_LOGE("Zdprof memcpy_s chunk failed.");
        return -1;
    }
    std::memcpy(record->chunk, chunk.chunk.data(), chunk.chunkSize);
    if (!CopyField(chunk.fileName, record->fileName, sizeof(record->fileName))) {
        PROF_LOGE("Zdprof strcpy_s fileName failed, ret is %d, fileName is %s.", -1, chunk.fileName.c_str());
        return -1;
    }
    if (!CopyField(chunk.extraInfo, record->extraInfo, sizeof(record->extraInfo))) {
        PROF_LOGE("Zdprof strcpy_s extraInfo failed, ret is %d, extraInfo is %s.", -1, chunk.extraInfo.c_str());
        return -1;
    }
    if (!CopyField(chunk.id, record->id, sizeof(record->id))) {
        PROF_LOGE("Zdprof strcpy_s id failed, ret is %d, id is %s.", -1, chunk.id.c_str());
        return -1;
    }
    return 0;
}

int32_t ZdprofStartRegister(ZdprofCallBack &callbacks, uint32_t devId, int32_t hostPid)
{
    PROF_EVENT("zdprof start register");
    // Stored before the registration, because the driver may call the start handler as soon as it
    // has the table, and that handler reads startFunc from here.
    DevprofDrvZdprof::instance()->callbacks = callbacks;
    const int ret = halProfSampleRegister(devId, ZDPROF_CHANNEL_ID, &g_zdprofOps);
    if (ret != 0) {
        PROF_LOGE("Failed to regist zdprof sample ops, ret = %d.", ret);
        return -1;
    }
    return Devprof::ProfSendEvent(devId, hostPid, ZDPROF_EVENT_GROUP) == 0 ? 0 : -1;
}

// The pointer must be to a ProfileFileChunk, since it is cast without a check. Pieces refused by a
// full ring are only counted here, and ProfStopZdprof logs their total once; other refusals are
// logged one by one.
int32_t ReportZdprofFileChunk(const void *chunk)
{
    if (chunk == nullptr) {
        PROF_LOGE("Report zdprof file chunk interface input invalid data.");
        return -1;
    }
    auto *route = DevprofDrvZdprof::instance();
    auto &ring = route->Ring();
    // Nothing pops while the driver's stop call runs the jobs' last passes, so
    // a full ring is not waited on: the piece is dropped at once and counted.
    const uint32_t ret = ring.TryPush(RING_PUSH_FLAG, *static_cast<const ProfileFileChunk *>(chunk));
    if (ret == analysis::vtvp::common::queue::REPORT_BUFFER_PUSHED) {
        return 0;
    }
    if (ret == analysis::vtvp::common::queue::REPORT_BUFFER_FULL) {
        route->CountRefusedPiece();
        return -1;
    }
    PROF_LOGE("Try push buff failed, buffUsedSize: %lu buffs.", static_cast<unsigned long>(ring.GetUsedSize()));
    return -1;
}

// The refused count is cleared first so that the warning at stop covers this run alone. The ring
// is set up before startFunc runs, because whatever that callback starts may push at once.
int32_t ProfStartZdprof(prof_sample_start_para *)
{
    PROF_EVENT("drv start zdprof");
    auto *route = DevprofDrvZdprof::instance();
    (void)route->TakeRefusedPieces();
    route->Ring().Init(ZDPROF_BUFFER_CAPACITY, ZDPROF_BUFFER_NAME);
    return RunCallback(route->callbacks.startFunc, "start");
}

// Fills the driver's buffer with as many whole records as fit: room for two and a half takes two.
// An empty ring or a null buffer gives report_len 0 and still counts as success.
int32_t ProfSampleZdprof(prof_sample_para *para)
{
    if (para == nullptr) {
        return -1;
    }
    uint32_t written = 0;
    if (para->buff != nullptr) {
        ProfileFileChunk chunk;
        written = PackRecords(static_cast<uint8_t *>(para->buff), para->buff_len / PROF_TLV_SIZE, chunk);
    }
    para->report_len = written;
    PROF_LOGI("drv sample zdprof data, total size:%lu", static_cast<unsigned long>(written));
    return 0;
}

// Empties the ring into the driver in batches sized by the room it reports. Two limits bound the
// loop: noRoomLimit covers one unbroken stretch without room, drainEnd the whole drain however
// often room appears. Timeouts and driver errors still answer 0; -1 means only that the buffer
// could not be allocated.
int32_t ProfReportZdprofData(uint32_t devId, uint32_t channelId)
{
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[ZDPROF_REPORT_BUFFER_SIZE]());
    if (buffer == nullptr) {
        PROF_LOGE("malloc report buffer failed");
        return -1;
    }
    auto &ring = DevprofDrvZdprof::instance()->Ring();
    ProfileFileChunk chunk;
    using Clock = std::chrono::steady_clock;
    const auto noRoomLimit = std::chrono::microseconds(zentra_scaled_us(DRIVER_NO_ROOM_LIMIT_US));
    const uint64_t drainLimitUs = zentra_scaled_us(DRIVER_DRAIN_LIMIT_US);
    const Clock::time_point drainEnd = Clock::now() + std::chrono::microseconds(drainLimitUs);
    bool waitingForRoom = false;
    Clock::time_point noRoomSince{};
    while (ring.GetUsedSize() != 0) {
        if (Clock::now() >= drainEnd) {
            PROF_LOGE("Driver channel %u took too long to make room, drain ended after %llu ms, %zu queued pieces "
                      "dropped",
                      channelId, static_cast<unsigned long long>(drainLimitUs / 1000), ring.GetUsedSize());
            break;
        }
        unsigned int available = 0;
        const int ret = halProfQueryAvailBufLen(devId, channelId, &available);
        if (ret != 0) {
            PROF_LOGE("get driver buffer len failed, device id:%u, channel id:%u, ret:%d", devId, channelId, ret);
            break;
        }
        // The batch must also fit the local buffer; without this cap PackRecords could write past
        // its end.
        if (available > ZDPROF_REPORT_BUFFER_SIZE) {
            available = ZDPROF_REPORT_BUFFER_SIZE;
        }
        // Room for less than one whole record counts as none: with PROF_TLV_SIZE - 1 bytes free,
        // count is 0 and the loop waits.
        const uint32_t count = available / PROF_TLV_SIZE;
        if (count == 0) {
            // The clock starts at the first query without room and keeps running through later
            // ones. Once a batch fits, waitingForRoom is cleared, so the next shortage gets the
            // full limit again.
            if (!waitingForRoom) {
                waitingForRoom = true;
                noRoomSince = Clock::now();
            } else if (Clock::now() - noRoomSince > noRoomLimit) {
                PROF_LOGE("Driver channel %u has had no room since the stop, %zu queued pieces dropped", channelId,
                          ring.GetUsedSize());
                break;
            }
            OsalSleep(DRIVER_BUFFER_WAIT_MS);
            continue;
        }
        waitingForRoom = false;
        const uint32_t bytes = PackRecords(buffer.get(), count, chunk);
        if (bytes == 0) {
            break;
        }
        prof_data_report_para report{buffer.get(), bytes};
        const int reported = halProfSampleDataReport(devId, channelId, 0, &report);
        // These records have already left the ring, so a failed report is logged and the loop goes
        // on with the next batch.
        if (reported != 0) {
            PROF_LOGE("report data failed, ret:%d, data size:%u", reported, bytes);
        } else {
            PROF_LOGI("device id:%u, channel id:%u, report data size:%u", devId, channelId, bytes);
        }
    }
    return 0;
}

int32_t ProfStopZdprof(prof_sample_stop_para *para)
{
    PROF_EVENT("drv stop zdprof");
    auto *route = DevprofDrvZdprof::instance();
    // The order matters: stopFunc runs first so that the last pieces are queued before the drain,
    // the refused count is read afterwards so that it includes those dropped in that phase, and
    // the ring is torn down only after the drain. The result of exitFunc does not change the
    // stop's.
    if (RunCallback(route->callbacks.stopFunc, "stop") != 0) {
        return -1;
    }
    (void)ProfReportZdprofData(para != nullptr ? para->dev_id : 0, ZDPROF_CHANNEL_ID);
    const uint64_t refused = route->TakeRefusedPieces();
    if (refused != 0) {
        PROF_LOGW("Zdprof ring was full, %llu pieces dropped", static_cast<unsigned long long>(refused));
    }
    route->Ring().UnInit();
    (void)RunCallback(route->callbacks.exitFunc, "exit");
    return 0;
}

namespace Devprof {

// Looks up the event group by name, then submits one event to it. The query input is 20 bytes: the
// pid in the first 4, the terminated name in the 16 after them, which limits a name to 15
// characters. A failed query is retried; a failed submit ends the call at once.
int32_t ProfSendEvent(uint32_t devId, int32_t hostPid, const char *groupName)
{
    uint8_t input[sizeof(int32_t) + EVENT_GROUP_NAME_LEN] = {};
    std::memcpy(input, &hostPid, sizeof(hostPid));
    if (groupName == nullptr || strnlen(groupName, EVENT_GROUP_NAME_LEN) >= EVENT_GROUP_NAME_LEN) {
        PROF_LOGE("strcpy failed for drv event grp name");
        return -1;
    }
    std::memcpy(input + sizeof(int32_t), groupName, std::strlen(groupName) + 1);
    uint32_t groupId = 0;
    esched_input_info in{input, sizeof(input)};
    esched_output_info out{&groupId, sizeof(groupId)};
    PROF_LOGI("devId:%u, type:%d, hostPid:%d", devId, static_cast<int>(ESCHED_QUERY_TYPE_LOCAL_GRP_ID), hostPid);
    int ret = 0;
    for (int attempt = 1; attempt <= EVENT_GROUP_QUERY_TRIES; ++attempt) {
        ret = halEschedQueryInfo(devId, ESCHED_QUERY_TYPE_LOCAL_GRP_ID, &in, &out);
        if (ret == 0) {
            break;
        }
        if (attempt == EVENT_GROUP_QUERY_TRIES) {
            PROF_LOGE("query grp id by name '%s' failed, ret:%d", groupName, ret);
            return -1;
        }
        OsalSleep(EVENT_GROUP_RETRY_MS);
    }
    PROF_LOGI("query grp id:%u by name '%s'", groupId, groupName);
    // The assertion compares only the sizes, 2 bytes each, so a new text of the same length must
    // be changed in both places by hand.
    char message[] = "1";
    static_assert(sizeof(message) == sizeof(ROUTE_EVENT_MESSAGE), "route event message");
    event_summary event{};
    event.pid = hostPid;
    event.grp_id = groupId;
    event.event_id = ROUTE_EVENT_ID;
    event.policy = 1;
    event.msg = message;
    event.msg_type = 3;
    ret = halEschedSubmitEvent(devId, &event);
    if (ret != 0) {
        PROF_LOGE("send Event failed, err:%d", ret);
        return -1;
    }
    return 0;
}

}  // namespace Devprof
