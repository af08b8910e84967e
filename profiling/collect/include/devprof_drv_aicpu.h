// The driver road of AI-CPU reporting: additional-information records queue
// in the ring "AicpuBuffer" and the thread "Prof_Reporter" moves them into
// driver sample channel 143 or 144 in batches as large as the driver has room
// for. The driver starts and stops the thread through the sample callbacks
// registered here. The object also keeps the AI-CPU configuration word.
#ifndef DEVPROF_DEVPROF_DRV_AICPU_H
#define DEVPROF_DEVPROF_DRV_AICPU_H

#include <atomic>
#include <cstdint>
#include <mutex>

#include "report_buffer.h"
#include "report_records.h"
#include "singleton.h"
#include "thread.h"
#include "zdprof_aicpu_api.h"

inline constexpr uint32_t AICPU_CHANNEL_ID = 143;
inline constexpr uint32_t CUS_CHANNEL_ID = 144;
inline constexpr char AICPU_EVENT_GROUP[] = "prof_aicpu_grp";
inline constexpr char CUS_EVENT_GROUP[] = "prof_cus_grp";
inline constexpr char AICPU_BUFFER_NAME[] = "AicpuBuffer";
inline constexpr size_t AICPU_BUFFER_CAPACITY = 0x4000;
inline constexpr size_t AICPU_PUSH_RETRY_BOUND = 2048;
inline constexpr char AICPU_REPORTER_THREAD[] = "Prof_Reporter";
inline constexpr uint32_t AICPU_RECORD_SIZE = sizeof(KyprofAdditionalInfo);
// Profiling is on when the word has either bit.
inline constexpr uint64_t AICPU_PROFILING_ON_BITS = 0x10002;
inline constexpr uint64_t AICPU_FEATURE_SWITCH_BIT = 0x1;
// The most the thread hands the driver in one batch.
inline constexpr uint32_t AICPU_MAX_BATCH_BYTES = 0x100000;

class DevprofDrvAicpu : public analysis::vtvp::common::singleton::Singleton<DevprofDrvAicpu>,
                        public analysis::vtvp::common::thread::Thread {
public:
    DevprofDrvAicpu();
    ~DevprofDrvAicpu() override;

    // Sets the ring up when the word switches profiling on; answers whether it does.
    bool CheckProfilingIsOn(uint64_t profConfig);
    void SetProfConfig(uint64_t profConfig);
    bool IsRegister() const { return registered_.load(); }
    bool CheckFeatureIsOn(uint64_t featureMask) const;
    // Channel check, driver registration, start event: 0 or -1.
    int32_t Init(const AicpuStartPara *para);
    int32_t RegisterDrvChannel(uint32_t devId, uint32_t channelId);
    int32_t ReportAdditionalInfo(uint32_t ageFlag, const void *record, uint32_t length);

    // Called by the driver's start and stop callbacks.
    int Start() override;
    int Stop() override;
    void Run(const error_message::Context &context) override;

    analysis::vtvp::common::queue::ReportBuffer<KyprofAdditionalInfo> &Buffer() { return buffer_; }

private:
    // Moves as many records as the driver has room for (and `scratch` holds)
    // in one report; answers the records handed over, or -1 when the driver
    // did not tell its room.
    int64_t ReportBatch(uint8_t *scratch, uint32_t scratchLen);

    std::atomic<bool> quit_{false};
    std::atomic<uint32_t> devId_{0};
    std::atomic<uint32_t> channelId_{0};
    std::atomic<uint64_t> profConfig_{0};
    std::atomic<bool> registered_{false};
    analysis::vtvp::common::queue::ReportBuffer<KyprofAdditionalInfo> buffer_;
    // Serialises the driver's start and stop callbacks.
    std::mutex lifeMtx_;
};

#endif
