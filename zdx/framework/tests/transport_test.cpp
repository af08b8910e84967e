// Local sockets, device lists, event sets and the transports behind their
// manager.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "zdx_commopt.h"
#include "zdx_device.h"
#include "zdx_fixture.h"
#include "zdx_hdc.h"
#include "zdx_msg_proto.h"
#include "zdx_sock.h"

namespace {

using Zdx::CommOptManager;
using zdxtest::Peer;

// Tests the transports from the bottom up: socket functions, the socket transport, device lists,
// the HDC event set, the manager that picks a transport by type, and the HDC transport with its
// options and read modes. Where one thread plays both ends, it connects or writes first and then
// accepts or reads, relying on the connection or bytes being held in between. Simulated devices
// come from the file named in ZENTRA_SIM_MACHINE, which is set before a test's device list is
// read. Socket names contain the process id, so runs side by side do not meet.
class TransportTest : public zdxtest::ZdxTest {
protected:
    std::string Channel(const std::string &tag) { return "zdx-t." + std::to_string(getpid()) + "." + tag; }
};

TEST_F(TransportTest, SocketNamesUpTo106CharactersBind)
{
    // The private channel name is copied over the start of the filler, which keeps the length at
    // 106 and still makes the name unique to this process.
    std::string longest(106, 'n');
    std::memcpy(longest.data(), Channel("a").data(), Channel("a").size());
    int fd = Zdx::SockServerCreate(longest.c_str());
    EXPECT_GE(fd, 0);
    int again = Zdx::SockServerCreate(longest.c_str());  // the name is taken
    EXPECT_EQ(again, -1);
    EXPECT_TRUE(Logged("local server bind exception info"));
    // Takes the descriptor by reference and sets it to -1, so this variable no longer names a
    // closed descriptor.
    Zdx::SockServerDestroy(fd);
    EXPECT_EQ(fd, -1);
    std::string tooLong(107, 'n');
    EXPECT_EQ(Zdx::SockServerCreate(tooLong.c_str()), -1);
    EXPECT_TRUE(Logged("local socket path copy failed"));
    EXPECT_EQ(Zdx::SockServerCreate(""), -1);
}

TEST_F(TransportTest, SocketMessagesArriveWholeOrNotAtAll)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // A control message is a 24-byte message.
    Zdx::MsgProto ctrl{};
    Zdx::ZdxMsgProto::CreateCtrlMsg(ctrl, Zdx::MSG_STATUS_DATA_END);
    ASSERT_EQ(Zdx::SockWrite(pair[1], &ctrl, 24, 0), 0);
    void *buf = nullptr;
    int len = 0;
    ASSERT_EQ(Zdx::SockRead(pair[0], &buf, &len, 0), 0);
    EXPECT_EQ(len, 24);
    Zdx::IdeXfree(buf);

    // Delivered in pieces, read whole.
    std::unique_ptr<Zdx::MsgProto, Zdx::IdeXfreeDeleter> msg(Zdx::ZdxMsgProto::CreateDataMsg("0123456789", 10));
    const char *raw = reinterpret_cast<const char *>(msg.get());
    std::thread writer([&] {
        // The 24-byte header and 10 bytes of text make 34, sent as six pieces of 5 and one of 4.
        // The piece at 20 holds the last 4 header bytes and the first byte of text, so the reader
        // has to join pieces across that border too.
        for (int i = 0; i < 34; i += 5) {
            ASSERT_EQ(write(pair[1], raw + i, std::min(5, 34 - i)), std::min(5, 34 - i));
            // The pause lets the reader meet the pieces one at a time.
            usleep(2000);
        }
    });
    ASSERT_EQ(Zdx::SockRead(pair[0], &buf, &len, 0), 0);
    // Joined before this thread writes to the same end again.
    writer.join();
    ASSERT_EQ(len, 34);
    EXPECT_EQ(std::memcmp(buf, raw, 34), 0);
    Zdx::IdeXfree(buf);

    // Another magic, or a body limit no reader takes, is refused.
    Zdx::MsgProto bad = ctrl;
    // The rest is the message accepted above, so the magic alone causes the refusal. Exactly 24
    // bytes are sent, which leaves nothing in the stream for the next case to trip over.
    bad.headInfo = 0x1234;
    ASSERT_EQ(Zdx::SockWrite(pair[1], &bad, 24, 0), 0);
    EXPECT_EQ(Zdx::SockRead(pair[0], &buf, &len, 0), -1);
    bad = ctrl;
    // Adding the 24-byte header gives 0x80000000, one more than a signed int can hold. sliceLen
    // stays 0, so it is the total that is refused.
    bad.totalLen = 0x7FFFFFE8;
    ASSERT_EQ(Zdx::SockWrite(pair[1], &bad, 24, 0), 0);
    EXPECT_EQ(Zdx::SockRead(pair[0], &buf, &len, 0), -1);

    // The peer leaves in the middle of a message.
    ASSERT_EQ(write(pair[1], raw, 30), 30);
    close(pair[1]);
    EXPECT_EQ(Zdx::SockRead(pair[0], &buf, &len, 0), -1);
    EXPECT_TRUE(Logged("sock recv proto body error"));
    close(pair[0]);
}

TEST_F(TransportTest, SocketTransportConnectsAcceptsAndCloses)
{
    Zdx::SockCommOpt opt;
    std::string name = Channel("s");
    uint64_t server = opt.OpenServer({{Zdx::OPT_SERVICE_KEY, name}});
    ASSERT_NE(server, Zdx::ZDX_OPT_INVALID_HANDLE);
    // Without a service key there is no name to listen on.
    EXPECT_EQ(opt.OpenServer({}), Zdx::ZDX_OPT_INVALID_HANDLE);
    uint64_t client = opt.OpenClient({});
    uint64_t session = opt.Connect(client, {{Zdx::OPT_SERVICE_KEY, name}});
    // A socket connects on the client's own descriptor, so the two handles are one. That is why
    // the session is not closed separately below.
    ASSERT_EQ(session, client);
    // Connect could finish before this call because the system queues the connection on the
    // listening socket.
    uint64_t accepted = opt.Accept(server);
    ASSERT_NE(accepted, Zdx::ZDX_OPT_INVALID_HANDLE);
    std::unique_ptr<Zdx::MsgProto, Zdx::IdeXfreeDeleter> msg(Zdx::ZdxMsgProto::CreateDataMsg("hi", 2));
    ASSERT_EQ(opt.Write(session, msg.get(), 26, 0), 0);
    void *buf = nullptr;
    int len = 0;
    ASSERT_EQ(opt.Read(accepted, &buf, &len, 1), 0);
    EXPECT_EQ(len, 26);
    Zdx::IdeXfree(buf);
    EXPECT_EQ(opt.Write(session, nullptr, 26, 0), -1);
    // Close resets the handle it is given. The second call therefore sees an invalid handle and
    // fails, instead of closing a descriptor number that may by then belong to something else.
    EXPECT_EQ(opt.Close(accepted), 0);
    EXPECT_EQ(accepted, Zdx::ZDX_OPT_INVALID_HANDLE);
    EXPECT_EQ(opt.Close(accepted), -1);
    EXPECT_EQ(opt.CloseClient(client), 0);
    EXPECT_EQ(opt.CloseServer(server), 0);
    std::vector<std::string> devices;
    // The socket transport reports the single device "0", and GetDevice returns the same object
    // each time.
    opt.GetDevice()->GetAllEnableDevices(0, -1, devices);
    EXPECT_EQ(devices, std::vector<std::string>{"0"});
    EXPECT_EQ(opt.GetDevice(), opt.GetDevice());
}

// The driver's device list, read once, in text order.
TEST_F(TransportTest, HdcDeviceListIsReadOnceInTextOrder)
{
    root_.WriteFile("/m2", "[chip 0]\n[chip 1]\n[chip 10]\n");
    testsupport::ScopedEnv machine("ZENTRA_SIM_MACHINE", root_.Path("/m2"));
    Zdx::ZdxHdcDevice devices;
    // The old entry shows that GetAllEnableDevices replaces what the vector held.
    std::vector<std::string> out{"stale"};
    devices.GetAllEnableDevices(0, -1, out);
    EXPECT_EQ(out, (std::vector<std::string>{"0", "1", "10"}));
    root_.WriteFile("/m2", "[chip 2]\n[chip 10]\n[chip 11]\n");
    devices.GetAllEnableDevices(0, -1, out);  // not asked again
    EXPECT_EQ(out, (std::vector<std::string>{"0", "1", "10"}));
    // GetEnableDevices adds to the vector instead, so "x" stays in front.
    std::vector<std::string> kept{"x"};
    devices.GetEnableDevices(kept);
    EXPECT_EQ(kept, (std::vector<std::string>{"x", "0", "1", "10"}));

    Zdx::ZdxHdcDevice fresh;
    fresh.GetAllEnableDevices(0, -1, out);
    // A new object reads the changed file. In text order "10" and "11" come before "2", which
    // numeric order would put first.
    EXPECT_EQ(out, (std::vector<std::string>{"10", "11", "2"}));
    // Moves the device from the enabled list to the disabled one, and asking for the enabled list
    // again does not bring it back.
    fresh.DisableNotify("2");
    fresh.GetAllEnableDevices(0, -1, out);
    EXPECT_EQ(out, (std::vector<std::string>{"10", "11"}));
    fresh.GetDisableDevices(out);
    EXPECT_EQ(out, std::vector<std::string>{"2"});

    // A machine without chips is not an error: the list is empty and NoDevice says so.
    root_.WriteFile("/m2", "[machine]\n");
    Zdx::ZdxHdcDevice none;
    none.GetAllEnableDevices(0, -1, out);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(none.NoDevice());
    // A one-device server of this build serves no virtual-function device.
    Zdx::ZdxHdcDevice one;
    // Mode 1 with a device id asks for that device, where mode 0 with -1 asks for all of them.
    one.GetAllEnableDevices(1, 32, out);
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(Zdx::CheckVfId(31));
    EXPECT_FALSE(Zdx::CheckVfId(32));
}

TEST_F(TransportTest, DeviceIdHelpers)
{
    // The logical id is the chip number and the physical one is phy_id, so physical 7 is logical 1
    // and physical 5 does not exist.
    root_.WriteFile("/m3", "[chip 0]\nphy_id = 4\n[chip 1]\nphy_id = 7\n");
    testsupport::ScopedEnv machine("ZENTRA_SIM_MACHINE", root_.Path("/m3"));
    uint32_t num = 0;
    std::vector<uint32_t> ids(Zdx::MAX_DEVICE_NUM, 0);
    ASSERT_EQ(Zdx::IdeGetPhyDevList(&num, ids, Zdx::MAX_DEVICE_NUM), 0);
    EXPECT_EQ(num, 2u);
    EXPECT_EQ(ids[0], 4u);
    EXPECT_EQ(ids[1], 7u);
    // The size has to be MAX_DEVICE_NUM; 10 is refused even though two entries would fit.
    EXPECT_EQ(Zdx::IdeGetDevList(&num, ids, 10), -1);
    EXPECT_EQ(Zdx::IdeGetDevList(nullptr, ids, Zdx::MAX_DEVICE_NUM), -1);
    // Starts at a value that is no right answer, so a call that leaves it untouched is noticed.
    uint32_t logic = 9;
    EXPECT_EQ(Zdx::IdeGetLogIdByPhyId(7, &logic), 0);
    EXPECT_EQ(logic, 1u);
    EXPECT_EQ(Zdx::IdeGetLogIdByPhyId(5, &logic), -1);
    EXPECT_EQ(Zdx::ZdxGetLogIdByPhyId(4, &logic), 0);
    EXPECT_EQ(logic, 0u);
    EXPECT_EQ(Zdx::ZdxGetLogIdByPhyId(1125, &logic), -1);
}

TEST_F(TransportTest, HdcEventSet)
{
    // The driver and the event set number their bits differently: 9 (8 + 1) from the driver
    // becomes 5 (4 + 1) here, and a hang-up with an incoming connection turns back into 9 below.
    EXPECT_EQ(Zdx::ZdxHdcEpoll::FromDriverEvents(9), 5u);
    // An unknown driver bit is dropped and logged, which leaves no event.
    EXPECT_EQ(Zdx::ZdxHdcEpoll::FromDriverEvents(16), 0u);
    EXPECT_TRUE(Logged("hdc epoll get unrecognised events 16."));
    EXPECT_EQ(Zdx::ZdxHdcEpoll::ToDriverEvents(Zdx::ZDX_EPOLL_HANG_UP | Zdx::ZDX_EPOLL_CONN_IN), 9u);
    EXPECT_EQ(Zdx::CreateZdxEpoll(static_cast<Zdx::EpollType>(1)), nullptr);

    auto ep = Zdx::CreateZdxEpoll(Zdx::EPOLL_HDC);
    ASSERT_NE(ep, nullptr);
    EXPECT_EQ(ep->EpollCreate(0), -1);
    ASSERT_EQ(ep->EpollCreate(Zdx::DEFAULT_EPOLL_SIZE), 0);
    EXPECT_EQ(ep->EpollCreate(Zdx::DEFAULT_EPOLL_SIZE), 0);  // kept
    EXPECT_EQ(ep->EpollAdd(0, {Zdx::ZDX_EPOLL_CONN_IN, 0}), -1);
    EXPECT_TRUE(Logged("hdc epoll ctl handle error"));
    HDC_SERVER server = Zdx::HdcServerCreate(0, HDC_SERVICE_TYPE_IDE2);
    ASSERT_NE(server, nullptr);
    // The server pointer serves both as the handle to watch and as the data returned with its
    // events, so a waiter can tell which server an event belongs to.
    uint64_t handle = reinterpret_cast<uint64_t>(server);
    ASSERT_EQ(ep->EpollAdd(handle, {Zdx::ZDX_EPOLL_CONN_IN, handle}), 0);
    std::vector<Zdx::EpollEvent> events(Zdx::DEFAULT_EPOLL_SIZE);
    // A maximum of 127 is refused while 128 is accepted; with nothing pending the accepted wait
    // returns 0 events.
    EXPECT_EQ(ep->EpollWait(events, 127, 0), -1);
    EXPECT_EQ(ep->EpollWait(events, 128, 10), 0);
    HDC_CLIENT client = Zdx::HdcClientCreate(HDC_SERVICE_TYPE_IDE2);
    HDC_SESSION session = nullptr;
    // The pending connection is enough to raise the event; nobody accepts it in this test.
    ASSERT_EQ(Zdx::HdcSessionConnect(0, 0, client, &session), 0);
    ASSERT_EQ(ep->EpollWait(events, 128, 1000), 1);
    EXPECT_EQ(events[0].events, Zdx::ZDX_EPOLL_CONN_IN);
    EXPECT_EQ(events[0].data, handle);
    // The server leaves the set before it is destroyed, so the set never watches a handle that is
    // gone.
    EXPECT_EQ(ep->EpollDel(handle, {Zdx::ZDX_EPOLL_CONN_IN, handle}), 0);
    EXPECT_EQ(ep->EpollDestroy(), 0);
    Zdx::HdcSessionClose(session);
    Zdx::HdcClientDestroy(client);
    Zdx::HdcServerDestroy(server);
}

TEST_F(TransportTest, ManagerRoutesByTypeAndKeepsTheFirstTransport)
{
    CommHandle h = CommOptManager::Instance().OpenServer(COMM_SSL, {{Zdx::OPT_SERVICE_KEY, "1"}});
    EXPECT_EQ(h.session, Zdx::ZDX_OPT_INVALID_HANDLE);
    EXPECT_EQ(h.comp, NR_COMPONENTS);
    EXPECT_EQ(h.timeout, -1);
    EXPECT_TRUE(Logged("commopt(1) not registered"));
    // Closing a handle that was never opened counts as done, whereas writing to it or reading from
    // it fails.
    EXPECT_EQ(CommOptManager::Instance().Close(h), 0);
    EXPECT_EQ(CommOptManager::Instance().CloseServer(h), 0);
    EXPECT_EQ(CommOptManager::Instance().Write(h, "x", 1, 0), -1);
    void *buf = nullptr;
    int len = 0;
    EXPECT_EQ(CommOptManager::Instance().Read(h, &buf, &len, 0), -1);
    EXPECT_EQ(CommOptManager::Instance().GetDevice(COMM_SSL), nullptr);
    // The factory gives nothing for local sockets, so tests that need that transport construct
    // SockCommOpt themselves.
    EXPECT_EQ(Zdx::CreateZdxCommOpt(COMM_LOCAL), nullptr);

    // The manager lives for the process: an earlier test in the same run may
    // have registered the HDC transport already, and that one must stay.
    auto earlier = CommOptManager::Instance().GetDevice(COMM_HDC);
    std::unique_ptr<Zdx::ZdxCommOpt> first = Zdx::CreateZdxCommOpt(COMM_HDC);
    std::unique_ptr<Zdx::ZdxCommOpt> second = Zdx::CreateZdxCommOpt(COMM_HDC);
    // A plain pointer is kept because registration may empty first.
    Zdx::ZdxCommOpt *kept = first.get();
    EXPECT_TRUE(CommOptManager::Instance().CommOptsRegister(first));
    // True means that a transport of this type is present, not that this one was taken.
    EXPECT_TRUE(CommOptManager::Instance().CommOptsRegister(second));
    EXPECT_NE(second, nullptr);  // stays with the caller
    // Each transport has its own device object, so comparing the pointers shows which transport
    // the manager kept.
    EXPECT_EQ(CommOptManager::Instance().GetDevice(COMM_HDC), earlier != nullptr ? earlier : kept->GetDevice());
    std::unique_ptr<Zdx::ZdxCommOpt> none;
    EXPECT_FALSE(CommOptManager::Instance().CommOptsRegister(none));
}

TEST_F(TransportTest, HdcTransportRefusesBadOptions)
{
    Zdx::HdcCommOpt opt;
    struct Case {
        Zdx::OptionMap options;
        const char *line;  // null: refused without a line
    };
    // Each entry breaks one rule: no options, a missing key, a value that is not a number, or
    // service type 128, which is out of range.
    const Case servers[] = {
        {{}, "open server input invalid"},
        {{{"ServiceType", "4"}}, "DeviceId not found."},
        {{{"DeviceId", "0"}}, "ServiceType not found"},
        {{{"DeviceId", "x"}, {"ServiceType", "4"}}, "Value of device id or service type is not a number"},
        {{{"DeviceId", "0"}, {"ServiceType", "128"}}, nullptr},
    };
    for (const auto &c : servers) {
        EXPECT_EQ(opt.OpenServer(c.options), Zdx::ZDX_OPT_INVALID_HANDLE);
        if (c.line != nullptr) {
            EXPECT_TRUE(Logged(c.line)) << c.line;
        }
    }
    EXPECT_EQ(opt.OpenClient({{"ServiceType", "128"}}), Zdx::ZDX_OPT_INVALID_HANDLE);
    EXPECT_TRUE(Logged("open client input type out of range"));
    uint64_t client = opt.OpenClient({{"ServiceType", "4"}});
    ASSERT_NE(client, Zdx::ZDX_OPT_INVALID_HANDLE);
    // The client is valid, so these three refusals are due to the connect options: device id, text
    // instead of a number, and a negative Pid.
    EXPECT_EQ(opt.Connect(client, {{"DeviceId", "1124"}}), Zdx::ZDX_OPT_INVALID_HANDLE);
    EXPECT_TRUE(Logged("devId invalid"));
    EXPECT_EQ(opt.Connect(client, {{"DeviceId", "abc"}}), Zdx::ZDX_OPT_INVALID_HANDLE);
    EXPECT_TRUE(Logged("Value of device id is not a number"));
    EXPECT_EQ(opt.Connect(client, {{"DeviceId", "0"}, {"Pid", "-1"}}), Zdx::ZDX_OPT_INVALID_HANDLE);
    uint64_t bogus = 12345;
    {
        // Limited to this block, so that the forced failure is over before the client is closed.
        testsupport::ScopedEnv fail("ZENTRA_SIM_FORCE", "drvHdcSessionClose=7");
        EXPECT_EQ(opt.Close(bogus), -1);
    }
    EXPECT_EQ(bogus, Zdx::ZDX_OPT_INVALID_HANDLE);  // forgotten even when the driver fails
    EXPECT_EQ(opt.CloseClient(client), 0);
}

TEST_F(TransportTest, HdcReadFlagsPollOrWait)
{
    Zdx::HdcCommOpt opt;
    uint64_t server = opt.OpenServer({{"DeviceId", "0"}, {"ServiceType", "4"}});
    ASSERT_NE(server, Zdx::ZDX_OPT_INVALID_HANDLE);
    uint64_t client = opt.OpenClient({{"ServiceType", "4"}});
    uint64_t session = opt.Connect(client, {{"DeviceId", "0"}});
    ASSERT_NE(session, Zdx::ZDX_OPT_INVALID_HANDLE);
    uint64_t peer = opt.Accept(server);
    void *buf = nullptr;
    int len = 0;
    {
        // A scale of 0 removes the pauses between the 142 polls, so the read gives up at once. The
        // block ends before the timed reads that follow.
        testsupport::ScopedEnv quick("ZENTRA_SLEEP_SCALE", "0");
        EXPECT_EQ(opt.Read(peer, &buf, &len, Zdx::COMM_OPT_NOBLOCK), -1);
        EXPECT_TRUE(Logged("no received request in 142 times"));
    }
    // A positive flag is a time limit: 40 ms without data gives the timeout result 16, not the -1
    // of the polling read.
    EXPECT_EQ(opt.Read(peer, &buf, &len, 40), 16);
    std::thread late([&] {
        // The delay lets the read below begin on an empty session.
        usleep(50000);
        opt.Write(session, "late", 4, 0);
    });
    EXPECT_EQ(opt.Read(peer, &buf, &len, Zdx::COMM_OPT_NOBLOCK), 0);  // arrives while polling
    late.join();
    // The four bytes arrive as written: HDC reads do not ask for a message header, unlike the
    // socket reads above.
    EXPECT_EQ(len, 4);
    Zdx::IdeXfree(buf);
    opt.Close(session);
    opt.Close(peer);
    opt.CloseClient(client);
    EXPECT_EQ(opt.CloseServer(server), 0);
}

// A server listens on every device of the machine, in the list's order, and
// reads what a client process writes to one of them.
TEST_F(TransportTest, ServerOnEveryDeviceReadsAClientMessage)
{
    root_.WriteFile("/m4", "[chip 0]\n[chip 1]\n[chip 10]\n");
    testsupport::ScopedEnv machine("ZENTRA_SIM_MACHINE", root_.Path("/m4"));
    ASSERT_TRUE(Zdx::RegisterHdcCommOpt());
    std::vector<std::string> devices;
    CommOptManager::Instance().GetDevice(COMM_HDC)->GetAllEnableDevices(0, -1, devices);
    ASSERT_EQ(devices, (std::vector<std::string>{"0", "1", "10"}));
    // Kept in the order of devices, so servers[2] is the one on device 10.
    std::vector<CommHandle> servers;
    for (const auto &d : devices) {
        servers.push_back(CommOptManager::Instance().OpenServer(COMM_HDC, {{"DeviceId", d}, {"ServiceType", "7"}}));
        ASSERT_NE(servers.back().session, Zdx::ZDX_OPT_INVALID_HANDLE) << d;
    }
    std::string log = Log();
    // Positions in one copy of the log give the order of opening. The closing bracket keeps
    // device[1] from matching device[10].
    EXPECT_LT(log.find("open device[0] server[7]"), log.find("open device[1] server[7]"));
    EXPECT_LT(log.find("open device[1] server[7]"), log.find("open device[10] server[7]"));

    Peer sender({Program("zdx_msg_peer"), "send-text", "7", "10", "hello device"});
    CommHandle session = CommOptManager::Instance().Accept(servers[2]);
    ASSERT_NE(session.session, Zdx::ZDX_OPT_INVALID_HANDLE);
    // Sets a limit, so a message that never comes fails the test instead of holding it up.
    session.timeout = 5000;
    std::string text;
    ASSERT_EQ(Zdx::ZdxMsgProto::GetStringMsgData(session, text), 0);
    EXPECT_EQ(text, "hello device");
    // Has to come before Wait, because the sender stays in its last read until this session is
    // closed.
    CommOptManager::Instance().Close(session);
    EXPECT_EQ(sender.Wait(), 0);
    for (auto &s : servers) {
        EXPECT_EQ(CommOptManager::Instance().CloseServer(s), 0);
    }
}

}  // namespace
