// The helper transport against a host end in the same process: how chunks
// are cut into 1040-byte packets, what each packet carries, refusals, reads
// and closing; and an uploader sending through it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "helper_transport.h"
#include "host_packets.h"
#include "prof_log_fixture.h"
#include "uploader.h"

namespace {

using namespace analysis::vtvp::transport;
using analysis::vtvp::ProfileFileChunk;
namespace zdx = Analysis::Vtvp::Zdx;

// Exercises the helper transport, which cuts a chunk into packets of one fixed size instead of
// sending an encoded request. A device end sends and a host end, also a helper transport,
// receives; Next copies each packet into this struct and frees it, so tests compare plain values.
// Packets must be read in the order they were sent, and a packet left unread would be taken for
// the next one. The last test puts an uploader in front of the device end.
struct Received {
    uint32_t head, version, type;
    ProfHalStruct hal;
};

class HelperTransportTest : public devproftest::ProfLogTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.Ok());
        HDC_CLIENT client = zdx::ZdxHdcClientCreate(HDC_SERVICE_TYPE_PROFILING);
        ASSERT_NE(client, nullptr);
        // The device connects before the host transport is created, because that creation accepts
        // the waiting connection.
        device_ = HelperTransportFactory().CreateHdcClientTransport(getpid(), 0, client);
        ASSERT_NE(device_, nullptr);
        host_ = HelperTransportFactory().CreateHdcServerTransport(0, server_.Handle());
        ASSERT_NE(host_, nullptr);
    }

    static std::shared_ptr<ProfileFileChunk> Chunk(const std::string &bytes, bool last = false,
                                                   const std::string &fileName = "op.trace")
    {
        auto c = std::make_shared<ProfileFileChunk>();
        c->fileName = fileName;
        c->extraInfo = "7.0";
        c->chunk = bytes;
        c->chunkSize = bytes.size();
        // Every packet of a chunk repeats this offset; it is not advanced by the bytes already
        // sent.
        c->offset = 4096;
        c->chunkModule = 3;
        c->isLastChunk = last;
        return c;
    }
    Received Next()
    {
        ProfHalTlv *packet = nullptr;
        Received r{};
        // 1040 is the 1024-byte value plus 16 bytes for the fields in front of it. The checks are
        // non-fatal, so after a failed read the test goes on with an all-zero result.
        EXPECT_EQ(host_->ReceivePacket(&packet), 1040);
        if (packet != nullptr) {
            r.head = packet->head;
            r.version = packet->version;
            r.type = packet->type;
            EXPECT_EQ(packet->len, 1024u);
            // Copied out before FreePacket, since the packet's memory must not be used after that.
            std::memcpy(&r.hal, packet->value, sizeof(r.hal));
            host_->FreePacket(packet);
        }
        return r;
    }

    devproftest::HostServer server_;
    std::shared_ptr<ITransport> device_;
    // Kept as the concrete type because the tests need ReceivePacket and FreePacket; the device
    // end is held by the interface it is used through.
    std::shared_ptr<HelperTransport> host_;
};

TEST_F(HelperTransportTest, ChunksAreCutIntoPackets)
{
    // A packet carries at most 855 chunk bytes, so 856 becomes 855 + 1 and 2000 becomes 855 + 855
    // + 290. An empty chunk still sends one packet, which is how its last flag reaches the host.
    const struct {
        size_t bytes;
        bool last;
        std::vector<uint64_t> sizes;
    } cases[] = {
        {0, true, {0}},
        {855, false, {855}},
        {856, true, {855, 1}},
        {2000, true, {855, 855, 290}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        std::string bytes(c.bytes, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) {
            // The pattern repeats every 251 bytes, which does not divide 855, so full packets that
            // were swapped or sent twice would change the joined text.
            bytes[i] = static_cast<char>(i % 251);
        }
        ASSERT_EQ(device_->SendBuffer(Chunk(bytes, c.last)), 0);
        std::string joined;
        for (size_t n = 0; n < c.sizes.size(); ++n) {
            const Received r = Next();
            EXPECT_EQ(r.head, 0x5A5A5A5Au);
            EXPECT_EQ(r.version, 256u);
            EXPECT_EQ(r.type, 0u);
            EXPECT_EQ(r.hal.chunkSize, c.sizes[n]);
            // Only the final packet of a chunk carries the flag, and only when the chunk itself is
            // marked last.
            EXPECT_EQ(r.hal.isLastChunk, c.last && n + 1 == c.sizes.size());
            EXPECT_EQ(r.hal.chunkModule, 3);
            EXPECT_EQ(r.hal.offset, 4096);
            EXPECT_STREQ(r.hal.fileName, "op.trace");
            EXPECT_STREQ(r.hal.extraInfo, "7.0");
            EXPECT_EQ(std::string(r.hal.id), std::to_string(getpid()));
            // The byte after the largest payload stays zero, so even a full packet ends in a
            // terminator.
            EXPECT_EQ(r.hal.chunk[855], '\0');
            joined.append(r.hal.chunk, r.hal.chunkSize);
        }
        EXPECT_EQ(joined, bytes);
    }
}

TEST_F(HelperTransportTest, DevicePidFileIsTypeOne)
{
    ASSERT_EQ(device_->SendBuffer(Chunk("123", true, "helper_device_pid")), 0);
    EXPECT_EQ(Next().type, 1u);
    // One extra letter gives type 0 again: the name has to match completely.
    ASSERT_EQ(device_->SendBuffer(Chunk("123", true, "helper_device_pidx")), 0);
    EXPECT_EQ(Next().type, 0u);
}

TEST_F(HelperTransportTest, RefusedChunksWriteNothing)
{
    // A 64-byte name leaves no room for its terminator, while 63 bytes fit, as the end of this
    // test shows. The extraInfo has the same limit.
    EXPECT_EQ(device_->SendBuffer(Chunk("x", false, std::string(64, 'f'))), -1);
    EXPECT_FALSE(LogWith("[Helper PackingData]memcpy_s fileName failed").empty());
    auto longInfo = Chunk("x");
    longInfo->extraInfo = std::string(64, 'e');
    EXPECT_EQ(device_->SendBuffer(longInfo), -1);
    EXPECT_FALSE(LogWith("[Helper PackingData]memcpy_s extraInfo failed").empty());
    EXPECT_EQ(LogWith("[Helper SendBuffer]Packing data failed.").size(), 2u);
    auto liar = Chunk("xy");
    // Claims 3000 bytes where there are 2. Packing by that size would read far past the string.
    liar->chunkSize = 3000;
    EXPECT_EQ(device_->SendBuffer(liar), -1);
    EXPECT_EQ(device_->SendBuffer(std::shared_ptr<ProfileFileChunk>()), -1);
    // Returns 0 although nothing is sent, so success here doesn't mean that the host will see
    // data.
    EXPECT_EQ(device_->SendBuffer("frame", 5), 0);  // helper mode sends no frames
    EXPECT_FALSE(LogWith("No need to send buffer").empty());
    // 63 bytes still fit; it is the first packet the host sees.
    ASSERT_EQ(device_->SendBuffer(Chunk("ok", true, std::string(63, 'n'))), 0);
    const Received r = Next();
    EXPECT_EQ(std::string(r.hal.fileName), std::string(63, 'n'));
    EXPECT_EQ(std::string(r.hal.chunk, r.hal.chunkSize), "ok");
}

TEST_F(HelperTransportTest, ShortReadsAreRefused)
{
    auto device = std::dynamic_pointer_cast<HelperTransport>(device_);
    ASSERT_NE(device, nullptr);
    ProfHalTlv sent{};
    sent.head = 0x5A5A5A5A;
    // One byte short of a packet. The write succeeds, and it is the receiver that refuses the
    // length and leaves the pointer null.
    ASSERT_EQ(host_->SendZdxBuffer(&sent, 1039), 0);
    ProfHalTlv *packet = nullptr;
    EXPECT_EQ(device->ReceivePacket(&packet), -1);
    EXPECT_EQ(packet, nullptr);
    EXPECT_FALSE(LogWith("hdc read failed: ret=0; bufLen=1039").empty());
    // A complete packet is accepted right after the short one, so a refusal does not spoil the
    // session.
    ASSERT_EQ(SendBufferPacket(*host_, &sent, 1040), 1040);
    ASSERT_EQ(device->ReceivePacket(&packet), 1040);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->head, 0x5A5A5A5Au);
    device->FreePacket(packet);
    EXPECT_EQ(device->ReceivePacket(nullptr), -1);
    EXPECT_EQ(SendBufferPacket(*host_, nullptr, 1040), -1);
}

TEST_F(HelperTransportTest, ClosingTwiceEndsTheSessionOnce)
{
    EXPECT_EQ(device_->CloseSession(), 0);
    EXPECT_EQ(device_->CloseSession(), 0);
    EXPECT_EQ(LogWith("close HDC session finished").size(), 2u);
    // The search text is also part of the two "finished" lines, so the total is 2 + 1 = 3.
    EXPECT_EQ(LogWith("close HDC session").size(), 3u);  // one "close HDC session" line
    EXPECT_EQ(device_->SendBuffer(Chunk("late")), -1);
    EXPECT_FALSE(LogWith("[Helper SendBuffer] sendbuffer profiling data failed.").empty());
    ProfHalTlv *packet = nullptr;
    EXPECT_EQ(host_->ReceivePacket(&packet), -1);  // the host sees the session end
}

TEST_F(HelperTransportTest, FactoryRefusals)
{
    EXPECT_EQ(HelperTransportFactory().CreateHdcServerTransport(0, nullptr), nullptr);
    EXPECT_FALSE(LogWith("Helper HDC server is invalid").empty());
    HDC_CLIENT client = zdx::ZdxHdcClientCreate(HDC_SERVICE_TYPE_PROFILING);
    ASSERT_NE(client, nullptr);
    // Nobody serves device 5: the client stays with the caller.
    EXPECT_EQ(HelperTransportFactory().CreateHdcClientTransport(getpid(), 5, client), nullptr);
    EXPECT_FALSE(LogWith("CreateHdcTransport failed").empty());
    // A result of 0 shows that the failed creation had not already destroyed the client.
    EXPECT_EQ(zdx::ZdxHdcClientDestroy(client), 0);
}

TEST_F(HelperTransportTest, UploaderSendsChunksAsPacketsInPushOrder)
{
    auto *mgr = UploaderMgr::instance();
    ASSERT_EQ(mgr->CreateUploader("5", device_, 16), 0);
    for (int i = 0; i < 5; ++i) {
        // 900 bytes need two packets, 855 + 45, so the five chunks make ten packets. Only the
        // fifth chunk is marked last.
        ASSERT_EQ(mgr->UploadData("5", Chunk(std::string(900, static_cast<char>('a' + i)), i == 4)), 0);
    }
    for (int i = 0; i < 5; ++i) {
        const Received first = Next();
        const Received second = Next();
        // The first letter identifies the chunk, 'a' to 'e', which checks push order across
        // chunks.
        EXPECT_EQ(first.hal.chunk[0], 'a' + i);
        EXPECT_EQ(first.hal.chunkSize + second.hal.chunkSize, 900u);
        // The flag is expected on the second packet of the fifth chunk only.
        EXPECT_EQ(second.hal.isLastChunk, i == 4);
    }
    // The manager is process-wide and this test runs in no child of its own, so the uploader "5"
    // has to be removed here or it would outlive the test.
    mgr->Uninit();
}

}  // namespace
