// Device services registered through the public functions, served by the
// test daemon, reached by this process through the client functions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "zdx_client.h"
#include "zdx_fixture.h"
#include "zdx_hdc.h"
#include "zdx_msg_proto.h"

namespace {

using zdxtest::Peer;

// Runs services in the daemon process and reaches them from here, through the public client
// functions or, where a test must watch a session end, through raw HDC sessions. The daemon may
// not be listening yet when Daemon returns, so the first connection is retried with Eventually. A
// long link is opened once and then carries many messages, the first of them the daemon's end
// marker; a short link is one call that returns the reply. Outcomes that a client cannot see are
// looked up in the log. The service number is shared by the daemon's command line and the client
// calls.
constexpr int kService = 7;

// Header and value share one zeroed block from calloc, so the deleter has to be std::free. An
// empty value gives a len of 0, which the refusal test uses.
std::unique_ptr<TlvReq, void (*)(void *)> MakeTlv(ComponentType type, int dev, const std::string &value)
{
    auto *t = static_cast<TlvReq *>(std::calloc(1, sizeof(TlvReq) + value.size()));
    t->type = type;
    t->devId = dev;
    t->len = static_cast<int32_t>(value.size());
    std::memcpy(t->value, value.data(), value.size());
    return {t, std::free};
}

// The daemon and this process wait their full time: a shortened wait for the
// rest of a message, or for a session's first request, ends traffic that a
// busy machine merely delays.
class ServerTest : public zdxtest::ZdxTest {
protected:
    // Done in the constructor so that it holds before a test body starts the daemon, which takes
    // over this environment.
    ServerTest() : fullWaits_("ZENTRA_SLEEP_SCALE", std::nullopt) {}

    std::unique_ptr<Peer> Daemon(const std::vector<std::string> &components)
    {
        // The list is passed on as it stands, so it can also hold options such as "-d", "1".
        std::vector<std::string> argv{Program("zdx_test_daemon"), std::to_string(kService)};
        argv.insert(argv.end(), components.begin(), components.end());
        return std::make_unique<Peer>(argv);
    }

    // A long link, retried until the daemon listens.
    ZdxCommHandle Open(ComponentType comp, int device = 0)
    {
        // The result of Eventually is not needed: h is still null if no attempt succeeded, and the
        // callers check that.
        ZdxCommHandle h = nullptr;
        zdxtest::Eventually([&] {
            h = ZdxCreateCommHandle(static_cast<drvHdcServiceType>(kService), device, comp);
            return h != nullptr;
        });
        return h;
    }

    // A failure comes back as its code in angle brackets, "<-1>" for example, so a comparison with
    // the expected text shows what went wrong. The buffer limits a message to 4096 bytes.
    std::string Recv(ZdxCommHandle h, int timeoutMs = 5000)
    {
        std::vector<char> buf(4096);
        char *p = buf.data();
        uint32_t len = static_cast<uint32_t>(buf.size());
        int rc = ZdxRecvMsg(h, &p, &len, timeoutMs);
        return rc == 0 ? std::string(buf.data(), len) : "<" + std::to_string(rc) + ">";
    }

    // A raw session that sends one request of type req and then reads.
    HDC_SESSION RawRequest(HDC_CLIENT client, cmd_class req)
    {
        // Null means that no connection was made. Otherwise the caller does the reading and has to
        // close the session.
        HDC_SESSION s = nullptr;
        if (!zdxtest::Eventually([&] { return Zdx::HdcSessionConnect(0, 0, client, &s) == 0; })) {
            return nullptr;
        }
        std::unique_ptr<Zdx::MsgProto, Zdx::IdeXfreeDeleter> m(Zdx::ZdxMsgProto::CreateMsgPacket(req, 0, "q", 1));
        // 25 is the 24-byte header plus the one byte of "q".
        Zdx::HdcWrite(s, m.get(), 25);
        return s;
    }

    // Reads the log afresh on each call, so it can be polled. A line counts once however often it
    // holds the text.
    int CountLines(const std::string &text)
    {
        int n = 0;
        std::istringstream log(Log());
        for (std::string line; std::getline(log, line);) {
            n += line.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }

    testsupport::ScopedEnv fullWaits_;
};

TEST_F(ServerTest, LongLinkStaysOpenAndEchoes)
{
    // 11 is the component number of COMPONENT_TRACE, the type opened below.
    auto daemon = Daemon({"11=long"});
    ZdxCommHandle h = Open(COMPONENT_TRACE);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ZdxIsCommHandleValid(h), 0);
    EXPECT_EQ(Recv(h), FRAMEWORK_END_MSG);  // the answer to the opening message
    // The opening answer has been read by now; otherwise each Recv here would return the message
    // before the one it expects.
    for (const char *text : {"one", "two", "three"}) {
        ASSERT_EQ(ZdxSendMsg(h, text, static_cast<uint32_t>(std::strlen(text))), 0);
        EXPECT_EQ(Recv(h), text);
    }
    int dev = -1;
    EXPECT_EQ(ZdxGetAttrByCommHandle(h, HDC_SESSION_ATTR_DEV_ID, &dev), 0);
    EXPECT_EQ(dev, 0);
    // The daemon logs the end of processing once it has handed the link to
    // its worker, which may be after the echoes.
    EXPECT_TRUE(zdxtest::Eventually([&] { return Logged("request type(16), device id(0)"); }));
    EXPECT_TRUE(zdxtest::Eventually(
        [&] { return Logged("end of processing [Common hdc server process] component successfully"); }));
    ZdxDestroyCommHandle(h);
}

TEST_F(ServerTest, RecvMsgCapacity)
{
    auto daemon = Daemon({"11=long"});
    ZdxCommHandle h = Open(COMPONENT_TRACE);
    ASSERT_NE(h, nullptr);
    // Takes the end marker off the link, so that the next message read is the echo.
    Recv(h);
    std::string twenty(20, 't');
    ASSERT_EQ(ZdxSendMsg(h, twenty.data(), 20), 0);
    // A 20-byte echo does not fit into 10 bytes: the call fails, sets len to 0 and drops the
    // message, which is why it is sent again.
    char small[10];
    char *p = small;
    uint32_t len = sizeof(small);
    EXPECT_EQ(ZdxRecvMsg(h, &p, &len, 5000), -1);
    EXPECT_EQ(len, 0u);
    ASSERT_EQ(ZdxSendMsg(h, twenty.data(), 20), 0);
    // One byte larger than the capacity of 20 passed below, so a write past that capacity would
    // change the last 'Z'.
    char exact[21];
    std::memset(exact, 'Z', sizeof(exact));
    p = exact;
    len = 20;
    EXPECT_EQ(ZdxRecvMsg(h, &p, &len, 5000), 0);
    EXPECT_EQ(len, 20u);
    EXPECT_EQ(exact[20], 'Z');  // no terminator written
    EXPECT_EQ(ZdxRecvMsg(h, &p, nullptr, 10), -1);
    // Nothing is left to read, which also shows that the message refused earlier was not kept.
    EXPECT_EQ(ZdxRecvMsg(h, &p, &len, 30), IDE_DAEMON_HDC_TIMEOUT);
    ZdxDestroyCommHandle(h);
}

TEST_F(ServerTest, ShortLinkKeepsTheLastReplyBeforeTheMarker)
{
    // The daemon sends each part as a message of its own and then the end marker: A, BC, marker
    // for the first component. The caller gets BC.
    auto daemon = Daemon({"8=reply:A,BC", "6=reply:LONGER-REPLY,X"});
    auto tlv = MakeTlv(COMPONENT_LOG_LEVEL, 0, "SetLogLevel(0)[info]");
    char result[64];
    // This first call also waits for the daemon to listen, so the later ones need no retry.
    ASSERT_TRUE(zdxtest::Eventually([&] {
        return ZdxDevCommShortLink(static_cast<drvHdcServiceType>(kService), tlv.get(), result, sizeof(result), 5000) == 0;
    }));
    EXPECT_STREQ(result, "BC");
    // The buffer holds only the last reply, nothing of a longer earlier one.
    auto getd = MakeTlv(COMPONENT_GETD_FILE, 0, "x");
    ASSERT_EQ(ZdxDevCommShortLink(static_cast<drvHdcServiceType>(kService), getd.get(), result, sizeof(result), 5000), 0);
    EXPECT_STREQ(result, "X");
    // Looks beyond the terminator: if only "X" and a zero had been written over LONGER-REPLY, the
    // third byte would still be 'N'.
    EXPECT_EQ(std::string(result, 3), std::string("X\0\0", 3));

    // The same daemon component, reached with a request type in place of a component type, so the
    // answer is again "BC".
    struct tlv_req *req = reinterpret_cast<struct tlv_req *>(std::calloc(1, sizeof(struct tlv_req) + 1));
    req->type = IDE_LOG_LEVEL_REQ;
    req->dev_id = 0;
    req->len = 1;
    req->value[0] = 'q';
    char r2[8] = {};
    EXPECT_EQ(ZdxSendMsgAndGetResultByType(static_cast<drvHdcServiceType>(kService), req, r2, sizeof(r2)), 0);
    EXPECT_STREQ(r2, "BC");
    // The same request is used a second time and freed afterwards, so it stays the caller's
    // property throughout.
    EXPECT_EQ(ZdxSendMsgAndNoResultByType(static_cast<drvHdcServiceType>(kService), req), 0);
    std::free(req);
}

TEST_F(ServerTest, ShortLinkRefusals)
{
    // No daemon is started here, so no refusal depends on a server's answer.
    char result[64] = {};
    auto nine = MakeTlv(static_cast<ComponentType>(9), 0, "x");
    // The caller's buffer receives a text about the failure along with the -1.
    EXPECT_EQ(ZdxDevCommShortLink(static_cast<drvHdcServiceType>(kService), nine.get(), result, sizeof(result), 10), -1);
    EXPECT_STREQ(result, "get result data from server failed");
    auto empty = MakeTlv(COMPONENT_LOG_LEVEL, 0, "");
    EXPECT_EQ(ZdxDevCommShortLink(static_cast<drvHdcServiceType>(kService), empty.get(), nullptr, 0, 10), -1);
    EXPECT_EQ(ZdxDevCommShortLink(static_cast<drvHdcServiceType>(kService), nullptr, nullptr, 0, 10), -1);
    EXPECT_EQ(ZdxCreateCommHandle(static_cast<drvHdcServiceType>(kService), 5, COMPONENT_TRACE), nullptr);
    EXPECT_TRUE(Logged("please make sure device id is valid, device id = 5."));
    CommHandle blank{};
    EXPECT_EQ(ZdxIsCommHandleValid(&blank), -1);
    ZdxDestroyCommHandle(nullptr);
    EXPECT_TRUE(Logged("Can not destroy invalid handle."));
}

TEST_F(ServerTest, FileSentByHandleArrivesWhole)
{
    std::string dir = root_.Path("/received");
    mkdir(dir.c_str(), 0700);
    // 16 is the number of COMPONENT_FILE_REPORT. The daemon keeps the last path component of the
    // sent name, so the copies land directly in dir.
    auto daemon = Daemon({"16=files:" + dir});
    std::string path = root_.Path("/report.bin");
    // 1200000 bytes need at least three chunks of up to 512000: two full ones and 176000 bytes
    // more.
    std::string bytes(1200 * 1000, '\0');
    std::mt19937 gen(5);
    for (auto &c : bytes) {
        c = static_cast<char>(gen());
    }
    std::ofstream(path, std::ios::binary) << bytes;
    ZdxCommHandle h = Open(COMPONENT_FILE_REPORT);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Recv(h), FRAMEWORK_END_MSG);
    ASSERT_EQ(ZdxSendFileByHandle(h, IDE_FILE_REPORT_REQ, path.c_str(), "report.bin", 1), 0) << Log();
    std::ofstream(root_.Path("/small.txt")) << "event";
    ASSERT_EQ(ZdxSendFileByHandle(h, IDE_FILE_REPORT_REQ, root_.Path("/small.txt").c_str(), "small.txt", 0), 0);
    EXPECT_EQ(ZdxSendFileByHandle(h, IDE_FILE_REPORT_REQ, root_.Path("/none").c_str(), "none", 1), -1);
    ZdxDestroyCommHandle(h);
    std::ifstream in(dir + "/report.bin", std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    // Compared inside EXPECT_TRUE so that a mismatch does not print more than a megabyte of binary
    // data.
    EXPECT_TRUE(got.str() == bytes);
    std::ifstream small(dir + "/small.txt");
    std::stringstream s;
    s << small.rdbuf();
    EXPECT_EQ(s.str(), "event");
}

// Sessions of a limited kind beyond 16 at once are closed; once one ends the
// next is served.
TEST_F(ServerTest, SeventeenthLimitedSessionIsClosed)
{
    std::string release = root_.Path("/release");
    // Each handler waits until the release file exists, so the sessions stay busy for as long as
    // the test needs.
    auto daemon = Daemon({"6=hold:" + release});
    HDC_CLIENT client = Zdx::HdcClientCreate(static_cast<drvHdcServiceType>(kService));
    std::vector<HDC_SESSION> held;
    for (int i = 0; i < 16; ++i) {
        held.push_back(RawRequest(client, IDE_FILE_GETD_REQ));
        ASSERT_NE(held.back(), nullptr);
    }
    // A connection alone does not show that its handler runs. Without this wait the extra request
    // could arrive while fewer than 16 are being served, and be accepted.
    ASSERT_TRUE(zdxtest::Eventually([&] { return CountLines("begin to process [Common hdc server process]") == 16; }));
    HDC_SESSION extra = RawRequest(client, IDE_FILE_GETD_REQ);
    void *buf = nullptr;
    int len = 0;
    EXPECT_EQ(Zdx::HdcReadTimeout(extra, 5000, &buf, &len), 1);  // closed by the server
    EXPECT_TRUE(Logged("server manager overload, pid: " + std::to_string(getpid()) + "."));
    // The handlers test for the file's existence, so its content does not matter.
    std::ofstream(release) << "go";
    for (HDC_SESSION s : held) {
        ASSERT_EQ(Zdx::HdcReadTimeout(s, 5000, &buf, &len), 0);  // the end marker
        Zdx::IdeXfree(buf);
        Zdx::HdcSessionClose(s);
    }
    // The same request that was turned away is served now that the held sessions have ended.
    HDC_SESSION next = RawRequest(client, IDE_FILE_GETD_REQ);
    ASSERT_EQ(Zdx::HdcReadTimeout(next, 5000, &buf, &len), 0);
    Zdx::IdeXfree(buf);
    Zdx::HdcSessionClose(next);
    Zdx::HdcSessionClose(extra);
    Zdx::HdcClientDestroy(client);
}

// Requests the server does not serve are closed.
TEST_F(ServerTest, UnservedRequestsAreClosed)
{
    auto daemon = Daemon({"11=long", "8=fail"});
    HDC_CLIENT client = Zdx::HdcClientCreate(static_cast<drvHdcServiceType>(kService));
    void *buf = nullptr;
    int len = 0;
    // None of these has a registered component. Each needs a new session, because the server
    // closes the one before.
    for (cmd_class req : {IDE_PROFILING_REQ, IDE_HBM_REQ, IDE_INVALID_REQ}) {
        HDC_SESSION s = RawRequest(client, req);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(Zdx::HdcReadTimeout(s, 5000, &buf, &len), 1) << req;
        Zdx::HdcSessionClose(s);
    }
    EXPECT_TRUE(Logged("Unable to find the corresponding component type(18)"));
    EXPECT_TRUE(Logged("Unable to find the corresponding component type(13)"));
    // A failing short-link component: the session is still closed.
    HDC_SESSION failing = RawRequest(client, IDE_LOG_LEVEL_REQ);
    // The client sees the same result as for an unserved request; the log line below tells the two
    // apart.
    EXPECT_EQ(Zdx::HdcReadTimeout(failing, 5000, &buf, &len), 1);
    Zdx::HdcSessionClose(failing);
    EXPECT_TRUE(Logged("end of processing [Common hdc server process] component failed, req->type: 15"));
    Zdx::HdcClientDestroy(client);
}

// The wait for a first request (about 10 s in all) shortened a hundredfold.
TEST_F(ServerTest, IdleSessionIsClosed)
{
    // Has to come before Daemon, since the child process receives the environment as it is when it
    // starts.
    testsupport::ScopedEnv quick("ZENTRA_SLEEP_SCALE", "0.01");
    auto daemon = Daemon({"11=long"});
    HDC_CLIENT client = Zdx::HdcClientCreate(static_cast<drvHdcServiceType>(kService));
    HDC_SESSION idle = nullptr;
    ASSERT_TRUE(zdxtest::Eventually([&] { return Zdx::HdcSessionConnect(0, 0, client, &idle) == 0; }));
    void *buf = nullptr;
    int len = 0;
    // Nothing was sent on this session, so the result 1 is the server giving up on it.
    EXPECT_EQ(Zdx::HdcReadTimeout(idle, 10000, &buf, &len), 1);
    EXPECT_TRUE(Logged("no received request in 142 times"));
    Zdx::HdcSessionClose(idle);
    Zdx::HdcClientDestroy(client);
}

TEST_F(ServerTest, OneDeviceServerListensOnlyThere)
{
    auto daemon = Daemon({"-d", "1", "11=long"});
    // This build serves no virtual-function device, so a one-device server
    // of a plain device listens nowhere, once its loop runs.
    ASSERT_TRUE(zdxtest::Eventually([&] { return Logged("Run Server("); }));
    EXPECT_EQ(ZdxCreateCommHandle(static_cast<drvHdcServiceType>(kService), 1, COMPONENT_TRACE), nullptr);
}

}  // namespace
