// The trace component served by the framework in this process, over the
// HDC stand-in; the host test client talks to it from a process of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "../../../client/tests/trace_log_capture.h"
#include "../support/hex_text.h"
#include "../support/piped_program.h"
#include "../support/session_push.h"
#include "trace_host.h"
#include "trace_msg.h"
#include "trace_session.h"
#include "testsupport/wait.h"

namespace {

using ztrace_test::Hex;
using ztrace_test::HostClientProcess;
using ztrace_test::PushToSession;

constexpr int32_t kDev = 5;

std::string HelloBody(uint16_t magic, uint16_t version)
{
    TraceHelloMsg h{};
    h.msgType = kTraceMsgHello;
    h.magic = magic;
    h.version = version;
    return std::string(reinterpret_cast<const char *>(&h), sizeof h);
}

std::string EventLine(int8_t flag, int32_t pid, const std::string &text)
{
    return "event seq=" + std::to_string(flag) + " dev=5 pid=" + std::to_string(pid) +
           " name=pushed time= save=0 len=" + std::to_string(text.size()) + " data=" + Hex(text);
}

class HostLink : public ::testing::Test {
protected:
    HostLink()
        : machine_("ZENTRA_SIM_MACHINE", log_.Tree().Path("/machine")), quick_("ZENTRA_SLEEP_SCALE", "0.1")
    {
        log_.Tree().WriteFile("/machine", "[machine]\n[chip 5]\n");
    }
    void SetUp() override
    {
        ASSERT_EQ(TraceServerSessionInit(), 0);
        ASSERT_EQ(TraceServiceInit(-1), 0);
        ASSERT_EQ(TraceServerCreateSendThread(), 0);
        ASSERT_GT(client_.Pid(), 0);
        ASSERT_TRUE(client_.WaitForServer(kDev));
    }
    void TearDown() override
    {
        TraceServiceExit();
        TraceServerDestroySendThread();
        TraceServerSessionExit();
        TraceZdxSetOps(nullptr);
    }
    // The client's long link with its start message, once the session is in.
    void OpenSession(int32_t timeoutMs)
    {
        ASSERT_EQ(client_.Ask("open 5 " + std::to_string(timeoutMs)), "open ok");
        ASSERT_TRUE(testsupport::WaitUntil([&] { return HasSession(); }));
    }
    bool HasSession()
    {
        TraceServerSessionLock();
        bool found = TraceServerGetSessionNode(client_.Pid(), kDev) != nullptr;
        TraceServerSessionUnlock();
        return found;
    }

    ztrace_test::LogCapture log_;
    testsupport::ScopedEnv machine_;
    testsupport::ScopedEnv quick_;
    HostClientProcess client_;
};

TEST_F(HostLink, HelloRequests)
{
    const std::string hello = HelloBody(kTraceHelloMagic, kTraceHelloVersion);
    struct Case {
        std::string body;
        std::vector<std::string> replies;
    };
    const std::string answered = "hello magic=49959 version=1 feature=0";
    const Case cases[] = {
        {hello, {answered, "marker"}},
        {HelloBody(kTraceHelloMagic, 2), {"closed"}},
        {HelloBody(0x1234, kTraceHelloVersion), {"closed"}},
        // 23 body bytes make a 47-byte request: no hello; 24 make one.
        {hello.substr(0, 23), {"closed"}},
        {hello.substr(0, 24), {answered, "marker"}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(client_.AskShort("short 5 " + Hex(c.body)), c.replies) << Hex(c.body);
    }
    EXPECT_TRUE(log_.Has("msg head check failed, msg->magic=49959, msg->version=2."));
    EXPECT_TRUE(log_.Has("invalid trace cmd"));
    EXPECT_TRUE(log_.Has("hello msg pid = " + std::to_string(client_.Pid()) + "."));
}

// The hello's answer and the end marker behind it often come in one driver
// receive when it may return several buffers; both are read.
TEST_F(HostLink, HelloWithBatchedReceives)
{
    log_.Tree().WriteFile("/machine", "[machine]\n[chip 5]\n[hdc]\nrecv_batch = 4\n");
    for (int i = 0; i < 20; i++) {
        EXPECT_EQ(client_.AskShort("hello 5"),
                  (std::vector<std::string>{"hello magic=49959 version=1 feature=0", "marker"}))
            << i;
    }
}

TEST_F(HostLink, LongLinkWithoutItsStartMessageIsClosed)
{
    ASSERT_EQ(client_.Ask("open 5 none"), "open ok");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client_.Ask("read 10000", 10000 + ztrace_test::kAnswerWaitMs), "closed");
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(2500));
    EXPECT_TRUE(TraceIsSessionNodeListNull());
    EXPECT_TRUE(log_.Has("zdx receive message failed, ret = 17"));
}

TEST_F(HostLink, PushedMessagesArriveInOrder)
{
    OpenSession(100000);
    const int32_t pid = client_.Pid();
    for (const char *text : {"one", "two", "three"}) {
        ASSERT_EQ(PushToSession(pid, kDev, 3, text), 0);
    }
    for (const char *text : {"one", "two", "three"}) {
        EXPECT_EQ(client_.Ask("read 5000"), EventLine(3, pid, text));
    }
    EXPECT_EQ(client_.Ask("read 300"), "timeout");
    // A host that closes its link loses the session at the next pass.
    ASSERT_EQ(PushToSession(pid, kDev, 3, "unsent"), 0);
    TraceServerSessionLock();  // held, so the pass cannot send it first
    EXPECT_EQ(client_.Ask("close"), "closed-link");
    TraceServerSessionUnlock();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !HasSession(); }));
    EXPECT_TRUE(log_.Has("release session finished, pid = " + std::to_string(pid)));
    EXPECT_TRUE(log_.Has("link closed: 1 messages for pid = " + std::to_string(pid) + " dropped unsent."));
}

TEST_F(HostLink, AnEndedSessionDrainsUntilItsLastRecord)
{
    OpenSession(100000);
    const int32_t pid = client_.Pid();
    ASSERT_EQ(PushToSession(pid, kDev, 3, "live"), 0);
    EXPECT_EQ(client_.Ask("read 5000"), EventLine(3, pid, "live"));

    // The end comes on a short link of the same process; the long link stays.
    EXPECT_EQ(client_.AskShort("end 5"), std::vector<std::string>{"closed"});
    EXPECT_TRUE(log_.Has("delete session node success, pid = " + std::to_string(pid) + "."));
    ASSERT_EQ(PushToSession(pid, kDev, 1, "draining"), 0);
    ASSERT_EQ(PushToSession(pid, kDev, 2, "last"), 0);
    EXPECT_EQ(client_.Ask("read 5000"), EventLine(1, pid, "draining"));
    EXPECT_EQ(client_.Ask("read 5000"), EventLine(2, pid, "last"));
    EXPECT_EQ(client_.Ask("read 5000"), "end-msg");
    EXPECT_EQ(client_.Ask("read 5000"), "marker");
    EXPECT_EQ(client_.Ask("read 5000"), "closed");  // the session was freed with its link
    EXPECT_EQ(PushToSession(pid, kDev, 1, "too late"), -1);
}

TEST_F(HostLink, AnEndedSessionEndsAtItsTimeOut)
{
    // A drain of 300 passes: even scaled down, room for the push below on a
    // loaded machine.
    OpenSession(30000);
    const int32_t pid = client_.Pid();
    EXPECT_EQ(client_.AskShort("end 5"), std::vector<std::string>{"closed"});
    ASSERT_EQ(PushToSession(pid, kDev, 0, "in time"), 0);
    EXPECT_EQ(client_.Ask("read 5000"), EventLine(0, pid, "in time"));
    // No end message: the link closes when the time-out has run out.
    EXPECT_EQ(client_.Ask("read 60000", 60000 + ztrace_test::kAnswerWaitMs), "closed");
    EXPECT_EQ(PushToSession(pid, kDev, 0, "too late"), -1);
}

// Whatever the host's start time-out, what was queued for an ended session
// before its last pass reaches the host, then its link closes. The send
// thread waits while the earlier passes run here, so the messages are
// queued for exactly the last one.
TEST_F(HostLink, AnEndedSessionsLastPassDeliversTheWholeQueue)
{
    for (int32_t timeoutMs : {100, 3000, 150}) {
        OpenSession(timeoutMs);
        const int32_t pid = client_.Pid();
        TraceServerDestroySendThread();
        EXPECT_EQ(client_.AskShort("end 5"), std::vector<std::string>{"closed"});
        for (int32_t left = timeoutMs - 100; left > 0; left -= 100) {
            TraceServerHandleDeletedSessionNode(TraceServerSendNodeToClient);
        }
        const char *texts[] = {"m1", "m2", "m3", "m4", "m5"};
        for (const char *text : texts) {
            ASSERT_EQ(PushToSession(pid, kDev, 0, text), 0) << timeoutMs;
        }
        ASSERT_EQ(TraceServerCreateSendThread(), 0);
        for (const char *text : texts) {
            EXPECT_EQ(client_.Ask("read 5000"), EventLine(0, pid, text)) << timeoutMs;
        }
        EXPECT_EQ(client_.Ask("read 5000"), "closed") << timeoutMs;
        EXPECT_FALSE(HasSession());
    }
}

// A start time-out from the wire is never below 0, so the countdown of the
// ended session cannot wrap round.
TEST_F(HostLink, ANegativeStartTimeOutDrainsOnce)
{
    OpenSession(INT32_MIN);
    EXPECT_TRUE(log_.Has("start time-out -2147483648 ms below 0, taken as 0 ms."));
    const int32_t pid = client_.Pid();
    EXPECT_EQ(client_.AskShort("end 5"), std::vector<std::string>{"closed"});
    EXPECT_EQ(client_.Ask("read 5000"), "closed");
    EXPECT_FALSE(HasSession());
    EXPECT_EQ(PushToSession(pid, kDev, 0, "too late"), -1);
}

}  // namespace
