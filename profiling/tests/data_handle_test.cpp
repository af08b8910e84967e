// Data handles against a host end in the same process: lazy connecting,
// frames becoming pieces of named files, end marks and refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "data_handle.h"
#include "host_packets.h"
#include "message_codec.h"
#include "prof_log_fixture.h"
#include "profiler.pb.h"

namespace {

using namespace Kyprof::Engine;
using devproftest::HostPacket;
namespace proto = analysis::vtvp::proto;
using analysis::vtvp::message::EncodeMessage;

// ChunkFrame sets neither tag nor data module, so the t1 and 5 the host reads back come from this
// context. The string itself also travels whole in the message header.
const std::string kCtx = "{\"module\":\"DATA_PREPROCESS\",\"tag\":\"t1\",\"dev_id\":\"64\",\"dataModule\":5}";

// A negative claimed means the true size of bytes goes into the message. Any other value is
// written as given, so a frame can contradict itself: ChunkFrame("ab", false, 3) claims three
// bytes and carries two.
std::string ChunkFrame(const std::string &bytes, bool last = false, int32_t claimed = -1)
{
    auto req = std::make_shared<proto::FileChunkReq>();
    req->set_filename("DATA_PREPROCESS");
    req->set_chunk(bytes);
    req->set_chunksizeinbytes(claimed >= 0 ? claimed : static_cast<int32_t>(bytes.size()));
    req->set_islastchunk(last);
    return EncodeMessage(req);
}

class DataHandleTest : public devproftest::ProfLogTest {
protected:
    // The process id in the name and in the argument is the test's own, so the handle looks for
    // its host in this very process, where HostServer listens.
    std::unique_ptr<RpcDataHandle> Handle() const
    {
        return std::make_unique<RpcDataHandle>("DATA_PREPROCESS-" + std::to_string(getpid()) + "-0",
                                               "DATA_PREPROCESS", getpid(), 0);
    }
};

TEST_F(DataHandleTest, FramesBecomePiecesAtTheHost)
{
    devproftest::HostServer server;
    ASSERT_TRUE(server.Ok());
    auto handle = Handle();
    EXPECT_EQ(handle->Init(), 0);
    // Init alone makes no connection; readiness comes with the first successful TryToConnect.
    EXPECT_FALSE(handle->IsReady());
    ASSERT_EQ(handle->TryToConnect(), 0);
    EXPECT_FALSE(LogWith("CreateHdcUploader success").empty());
    ASSERT_EQ(handle->TryToConnect(), 0);  // held: nothing new is made
    EXPECT_FALSE(LogWith("TryToConnect connect Ok").empty());
    // Two successful calls, yet one transport line: the second call found the connection held and
    // reused it.
    EXPECT_EQ(LogWith("CreateHdcClientTransport, hostPid:").size(), 1u);
    EXPECT_TRUE(handle->IsReady());
    HDC_SESSION host = server.Accept();
    ASSERT_NE(host, nullptr);

    const std::string hundred(100, 'h');
    // The three frames cover data without the last flag, data with it, and the flag with no data.
    // Packets are read back in sending order, so got[0] to got[2] match them one to one.
    for (const auto &frame : {ChunkFrame("abc"), ChunkFrame(hundred, true), ChunkFrame("", true)}) {
        ASSERT_EQ(handle->SendData(frame.data(), static_cast<uint32_t>(frame.size()), "DATA_PREPROCESS.t1.64", kCtx),
                  0);
    }
    std::vector<std::shared_ptr<proto::FileChunkReq>> got;
    for (int i = 0; i < 3; ++i) {
        HostPacket packet;
        ASSERT_EQ(devproftest::ReadPacket(host, &packet), 0);
        got.push_back(devproftest::AsFileChunk(packet));
        ASSERT_NE(got.back(), nullptr);
    }
    EXPECT_EQ(got[0]->chunk(), "abc");
    EXPECT_EQ(got[0]->tag(), "t1");
    EXPECT_EQ(got[0]->filename(), "DATA_PREPROCESS");
    EXPECT_EQ(got[0]->datamodule(), 5);
    EXPECT_EQ(got[0]->hdr().job_ctx(), kCtx);
    // A last chunk with data is an ordinary piece; without, the end mark.
    EXPECT_FALSE(got[1]->islastchunk());
    EXPECT_EQ(got[1]->chunk(), hundred);
    EXPECT_TRUE(got[2]->islastchunk());
    EXPECT_EQ(got[2]->chunksizeinbytes(), 0);

    EXPECT_EQ(handle->Flush(), 0);
    EXPECT_EQ(handle->UnInit(), 0);
    EXPECT_TRUE(handle->IsReady());  // held until destroyed
    HostPacket packet;
    // The host end is still open here, so this read sees the end that UnInit on the other side
    // caused, even though the handle still calls itself ready.
    EXPECT_EQ(devproftest::ReadPacket(host, &packet), 1);  // the session ended
    Zdx::HdcSessionClose(host);
}

TEST_F(DataHandleTest, FrameSizesAndRefusedFrames)
{
    devproftest::HostServer server;
    auto handle = Handle();
    // Not connected: the frame is dropped and the answer is 0.
    const std::string frame = ChunkFrame("x");
    // The caller can't tell this drop from a delivery by the result; the log line is the only sign
    // of it.
    EXPECT_EQ(handle->SendData(frame.data(), static_cast<uint32_t>(frame.size()), "f", kCtx), 0);
    EXPECT_FALSE(LogWith("RpcDataHandle SendData dataHandle is null, dataLen:" + std::to_string(frame.size()) +
                         " bytes, file:f")
                     .empty());
    ASSERT_EQ(handle->TryToConnect(), 0);
    HDC_SESSION host = server.Accept();

    // A frame of exactly the limit passes both handles.
    std::string bytes(DATA_HANDLE_FRAME_MAX_LEN - 64, 'b');
    std::string big = ChunkFrame(bytes);
    // The encoding overhead isn't known beforehand, so a slightly short message is encoded first
    // and its payload then grown by the shortfall. If the first frame came out 10 bytes under the
    // limit, 10 bytes are added. This is exact only while the length fields keep their encoded
    // width, which the assertion on the size checks.
    bytes.resize(bytes.size() + DATA_HANDLE_FRAME_MAX_LEN - big.size());
    big = ChunkFrame(bytes);
    ASSERT_EQ(big.size(), DATA_HANDLE_FRAME_MAX_LEN);
    EXPECT_EQ(handle->SendData(big.data(), DATA_HANDLE_FRAME_MAX_LEN, "f", kCtx), 0);
    HostPacket packet;
    ASSERT_EQ(devproftest::ReadPacket(host, &packet), 0);
    EXPECT_EQ(devproftest::AsFileChunk(packet)->chunk().size(), bytes.size());

    // The extra byte makes the buffer really as long as the size passed next, one past the limit.
    big.push_back('\0');
    EXPECT_EQ(handle->SendData(big.data(), DATA_HANDLE_FRAME_MAX_LEN + 1, "f", kCtx), -1);
    EXPECT_EQ(handle->SendData(big.data(), 0, "f", kCtx), -1);
    EXPECT_EQ(handle->SendData(nullptr, 5, "f", kCtx), -1);
    // One line for each refusal: too long, zero length and null data.
    EXPECT_EQ(LogWith("RpcDataHandle SendData failed, dataLen:").size(), 3u);

    // These frames have an acceptable length and fail only once their content is decoded. The
    // first is built with an explicit length of 8 because it contains zero bytes, which would cut
    // a plain C string short.
    struct Case {
        const char *what;
        std::string frame;
        const char *line;
    } cases[] = {
        {"no such type", std::string("\0\0\0\4abc\0", 8), "receive stream data, message = nullptr"},
        {"not a chunk", EncodeMessage(std::make_shared<proto::Response>()), "is not a file chunk"},
        {"size past the bytes", ChunkFrame("ab", false, 3), "receive stream data, chunk size 3 of 2 bytes"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(handle->SendData(c.frame.data(), static_cast<uint32_t>(c.frame.size()), "f", kCtx), -1) << c.what;
        EXPECT_FALSE(LogWith(c.line).empty()) << c.what;
    }
    // The frame of maximum size was already read, so a packet arriving now could only stem from
    // one of the refused frames.
    EXPECT_EQ(devproftest::ReadPacket(host, &packet, 50), 16);  // nothing more went out
    handle->UnInit();
    Zdx::HdcSessionClose(host);
}

TEST_F(DataHandleTest, ConnectFailsWithoutTheHostThenRetriesFromTheStart)
{
    auto handle = Handle();
    // No HostServer exists yet, so the transport can't be made and the handle stays unready.
    EXPECT_EQ(handle->TryToConnect(), -1);
    EXPECT_FALSE(LogWith("Can not create HdcClientTransport").empty());
    EXPECT_FALSE(LogWith("TryToConnect failed, moduleNameWithId:DATA_PREPROCESS-").empty());
    EXPECT_FALSE(handle->IsReady());
    devproftest::HostServer server;
    ASSERT_EQ(handle->TryToConnect(), 0);
    // One line from the failed attempt and one from the retry: a failure leaves nothing held, so
    // the same handle begins again with a new transport.
    EXPECT_EQ(LogWith("CreateHdcClientTransport, hostPid:").size(), 2u);
    HDC_SESSION host = server.Accept();
    ASSERT_NE(host, nullptr);
    handle->UnInit();
    Zdx::HdcSessionClose(host);
}

TEST_F(DataHandleTest, HdcDataHandleWithoutSender)
{
    // Used directly and never initialised, this handle answers -1 for a frame that an unconnected
    // RpcDataHandle drops with 0. Flush and UnInit have nothing to act on and still succeed.
    HdcDataHandle handle("m-1-0", getpid(), 0);
    const std::string frame = ChunkFrame("x");
    EXPECT_EQ(handle.SendData(frame.data(), static_cast<uint32_t>(frame.size()), "f", kCtx), -1);
    EXPECT_FALSE(LogWith("HdcDataHandle SendData failed, dataLen:").empty());
    EXPECT_EQ(handle.Flush(), 0);
    EXPECT_EQ(handle.UnInit(), 0);
}

}  // namespace
