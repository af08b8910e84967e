// A transport for uploader tests: records what reaches it; a closed gate
// holds the uploader inside a send.
#ifndef DEVPROF_TESTS_UPLOADER_TRANSPORT_H
#define DEVPROF_TESTS_UPLOADER_TRANSPORT_H

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hdc_transport.h"

namespace devproftest {

using analysis::vtvp::ProfileFileChunk;

// Both SendBuffer overloads pass through Enter first, so a call is counted on arrival but recorded
// only once the gate is open. Recording takes the lock afresh after Enter has dropped it, so a
// sender already let through is recorded even if the gate closes in between.
class RecordingTransport : public analysis::vtvp::transport::ITransport {
public:
    struct Sent {
        bool raw;
        std::string bytes;
        std::string fileName;
        int32_t module;
        bool last = false;
        std::string extraInfo;
    };

    int SendBuffer(const void *data, int len) override
    {
        Enter();
        std::lock_guard<std::mutex> hold(mtx_);
        sent_.push_back({true, std::string(static_cast<const char *>(data), static_cast<size_t>(len)), "", 6, false, ""});
        // The record keeps the full buffer even when a short count is reported: for len 10 it
        // holds 10 bytes while the caller is told 9.
        return shortSends_ ? len - 1 : len;
    }
    int SendBuffer(std::shared_ptr<ProfileFileChunk> chunk) override
    {
        Enter();
        std::lock_guard<std::mutex> hold(mtx_);
        sent_.push_back({false, chunk->chunk, chunk->fileName, chunk->chunkModule, chunk->isLastChunk, chunk->extraInfo});
        return failSends_ ? -1 : 0;
    }
    int CloseSession() override { return 0; }
    void WriteDone() override {}

    std::vector<Sent> Taken()
    {
        std::lock_guard<std::mutex> hold(mtx_);
        return sent_;
    }
    void SetGate(bool open)
    {
        std::lock_guard<std::mutex> hold(mtx_);
        open_ = open;
        cond_.notify_all();
    }
    // entered_ is never lowered, so n counts all sends since construction, not those now held at
    // the gate.
    void AwaitEntered(int n)
    {
        std::unique_lock<std::mutex> hold(mtx_);
        cond_.wait(hold, [&] { return entered_ >= n; });
    }

    bool failSends_ = false;
    bool shortSends_ = false;

private:
    void Enter()
    {
        std::unique_lock<std::mutex> hold(mtx_);
        ++entered_;
        cond_.notify_all();
        // The wait gives up mtx_ while the gate is closed, which lets SetGate, AwaitEntered and
        // Taken run while a sender is held.
        cond_.wait(hold, [this] { return open_; });
    }

    std::mutex mtx_;
    std::condition_variable cond_;
    bool open_ = true;
    int entered_ = 0;
    std::vector<Sent> sent_;
};

}  // namespace devproftest

#endif
