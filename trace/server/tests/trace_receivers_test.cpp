// The client socket receiver and the firmware trace readers, queueing on
// sessions of stand-in host links.
#include "trace_receivers.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../../client/tests/trace_log_capture.h"
#include "fake_framework.h"
#include "support/datagram.h"
#include "trace_msg.h"
#include "trace_session.h"
#include "testsupport/wait.h"

namespace {

using ztrace_test::FakeFrameworkOps;
using ztrace_test::Datagram;
using ztrace_test::FakeHandle;

// Lays out a firmware record as a 32-byte head followed by the data: the pid at offset 0, the data
// size at 4, the end flag at 8, and zeros elsewhere. sizeDelta makes the size field disagree with
// the data, so "abc" with a delta of 1 claims 4 bytes while 3 follow.
std::string Record(uint32_t pid, uint8_t endFlag, const std::string &data, int32_t sizeDelta = 0)
{
    std::string head(32, '\0');
    uint32_t size = static_cast<uint32_t>(static_cast<int32_t>(data.size()) + sizeDelta);
    std::memcpy(head.data(), &pid, 4);
    std::memcpy(head.data() + 4, &size, 4);
    head[8] = static_cast<char>(endFlag);
    return head + data;
}

class Receivers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The ops go in before the insert, which asks them whether the handle is valid.
        TraceZdxSetOps(FakeFrameworkOps());
        ASSERT_EQ(TraceServerSessionInit(), 0);
        host_.pid = 500;
        host_.devId = 5;
        ASSERT_EQ(TraceServerInsertSessionNode(&host_, 500, 5, 1000), 0);
    }
    void TearDown() override
    {
        // Both kinds of receiver thread queue on the sessions, so they are stopped before the
        // session lists go. Tests that started neither thread pass through here too.
        KtraceTsDestroyThread();
        TraceServerJoinSocketRecv();
        TraceServerSessionExit();
        TraceZdxSetOps(nullptr);
    }
    // Every queued message of the session, as (seqFlag, name, time, payload).
    static std::vector<TraceEventMsg> Drain(int32_t pid, int32_t dev, std::vector<std::string> *payloads = nullptr)
    {
        std::vector<TraceEventMsg> out;
        // Held across the lookup and all pops, so the session cannot be released by another thread
        // while its queue is being emptied.
        TraceServerSessionLock();
        SessionNode *s = TraceServerGetSessionNode(pid, dev);
        // An absent session gives an empty result, the same as an empty queue.
        for (TraceNode *n; s != nullptr && (n = TraceTsPopNode(s)) != nullptr;) {
            TraceEventMsg m;
            // The head is copied out because the node is freed at the end of this round.
            std::memcpy(&m, n->data, sizeof m);
            EXPECT_EQ(n->dataLen, kTraceEventHeadSize + m.bufLen);
            if (payloads != nullptr) {
                // Payloads are appended without clearing the vector, so a caller that polls
                // collects them over several calls. The explicit length keeps zero bytes in the
                // payload.
                payloads->emplace_back(static_cast<const char *>(n->data) + kTraceEventHeadSize, m.bufLen);
            }
            out.push_back(m);
            XFreeTraceNode(&n);
        }
        TraceServerSessionUnlock();
        return out;
    }
    static void Feed(const std::string &d) { TraceServerDataProcess(d.data(), static_cast<uint32_t>(d.size())); }
    // A len of 0 stands for the whole record. The fixed 5 selects the fixture's device, and the 17
    // comes back in the event name as "ts_17".
    static void FeedRecord(const std::string &r, uint32_t len = 0)
    {
        KtraceDataProcess(r.data(), len != 0 ? len : static_cast<uint32_t>(r.size()), 5, 17);
    }

    ztrace_test::LogCapture log_;
    FakeHandle host_;
};

TEST_F(Receivers, ADatagramBecomesAnEventMessage)
{
    Feed(Datagram(500, 5, "payload bytes"));
    std::vector<std::string> payloads;
    std::vector<TraceEventMsg> got = Drain(500, 5, &payloads);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].msgType, 3);
    EXPECT_EQ(got[0].seqFlag, 3);
    EXPECT_EQ(got[0].devId, 5);
    EXPECT_EQ(got[0].pid, 500);
    EXPECT_STREQ(got[0].eventName, "obj_a");
    EXPECT_STREQ(got[0].eventTime, "20261217010203004005");
    EXPECT_EQ(got[0].saveType, 1);
    EXPECT_EQ(payloads[0], "payload bytes");
    // The earlier Drain emptied the queue, so the single message counted next can only be this
    // one.
    Feed(Datagram(500, 5, "x", 3));  // later versions pass
    EXPECT_EQ(Drain(500, 5).size(), 1u);
}

TEST_F(Receivers, BadDatagramsReachNoSession)
{
    std::string unterminated = Datagram(500, 5, "x");
    // Fills the 32 bytes from offset 16 without a terminating zero, which makes the parse step
    // refuse the datagram.
    std::memset(unterminated.data() + 16, 'n', 32);
    std::string tooLong = Datagram(500, 5, "abc");
    // The head still announces 3 bytes while 2 remain, hence the range [0-2] in the expected line.
    tooLong.pop_back();
    std::string badMagic = Datagram(500, 5, "x");
    badMagic[0] = 0;
    // Each entry breaks one rule. The first is 87 bytes, one short of the 88-byte head. The second
    // is a complete head with an empty payload, which is refused here although a firmware record
    // may be empty.
    const std::pair<std::string, const char *> cases[] = {
        {Datagram(500, 5, "x").substr(0, 87), "data length(87 bytes) less then min length(88 bytes)."},
        {Datagram(500, 5, ""), "data length[0] is out of range[0-0]."},
        {tooLong, "data length[3] is out of range[0-2]."},
        {Datagram(500, 5, "x", 1), "expect version = 2, current version = 1."},
        {badMagic, "check magic of data from ztrace failed"},
        {unterminated, "parse msg from socket failed, pid = 500."},
        {Datagram(500, 64, "x"), "invalid input for session node searching: pid = 500, devId = 64"},
        {Datagram(501, 5, "x"), "no session node is valid, pid = 501."},
    };
    // The expected lines all differ, so a match cannot be left over from an earlier case.
    for (const auto &[bytes, line] : cases) {
        Feed(bytes);
        EXPECT_TRUE(log_.Has(line)) << line;
    }
    // Most cases name the fixture's own session, so a datagram wrongly let through would show up
    // here.
    EXPECT_TRUE(Drain(500, 5).empty());
}

// Flag 1 opens or continues a series and flag 2 closes it, so a, b and c carry one stamp. The next
// flag 1, on d, begins a series with a new stamp, and e with flag 0 gets a stamp of its own.
TEST_F(Receivers, FirmwareRecordsShareAStampPerSeries)
{
    FeedRecord(Record(500, 1, "a"));
    // The pause lets the clock move on, so equal stamps on a and b show that the stamp is shared
    // and not merely taken at the same moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    FeedRecord(Record(500, 1, "b"));
    FeedRecord(Record(500, 2, "c"));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    FeedRecord(Record(500, 1, "d"));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    FeedRecord(Record(500, 0, "e"));
    std::vector<std::string> payloads;
    std::vector<TraceEventMsg> got = Drain(500, 5, &payloads);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_STREQ(got[0].eventTime, got[1].eventTime);
    EXPECT_STREQ(got[0].eventTime, got[2].eventTime);
    EXPECT_STRNE(got[3].eventTime, got[0].eventTime);
    EXPECT_STRNE(got[4].eventTime, got[3].eventTime);
    EXPECT_STREQ(got[0].eventName, "ts_17");
    EXPECT_EQ(got[2].seqFlag, 2);
    EXPECT_EQ(got[0].saveType, 0);
    EXPECT_EQ(payloads, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

TEST_F(Receivers, BadRecordsAreDropped)
{
    // One byte more than 512 KiB, refused for its length.
    std::string big(524289, '\0');
    // One byte short of the 32-byte head.
    FeedRecord(Record(500, 0, "").substr(0, 31));
    FeedRecord(big);
    FeedRecord(Record(500, 0, "abc", 1));
    FeedRecord(Record(777, 0, "nobody"));
    EXPECT_TRUE(log_.Has("invalid length[31] from driver"));
    EXPECT_TRUE(log_.Has("invalid length[524289] from driver"));
    EXPECT_TRUE(log_.Has("data len[4] is over max len[3] from ts."));
    EXPECT_TRUE(log_.Has("no session node is valid, pid = 777."));
    EXPECT_TRUE(Drain(500, 5).empty());
    FeedRecord(Record(500, 0, ""));  // a bare head is a record with no data
    std::vector<TraceEventMsg> got = Drain(500, 5);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bufLen, 0u);
}

TEST_F(Receivers, ReadersFollowTheDriverChannelAndStopOnRequest)
{
    const std::string dir = log_.Tree().Path("/trace");
    // The environment is set before the readers start, so it is in place for their whole run.
    testsupport::ScopedEnv env("ZENTRA_SIM_TRACE_DIR", dir);
    testsupport::ScopedEnv scale("ZENTRA_SLEEP_SCALE", std::string("0.01"));
    // The two records sit in separate files of device 5, and the payload check below expects them
    // in the order of the file names.
    log_.Tree().WriteFile("/trace/dev5/001", Record(500, 1, "first"));
    log_.Tree().WriteFile("/trace/dev5/002", Record(500, 2, "second"));
    const int32_t ids[2] = {5, 6};  // 6 has no channel: its reader ends by itself
    ASSERT_EQ(KtraceTsCreateThread(2, ids), 0);
    EXPECT_EQ(KtraceTsCreateThread(2, ids), -1);
    EXPECT_TRUE(log_.Has("ktrace ts receive thread is already exist."));
    std::vector<std::string> payloads;
    (void)testsupport::WaitUntil([&] {
        // The records may arrive in different polls; Drain adds each to the same vector in order.
        Drain(500, 5, &payloads);
        return payloads.size() >= 2;
    });
    EXPECT_EQ(payloads, (std::vector<std::string>{"first", "second"}));
    // Device 6's reader first looks for its physical id (ten tries), then ends.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return log_.Has("trace server not support."); }));
    KtraceTsDestroyThread();
    EXPECT_TRUE(log_.Has("destroy ts ktrace thread success."));
    // The readers are already stopped, so the refusal comes from the count of 65 and not from
    // threads that still exist.
    int32_t many[65] = {};
    EXPECT_EQ(KtraceTsCreateThread(65, many), -1);
}

TEST_F(Receivers, SocketFileAccessAndItsThread)
{
    testsupport::ScopedEnv scale("ZENTRA_SLEEP_SCALE", std::string("0.01"));
    // Writing a file here makes the directory that the socket is created in.
    log_.Tree().WriteFile("/usr/ylog/.keep", "");
    EXPECT_EQ(TraceServerCreateSocketRecv(-1), -1);  // no such group
    EXPECT_TRUE(log_.Has("VlmKoAiUser is not exist"));
    // The group gets the process's own effective gid, so handing the socket file to that group
    // needs no extra privilege.
    log_.Tree().WriteFile("/etc/group", "VlmKoAiUser:x:" + std::to_string(getegid()) + ":\n");
    ASSERT_EQ(TraceServerCreateSocketRecv(40), 0);
    const std::string path = log_.Tree().Path("/usr/ylog//socket_trace_40");
    struct stat st {};
    // Checked without waiting: the socket file, its mode and its group are in place once the
    // create call returns 0.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(st.st_gid, getegid());
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    const std::string d = Datagram(500, 5, "over the socket");
    ASSERT_EQ(sendto(fd, d.data(), d.size(), 0, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr),
              static_cast<ssize_t>(d.size()));
    // The datagram is already queued at the receiving socket, so closing the sender does not lose
    // it.
    close(fd);
    std::vector<std::string> payloads;
    (void)testsupport::WaitUntil([&] {
        Drain(500, 5, &payloads);
        return !payloads.empty();
    });
    EXPECT_EQ(payloads, std::vector<std::string>{"over the socket"});
    // Returns after the thread has ended, so the checks below need no polling. TearDown joins once
    // more, which has to be harmless.
    TraceServerJoinSocketRecv();
    EXPECT_NE(lstat(path.c_str(), &st), 0);  // closed and unlinked by its thread
    EXPECT_TRUE(log_.Has("thread TraceServerSocketRecv exit."));
}

}  // namespace
