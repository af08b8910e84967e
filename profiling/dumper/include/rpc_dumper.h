// A module's dumper: the report ring and its drain (ReceiveData), the report
// interface handed to reporters, and the "VIRU_RpcDumper" thread, which
// packs the records of each tag into one FileChunkReq with its job context,
// frames it and passes it to the module's data handle for the host. When
// the dumper stops, the thread drains the ring and ends every file it wrote
// with a last, empty chunk. One dumper is named {module}-{hostPid}-{devId}.
#ifndef DEVPROF_RPC_DUMPER_H
#define DEVPROF_RPC_DUMPER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data_handle.h"
#include "receive_data.h"
#include "thread.h"

namespace analysis::vtvp::proto {
class FileChunkReq;
}

namespace Kyprof::Engine {

class Reporter {
public:
    virtual ~Reporter() = default;
    virtual int32_t Report(const ReporterData *data) = 0;
    virtual int32_t Flush() = 0;
    virtual uint32_t GetReportDataMaxLen() const = 0;
};

class DataDumper : public ReceiveData, public Reporter, public analysis::vtvp::common::thread::Thread {
public:
    ~DataDumper() override = default;
};

class RpcDumper : public DataDumper {
public:
    explicit RpcDumper(const std::string &moduleFullName);
    ~RpcDumper() override;

    // Splits the name into module, host pid and device id: 0 or -1.
    int32_t GetNameAndId(const std::string &name);
    // Connects the data handle, sets the ring up and starts the thread.
    int Start() override;
    // Stops the thread after it drained the ring and sent the last chunks.
    int Stop() override;
    int32_t Report(const ReporterData *data) override;
    // Waits until the ring is empty, then flushes the data handle.
    int32_t Flush() override;
    uint32_t GetReportDataMaxLen() const override;
    void Run(const error_message::Context &context) override;
    void TimedTask() override;
    // One pass's groups, sent as messages.
    int32_t Dump(ChunkList &chunks) override;
    void WriteDone() override;

    const std::string &GetModule() const { return module_; }
    int32_t GetHostPid() const { return hostPid_; }
    int32_t GetDevId() const { return devId_; }

private:
    using MessageList = std::vector<std::shared_ptr<analysis::vtvp::proto::FileChunkReq>>;
    int32_t DumpMessages(const MessageList &messages);
    std::shared_ptr<analysis::vtvp::proto::FileChunkReq> MessageOf(ProfileFileChunk &chunk) const;

    std::string module_;
    std::string moduleFullName_;
    int32_t hostPid_ = -1;
    int32_t devId_ = -1;
    std::shared_ptr<RpcDataHandle> dataHandle_;
};

}  // namespace Kyprof::Engine

#endif
