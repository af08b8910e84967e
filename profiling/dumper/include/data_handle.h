// A dumper's door to the host. RpcDataHandle connects lazily: only when
// asked does it make an HdcDataHandle, which opens an HDC client, connects a
// client transport to the host process and runs an HdcSender over it; from
// then on every frame the dumper hands over is decoded into its
// FileChunkReq and passed to the sender as a piece of a named file.
#ifndef DEVPROF_DATA_HANDLE_H
#define DEVPROF_DATA_HANDLE_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "hdc_sender.h"

namespace Kyprof::Engine {

// The largest frame a data handle takes.
constexpr uint32_t DATA_HANDLE_FRAME_MAX_LEN = 0x300000;

class IDataHandle {
public:
    virtual ~IDataHandle() = default;
    virtual int Init() = 0;
    virtual int UnInit() = 0;
    virtual int Flush() = 0;
    // A stop begins: sends that find no room wait only as long as the stop
    // allows.
    virtual void BeginStop() {}
    // data, len: one message frame holding a FileChunkReq.
    virtual int SendData(const void *data, uint32_t len, std::string fileName, std::string jobCtx) = 0;
};

class HdcDataHandle : public IDataHandle {
public:
    HdcDataHandle(const std::string &moduleNameWithId, int hostPid, int devId);
    ~HdcDataHandle() override = default;

    int Init() override;
    int UnInit() override;
    int Flush() override;
    void BeginStop() override;
    int SendData(const void *data, uint32_t len, std::string fileName, std::string jobCtx) override;

private:
    std::string moduleNameWithId_;
    int32_t hostPid_;
    int32_t devId_;
    std::shared_ptr<analysis::vtvp::transport::HdcSender> sender_;
};

class RpcDataHandle {
public:
    RpcDataHandle(const std::string &moduleNameWithId, const std::string &module, int hostPid, int devId);
    virtual ~RpcDataHandle() = default;
    RpcDataHandle(const RpcDataHandle &) = delete;
    RpcDataHandle &operator=(const RpcDataHandle &) = delete;

    int Init() const;
    // 0 once a data handle is held (made now or before), -1 when it could
    // not be made; the next call tries again from the start.
    int TryToConnect();
    bool IsReady() const;
    // The data handle's result; 0 (the frame dropped) when not connected.
    int SendData(const void *data, uint32_t len, std::string fileName, std::string jobCtx);
    int Flush() const;
    void BeginStop() const;
    int UnInit() const;

private:
    std::shared_ptr<IDataHandle> Held() const;

    std::string moduleNameWithId_;
    std::string module_;
    int32_t hostPid_;
    int32_t devId_;
    // The dumper's thread and its control thread both reach the handle;
    // handleMtx_ guards only the pointer, never a call through it.
    std::shared_ptr<IDataHandle> dataHandle_;
    mutable std::mutex handleMtx_;
};

}  // namespace Kyprof::Engine

#endif
