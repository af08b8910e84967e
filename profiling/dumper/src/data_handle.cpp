/*
 * Unpacks a dumper's framed messages and passes them as file pieces to an HDC sender.
 * RpcDataHandle is the outer layer: TryToConnect builds an HdcDataHandle and stores it, and the
 * sending, flushing and stopping calls fetch it through Held and forward to it. HdcDataHandle does
 * the decoding and checking and keeps a sender only once its Init has succeeded. At a stop,
 * BeginStop is passed on to the sender, and UnInit flushes it before ending it.
 */
#include "data_handle.h"

#include <exception>

#include "message_codec.h"
#include "prof_hdc.h"
#include "prof_log.h"
#include "profiler.pb.h"

namespace Kyprof::Engine {

using analysis::vtvp::streamio::client::DataChunk;
using analysis::vtvp::transport::HdcSender;
using analysis::vtvp::transport::HDCTransportFactory;
namespace zdx = Analysis::Vtvp::Zdx;

namespace {

bool FrameSizeOk(const void *data, uint32_t len)
{
    // The limit is inclusive: 0x300000 bytes, 3 MiB, still pass and one more is refused.
    return data != nullptr && len != 0 && len <= DATA_HANDLE_FRAME_MAX_LEN;
}

}  // namespace

HdcDataHandle::HdcDataHandle(const std::string &moduleNameWithId, int hostPid, int devId)
    : moduleNameWithId_(moduleNameWithId), hostPid_(hostPid), devId_(devId)
{
}

// Builds the chain in order: a client, a transport made from it, and a sender over the transport.
// If no transport can be made, the client is destroyed here.
int HdcDataHandle::Init()
{
    HDC_CLIENT client = zdx::ZdxHdcClientCreate(HDC_SERVICE_TYPE_PROFILING);
    if (client == nullptr) {
        PROF_LOGE("HDC client is invalid");
        return -1;
    }
    auto transport = HDCTransportFactory().CreateHdcClientTransport(hostPid_, devId_, client);
    if (transport == nullptr) {
        (void)zdx::ZdxHdcClientDestroy(client);
        PROF_LOGW("Can not create HdcClientTransport");
        return -1;
    }
    try {
        sender_ = std::make_shared<HdcSender>();
    } catch (const std::exception &e) {
        PROF_LOGE("make shared failed, message: %s", e.what());
        return -1;
    }
    if (sender_->Init(transport, moduleNameWithId_) != 0) {
        PROF_LOGE("hdcSender Init failed");
        // Dropping the sender makes the null checks in SendData, Flush, BeginStop and UnInit treat
        // this handle as not connected.
        sender_.reset();
        return -1;
    }
    return 0;
}

int HdcDataHandle::SendData(const void *data, uint32_t len, std::string fileName, std::string jobCtx)
{
    if (!FrameSizeOk(data, len) || sender_ == nullptr) {
        PROF_LOGE("HdcDataHandle SendData failed, dataLen:%d", static_cast<int>(len));
        return -1;
    }
    auto message = analysis::vtvp::message::DecodeMessage(data, len);
    if (message == nullptr) {
        PROF_LOGE("receive stream data, message = nullptr");
        return -1;
    }
    // The dumper frames nothing but file chunks.
    auto req = std::dynamic_pointer_cast<analysis::vtvp::proto::FileChunkReq>(message);
    if (req == nullptr) {
        PROF_LOGE("receive stream data, message type %s is not a file chunk", message->GetTypeName().c_str());
        return -1;
    }
    // The size a chunk claims never reaches past the bytes it carries.
    if (req->chunksizeinbytes() < 0 || static_cast<size_t>(req->chunksizeinbytes()) > req->chunk().size()) {
        PROF_LOGE("receive stream data, chunk size %d of %zu bytes, file:%s", req->chunksizeinbytes(),
                  req->chunk().size(), fileName.c_str());
        return -1;
    }
    DataChunk chunk;
    chunk.fileName = fileName.c_str();
    chunk.offset = -1;
    // An end mark needs both the last-chunk flag and a size of 0. A chunk flagged last that still
    // carries 10 bytes goes out as ordinary data with isLastChunk 0.
    if (req->islastchunk() && req->chunksizeinbytes() == 0) {
        chunk.data = nullptr;
        chunk.bufLen = 0;
        chunk.isLastChunk = 1;
    } else {
        // Points into req's own bytes without a copy, so req must stay alive until the sender's
        // call returns.
        chunk.data = req->chunk().data();
        chunk.bufLen = static_cast<uint32_t>(req->chunksizeinbytes());
        chunk.isLastChunk = 0;
    }
    return sender_->SendData(jobCtx, chunk) == 0 ? 0 : -1;
}

int HdcDataHandle::Flush()
{
    if (sender_ != nullptr) {
        sender_->Flush();
    }
    return 0;
}

void HdcDataHandle::BeginStop()
{
    if (sender_ != nullptr) {
        sender_->BeginStop();
    }
}

int HdcDataHandle::UnInit()
{
    (void)Flush();
    // The sender's stop says whether every piece left; a loss is the stop's
    // failure, never passed off as a delivery.
    return sender_ != nullptr ? sender_->Uninit() : 0;
}

RpcDataHandle::RpcDataHandle(const std::string &moduleNameWithId, const std::string &module, int hostPid, int devId)
    : moduleNameWithId_(moduleNameWithId), module_(module), hostPid_(hostPid), devId_(devId)
{
}

int RpcDataHandle::Init() const
{
    return 0;
}

// The lock covers only the copy of the pointer, so a slow send does not block other threads; the
// copy keeps the handle alive during the caller's use.
std::shared_ptr<IDataHandle> RpcDataHandle::Held() const
{
    std::lock_guard<std::mutex> hold(handleMtx_);
    return dataHandle_;
}

int RpcDataHandle::TryToConnect()
{
    if (Held() != nullptr) {
        PROF_LOGI("TryToConnect connect Ok");
        return 0;
    }
    std::shared_ptr<IDataHandle> handle;
    try {
        handle = std::make_shared<HdcDataHandle>(moduleNameWithId_, hostPid_, devId_);
    } catch (const std::exception &e) {
        PROF_LOGE("make shared failed, message: %s", e.what());
        return -1;
    }
    if (handle->Init() != 0) {
        PROF_LOGW("TryToConnect failed, moduleNameWithId:%s, module:%s, hostPid:%d, devId:%d",
                  moduleNameWithId_.c_str(), module_.c_str(), hostPid_, devId_);
        return -1;
    }
    PROF_LOGI("CreateHdcUploader success");
    // Stored only after Init succeeded, so other threads see either no handle or a connected one.
    // The lock is not held while connecting, so SendData and IsReady can answer meanwhile.
    std::lock_guard<std::mutex> hold(handleMtx_);
    dataHandle_ = std::move(handle);
    return 0;
}

bool RpcDataHandle::IsReady() const
{
    return Held() != nullptr;
}

int RpcDataHandle::SendData(const void *data, uint32_t len, std::string fileName, std::string jobCtx)
{
    // Checked before the connection, so a bad frame gives -1 even while there is no handle.
    if (!FrameSizeOk(data, len)) {
        PROF_LOGE("RpcDataHandle SendData failed, dataLen:%d", static_cast<int>(len));
        return -1;
    }
    std::shared_ptr<IDataHandle> handle = Held();
    if (handle == nullptr) {
        PROF_LOGW("RpcDataHandle SendData dataHandle is null, dataLen:%d bytes, file:%s", static_cast<int>(len),
                  fileName.c_str());
        return 0;
    }
    return handle->SendData(data, len, fileName, jobCtx);
}

int RpcDataHandle::Flush() const
{
    std::shared_ptr<IDataHandle> handle = Held();
    if (handle != nullptr) {
        (void)handle->Flush();
    }
    return 0;
}

void RpcDataHandle::BeginStop() const
{
    std::shared_ptr<IDataHandle> handle = Held();
    if (handle != nullptr) {
        handle->BeginStop();
    }
}

// Without a handle there is nothing to end and the answer is 0. The pointer is kept, so IsReady
// still answers true after a connected handle was ended.
int RpcDataHandle::UnInit() const
{
    std::shared_ptr<IDataHandle> handle = Held();
    return handle != nullptr ? handle->UnInit() : 0;
}

}  // namespace Kyprof::Engine
