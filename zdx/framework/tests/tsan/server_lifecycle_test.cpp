// Start-up and clean-up of servers in this process, under ThreadSanitizer
// too: repeated cycles, and a clean-up while a long link is active.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>
#include <mutex>
#include <thread>

#include "zdx_fixture.h"
#include "zdx_client.h"
#include "zdx_hdc.h"
#include "zdx_msg_proto.h"
#include "zdx_server.h"

namespace {

// Drives the whole life of a server inside the test process: a service type is registered with its
// callbacks, started, used by a client in the same process and cleaned up. Registration comes
// before start-up, and clean-up frees the type for the next round. Start-up reports little through
// its return value, so several checks read the fixture's log file instead. The long-link test
// shares one state object between the test body and the service callbacks through a global
// pointer.
constexpr int kService = 9;

std::atomic<int> g_inits{0};
std::atomic<int> g_uninits{0};

int CountInit()
{
    ++g_inits;
    return 0;
}

int CountUnInit()
{
    ++g_uninits;
    return 0;
}

int EndMarker(ZdxCommHandle h, const void *, uint32_t)
{
    // The size less one leaves the terminating NUL out of the message.
    return Zdx::ZdxMsgProto::SendMsgData(*h, IDE_LOG_LEVEL_REQ, Zdx::MSG_STATUS_DATA_END, FRAMEWORK_END_MSG,
                                         sizeof(FRAMEWORK_END_MSG) - 1);
}

class ServerLifecycleTest : public zdxtest::ZdxTest {
protected:
    ServerLifecycleTest() : quick_("ZENTRA_SLEEP_SCALE", "0.01") {}
    testsupport::ScopedEnv quick_;
};

TEST_F(ServerLifecycleTest, HundredStartupsAndCleanups)
{
    for (int i = 0; i < 100; ++i) {
        // Registering the same type again succeeds only because the previous round's clean-up
        // dropped it; without that the answer is -1, as RegistrationRules shows.
        ASSERT_EQ(ZdxRegisterService(kService, COMPONENT_LOG_LEVEL, CountInit, EndMarker, CountUnInit), 0);
        ServerInitInfo info{kService, 0, -1};
        ASSERT_EQ(ZdxServiceStartup(info), 0);
        // True for i = 0, 10, ... 90, so ten rounds serve a request and the other ninety clean up
        // straight after start-up.
        if (i % 10 == 0) {
            // Now and then serve one request before cleaning up.
            struct tlv_req *req = static_cast<struct tlv_req *>(std::calloc(1, sizeof(struct tlv_req) + 1));
            req->type = IDE_LOG_LEVEL_REQ;
            // The payload is the one extra byte allocated behind the header, zero from calloc.
            req->len = 1;
            char result[8];
            EXPECT_TRUE(zdxtest::Eventually([&] {
                return ZdxSendMsgAndGetResultByType(static_cast<drvHdcServiceType>(kService), req, result,
                                                    sizeof(result)) == 0;
            }));
            std::free(req);
        }
        ASSERT_EQ(ZdxServiceCleanup(kService), 0);
    }
    // Cleaning up a type that was never registered also counts as success.
    EXPECT_EQ(ZdxServiceCleanup(12345), 0);
}

// A clean-up right after a start-up waits for that start-up: it never runs
// afterwards, finding no server or starting the next registration's.
TEST_F(ServerLifecycleTest, CleanupRightAfterStartupWaitsForIt)
{
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(ZdxRegisterService(kService, COMPONENT_LOG_LEVEL, CountInit, EndMarker, CountUnInit), 0);
        ASSERT_EQ(ZdxServiceStartup(ServerInitInfo{kService, 0, -1}), 0);
        ASSERT_EQ(ZdxServiceCleanup(kService), 0);
    }
    EXPECT_FALSE(Logged("Find server failed"));
    EXPECT_FALSE(Logged("server process failed"));
}

TEST_F(ServerLifecycleTest, RegistrationRules)
{
    EXPECT_EQ(ZdxRegisterService(kService, COMPONENT_TRACE, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ZdxRegisterService(kService, COMPONENT_TRACE, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(ZdxRegisterService(kService + 1, COMPONENT_TRACE, nullptr, nullptr, nullptr), 0);
    // Start-up still answers 0 here; the failure shows only later in the log, hence the waits
    // below.
    EXPECT_EQ(ZdxServiceStartup(ServerInitInfo{kService + 2, 0, -1}), 0);  // nothing registered
    EXPECT_TRUE(zdxtest::Eventually([&] { return Logged("Find server failed, serverType:11"); }));
    EXPECT_TRUE(zdxtest::Eventually([&] { return Logged("server process failed"); }));
    ASSERT_EQ(ZdxServiceStartup(ServerInitInfo{kService, 0, -1}), 0);
    ASSERT_EQ(ZdxServiceStartup(ServerInitInfo{kService, 0, -1}), 0);  // a second start of a running type
    EXPECT_TRUE(zdxtest::Eventually([&] { return Logged("register epoll error"); }));
    // A null process callback answers -1; the session is closed.
    ZdxCommHandle h = nullptr;
    ASSERT_TRUE(zdxtest::Eventually([&] {
        h = ZdxCreateCommHandle(static_cast<drvHdcServiceType>(kService), 0, COMPONENT_TRACE);
        return h != nullptr;
    }));
    // The 11 here goes with COMPONENT_TRACE; the service is 9, not the unregistered kService + 2.
    EXPECT_TRUE(zdxtest::Eventually([&] { return Logged("common component 11 process error"); }));
    EXPECT_TRUE(Logged("common component 11 null init"));
    ZdxDestroyCommHandle(h);
    EXPECT_EQ(ZdxServiceCleanup(kService), 0);
    EXPECT_EQ(ZdxServiceCleanup(kService + 1), 0);
    EXPECT_TRUE(Logged("common component 11 null uninit"));
}

// The long-link component keeps its handle and serves it from a thread of
// its own; clean-up calls UnInit, which ends that thread.
struct LongLinkState {
    // Guards handle and reader; echoed is atomic because the test polls it without the lock.
    std::mutex lock;
    ZdxCommHandle handle = nullptr;
    std::thread reader;
    std::atomic<int> echoed{0};
};
// The callbacks take no context argument, so this must be set before the server starts.
LongLinkState *g_long = nullptr;

int LongProcess(ZdxCommHandle h, const void *, uint32_t)
{
    std::lock_guard<std::mutex> g(g_long->lock);
    g_long->handle = h;
    // The thread goes on using h after the callback returns, so the handle must outlive it.
    g_long->reader = std::thread([h] {
        for (;;) {
            std::string msg;
            if (Zdx::ZdxMsgProto::GetStringMsgData(*h, msg) != 0) {
                break;
            }
            Zdx::ZdxMsgProto::SendMsgData(*h, IDE_TRACE_REQ, Zdx::MSG_STATUS_DATA_END, msg.data(),
                                          static_cast<uint32_t>(msg.size()));
            ++g_long->echoed;
        }
    });
    return 0;
}

int LongUnInit()
{
    std::lock_guard<std::mutex> g(g_long->lock);
    // Null when no link was ever opened, and then there is no thread to join.
    if (g_long->handle != nullptr) {
        // Order matters: closing the session makes the reader's pending receive fail and its loop
        // end, the join waits for that, and only then may the handle be freed. Joining under the
        // lock cannot deadlock, as the reader never takes it.
        Zdx::HdcSessionClose(reinterpret_cast<HDC_SESSION>(static_cast<uintptr_t>(g_long->handle->session)));
        g_long->reader.join();
        Zdx::IdeXfree(g_long->handle);
        g_long->handle = nullptr;
    }
    return 0;
}

TEST_F(ServerLifecycleTest, CleanupDuringAnActiveLongLink)
{
    LongLinkState state;
    g_long = &state;
    ASSERT_EQ(ZdxRegisterService(kService, COMPONENT_TRACE, nullptr, LongProcess, LongUnInit), 0);
    ASSERT_EQ(ZdxServiceStartup(ServerInitInfo{kService, 0, -1}), 0);
    ZdxCommHandle h = nullptr;
    ASSERT_TRUE(zdxtest::Eventually([&] {
        h = ZdxCreateCommHandle(static_cast<drvHdcServiceType>(kService), 0, COMPONENT_TRACE);
        return h != nullptr;
    }));
    std::atomic<bool> stop{false};
    std::thread client([&] {
        while (!stop) {
            if (ZdxSendMsg(h, "ping", 4) != 0) {
                break;
            }
            std::vector<char> buf(64);
            char *p = buf.data();
            uint32_t len = 64;
            if (ZdxRecvMsg(h, &p, &len, 2000) != 0) {
                break;
            }
        }
    });
    // At least six echoes prove the link is in use when clean-up begins.
    ASSERT_TRUE(zdxtest::Eventually([&] { return state.echoed.load() > 5; }));
    EXPECT_EQ(ZdxServiceCleanup(kService), 0);
    stop = true;
    // The client thread uses h and stop, so it must end before the handle is destroyed.
    client.join();
    ZdxDestroyCommHandle(h);
    g_long = nullptr;
}

}  // namespace
