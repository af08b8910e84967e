// The byte sinks of senders and uploaders. ITransport takes one encoded
// message frame, or one data chunk it frames itself; HDCTransport writes each
// as one profiling request packet to an HDC session with the host, and
// HDCTransportFactory opens the session and builds the transport.
#ifndef DEVPROF_HDC_TRANSPORT_H
#define DEVPROF_HDC_TRANSPORT_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "perf_count.h"
#include "prof_hdc.h"
#include "report_records.h"

namespace analysis::vtvp::transport {

class ITransport {
public:
    virtual ~ITransport() = default;
    // One encoded frame: the bytes sent, or -1.
    virtual int SendBuffer(const void *data, int len) = 0;
    // One data chunk, framed as a FileChunkReq: 0 or -1.
    virtual int SendBuffer(std::shared_ptr<ProfileFileChunk> chunk) = 0;
    virtual int CloseSession() = 0;
    virtual void WriteDone() = 0;
    virtual void SetDevId(const std::string &devId) { (void)devId; }
    virtual void SetType(uint32_t type) { (void)type; }
    virtual void SetHelperDir(const std::string &dir, const std::string &name)
    {
        (void)dir;
        (void)name;
    }

    // Throughput statistics; set by the factory.
    std::shared_ptr<Analysis::Vtvp::Common::Statistics::PerfCount> perfCount_;
};

class ZdxTransport : public ITransport {
public:
    void WriteDone() override {}
    // Writes one ready packet to the session: 0 or -1.
    virtual int SendZdxBuffer(void *packet, int len) = 0;
    // Reads one packet (free it with DestroyPacket): the bytes read, -2 when
    // the host refused the container, -1 on failure. timeout in seconds.
    virtual int RecvPacket(tlv_req **packet, uint32_t timeout) = 0;
    virtual void DestroyPacket(tlv_req *packet) = 0;
};

// A transport's statistics: "HdcTransport_<number>", a line every 128 sends.
std::shared_ptr<Analysis::Vtvp::Common::Statistics::PerfCount> MakeTransportStatistics(int number);

// The common send path of one frame: wraps it in a profiling request
// packet, writes it and records the time it took. The frame length, or -1.
int SendBufferWithFixedLength(ZdxTransport &transport, const void *data, int len);

class HDCTransport : public ZdxTransport {
public:
    // clientOwned: the transport connected its own session as a client; it
    // then destroys the session (and the client, when given) when it goes.
    explicit HDCTransport(HDC_SESSION session, bool clientOwned = false, HDC_CLIENT client = nullptr);
    ~HDCTransport() override;
    HDCTransport(const HDCTransport &) = delete;
    HDCTransport &operator=(const HDCTransport &) = delete;

    int SendBuffer(const void *data, int len) override;
    int SendBuffer(std::shared_ptr<ProfileFileChunk> chunk) override;
    int CloseSession() override;
    int SendZdxBuffer(void *packet, int len) override;
    int RecvPacket(tlv_req **packet, uint32_t timeout) override;
    void DestroyPacket(tlv_req *packet) override;

private:
    // Read by the senders while a close may clear it.
    std::atomic<HDC_SESSION> session_;
    bool clientOwned_;
    HDC_CLIENT client_;
    std::mutex closeMtx_;  // serialises closes
    // An HDC session takes one writer: the session layer writes a packet in
    // fragments, and two writers at once interleave them.
    std::mutex writeMtx_;
};

class HDCTransportFactory {
public:
    virtual ~HDCTransportFactory() = default;
    // Over an open session whose device id (0..63) is read from it.
    std::shared_ptr<ZdxTransport> CreateHdcTransport(HDC_SESSION session);
    // Over the next session the server accepts.
    std::shared_ptr<ZdxTransport> CreateHdcServerTransport(int logicDevId, HDC_SERVER server);
    // Connects a session of the client to the device.
    std::shared_ptr<ZdxTransport> CreateHdcTransport(HDC_CLIENT client, int devId);
    // Connects a session of the client to the host process; the transport
    // then owns the client too.
    std::shared_ptr<ZdxTransport> CreateHdcClientTransport(int hostPid, int devId, HDC_CLIENT client);
};

}  // namespace analysis::vtvp::transport

#endif
