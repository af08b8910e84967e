// Framework messages: building them, reading replies and answers, and whole
// files sent to another process over HDC and over a local socket.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "zdx_commopt.h"
#include "zdx_fixture.h"
#include "zdx_msg_proto.h"
#include "zdx_sock.h"

namespace {

using Zdx::CommOptManager;
using Zdx::MsgProto;
using Zdx::ZdxMsgProto;
using zdxtest::Peer;

// Checks the message layer in memory, between processes and against a peer that sends false
// lengths. Header makes the raw messages for the first and last of these: its lengths are what the
// message claims, while body is the number of 'b' bytes that really follow, so the two can
// disagree. The transfer tests share SendAll, which sends files of several sizes, closes the
// session and compares the copies, and Answers, which counts the receiver's confirmations in the
// log. The closing matters to both tests, since the receiving process exits only after its session
// ends.
std::vector<char> Header(uint16_t msgType, uint16_t status, uint32_t totalLen, uint32_t sliceLen, uint32_t offset,
                         size_t body)
{
    MsgProto h{};
    h.headInfo = Zdx::ZDX_PROTO_MAGIC_VALUE;
    h.headVer = Zdx::ZDX_PROTO_VERSION;
    h.reqType = IDE_FILE_GETD_REQ;
    h.totalLen = totalLen;
    h.sliceLen = sliceLen;
    h.offset = offset;
    h.msgType = msgType;
    h.status = status;
    // Sized by body and not by sliceLen: a header that claims 10 bytes with a body of 4 gives 24 +
    // 4 = 28 bytes.
    std::vector<char> out(sizeof(h) + body, 'b');
    std::memcpy(out.data(), &h, sizeof(h));
    return out;
}

TEST(MsgProto, BuildsDataAndControlMessages)
{
    std::unique_ptr<MsgProto, Zdx::IdeXfreeDeleter> m(ZdxMsgProto::CreateMsgPacket(IDE_TRACE_REQ, 3, "abc", 3));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->headInfo, 0xC396);
    EXPECT_EQ(m->headVer, 0x10);
    EXPECT_EQ(m->reqType, IDE_TRACE_REQ);
    EXPECT_EQ(m->devId, 3);
    EXPECT_EQ(m->totalLen, 3u);
    EXPECT_EQ(m->sliceLen, 3u);
    EXPECT_EQ(m->msgType, 0);
    EXPECT_EQ(std::memcmp(m->data, "abc", 3), 0);
    // 0xFFFFFFE8 plus the 24-byte header is exactly 2^32, which would wrap to 0 in 32 bits, so
    // this length has to be refused before memory is taken.
    EXPECT_EQ(ZdxMsgProto::CreateMsgByType(Zdx::MSG_DATA, nullptr, 0xFFFFFFE8), nullptr);
    EXPECT_EQ(ZdxMsgProto::CreateMsgByType(static_cast<Zdx::MsgType>(2), nullptr, 1), nullptr);
    MsgProto ctrl{};
    // Set beforehand to show that CreateCtrlMsg replaces the type, status and lengths but leaves
    // the request type and offset alone.
    ctrl.reqType = 13;
    ctrl.offset = 9;
    ZdxMsgProto::CreateCtrlMsg(ctrl, Zdx::MSG_STATUS_DUMP_END);
    EXPECT_EQ(ctrl.msgType, 1);
    EXPECT_EQ(ctrl.totalLen, 0u);
    EXPECT_EQ(ctrl.sliceLen, 0u);
    EXPECT_EQ(ctrl.status, 2);
    EXPECT_EQ(ctrl.reqType, 13);
    EXPECT_EQ(ctrl.offset, 9u);
}

TEST(MsgProto, ReadsRepliesAndAnswers)
{
    std::string out;
    // A control message carries no text: ParseStringReply gives 5 for it, while ParseResponse
    // below takes the same bytes as success.
    auto ctrl = Header(1, 6, 0, 0, 0, 0);
    EXPECT_EQ(Zdx::ParseStringReply(ctrl.data(), static_cast<int>(ctrl.size()), out), 5);
    // The lengths agree here, yet status 3 gives 1; the same lengths with status 6 give 0 further
    // down.
    auto chunk = Header(0, 3, 4, 4, 0, 4);
    EXPECT_EQ(Zdx::ParseStringReply(chunk.data(), static_cast<int>(chunk.size()), out), 1);
    // Claims 10 bytes where 4 follow; believing it would mean reading past the end of the buffer.
    auto liar = Header(0, 6, 10, 10, 0, 4);
    EXPECT_EQ(Zdx::ParseStringReply(liar.data(), static_cast<int>(liar.size()), out), 1);
    auto text = Header(0, 6, 4, 4, 0, 4);
    // The text starts right after the 24-byte header. The zero byte inside it shows that the
    // length decides where the text ends, since a C string would stop after "a".
    std::memcpy(text.data() + 24, "a\0bc", 4);
    EXPECT_EQ(Zdx::ParseStringReply(text.data(), static_cast<int>(text.size()), out), 0);
    EXPECT_EQ(out, std::string("a\0bc", 4));

    EXPECT_EQ(Zdx::ParseResponse(ctrl.data(), 24), 0);
    auto full = Header(1, 11, 0, 0, 0, 0);
    EXPECT_EQ(Zdx::ParseResponse(full.data(), 24), 16);
    // The status alone does not make an answer: a data message with status 6 is refused where the
    // control message passed.
    auto dataSix = Header(0, 6, 0, 0, 0, 0);
    EXPECT_EQ(Zdx::ParseResponse(dataSix.data(), 24), 1);
    // Ten bytes cannot hold a 24-byte header.
    EXPECT_EQ(Zdx::ParseResponse(ctrl.data(), 10), 1);
}

// A chunk's lengths must agree with what arrived and with the file it
// announces before a byte is written.
TEST(MsgProto, FileChunkLengthsAreChecked)
{
    struct Case {
        const char *name;
        std::vector<char> msg;
        int result;
    };
    // In the first case 4 bytes at offset 4 end exactly at the total of 8, which is allowed. The
    // third arrives in full but is longer than its file of 50, and the fourth starts at 60, past
    // the end. The fifth is one byte over the chunk limit although its file has room for it. A
    // control message has no chunk to check and passes.
    const Case cases[] = {
        {"whole", Header(0, 3, 8, 4, 4, 4), 0},
        {"claims more than came", Header(0, 3, 100, 100, 0, 4), 1},
        {"claims more than the file", Header(0, 3, 50, 100, 0, 100), 1},
        {"offset past the file", Header(0, 3, 50, 4, 60, 4), 1},
        {"chunk over 512000", Header(0, 3, 600000, 512001, 0, 512001), 1},
        {"control", Header(1, 6, 0, 0, 0, 0), 0},
    };
    for (const auto &c : cases) {
        Zdx::FileChunkView v;
        EXPECT_EQ(Zdx::ParseFileChunk(c.msg.data(), static_cast<int>(c.msg.size()), &v), c.result) << c.name;
    }
}

class FileTransferTest : public zdxtest::ZdxTest {
protected:
    std::string MakeFile(const std::string &name, size_t size)
    {
        std::string path = root_.Path("/" + name);
        std::string bytes(size, '\0');
        // Seeded with the size, so a given size has the same bytes on each run and a failure can
        // be repeated.
        std::mt19937 gen(static_cast<unsigned>(size));
        for (auto &c : bytes) {
            c = static_cast<char>(gen());
        }
        // The unnamed stream is destroyed at the end of the statement, which writes out and closes
        // the file before its path is used.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // A file that cannot be opened gives an empty string, just as an empty file does.
    std::string Slurp(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Sends every size as a file on session and checks the peer's copies.
    void SendAll(const CommHandle &session, const std::string &outDir)
    {
        // The sizes lie around the 512000-byte chunk limit: nothing, one full chunk, one byte into
        // a second, and three full chunks plus 7 bytes. Their number must match the count given to
        // the peer and the answers expected, both 4.
        const size_t sizes[] = {0, 512000, 512001, 3 * 512000 + 7};
        for (size_t i = 0; i < std::size(sizes); ++i) {
            std::string path = MakeFile("in" + std::to_string(i), sizes[i]);
            int fd = open(path.c_str(), O_RDONLY);
            ASSERT_EQ(ZdxMsgProto::SendFile(session, IDE_FILE_GETD_REQ, 0, fd), 0) << sizes[i];
            close(fd);
        }
        // Close changes the handle it is given, hence the copy of the const one. The peer sits in
        // its last read until this close, so the caller's Wait has to come afterwards.
        CommHandle s = session;
        CommOptManager::Instance().Close(s);
        for (size_t i = 0; i < std::size(sizes); ++i) {
            EXPECT_EQ(Slurp(outDir + "/file" + std::to_string(i)), Slurp(root_.Path("/in" + std::to_string(i))))
                << sizes[i];
        }
    }

    int Answers()
    {
        int n = 0;
        std::istringstream log(Log());
        for (std::string line; std::getline(log, line);) {
            n += line.find("device(0) cmd(14) response success") != std::string::npos ? 1 : 0;
        }
        return n;
    }
};

TEST_F(FileTransferTest, FilesCrossHdcWhole)
{
    std::string out = root_.Path("/out");
    // Made before the peer starts, which opens files in the folder but does not create it.
    mkdir(out.c_str(), 0700);
    Peer receiver({Program("zdx_msg_peer"), "recv-files", "hdc", "4", "1", out, "4"});
    ASSERT_TRUE(Zdx::RegisterHdcCommOpt());
    CommHandle client = CommOptManager::Instance().OpenClient(COMM_HDC, {{Zdx::OPT_SERVICE_KEY, "4"}});
    ASSERT_NE(client.session, Zdx::ZDX_OPT_INVALID_HANDLE);
    CommHandle session{};
    // The peer may not have opened its server yet, so connecting is repeated, always from the same
    // client.
    ASSERT_TRUE(zdxtest::Eventually([&] {
        session = CommOptManager::Instance().Connect(client, {{Zdx::OPT_DEVICE_KEY, "1"}});
        return session.session != Zdx::ZDX_OPT_INVALID_HANDLE;
    }));
    SendAll(session, out);
    EXPECT_EQ(receiver.Wait(), 0) << Log();
    EXPECT_EQ(Answers(), 4);
    CommOptManager::Instance().CloseClient(client);
}

TEST_F(FileTransferTest, FilesCrossALocalSocketWhole)
{
    std::string out = root_.Path("/out");
    mkdir(out.c_str(), 0700);
    std::string name = "zdx-test." + std::to_string(getpid());
    Peer receiver({Program("zdx_msg_peer"), "recv-files", "sock", name, out, "4"});
    std::unique_ptr<Zdx::ZdxCommOpt> sock = std::make_unique<Zdx::SockCommOpt>();
    ASSERT_TRUE(CommOptManager::Instance().CommOptsRegister(sock));
    CommHandle session{};
    // Each attempt opens a new client, because a socket's client and session are one descriptor; a
    // failed one is closed and replaced.
    ASSERT_TRUE(zdxtest::Eventually([&] {
        CommHandle client = CommOptManager::Instance().OpenClient(COMM_LOCAL, {});
        session = CommOptManager::Instance().Connect(client, {{Zdx::OPT_SERVICE_KEY, name}});
        if (session.session == Zdx::ZDX_OPT_INVALID_HANDLE) {
            CommOptManager::Instance().CloseClient(client);
            return false;
        }
        return true;
    }));
    SendAll(session, out);
    EXPECT_EQ(receiver.Wait(), 0);
    EXPECT_EQ(Answers(), 4);
}

// A peer that lies about its lengths gets an error, not a buffer of the size
// it claims, and the file keeps only what was sound.
TEST_F(FileTransferTest, LyingChunkEndsTheTransfer)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::unique_ptr<Zdx::ZdxCommOpt> sock = std::make_unique<Zdx::SockCommOpt>();
    CommOptManager::Instance().CommOptsRegister(sock);
    // Filled in by hand in place of an accepted session; COMM_LOCAL leads the manager to the
    // socket transport.
    CommHandle reader{COMM_LOCAL, static_cast<uint64_t>(pair[0]), NR_COMPONENTS, 0, nullptr};
    std::string path = root_.Path("/got");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);

    auto good = Header(0, 3, 100, 4, 0, 4);
    ASSERT_EQ(write(pair[1], good.data(), good.size()), static_cast<ssize_t>(good.size()));
    // 200 bytes from offset 4 would end at 204 in a file of 100. Both messages wait in the socket
    // before RecvFile starts, so no second thread is needed.
    auto beyond = Header(0, 3, 100, 200, 4, 200);  // more than the file announced
    ASSERT_EQ(write(pair[1], beyond.data(), beyond.size()), static_cast<ssize_t>(beyond.size()));
    EXPECT_EQ(ZdxMsgProto::RecvFile(reader, fd), 1);
    EXPECT_EQ(Slurp(path), "bbbb");

    // With the header this comes to 0x7FFFFFF8, which still fits a signed int, so the refusal
    // cannot rest on overflow. No body is sent: the header alone has to be enough.
    auto huge = Header(0, 3, 0x7FFFFFE0, 0x7FFFFFE0, 0, 0);  // a body no reader holds
    ASSERT_EQ(write(pair[1], huge.data(), huge.size()), 24);
    void *buf = nullptr;
    int len = 0;
    EXPECT_EQ(Zdx::SockRead(pair[0], &buf, &len, 0), -1);
    EXPECT_TRUE(Logged("check proto head error"));
    close(fd);
    close(pair[0]);
    close(pair[1]);
}

}  // namespace
