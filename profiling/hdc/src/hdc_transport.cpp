/*
 * Sends message frames and data chunks over an HDC session and builds the transports that do so. A
 * chunk is turned into a FileChunkReq, encoded to a frame and passed to SendBufferWithFixedLength,
 * which wraps it in a packet and calls back into the transport's SendZdxBuffer for the write.
 * Writes and closes take separate mutexes, and the session pointer is atomic because both sides
 * read it. The factory methods differ in where the session comes from and in who ends the session
 * and the client; all of them finish in Assemble.
 */
#include "hdc_transport.h"

#include <cstring>
#include <exception>

#include "job_context.h"
#include "message_codec.h"
#include "prof_config.h"
#include "prof_log.h"
#include "profiler.pb.h"
#include "utils.h"
#include "zdx_byte_reader.h"
#include "zdx_types.h"

namespace analysis::vtvp::transport {

using Analysis::Vtvp::Common::Statistics::PerfCount;
using analysis::vtvp::common::utils::Utils;
namespace zdx = Analysis::Vtvp::Zdx;
namespace config = analysis::vtvp::common::config;

namespace {

// Exclusive bound: ids 0 to 63 pass.
constexpr int kMaxDevId = 64;
constexpr int kContainerRefused = -2;

// Builds the transport over a session; a freshly connected session is
// closed again when that fails.
std::shared_ptr<ZdxTransport> Assemble(HDC_SESSION session, bool clientOwned, HDC_CLIENT client, int number,
                                       bool closeOnFailure)
{
    // The statistics come first: a transport, once made, owns the session
    // and the client, and its destruction would end both behind the caller.
    try {
        auto statistics = MakeTransportStatistics(number);
        auto transport = std::make_shared<HDCTransport>(session, clientOwned, client);
        transport->perfCount_ = std::move(statistics);
        return transport;
    } catch (const std::exception &e) {
        PROF_LOGE("make shared failed, message: %s", e.what());
        if (closeOnFailure) {
            (void)zdx::ZdxHdcSessionClose(session);
        }
        return nullptr;
    }
}

}  // namespace

std::shared_ptr<PerfCount> MakeTransportStatistics(int number)
{
    // The number becomes the suffix of the statistics name, so 3 gives the module name followed by
    // "_3".
    return std::make_shared<PerfCount>(std::string(config::HDC_PERFCOUNT_MODULE_NAME) + "_" + std::to_string(number),
                                       config::TRANSPORT_PRI_FREQ);
}

// Returns the length of the frame, not of the packet: a 100-byte frame is written as 112 bytes
// with its 12-byte head, and the result is 100. Callers compare the result with the length they
// passed in.
int SendBufferWithFixedLength(ZdxTransport &transport, const void *data, int len)
{
    if (data == nullptr) {
        PROF_LOGE("buffer is null");
        return -1;
    }
    // Taken before the packet is built, so the recorded time covers building it and any wait for
    // the write lock as well as the write. Failed sends are not recorded.
    const uint64_t start = Utils::GetClockMonotonicRaw();
    void *packet = nullptr;
    int packetLen = 0;
    int err = zdx::ZdxIdeCreatePacket(data, len, packet, packetLen);
    if (err != 0) {
        PROF_LOGE("Failed to ZdxIdeCreatePacket, err=%d.", err);
        return -1;
    }
    err = transport.SendZdxBuffer(packet, packetLen);
    // Freed before the result is looked at, so success and failure both release the packet.
    zdx::ZdxIdeFreePacket(packet);
    if (err != 0) {
        return -1;
    }
    const uint64_t end = Utils::GetClockMonotonicRaw();
    if (transport.perfCount_ != nullptr) {
        transport.perfCount_->UpdatePerfInfo(start, end, static_cast<uint64_t>(len));
    }
    return len;
}

HDCTransport::HDCTransport(HDC_SESSION session, bool clientOwned, HDC_CLIENT client)
    : session_(session), clientOwned_(clientOwned), client_(client)
{
}

// Ends the session before the client it was connected through. The qualified call names this
// class's own CloseSession, and it does nothing if the session was already closed.
HDCTransport::~HDCTransport()
{
    (void)HDCTransport::CloseSession();
    if (clientOwned_ && client_ != nullptr) {
        (void)zdx::ZdxHdcClientDestroy(client_);
        client_ = nullptr;
    }
}

int HDCTransport::SendBuffer(const void *data, int len)
{
    return SendBufferWithFixedLength(*this, data, len);
}

// Checks the chunk before copying anything from it, then builds the request and its job context.
// The job context travels as text inside the request header.
int HDCTransport::SendBuffer(std::shared_ptr<ProfileFileChunk> chunk)
{
    if (chunk == nullptr) {
        PROF_LOGE("FileChunk info is empty in HDC SendBuffer");
        return -1;
    }
    std::shared_ptr<analysis::vtvp::proto::FileChunkReq> req;
    std::shared_ptr<message::JobContext> ctx;
    try {
        req = std::make_shared<analysis::vtvp::proto::FileChunkReq>();
        ctx = std::make_shared<message::JobContext>();
    } catch (const std::exception &e) {
        PROF_LOGE("make shared failed, message: %s", e.what());
        return -1;
    }
    if (chunk->extraInfo.empty()) {
        PROF_LOGE("FileChunk info is empty in HDC SendBuffer");
        return -1;
    }
    // The size is the producer's word for how much of the bytes count; it
    // never reaches past them.
    if (chunk->chunkSize > chunk->chunk.size()) {
        PROF_LOGE("FileChunk size %lu exceeds its %zu bytes, file:%s", static_cast<unsigned long>(chunk->chunkSize),
                  chunk->chunk.size(), chunk->fileName.c_str());
        return -1;
    }
    // Both text fields hold two parts: extraInfo gives the job id and the device id, fileName
    // gives the file name and the tag.
    ctx->job_id = Utils::GetInfoPrefix(chunk->extraInfo);
    ctx->dev_id = Utils::GetInfoSuffix(chunk->extraInfo);
    ctx->tag = Utils::GetInfoSuffix(chunk->fileName);
    req->set_filename(Utils::GetInfoPrefix(chunk->fileName));
    req->set_offset(chunk->offset);
    // Copies only chunkSize bytes, which may be fewer than the chunk holds; the check above rules
    // out more.
    req->set_chunk(chunk->chunk.data(), chunk->chunkSize);
    req->set_chunksizeinbytes(static_cast<int32_t>(chunk->chunkSize));
    req->set_islastchunk(chunk->isLastChunk);
    req->set_needack(false);
    req->set_datamodule(chunk->chunkModule);
    req->mutable_hdr()->set_job_ctx(ctx->ToString());
    const std::string frame = message::EncodeMessage(req);
    // An empty frame is treated as a failed encoding, so nothing is written.
    if (frame.empty()) {
        return -1;
    }
    const int frameLen = static_cast<int>(frame.size());
    const int sent = SendBufferWithFixedLength(*this, frame.data(), frameLen);
    PROF_LOGD("SendBuffer size %d/%d", sent, frameLen);
    // Turns the length-or-minus-one result into the 0 or -1 that this overload promises.
    return sent == frameLen ? 0 : -1;
}

int HDCTransport::SendZdxBuffer(void *packet, int len)
{
    // Held for the whole write, so the fragments of one packet are out before the next packet
    // starts.
    std::lock_guard<std::mutex> hold(writeMtx_);
    int err = zdx::ZdxHdcWrite(session_.load(), packet, len);
    if (err != 0) {
        PROF_LOGE("hdc write failed, outLen=%d bytes, err=%d.", len, err);
        return -1;
    }
    return 0;
}

// On -1 the caller's pointer is left untouched and there is nothing to free. On a byte count or on
// the refusal code it points to the packet, which the caller must release with DestroyPacket.
int HDCTransport::RecvPacket(tlv_req **packet, uint32_t timeout)
{
    if (packet == nullptr) {
        return -1;
    }
    void *buf = nullptr;
    int bufLen = 0;
    int ret = zdx::ZdxHdcRead(session_.load(), &buf, &bufLen, timeout);
    // A packet needs its full 12-byte head: 11 bytes are rejected, while 12 bytes, a head with an
    // empty value, are accepted.
    if (ret != 0 || buf == nullptr || bufLen <= static_cast<int>(zdx::PACKET_HEAD_LEN - 1)) {
        PROF_LOGW("hdc read failed: ret=%d; bufLen=%d", ret, bufLen);
        ::Zdx::IdeXfree(buf);
        return -1;
    }
    *packet = static_cast<tlv_req *>(buf);
    // The refusal is a packet whose value is exactly the refusal text; the
    // packet's own len field is only believed within the bytes read.
    ::Zdx::ByteReader in(buf, static_cast<size_t>(bufLen));
    uint32_t type = 0;
    uint32_t devId = 0;
    uint32_t valueLen = 0;
    const uint8_t *value = nullptr;
    // Leaves out the literal's terminating zero, which is not part of the value compared.
    const size_t refusalLen = sizeof(config::CONTAINER_NO_SUPPORT_MESSAGE) - 1;
    if (in.Read(&type) && in.Read(&devId) && in.Read(&valueLen) && valueLen == refusalLen &&
        in.Take(refusalLen, &value) && std::memcmp(value, config::CONTAINER_NO_SUPPORT_MESSAGE, refusalLen) == 0) {
        return kContainerRefused;
    }
    return bufLen;
}

void HDCTransport::DestroyPacket(tlv_req *packet)
{
    // The release function takes its pointer by reference, so it works on this local; the caller's
    // own pointer keeps its old value and must not be used again.
    void *p = packet;
    zdx::ZdxIdeFreePacket(p);
}

// Can be called repeatedly: the first call clears the session, and later ones find null and return
// 0. The lock keeps two closers from ending the same session twice.
int HDCTransport::CloseSession()
{
    std::lock_guard<std::mutex> hold(closeMtx_);
    HDC_SESSION session = session_.load();
    if (session == nullptr) {
        return 0;
    }
    PROF_LOGI("close HDC session");
    // A session this side connected is destroyed; one that was handed in or accepted is only
    // closed.
    if (clientOwned_) {
        (void)zdx::ZdxHdcSessionDestroy(session);
    } else {
        (void)zdx::ZdxHdcSessionClose(session);
    }
    session_.store(nullptr);
    return 0;
}

std::shared_ptr<ZdxTransport> HDCTransportFactory::CreateHdcTransport(HDC_SESSION session)
{
    if (session == nullptr) {
        PROF_LOGE("HDC session is invalid");
        return nullptr;
    }
    // Starts outside the valid range, so an id that was never filled in fails the check below.
    int devId = -1;
    int err = zdx::ZdxIdeGetDevIdBySession(session, &devId);
    if (err != 0) {
        PROF_LOGE("IdeGetDevIdBySession failed, err: %d", err);
        return nullptr;
    }
    if (devId < 0 || devId >= kMaxDevId) {
        PROF_LOGE("[CreateHdcTransport]devId: %d is not valid!", devId);
        return nullptr;
    }
    PROF_LOGI("IdeGetDevIdBySession success, devid:%d", devId);
    // The session came from the caller, so it stays open and with the caller if building the
    // transport fails.
    return Assemble(session, false, nullptr, devId, false);
}

std::shared_ptr<ZdxTransport> HDCTransportFactory::CreateHdcServerTransport(int logicDevId, HDC_SERVER server)
{
    PROF_LOGI("CreateHdcServerTransport begin, logicDevId:%d", logicDevId);
    if (server == nullptr) {
        PROF_LOGW("HDC server is invalid");
        return nullptr;
    }
    HDC_SESSION session = zdx::ZdxHdcServerAccept(server);
    if (session == nullptr) {
        PROF_LOGW("HDC session is invalid");
        return nullptr;
    }
    auto transport = Assemble(session, false, nullptr, logicDevId, false);
    if (transport != nullptr) {
        PROF_LOGI("CreateHdcServerTransport success, logicDevId:%d", logicDevId);
    }
    return transport;
}

std::shared_ptr<ZdxTransport> HDCTransportFactory::CreateHdcTransport(HDC_CLIENT client, int devId)
{
    if (client == nullptr) {
        PROF_LOGE("HDC client is invalid");
        return nullptr;
    }
    HDC_SESSION session = nullptr;
    int ret = zdx::ZdxHdcSessionConnect(0, devId, client, &session);
    if (ret != 0) {
        PROF_LOGW("CreateHdcTransport failed, ret is %d", ret);
        return nullptr;
    }
    // The transport owns the new session but is given no client, so the client stays with the
    // caller and must be destroyed there.
    return Assemble(session, true, nullptr, devId, true);
}

std::shared_ptr<ZdxTransport> HDCTransportFactory::CreateHdcClientTransport(int hostPid, int devId, HDC_CLIENT client)
{
    PROF_LOGI("CreateHdcClientTransport, hostPid:%d, devId:%d", hostPid, devId);
    HDC_SESSION session = nullptr;
    int ret = zdx::ZdxHalHdcSessionConnect(0, devId, hostPid, client, &session);
    if (ret != 0) {
        PROF_LOGW("CreateHdcTransport failed, ret is %d", ret);
        return nullptr;
    }
    // Here the client is handed over as well, and the transport's destructor destroys it. When
    // null is returned the client still belongs to the caller. The statistics are numbered by host
    // process id, not by device id.
    return Assemble(session, true, client, hostPid, true);
}

}  // namespace analysis::vtvp::transport
