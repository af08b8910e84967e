/*
 * Cuts data chunks into fixed-size packets, writes them to an HDC session, and reads such packets
 * back. SendBuffer checks the chunk and prepares one packet and one body; PackingData fills the
 * fields shared by the whole chunk, and SendPackingData loops over the bytes, reusing both buffers
 * for each piece. Each piece leaves through SendBufferPacket, which times it, and SendZdxBuffer,
 * which locks and writes. The chunk's last flag passes from PackingData to FillLastChunk through a
 * member, so PackingData must run first. The factories accept or connect the session and settle
 * who owns it.
 */
#include "helper_transport.h"

#include <cstring>
#include <exception>
#include <string>

#include "prof_log.h"
#include "utils.h"

namespace analysis::vtvp::transport {

using analysis::vtvp::common::utils::Utils;
namespace zdx = Analysis::Vtvp::Zdx;

namespace {

// A chunk under this file name carries the device process id: packet type 1.
const std::string DEVICE_PID = "helper_device_pid";

// Builds the transport over a fresh session, statistics first (the
// transport, once made, owns the session and the client); the session is
// closed again when that fails.
std::shared_ptr<HelperTransport> Assemble(HDC_SESSION session, bool clientOwned, void *client, int number)
{
    try {
        auto statistics = MakeTransportStatistics(number);
        auto transport = std::make_shared<HelperTransport>(session, clientOwned, client);
        transport->perfCount_ = std::move(statistics);
        return transport;
    } catch (const std::exception &e) {
        PROF_LOGE("make shared failed, message: %s", e.what());
        (void)zdx::ZdxHdcSessionClose(session);
        return nullptr;
    }
}

// A text into a zero-filled field, leaving its last byte zero: 0, or -1 when
// the text does not fit.
int CopyText(char *field, size_t fieldLen, const std::string &text)
{
    // Equality is refused too, because one byte must stay zero as the terminator: a 64-byte field
    // takes at most 63 characters.
    if (text.size() >= fieldLen) {
        return -1;
    }
    // Writes no terminator itself; it relies on the caller having zeroed the field.
    std::memcpy(field, text.data(), text.size());
    return 0;
}

}  // namespace

HelperTransport::HelperTransport(void *session, bool clientOwned, void *client)
    : session_(session), clientOwned_(clientOwned), client_(client)
{
}

HelperTransport::~HelperTransport()
{
    Destroy();
}

// The session goes first, since it was connected through the client that is destroyed after it.
void HelperTransport::Destroy()
{
    (void)CloseSession();
    if (clientOwned_ && client_ != nullptr) {
        (void)zdx::ZdxHdcClientDestroy(static_cast<HDC_CLIENT>(client_));
        client_ = nullptr;
    }
}

// Reports success so that callers which also send encoded frames carry on in helper mode; the
// frame is dropped.
int HelperTransport::SendBuffer(const void *data, int len)
{
    (void)data;
    (void)len;
    PROF_LOGW("No need to send buffer");
    return 0;
}

void HelperTransport::WriteDone()
{
    PROF_LOGI("No need to do anything in helper mode.");
}

// Fills what stays the same in every packet of the chunk. The data bytes, their count and the last
// flag differ from packet to packet and are set in SendPackingData. A text too long for its field
// fails the whole chunk before anything is written, rather than being cut short.
int HelperTransport::PackingData(ProfHalStruct &hal, std::shared_ptr<ProfileFileChunk> chunk)
{
    // Kept aside instead of being written to the packet, because only the final packet may carry
    // it.
    isLastChunk_ = chunk->isLastChunk;
    hal.chunkModule = chunk->chunkModule;
    hal.offset = chunk->offset;
    std::memset(hal.fileName, 0, sizeof(hal.fileName));
    std::memset(hal.extraInfo, 0, sizeof(hal.extraInfo));
    std::memset(hal.id, 0, sizeof(hal.id));
    if (CopyText(hal.fileName, sizeof(hal.fileName), chunk->fileName) != 0) {
        PROF_LOGE("[Helper PackingData]memcpy_s fileName failed, ret is %d, fileName is %s.", -1,
                  chunk->fileName.c_str());
        return -1;
    }
    if (CopyText(hal.extraInfo, sizeof(hal.extraInfo), chunk->extraInfo) != 0) {
        PROF_LOGE("[Helper PackingData]memcpy_s extraInfo failed, ret is %d, extraInfo is %s.", -1,
                  chunk->extraInfo.c_str());
        return -1;
    }
    const std::string pid = std::to_string(Utils::GetPid());
    // The field has 10 bytes, so a process id of up to 9 digits fits.
    if (CopyText(hal.id, sizeof(hal.id), pid) != 0) {
        PROF_LOGE("[Helper PackingData]memcpy_s id failed, ret is %d, pid is %s.", -1, pid.c_str());
        return -1;
    }
    PROF_LOGD("package.chunkModule:%d, package.offset:%08x.", hal.chunkModule, static_cast<unsigned>(hal.offset));
    PROF_LOGD("package.fileName:%s, package.extraInfo:%s, package.id:%s.", hal.fileName, hal.extraInfo, hal.id);
    return 0;
}

void HelperTransport::FillLastChunk(uint32_t remaining, ProfHalStruct &hal) const
{
    // The flag shows only once no bytes remain. For a last chunk of 2000 bytes the packets hold
    // 855, 855 and 290 bytes, and only the third is marked; if the chunk is not the last one, none
    // is.
    hal.isLastChunk = remaining == 0 ? isLastChunk_ : false;
}

int HelperTransport::SendPackingData(std::shared_ptr<ProfileFileChunk> chunk, ProfHalStruct &hal,
                                     std::shared_ptr<ProfHalTlv> packet)
{
    // Loses nothing, because SendBuffer has already refused sizes above 32 bits.
    uint32_t remaining = static_cast<uint32_t>(chunk->chunkSize);
    size_t position = 0;
    // The end is tested after the send, so an empty chunk still produces one packet with size 0,
    // and its last flag reaches the receiver.
    for (;;) {
        // Clears the previous piece, so a shorter one is not followed by old bytes. At most 855 of
        // the 856 bytes are filled, which keeps a zero at the end.
        std::memset(hal.chunk, 0, sizeof(hal.chunk));
        const uint32_t size = remaining < HELPER_CHUNK_DATA_MAX ? remaining : HELPER_CHUNK_DATA_MAX;
        if (size > 0) {
            std::memcpy(hal.chunk, chunk->chunk.data() + position, size);
        }
        remaining -= size;
        FillLastChunk(remaining, hal);
        // The size of this piece, not of the chunk. The offset field is not advanced either: every
        // packet repeats the chunk's own offset.
        hal.chunkSize = size;
        PROF_LOGD("[Helper SendBuffer]package.chunkSize:%u bytes, copyLen:%u bytes, package.isLastChunk:%d", size,
                  size, hal.isLastChunk ? 1 : 0);
        packet->len = sizeof(ProfHalStruct);
        // The body is built apart and copied in whole, so the packet's head fields, set once in
        // SendBuffer, stay as they are.
        std::memcpy(packet->value, &hal, sizeof(ProfHalStruct));
        if (SendBufferPacket(*this, packet.get(), static_cast<int>(sizeof(ProfHalTlv))) !=
            static_cast<int>(sizeof(ProfHalTlv))) {
            PROF_LOGE("[Helper SendBuffer] sendbuffer profiling data failed.");
            // Stops at the first failed write; packets already written are not taken back, so the
            // receiver may hold part of the chunk.
            return -1;
        }
        position += size;
        if (remaining == 0) {
            return 0;
        }
    }
}

int HelperTransport::SendBuffer(std::shared_ptr<ProfileFileChunk> chunk)
{
    if (chunk == nullptr) {
        PROF_LOGE("Pointer is null");
        return -1;
    }
    // The size must be what the chunk holds: packets are cut from its bytes,
    // and a packet counts at most 32 bits of it.
    if (chunk->chunkSize != chunk->chunk.size() || chunk->chunkSize > UINT32_MAX) {
        PROF_LOGE("[Helper SendBuffer]chunk size %llu does not match its %zu bytes.",
                  static_cast<unsigned long long>(chunk->chunkSize), chunk->chunk.size());
        return -1;
    }
    std::shared_ptr<ProfHalTlv> packet;
    try {
        packet = std::make_shared<ProfHalTlv>();
    } catch (const std::exception &e) {
        PROF_LOGE("make shared failed, message: %s", e.what());
        return -1;
    }
    std::memset(packet.get(), 0, sizeof(ProfHalTlv));
    packet->head = HELPER_PACKET_HEAD;
    packet->version = HELPER_PACKET_VERSION;
    // Only an exact match of the whole file name selects type 1.
    packet->type = chunk->fileName == DEVICE_PID ? 1 : 0;
    PROF_LOGD("[HelperTransport_] tlvbuff->head:%x, tlvbuff->version:%u", packet->head, packet->version);
    ProfHalStruct hal;
    // Zeroes the reserved bytes as well; the struct is sent as raw memory, so they would otherwise
    // carry leftover stack contents.
    std::memset(&hal, 0, sizeof(hal));
    if (PackingData(hal, chunk) != 0) {
        PROF_LOGE("[Helper SendBuffer]Packing data failed.");
        return -1;
    }
    return SendPackingData(chunk, hal, packet);
}

// The buffer must point to a full ProfHalTlv, since its head is read for the log before the write.
int HelperTransport::SendZdxBuffer(void *buffer, int len) const
{
    const auto *tlv = static_cast<const ProfHalTlv *>(buffer);
    PROF_LOGD("SendZdxBuffer head=%x, version=%x.", tlv->head, tlv->version);
    // Covers one packet, not a whole chunk, and is released between the pieces.
    std::lock_guard<std::mutex> hold(writeMtx_);
    const int err = zdx::ZdxHdcWrite(static_cast<HDC_SESSION>(session_), buffer, len);
    if (err != 0) {
        PROF_LOGE("hdc write failed, outLen=%d, err=%d.", len, err);
        return -1;
    }
    return 0;
}

int SendBufferPacket(HelperTransport &transport, void *buffer, int len)
{
    if (buffer == nullptr) {
        PROF_LOGE("buffer is null");
        return -1;
    }
    // The time measured includes any wait for the write lock, which is taken inside SendZdxBuffer.
    // A failed write leaves the statistics unchanged.
    const uint64_t start = Utils::GetClockMonotonicRaw();
    if (transport.SendZdxBuffer(buffer, len) != 0) {
        return -1;
    }
    const auto *tlv = static_cast<const ProfHalTlv *>(buffer);
    PROF_LOGD("SendBufferPacket head=%x, version=%x.", tlv->head, tlv->version);
    const uint64_t end = Utils::GetClockMonotonicRaw();
    if (transport.perfCount_ != nullptr) {
        transport.perfCount_->UpdatePerfInfo(start, end, static_cast<uint64_t>(len));
    }
    return len;
}

int HelperTransport::ReceivePacket(ProfHalTlv **packet) const
{
    if (packet == nullptr) {
        return -1;
    }
    void *buffer = nullptr;
    int length = 0;
    // A time-out of 0 waits without limit, so this call blocks until a message arrives or the read
    // fails.
    const int ret = zdx::ZdxHdcRead(static_cast<HDC_SESSION>(session_), &buffer, &length, 0);
    // Anything below the full 1040 bytes is refused, so a caller can read every field of the
    // packet it gets.
    if (ret == 0 && buffer != nullptr && length >= static_cast<int>(sizeof(ProfHalTlv))) {
        *packet = static_cast<ProfHalTlv *>(buffer);
        return length;
    }
    PROF_LOGW("hdc read failed: ret=%d; bufLen=%d", ret, length);
    // A short read is not handed over, so it is freed here.
    zdx::ZdxIdeFreePacket(buffer);
    return -1;
}

void HelperTransport::FreePacket(ProfHalTlv *packet) const
{
    // The release function needs a pointer it can take by reference; the caller's own copy is not
    // cleared.
    void *buffer = packet;
    zdx::ZdxIdeFreePacket(buffer);
}

// Returns 0 in every case. Clearing the pointer turns a second call into a no-op, so the
// destructor may follow an explicit close.
int HelperTransport::CloseSession()
{
    std::lock_guard<std::mutex> hold(closeMtx_);
    if (session_ != nullptr) {
        PROF_LOGI("close HDC session");
        if (clientOwned_) {
            (void)zdx::ZdxHdcSessionDestroy(static_cast<HDC_SESSION>(session_));
        } else {
            (void)zdx::ZdxHdcSessionClose(static_cast<HDC_SESSION>(session_));
        }
        session_ = nullptr;
    }
    PROF_LOGI("close HDC session finished");
    return 0;
}

std::shared_ptr<HelperTransport> HelperTransportFactory::CreateHdcServerTransport(int logicDevId, void *server) const
{
    PROF_LOGI("CreateHelperServerTransport begin, logicDevId:%d", logicDevId);
    if (server == nullptr) {
        PROF_LOGW("Helper HDC server is invalid");
        return nullptr;
    }
    HDC_SESSION session = zdx::ZdxHdcServerAccept(static_cast<HDC_SERVER>(server));
    if (session == nullptr) {
        PROF_LOGW("Helper HDC session is invalid");
        return nullptr;
    }
    // An accepted session is marked as not client-owned, so closing it uses the close call and no
    // client is kept.
    auto transport = Assemble(session, false, nullptr, logicDevId);
    if (transport != nullptr) {
        PROF_LOGI("CreateHdcServerTransport success, logicDevId:%d", logicDevId);
    }
    return transport;
}

std::shared_ptr<ITransport> HelperTransportFactory::CreateHdcClientTransport(int hostPid, int devId,
                                                                             void *client) const
{
    PROF_LOGI("Helper createHdcClientTransport, hostPid:%d, devId:%d", hostPid, devId);
    HDC_SESSION session = nullptr;
    const int ret = zdx::ZdxHalHdcSessionConnect(0, devId, hostPid, static_cast<HDC_CLIENT>(client), &session);
    // A connect that reports success but delivers no session also counts as a failure.
    if (ret != 0 || session == nullptr) {
        PROF_LOGW("CreateHdcTransport failed, ret is %d", ret);
        return nullptr;
    }
    // From here the transport owns the session and the client. If building it fails, Assemble
    // closes the session, while the client remains with the caller.
    return Assemble(session, true, client, hostPid);
}

}  // namespace analysis::vtvp::transport
