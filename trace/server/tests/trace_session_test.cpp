// Queues and session lists with the framework replaced by plain handles.
#include "trace_session.h"

#include "trace_host.h"
#include "trace_msg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "../../client/tests/trace_log_capture.h"
#include "zdiag_utils.h"

namespace {

// A host link that the test owns. The first four fields steer the ops below; destroyed and sent
// record what was done with the link, and a count in destroyed shows a double release as well as a
// missing one.
struct FakeHandle {
    bool valid = true;
    bool statusFails = false;
    bool stalled = false;  // the host takes nothing: every send times out
    int32_t status = 1;
    int destroyed = 0;
    std::vector<std::string> sent;
};

int FakeValid(TraceCommHandle h)
{
    return h != nullptr && static_cast<FakeHandle *>(h)->valid ? 0 : -1;
}
// Counts instead of freeing, so the test can still read the handle after its session has let go of
// it.
void FakeDestroy(TraceCommHandle h)
{
    static_cast<FakeHandle *>(h)->destroyed++;
}
// Copies the bytes, so they stay readable after the sender frees its node. A stalled link returns
// the time-out code at once, without any real waiting, and records nothing.
int FakeSend(TraceCommHandle h, const char *data, uint32_t len)
{
    auto *f = static_cast<FakeHandle *>(h);
    if (f->stalled) {
        return kTraceZdxSendTimedOut;
    }
    f->sent.emplace_back(data, len);
    return 0;
}
int FakeRecv(TraceCommHandle, char **, uint32_t *, uint32_t)
{
    return -1;
}
// Answers the status attribute alone. On failure it returns 1 and leaves the output untouched.
int FakeAttr(TraceCommHandle h, int attr, int32_t *value)
{
    auto *f = static_cast<FakeHandle *>(h);
    if (attr != kZdxAttrStatus || f->statusFails) {
        return 1;
    }
    *value = f->status;
    return 0;
}
const TraceZdxOps kFake = {FakeValid, FakeDestroy, FakeSend, FakeRecv, FakeAttr};

// Allocates one byte whatever len claims, so the byte limit can be reached without using
// megabytes. The data must therefore not be read by its length. Node and data come from
// ZdiagMalloc because XFreeTraceNode releases them.
TraceNode *NewNode(uint32_t len, int8_t flag = 3)
{
    auto *node = static_cast<TraceNode *>(ZdiagMalloc(sizeof(TraceNode)));
    node->flag = flag;
    node->dataLen = len;
    node->data = ZdiagMalloc(1);
    return node;
}

TEST(TraceQueue, FullAboveSixteenNodes)
{
    TraceQueue q;
    ASSERT_EQ(TraceQueueInit(&q), 0);
    for (int i = 0; i < 16; i++) {
        ASSERT_EQ(TraceQueueEnqueue(&q, NewNode(10)), 0) << i;
    }
    // The seventeenth node. A refused node stays with the caller, who has to free it;
    // XFreeTraceNode also clears the pointer.
    TraceNode *extra = NewNode(10);
    EXPECT_EQ(TraceQueueEnqueue(&q, extra), kTraceQueueFull);
    XFreeTraceNode(&extra);
    EXPECT_EQ(extra, nullptr);
    EXPECT_EQ(q.count, 16u);
    EXPECT_EQ(TraceQueueFree(&q), 0);
    EXPECT_EQ(q.count, 0u);
}

// What a sender gives back goes in front of what was queued meanwhile, in
// its own order, for every length of both up to past the bound; the queue
// takes no push until it is below its bound again.
TEST(TraceQueue, GivenBackNodesGoFirstInTheirOrder)
{
    // Both counts run from 0 to 16, which covers an empty queue, an empty chain, and up to 32
    // nodes held at once.
    for (uint32_t queued = 0; queued <= 16; queued++) {
        for (uint32_t back = 0; back <= 16; back++) {
            SCOPED_TRACE(std::to_string(queued) + " queued, " + std::to_string(back) + " given back");
            TraceQueue q;
            ASSERT_EQ(TraceQueueInit(&q), 0);
            std::vector<TraceNode *> order;
            for (uint32_t i = 0; i < queued; i++) {
                TraceNode *n = NewNode(100 + i);
                ASSERT_EQ(TraceQueueEnqueue(&q, n), 0);
                order.push_back(n);
            }
            TraceNode *chain = nullptr;
            // Built from the back, so the chain runs 1, 2, 3 for back = 3. Inserting each node at
            // the front of order gives the same sequence ahead of the queued nodes, whose lengths
            // start at 100.
            for (uint32_t i = back; i > 0; i--) {
                TraceNode *n = NewNode(i);
                n->next = chain;
                chain = n;
                order.insert(order.begin(), n);
            }
            // Giving back succeeds even when it takes the queue past its bound, since these nodes
            // were accepted once already. A null chain is valid and adds nothing.
            ASSERT_EQ(TraceQueueRequeue(&q, chain), 0);
            uint32_t bytes = 0;
            for (TraceNode *n : order) {
                bytes += n->dataLen;
            }
            EXPECT_EQ(q.count, queued + back);
            EXPECT_EQ(q.size, bytes);
            TraceNode *extra = NewNode(1);
            // The bound is compared with the count before the push: a queue holding 15 takes a
            // sixteenth node, and one holding 16 refuses.
            const bool takes = queued + back <= kTraceQueueMaxCount;
            EXPECT_EQ(TraceQueueEnqueue(&q, extra), takes ? 0 : kTraceQueueFull);
            if (takes) {
                order.push_back(extra);
            } else {
                XFreeTraceNode(&extra);
            }
            for (TraceNode *want : order) {
                TraceNode *out = nullptr;
                ASSERT_EQ(TraceQueueDequeue(&q, &out), 0);
                // Compares the node pointers themselves, so a copied or swapped node would be
                // noticed.
                EXPECT_EQ(out, want);
                XFreeTraceNode(&out);
            }
            TraceNode *none = nullptr;
            EXPECT_EQ(TraceQueueDequeue(&q, &none), kTraceQueueEmpty);
            // Both ends have to be cleared, or the queue would keep pointing at nodes that are now
            // freed.
            EXPECT_EQ(q.head, nullptr);
            EXPECT_EQ(q.rear, nullptr);
        }
    }
    EXPECT_EQ(TraceQueueRequeue(nullptr, nullptr), kTraceNullPtr);
}

TEST(TraceQueue, ByteLimitAndTheLastDequeue)
{
    struct Case {
        uint32_t queued;
        TraStatus next;
    };
    // The limit looks at the bytes already queued and leaves out the new node. With 8388608 (8
    // MiB) held the next node is refused; with 8388607 held, 100 more are taken and the total
    // passes the limit.
    for (Case c : {Case{8388608, kTraceQueueFull}, Case{8388607, 0}}) {
        TraceQueue q;
        ASSERT_EQ(TraceQueueInit(&q), 0);
        ASSERT_EQ(TraceQueueEnqueue(&q, NewNode(c.queued)), 0);
        TraceNode *node = NewNode(100);
        EXPECT_EQ(TraceQueueEnqueue(&q, node), c.next) << c.queued;
        // An accepted node belongs to the queue and is freed with it, so only a refused one is
        // freed here.
        if (c.next != 0) {
            XFreeTraceNode(&node);
        }
        (void)TraceQueueFree(&q);
    }
    TraceQueue q;
    ASSERT_EQ(TraceQueueInit(&q), 0);
    TraceNode *a = NewNode(5);
    TraceNode *b = NewNode(7);
    ASSERT_EQ(TraceQueueEnqueue(&q, a), 0);
    ASSERT_EQ(TraceQueueEnqueue(&q, b), 0);
    TraceNode *out = nullptr;
    ASSERT_EQ(TraceQueueDequeue(&q, &out), 0);
    EXPECT_EQ(out, a);
    // 5 + 7 bytes were queued and the first node took its 5 away.
    EXPECT_EQ(q.size, 7u);
    XFreeTraceNode(&out);
    ASSERT_EQ(TraceQueueDequeue(&q, &out), 0);
    EXPECT_EQ(out, b);
    EXPECT_EQ(q.count, 0u);
    EXPECT_EQ(q.size, 0u);
    EXPECT_EQ(q.head, nullptr);
    EXPECT_EQ(q.rear, nullptr);
    XFreeTraceNode(&out);
    EXPECT_EQ(TraceQueueDequeue(&q, &out), kTraceQueueEmpty);
    // A node without data or length is refused. It lives on the stack, so the queue must neither
    // keep nor free it.
    TraceNode empty{};
    EXPECT_EQ(TraceQueueEnqueue(&q, &empty), kTraceInvalidArg);
    EXPECT_EQ(TraceQueueEnqueue(nullptr, &empty), kTraceNullPtr);
    EXPECT_EQ(TraceQueueDequeue(&q, nullptr), kTraceNullPtr);
}

class Sessions : public ::testing::Test {
protected:
    void SetUp() override
    {
        TraceZdxSetOps(&kFake);
        ASSERT_EQ(TraceServerSessionInit(), 0);
    }
    void TearDown() override
    {
        TraceServerSessionExit();
        TraceZdxSetOps(nullptr);
    }
    // Takes the place of the send step and notes the pid, L for the live list or D for the deleted
    // one, and the time-out as it stands at the call. It leaves the queue alone.
    static void Record(SessionNode *s, int8_t listFlag)
    {
        g_calls.push_back(std::to_string(s->pid) + (listFlag ? "L" : "D") + std::to_string(s->timeout));
    }
    // The lock spans the lookup and the push, so the session found is still there when it is used.
    // The data passes to the session only on success; after a refusal, or with no session, it is
    // freed here.
    static TraStatus Push(int32_t pid, int32_t dev)
    {
        TraceServerSessionLock();
        SessionNode *s = TraceServerGetSessionNode(pid, dev);
        void *data = ZdiagMalloc(4);
        TraStatus ret = s == nullptr ? -1 : TraceTsPushNode(s, 3, data, 4);
        if (ret != 0) {
            ZdiagFree(data);
        }
        TraceServerSessionUnlock();
        return ret;
    }
    // Like Push, but with a chosen sequence flag and readable content, stored without a
    // terminating zero.
    static TraStatus PushText(int32_t pid, int32_t dev, int8_t flag, const std::string &text)
    {
        TraceServerSessionLock();
        SessionNode *s = TraceServerGetSessionNode(pid, dev);
        void *data = ZdiagMalloc(text.size());
        std::memcpy(data, text.data(), text.size());
        TraStatus ret = s == nullptr ? -1 : TraceTsPushNode(s, flag, data, static_cast<uint32_t>(text.size()));
        if (ret != 0) {
            ZdiagFree(data);
        }
        TraceServerSessionUnlock();
        return ret;
    }
    // Static because Record is passed as a plain function. It keeps its entries from one test to
    // the next, so a test clears it before use.
    static std::vector<std::string> g_calls;
    ztrace_test::LogCapture log_;
    FakeHandle h1_, h2_, h3_;
    // A fresh handle for a case of a table: it outlives the test body, so a
    // case that fails half-way leaves no session with a handle gone.
    FakeHandle &NewHandle() { return handles_.emplace_back(); }
    // A list keeps its elements in place as it grows, so the handle pointers held by sessions stay
    // good.
    std::list<FakeHandle> handles_;
};
std::vector<std::string> Sessions::g_calls;

TEST_F(Sessions, OneSessionPerPairWhileLiveOrDraining)
{
    ASSERT_EQ(TraceServerInsertSessionNode(&h1_, 100, 5, 300), 0);
    EXPECT_EQ(TraceServerInsertSessionNode(&h2_, 100, 5, 300), -1);
    EXPECT_TRUE(log_.Has("can not insert session, session is exist."));
    EXPECT_EQ(TraceServerInsertSessionNode(&h2_, 100, 6, 300), 0);
    // The session is found by its pid and device; the handle passed here is a different one from
    // the handle it was inserted with.
    ASSERT_EQ(TraceServerDeleteSessionNode(&h3_, 100, 5), 0);
    EXPECT_EQ(TraceServerInsertSessionNode(&h3_, 100, 5, 300), -1);  // still draining
    TraceServerSessionLock();
    // A draining session can still be looked up, which lets late records reach its queue.
    EXPECT_NE(TraceServerGetSessionNode(100, 5), nullptr);
    TraceServerSessionUnlock();
}

TEST_F(Sessions, DeleteResults)
{
    // With no session at all the result is kTraceNoSession. Once one is live, deleting an unknown
    // pair returns 0 and moves nothing to the deleted list.
    EXPECT_EQ(TraceServerDeleteSessionNode(&h1_, 1, 1), kTraceNoSession);
    ASSERT_EQ(TraceServerInsertSessionNode(&h1_, 1, 1, 0), 0);
    EXPECT_EQ(TraceServerDeleteSessionNode(&h2_, 2, 2), 0);
    EXPECT_FALSE(TraceIsSessionNodeListNull());
    EXPECT_TRUE(TraceIsDeletedSessionNodeListNull());
    h3_.valid = false;
    // The handle is checked even though the pair names a live session.
    EXPECT_EQ(TraceServerDeleteSessionNode(&h3_, 1, 1), kTraceInvalidArg);
}

TEST_F(Sessions, BadPairsAreRefusedEverywhere)
{
    // Device 64 is the first one past the range and -1 lies just below it; device 0 is valid, as
    // other tests here use it.
    for (auto [pid, dev] : {std::pair{-1, 0}, std::pair{1, 64}, std::pair{1, -1}}) {
        EXPECT_EQ(TraceServerInsertSessionNode(&h1_, pid, dev, 0), kTraceInvalidArg);
        EXPECT_EQ(TraceServerDeleteSessionNode(&h1_, pid, dev), kTraceInvalidArg);
        TraceServerSessionLock();
        EXPECT_EQ(TraceServerGetSessionNode(pid, dev), nullptr);
        TraceServerSessionUnlock();
    }
    EXPECT_TRUE(log_.Has("invalid input for session node searching: pid = -1, devId = 0"));
    // A good pair does not help when the handle itself is invalid.
    h2_.valid = false;
    EXPECT_EQ(TraceServerInsertSessionNode(&h2_, 1, 1, 0), kTraceInvalidArg);
}

// Each pass takes 100 off the time-out before it calls the callback, then frees the session if
// nothing is left. 250 goes to 150, 50 and -50, so session 1 lasts three passes; 0 goes straight
// to -100. Session 2, deleted last, is visited first.
TEST_F(Sessions, DeletedSessionsDrainUntilTheirTimeOut)
{
    ASSERT_EQ(TraceServerInsertSessionNode(&h1_, 1, 0, 250), 0);
    ASSERT_EQ(TraceServerInsertSessionNode(&h2_, 2, 0, 0), 0);
    ASSERT_EQ(TraceServerDeleteSessionNode(&h3_, 1, 0), 0);
    ASSERT_EQ(TraceServerDeleteSessionNode(&h3_, 2, 0), 0);
    g_calls.clear();
    TraceServerHandleDeletedSessionNode(Record);
    EXPECT_EQ(h2_.destroyed, 1);  // drained once, freed in the same pass
    TraceServerHandleDeletedSessionNode(Record);
    EXPECT_EQ(h1_.destroyed, 0);
    TraceServerHandleDeletedSessionNode(Record);
    EXPECT_EQ(h1_.destroyed, 1);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"2D-100", "1D150", "1D50", "1D-50"}));
    EXPECT_TRUE(TraceIsDeletedSessionNodeListNull());
    EXPECT_TRUE(log_.Has("session node is timeout, pid = 1."));
}

// The send thread's own drain on an ended session: whatever its time-out,
// the pass that frees the session first sends everything queued.
TEST_F(Sessions, AnEndedSessionsLastPassSendsItsWholeQueue)
{
    struct Case {
        int32_t timeout;
        int passesBefore;  // passes that keep the session before the last one
    };
    // passesBefore follows from the 100 taken off per pass. 3000 is down to 100 after 29 passes
    // and reaches 0 in the thirtieth; 150 is at 50 after one pass and falls to -50 in the second.
    // A time-out of 0 or below still gets one pass.
    for (Case c : {Case{100, 0}, Case{3000, 29}, Case{150, 1}, Case{250, 2}, Case{0, 0}, Case{-100, 0}}) {
        FakeHandle &h = NewHandle();
        // The same pair serves every case, so this insert also depends on the previous case's
        // session being fully gone.
        ASSERT_EQ(TraceServerInsertSessionNode(&h, 9, 1, c.timeout), 0);
        ASSERT_EQ(TraceServerDeleteSessionNode(&h3_, 9, 1), 0);
        // These passes find an empty queue and merely use up time; the five texts are queued just
        // before the pass that frees the session.
        for (int i = 0; i < c.passesBefore; i++) {
            TraceServerHandleDeletedSessionNode(TraceServerSendNodeToClient);
        }
        ASSERT_FALSE(TraceIsDeletedSessionNodeListNull()) << c.timeout;
        for (const char *text : {"a", "b", "c", "d", "e"}) {
            ASSERT_EQ(PushText(9, 1, 0, text), 0);
        }
        TraceServerHandleDeletedSessionNode(TraceServerSendNodeToClient);
        EXPECT_EQ(h.sent, (std::vector<std::string>{"a", "b", "c", "d", "e"})) << c.timeout;
        EXPECT_EQ(h.destroyed, 1) << c.timeout;
        EXPECT_TRUE(TraceIsDeletedSessionNodeListNull()) << c.timeout;
    }
}

TEST_F(Sessions, TheLastRecordEndsTheDrainAtOnce)
{
    // At 100 a pass this time-out would last 1000 passes, so an end after one pass must come from
    // the record flagged 2.
    ASSERT_EQ(TraceServerInsertSessionNode(&h1_, 9, 1, 100000), 0);
    ASSERT_EQ(TraceServerDeleteSessionNode(&h3_, 9, 1), 0);
    ASSERT_EQ(PushText(9, 1, 1, "first"), 0);
    ASSERT_EQ(PushText(9, 1, 2, "last"), 0);
    ASSERT_EQ(PushText(9, 1, 0, "after"), 0);
    TraceServerHandleDeletedSessionNode(TraceServerSendNodeToClient);
    // Two records and two closing messages, first the TraceEndMsg and then the framework's own.
    // "after" was queued behind the last record and goes away with the session, unsent.
    ASSERT_EQ(h1_.sent.size(), 4u);
    EXPECT_EQ(h1_.sent[0], "first");
    EXPECT_EQ(h1_.sent[1], "last");
    EXPECT_EQ(static_cast<uint8_t>(h1_.sent[2][0]), kTraceMsgEnd);
    EXPECT_EQ(h1_.sent[2].size(), sizeof(TraceEndMsg));
    // Built with its length so that zero bytes inside the message are compared too.
    EXPECT_EQ(h1_.sent[3], std::string(kFrameworkEndMsg, kFrameworkEndMsgLen));
    EXPECT_EQ(h1_.destroyed, 1);
    EXPECT_TRUE(TraceIsDeletedSessionNodeListNull());
}

TEST_F(Sessions, AHostThatTakesNothingEndsItsDrainingSession)
{
    h1_.stalled = true;
    // The long time-out rules out expiry, which leaves the timed-out send as the reason the
    // session ends.
    ASSERT_EQ(TraceServerInsertSessionNode(&h1_, 9, 1, 100000), 0);
    ASSERT_EQ(TraceServerDeleteSessionNode(&h3_, 9, 1), 0);
    ASSERT_EQ(PushText(9, 1, 0, "one"), 0);
    ASSERT_EQ(PushText(9, 1, 2, "last"), 0);
    TraceServerHandleDeletedSessionNode(TraceServerSendNodeToClient);
    // After the time-out neither the second record nor a closing message gets through to the host.
    EXPECT_TRUE(h1_.sent.empty());
    EXPECT_EQ(h1_.destroyed, 1);
    EXPECT_TRUE(TraceIsDeletedSessionNodeListNull());
    EXPECT_TRUE(log_.Has("host took nothing within 3000 ms, its session is ended, pid = 9."));
}

TEST_F(Sessions, LiveSessionsWhoseLinkIsGoneAreReleasedUnsent)
{
    ASSERT_EQ(TraceServerInsertSessionNode(&h1_, 1, 0, 0), 0);
    ASSERT_EQ(TraceServerInsertSessionNode(&h2_, 2, 0, 0), 0);
    ASSERT_EQ(TraceServerInsertSessionNode(&h3_, 3, 0, 0), 0);
    ASSERT_EQ(Push(2, 0), 0);
    // The two ways a link counts as gone: the status query fails for session 2, and session 3
    // reports itself closed. The node queued on session 2 is dropped with it.
    h2_.statusFails = true;
    h3_.status = kZdxSessionClosed;
    g_calls.clear();
    TraceServerHandleSessionNode(Record);
    // The callback ran for session 1 alone, and its time-out is still 0 because a pass over live
    // sessions does not count it down.
    EXPECT_EQ(g_calls, std::vector<std::string>{"1L0"});
    EXPECT_EQ(h2_.destroyed, 1);
    EXPECT_EQ(h3_.destroyed, 1);
    EXPECT_EQ(h1_.destroyed, 0);
    EXPECT_TRUE(log_.Has("handle is invalid, release session finished, pid = 2"));
    // Session 1 is still live here, so a null callback has to be tolerated with a session present.
    TraceServerHandleSessionNode(nullptr);
}

TEST_F(Sessions, PushAndPopThroughASession)
{
    ASSERT_EQ(TraceServerInsertSessionNode(&h1_, 7, 3, 0), 0);
    for (int i = 0; i < 16; i++) {
        ASSERT_EQ(Push(7, 3), 0);
    }
    // The queue's own code, -104, shows up in the log while the caller gets -1. Push frees the
    // data of this seventeenth message.
    EXPECT_EQ(Push(7, 3), -1);
    EXPECT_TRUE(log_.Has("enqueue failed, ret = -104."));
    TraceServerSessionLock();
    SessionNode *s = TraceServerGetSessionNode(7, 3);
    int popped = 0;
    // A null node marks the empty queue and ends the loop, so popped counts just the nodes really
    // taken out.
    for (TraceNode *n; (n = TraceTsPopNode(s)) != nullptr; popped++) {
        XFreeTraceNode(&n);
    }
    TraceServerSessionUnlock();
    EXPECT_EQ(popped, 16);
    // The data is a stack address, so a refusal for the null session must leave it unfreed.
    EXPECT_EQ(TraceTsPushNode(nullptr, 3, &popped, 1), kTraceInvalidArg);
}

}  // namespace
