// One module's data path to the host: starts (its share of) the sender pool,
// gives the module a pool of 64 chunks of 64 KiB and a Sender that writes
// through the module's transport.
#ifndef DEVPROF_HDC_SENDER_H
#define DEVPROF_HDC_SENDER_H

#include <atomic>
#include <memory>
#include <string>

#include "file_chunk_sender.h"
#include "hdc_transport.h"

namespace analysis::vtvp::transport {

class HdcSender {
public:
    HdcSender() = default;
    // An object let go of without Uninit still gives up its share of the
    // sender pool (and closes its session).
    virtual ~HdcSender();
    HdcSender(const HdcSender &) = delete;
    HdcSender &operator=(const HdcSender &) = delete;

    int Init(std::shared_ptr<ITransport> transport, const std::string &name);
    // Copies and queues one piece: 0 or -1.
    int SendData(const std::string &jobCtx, const streamio::client::DataChunk &chunk);
    void Flush() const;
    // A stop begins: the sender waits on a full queue only while pieces
    // keep leaving (Sender::BeginStop).
    void BeginStop() const;
    // Stops the sender, closes the session, releases the chunks and gives
    // up this sender's share of the sender pool. -1 when pieces were lost
    // (the sender logged how many).
    int Uninit() const;

    static constexpr uint64_t CHUNK_COUNT = 64;
    static constexpr uint64_t CHUNK_SIZE = 0x10000;

private:
    std::string name_;
    std::shared_ptr<streamio::client::ChunkPool> chunkPool_;
    std::shared_ptr<streamio::client::Sender> sender_;
    std::shared_ptr<ITransport> transport_;
    // This object's share of the sender pool, given up once.
    mutable std::atomic<bool> poolShare_{false};
};

}  // namespace analysis::vtvp::transport

#endif
