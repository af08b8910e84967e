// Uploaders: one background thread per profiling job that hands the chunks
// producers queue to one transport, in the order they were queued, so a
// producer never waits on the host link (only on a full queue).
// UploaderMgr is the process-wide registry of uploaders by job id and also
// remembers which job runs for a device in a mode.
#ifndef DEVPROF_UPLOADER_H
#define DEVPROF_UPLOADER_H

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "bound_queue.h"
#include "hdc_transport.h"
#include "job_context.h"
#include "report_records.h"
#include "singleton.h"
#include "thread.h"

namespace analysis::vtvp::transport {

// Chunks of this module carry raw frame bytes that go to the transport as they are.
inline constexpr int32_t RAW_BUFFER_CHUNK_MODULE = 6;

class Uploader : public common::thread::Thread {
public:
    explicit Uploader(std::shared_ptr<ITransport> transport);
    ~Uploader() override;

    // Makes the queue: 0, or -1.
    int Init(size_t capacity);
    // Stops by force and drops the transport: 0.
    int Uinit();
    // Queues a chunk; blocks while the queue is full. 0, or -1 when not
    // initialised, null or stopped.
    int UploadData(std::shared_ptr<ProfileFileChunk> chunk);
    // Queues len raw bytes as one chunk of the raw module.
    int UploadData(const void *data, int len);
    // Once: a normal stop sends what is queued before the thread ends; a
    // forced one ends after the chunk in hand.
    int Stop(bool forceQuit);
    // Returns once the queue is empty (or the uploader has stopped, so it
    // never will be).
    int Flush() const;
    std::shared_ptr<ITransport> GetTransport() { return transport_; }
    void Run(const error_message::Context &context) override;

    using Thread::Stop;

private:
    void Send(const std::shared_ptr<ProfileFileChunk> &chunk);

    std::shared_ptr<ITransport> transport_;
    std::shared_ptr<common::queue::BoundQueue<std::shared_ptr<ProfileFileChunk>>> queue_;
    std::atomic<bool> isInited_{false};
    std::atomic<bool> forceQuit_{false};
    std::atomic<bool> isStopped_{false};
    std::mutex stopMtx_;  // makes Stop run once
};

// Input of UploaderMgr::UploadCtrlFileData.
struct FileDataParams {
    std::string fileName;
    bool isLastChunk = false;
    int32_t mode = 0;
};

class UploaderMgr : public common::singleton::Singleton<UploaderMgr> {
public:
    ~UploaderMgr() override;

    int Init() const { return 0; }
    int Uninit();
    int CreateUploader(const std::string &id, std::shared_ptr<ITransport> transport, size_t capacity);
    void AddUploader(const std::string &id, std::shared_ptr<Uploader> uploader);
    // out is left as it was when no uploader is registered under id.
    void GetUploader(const std::string &id, std::shared_ptr<Uploader> &out);
    void DelUploader(const std::string &id);
    void DelAllUploader();
    int UploadData(const std::string &id, const void *data, uint32_t len);
    int UploadData(const std::string &id, std::shared_ptr<ProfileFileChunk> chunk);
    int UploadCtrlFileData(const std::string &id, const std::string &data, const FileDataParams &params,
                           std::shared_ptr<message::JobContext> jobCtx) const;
    void AddMapByDevIdMode(int devId, const std::string &mode, const std::string &jobId);
    std::string GetJobId(int devId, const std::string &mode);

private:
    static std::string DevModeKey(int devId, const std::string &mode);

    std::map<std::string, std::shared_ptr<Uploader>> uploaderMap_;
    std::mutex uploaderMapMtx_;  // guards both maps
    std::map<std::string, std::string> devModeJobMap_;
};

}  // namespace analysis::vtvp::transport

#endif
