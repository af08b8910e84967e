/*
 * Moves profiling data from driver channels to the uploader. A poll thread asks the driver which
 * channels have data and queues the matching ChannelReader on a thread pool; its Execute reads
 * into a buffer of its own, and UploadData passes the filled part to UploaderMgr. A ChannelBuffer
 * thread keeps spare blocks ready, so that a reader can swap buffers instead of allocating. Locks
 * nest in the order readersMtx_, readerMtx_, flushMtx_, and lifeMtx_ comes before readersMtx_. A
 * reader needs Init before Execute reads anything; RemoveReader stops it and uploads what is left.
 */
#include "prof_channel.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <utility>

#include "ai_drv_dev_api.h"
#include "json_parser.h"
#include "prof_config.h"
#include "prof_log.h"
#include "seam/sleep.h"
#include "uploader.h"
#include "utils.h"

namespace analysis::vtvp::transport {

namespace {

using Analysis::Vtvp::Common::Statistics::PerfCount;
using Analysis::Vtvp::KyprofErrMgr::KyprofErrorManager;
using common::utils::Utils;
using Kyprofiler::Parser::JsonParser;

constexpr int32_t CHANNEL_CHUNK_MODULE = 3;
constexpr int64_t APPEND_OFFSET = -1;
constexpr uint64_t IDLE_SLEEP_US = 1000;
// The largest count that fits in 32 bits. CheckIfSendFlush adds in 64 bits and ends the handshake
// rather than let the received count wrap.
constexpr uint64_t FLUSH_RECEIVED_MAX = 0xFFFFFFFFULL;

bool Flushable(AI_DRV_CHANNEL channel)
{
    return channel == FLUSH_CHANNEL_FIRST || channel == FLUSH_CHANNEL_SECOND;
}

// Two threads per device, held between the pool limits: 3 devices ask for 6. A zero or negative
// device count asks for 0 and so gets the minimum. The doubling is done in 64 bits, so it cannot
// overflow.
uint32_t PoolSize(int devices)
{
    const uint64_t wanted = devices > 0 ? 2ULL * static_cast<uint64_t>(devices) : 0;
    if (wanted < CHANNEL_POOL_MIN_THREADS) {
        return CHANNEL_POOL_MIN_THREADS;
    }
    return wanted > CHANNEL_POOL_MAX_THREADS ? CHANNEL_POOL_MAX_THREADS : static_cast<uint32_t>(wanted);
}

}  // namespace

// ---------------------------------------------------------------- ChannelBuffer

ChannelBuffer::~ChannelBuffer() { (void)ChannelBuffer::Stop(); }

int ChannelBuffer::Start()
{
    if (bufferStarted_.load()) {
        return 0;
    }
    SetThreadName(common::config::VIRU_CHANNEL_BUFFER);
    // Set before the thread starts, because Run tests the flag at once and would leave its loop if
    // it were still false.
    bufferStarted_.store(true);
    (void)Thread::Start();
    return 0;
}

void ChannelBuffer::Run(const error_message::Context &context)
{
    KyprofErrorManager::instance()->SetErrorContext(context);
    while (bufferStarted_.load()) {
        size_t stock = 0;
        {
            std::lock_guard<std::mutex> hold(queueMtx_);
            stock = queue_.size();
        }
        if (stock >= CHANNEL_BUFFER_STOCK) {
            Utils::UsleepInterupt(IDLE_SLEEP_US);
            continue;
        }
        // The block is allocated and filled without queueMtx_, so a reader that wants a spare is
        // not held up. Readers only take blocks away, so the stock measured above cannot have
        // grown by the time this one is added.
        ChannelBlock block;
        try {
            block.assign(MAX_BUFFER_SIZE, '\0');
        } catch (const std::bad_alloc &e) {
            PROF_LOGE("make shared failed, message: %s", e.what());
            Utils::UsleepInterupt(IDLE_SLEEP_US);
            continue;
        }
        std::lock_guard<std::mutex> hold(queueMtx_);
        queue_.push_back(std::move(block));
        ++prepareCount_;
    }
}

bool ChannelBuffer::SwapChannelBuffer(ChannelBlock &buffer)
{
    std::lock_guard<std::mutex> hold(queueMtx_);
    if (queue_.empty()) {
        return false;
    }
    // Swapping hands over the storage without copying; the caller's old block is destroyed with
    // the popped entry.
    buffer.swap(queue_.front());
    queue_.pop_front();
    ++popCount_;
    return true;
}

int ChannelBuffer::Stop()
{
    // The exchange lets one caller do the shutdown. A repeated call, such as the destructor's
    // after an explicit Stop, returns here.
    if (!bufferStarted_.exchange(false)) {
        return 0;
    }
    (void)Thread::Stop();
    std::lock_guard<std::mutex> hold(queueMtx_);
    PROF_EVENT("ChannelBuffer prepare count: %d, pop count: %d", prepareCount_, popCount_);
    prepareCount_ = 0;
    popCount_ = 0;
    queue_.clear();
    return 0;
}

// ---------------------------------------------------------------- ChannelReader

ChannelReader::ChannelReader(int devId, AI_DRV_CHANNEL channel, const std::string &relativeFilePath,
                             std::shared_ptr<message::JobContext> jobCtx)
    : devId_(devId), channel_(channel), relativeFilePath_(relativeFilePath), jobCtx_(std::move(jobCtx)),
      buffer_(MAX_BUFFER_SIZE, '\0')
{
    const uint32_t configured = JsonParser::instance()->GetJsonChannelReportBufferLen(channel);
    if (configured != 0) {
        bufferSize_ = configured < MAX_BUFFER_SIZE ? configured : MAX_BUFFER_SIZE;
    }
    // bufferSize_ limits how much is filled, while buffer_ itself is MAX_BUFFER_SIZE long, as are
    // the replacement blocks. The cap above therefore keeps reads inside the storage.
    fullThreshold_ = bufferSize_;
    // The smaller of half the buffer and UPLOAD_BUFFER_SIZE. When a read brings nothing, Execute
    // uploads only from this fill level on; less than that waits for a later run, a flush or
    // Uinit.
    emptyReadThreshold_ = bufferSize_ / 2 < UPLOAD_BUFFER_SIZE ? bufferSize_ / 2 : UPLOAD_BUFFER_SIZE;
    PROF_LOGI("Channel reader %s, buffer size : %d", relativeFilePath_.c_str(), bufferSize_);
}

std::string ChannelReader::JobId() const { return jobCtx_ != nullptr ? jobCtx_->job_id : std::string(); }

int ChannelReader::Init()
{
    // Not unique: device 1 with channel 5 and device 2 with channel 4 both give 6.
    hashId_ = static_cast<uint32_t>(devId_) + channel_;
    std::shared_ptr<PerfCount> speed;
    std::shared_ptr<PerfCount> speedAll;
    try {
        speed = std::make_shared<PerfCount>(common::config::SPEED_PERFCOUNT_MODULE_NAME);
        speedAll = std::make_shared<PerfCount>(common::config::SPEEDALL_PERFCOUNT_MODULE_NAME);
    } catch (const std::bad_alloc &e) {
        PROF_LOGE("make shared failed, message: %s", e.what());
        return -1;
    }
    // Execute uses both counters without a null test, relying on isRunning_ being set only after
    // they exist. A failed allocation above returns before that, so the flag is not raised.
    std::lock_guard<std::mutex> hold(readerMtx_);
    speed_ = std::move(speed);
    speedAll_ = std::move(speedAll);
    lastReadTime_ = 0;
    channelReadCnt_ = 0;
    isRunning_.store(true);
    return 0;
}

int ChannelReader::Uinit()
{
    {
        // The scope ends before FlushBuffToUpload is called, since that method locks readerMtx_
        // again and std::mutex is not recursive.
        std::lock_guard<std::mutex> hold(readerMtx_);
        const std::string jobId = JobId();
        PROF_EVENT("device id %d, channel: %d, total_size_channel: %lld bytes, file:%s, job_id:%s,"
                   "channelReadCnt:%lld, readExecCnt: %u, dispatchInCnt: %u, dispatchOutCnt: %u, "
                   "uploadDataMaxDuration: %llu.",
                   devId_, channel_, static_cast<long long>(totalSizeChannel_), relativeFilePath_.c_str(),
                   jobId.c_str(), static_cast<long long>(channelReadCnt_), readExecCnt_, dispatchInCnt_.load(),
                   dispatchOutCnt_.load(), static_cast<unsigned long long>(uploadDataMaxDuration_));
        const std::string key =
            "[" + jobId + " : " + std::to_string(devId_) + " : " + std::to_string(channel_) + "]";
        if (speed_ != nullptr) {
            speed_->OutPerfInfo(common::config::SPEED_PERFCOUNT_MODULE_NAME + key);
        }
        if (speedAll_ != nullptr) {
            speedAll_->OutPerfInfo(common::config::SPEEDALL_PERFCOUNT_MODULE_NAME + key);
        }
    }
    // Cleared before the last upload: a run already in progress holds readerMtx_, so the upload
    // waits for it and includes its bytes, and a later run sees the flag and reads nothing.
    isRunning_.store(false);
    try {
        FlushBuffToUpload();
    } catch (...) {
        PROF_LOGE("Upload of the last data failed, devId:%d, channel:%u", devId_, channel_);
    }
    return 0;
}

void ChannelReader::SetChannelStopped()
{
    // The flag is raised before flushMtx_ is taken, and FlushDrvBuff tests it under that mutex
    // before it opens a handshake. So either the flusher sees the flag and does not wait, or this
    // method sees isFlushing_ and wakes it.
    isStopped_.store(true);
    // No read will come to finish an open handshake.
    std::lock_guard<std::mutex> hold(flushMtx_);
    if (isFlushing_) {
        SendFlushFinished();
    }
}

void ChannelReader::RegisterBufferThread(std::shared_ptr<ChannelBuffer> buffer)
{
    std::lock_guard<std::mutex> hold(readerMtx_);
    bufferThread_ = std::move(buffer);
}

bool ChannelReader::GetSchedulingStatus() const { return pendingDispatches_.load() >= MAX_SCHEDULING_TIME; }

// Counts runs that are queued or executing. True adds one; false takes one back, either at the end
// of Execute or when DispatchReader could not queue the run.
void ChannelReader::SetSchedulingStatus(bool dispatched)
{
    if (dispatched) {
        pendingDispatches_.fetch_add(1);
        dispatchInCnt_.fetch_add(1);
        return;
    }
    uint32_t pending = pendingDispatches_.load();
    // The count stops at zero, so an Execute that was not dispatched cannot wrap it. A failed
    // exchange reloads pending and the test repeats; after success pending still holds the old
    // value, so going from 1 to 0 is counted below.
    while (pending > 0 && !pendingDispatches_.compare_exchange_weak(pending, pending - 1)) {
    }
    if (pending > 0) {
        dispatchOutCnt_.fetch_add(1);
    }
}

// Reads until the channel is empty, a read fails, the reader is stopped, the buffer stays full, or
// MAX_READ_LEN bytes have come in, which keeps one busy channel from holding a pool thread.
// readerMtx_ is held throughout, so runs of one reader do not overlap. Each way out of the loop
// reaches the call that gives the pending slot back.
int ChannelReader::Execute()
{
    std::lock_guard<std::mutex> hold(readerMtx_);
    ++readExecCnt_;
    uint64_t runTotal = 0;
    do {
        ++channelReadCnt_;
        if (!isRunning_.load() || isStopped_.load()) {
            break;
        }
        if (usedSize_ >= fullThreshold_) {
            UploadData();
        }
        // Cannot wrap, as no read adds more than the free space. With bufferSize_ 1000 and
        // usedSize_ 400, the driver gets 600 bytes of room starting at offset 400.
        const uint32_t freeSize = bufferSize_ - usedSize_;
        if (freeSize == 0) {
            break;  // the full buffer could not be uploaded; keep it for the next run
        }
        const uint64_t t0 = Utils::GetClockMonotonicRaw();
        int result = 0;
        {
            // Covers both the read and its tally. FlushDrvBuff holds the same mutex from the
            // driver flush until the expected size is stored, so flushed bytes cannot be read
            // before they are being counted.
            std::lock_guard<std::mutex> flushHold(flushMtx_);
            // Never more than freeSize: the driver layer refuses a longer answer.
            result = driver::DrvChannelRead(devId_, channel_, reinterpret_cast<uint8_t *>(buffer_.data()) + usedSize_,
                                            freeSize);
            CheckIfSendFlush(result);
        }
        const uint64_t t1 = Utils::GetClockMonotonicRaw();
        const uint64_t bytes = result > 0 ? static_cast<uint64_t>(result) : 0;
        // speed_ times the driver call alone, while speedAll_ measures from the end of the last
        // read that brought data and so includes the idle time between. A lastReadTime_ of 0 means
        // there was no such read yet.
        speed_->UpdatePerfInfo(t0, t1, bytes);
        if (lastReadTime_ != 0) {
            speedAll_->UpdatePerfInfo(lastReadTime_, t1, bytes);
        }
        if (result <= 0) {
            if (result < 0) {
                PROF_LOGE("read device %d, channel:%d, ret=%d", devId_, channel_, result);
            }
            if (usedSize_ >= emptyReadThreshold_) {
                UploadData();
            }
            break;
        }
        lastReadTime_ = t1;
        runTotal += bytes;
        totalSizeChannel_ += result;
        usedSize_ += static_cast<uint32_t>(result);
    } while (runTotal < MAX_READ_LEN);
    SetSchedulingStatus(false);
    return 0;
}

// Expects readerMtx_ to be held, as Execute and FlushBuffToUpload do. Sends the first usedSize_
// bytes and leaves an empty buffer_ behind.
void ChannelReader::UploadData()
{
    const uint64_t t0 = Utils::GetClockMonotonicRaw();
    if (usedSize_ == 0) {
        return;
    }
    std::shared_ptr<ProfileFileChunk> chunk;
    ChannelBlock fresh;
    // Both allocations come before any member changes, so a failure leaves buffer_ and usedSize_
    // intact. Without a buffer thread, or when its stock is empty, the replacement is allocated
    // here.
    try {
        chunk = std::make_shared<ProfileFileChunk>();
        if (bufferThread_ == nullptr || !bufferThread_->SwapChannelBuffer(fresh)) {
            fresh.assign(MAX_BUFFER_SIZE, '\0');
        }
    } catch (const std::bad_alloc &e) {
        PROF_LOGE("make shared failed, message: %s", e.what());
        return;  // the data stays for a later attempt
    }
    chunk->isLastChunk = false;
    chunk->chunkModule = CHANNEL_CHUNK_MODULE;
    chunk->chunkSize = usedSize_;
    chunk->offset = APPEND_OFFSET;
    chunk->fileName = Utils::PackDotInfo(relativeFilePath_, "null");
    chunk->extraInfo = Utils::PackDotInfo(JobId(), jobCtx_ != nullptr ? jobCtx_->dev_id : std::string());
    chunk->chunk.swap(buffer_);
    // Only the data travels: a shorter string keeps its storage, so no copy.
    chunk->chunk.resize(usedSize_);
    // Puts a block of full length back; Execute writes through data() and needs the whole size,
    // not the trimmed one.
    buffer_.swap(fresh);
    if (UploaderMgr::instance()->UploadData(JobId(), chunk) != 0) {
        PROF_LOGE("Upload data failed, jobId: %s", JobId().c_str());
    }
    // Reset whatever the uploader answered, because the bytes have left with the chunk.
    usedSize_ = 0;
    const uint64_t took = Utils::GetClockMonotonicRaw() - t0;
    if (took > uploadDataMaxDuration_) {
        uploadDataMaxDuration_ = took;
    }
}

void ChannelReader::FlushBuffToUpload()
{
    std::lock_guard<std::mutex> hold(readerMtx_);
    UploadData();
}

// Asks the driver to flush, then waits until Execute, on a pool thread, has read the number of
// bytes the driver reported, and uploads them. Channels other than the two flushable ones return
// at once, and so do a failed flush, an empty one and a stopped reader, without an upload.
void ChannelReader::FlushDrvBuff()
{
    if (!Flushable(channel_)) {
        return;
    }
    {
        std::unique_lock<std::mutex> hold(flushMtx_);
        uint32_t bytes = 0;
        const int ret = driver::DrvProfFlush(static_cast<uint32_t>(devId_), channel_, bytes);
        if (ret != 0) {
            PROF_LOGE("DrvProfFlush failed, deviceId:%d, channelId:%d, ret:%d", devId_, channel_, ret);
            return;
        }
        PROF_LOGI("Flush deviceId:%d, channelId:%d, flushSize:%d", devId_, channel_, bytes);
        if (bytes == 0) {
            PROF_LOGI("No drv data need flush.");
            return;
        }
        if (isStopped_.load()) {
            return;  // nothing will read it any more
        }
        isFlushing_ = true;
        flushExpected_ = bytes;
        flushReceived_ = 0;
        const auto limit = std::chrono::microseconds(zentra_scaled_us(FLUSH_WAIT_LIMIT_US));
        // The wait releases flushMtx_, which lets Execute read meanwhile. The predicate guards
        // against spurious wake-ups.
        if (!flushCond_.wait_for(hold, limit, [this] { return !isFlushing_; })) {
            // Logged before SendFlushFinished, which zeroes both counters.
            PROF_LOGW("Flush of deviceId:%d, channelId:%d ended after %u of %u bytes: the reader did not read "
                      "the rest in time",
                      devId_, channel_, flushReceived_, flushExpected_);
            SendFlushFinished();
        }
    }
    // Runs after flushMtx_ is released. Execute takes readerMtx_ first and flushMtx_ second, so
    // locking them the other way round here could deadlock. A timed-out flush still uploads what
    // did arrive.
    FlushBuffToUpload();
}

// Called with flushMtx_ held, after each read. With 500 bytes expected, reads of 300 and 200 bring
// the tally to 300 and then 500, and the second one wakes the flusher.
void ChannelReader::CheckIfSendFlush(int64_t readResult)
{
    if (!Flushable(channel_) || !isFlushing_) {
        return;
    }
    // A failed read ends the handshake as an empty one does: waiting on would
    // wait for data that the driver does not hand out.
    if (readResult <= 0 || flushReceived_ + static_cast<uint64_t>(readResult) > FLUSH_RECEIVED_MAX) {
        SendFlushFinished();
        return;
    }
    flushReceived_ += static_cast<uint32_t>(readResult);
    if (flushReceived_ >= flushExpected_) {
        SendFlushFinished();
    }
}

// Needs flushMtx_ held, because it changes the state that the waiting predicate reads. It ends a
// handshake on completion, on a read without data, on a stop and on time-out.
void ChannelReader::SendFlushFinished()
{
    isFlushing_ = false;
    flushExpected_ = 0;
    flushReceived_ = 0;
    flushCond_.notify_all();
}

// ---------------------------------------------------------------- ChannelPoll

ChannelPoll::~ChannelPoll() { (void)ChannelPoll::Stop(); }

int ChannelPoll::Start()
{
    std::lock_guard<std::mutex> life(lifeMtx_);
    if (pollStarted_.load()) {
        return 0;
    }
    const int devices = analysis::vtvp::driver::DrvGetDevNum();
    const uint32_t threads = PoolSize(devices);
    PROF_LOGI("ChannelPoll set thread pool num: %u", threads);
    std::shared_ptr<common::thread::ThreadPool> pool;
    std::shared_ptr<ChannelBuffer> buffer;
    // Both objects are built before any member is touched, so a failure leaves the poller stopped
    // and Start can be called again.
    try {
        pool = std::make_shared<common::thread::ThreadPool>(common::thread::ID_MOD, threads);
        buffer = std::make_shared<ChannelBuffer>();
    } catch (const std::bad_alloc &e) {
        PROF_LOGE("make shared failed, message: %s", e.what());
        return -1;
    }
    pool->SetThreadPoolNamePrefix(common::config::VIRU_CHANNEL_POOL_NAME_PREFIX);
    pool->SetThreadPoolQueueSize(common::config::CHANNELPOLL_THREAD_QUEUE_SIZE);
    (void)pool->Start();
    (void)buffer->Start();
    {
        // Published before the poll thread starts, since DispatchReader drops a run when it finds
        // no pool.
        std::lock_guard<std::mutex> hold(readersMtx_);
        threadPool_ = pool;
        channelBuffer_ = buffer;
    }
    SetThreadName(common::config::viruChannelThreadName);
    pollStarted_.store(true);
    (void)Thread::Start();
    return 0;
}

// Shuts down from producer to consumer: the poll thread queues runs on the pool, and those runs
// take blocks from the buffer thread. Readers stay registered; RemoveReader is what uploads their
// remaining bytes.
int ChannelPoll::Stop()
{
    std::lock_guard<std::mutex> life(lifeMtx_);
    if (!pollStarted_.exchange(false)) {
        return 0;
    }
    (void)Thread::Stop();
    std::shared_ptr<common::thread::ThreadPool> pool;
    std::shared_ptr<ChannelBuffer> buffer;
    {
        // The pointers are moved out under the lock but stopped outside it, so reader lookups are
        // not blocked while the threads wind down. A dispatch in between finds no pool and undoes
        // its pending mark.
        std::lock_guard<std::mutex> hold(readersMtx_);
        pool = std::move(threadPool_);
        buffer = std::move(channelBuffer_);
        threadPool_.reset();
        channelBuffer_.reset();
    }
    if (pool != nullptr) {
        (void)pool->Stop();
    }
    if (buffer != nullptr) {
        (void)buffer->Stop();
    }
    PROF_EVENT("ChannelPoll count: %d, Sleep count: %d, Dispatch count: %d, DispatchChannel count: %d", pollCount_,
               sleepCount_, dispatchCount_, dispatchChannelCount_);
    pollCount_ = 0;
    sleepCount_ = 0;
    dispatchCount_ = 0;
    dispatchChannelCount_ = 0;
    return 0;
}

void ChannelPoll::Run(const error_message::Context &context)
{
    KyprofErrorManager::instance()->SetErrorContext(context);
    prof_poll_info entries[CHANNEL_POLL_ENTRIES] = {};
    // A driver that keeps answering an unexpected negative code is logged
    // once per code and polled again after a pause that doubles up to the
    // poll time-out, instead of at full speed.
    int oddCode = 0;
    uint64_t backoffUs = 0;
    while (pollStarted_.load()) {
        const int ret = driver::DrvChannelPoll(entries, CHANNEL_POLL_ENTRIES, CHANNEL_POLL_TIMEOUT_S);
        ++pollCount_;
        if (ret == -1) {
            PROF_LOGE("Failed to poll channel");
            return;
        }
        if (ret < 0 && ret != PROF_STOPPED_ALREADY) {
            if (ret != oddCode) {
                PROF_LOGW("DrvChannelPoll returned %d, polling again after growing pauses until it changes", ret);
                oddCode = ret;
                backoffUs = IDLE_SLEEP_US;
            } else {
                // The first unexpected code pauses 1000 us; the same code again gives 2000, then
                // 4000, up to the poll time-out.
                backoffUs = std::min<uint64_t>(backoffUs * 2, CHANNEL_POLL_TIMEOUT_S * 1000000ULL);
            }
            Utils::UsleepInterupt(backoffUs);
            ++sleepCount_;
            continue;
        }
        // An expected answer ends the series, so the same code later is logged again and starts
        // from the short pause.
        oddCode = 0;
        if (ret == PROF_STOPPED_ALREADY) {
            PROF_LOGD("DrvChannelPoll return PROF_STOPPED_ALREADY");
            if (IsQuit()) {
                PROF_LOGI("Exit poll channel thread.");
                return;
            }
            Utils::UsleepInterupt(IDLE_SLEEP_US);
            ++sleepCount_;
            continue;
        }
        ++dispatchCount_;
        // Bounded by the array as well as by ret, so a larger answer cannot lead past entries. A
        // ret of 0 dispatches nothing.
        for (int i = 0; i < ret && i < CHANNEL_POLL_ENTRIES; ++i) {
            const uint32_t devId = entries[i].device_id;
            const uint32_t channel = entries[i].channel_id;
            PROF_LOGD("DispatchChannel devId: %d, channelID: %d, ret: %d", devId, channel, ret);
            if (JsonParser::instance()->GetJsonChannelReporterSwitch(channel) != 0) {
                (void)DispatchChannel(devId, channel);
                ++dispatchChannelCount_;
            }
        }
    }
}

int ChannelPoll::AddReader(uint32_t devId, uint32_t channel, std::shared_ptr<ChannelReader> reader)
{
    if (reader == nullptr) {
        return -1;
    }
    std::lock_guard<std::mutex> hold(readersMtx_);
    PROF_LOGI("AddReader, devId:%u, channel:%u", devId, channel);
    // This is null while the poller is not started, and Start does not hand the buffer to readers
    // added earlier; those allocate their own replacement blocks in UploadData.
    reader->RegisterBufferThread(channelBuffer_);
    readers_[devId][channel] = std::move(reader);
    return 0;
}

// Removing an unknown pair is not an error and returns 0. A run still queued keeps its own
// reference to the reader and ends without reading, since Uinit cleared isRunning_.
int ChannelPoll::RemoveReader(uint32_t devId, uint32_t channel)
{
    std::lock_guard<std::mutex> hold(readersMtx_);
    PROF_LOGI("RemoveReader, devId:%u, channel:%u", devId, channel);
    auto dev = readers_.find(devId);
    if (dev == readers_.end()) {
        return 0;
    }
    PROF_LOGI("RemoveReader, fid dev, devId:%u", devId);
    auto it = dev->second.find(channel);
    if (it != dev->second.end()) {
        PROF_LOGI("RemoveReader, devId:%u, channel:%u", devId, channel);
        // Stopping comes first, so that a flush in progress is woken before Uinit uploads the
        // rest.
        it->second->SetChannelStopped();
        (void)it->second->Uinit();
        dev->second.erase(it);
    }
    if (dev->second.empty()) {
        readers_.erase(dev);
    }
    return 0;
}

std::shared_ptr<ChannelReader> ChannelPoll::GetReader(uint32_t devId, uint32_t channel)
{
    std::lock_guard<std::mutex> hold(readersMtx_);
    auto dev = readers_.find(devId);
    if (dev == readers_.end()) {
        return nullptr;
    }
    auto it = dev->second.find(channel);
    return it == dev->second.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<ChannelReader>> ChannelPoll::GetAllReaders()
{
    std::lock_guard<std::mutex> hold(readersMtx_);
    std::vector<std::shared_ptr<ChannelReader>> all;
    for (const auto &dev : readers_) {
        for (const auto &entry : dev.second) {
            all.push_back(entry.second);
        }
    }
    return all;
}

int ChannelPoll::DispatchChannel(uint32_t devId, uint32_t channel)
{
    auto reader = GetReader(devId, channel);
    if (reader == nullptr) {
        PROF_LOGW("Failed to find devId:%u, channel:%u", devId, channel);
        return -1;
    }
    DispatchReader(reader);
    return 0;
}

void ChannelPoll::DispatchReader(const std::shared_ptr<ChannelReader> &reader)
{
    if (reader == nullptr || reader->GetSchedulingStatus()) {
        return;
    }
    std::shared_ptr<common::thread::ThreadPool> pool;
    {
        std::lock_guard<std::mutex> hold(readersMtx_);
        pool = threadPool_;
    }
    // Marked before queueing: a pool thread may finish Execute before Dispatch returns, and its
    // decrement would then find zero and be lost, leaving the count one too high.
    reader->SetSchedulingStatus(true);
    // A run that never got queued must not count as pending, or three such
    // failures would keep the reader from ever being dispatched again.
    if (pool == nullptr || pool->Dispatch(reader) != 0) {
        reader->SetSchedulingStatus(false);
    }
}

void ChannelPoll::FlushDrvBuff()
{
    // Works on a copy of the list, so readersMtx_ is free during the waits. Held, it would block
    // GetReader in the poll thread, and the reads that complete the handshake would not be
    // dispatched.
    for (const auto &reader : GetAllReaders()) {
        reader->FlushDrvBuff();
    }
}

}  // namespace analysis::vtvp::transport
