// Draining started driver channels while profiling runs. One ChannelPoll per
// process blocks in the driver's poll and hands the reader of each channel
// that has data to a pool (two threads per device, a channel always on the
// same thread); the reader reads into a 4 MiB buffer and gives full buffers
// to the job's uploader. ChannelBuffer keeps spare buffers ready so the read
// path never allocates. The two flushable channels (44, 45) also carry a
// handshake: the driver is told to flush and the caller waits until the
// reader has read what the driver announced.
#ifndef DEVPROF_PROF_CHANNEL_H
#define DEVPROF_PROF_CHANNEL_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ai_drv_prof_api.h"
#include "job_context.h"
#include "perf_count.h"
#include "thread.h"
#include "thread_pool.h"

namespace analysis::vtvp::transport {

using driver::AI_DRV_CHANNEL;

inline constexpr uint32_t MAX_BUFFER_SIZE = 0x400000;
inline constexpr uint32_t UPLOAD_BUFFER_SIZE = 0x200000;
inline constexpr uint64_t MAX_READ_LEN = 0x2000000;
inline constexpr uint32_t MAX_SCHEDULING_TIME = 3;
inline constexpr int CHANNEL_POLL_ENTRIES = 6;
inline constexpr int CHANNEL_POLL_TIMEOUT_S = 1;
inline constexpr size_t CHANNEL_BUFFER_STOCK = 9;
inline constexpr uint32_t CHANNEL_POOL_MIN_THREADS = 4;
inline constexpr uint32_t CHANNEL_POOL_MAX_THREADS = 64;
inline constexpr AI_DRV_CHANNEL FLUSH_CHANNEL_FIRST = 44;
inline constexpr AI_DRV_CHANNEL FLUSH_CHANNEL_SECOND = 45;
// Longest wait of a flush handshake for the reader, before the sleep seam's
// scale; a channel the driver stops reporting must not hang the caller.
inline constexpr uint64_t FLUSH_WAIT_LIMIT_US = 10ULL * 1000 * 1000;

// A reader's buffer: a block of MAX_BUFFER_SIZE bytes, handed to an upload
// chunk by exchange.
using ChannelBlock = std::string;

// The stock of prepared buffers (thread "VIRU_ChanBuffer").
class ChannelBuffer : public common::thread::Thread {
public:
    ChannelBuffer() = default;
    ~ChannelBuffer() override;

    int Start() override;
    int Stop() override;
    void Run(const error_message::Context &context) override;
    // Exchanges `buffer` for the oldest prepared block; false when none is ready.
    bool SwapChannelBuffer(ChannelBlock &buffer);

    using Thread::StopNoWait;

private:
    std::mutex queueMtx_;  // guards queue_ and both counts
    std::deque<ChannelBlock> queue_;
    std::atomic<bool> bufferStarted_{false};
    uint32_t prepareCount_ = 0;
    uint32_t popCount_ = 0;
};

// One started (device, channel): a pool task that reads the channel.
class ChannelReader : public common::thread::Task {
public:
    ChannelReader(int devId, AI_DRV_CHANNEL channel, const std::string &relativeFilePath,
                  std::shared_ptr<message::JobContext> jobCtx);
    ~ChannelReader() override = default;

    int Init();
    // Statistics and the last upload; 0.
    int Uinit();
    void SetChannelStopped();
    void RegisterBufferThread(std::shared_ptr<ChannelBuffer> buffer);
    // True once MAX_SCHEDULING_TIME runs are pending.
    bool GetSchedulingStatus() const;
    void SetSchedulingStatus(bool dispatched);

    int Execute() override;
    uint32_t HashId() override { return hashId_; }

    void FlushBuffToUpload();
    // The flush handshake (channels 44 and 45); returns once the reader has
    // read what the driver announced, or at once for other channels.
    void FlushDrvBuff();

    int DevId() const { return devId_; }
    AI_DRV_CHANNEL Channel() const { return channel_; }

private:
    // Called with the reader mutex held.
    void UploadData();
    // After each read, under the flush mutex.
    void CheckIfSendFlush(int64_t readResult);
    // Under the flush mutex.
    void SendFlushFinished();
    std::string JobId() const;

    const int devId_;
    const AI_DRV_CHANNEL channel_;
    const std::string relativeFilePath_;
    uint32_t bufferSize_ = MAX_BUFFER_SIZE;
    // Upload thresholds: a full buffer, and what an empty read uploads. Both
    // follow a configured buffer smaller than the default, so a small buffer
    // still drains.
    uint32_t fullThreshold_ = MAX_BUFFER_SIZE;
    uint32_t emptyReadThreshold_ = UPLOAD_BUFFER_SIZE;
    const std::shared_ptr<message::JobContext> jobCtx_;

    std::mutex readerMtx_;  // a whole run, every upload, and the fields below
    uint32_t usedSize_ = 0;
    ChannelBlock buffer_;
    int64_t totalSizeChannel_ = 0;
    uint64_t lastReadTime_ = 0;
    int64_t channelReadCnt_ = 0;
    uint32_t readExecCnt_ = 0;
    uint64_t uploadDataMaxDuration_ = 0;
    std::shared_ptr<Analysis::Vtvp::Common::Statistics::PerfCount> speed_;
    std::shared_ptr<Analysis::Vtvp::Common::Statistics::PerfCount> speedAll_;
    std::shared_ptr<ChannelBuffer> bufferThread_;

    uint32_t hashId_ = 0;
    std::atomic<bool> isStopped_{false};
    std::atomic<bool> isRunning_{false};
    std::atomic<uint32_t> pendingDispatches_{0};
    std::atomic<uint32_t> dispatchInCnt_{0};
    std::atomic<uint32_t> dispatchOutCnt_{0};

    std::mutex flushMtx_;  // each driver read and the handshake fields
    std::condition_variable flushCond_;
    bool isFlushing_ = false;
    uint32_t flushExpected_ = 0;
    uint32_t flushReceived_ = 0;
};

// The process's poller (thread "VIRU_ChanPoll") and its registry of readers.
class ChannelPoll : public common::thread::Thread {
public:
    ChannelPoll() = default;
    ~ChannelPoll() override;

    int Start() override;
    int Stop() override;
    void Run(const error_message::Context &context) override;

    int AddReader(uint32_t devId, uint32_t channel, std::shared_ptr<ChannelReader> reader);
    int RemoveReader(uint32_t devId, uint32_t channel);
    std::shared_ptr<ChannelReader> GetReader(uint32_t devId, uint32_t channel);
    std::vector<std::shared_ptr<ChannelReader>> GetAllReaders();
    int DispatchChannel(uint32_t devId, uint32_t channel);
    void DispatchReader(const std::shared_ptr<ChannelReader> &reader);
    void FlushDrvBuff();

    using Thread::StopNoWait;

private:
    // Start and Stop run under it, so they never overlap.
    std::mutex lifeMtx_;
    // Set by Start before the poll thread runs, read by the poll thread;
    // cleared by Stop after the thread has been joined.
    std::shared_ptr<common::thread::ThreadPool> threadPool_;
    std::shared_ptr<ChannelBuffer> channelBuffer_;  // guarded by readersMtx_
    std::mutex readersMtx_;                         // guards readers_
    std::map<uint32_t, std::map<uint32_t, std::shared_ptr<ChannelReader>>> readers_;
    std::atomic<bool> pollStarted_{false};
    // Written by the poll thread only; read by Stop after it has been joined.
    uint32_t pollCount_ = 0;
    uint32_t sleepCount_ = 0;
    uint32_t dispatchCount_ = 0;
    uint32_t dispatchChannelCount_ = 0;
};

}  // namespace analysis::vtvp::transport

#endif
