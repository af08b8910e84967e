// The HDC transport against a host end in the same process: what a chunk
// looks like when it arrives, frames, refusals, reads and closing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "hdc_pair_fixture.h"
#include "hdc_transport.h"
#include "host_packets.h"
#include "job_context.h"
#include "prof_log_fixture.h"

namespace {

using namespace analysis::vtvp::transport;
using analysis::vtvp::ProfileFileChunk;
using devproftest::HostPacket;
namespace zdx = Analysis::Vtvp::Zdx;

// Drives the device's HDC transport and looks at the results from the host end of the same
// session. Chunks go out as decoded requests and raw buffers as frames, while the receive tests
// write packets from the host by hand. The base fixture opens the session pair and closes it
// again, so a test that closes host_ itself must set it to nullptr. Return values differ by call:
// 0 for a sent chunk, the byte count for a frame, and the whole packet length for a receive.
class HdcTransportTest : public devproftest::HdcPairTest {
protected:
    static std::shared_ptr<ProfileFileChunk> Chunk(const std::string &fileName, const std::string &extraInfo,
                                                   const std::string &bytes)
    {
        auto c = std::make_shared<ProfileFileChunk>();
        c->fileName = fileName;
        c->extraInfo = extraInfo;
        c->chunk = bytes;
        c->chunkSize = bytes.size();
        // The offset, and the module below it, have to reach the host unchanged; the arrival test
        // compares both.
        c->offset = -1;
        c->chunkModule = 3;
        return c;
    }
};

TEST_F(HdcTransportTest, ChunkArrivesAsFileChunkReq)
{
    // Names are split at the last dot: "a.b.c" gives file "a.b" and tag "c", and "job.x.3" gives
    // job "job.x" and device "3". A name without a dot is still sent, with the split fields left
    // empty.
    struct Case {
        std::string fileName, extraInfo;
        std::string file, tag, jobId, devId;
    } cases[] = {
        {"op_info.trace", "7.0", "op_info", "trace", "7", "0"},
        {"a.b.c", "job.x.3", "a.b", "c", "job.x", "3"},
        {"noDot", "noDot", "", "", "", ""},
    };
    for (const auto &c : cases) {
        // The explicit length of 5 keeps the leading zero byte, which a plain C string would end
        // at. Together with \xff it shows that the payload is treated as binary.
        ASSERT_EQ(transport_->SendBuffer(Chunk(c.fileName, c.extraInfo, std::string("\0bin\xff", 5))), 0);
        HostPacket packet;
        ASSERT_EQ(devproftest::ReadPacket(host_, &packet), 0);
        EXPECT_EQ(packet.type, 5u);
        EXPECT_EQ(packet.devId, 0u);
        auto req = devproftest::AsFileChunk(packet);
        ASSERT_NE(req, nullptr) << c.fileName;
        EXPECT_EQ(req->filename(), c.file);
        EXPECT_EQ(req->chunk(), std::string("\0bin\xff", 5));
        EXPECT_EQ(req->chunksizeinbytes(), 5);
        EXPECT_EQ(req->offset(), -1);
        EXPECT_EQ(req->datamodule(), 3);
        EXPECT_FALSE(req->islastchunk());
        // The tag travels inside the job context parsed below, not in the request's own tag field.
        EXPECT_TRUE(req->tag().empty());
        analysis::vtvp::message::JobContext ctx;
        ASSERT_TRUE(ctx.FromString(req->hdr().job_ctx()));
        EXPECT_EQ(ctx.job_id, c.jobId);
        EXPECT_EQ(ctx.dev_id, c.devId);
        EXPECT_EQ(ctx.tag, c.tag);
    }
}

TEST_F(HdcTransportTest, RefusedChunks)
{
    // An empty extraInfo is refused, unlike one that merely lacks a dot.
    EXPECT_EQ(transport_->SendBuffer(Chunk("a.b", "", "x")), -1);
    EXPECT_FALSE(LogWith("FileChunk info is empty in HDC SendBuffer").empty());
    auto liar = Chunk("a.b", "1.0", "xy");
    // Claims 3 bytes where the chunk holds 2; sending it would mean reading past the data.
    liar->chunkSize = 3;
    EXPECT_EQ(transport_->SendBuffer(liar), -1);
    EXPECT_EQ(transport_->SendBuffer(std::shared_ptr<ProfileFileChunk>()), -1);
    // Nothing went out.
    HostPacket packet;
    // The read returns 16 when its short wait passes with no packet, which proves that the
    // refusals wrote nothing.
    EXPECT_EQ(devproftest::ReadPacket(host_, &packet, 50), 16);
}

TEST_F(HdcTransportTest, FramesAndClosing)
{
    const std::string frame(3000, 'f');  // several fragments
    // The buffer form returns the number of payload bytes, where the chunk form returns 0.
    EXPECT_EQ(transport_->SendBuffer(frame.data(), static_cast<int>(frame.size())), 3000);
    HostPacket packet;
    ASSERT_EQ(devproftest::ReadPacket(host_, &packet), 0);
    EXPECT_EQ(packet.value, frame);
    EXPECT_EQ(transport_->SendBuffer(nullptr, 4), -1);
    EXPECT_FALSE(LogWith("buffer is null").empty());

    EXPECT_EQ(transport_->CloseSession(), 0);
    EXPECT_EQ(LogWith("close HDC session").size(), 1u);
    EXPECT_EQ(transport_->SendBuffer(frame.data(), 10), -1);
    // The 10 payload bytes plus a 12-byte packet header make the 22 in the log.
    EXPECT_FALSE(LogWith("hdc write failed, outLen=22 bytes").empty());
    // Closing again succeeds without doing the work twice: the log count stays at 1.
    EXPECT_EQ(transport_->CloseSession(), 0);
    EXPECT_EQ(LogWith("close HDC session").size(), 1u);
    // The host sees the session end.
    EXPECT_EQ(devproftest::ReadPacket(host_, &packet), 1);
}

TEST_F(HdcTransportTest, ReceivedPackets)
{
    // Wraps the text in a packet as the host would. The packet is allocated by the create call, so
    // it's freed here once written.
    auto send = [this](const std::string &value) {
        void *packet = nullptr;
        int len = 0;
        ASSERT_EQ(zdx::ZdxIdeCreatePacket(value.data(), static_cast<int>(value.size()), packet, len), 0);
        ASSERT_EQ(Zdx::HdcWrite(host_, packet, len), 0);
        zdx::ZdxIdeFreePacket(packet);
    };
    tlv_req *packet = nullptr;
    send("MESSAGE_CONTAINER_NO_SUPPORT");
    // This exact text is reported as -2 rather than as a length. The packet is still destroyed
    // afterwards, as for a normal receive.
    EXPECT_EQ(transport_->RecvPacket(&packet, 0), -2);
    transport_->DestroyPacket(packet);
    send("");
    // An empty value leaves just the 12-byte header.
    EXPECT_EQ(transport_->RecvPacket(&packet, 0), 12);
    transport_->DestroyPacket(packet);
    send("MESSAGE_CONTAINER_NO_SUPPORTED");
    // Two more letters make it an ordinary packet of 30 + 12 = 42 bytes, so the special text is
    // matched whole and not as a prefix.
    EXPECT_EQ(transport_->RecvPacket(&packet, 0), 42);
    EXPECT_EQ(packet->type, IDE_PROFILING_REQ);
    transport_->DestroyPacket(packet);
    // A short packet, then the host going away.
    ASSERT_EQ(Zdx::HdcWrite(host_, "short", 5), 0);
    EXPECT_EQ(transport_->RecvPacket(&packet, 0), -1);
    EXPECT_FALSE(LogWith("hdc read failed: ret=0; bufLen=5").empty());
    EXPECT_EQ(transport_->RecvPacket(nullptr, 0), -1);
    Zdx::HdcSessionClose(host_);
    host_ = nullptr;
    EXPECT_EQ(transport_->RecvPacket(&packet, 0), -1);
    EXPECT_FALSE(LogWith("hdc read failed: ret=1").empty());
}

TEST_F(HdcTransportTest, PeerClosedDuringRead)
{
    // The fixture's own session is put out of the way first; the test then works on a second pair
    // that it opens and closes itself.
    auto *session = host_;
    host_ = nullptr;
    Zdx::HdcSessionClose(session);
    // The device's read of a session the host closed.
    auto *client = zdx::ZdxHdcClientCreate(HDC_SERVICE_TYPE_PROFILING);
    HDC_SESSION device = nullptr;
    ASSERT_EQ(zdx::ZdxHalHdcSessionConnect(0, 0, getpid(), client, &device), 0);
    HDC_SESSION host = server_.Accept();
    ASSERT_NE(host, nullptr);
    Zdx::HdcSessionClose(host);
    void *buf = nullptr;
    int len = 0;
    // The low-level read returns 1 for a closed peer, which the transport's RecvPacket turns into
    // -1. A null session gives -1 already at this level.
    EXPECT_EQ(zdx::ZdxHdcRead(device, &buf, &len, 0), 1);
    EXPECT_EQ(zdx::HdcRead(nullptr, &buf, &len, 0), -1);
    zdx::ZdxHdcSessionClose(device);
    zdx::ZdxHdcClientDestroy(client);
}

TEST_F(HdcTransportTest, FactoryRefusals)
{
    HDCTransportFactory factory;
    // The cast selects the overload that takes a session; the client overload is tried with its
    // own typed null further down.
    EXPECT_EQ(factory.CreateHdcTransport(HDC_SESSION(nullptr)), nullptr);
    EXPECT_FALSE(LogWith("HDC session is invalid").empty());
    EXPECT_EQ(factory.CreateHdcServerTransport(0, nullptr), nullptr);
    EXPECT_FALSE(LogWith("HDC server is invalid").empty());
    EXPECT_EQ(factory.CreateHdcTransport(HDC_CLIENT(nullptr), 0), nullptr);
    EXPECT_FALSE(LogWith("HDC client is invalid").empty());
    // No host process of that id serves the device.
    HDC_CLIENT client = zdx::ZdxHdcClientCreate(HDC_SERVICE_TYPE_PROFILING);
    EXPECT_EQ(factory.CreateHdcClientTransport(getpid() + 100000, 0, client), nullptr);
    EXPECT_FALSE(LogWith("CreateHdcTransport failed, ret is -1").empty());
    EXPECT_FALSE(LogWith("CreateHdcClientTransport, hostPid:").empty());
    // The failed creation left the client with the caller, so the test destroys it.
    zdx::ZdxHdcClientDestroy(client);
}

TEST_F(HdcTransportTest, ServerSideTransportsOfAnOpenSession)
{
    // The device end as the accepting side: a transport over an accepted
    // session (device id read from it) writes to the connected peer.
    HDC_CLIENT client = zdx::ZdxHdcClientCreate(HDC_SERVICE_TYPE_PROFILING);
    HDC_SESSION peer = nullptr;
    ASSERT_EQ(zdx::ZdxHalHdcSessionConnect(0, 0, getpid(), client, &peer), 0);
    // Accepts the connection made just above, so the connect has to come first.
    auto accepted = HDCTransportFactory().CreateHdcServerTransport(0, server_.Handle());
    ASSERT_NE(accepted, nullptr);
    EXPECT_FALSE(LogWith("CreateHdcServerTransport success, logicDevId:0").empty());
    EXPECT_EQ(accepted->SendBuffer("abc", 3), 3);
    HostPacket packet;
    ASSERT_EQ(devproftest::ReadPacket(peer, &packet), 0);
    EXPECT_EQ(packet.value, "abc");

    HDC_SESSION again = nullptr;
    ASSERT_EQ(zdx::ZdxHalHdcSessionConnect(0, 0, getpid(), client, &again), 0);
    HDC_SESSION open = server_.Accept();
    auto bySession = HDCTransportFactory().CreateHdcTransport(open);
    ASSERT_NE(bySession, nullptr);
    EXPECT_FALSE(LogWith("IdeGetDevIdBySession success, devid:0").empty());
    // The transports go before their peers. Only the connecting ends and the client are closed by
    // hand, not the accepted sessions that the transports were built on.
    accepted.reset();
    bySession.reset();
    zdx::ZdxHdcSessionClose(peer);
    zdx::ZdxHdcSessionClose(again);
    zdx::ZdxHdcClientDestroy(client);
}

}  // namespace
