/*
 * Carries pieces of profiling output from a caller's buffer to the transport or to a local file.
 * Send copies the bytes into a File, and DispatchFile counts it as pending, queues it and asks
 * SenderPool for one run of the sender. On the worker, Execute pops a batch, writes each piece and
 * reports the outcome through Lost and Delivered. The counters under emptyMtx_ tie both sides
 * together: producers, flushes and stops read them to decide whether waiting still makes sense.
 * Init has to come before Send; Uninit begins the stop, waits while deliveries go on, and then
 * closes the descriptors.
 */
#include "file_chunk_sender.h"

#include <fcntl.h>

#include <chrono>
#include <exception>
#include <functional>
#include <vector>

#include "boundsafe.h"
#include "message_codec.h"
#include "prof_config.h"
#include "prof_log.h"
#include "prof_osal.h"
#include "profiler.pb.h"
#include "seam/sleep.h"
#include "utils.h"

namespace analysis::vtvp::streamio::client {

using analysis::vtvp::common::utils::Utils;
namespace config = analysis::vtvp::common::config;

namespace {

// Caps one Execute run, so a sender with a long queue gives the worker back to other senders that
// share it.
constexpr int kBatch = 64;
constexpr uint64_t kWaitEmptyUs = 1000000;
// How long a push waits on a full queue before it looks again whether a stop
// has given up: the most a stop's end can lag behind its stall limit.
constexpr auto kPushSlice = std::chrono::milliseconds(100);
// File::IsStreamMode compares mode_ with a literal 0, so this value has to stay 0.
constexpr int32_t kModeStream = 0;
constexpr int32_t kModeFile = 1;
constexpr mmMode_t kFileMode = 0600;
// Local files are opened write-only and created when missing; a file opened
// again after a flush continues at its end instead of overwriting what the
// earlier pieces wrote, and no link is followed.
constexpr int kWriteFlags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC;

// Turns an exception from the allocation or from T's constructor into a null pointer, so callers
// here test for nullptr instead of catching.
template <typename T, typename... Args>
std::shared_ptr<T> MakeShared(Args &&...args)
{
    try {
        return std::make_shared<T>(std::forward<Args>(args)...);
    } catch (const std::exception &e) {
        PROF_LOGE("make shared failed, message: %s", e.what());
        return nullptr;
    }
}

}  // namespace

File::File(std::shared_ptr<ChunkPool> pool, std::shared_ptr<Chunk> chunk, const std::string &jobCtx,
           const std::string &fileName)
    : pool_(std::move(pool)), chunk_(std::move(chunk)), jobCtx_(jobCtx), fileName_(fileName)
{
}

// Covers pieces dropped before delivery, such as one that was refused: their pooled chunk still
// goes back. After Execute has called Uinit this does nothing more.
File::~File()
{
    Uinit();
}

// Only a stream_enabled equal to VIRU_PROF_OFF selects file mode; any other value means stream
// mode. Each mode fills in just what its own delivery reads, so in file mode the tag, module and
// times keep their defaults, and in stream mode the path stays empty.
int File::Init()
{
    jobContext_ = MakeShared<message::JobContext>();
    if (jobContext_ == nullptr) {
        return -1;
    }
    if (!jobContext_->FromString(jobCtx_)) {
        PROF_LOGE("invalid job_ctx_json:%s", jobCtx_.c_str());
        return -1;
    }
    if (jobContext_->stream_enabled == config::VIRU_PROF_OFF) {
        mode_ = kModeFile;
        // With result_dir "/tmp/r", file name "trace" and dev_id "0" this gives
        // "/tmp/r/data/trace.0".
        writeFileName_ = jobContext_->result_dir + "/" + "data" + "/" + fileName_ + "." + jobContext_->dev_id;
        return 0;
    }
    mode_ = kModeStream;
    tag_ = jobContext_->tag;
    module_ = jobContext_->module;
    chunkStartTime_ = jobContext_->chunkStartTime;
    chunkEndTime_ = jobContext_->chunkEndTime;
    chunkDataModule_ = jobContext_->dataModule;
    return 0;
}

// May be called more than once: the first call resets chunk_, so a later one returns early and the
// pool gets the chunk back a single time.
void File::Uinit()
{
    if (chunk_ == nullptr) {
        return;
    }
    // Only a pooled chunk is used again, so only a pooled chunk is wiped.
    if (pool_ != nullptr) {
        // Wiping comes before the release, because a released chunk may be handed to another File.
        chunk_->Clear();
        pool_->Release(chunk_);
    }
    chunk_.reset();
}

Sender::Sender(std::shared_ptr<transport::ITransport> transport, const std::string &name,
               std::shared_ptr<ChunkPool> chunkPool)
    : transport_(std::move(transport)),
      name_(name),
      chunkPool_(std::move(chunkPool)),
      hashId_(static_cast<uint32_t>(std::hash<std::string>{}(name)))
{
}

// Reached with initialised_ still set only when Uninit was not called. Cached pieces are dropped
// here, not queued, since an object being destroyed can no longer give out the shared_ptr to
// itself that DispatchFile needs.
Sender::~Sender()
{
    if (!initialised_.load()) {
        return;
    }
    {
        std::lock_guard<std::mutex> hold(cacheMtx_);
        fileCache_.clear();
    }
    {
        std::lock_guard<std::mutex> hold(fileMutexMapMtx_);
        fileMutexMap_.clear();
    }
    WaitEmpty();
    CloseFileFds();
}

int Sender::Init()
{
    PROF_LOGI("sender Init.");
    fileQueue_ = MakeShared<FileQueue>(config::VIRU_CLN_SENDER_QUEUE_CAPCITY);
    if (fileQueue_ == nullptr) {
        return -1;
    }
    fileQueue_->SetQueueName("Sender");
    {
        std::lock_guard<std::mutex> hold(fdMtx_);
        fdMap_.clear();
    }
    {
        std::lock_guard<std::mutex> hold(cacheMtx_);
        fileCache_.clear();
    }
    {
        std::lock_guard<std::mutex> hold(fileMutexMapMtx_);
        fileMutexMap_.clear();
    }
    {
        std::lock_guard<std::mutex> hold(emptyMtx_);
        stopping_ = false;
    }
    // Set last, once the queue exists: Send, Flush and Uninit do nothing until they see this flag.
    initialised_.store(true);
    PROF_LOGI("sender Init success.");
    return 0;
}

int Sender::Send(const std::string &jobCtx, const DataChunk &chunk)
{
    // A null name is turned away here because SaveFileData builds a std::string from it, which is
    // undefined for a null pointer.
    if (!initialised_.load() || chunk.fileName == nullptr) {
        return -1;
    }
    return SaveFileData(jobCtx, chunk);
}

int Sender::Flush()
{
    if (!initialised_.load()) {
        return 0;
    }
    PROF_LOGD("[%s]sender Flush begin.", name_.c_str());
    const bool empty = Drain();
    PROF_LOGD("[%s]sender Flush end.", name_.c_str());
    return empty ? 0 : -1;
}

// Stops in a fixed order: mark the stop, queue the cached pieces, wait, close the files, then
// clear initialised_. Until that last step Send still accepts pieces, so an owner can go on
// draining. A second call finds the flag cleared and returns 0.
int Sender::Uninit()
{
    if (!initialised_.load()) {
        return 0;
    }
    PROF_LOGI("[%s]sender Uninit begin.", name_.c_str());
    // Has to precede the wait, which measures its deadline from progressAt_; BeginStop sets that
    // unless an earlier call already did.
    BeginStop();
    FlushFileCache();
    // A slow host is waited for as long as it keeps taking pieces; only a
    // stall ends the wait early.
    const bool drained = WaitEmptyWhileProgress();
    CloseFileFds();
    initialised_.store(false);
    uint64_t pending = 0;
    uint64_t pendingBytes = 0;
    uint64_t lost = 0;
    uint64_t lostBytes = 0;
    {
        std::lock_guard<std::mutex> hold(emptyMtx_);
        // Pieces refused once the stop gave up never reached the host either.
        pending = pending_ + refused_;
        pendingBytes = pendingBytes_ + refusedBytes_;
        lost = lost_;
        lostBytes = lostBytes_;
    }
    int ret = 0;
    // Refused pieces are part of pending, so a stop whose queue did run empty still returns -1
    // when some were turned away: 0 queued and 2 refused are logged as 2 chunks.
    if (!drained || pending != 0) {
        PROF_LOGE("[%s]sender stop gave up after %llu ms without a delivery: %llu chunks (%llu bytes) not delivered",
                  name_.c_str(), zentra_scaled_us(STALL_LIMIT_US) / 1000ULL, static_cast<unsigned long long>(pending),
                  static_cast<unsigned long long>(pendingBytes));
        ret = -1;
    }
    if (lost != 0) {
        PROF_LOGE("[%s]sender delivery failed for %llu chunks (%llu bytes)", name_.c_str(),
                  static_cast<unsigned long long>(lost), static_cast<unsigned long long>(lostBytes));
        ret = -1;
    }
    PROF_LOGI("[%s]sender Uninit end.", name_.c_str());
    return ret;
}

bool Sender::Drain()
{
    FlushFileCache();
    const bool empty = WaitEmpty();
    // Closed even when the wait timed out. A piece delivered later finds no descriptor in fdMap_
    // and opens its file again in append mode.
    CloseFileFds();
    return empty;
}

int Sender::SaveFileData(const std::string &jobCtx, const DataChunk &chunk)
{
    const std::string fileName(chunk.fileName);
    // Pieces of one file are saved one at a time, so they queue in order.
    std::shared_ptr<std::mutex> fileMtx = GetMutexByFileName(fileName);
    if (fileMtx == nullptr) {
        return -1;
    }
    // Held until the piece is queued, so while one piece waits for room in the queue, further
    // pieces of the same file wait behind it here.
    std::lock_guard<std::mutex> hold(*fileMtx);
    std::shared_ptr<File> file = InitNewCustomFile(jobCtx, fileName, chunk.bufLen);
    if (file == nullptr) {
        return -1;
    }
    return DoSaveFileData(file, chunk);
}

// Creates the mutex of a file name on first use. It is handed out as a shared_ptr, so a caller
// that holds one keeps it alive when FlushFileCache clears the map.
std::shared_ptr<std::mutex> Sender::GetMutexByFileName(const std::string &fileName)
{
    std::lock_guard<std::mutex> hold(fileMutexMapMtx_);
    auto it = fileMutexMap_.find(fileName);
    if (it != fileMutexMap_.end()) {
        return it->second;
    }
    auto mtx = MakeShared<std::mutex>();
    if (mtx != nullptr) {
        fileMutexMap_[fileName] = mtx;
    }
    return mtx;
}

// Builds a piece whose chunk is sized to bufLen and belongs to no pool. The null pool passed to
// File is what tells File::Uinit to drop the chunk without wiping or releasing it.
std::shared_ptr<File> Sender::InitNewCustomFile(const std::string &jobCtx, const std::string &fileName,
                                                uint32_t bufLen)
{
    auto chunk = MakeShared<Chunk>(bufLen);
    if (chunk == nullptr) {
        return nullptr;
    }
    if (!chunk->Init()) {
        PROF_LOGE("Failed to Init new custom chunk, fileName:%s", fileName.c_str());
        return nullptr;
    }
    auto file = MakeShared<File>(nullptr, chunk, jobCtx, fileName);
    if (file == nullptr) {
        return nullptr;
    }
    if (file->Init() != 0) {
        PROF_LOGE("Failed to Init new custom fileName:%s.", fileName.c_str());
        return nullptr;
    }
    return file;
}

int Sender::DoSaveFileData(const std::shared_ptr<File> &file, const DataChunk &chunk)
{
    std::shared_ptr<Chunk> bytes = file->GetChunk();
    // An end-of-file piece has bufLen 0 and perhaps null data, so nothing is copied, but it is
    // still queued and delivered.
    if (chunk.bufLen != 0) {
        int err = memcpy_s(bytes->GetBuffer(), bytes->GetFreeSize(), chunk.data, chunk.bufLen);
        if (err != 0) {
            PROF_LOGE("chunk[%s] memcpy_s failed, chunkFreeSize:%u, bufLen:%u, err:%u", chunk.fileName,
                      static_cast<uint32_t>(bytes->GetFreeSize()), chunk.bufLen, static_cast<uint32_t>(err));
            return -1;
        }
    }
    // Must come before DispatchFile, which counts the piece by its used size, as the worker does
    // later; both have to see the same number for pendingBytes_ to return to 0.
    bytes->SetUsedSize(chunk.bufLen);
    DispatchFile(file);
    return 0;
}

// Accepts a null file and ignores it, which InitNewFile relies on when the cache is empty.
void Sender::DispatchFile(const std::shared_ptr<File> &file)
{
    if (file == nullptr || fileQueue_ == nullptr) {
        return;
    }
    const std::shared_ptr<Chunk> bytes = file->GetChunk();
    const uint64_t size = bytes != nullptr ? bytes->GetUsedSize() : 0;
    {
        // Counted before the push, because the worker may deliver the piece at once. Counted
        // afterwards, Delivered would find pending_ at 0 and leave it there, and the late
        // increment would then leave it at 1 with nothing queued.
        std::lock_guard<std::mutex> hold(emptyMtx_);
        ++pending_;
        pendingBytes_ += size;
    }
    const auto queued = Enqueue(file);
    if (queued == FileQueue::Timed::TIMED_OUT) {
        Refused(size);
        return;
    }
    if (queued == FileQueue::Timed::QUIT) {
        Delivered(1, size);
        Lost(1, size);
        return;
    }
    // The task queue needs a share of this sender, so it has to be owned by a shared_ptr. Going
    // through weak_from_this gives null where shared_from_this would throw.
    std::shared_ptr<Sender> self = weak_from_this().lock();
    if (self == nullptr) {
        PROF_LOGE("DispatchFile error, because shared_from_this return nullptr.");
        return;
    }
    (void)SenderPool::instance()->Dispatch(self);
}

Sender::FileQueue::Timed Sender::Enqueue(const std::shared_ptr<File> &file)
{
    using Timed = FileQueue::Timed;
    for (;;) {
        // Once the stop has given up, a piece gets the room there is now
        // and no wait.
        const bool gaveUp = StopGaveUp();
        const auto until = gaveUp ? std::chrono::steady_clock::time_point::min()
                                  : std::chrono::steady_clock::now() + kPushSlice;
        // A deadline in the past makes this a single try. Otherwise a timeout just starts the next
        // round, which checks the stop again.
        const Timed queued = fileQueue_->PushUntil(file, until);
        if (queued != Timed::TIMED_OUT || gaveUp) {
            return queued;
        }
    }
}

void Sender::BeginStop()
{
    std::lock_guard<std::mutex> hold(emptyMtx_);
    if (!stopping_) {
        stopping_ = true;
        progressAt_ = std::chrono::steady_clock::now();
    }
}

// Once a stop has given up, the answer stays true while handed_ equals stalledAt_. A stall seen at
// 40 hand-offs stores 40; the 41st makes the two differ and also renews progressAt_, so producers
// may wait again.
bool Sender::StopGaveUp()
{
    std::lock_guard<std::mutex> hold(emptyMtx_);
    if (!stopping_) {
        return false;
    }
    if (handed_ == stalledAt_) {
        return true;
    }
    if (std::chrono::steady_clock::now() - progressAt_ < std::chrono::microseconds(zentra_scaled_us(STALL_LIMIT_US))) {
        return false;
    }
    stalledAt_ = handed_;
    return true;
}

// Undoes the count made in DispatchFile. It leaves handed_ alone, because a refusal is not
// progress and would otherwise make a stalled stop look alive.
void Sender::Refused(uint64_t bytes)
{
    std::lock_guard<std::mutex> hold(emptyMtx_);
    pending_ = pending_ != 0 ? pending_ - 1 : 0;
    pendingBytes_ = pendingBytes_ >= bytes ? pendingBytes_ - bytes : 0;
    ++refused_;
    refusedBytes_ += bytes;
}

// Called for failed deliveries too: it records that a piece left the queue, while Lost records
// that it did not arrive. The subtractions stop at 0, so the unsigned counters cannot wrap.
void Sender::Delivered(uint64_t count, uint64_t bytes)
{
    std::lock_guard<std::mutex> hold(emptyMtx_);
    pending_ = pending_ >= count ? pending_ - count : 0;
    pendingBytes_ = pendingBytes_ >= bytes ? pendingBytes_ - bytes : 0;
    handed_ += count;
    if (stopping_) {
        progressAt_ = std::chrono::steady_clock::now();
    }
    // A stop waits on every hand-off, not only the last: each one is progress.
    emptyCond_.notify_all();
}

void Sender::Lost(uint64_t count, uint64_t bytes)
{
    std::lock_guard<std::mutex> hold(emptyMtx_);
    lost_ += count;
    lostBytes_ += bytes;
}

// Runs on a pool worker. DispatchFile asks for one run per piece but a run takes up to kBatch of
// them, so with 3 pieces queued the first run may take all 3 and the other two find nothing and
// return -1.
int Sender::Execute()
{
    std::vector<std::shared_ptr<File>> batch;
    batch.reserve(kBatch);
    if (fileQueue_ == nullptr || !fileQueue_->TryBatchPop(kBatch, batch)) {
        return -1;
    }
    for (auto &file : batch) {
        const std::shared_ptr<Chunk> bytes = file->GetChunk();
        // Read before Uinit, which wipes a pooled chunk.
        const uint64_t size = bytes != nullptr ? bytes->GetUsedSize() : 0;
        const bool ok = file->IsStreamMode() ? ExecuteStreamMode(*file) : ExecuteFileMode(*file);
        file->Uinit();
        // Recorded before Delivered, since Delivered can wake a stop that reads lost_ as soon as
        // pending_ reaches 0.
        if (!ok) {
            Lost(1, size);
        }
        Delivered(1, size);
    }
    PROF_LOGD("[Sender::Execute] Execute success, count:%lu", static_cast<unsigned long>(batch.size()));
    return 0;
}

// Wraps the piece in one request and writes it as a single frame. The raw job context travels in
// the header, so it is sent as the caller gave it.
bool Sender::ExecuteStreamMode(const File &file)
{
    auto req = MakeShared<analysis::vtvp::proto::FileChunkReq>();
    if (req == nullptr) {
        return false;
    }
    const std::shared_ptr<Chunk> bytes = file.GetChunk();
    const uint64_t size = bytes != nullptr ? bytes->GetUsedSize() : 0;
    req->mutable_hdr()->set_job_ctx(file.GetJobCtx());
    req->set_filename(file.GetModule());
    req->set_offset(-1);
    req->set_chunksizeinbytes(static_cast<int32_t>(size));
    req->set_datamodule(file.GetChunkDataModule());
    req->set_needack(false);
    // An empty piece is the end marker: it carries the last-chunk flag but no bytes, tag or times.
    if (size == 0) {
        req->set_islastchunk(true);
    } else {
        req->set_islastchunk(false);
        req->set_chunk(bytes->GetBuffer(), size);
        req->set_tag(file.GetTag());
        req->set_chunkstarttime(file.GetChunkStartTime());
        req->set_chunkendtime(file.GetChunkEndTime());
    }
    std::shared_ptr<std::string> frame = message::EncodeMessageShared(req);
    if (frame == nullptr) {
        PROF_LOGE("[Sender::ExecuteStreamMode] Failed to encode data, fileName: %s", file.GetFileName().c_str());
        return false;
    }
    PROF_LOGD("[Sender::ExecuteStreamMode] fileName = %s", file.GetFileName().c_str());
    const int frameLen = static_cast<int>(frame->size());
    const int sent = SendData(frame->data(), frameLen);
    // A partial write, an error code below zero and the 0 that SendData returns without a
    // transport all end here and count the piece as lost; it is not sent again.
    if (sent < frameLen) {
        PROF_LOGE("[%s] send data size = %u", name_.c_str(), static_cast<uint32_t>(sent));
        return false;
    }
    return true;
}

int Sender::SendData(const void *data, int len)
{
    if (data == nullptr || len <= 0 || transport_ == nullptr) {
        return 0;
    }
    const int sent = transport_->SendBuffer(data, len);
    if (sent == len) {
        PROF_LOGD("[%s]sended data %d", name_.c_str(), sent);
    } else {
        PROF_LOGE("Failed to SendData, data_len=%d, sent len=%d", len, sent);
    }
    return sent;
}

// Keeps one open descriptor per path in fdMap_, so consecutive pieces of a file share it until
// CloseFileFds. A failed open is not stored, so the next piece for that path tries again.
bool Sender::ExecuteFileMode(const File &file)
{
    const std::string &path = file.GetWriteFileName();
    std::lock_guard<std::mutex> hold(fdMtx_);
    int fd = -1;
    auto it = fdMap_.find(path);
    if (it != fdMap_.end()) {
        fd = it->second;
    } else {
        fd = OpenWriteFile(path);
        if (fd >= 0) {
            fdMap_[path] = fd;
            PROF_LOGI("%s is not exist, create file:%d", path.c_str(), fd);
        }
    }
    if (fd < 0) {
        PROF_LOGE("create %s failed fd[%d].", path.c_str(), fd);
        return false;
    }
    const std::shared_ptr<Chunk> bytes = file.GetChunk();
    const uint64_t size = bytes != nullptr ? bytes->GetUsedSize() : 0;
    // Tested after the open, so an empty piece still creates its file.
    if (size == 0) {
        return true;
    }
    const ssize_t written = OsalWrite(fd, bytes->GetBuffer(), static_cast<uint32_t>(size));
    // A short write counts the whole piece as lost, though the bytes already written stay in the
    // file.
    if (written != static_cast<ssize_t>(size)) {
        PROF_LOGE("write[%d] fileName = %s data size = %u, written size = %d", fd, path.c_str(),
                  static_cast<uint32_t>(size), static_cast<int>(written));
        return false;
    }
    return true;
}

int Sender::OpenWriteFile(const std::string &path)
{
    const size_t slash = path.rfind('/');
    // For "/tmp/r/data/trace.0" this is "/tmp/r/data". A bare name, or a file directly under the
    // root, gives an empty string and no directory is created.
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash);
    if (!dir.empty() && Utils::CreateDir(dir) != 0) {
        PROF_LOGE("Failed to create dir %s", Utils::BaseName(dir).c_str());
        Utils::PrintSysErrorMsg();
        return -1;
    }
    const int fd = OsalOpen(path.c_str(), kWriteFlags, kFileMode);
    if (fd < 0) {
        PROF_LOGE("open file %s failed.", path.c_str());
        return -1;
    }
    PROF_LOGI("open file %s success(fd=%d)", path.c_str(), fd);
    return fd;
}

// Waits at most kWaitEmptyUs, scaled, for pending_ to reach 0, whether or not pieces are moving;
// the wait of a stop is WaitEmptyWhileProgress.
bool Sender::WaitEmpty()
{
    std::unique_lock<std::mutex> hold(emptyMtx_);
    // A stop that gave up is not held up again by each flush.
    if (pending_ != 0 && stopping_ && handed_ == stalledAt_) {
        return false;
    }
    return emptyCond_.wait_for(hold, std::chrono::microseconds(zentra_scaled_us(kWaitEmptyUs)),
                               [this] { return pending_ == 0; });
}

// Needs BeginStop to have run, since the deadline is progressAt_ plus the stall limit.
bool Sender::WaitEmptyWhileProgress()
{
    std::unique_lock<std::mutex> hold(emptyMtx_);
    // A wait that already gave up is not repeated while nothing has moved.
    if (pending_ != 0 && handed_ == stalledAt_) {
        return false;
    }
    // The stall is counted from the stop's beginning or its last delivery,
    // not from this wait: time the stop spent draining counts.
    const auto stall = std::chrono::microseconds(zentra_scaled_us(STALL_LIMIT_US));
    while (pending_ != 0) {
        const uint64_t seen = handed_;
        // Each hand-off ends this wait and the loop starts another from the renewed progressAt_.
        // With a limit of 10 s, a delivery at second 4 moves the deadline to second 14.
        if (!emptyCond_.wait_until(hold, progressAt_ + stall,
                                   [this, seen] { return pending_ == 0 || handed_ != seen; })) {
            stalledAt_ = handed_;
            return false;
        }
    }
    return true;
}

void Sender::CloseFileFds()
{
    std::lock_guard<std::mutex> hold(fdMtx_);
    for (const auto &[path, fd] : fdMap_) {
        const int ret = OsalClose(fd);
        if (ret != 0) {
            PROF_LOGE("Failed to OsalClose ret:%d fd:%d", ret, fd);
        }
    }
    fdMap_.clear();
}

// Queues the cached pieces in order of their names. cacheMtx_ stays held meanwhile, so when the
// queue is full, other users of the cache wait as well.
void Sender::FlushFileCache()
{
    {
        std::lock_guard<std::mutex> hold(cacheMtx_);
        for (const auto &[name, file] : fileCache_) {
            const std::shared_ptr<Chunk> bytes = file->GetChunk();
            PROF_LOGD("FlushFileCache file:%s size:%u", name.c_str(),
                      static_cast<uint32_t>(bytes != nullptr ? bytes->GetUsedSize() : 0));
            DispatchFile(file);
        }
        fileCache_.clear();
    }
    std::lock_guard<std::mutex> hold(fileMutexMapMtx_);
    fileMutexMap_.clear();
}

// Takes a chunk from the pool for a new piece; the caller fills it and puts the File into the
// cache.
std::shared_ptr<File> Sender::InitNewFile(const std::string &jobCtx, const std::string &fileName)
{
    if (chunkPool_ == nullptr) {
        return nullptr;
    }
    std::shared_ptr<Chunk> chunk = chunkPool_->TryAlloc();
    if (chunk == nullptr) {
        PROF_LOGE("[Sender::InitNewFile] TryAlloc failed, fileName:%s.", fileName.c_str());
        // With no chunk free, the cached piece whose name sorts first is queued, so that its chunk
        // returns to the pool once it is delivered.
        DispatchFile(GetFirstFileFromCache());
        chunk = chunkPool_->Alloc();
        if (chunk == nullptr) {
            return nullptr;
        }
    }
    auto file = MakeShared<File>(chunkPool_, chunk, jobCtx, fileName);
    if (file == nullptr || file->Init() != 0) {
        if (file != nullptr) {
            PROF_LOGE("Failed to Init new fileName:%s.", fileName.c_str());
        }
        PROF_LOGE("release chunk %s.", fileName.c_str());
        // Without a File nobody else would return the chunk. When only Init failed, the File's
        // destructor does it, and a release here would be a second one.
        if (file == nullptr) {
            chunkPool_->Release(chunk);
        }
        return nullptr;  // a File gives its chunk back as it goes
    }
    return file;
}

// A piece already cached under this name is replaced and destroyed undelivered; taking it out with
// GetFileFromCache first keeps it.
void Sender::AddFileIntoCache(const std::string &fileName, std::shared_ptr<File> file)
{
    if (file == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> hold(cacheMtx_);
    fileCache_[fileName] = std::move(file);
}

// Moves the piece out of the cache, so a flush no longer sees it until the caller adds it again.
std::shared_ptr<File> Sender::GetFileFromCache(const std::string &fileName)
{
    std::lock_guard<std::mutex> hold(cacheMtx_);
    auto it = fileCache_.find(fileName);
    if (it == fileCache_.end()) {
        return nullptr;
    }
    std::shared_ptr<File> file = std::move(it->second);
    fileCache_.erase(it);
    return file;
}

std::shared_ptr<File> Sender::GetFirstFileFromCache()
{
    std::lock_guard<std::mutex> hold(cacheMtx_);
    if (fileCache_.empty()) {
        return nullptr;
    }
    std::shared_ptr<File> file = std::move(fileCache_.begin()->second);
    fileCache_.erase(fileCache_.begin());
    return file;
}

SenderPool::~SenderPool()
{
    std::lock_guard<std::mutex> hold(mtx_);
    users_ = 0;
    if (threadPool_ != nullptr) {
        (void)threadPool_->Stop();
        threadPool_.reset();
    }
    initialised_ = false;
}

// Starts the threads for the first user; later users only raise the count. A failed start leaves
// users_ unchanged, so only a successful Init is to be matched by an Uninit.
int SenderPool::Init()
{
    std::lock_guard<std::mutex> hold(mtx_);
    if (!initialised_) {
        PROF_LOGI("createing sender pool");
        auto pool = MakeShared<common::thread::ThreadPool>(common::thread::ID_MOD,
                                                           config::VIRU_CLN_SENDER_POOL_THREAD_NUM);
        if (pool == nullptr) {
            return -1;
        }
        pool->SetThreadPoolNamePrefix(config::VIRU_SENDER_POOL_NAME_PREFIX);
        pool->SetThreadPoolQueueSize(config::SENDERPOOL_THREAD_QUEUE_SIZE);
        const int ret = pool->Start();
        if (ret != 0) {
            PROF_LOGE("Failed to start sender pool, ret=%d", ret);
            return ret;
        }
        threadPool_ = std::move(pool);
        initialised_ = true;
    }
    ++users_;
    return 0;
}

// With two modules running, the first Uninit lowers users_ from 2 to 1 and returns; the second
// reaches 0 and stops the threads.
void SenderPool::Uninit()
{
    std::lock_guard<std::mutex> hold(mtx_);
    if (users_ > 0) {
        --users_;
    }
    if (users_ > 0) {
        return;
    }
    if (threadPool_ != nullptr) {
        (void)threadPool_->Stop();
        threadPool_.reset();
    }
    initialised_ = false;
}

int SenderPool::Dispatch(std::shared_ptr<Sender> sender)
{
    // Held across the hand-over, so the pool cannot be stopped between the check and the dispatch.
    std::lock_guard<std::mutex> hold(mtx_);
    if (!initialised_ || threadPool_ == nullptr) {
        return -1;
    }
    (void)threadPool_->Dispatch(std::move(sender));
    return 0;
}

}  // namespace analysis::vtvp::streamio::client
