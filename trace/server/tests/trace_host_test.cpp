// The trace component's requests and the send thread, over stand-in handles.
#include "trace_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <list>
#include <string>
#include <thread>

#include "../../client/tests/trace_log_capture.h"
#include "fake_framework.h"
#include "support/session_push.h"
#include "trace_msg.h"
#include "testsupport/wait.h"

namespace {

using ztrace_test::FakeFrameworkOps;
using ztrace_test::FakeHandle;

std::string Request(uint16_t status, const std::string &body)
{
    std::string msg(kFrameworkHeadSize, '\0');
    std::memcpy(msg.data() + kFrameworkStatusOffset, &status, sizeof status);
    return msg + body;
}

std::string Hello(uint16_t magic = kTraceHelloMagic, uint16_t version = kTraceHelloVersion)
{
    TraceHelloMsg h{};
    h.msgType = kTraceMsgHello;
    h.magic = magic;
    h.version = version;
    return Request(6, std::string(reinterpret_cast<const char *>(&h), sizeof h));
}

std::string Start(int32_t timeout)
{
    TraceStartMsg s{};
    s.timeout = timeout;
    return std::string(reinterpret_cast<const char *>(&s), sizeof s);
}

std::string EndRequest()
{
    TraceEndMsg e{};
    e.msgType = kTraceMsgEnd;
    return Request(6, std::string(reinterpret_cast<const char *>(&e), sizeof e));
}

const std::string kMarker(kFrameworkEndMsg, kFrameworkEndMsgLen);

class HostProtocol : public ::testing::Test {
protected:
    void SetUp() override
    {
        TraceZdxSetOps(FakeFrameworkOps());
        ASSERT_EQ(TraceServerSessionInit(), 0);
    }
    void TearDown() override
    {
        // A case that failed half-way may have left sends held: the stop
        // waits for them.
        for (FakeHandle *h : {&link_, &second_}) {
            h->Set(&FakeHandle::held, false);
        }
        for (FakeHandle &h : handles_) {
            h.Set(&FakeHandle::held, false);
        }
        TraceServerDestroySendThread();
        TraceServerSessionExit();
        TraceZdxSetOps(nullptr);
    }
    static int32_t Process(FakeHandle &h, const std::string &msg)
    {
        return TraceDeviceProcess(&h, msg.data(), static_cast<uint32_t>(msg.size()));
    }
    // Queues a client message of `flag` for the pair.
    static TraStatus Queue(int32_t pid, int32_t dev, int8_t flag, const std::string &text)
    {
        return ztrace_test::PushToSession(pid, dev, flag, text);
    }
    static void WaitFor(FakeHandle &h, size_t count)
    {
        (void)testsupport::WaitUntil([&] { return h.Sent().size() >= count; });
    }
    static std::string Payload(const std::string &sent) { return sent.substr(kTraceEventHeadSize); }
    // A long link of `pid` on device 5 with its start message: a session.
    static void OpenLink(FakeHandle &h, int32_t pid, int32_t timeoutMs)
    {
        h.pid = pid;
        h.devId = 5;
        h.incoming.push_back(Start(timeoutMs));
        ASSERT_EQ(Process(h, Request(kFrameworkStatusLongLink, "")), 0) << pid;
    }
    // The host's end request for its session on device 5.
    static void End(int32_t pid)
    {
        FakeHandle end;
        end.pid = pid;
        end.devId = 5;
        ASSERT_EQ(Process(end, EndRequest()), 0) << pid;
    }
    // Frees a session still live once a case is done with it.
    static void Release(int32_t pid)
    {
        TraceServerSessionLock();
        SessionNode *s = TraceServerGetSessionNode(pid, 5);
        if (s != nullptr) {
            TraceServerReleaseSessionNode(s);
        }
        TraceServerSessionUnlock();
    }

    ztrace_test::LogCapture log_;
    // Handles a session keeps outlive the test body: sessions end in TearDown.
    FakeHandle link_;
    FakeHandle second_;
    // A fresh one for a case of a table, kept as long as those above, so a
    // case that fails half-way leaves no sender or session with a handle gone.
    FakeHandle &NewHandle() { return handles_.emplace_back(); }
    std::list<FakeHandle> handles_;
};

TEST_F(HostProtocol, HelloIsAnsweredAndTheHandleClosed)
{
    FakeHandle h;
    h.pid = 321;
    ASSERT_EQ(Process(h, Hello()), 0);
    std::vector<std::string> sent = h.Sent();
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(sent[0].size(), 48u);
    TraceHelloMsg answer;
    std::memcpy(&answer, sent[0].data(), sizeof answer);
    EXPECT_EQ(answer.msgType, 1);
    EXPECT_EQ(answer.magic, kTraceHelloMagic);
    EXPECT_EQ(answer.version, 1);
    EXPECT_EQ(answer.featureFlag, 0u);
    EXPECT_EQ(sent[1], kMarker);
    EXPECT_EQ(h.Destroyed(), 1);
    EXPECT_TRUE(log_.Has("hello msg pid = 321."));
}

TEST_F(HostProtocol, RefusedRequests)
{
    struct Case {
        std::string msg;
        const char *line;
    };
    const Case cases[] = {
        {Hello(kTraceHelloMagic, 2), "msg head check failed, msg->magic=49959, msg->version=2."},
        {Hello(0x1234), "msg head check failed"},
        {Hello().substr(0, 47), "invalid trace cmd"},
        {Request(6, ""), "invalid trace cmd"},  // the bare header: no type byte to read
        {Request(6, "").substr(0, 23), "value is invalid, len = 23 bytes."},
        {Request(6, std::string(1, '\x09')), "invalid trace cmd"},
    };
    for (const Case &c : cases) {
        FakeHandle h;
        EXPECT_EQ(Process(h, c.msg), -1) << c.line;
        EXPECT_TRUE(h.Sent().empty());
        EXPECT_EQ(h.Destroyed(), 1) << c.line;
        EXPECT_TRUE(log_.Has(c.line)) << c.line;
    }
    FakeHandle shortHello;
    EXPECT_EQ(Process(shortHello, Hello().substr(0, 48)), 0);  // 48 bytes in all: a hello
    FakeHandle invalid;
    invalid.valid = false;
    EXPECT_EQ(Process(invalid, Hello()), -1);
    EXPECT_EQ(invalid.Destroyed(), 0);
}

TEST_F(HostProtocol, LongLinkNeedsItsStartMessage)
{
    FakeHandle quiet;
    EXPECT_EQ(Process(quiet, Request(kFrameworkStatusLongLink, "LONG_LINK_DEFAULT")), -1);
    EXPECT_EQ(quiet.Destroyed(), 1);
    EXPECT_TRUE(TraceIsSessionNodeListNull());

    link_.pid = 50;
    link_.devId = 5;
    link_.incoming.push_back(Start(1000));
    ASSERT_EQ(Process(link_, Request(kFrameworkStatusLongLink, "LONG_LINK_DEFAULT")), 0);
    EXPECT_EQ(link_.Destroyed(), 0);
    EXPECT_FALSE(TraceIsSessionNodeListNull());
    second_.pid = 50;
    second_.devId = 5;
    second_.incoming.push_back(Start(1000));
    EXPECT_EQ(Process(second_, Request(kFrameworkStatusLongLink, "")), -1);
    EXPECT_EQ(second_.Destroyed(), 1);
}

TEST_F(HostProtocol, EndRequests)
{
    FakeHandle none;
    none.pid = 1;
    EXPECT_EQ(Process(none, EndRequest()), -1);
    EXPECT_TRUE(log_.Has("delete session node failed, ret = -4."));
    link_.pid = 1;
    link_.incoming.push_back(Start(0));
    ASSERT_EQ(Process(link_, Request(kFrameworkStatusLongLink, "")), 0);
    FakeHandle other;
    other.pid = 2;
    EXPECT_EQ(Process(other, EndRequest()), 0);  // no session of its own, others exist
    EXPECT_EQ(other.Destroyed(), 1);
}

TEST_F(HostProtocol, SendThreadStreamsInOrderAndEndsOnTheLastRecord)
{
    FakeHandle &link = link_;
    link.pid = 77;
    link.devId = 5;
    link.incoming.push_back(Start(100000));
    ASSERT_EQ(Process(link, Request(kFrameworkStatusLongLink, "")), 0);
    ASSERT_EQ(TraceServerCreateSendThread(), 0);
    for (const char *t : {"one", "two", "three"}) {
        ASSERT_EQ(Queue(77, 5, 3, t), 0);
    }
    WaitFor(link, 3);
    std::vector<std::string> sent = link.Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(Payload(sent[0]), "one");
    EXPECT_EQ(Payload(sent[2]), "three");

    FakeHandle end;
    end.pid = 77;
    end.devId = 5;
    ASSERT_EQ(Process(end, EndRequest()), 0);
    ASSERT_EQ(Queue(77, 5, 1, "after end"), 0);  // the draining session still sends
    WaitFor(link, 4);
    ASSERT_EQ(Queue(77, 5, 2, "last"), 0);
    WaitFor(link, 7);
    sent = link.Sent();
    ASSERT_EQ(sent.size(), 7u);
    EXPECT_EQ(Payload(sent[3]), "after end");
    EXPECT_EQ(Payload(sent[4]), "last");
    EXPECT_EQ(sent[5].size(), 32u);
    EXPECT_EQ(sent[5][0], kTraceMsgEnd);
    EXPECT_EQ(sent[6], kMarker);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return link.Destroyed() > 0; }));
    EXPECT_EQ(link.Destroyed(), 1);
    EXPECT_EQ(Queue(77, 5, 1, "too late"), -1);
    TraceServerDestroySendThread();
    EXPECT_EQ(link.Sent().size(), 7u);
}

// A host slower than the sender's slice gets its batch over several passes,
// a part each time, still in order, live or ended, the end message last.
TEST_F(HostProtocol, ASlowHostsBatchGoesOutInOrderOverSeveralPasses)
{
    for (const bool ended : {false, true}) {
        SCOPED_TRACE(ended ? "ended" : "live");
        FakeHandle &link = NewHandle();
        link.pid = 79;
        link.devId = 5;
        link.sendWaitMs = 150;  // beyond the slice: one message a pass
        link.incoming.push_back(Start(100000));
        ASSERT_EQ(Process(link, Request(kFrameworkStatusLongLink, "")), 0);
        if (ended) {
            FakeHandle end;
            end.pid = 79;
            end.devId = 5;
            ASSERT_EQ(Process(end, EndRequest()), 0);
        }
        const std::vector<std::string> texts = {"m1", "m2", "m3", "m4"};
        for (const std::string &t : texts) {
            ASSERT_EQ(Queue(79, 5, ended && t == "m4" ? 2 : 1, t), 0);
        }
        ASSERT_EQ(TraceServerCreateSendThread(), 0);  // one batch of all four
        const size_t all = texts.size() + (ended ? 2 : 0);
        WaitFor(link, all);
        if (ended) {
            EXPECT_TRUE(testsupport::WaitUntil([&] { return link.Destroyed() > 0; }));
        }
        TraceServerDestroySendThread();
        const std::vector<std::string> sent = link.Sent();
        ASSERT_EQ(sent.size(), all);
        for (size_t i = 0; i < texts.size(); i++) {
            EXPECT_EQ(Payload(sent[i]), texts[i]) << i;
        }
        if (ended) {
            EXPECT_EQ(sent[4].size(), 32u);
            EXPECT_EQ(sent[4][0], kTraceMsgEnd);
            EXPECT_EQ(sent[5], kMarker);
            EXPECT_EQ(link.Destroyed(), 1);
        } else {
            // The session is still live: its link is freed at the end.
            TraceServerSessionLock();
            SessionNode *s = TraceServerGetSessionNode(79, 5);
            if (s != nullptr) {
                TraceServerReleaseSessionNode(s);
            }
            TraceServerSessionUnlock();
        }
    }
}

// Sessions that end while their host's sender is still in a send: an ended
// one still gets what was queued behind that send, a closed one gets nothing
// more; either is freed, its handle destroyed once, only after the send.
TEST_F(HostProtocol, SessionsEndingDuringASendWaitForIt)
{
    struct Case {
        const char *name;
        bool closeLink;  // else the host's end request
        size_t sends;    // what reaches the host
    };
    for (const Case &c : {Case{"ended", false, 2}, Case{"closed", true, 1}}) {
        SCOPED_TRACE(c.name);
        FakeHandle &link = NewHandle();
        link.pid = 78;
        link.devId = 5;
        link.sendWaitMs = 600;
        link.incoming.push_back(Start(0));
        ASSERT_EQ(Process(link, Request(kFrameworkStatusLongLink, "")), 0);
        ASSERT_EQ(TraceServerCreateSendThread(), 0);
        ASSERT_EQ(Queue(78, 5, 3, "under way"), 0);
        // Its sender is in the send before the next one is queued.
        ASSERT_TRUE(testsupport::WaitUntil([&] {
            std::lock_guard<std::mutex> hold(link.lock);
            return link.sendsBegun > 0;
        }));
        ASSERT_EQ(Queue(78, 5, 3, "behind it"), 0);
        if (c.closeLink) {
            std::lock_guard<std::mutex> hold(link.lock);
            link.status = kZdxSessionClosed;
        } else {
            FakeHandle end;
            end.pid = 78;
            end.devId = 5;
            ASSERT_EQ(Process(end, EndRequest()), 0);
        }
        EXPECT_TRUE(testsupport::WaitUntil([&] { return link.Destroyed() > 0; }));
        TraceServerDestroySendThread();
        const std::vector<std::string> sent = link.Sent();
        ASSERT_EQ(sent.size(), c.sends);
        EXPECT_EQ(Payload(sent[0]), "under way");
        if (c.sends > 1) {
            EXPECT_EQ(Payload(sent[1]), "behind it");
        }
        EXPECT_EQ(link.Destroyed(), 1);
        std::lock_guard<std::mutex> hold(link.lock);
        EXPECT_FALSE(link.sentWhileDestroyed);
    }
}

// Every sender is held by a host that does not take its message; one of those
// hosts has five more messages queued and ends its session, with a start
// time-out of 0. Its session is kept with them, and the first sender to come
// free carries them, before a live session that waited longer; a new start
// for the same pair meanwhile is a session of its own.
TEST_F(HostProtocol, AnEndedSessionGetsTheFirstFreeSender)
{
    constexpr int32_t kSenders = 64;
    constexpr int32_t kEnded = 90;
    constexpr int32_t kLive = 91;
    std::vector<FakeHandle *> busy;
    for (int32_t pid = 1000; pid < 1000 + kSenders - 1; pid++) {
        FakeHandle &h = NewHandle();
        h.held = true;
        ASSERT_NO_FATAL_FAILURE(OpenLink(h, pid, 100000));
        ASSERT_EQ(Queue(pid, 5, 3, "busy"), 0);
        busy.push_back(&h);
    }
    FakeHandle &ended = NewHandle();
    ended.held = true;
    ASSERT_NO_FATAL_FAILURE(OpenLink(ended, kEnded, 0));
    ASSERT_EQ(Queue(kEnded, 5, 3, "under way"), 0);
    ASSERT_EQ(TraceServerCreateSendThread(), 0);
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        return ended.SendsBegun() > 0 &&
               std::all_of(busy.begin(), busy.end(), [](FakeHandle *h) { return h->SendsBegun() > 0; });
    }));
    ASSERT_NO_FATAL_FAILURE(OpenLink(link_, kLive, 100000));
    ASSERT_EQ(Queue(kLive, 5, 3, "live"), 0);
    const std::vector<std::string> texts = {"m1", "m2", "m3", "m4", "m5"};
    for (const std::string &t : texts) {
        ASSERT_EQ(Queue(kEnded, 5, 3, t), 0);
    }
    ASSERT_NO_FATAL_FAILURE(End(kEnded));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return log_.Has("session node is timeout, pid = 90."); }));
    FakeHandle &again = NewHandle();
    ASSERT_NO_FATAL_FAILURE(OpenLink(again, kEnded, 100000));
    ASSERT_EQ(Queue(kEnded, 5, 3, "again"), 0);
    EXPECT_TRUE(link_.Sent().empty());  // no sender is free

    ended.Set(&FakeHandle::held, false);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return ended.Destroyed() > 0; }));
    WaitFor(link_, 1);
    WaitFor(again, 1);
    const std::vector<std::string> sent = ended.Sent();
    ASSERT_EQ(sent.size(), 1 + texts.size());
    EXPECT_EQ(Payload(sent[0]), "under way");
    for (size_t i = 0; i < texts.size(); i++) {
        EXPECT_EQ(Payload(sent[i + 1]), texts[i]) << i;
    }
    EXPECT_LT(ended.SendOrder().back(), link_.SendOrder().front());
    EXPECT_LT(ended.SendOrder().back(), again.SendOrder().front());
    EXPECT_EQ(Payload(again.Sent().front()), "again");
    EXPECT_EQ(ended.Destroyed(), 1);
    EXPECT_FALSE(log_.Has("messages for pid = 90 dropped unsent"));
    for (FakeHandle *h : busy) {
        h->Set(&FakeHandle::held, false);
    }
    for (FakeHandle *h : busy) {
        WaitFor(*h, 1);
    }
}

// Every sender is held by a host that then ends its session with more
// messages queued, and each of those hosts reads slowly (one message per
// turn). Ended sessions go first, but not so far that they take every sender
// turn after turn: a live host that waits gets a sender in the next turn,
// before the ended ones' last messages are out.
TEST_F(HostProtocol, SlowEndedSessionsLeaveSendersToLiveOnes)
{
    constexpr int32_t kSenders = 64;
    constexpr int32_t kLive = 91;
    std::vector<FakeHandle *> ending;
    for (int32_t pid = 1000; pid < 1000 + kSenders; pid++) {
        FakeHandle &h = NewHandle();
        h.held = true;
        h.sendWaitMs = 150;  // beyond a slice: one message a turn
        ASSERT_NO_FATAL_FAILURE(OpenLink(h, pid, 0));
        for (const char *text : {"a", "b", "c", "d"}) {
            ASSERT_EQ(Queue(pid, 5, 3, text), 0);
        }
        ending.push_back(&h);
    }
    ASSERT_EQ(TraceServerCreateSendThread(), 0);
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return std::all_of(ending.begin(), ending.end(), [](FakeHandle *h) { return h->SendsBegun() > 0; }); }));
    ASSERT_NO_FATAL_FAILURE(OpenLink(link_, kLive, 100000));
    ASSERT_EQ(Queue(kLive, 5, 3, "live"), 0);
    for (int32_t pid = 1000; pid < 1000 + kSenders; pid++) {
        ASSERT_NO_FATAL_FAILURE(End(pid));
    }
    ASSERT_TRUE(testsupport::WaitUntil([&] { return log_.Count("session node is timeout, pid = ") >= kSenders; }));
    EXPECT_TRUE(link_.Sent().empty());  // no sender is free
    for (FakeHandle *h : ending) {
        h->Set(&FakeHandle::held, false);
    }
    WaitFor(link_, 1);
    ASSERT_EQ(link_.Sent().size(), 1u);
    uint64_t lastEnded = 0;
    for (FakeHandle *h : ending) {
        ASSERT_TRUE(testsupport::WaitUntil([&] { return h->Destroyed() > 0; }));
        ASSERT_EQ(h->Sent().size(), 4u);
        lastEnded = std::max(lastEnded, h->SendOrder().back());
    }
    EXPECT_LT(link_.SendOrder().front(), lastEnded);
    EXPECT_FALSE(log_.Has("dropped unsent"));
}

// Every road that frees a host's messages before they reached it leaves a
// line with their count.
TEST_F(HostProtocol, MessagesFreedUnsentAreCounted)
{
    struct Case {
        const char *name;
        // Queues for the host of `pid` on `h` and has its messages freed.
        std::function<void(FakeHandle &h, int32_t pid)> run;
        std::vector<std::string> drops;  // "<why>: <count>", in order
    };
    auto beganSending = [](FakeHandle &h) { return testsupport::WaitUntil([&] { return h.SendsBegun() > 0; }); };
    const Case cases[] = {
        {"the link closes",
         [&](FakeHandle &h, int32_t pid) {
             ASSERT_NO_FATAL_FAILURE(OpenLink(h, pid, 100000));
             for (const char *text : {"a", "b", "c"}) {
                 ASSERT_EQ(Queue(pid, 5, 3, text), 0);
             }
             h.status = kZdxSessionClosed;
             ASSERT_EQ(TraceServerCreateSendThread(), 0);
             EXPECT_TRUE(testsupport::WaitUntil([&] { return h.Destroyed() > 0; }));
         },
         {"link closed: 3"}},
        {"the link closes while a slow host holds its sender",
         [&](FakeHandle &h, int32_t pid) {
             h.sendWaitMs = 300;  // beyond a slice: the other two are given back
             h.held = true;       // until the pass has found the link closed
             ASSERT_NO_FATAL_FAILURE(OpenLink(h, pid, 100000));
             for (const char *text : {"a", "b", "c"}) {
                 ASSERT_EQ(Queue(pid, 5, 3, text), 0);
             }
             ASSERT_EQ(TraceServerCreateSendThread(), 0);
             ASSERT_TRUE(beganSending(h));
             h.Set(&FakeHandle::statusFails, true);
             ASSERT_TRUE(testsupport::WaitUntil(
                 [&] { return log_.Has("release session finished, pid = " + std::to_string(pid)); }));
             h.Set(&FakeHandle::held, false);
             EXPECT_TRUE(testsupport::WaitUntil([&] { return h.Destroyed() > 0; }));
         },
         {"link closed: 2"}},
        {"the host takes nothing",
         [&](FakeHandle &h, int32_t pid) {
             h.stalled = true;
             h.held = true;
             ASSERT_NO_FATAL_FAILURE(OpenLink(h, pid, 100000));
             ASSERT_EQ(Queue(pid, 5, 3, "a"), 0);
             ASSERT_EQ(TraceServerCreateSendThread(), 0);
             ASSERT_TRUE(beganSending(h));
             for (const char *text : {"b", "c"}) {  // queued while the send waits
                 ASSERT_EQ(Queue(pid, 5, 3, text), 0);
             }
             h.Set(&FakeHandle::held, false);
             EXPECT_TRUE(testsupport::WaitUntil([&] { return h.Destroyed() > 0; }));
         },
         {"host gone: 1", "host gone: 2"}},
        {"the last record comes before others",
         [&](FakeHandle &h, int32_t pid) {
             ASSERT_NO_FATAL_FAILURE(OpenLink(h, pid, 100000));
             ASSERT_NO_FATAL_FAILURE(End(pid));
             for (auto [flag, text] : {std::pair{1, "a"}, std::pair{2, "last"}, std::pair{0, "b"}, std::pair{0, "c"}}) {
                 ASSERT_EQ(Queue(pid, 5, static_cast<int8_t>(flag), text), 0);
             }
             ASSERT_EQ(TraceServerCreateSendThread(), 0);
             EXPECT_TRUE(testsupport::WaitUntil([&] { return h.Destroyed() > 0; }));
         },
         {"queued after the last record: 2"}},
        {"the server stops during a send",
         [&](FakeHandle &h, int32_t pid) {
             h.held = true;
             ASSERT_NO_FATAL_FAILURE(OpenLink(h, pid, 100000));
             for (const char *text : {"a", "b", "c"}) {
                 ASSERT_EQ(Queue(pid, 5, 3, text), 0);
             }
             ASSERT_EQ(TraceServerCreateSendThread(), 0);
             ASSERT_TRUE(beganSending(h));
             TraceServerStopSending();
             h.Set(&FakeHandle::held, false);
             TraceServerDestroySendThread();
             Release(pid);
         },
         {"server stops: 2"}},
        {"the server stops with messages queued",
         [&](FakeHandle &h, int32_t pid) {
             ASSERT_NO_FATAL_FAILURE(OpenLink(h, pid, 100000));
             for (const char *text : {"a", "b", "c", "d"}) {
                 ASSERT_EQ(Queue(pid, 5, 3, text), 0);
             }
             TraceServerSessionExit();
             ASSERT_EQ(TraceServerSessionInit(), 0);
         },
         {"server stops: 4"}},
        {"the server stops while an ended session waits to send its last",
         [&](FakeHandle &h, int32_t pid) {
             h.held = true;
             ASSERT_NO_FATAL_FAILURE(OpenLink(h, pid, 0));
             ASSERT_EQ(Queue(pid, 5, 3, "a"), 0);
             ASSERT_EQ(TraceServerCreateSendThread(), 0);
             ASSERT_TRUE(beganSending(h));
             for (const char *text : {"b", "c", "d"}) {
                 ASSERT_EQ(Queue(pid, 5, 3, text), 0);
             }
             ASSERT_NO_FATAL_FAILURE(End(pid));
             TraceServerStopSending();
             h.Set(&FakeHandle::held, false);
             TraceServerDestroySendThread();
             TraceServerSessionExit();
             ASSERT_EQ(TraceServerSessionInit(), 0);
         },
         {"server stops: 3"}},
        {"the link of an ended session closes before its last messages go",
         [&](FakeHandle &h, int32_t pid) {
             h.held = true;
             ASSERT_NO_FATAL_FAILURE(OpenLink(h, pid, 0));
             ASSERT_EQ(Queue(pid, 5, 3, "a"), 0);
             ASSERT_EQ(TraceServerCreateSendThread(), 0);
             ASSERT_TRUE(beganSending(h));
             for (const char *text : {"b", "c"}) {
                 ASSERT_EQ(Queue(pid, 5, 3, text), 0);
             }
             ASSERT_NO_FATAL_FAILURE(End(pid));
             ASSERT_TRUE(testsupport::WaitUntil(
                 [&] { return log_.Has("session node is timeout, pid = " + std::to_string(pid) + "."); }));
             h.Set(&FakeHandle::statusFails, true);
             h.Set(&FakeHandle::held, false);
             EXPECT_TRUE(testsupport::WaitUntil([&] { return h.Destroyed() > 0; }));
         },
         {"link closed: 2"}},
    };
    int32_t pid = 200;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pid++;
        FakeHandle &h = NewHandle();
        ASSERT_NO_FATAL_FAILURE(c.run(h, pid));
        TraceServerDestroySendThread();
        std::vector<std::string> drops;
        for (const std::string &line : log_.Lines()) {
            const std::string tail = " messages for pid = " + std::to_string(pid) + " dropped unsent.";
            const size_t at = line.find(tail);
            if (at != std::string::npos && line.size() == at + tail.size()) {
                const size_t from = line.find(") ") + 2;
                drops.push_back(line.substr(from, at - from));
            }
        }
        EXPECT_EQ(drops, c.drops);
    }
}

}  // namespace
