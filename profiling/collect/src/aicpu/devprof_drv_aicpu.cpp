/*
 * Carries fixed-size AI-CPU records from a ring to a driver sample channel. Callers push records
 * into the ring, and one reporter thread takes them out in batches no larger than the room the
 * driver says it has. The ring is initialised by the profiling check, and the driver starts and
 * stops the thread through the registered callback table. On stop the quit flag goes up first; the
 * thread then drains the ring before it ends, unless the driver stops answering or stays without
 * room too long.
 */
#include "devprof_drv_aicpu.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "prof_log.h"
#include "prof_osal.h"
#include "seam/sleep.h"
#include "utils.h"
#include "zdprof_drv_route.h"
#include "zentra_hal_prof.h"

using analysis::vtvp::common::queue::REPORT_BUFFER_PUSHED;

namespace {

constexpr uint32_t EMPTY_WAIT_MS = 5;
constexpr uint32_t NO_ROOM_WAIT_MS = 1;
// After a stop, how long the thread waits for a driver without room before
// it leaves the rest queued, so that the driver's stop call returns.
constexpr unsigned long long STOP_ROOM_WAIT_US = 1000000;

int ProfStartAicpu(prof_sample_start_para *)
{
    PROF_EVENT("drv start aicpu");
    return DevprofDrvAicpu::instance()->Start();
}

// This road pushes its data itself; a pull gets nothing.
int ProfSampleAicpu(prof_sample_para *para)
{
    if (para != nullptr) {
        para->report_len = 0;
    }
    return 0;
}

int ProfStopAicpu(prof_sample_stop_para *)
{
    PROF_EVENT("drv stop aicpu");
    return DevprofDrvAicpu::instance()->Stop();
}

// Handed to the driver by address, so it lives at file scope and outlasts the call that registers
// it.
prof_sample_ops g_aicpuOps = {1, ProfStartAicpu, ProfSampleAicpu, nullptr, ProfStopAicpu};

// The driver's free room on the channel, in bytes; false (logged) when it does not tell.
bool QueryRoom(uint32_t devId, uint32_t channelId, unsigned int &room)
{
    const int ret = halProfQueryAvailBufLen(devId, channelId, &room);
    if (ret != 0) {
        PROF_LOGE("get driver buffer len failed, device id:%u, channel id:%u, ret:%d", devId, channelId, ret);
        return false;
    }
    return true;
}

struct FreeScratch {
    void operator()(uint8_t *p) const
    {
        void *raw = p;
        analysis::vtvp::common::utils::Utils::ProfFree(raw);
    }
};

}  // namespace

DevprofDrvAicpu::DevprofDrvAicpu() : buffer_(KyprofAdditionalInfo{}, AICPU_PUSH_RETRY_BOUND)
{
    SetThreadName(AICPU_REPORTER_THREAD);
}

// The reporter thread is stopped before the ring it reads is released.
DevprofDrvAicpu::~DevprofDrvAicpu()
{
    (void)Stop();
    buffer_.UnInit();
}

// More than a check: a word with one of the profiling bits also initialises the ring, so this has
// to run before records are pushed.
bool DevprofDrvAicpu::CheckProfilingIsOn(uint64_t profConfig)
{
    if (profConfig == 0 || (profConfig & AICPU_PROFILING_ON_BITS) == 0) {
        return false;
    }
    buffer_.Init(AICPU_BUFFER_CAPACITY, AICPU_BUFFER_NAME);
    return true;
}

void DevprofDrvAicpu::SetProfConfig(uint64_t profConfig)
{
    profConfig_.store(profConfig);
    PROF_LOGI("Set profConfig:0x%llx", static_cast<unsigned long long>(profConfig));
}

// With the switch in bit 0, a word of 0x5 and a mask of 0x4 give true, while a word of 0x4 and the
// same mask give false because the switch is clear.
bool DevprofDrvAicpu::CheckFeatureIsOn(uint64_t featureMask) const
{
    const uint64_t config = profConfig_.load();
    return (config & AICPU_FEATURE_SWITCH_BIT) != 0 && (featureMask & config) != 0;
}

int32_t DevprofDrvAicpu::Init(const AicpuStartPara *para)
{
    // Stored before registration, because the driver may call the start callback as soon as the
    // channel is registered, and the thread reads both values when it begins.
    devId_.store(para->devId);
    channelId_.store(para->channelId);
    if (para->channelId != AICPU_CHANNEL_ID && para->channelId != CUS_CHANNEL_ID) {
        PROF_LOGE("Get channel id %u is invalid, expect %d or %d", para->channelId, static_cast<int>(AICPU_CHANNEL_ID),
                  static_cast<int>(CUS_CHANNEL_ID));
        return -1;
    }
    if (RegisterDrvChannel(para->devId, para->channelId) != 0) {
        return -1;
    }
    const char *group = para->channelId == AICPU_CHANNEL_ID ? AICPU_EVENT_GROUP : CUS_EVENT_GROUP;
    if (Devprof::ProfSendEvent(para->devId, static_cast<int32_t>(para->hostPid), group) != 0) {
        return -1;
    }
    return 0;
}

int32_t DevprofDrvAicpu::RegisterDrvChannel(uint32_t devId, uint32_t channelId)
{
    const int ret = halProfSampleRegister(devId, channelId, &g_aicpuOps);
    if (ret != 0) {
        PROF_LOGE("Failed to regist aicpu sample ops, ret = %d.", ret);
        return -1;
    }
    registered_.store(true);
    return 0;
}

int32_t DevprofDrvAicpu::ReportAdditionalInfo(uint32_t ageFlag, const void *record, uint32_t length)
{
    if (length != AICPU_RECORD_SIZE) {
        PROF_LOGE("Report additional info length [%u bytes] is invalid.", length);
        return -1;
    }
    KyprofAdditionalInfo info;
    std::memcpy(&info, record, sizeof(info));
    const uint32_t ret = buffer_.Push(ageFlag, info);
    if (ret != REPORT_BUFFER_PUSHED) {
        PROF_LOGE("Try push buff failed, size: %lu bytes, ret:%d.", static_cast<unsigned long>(length),
                  static_cast<int>(ret));
        return -1;
    }
    return 0;
}

int DevprofDrvAicpu::Start()
{
    std::lock_guard<std::mutex> hold(lifeMtx_);
    // A previous stop leaves the flag set; if it were not cleared before the thread starts, Run
    // would only drain the ring and end.
    quit_.store(false);
    if (Thread::Start() != 0) {
        PROF_LOGE("Failed to start reporter %s thread", AICPU_REPORTER_THREAD);
        return -1;
    }
    return 0;
}

int DevprofDrvAicpu::Stop()
{
    std::lock_guard<std::mutex> hold(lifeMtx_);
    // Raised before Thread::Stop, since Run keeps looping while the flag is clear. Clearing the
    // configuration word makes CheckFeatureIsOn answer false from here on.
    quit_.store(true);
    profConfig_.store(0);
    if (Thread::Stop() != 0) {
        PROF_LOGE("Failed to stop report %s thread", AICPU_REPORTER_THREAD);
    }
    buffer_.Print();
    return 0;
}

// Returns -1 when the driver does not tell its room, 0 when there was no room for a whole record
// or nothing to take, and otherwise the number of records taken from the ring.
int64_t DevprofDrvAicpu::ReportBatch(uint8_t *scratch, uint32_t scratchLen)
{
    const uint32_t devId = devId_.load();
    const uint32_t channelId = channelId_.load();
    unsigned int room = 0;
    if (!QueryRoom(devId, channelId, room)) {
        return -1;
    }
    // Whole records only: with 256-byte records, a room of 1000 bytes and a larger scratch buffer,
    // 1000 / 256 allows 3 records, or 768 bytes.
    const uint32_t most = (room < scratchLen ? room : scratchLen) / AICPU_RECORD_SIZE;
    uint32_t popped = 0;
    KyprofAdditionalInfo record;
    uint32_t ageFlag = 0;  // not used on this road
    while (popped < most && buffer_.TryPop(ageFlag, record)) {
        std::memcpy(scratch + static_cast<size_t>(popped) * AICPU_RECORD_SIZE, &record, AICPU_RECORD_SIZE);
        ++popped;
    }
    if (popped == 0) {
        return 0;
    }
    prof_data_report_para data{scratch, popped * AICPU_RECORD_SIZE};
    const int reported = halProfSampleDataReport(devId, channelId, 0, &data);
    if (reported != 0) {
        PROF_LOGE("report data failed, ret:%d, data size:%u", reported, data.data_len);
    }
    return popped;
}

void DevprofDrvAicpu::Run(const error_message::Context &)
{
    const uint32_t devId = devId_.load();
    const uint32_t channelId = channelId_.load();
    unsigned int firstRoom = 0;
    if (!QueryRoom(devId, channelId, firstRoom)) {
        return;
    }
    // The driver's first answer sizes the scratch buffer; it always holds one
    // record, so a driver that starts with less room still gets batches once
    // it has room, and never more than a bounded size.
    uint32_t scratchLen = firstRoom < AICPU_MAX_BATCH_BYTES ? firstRoom : AICPU_MAX_BATCH_BYTES;
    // Rounded down to whole records, so 1000 bytes become 768; a first answer below one record
    // becomes 0 and is raised to one record next.
    scratchLen -= scratchLen % AICPU_RECORD_SIZE;
    if (scratchLen == 0) {
        scratchLen = AICPU_RECORD_SIZE;
    }
    std::unique_ptr<uint8_t, FreeScratch> scratch(
        static_cast<uint8_t *>(analysis::vtvp::common::utils::Utils::ProfMalloc(scratchLen)));
    if (scratch == nullptr) {
        PROF_LOGE("malloc report buffer failed");
        return;
    }
    using Clock = std::chrono::steady_clock;
    const auto stopWait = std::chrono::microseconds(zentra_scaled_us(STOP_ROOM_WAIT_US));
    Clock::time_point stopWaitSince{};
    bool stopWaitStarted = false;
    // A stop alone does not end the loop: records still queued are sent first.
    while (!quit_.load() || buffer_.GetUsedSize() != 0) {
        if (buffer_.GetUsedSize() == 0) {
            OsalSleep(EMPTY_WAIT_MS);
            continue;
        }
        const int64_t handed = ReportBatch(scratch.get(), scratchLen);
        if (handed < 0) {
            break;
        }
        // Progress restarts the stop wait, so the limit applies to an unbroken stretch without
        // room and not to the whole drain.
        if (handed > 0) {
            stopWaitStarted = false;
            continue;
        }
        if (quit_.load()) {
            if (!stopWaitStarted) {
                stopWaitStarted = true;
                stopWaitSince = Clock::now();
            } else if (Clock::now() - stopWaitSince > stopWait) {
                PROF_LOGE("Driver channel %u has had no room for %zu records since the stop, they stay queued",
                          channelId, buffer_.GetUsedSize());
                break;
            }
        }
        OsalSleep(NO_ROOM_WAIT_MS);
    }
}
