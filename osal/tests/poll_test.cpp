/*
 * Tests mmPoll, which waits on a list of descriptors, serves one entry into the caller's result
 * record and hands that record to a callback. The fixture resets the record, its buffer and the
 * global delivery before a test starts, and Run passes the record to mmPoll with Record as the
 * callback. The callback gets no context pointer, so Record leaves what it saw in the global for
 * the test to inspect. Tests compare the return value (MM_OK, 1 for a time-out, MM_FAILED), the
 * record and the number of deliveries. A test that counts deliveries again after a second poll has
 * to clear the global in between.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "portos.h"
#include "wait_until.h"

namespace {

// What the callback saw; a poll delivers at most once per call.
struct Delivery {
    int calls = 0;
    mmPollResult copy{};
    // Kept to show that the callback got the caller's own record and not a copy of it.
    const mmPollResult *where = nullptr;
};
Delivery g_delivery;

void Record(mmPollResult *r)
{
    ++g_delivery.calls;
    // Copied during the callback, so the test sees the record as it was delivered even if it
    // changes later.
    g_delivery.copy = *r;
    g_delivery.where = r;
}

struct Pipe {
    int rd = -1, wr = -1;
    Pipe()
    {
        int fds[2];
        if (pipe(fds) == 0) {
            rd = fds[0];
            wr = fds[1];
        }
    }
    ~Pipe()
    {
        if (rd >= 0) close(rd);
        if (wr >= 0) close(wr);
    }
    // A failed assertion here ends Put only; the calling test goes on.
    void Put(const std::string &s) { ASSERT_EQ(write(wr, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
};

class Poll : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_delivery = Delivery{};
        std::memset(buf_, 0, sizeof buf_);
        result_ = mmPollResult{};
        result_.userData = 0x1122334455667788ULL;
        result_.buf = buf_;
        result_.bufLen = sizeof buf_;
        // An unlikely length, so that "never written" can be told apart from a written 0.
        result_.recvLen = 12345;
    }
    // The list is taken by value because mmPoll gets a pointer to modifiable entries, and calls
    // can then pass a braced list.
    int32_t Run(std::vector<mmPollEntry> entries, int32_t timeoutMs)
    {
        return mmPoll(entries.data(), static_cast<int32_t>(entries.size()), timeoutMs,
                      mmCreateCompletionPort(), &result_, Record);
    }
    char buf_[64];
    mmPollResult result_;
};

TEST_F(Poll, ArgumentChecks)
{
    Pipe p;
    // The entries are valid, so the count of 65 is the one thing wrong in the first call; the
    // calls after it also break one rule at a time.
    std::vector<mmPollEntry> many(65, mmPollEntry{p.rd, MM_POLL_READ, 0});
    EXPECT_EQ(mmPoll(many.data(), 65, 0, 0, &result_, Record), MM_INVALID_PARAM);
    EXPECT_EQ(mmPoll(many.data(), 0, 0, 0, &result_, Record), MM_INVALID_PARAM);
    EXPECT_EQ(mmPoll(many.data(), -1, 0, 0, &result_, Record), MM_INVALID_PARAM);
    EXPECT_EQ(mmPoll(nullptr, 1, 0, 0, &result_, Record), MM_INVALID_PARAM);
    EXPECT_EQ(mmPoll(many.data(), 1, 0, 0, nullptr, Record), MM_INVALID_PARAM);
    EXPECT_EQ(mmPoll(many.data(), 1, 0, 0, &result_, nullptr), MM_INVALID_PARAM);
    // Done last, since the missing buffer would make the earlier calls fail for this reason
    // instead of their own.
    result_.buf = nullptr;
    EXPECT_EQ(mmPoll(many.data(), 1, 0, 0, &result_, Record), MM_INVALID_PARAM);
    EXPECT_EQ(g_delivery.calls, 0);
}

TEST_F(Poll, SixtyFourEntriesAreAccepted)
{
    Pipe p;
    p.Put("z");
    // The same descriptor fills the 64 places and holds one byte. One delivery of length 1 shows
    // that the poll stops after the first entry it serves.
    std::vector<mmPollEntry> many(64, mmPollEntry{p.rd, MM_POLL_READ, 0});
    EXPECT_EQ(Run(many, 0), MM_OK);
    EXPECT_EQ(g_delivery.calls, 1);
    EXPECT_EQ(result_.recvLen, 1u);
}

TEST_F(Poll, NothingReadyTimesOut)
{
    Pipe a, b;
    auto start = osaltest::Clock::now();
    EXPECT_EQ(Run({{a.rd, MM_POLL_READ, 0}, {b.rd, MM_POLL_READ, 0}}, 10), 1);
    // One below the 10 ms asked for, which leaves the clock a little slack.
    EXPECT_GE(osaltest::MillisSince(start), 9);
    EXPECT_EQ(g_delivery.calls, 0);
    EXPECT_EQ(result_.recvLen, 12345u) << "a time-out leaves the result alone";
}

TEST_F(Poll, FirstReadyEntryIsServed)
{
    Pipe empty, first, second;
    first.Put("hello");
    second.Put("other");
    // Two entries are ready, and the position in the list decides: the second place is served, the
    // third is left untouched.
    EXPECT_EQ(Run({{empty.rd, MM_POLL_READ, 0}, {first.rd, MM_POLL_READ, 0}, {second.rd, MM_POLL_READ, 0}},
                  1000),
              MM_OK);
    ASSERT_EQ(g_delivery.calls, 1);
    EXPECT_EQ(g_delivery.where, &result_) << "the caller's record is handed to the callback";
    EXPECT_EQ(g_delivery.copy.handle, static_cast<uint32_t>(first.rd));
    EXPECT_EQ(g_delivery.copy.pollType, static_cast<uint32_t>(MM_POLL_READ));
    EXPECT_EQ(g_delivery.copy.recvLen, 5u);
    EXPECT_EQ(std::string(buf_, 5), "hello");
    EXPECT_EQ(result_.userData, 0x1122334455667788ULL);

    // The other entry's data is still there for the next call.
    g_delivery = Delivery{};
    EXPECT_EQ(Run({{empty.rd, MM_POLL_READ, 0}, {second.rd, MM_POLL_READ, 0}}, -1), MM_OK);
    EXPECT_EQ(g_delivery.copy.handle, static_cast<uint32_t>(second.rd));
}

TEST_F(Poll, ReadTakesAtMostBufLen)
{
    Pipe p;
    p.Put("0123456789");
    result_.bufLen = 4;
    EXPECT_EQ(Run({{p.rd, MM_POLL_READ, 0}}, 1000), MM_OK);
    EXPECT_EQ(result_.recvLen, 4u);
    // The explicit length of 5 brings the zero byte behind "0123" into the comparison. SetUp
    // cleared the buffer, so this shows that nothing was written past bufLen.
    EXPECT_EQ(std::string(buf_, 5), std::string("0123\0", 5));
}

TEST_F(Poll, DataArrivingDuringTheWaitIsDelivered)
{
    Pipe p;
    // A lambda without captures converts to a plain function pointer, so the pipe has to travel
    // through the argument.
    mmUserBlock_t block{[](void *arg) -> void * {
                            osaltest::SleepMs(30);
                            static_cast<Pipe *>(arg)->Put("late");
                            return nullptr;
                        },
                        &p};
    mmThread t{};
    ASSERT_EQ(mmCreateTask(&t, &block), MM_OK);
    // The time-out is just an upper limit; the data comes after about 30 ms. A failed expectation
    // does not leave the test, so the join below is still reached while the thread may be using
    // the pipe.
    EXPECT_EQ(Run({{p.rd, MM_POLL_READ, 0}}, 20000), MM_OK);
    ASSERT_EQ(mmJoinTask(&t), MM_OK);
    EXPECT_EQ(result_.recvLen, 4u);
}

TEST_F(Poll, ReceiveEntryAndClosedPeer)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(send(sv[1], "msg", 3, 0), 3);
    EXPECT_EQ(Run({{sv[0], MM_POLL_RECV, 0}}, 1000), MM_OK);
    EXPECT_EQ(result_.pollType, static_cast<uint32_t>(MM_POLL_RECV));
    EXPECT_EQ(result_.recvLen, 3u);
    EXPECT_EQ(std::string(buf_, 3), "msg");

    // A closed peer wakes the poll but delivers nothing.
    close(sv[1]);
    g_delivery = Delivery{};
    // The end of the stream makes the descriptor readable with 0 bytes, which counts as a failure
    // and not as an empty delivery. The length falls from 3 to 0.
    EXPECT_EQ(Run({{sv[0], MM_POLL_RECV, 0}}, 1000), MM_FAILED);
    EXPECT_EQ(result_.recvLen, 0u);
    EXPECT_EQ(g_delivery.calls, 0);
    close(sv[0]);
}

TEST_F(Poll, DeviceControlEntryIsServedWhateverItReported)
{
    // The first entry has nothing to read; it is served because it is a
    // device-control entry and another entry woke the poll.
    Pipe quiet, busy;
    busy.Put("data");
    // Starts at -1 so that the 0 expected later proves the request wrote into it.
    int pending = -1;
    result_.buf = &pending;
    result_.bufLen = sizeof pending;
    EXPECT_EQ(Run({{quiet.rd, MM_POLL_IOCTL, FIONREAD}, {busy.rd, MM_POLL_READ, 0}}, 1000), MM_OK);
    ASSERT_EQ(g_delivery.calls, 1);
    EXPECT_EQ(result_.handle, static_cast<uint32_t>(quiet.rd));
    EXPECT_EQ(result_.pollType, static_cast<uint32_t>(MM_POLL_IOCTL));
    EXPECT_EQ(pending, 0) << "the request ran on the quiet pipe";
    EXPECT_EQ(result_.recvLen, 0u);

    // The request gets the caller's buffer as its argument.
    quiet.Put("1234567");
    EXPECT_EQ(Run({{quiet.rd, MM_POLL_IOCTL, FIONREAD}}, 1000), MM_OK);
    // Nothing has read from the quiet pipe, so the seven bytes just written are the whole count.
    EXPECT_EQ(pending, 7);
}

TEST_F(Poll, FailingDeviceControlDeliversNothing)
{
    Pipe p;
    p.Put("x");
    int arg = 0;
    result_.buf = &arg;
    // Pipes know no terminal requests.
    EXPECT_EQ(Run({{p.rd, MM_POLL_IOCTL, TCGETS}}, 1000), MM_FAILED);
    EXPECT_EQ(result_.recvLen, 0u);
    EXPECT_EQ(g_delivery.calls, 0);
}

TEST_F(Poll, UnknownTypeDeliversAnEmptyResult)
{
    Pipe p;
    p.Put("kept");
    // Type 9 is none of the known ones. The waiting data wakes the poll, and the callback runs
    // with length 0 instead of the call being refused.
    EXPECT_EQ(Run({{p.rd, 9, 0}}, 1000), MM_OK);
    ASSERT_EQ(g_delivery.calls, 1);
    EXPECT_EQ(result_.pollType, 9u);
    EXPECT_EQ(result_.recvLen, 0u);
    char rest[8];
    EXPECT_EQ(read(p.rd, rest, sizeof rest), 4) << "nothing was read";
}

TEST_F(Poll, HangUpWithoutDataServesNoEntry)
{
    Pipe p;
    close(p.wr);
    // Keeps the destructor from closing the number again, which might belong to another descriptor
    // by then.
    p.wr = -1;
    // The closed writer wakes the poll with a hang-up but no readable data, so the answer is a
    // failure and not the 1 of a time-out.
    EXPECT_EQ(Run({{p.rd, MM_POLL_READ, 0}}, 1000), MM_FAILED);
    EXPECT_EQ(g_delivery.calls, 0);
}

TEST(CompletionPort, DoesNothing)
{
    EXPECT_EQ(mmCreateCompletionPort(), 0);
    mmCloseCompletionPort(0);
}

}  // namespace
