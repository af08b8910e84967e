// Pieces of profiling output files on their way out: a Sender takes one
// piece at a time with the job context of its file, copies it and queues it;
// a worker of the process-wide SenderPool delivers it later, either as one
// framed FileChunkReq written to the sender's transport (stream mode) or
// into a local file (file mode, when the job context turns streaming off).
// Pieces of one sender are delivered by one worker, in queue order.
#ifndef DEVPROF_FILE_CHUNK_SENDER_H
#define DEVPROF_FILE_CHUNK_SENDER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "bound_queue.h"
#include "chunk_pool.h"
#include "hdc_transport.h"
#include "job_context.h"
#include "singleton.h"
#include "thread_pool.h"

namespace analysis::vtvp::streamio::client {

using analysis::vtvp::common::memory::Chunk;
using analysis::vtvp::common::memory::ChunkPool;

// The caller's description of one piece; read only during Send.
struct DataChunk {
    const char *fileName = nullptr;  // the file the piece belongs to
    const char *data = nullptr;      // may be null when bufLen is 0
    uint32_t bufLen = 0;             // 0: the end of the file
    uint32_t isLastChunk = 0;
    int64_t offset = -1;
};

// One piece in flight: its bytes, its parsed job context and where it goes.
class File {
public:
    File(std::shared_ptr<ChunkPool> pool, std::shared_ptr<Chunk> chunk, const std::string &jobCtx,
         const std::string &fileName);
    virtual ~File();
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    // Parses the job context: 0, or -1 for text that is not a job context.
    int Init();
    // Lets go of the bytes (back to the pool when they came from one).
    void Uinit();

    std::shared_ptr<Chunk> GetChunk() const { return chunk_; }
    const std::string &GetJobCtx() const { return jobCtx_; }
    const std::string &GetFileName() const { return fileName_; }
    const std::string &GetModule() const { return module_; }
    const std::string &GetWriteFileName() const { return writeFileName_; }
    const std::string &GetTag() const { return tag_; }
    uint64_t GetChunkStartTime() const { return chunkStartTime_; }
    uint64_t GetChunkEndTime() const { return chunkEndTime_; }
    int32_t GetChunkDataModule() const { return chunkDataModule_; }
    bool IsStreamMode() const { return mode_ == 0; }

private:
    std::shared_ptr<ChunkPool> pool_;
    std::shared_ptr<Chunk> chunk_;
    std::string jobCtx_;
    std::string fileName_;
    int32_t mode_ = 0;
    std::shared_ptr<message::JobContext> jobContext_;
    std::string writeFileName_;
    std::string tag_;
    std::string module_;
    uint64_t chunkStartTime_ = 0;
    uint64_t chunkEndTime_ = 0;
    int32_t chunkDataModule_ = 0;
};

class Sender : public common::thread::Task, public std::enable_shared_from_this<Sender> {
public:
    Sender(std::shared_ptr<transport::ITransport> transport, const std::string &name,
           std::shared_ptr<ChunkPool> chunkPool);
    ~Sender() override;
    Sender(const Sender &) = delete;
    Sender &operator=(const Sender &) = delete;

    int Init();
    // Copies and queues one piece: 0 queued (not yet delivered), -1 refused.
    int Send(const std::string &jobCtx, const DataChunk &chunk);
    // Gives the worker up to a second to deliver what is queued, then
    // closes the local files: 0 when nothing is left queued, else -1.
    int Flush();
    // A stop begins (its owner's drain may still be sending): from now on a
    // full queue is waited for only while pieces keep leaving. Once
    // STALL_LIMIT_US passed without a delivery the stop has given up: a
    // piece that finds no room is refused at once and counted as not
    // delivered, and flushes no longer wait. Uninit begins the stop itself
    // when nobody did.
    void BeginStop();
    // Waits for the worker as long as it keeps delivering (a stall of
    // STALL_LIMIT_US since the stop began or the last delivery ends the
    // wait), then closes the local files. 0 when every piece since Init
    // reached its transport or file; -1, with the pieces and bytes lost
    // logged, when any was not.
    int Uninit();
    static constexpr uint64_t STALL_LIMIT_US = 10000000;
    // One batch of up to 64 deliveries; -1 when nothing was queued.
    int Execute() override;
    uint32_t HashId() override { return hashId_; }

    // The pooled save path: a piece over a chunk of the sender's pool.
    std::shared_ptr<File> InitNewFile(const std::string &jobCtx, const std::string &fileName);
    void AddFileIntoCache(const std::string &fileName, std::shared_ptr<File> file);
    std::shared_ptr<File> GetFileFromCache(const std::string &fileName);
    std::shared_ptr<File> GetFirstFileFromCache();

private:
    int SaveFileData(const std::string &jobCtx, const DataChunk &chunk);
    std::shared_ptr<std::mutex> GetMutexByFileName(const std::string &fileName);
    std::shared_ptr<File> InitNewCustomFile(const std::string &jobCtx, const std::string &fileName, uint32_t bufLen);
    int DoSaveFileData(const std::shared_ptr<File> &file, const DataChunk &chunk);
    void DispatchFile(const std::shared_ptr<File> &file);
    using FileQueue = common::queue::BoundQueue<std::shared_ptr<File>>;
    // Queues a piece, waiting in short slices while the queue is full, so a
    // stop that begins meanwhile is seen.
    FileQueue::Timed Enqueue(const std::shared_ptr<File> &file);
    // True once a stop has begun and gone STALL_LIMIT_US without a delivery
    // (or gave up before, with nothing delivered since).
    bool StopGaveUp();
    // Each true when the piece reached its transport or file.
    bool ExecuteStreamMode(const File &file);
    bool ExecuteFileMode(const File &file);
    int SendData(const void *data, int len);
    int OpenWriteFile(const std::string &path);
    void FlushFileCache();
    // The cached pieces queued, a second for the worker, the files closed.
    bool Drain();
    bool WaitEmpty();
    // Waits while deliveries go on; false when they stalled first.
    bool WaitEmptyWhileProgress();
    void CloseFileFds();
    void Delivered(uint64_t count, uint64_t bytes);
    void Lost(uint64_t count, uint64_t bytes);
    // A piece refused after the stop gave up: no longer pending, not handed on.
    void Refused(uint64_t bytes);

    std::shared_ptr<transport::ITransport> transport_;
    std::string name_;
    std::shared_ptr<ChunkPool> chunkPool_;
    std::atomic<bool> initialised_{false};
    uint32_t hashId_;
    // fdMtx_ guards the descriptors and is held across each write, so a
    // flush never closes a descriptor under a write.
    std::map<std::string, int> fdMap_;
    std::mutex fdMtx_;
    std::shared_ptr<FileQueue> fileQueue_;
    std::map<std::string, std::shared_ptr<File>> fileCache_;
    std::mutex cacheMtx_;
    std::map<std::string, std::shared_ptr<std::mutex>> fileMutexMap_;
    std::mutex fileMutexMapMtx_;
    // emptyMtx_ guards pending_ and pendingBytes_, the pieces queued and
    // not yet handed on; handed_, the pieces handed on so far (progress);
    // stalledAt_, handed_ when the last wait gave up; and lost_/lostBytes_,
    // the pieces whose delivery failed; stopping_, a stop has begun;
    // progressAt_, when it began or the last delivery since; refused_ and
    // refusedBytes_, pieces never queued because the stop had given up.
    uint64_t pending_ = 0;
    uint64_t pendingBytes_ = 0;
    uint64_t handed_ = 0;
    uint64_t stalledAt_ = UINT64_MAX;
    uint64_t lost_ = 0;
    uint64_t lostBytes_ = 0;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point progressAt_;
    uint64_t refused_ = 0;
    uint64_t refusedBytes_ = 0;
    std::condition_variable emptyCond_;
    std::mutex emptyMtx_;
};

// The workers of every Sender of the process: two threads "VIRU_SndPool_0"
// and "_1"; a sender's tasks go to the worker its hash id picks. Each Init
// counts one user and each Uninit one user less; the workers stop when the
// last user has gone, so one module's stop never strands another's pieces.
class SenderPool : public common::singleton::Singleton<SenderPool> {
public:
    SenderPool() = default;
    ~SenderPool() override;

    int Init();
    void Uninit();
    // -1 when no worker runs; blocks while the chosen worker's queue is full.
    int Dispatch(std::shared_ptr<Sender> sender);

private:
    // mtx_ guards everything here.
    bool initialised_ = false;
    uint32_t users_ = 0;
    std::shared_ptr<common::thread::ThreadPool> threadPool_;
    std::mutex mtx_;
};

}  // namespace analysis::vtvp::streamio::client

#endif
