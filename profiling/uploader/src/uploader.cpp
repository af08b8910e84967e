/*
 * Moves chunks from any number of producers to a transport on one thread per uploader. A producer
 * calls UploaderMgr, which finds the uploader by id and pushes onto its queue; Run pops the chunks
 * and Send picks the transport call by chunk module. A result of 0 from the upload calls therefore
 * means queued, not delivered, and transport errors show up only in the log. An uploader needs
 * Init before its thread starts, and Stop before its transport is dropped. The registry lends out
 * shared pointers, so an uploader removed from the map lives on until its last user lets go.
 */
#include "uploader.h"

#include <new>
#include <utility>

#include "error_manager.h"
#include "prof_config.h"
#include "prof_log.h"
#include "utils.h"
#include "seam/sleep.h"

namespace analysis::vtvp::transport {

namespace {
using ChunkPtr = std::shared_ptr<ProfileFileChunk>;
using ChunkQueue = common::queue::BoundQueue<ChunkPtr>;
// In microseconds, so Flush notices an empty queue up to about 0.1 s late.
constexpr uint64_t FLUSH_POLL_US = 100000;
}  // namespace

Uploader::Uploader(std::shared_ptr<ITransport> transport) : transport_(std::move(transport)) {}

// The thread works on this object's queue and transport, so it has to be stopped before the
// members are destroyed.
Uploader::~Uploader()
{
    Uinit();
}

int Uploader::Init(size_t capacity)
{
    try {
        queue_ = std::make_shared<ChunkQueue>(capacity);
    } catch (const std::bad_alloc &e) {
        PROF_LOGE("make shared failed, message: %s", e.what());
        return -1;
    }
    queue_->SetQueueName(common::config::UPLOADER_QUEUE_NAME);
    // Set after the queue exists, because UploadData, Stop, Flush and Run use queue_ without a
    // null check once they see this flag.
    isInited_ = true;
    return 0;
}

int Uploader::Uinit()
{
    if (isInited_) {
        // Stop comes before the reset because Send uses transport_ on the uploader thread. If Stop
        // has already run, this call changes nothing, so an earlier normal stop is not turned into
        // a forced one.
        Stop(true);
        transport_.reset();
        isInited_ = false;
    }
    return 0;
}

int Uploader::UploadData(std::shared_ptr<ProfileFileChunk> chunk)
{
    if (!isInited_) {
        PROF_LOGE("Uploader was not inited.");
        return -1;
    }
    if (chunk == nullptr) {
        PROF_LOGE("[Uploader::UploadData]data is nullptr.");
        return -1;
    }
    if (!queue_->Push(chunk)) {
        PROF_LOGE("[Uploader::UploadData]Push data failed.");
        return -1;
    }
    return 0;
}

int Uploader::UploadData(const void *data, int len)
{
    if (!isInited_) {
        PROF_LOGE("Uploader was not inited.");
        return -1;
    }
    // A negative length would become a huge copy.
    if (data == nullptr || len < 0) {
        PROF_LOGE("[Uploader::UploadData]data is nullptr.");
        return -1;
    }
    ChunkPtr chunk;
    try {
        chunk = std::make_shared<ProfileFileChunk>();
        // The bytes are copied, so the caller may reuse its buffer as soon as this returns. A
        // length of 0 with a valid pointer queues an empty chunk.
        chunk->chunk.assign(static_cast<const char *>(data), static_cast<size_t>(len));
    } catch (const std::bad_alloc &e) {
        PROF_LOGE("make shared failed, message: %s", e.what());
        return -1;
    }
    chunk->chunkSize = static_cast<uint64_t>(len);
    chunk->chunkModule = RAW_BUFFER_CHUNK_MODULE;
    return UploadData(chunk);
}

int Uploader::Stop(bool forceQuit)
{
    std::lock_guard<std::mutex> hold(stopMtx_);
    if (!isInited_ || isStopped_) {
        return 0;
    }
    // Also releases threads waiting in Flush, which stop polling once they see this flag.
    isStopped_ = true;
    // Stored before the queue is told to quit, so the thread already finds the right mode when it
    // wakes up.
    forceQuit_ = forceQuit;
    PROF_LOGI("Stopping uploader, force_quit:%d.", forceQuit ? 1 : 0);
    // Run may be blocked in Pop, so the queue is told to quit before the thread itself is stopped.
    queue_->Quit();
    if (Thread::Stop() != 0) {
        PROF_LOGE("Failed to stop uploader");
    }
    return 0;
}

// An empty queue means only that the chunks have been taken: the last one may still be in Send
// when this returns.
int Uploader::Flush() const
{
    if (!isInited_) {
        return 0;
    }
    // A stopped uploader's queue is never drained again: waiting on it would
    // never end.
    while (queue_->size() != 0 && !isStopped_) {
        common::utils::Utils::UsleepInterupt(FLUSH_POLL_US);
    }
    return 0;
}

void Uploader::Send(const ChunkPtr &chunk)
{
    if (chunk->chunkModule == RAW_BUFFER_CHUNK_MODULE) {
        // The raw route passes only the bytes, so file name, offset and extra info of such a chunk
        // never reach the transport. This overload returns a byte count, while the chunk overload
        // below returns 0 for success.
        const int sent = transport_->SendBuffer(chunk->chunk.data(), static_cast<int>(chunk->chunkSize));
        // Comparing as unsigned catches error results as well as short sends: -1 becomes
        // 4294967295, which no length accepted by the raw UploadData can equal. A failed chunk is
        // logged and not sent again.
        if (static_cast<uint32_t>(sent) != static_cast<uint32_t>(chunk->chunkSize)) {
            PROF_LOGE("Failed to upload data, data_len=%zu bytes, sent len=%d bytes",
                      static_cast<size_t>(chunk->chunkSize), sent);
        }
        return;
    }
    if (transport_->SendBuffer(chunk) != 0) {
        PROF_LOGE("Failed to upload data");
    }
}

void Uploader::Run(const error_message::Context &context)
{
    // Runs on the new thread, before any work, so that the caller's error context is handed over
    // from here.
    Analysis::Vtvp::KyprofErrMgr::KyprofErrorManager::instance()->SetErrorContext(context);
    if (!isInited_) {
        PROF_LOGE("Uploader was not inited.");
        return;
    }
    for (;;) {
        ChunkPtr chunk;
        // Trying without blocking first lets a normal stop drain the queue: the quit flag is
        // looked at only when nothing is left to take.
        if (!queue_->TryPop(chunk)) {
            if (IsQuit()) {
                break;
            }
            (void)queue_->Pop(chunk);
        }
        // The result of Pop is ignored, so the pointer can still be null when the wait ended
        // without a chunk; the loop then goes round and checks for quit.
        if (chunk != nullptr) {
            Send(chunk);
        }
        // Checked after sending, so a forced stop still delivers the chunk already taken and
        // leaves the rest in the queue.
        if (forceQuit_) {
            break;
        }
    }
    PROF_LOGI("queue size remaining: %zu, force_quit:%d", static_cast<size_t>(queue_->size()),
              forceQuit_ ? 1 : 0);
}

UploaderMgr::~UploaderMgr()
{
    PROF_LOGI("Begin to destroy UploaderMgr.");
    if (!uploaderMap_.empty()) {
        zentra_sleep_ms(20);
    }
    Uninit();
    PROF_LOGI("End to destroy UploaderMgr.");
}

int UploaderMgr::Uninit()
{
    std::map<std::string, std::shared_ptr<Uploader>> dropped;
    {
        std::lock_guard<std::mutex> hold(uploaderMapMtx_);
        // Swapping into a local map moves the uploader destructors past the lock. Each of them
        // stops a thread, and other users of the registry would have to wait for that.
        dropped.swap(uploaderMap_);
        devModeJobMap_.clear();
    }
    // Uploaders nobody else holds stop here, outside the lock.
    return 0;
}

// Registers the uploader last, so GetUploader does not hand out one whose queue or thread failed
// to start. On failure the local pointer is the only owner and the uploader is destroyed on
// return.
int UploaderMgr::CreateUploader(const std::string &id, std::shared_ptr<ITransport> transport, size_t capacity)
{
    if (transport == nullptr) {
        PROF_LOGE("Transport is invalid!");
        return -1;
    }
    std::shared_ptr<Uploader> uploader;
    try {
        uploader = std::make_shared<Uploader>(std::move(transport));
    } catch (const std::bad_alloc &e) {
        PROF_LOGE("make shared failed, message: %s", e.what());
        return -1;
    }
    int ret = uploader->Init(capacity);
    if (ret != 0) {
        PROF_LOGE("Failed to init uploader");
        return ret;
    }
    uploader->SetThreadName(std::string(common::config::VIRU_UPLOADER_THREAD_NAME) + "_" + id);
    ret = uploader->Start();
    if (ret != 0) {
        PROF_LOGE("Failed to start uploader thread");
        return ret;
    }
    AddUploader(id, uploader);
    return 0;
}

void UploaderMgr::AddUploader(const std::string &id, std::shared_ptr<Uploader> uploader)
{
    PROF_LOGI("id: %s Entering AddUploader...", id.c_str());
    if (id.empty() || uploader == nullptr) {
        return;
    }
    // Declared before the lock guard on purpose: locals are destroyed in reverse order, so the
    // mutex is released before the old uploader under this id is let go and possibly stopped.
    // DelUploader and DelAllUploader depend on the same order.
    std::shared_ptr<Uploader> replaced;
    std::lock_guard<std::mutex> hold(uploaderMapMtx_);
    replaced = std::exchange(uploaderMap_[id], std::move(uploader));
}

// Callers pass in a null pointer and test it afterwards, since that is the only sign that the id
// is unknown.
void UploaderMgr::GetUploader(const std::string &id, std::shared_ptr<Uploader> &out)
{
    PROF_LOGD("Get id %s uploader...", id.c_str());
    std::lock_guard<std::mutex> hold(uploaderMapMtx_);
    const auto it = uploaderMap_.find(id);
    if (it != uploaderMap_.end()) {
        out = it->second;
    }
}

void UploaderMgr::DelUploader(const std::string &id)
{
    PROF_LOGI("Del id %s uploader...", id.c_str());
    std::shared_ptr<Uploader> removed;
    std::lock_guard<std::mutex> hold(uploaderMapMtx_);
    const auto it = uploaderMap_.find(id);
    if (it != uploaderMap_.end()) {
        removed = std::move(it->second);
        uploaderMap_.erase(it);
    }
}

void UploaderMgr::DelAllUploader()
{
    PROF_LOGI("DelAllUploader");
    std::map<std::string, std::shared_ptr<Uploader>> removed;
    std::lock_guard<std::mutex> hold(uploaderMapMtx_);
    removed.swap(uploaderMap_);
}

int UploaderMgr::UploadData(const std::string &id, const void *data, uint32_t len)
{
    std::shared_ptr<Uploader> uploader;
    // The shared pointer keeps the uploader alive and the registry lock is already released, so a
    // push that blocks on a full queue does not block other ids.
    GetUploader(id, uploader);
    if (uploader == nullptr) {
        PROF_LOGE("Get id[%s] uploader failed, dataLen:%d bytes", id.c_str(), static_cast<int>(len));
        return -1;
    }
    // The uploader takes a signed length; 2147483648 would turn negative in the cast below.
    if (len > static_cast<uint32_t>(INT32_MAX)) {
        PROF_LOGE("[Uploader::UploadData]data is nullptr.");
        return -1;
    }
    return uploader->UploadData(data, static_cast<int>(len));
}

int UploaderMgr::UploadData(const std::string &id, std::shared_ptr<ProfileFileChunk> chunk)
{
    PROF_LOGD("UploadData id[%s] uploader start", id.c_str());
    std::shared_ptr<Uploader> uploader;
    GetUploader(id, uploader);
    if (uploader == nullptr) {
        PROF_LOGE("Get id[%s] uploader failed", id.c_str());
        return -1;
    }
    return uploader->UploadData(std::move(chunk));
}

int UploaderMgr::UploadCtrlFileData(const std::string &id, const std::string &data, const FileDataParams &params,
                                    std::shared_ptr<message::JobContext> jobCtx) const
{
    PROF_LOGI("UploadCtrlFileData id[%s] uploader start", id.c_str());
    if (data.empty()) {
        PROF_LOGE("data is empty");
        return -1;
    }
    if (jobCtx == nullptr) {
        PROF_LOGE("jobCtx is null");
        return -1;
    }
    std::shared_ptr<ProfileFileChunk> chunk;
    try {
        chunk = std::make_shared<ProfileFileChunk>();
        chunk->chunk = data;
        chunk->fileName = params.fileName;
        chunk->extraInfo = common::utils::Utils::PackDotInfo(jobCtx->job_id, jobCtx->dev_id);
    } catch (const std::bad_alloc &e) {
        PROF_LOGE("make shared failed, message: %s", e.what());
        return -1;
    }
    chunk->offset = -1;
    chunk->chunkSize = data.size();
    chunk->isLastChunk = params.isLastChunk;
    // Send reads this value, so a mode equal to RAW_BUFFER_CHUNK_MODULE would send the data as
    // bare bytes without its file name.
    chunk->chunkModule = params.mode;
    // This method is const and UploadData is not, so the call goes through the singleton instance.
    return UploaderMgr::instance()->UploadData(id, chunk);
}

// An empty mode falls back to a fixed word, so device 3 without a mode gives "3_def_mode". Both
// the writer and the reader of the map build their keys here and so agree on them.
std::string UploaderMgr::DevModeKey(int devId, const std::string &mode)
{
    return std::to_string(devId) + "_" + (mode.empty() ? std::string("def_mode") : mode);
}

void UploaderMgr::AddMapByDevIdMode(int devId, const std::string &mode, const std::string &jobId)
{
    const std::string key = DevModeKey(devId, mode);
    PROF_LOGI("devModeKey:%s, jobId:%s Entering UpdateDevModeJobMap...", key.c_str(), jobId.c_str());
    std::lock_guard<std::mutex> hold(uploaderMapMtx_);
    const auto it = devModeJobMap_.find(key);
    if (it != devModeJobMap_.end()) {
        PROF_LOGI("Update devModeJobMap_");
        // The latest job wins: a device and mode pair remembers one job id at a time.
        it->second = jobId;
    } else {
        PROF_LOGI("Add to devModeJobMap_");
        devModeJobMap_.emplace(key, jobId);
    }
}

std::string UploaderMgr::GetJobId(int devId, const std::string &mode)
{
    const std::string key = DevModeKey(devId, mode);
    PROF_LOGI("devModeKey:%s, Entering GetJobId...", key.c_str());
    std::lock_guard<std::mutex> hold(uploaderMapMtx_);
    const auto it = devModeJobMap_.find(key);
    // Returns a copy made under the lock, and an empty string when no job was recorded for the
    // pair.
    return it == devModeJobMap_.end() ? std::string() : it->second;
}

}  // namespace analysis::vtvp::transport
