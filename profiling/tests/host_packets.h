// The host's end of the profiling data path, for the tests: a server of the
// profiling HDC service, and the profiling request packets read from its
// sessions, taken apart and decoded.
#ifndef DEVPROF_TESTS_HOST_PACKETS_H
#define DEVPROF_TESTS_HOST_PACKETS_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "message_codec.h"
#include "profiler.pb.h"
#include "zdx_byte_reader.h"
#include "zdx_hdc.h"
#include "zdx_types.h"

namespace devproftest {

struct HostPacket {
    uint32_t type = 0;
    uint32_t devId = 0;
    uint32_t len = 0;
    std::string value;
};

// False when the head is short or len reaches past the bytes.
inline bool ParsePacket(const void *buf, size_t size, HostPacket *out)
{
    Zdx::ByteReader in(buf, size);
    const uint8_t *value = nullptr;
    if (!in.Read(&out->type) || !in.Read(&out->devId) || !in.Read(&out->len) || !in.Take(out->len, &value)) {
        return false;
    }
    out->value.assign(reinterpret_cast<const char *>(value), out->len);
    return true;
}

// One packet from the session within timeoutMs: 0, or the read's result
// (1 closed, 16 timed out, -1 failed), or -3 for a malformed packet.
inline int ReadPacket(HDC_SESSION session, HostPacket *out, uint32_t timeoutMs = 10000)
{
    void *buf = nullptr;
    int len = 0;
    int ret = Zdx::HdcReadTimeout(session, timeoutMs, &buf, &len);
    if (ret != 0) {
        return ret;
    }
    bool ok = ParsePacket(buf, static_cast<size_t>(len), out);
    Zdx::IdeXfree(buf);
    return ok ? 0 : -3;
}

inline std::shared_ptr<analysis::vtvp::proto::FileChunkReq> AsFileChunk(const HostPacket &packet)
{
    return std::dynamic_pointer_cast<analysis::vtvp::proto::FileChunkReq>(
        analysis::vtvp::message::DecodeMessage(packet.value));
}

// A server of the profiling service on one device, closed at the end.
class HostServer {
public:
    explicit HostServer(int devId = 0) : server_(Zdx::HdcServerCreate(devId, HDC_SERVICE_TYPE_PROFILING)) {}
    ~HostServer()
    {
        if (server_ != nullptr) {
            (void)Zdx::HdcServerDestroy(server_);
        }
    }
    HostServer(const HostServer &) = delete;
    HostServer &operator=(const HostServer &) = delete;

    bool Ok() const { return server_ != nullptr; }
    HDC_SERVER Handle() const { return server_; }
    HDC_SESSION Accept() const { return Zdx::HdcServerAccept(server_); }

private:
    HDC_SERVER server_;
};

}  // namespace devproftest

#endif
