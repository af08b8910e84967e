// The HDC session layer against the driver stand-in: messages between two
// processes, fragment counts, malformed fragments, capacity, wait modes,
// attributes and log lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "zdx_fixture.h"
#include "zdx_hdc.h"
#include "zdx_types.h"

namespace {

using zdxtest::Peer;

constexpr drvHdcServiceType kService = HDC_SERVICE_TYPE_IDE2;

// The same size and seed give the same bytes on every run, because the output of mt19937 is fixed
// by the standard. A failed comparison can thus be repeated.
std::vector<char> Pattern(size_t n, unsigned seed)
{
    std::vector<char> v(n);
    std::mt19937 gen(seed);
    for (auto &c : v) {
        c = static_cast<char>(gen());
    }
    return v;
}

// Owns one client and at most one session, both released by the destructor. A test that closes
// session_ itself must set it to nullptr afterwards, or the destructor closes it a second time.
// Server handles and accepted peer sessions are not covered and stay the test's job.
class HdcSessionTest : public zdxtest::ZdxTest {
protected:
    ~HdcSessionTest() override
    {
        if (session_ != nullptr) {
            Zdx::HdcSessionClose(session_);
        }
        // The session goes before the client it was made from. client_ may still be null here,
        // which HdcClientDestroy accepts with 0.
        Zdx::HdcClientDestroy(client_);
    }

    // Connects to a server of kService on device 0, waiting for it to listen.
    bool ConnectToDevice0()
    {
        client_ = Zdx::HdcClientCreate(kService);
        return client_ != nullptr &&
               zdxtest::Eventually([&] { return Zdx::HdcSessionConnect(0, 0, client_, &session_) == 0; });
    }

    // A fresh connection to the server of kService on device 0 sends
    // `buffers` as the buffers of one message; `*peer` is the server's
    // session of it. Every buffer has arrived when it returns, so the first
    // receive takes them all.
    void SendInOneMessage(HDC_SERVER server, const std::vector<std::vector<char>> &buffers, HDC_SESSION *peer)
    {
        // A failed ASSERT leaves only this helper, not the test that called it. Callers therefore
        // wrap the call in ASSERT_NO_FATAL_FAILURE, so that they do not go on with a null peer.
        ASSERT_TRUE(ConnectToDevice0());
        *peer = Zdx::HdcServerAccept(server);
        ASSERT_NE(*peer, nullptr);
        drvHdcMsg *msg = nullptr;
        ASSERT_EQ(drvHdcAllocMsg(session_, &msg, 1), 0);
        for (const auto &b : buffers) {
            drvHdcAddMsgBuffer(msg, const_cast<char *>(b.data()), static_cast<int>(b.size()));
        }
        ASSERT_EQ(halHdcSend(session_, msg, HDC_FLAG_WAIT, 0), 0);
        drvHdcFreeMsg(msg);
        usleep(20000);
    }

    // Both ends of the connection SendInOneMessage made, and its client.
    void CloseConnection(HDC_SESSION peer)
    {
        Zdx::HdcSessionClose(peer);
        Zdx::HdcSessionClose(session_);
        // Cleared so that the destructor does not close it again and the next SendInOneMessage can
        // store a new session here.
        session_ = nullptr;
        Zdx::HdcClientDestroy(client_);
        client_ = nullptr;
    }

    // Counts the log lines that start with the function name and a space. The space keeps a longer
    // name with the same beginning from being counted, and rfind with position 0 looks at the line
    // start only. A missing log gives 0.
    int CountCalls(const std::string &log, const std::string &fn)
    {
        std::ifstream in(log);
        int n = 0;
        for (std::string line; std::getline(in, line);) {
            n += line.rfind(fn + " ", 0) == 0 ? 1 : 0;
        }
        return n;
    }

    HDC_CLIENT client_ = nullptr;
    HDC_SESSION session_ = nullptr;
};

struct ExchangeCase {
    // Bytes the driver carries per fragment, header included: 1024 leaves 1012 for data.
    uint32_t segment;
    int recvBatch;
};

class HdcExchangeTest : public HdcSessionTest, public ::testing::WithParamInterface<ExchangeCase> {};

// Each size crosses to the echo process and back byte for byte; the writer
// makes as many fragments as segment - 12 bytes per fragment imply.
TEST_P(HdcExchangeTest, MessagesCrossTwoProcessesWhole)
{
    const ExchangeCase c = GetParam();
    // Written before the echo process starts, so the settings are in place for both ends from
    // their first call.
    WriteMachine("segment = " + std::to_string(c.segment) + "\nrecv_batch = " + std::to_string(c.recvBatch));
    Peer echo({Program("zdx_hdc_echo"), std::to_string(kService), "0"});
    ASSERT_TRUE(ConnectToDevice0());

    char one = 'x';
    EXPECT_EQ(Zdx::HdcWrite(session_, &one, 0), -1);  // an empty message is refused
    const std::string callLog = root_.Path("/calls.txt");
    const uint32_t perFragment = c.segment - Zdx::HDC_PACKET_RESERVED;
    // 1012 and 1013 lie on either side of the cut for a 1024-byte segment. The 3 MiB message needs
    // 3109 fragments there, but only 7 with a segment of 524288.
    for (size_t size : {size_t{1}, size_t{1012}, size_t{1013}, size_t{3u << 20}}) {
        std::vector<char> out = Pattern(size, static_cast<unsigned>(size));
        {
            // Set only around the write, so the log holds this write's sends alone. The echo
            // process was started earlier with its own copy of the environment, so its replies are
            // not counted.
            testsupport::ScopedEnv calls("ZENTRA_SIM_CALL_LOG", callLog);
            ASSERT_EQ(Zdx::HdcWrite(session_, out.data(), static_cast<int>(size)), 0) << size;
        }
        // Division rounded up: with 1012 bytes per fragment, 1012 bytes give (1012 + 1011) / 1012
        // = 1 and 1013 bytes give 2.
        EXPECT_EQ(CountCalls(callLog, "halHdcSend"), static_cast<int>((size + perFragment - 1) / perFragment))
            << size;
        // The next size must start from an empty log, or its count would include these sends.
        std::remove(callLog.c_str());
        void *in = nullptr;
        int len = 0;
        ASSERT_EQ(Zdx::HdcRead(session_, &in, &len), 0) << size;
        // Takes ownership before the checks below, since a failed ASSERT returns at once and would
        // otherwise leave the buffer behind.
        std::unique_ptr<void, Zdx::IdeXfreeDeleter> owned(in);
        ASSERT_EQ(static_cast<size_t>(len), size);
        EXPECT_EQ(std::memcmp(in, out.data(), size), 0) << size;
    }
    // Closing this end makes the echo's read fail, which ends its only session and lets it exit
    // with 0. Waiting for it first would block, because it would still be reading.
    ASSERT_EQ(Zdx::HdcSessionClose(session_), 0);
    session_ = nullptr;
    EXPECT_EQ(echo.Wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Segments, HdcExchangeTest,
                         ::testing::Values(ExchangeCase{1024, 1}, ExchangeCase{4096, 4}, ExchangeCase{65536, 1},
                                           ExchangeCase{524288, 8}),
                         [](const ::testing::TestParamInfo<ExchangeCase> &i) {
                             // Gives names such as Segment1024Batch1. They must be unique and hold
                             // only letters, digits and underscores, which googletest demands of
                             // test names.
                             return "Segment" + std::to_string(i.param.segment) + "Batch" +
                                    std::to_string(i.param.recvBatch);
                         });

TEST_F(HdcSessionTest, OneKiBSegmentCutsAt1012Bytes)
{
    WriteMachine("segment = 1024");
    HDC_SERVER server = Zdx::HdcServerCreate(0, kService);
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(ConnectToDevice0());
    HDC_SESSION peer = Zdx::HdcServerAccept(server);
    ASSERT_NE(peer, nullptr);

    // Read the raw fragments the way the driver delivers them.
    auto fragments = [&](size_t size) {
        std::vector<char> out = Pattern(size, 7);
        // The whole message is written before anything is received, on this same thread, so the
        // sizes used here must stay small enough for the link to hold.
        EXPECT_EQ(Zdx::HdcWrite(session_, out.data(), static_cast<int>(size)), 0);
        std::vector<std::pair<uint32_t, uint8_t>> got;  // len, isLast
        drvHdcMsg *msg = nullptr;
        EXPECT_EQ(drvHdcAllocMsg(peer, &msg, 1), 0);
        // Receives one fragment per turn until one is marked last. A failed receive leaves the
        // loop, so the comparison fails instead of the test hanging.
        while (got.empty() || got.back().second == 0) {
            int count = 0;
            if (halHdcRecv(peer, msg, 0, HDC_FLAG_WAIT, &count, 0) != 0) {
                break;
            }
            char *buf = nullptr;
            int len = 0;
            drvHdcGetMsgBuffer(msg, 0, &buf, &len);
            // Each driver buffer is 12 bytes longer than the data length in its header: len 1012
            // fills the segment of 1024 exactly.
            EXPECT_EQ(static_cast<uint32_t>(len), reinterpret_cast<Zdx::IdeHdcPacket *>(buf)->len + 12);
            got.emplace_back(reinterpret_cast<Zdx::IdeHdcPacket *>(buf)->len,
                             reinterpret_cast<Zdx::IdeHdcPacket *>(buf)->isLast);
            drvHdcReuseMsg(msg);
        }
        drvHdcFreeMsg(msg);
        return got;
    };
    using Frags = std::vector<std::pair<uint32_t, uint8_t>>;
    EXPECT_EQ(fragments(1012), (Frags{{1012, 1}}));
    // One byte too many makes a second fragment with len 1, and only that one is marked last.
    EXPECT_EQ(fragments(1013), (Frags{{1012, 0}, {1, 1}}));
    Zdx::HdcSessionClose(peer);
    EXPECT_EQ(Zdx::HdcServerDestroy(server), 0);
}

// Raw driver buffers written by a peer that does not follow the format.
struct MalformedCase {
    const char *name;
    // Each inner vector is one driver buffer; all buffers of a case travel in one driver message.
    std::vector<std::vector<char>> buffers;
};

// Builds the header by hand: len in bytes 0 to 3, type in 4 to 7, isLast in byte 8, in the
// machine's byte order. The rest stays filled with 'd'. len is independent of dataBytes, so a
// header can lie: Fragment(20, 0xB0, 1, 4) is a 16-byte buffer that claims 20 bytes of data.
std::vector<char> Fragment(uint32_t len, uint32_t type, uint8_t isLast, size_t dataBytes)
{
    std::vector<char> b(9 + dataBytes + 3, 'd');
    std::memcpy(b.data(), &len, 4);
    std::memcpy(b.data() + 4, &type, 4);
    b[8] = static_cast<char>(isLast);
    return b;
}

TEST_F(HdcSessionTest, MalformedFragmentsFailTheRead)
{
    WriteMachine("recv_batch = 8");
    // The well-formed fragments in these tests carry type 0xB0, so 0xB1 and 0x00 are wrong ones.
    // In the last case the first fragment is good and not marked last, so the failure comes when
    // part of a message has already been taken.
    const MalformedCase cases[] = {
        {"wrong type", {Fragment(4, 0xB1, 1, 4)}},
        {"len past the buffer", {Fragment(20, 0xB0, 1, 4)}},
        {"only fragment empty", {Fragment(0, 0xB0, 1, 0)}},
        {"shorter than a header", {std::vector<char>(5, 0)}},
        {"second fragment bad", {Fragment(4, 0xB0, 0, 4), Fragment(4, 0x00, 1, 4)}},
    };
    HDC_SERVER server = Zdx::HdcServerCreate(0, kService);
    ASSERT_NE(server, nullptr);
    for (const auto &c : cases) {
        HDC_SESSION peer = nullptr;
        ASSERT_NO_FATAL_FAILURE(SendInOneMessage(server, c.buffers, &peer));
        void *buf = nullptr;
        int len = 0;
        EXPECT_EQ(Zdx::HdcRead(peer, &buf, &len), -1) << c.name;
        // A failed read hands out no buffer, so there is nothing to free on this path.
        EXPECT_EQ(buf, nullptr) << c.name;
        // Every case gets a connection of its own, so nothing left from one bad message can reach
        // the next case.
        CloseConnection(peer);
    }
    EXPECT_TRUE(Logged("Hdc receive package error"));
    Zdx::HdcServerDestroy(server);
}

// One receive may bring the last fragment of a message and what follows it:
// the rest is the next read's, whole or still to be completed, and a bad
// fragment among it fails only that next read.
TEST_F(HdcSessionTest, FragmentsBeyondAMessageAreTheNextReads)
{
    WriteMachine("recv_batch = 8");
    struct Case {
        const char *name;
        std::vector<std::vector<char>> buffers;
        std::vector<int> reads;  // each read's length, -1 for a failed read
    };
    // In the second case the 4-byte message is followed by fragments of 2 and 5 bytes, of which
    // only the latter is marked last. The first read gives 4 and the second joins the others to 2
    // + 5 = 7.
    const Case cases[] = {
        {"two whole messages", {Fragment(4, 0xB0, 1, 4), Fragment(3, 0xB0, 1, 3)}, {4, 3}},
        {"the next one begun", {Fragment(4, 0xB0, 1, 4), Fragment(2, 0xB0, 0, 2), Fragment(5, 0xB0, 1, 5)}, {4, 7}},
        {"three in one receive",
         {Fragment(1, 0xB0, 1, 1), Fragment(2, 0xB0, 1, 2), Fragment(3, 0xB0, 1, 3)},
         {1, 2, 3}},
        {"a bad one behind", {Fragment(4, 0xB0, 1, 4), Fragment(4, 0xB1, 1, 4)}, {4, -1}},
    };
    HDC_SERVER server = Zdx::HdcServerCreate(0, kService);
    ASSERT_NE(server, nullptr);
    for (const auto &c : cases) {
        HDC_SESSION peer = nullptr;
        ASSERT_NO_FATAL_FAILURE(SendInOneMessage(server, c.buffers, &peer));
        for (size_t i = 0; i < c.reads.size(); ++i) {
            void *buf = nullptr;
            int len = 0;
            // A timed read, so that a remainder lost by the first read shows up as a failure and
            // not as an endless wait.
            const int rc = Zdx::HdcReadTimeout(peer, 1000, &buf, &len);
            EXPECT_EQ(rc, c.reads[i] < 0 ? -1 : 0) << c.name << " read " << i;
            EXPECT_EQ(rc == 0 ? len : -1, c.reads[i]) << c.name << " read " << i;
            Zdx::IdeXfree(buf);
        }
        void *buf = nullptr;
        int len = 0;
        // This also runs after the case with the bad fragment: the failed read must drop that
        // fragment and leave the session open, since 2 means nothing is there while a closed peer
        // would give 1.
        EXPECT_EQ(Zdx::HdcReadNb(peer, &buf, &len), 2) << c.name;  // nothing more was kept
        CloseConnection(peer);
    }
    Zdx::HdcServerDestroy(server);
}

// The process's limit bounds whole messages read; writes take any int length.
TEST_F(HdcSessionTest, TheMessageLimitIsTheReadersAlone)
{
    WriteMachine("segment = 524288");
    HDC_SERVER server = Zdx::HdcServerCreate(0, kService);
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(ConnectToDevice0());
    HDC_SESSION peer = Zdx::HdcServerAccept(server);
    ASSERT_NE(peer, nullptr);
    EXPECT_FALSE(Zdx::HdcSetMessageLimit(0));
    EXPECT_FALSE(Zdx::HdcSetMessageLimit(Zdx::HDC_MESSAGE_LIMIT_MAX + 1u));
    // Both refused values, zero and one above the maximum, must leave the limit as it was.
    EXPECT_EQ(Zdx::HdcMessageLimit(), Zdx::HDC_MAX_MESSAGE_SIZE);
    struct Case {
        uint32_t limit;
        size_t size;
        int read;
    };
    // 8 MiB above the default limit, so it can only be read once the limit has been raised.
    const size_t big = Zdx::HDC_MAX_MESSAGE_SIZE + (8u << 20);
    for (Case c : {Case{Zdx::HDC_MAX_MESSAGE_SIZE, Zdx::HDC_MAX_MESSAGE_SIZE, 0},
                   Case{Zdx::HDC_MAX_MESSAGE_SIZE, Zdx::HDC_MAX_MESSAGE_SIZE + 1, -1},
                   Case{Zdx::HDC_MESSAGE_LIMIT_MAX, big, 0}, Case{1000, 1001, -1}, Case{1000, 1000, 0}}) {
        ASSERT_TRUE(Zdx::HdcSetMessageLimit(c.limit));
        std::vector<char> out = Pattern(c.size, static_cast<unsigned>(c.size));
        // Writing needs a thread of its own: the large messages are more than the link holds, so
        // the write can finish only while the reader below is taking fragments. The write must
        // return 0 even for a size the reader refuses.
        std::thread writer([&] { EXPECT_EQ(Zdx::HdcWrite(session_, out.data(), static_cast<int>(c.size)), 0); });
        void *in = nullptr;
        int len = 0;
        EXPECT_EQ(Zdx::HdcRead(peer, &in, &len), c.read) << c.size;
        // Joined before out goes out of scope, because the thread uses it and c by reference.
        writer.join();
        std::unique_ptr<void, Zdx::IdeXfreeDeleter> owned(in);
        if (c.read == 0) {
            ASSERT_EQ(static_cast<size_t>(len), c.size);
            EXPECT_EQ(std::memcmp(in, out.data(), c.size), 0) << c.size;
        } else {
            // The refused message's other fragments are still on the way.
            Zdx::HdcSessionClose(peer);
            Zdx::HdcSessionClose(session_);
            session_ = nullptr;
            ASSERT_TRUE(ConnectToDevice0());
            peer = Zdx::HdcServerAccept(server);
            ASSERT_NE(peer, nullptr);
        }
    }
    EXPECT_TRUE(Logged("message larger than 1000 bytes refused"));
    // The limit belongs to the process, not to the session. The last case left it at 1000, which
    // would make later tests in this process refuse larger messages.
    ASSERT_TRUE(Zdx::HdcSetMessageLimit(Zdx::HDC_MAX_MESSAGE_SIZE));
    Zdx::HdcSessionClose(peer);
    Zdx::HdcServerDestroy(server);
}

// A peer that paces the fragments of a begun message cannot stretch the read:
// the rest must come within one bound of the start.
TEST_F(HdcSessionTest, ADrippedMessageEndsTheReadAtOneBound)
{
    testsupport::ScopedEnv quick("ZENTRA_SLEEP_SCALE", "0.1");  // the bound: 1 s
    HDC_SERVER server = Zdx::HdcServerCreate(0, kService);
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(ConnectToDevice0());
    HDC_SESSION peer = Zdx::HdcServerAccept(server);
    ASSERT_NE(peer, nullptr);
    // dripping asks the thread to stop early, and sent tells the main thread that the message has
    // begun. Both are atomic because the two threads use them at the same time.
    std::atomic<bool> dripping{true};
    std::atomic<int> sent{0};
    std::thread drip([&] {
        for (int i = 0; i < 40 && dripping.load(); ++i) {
            // One byte per fragment, and only the fortieth is marked last. With 200 ms between
            // them the message would be whole after about 39 * 200 ms = 7.8 s.
            std::vector<char> f = Fragment(1, 0xB0, i == 39 ? 1 : 0, 1);
            drvHdcMsg *msg = nullptr;
            if (drvHdcAllocMsg(session_, &msg, 1) != 0) {
                return;
            }
            drvHdcAddMsgBuffer(msg, f.data(), static_cast<int>(f.size()));
            const int rc = halHdcSend(session_, msg, HDC_FLAG_WAIT, 0);
            // Freed before rc is looked at, so the early return on a failed send leaves nothing
            // behind.
            drvHdcFreeMsg(msg);
            if (rc != 0) {
                return;
            }
            sent++;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    // The message has begun before the read's 100 ms for a start run out,
    // however late the drip thread got going.
    if (!testsupport::WaitUntil([&] { return sent.load() > 0; })) {
        // The thread has to be stopped and joined before FAIL returns, since destroying a
        // std::thread that is still joinable ends the whole process.
        dripping.store(false);
        drip.join();
        FAIL() << "the first fragment was never sent";
    }
    void *buf = nullptr;
    int len = 0;
    const auto start = std::chrono::steady_clock::now();
    // The 100 ms cover only the wait for a message to start. One has started, so the read goes on
    // to the longer bound and then gives -1, not the 16 of a read that saw nothing.
    EXPECT_EQ(Zdx::HdcReadTimeout(peer, 100, &buf, &len), -1);
    const auto took = std::chrono::steady_clock::now() - start;
    // Cleared before the join, which then waits for one pause of the thread at most and not for
    // the rest of the fragments.
    dripping.store(false);
    drip.join();
    EXPECT_LT(took, std::chrono::seconds(5));  // the whole drip takes 8 s
    EXPECT_TRUE(Logged("message cut short: not whole within 1000 ms"));
    Zdx::HdcSessionClose(peer);
    Zdx::HdcServerDestroy(server);
}

// A timed write ends when the peer takes nothing more within its bound,
// however much is left of the message.
TEST_F(HdcSessionTest, ATimedWriteEndsWhenThePeerStopsTaking)
{
    HDC_SERVER server = Zdx::HdcServerCreate(0, kService);
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(ConnectToDevice0());
    HDC_SESSION peer = Zdx::HdcServerAccept(server);
    ASSERT_NE(peer, nullptr);
    char small[100] = {};
    EXPECT_EQ(Zdx::HdcWriteTimeout(session_, small, sizeof small, 300), 0);
    void *buf = nullptr;
    int len = 0;
    ASSERT_EQ(Zdx::HdcReadTimeout(peer, 5000, &buf, &len), 0);
    EXPECT_EQ(len, 100);
    Zdx::IdeXfree(buf);
    std::vector<char> big(16u << 20);  // far more than the link buffers; the peer reads none of it
    const auto start = std::chrono::steady_clock::now();
    // 16 is the timeout code, the same one HdcReadTimeout gives. The 300 ms count from the last
    // progress, so the total may be longer; the 5 s below are only a generous upper limit.
    EXPECT_EQ(Zdx::HdcWriteTimeout(session_, big.data(), static_cast<int>(big.size()), 300), 16);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(Logged("Hdc Send, peer took nothing within 300 ms"));
    Zdx::HdcSessionClose(peer);
    Zdx::HdcServerDestroy(server);
}

// A timed write goes on as soon as the peer makes room. A local link says it
// has room only once three quarters of it are read, so a peer that takes one
// frame at a time would otherwise look stalled until it read a second one.
TEST_F(HdcSessionTest, ATimedWriteGoesOnOnceThePeerReadsOneFrame)
{
    HDC_SERVER server = Zdx::HdcServerCreate(0, kService);
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(ConnectToDevice0());
    HDC_SESSION peer = Zdx::HdcServerAccept(server);
    ASSERT_NE(peer, nullptr);
    const std::vector<char> frame(100000, 'f');  // three of them fill the link
    std::atomic<int> begun{0};
    // Starts at -1, so a write that never ran cannot pass for a successful one. It is read only
    // after the join.
    std::vector<int> results(3, -1);
    std::thread writer([&] {
        for (int &result : results) {
            begun++;
            result = Zdx::HdcWriteTimeout(session_, frame.data(), static_cast<int>(frame.size()), 3000);
        }
    });
    // A count of 3 means the first two writes have returned and the third is about to run or
    // already waiting for room.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return begun.load() == 3; }));
    void *buf = nullptr;
    int len = 0;
    EXPECT_EQ(Zdx::HdcReadTimeout(peer, 5000, &buf, &len), 0);  // one frame, nothing more until the writer is done
    EXPECT_EQ(len, 100000);
    Zdx::IdeXfree(buf);
    // The third write has to finish although only one frame was read. That frees about a third of
    // the link, far below the three quarters at which the link itself reports room.
    writer.join();
    EXPECT_EQ(results, (std::vector<int>{0, 0, 0}));
    Zdx::HdcSessionClose(peer);
    Zdx::HdcServerDestroy(server);
}

TEST_F(HdcSessionTest, SegmentOutsideTheDriverRangeFailsEveryWrite)
{
    HDC_SERVER server = Zdx::HdcServerCreate(0, kService);
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(ConnectToDevice0());
    char data[16] = {};
    // One below and one above the accepted range of 1024 to 524288; the loop after this one shows
    // that both ends of the range work.
    for (uint32_t segment : {1023u, 524289u}) {
        // The session is already open, and the new value still counts for the next write: the
        // segment is not fixed when connecting.
        WriteMachine("segment = " + std::to_string(segment));
        uint32_t got = 0;
        EXPECT_EQ(Zdx::HdcCapacity(&got), -1) << segment;
        EXPECT_EQ(Zdx::HdcWrite(session_, data, sizeof(data)), -1) << segment;
        EXPECT_TRUE(Logged("Get Hdc Capacity Segment Invalid: " + std::to_string(segment)));
    }
    for (uint32_t segment : {1024u, 524288u}) {
        WriteMachine("segment = " + std::to_string(segment));
        EXPECT_EQ(Zdx::HdcWrite(session_, data, sizeof(data)), 0) << segment;
    }
    EXPECT_EQ(Zdx::HdcCapacity(nullptr), -1);
    Zdx::HdcServerDestroy(server);
}

TEST_F(HdcSessionTest, WaitModesAndPeerClose)
{
    HDC_SERVER server = Zdx::HdcServerCreate(0, kService);
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(ConnectToDevice0());
    HDC_SESSION peer = Zdx::HdcServerAccept(server);
    ASSERT_NE(peer, nullptr);
    void *buf = nullptr;
    int len = 0;
    // The read codes differ by cause: 2 when nothing is there for a read that does not wait, 16
    // when the time ran out, 1 when the peer has closed and -1 for bad arguments.
    EXPECT_EQ(Zdx::HdcReadNb(peer, &buf, &len), 2);
    EXPECT_EQ(Zdx::HdcReadTimeout(peer, 30, &buf, &len), 16);
    char text[] = "hello";
    ASSERT_EQ(Zdx::HdcWrite(session_, text, 5), 0);
    ASSERT_EQ(Zdx::HdcReadTimeout(peer, 5000, &buf, &len), 0);
    EXPECT_EQ(std::string(static_cast<char *>(buf), static_cast<size_t>(len)), "hello");
    Zdx::IdeXfree(buf);
    buf = nullptr;
    Zdx::HdcSessionClose(session_);
    session_ = nullptr;
    EXPECT_EQ(Zdx::HdcReadNb(peer, &buf, &len), 1);
    EXPECT_EQ(Zdx::HdcReadTimeout(peer, 30, &buf, &len), 1);
    // Even the read without a time limit returns once the peer is closed, instead of waiting for a
    // message that cannot come.
    EXPECT_EQ(Zdx::HdcRead(peer, &buf, &len), 1);
    EXPECT_EQ(Zdx::HdcRead(peer, nullptr, &len), -1);
    EXPECT_EQ(Zdx::HdcRead(peer, &buf, nullptr), -1);
    EXPECT_EQ(Zdx::HdcRead(nullptr, &buf, &len), -1);
    Zdx::HdcSessionClose(peer);
    Zdx::HdcServerDestroy(server);
    EXPECT_TRUE(Logged("recv_buf is nullptr"));
}

TEST_F(HdcSessionTest, SessionAttributesNameDevicePeerAndEnvironment)
{
    WriteMachine("run_env = 3\nvf_id = 5");
    // Device 1 and not 0, so that an id left at zero cannot pass the check below.
    HDC_SERVER server = Zdx::HdcServerCreate(1, kService);
    ASSERT_NE(server, nullptr);
    client_ = Zdx::HdcClientCreate(kService);
    // One attempt is enough: the server was created in this process just above and is already
    // listening.
    ASSERT_EQ(Zdx::HdcSessionConnect(0, 1, client_, &session_), 0);
    HDC_SESSION peer = Zdx::HdcServerAccept(server);
    ASSERT_NE(peer, nullptr);
    int v = -1;
    EXPECT_EQ(Zdx::IdeGetDevIdBySession(peer, &v), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(Zdx::IdeGetRunEnvBySession(peer, &v), 0);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(Zdx::IdeGetVfIdBySession(peer, &v), 0);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(Zdx::IdeGetPidBySession(peer, &v), 0);
    // Both ends live in this process, so the peer's pid is our own.
    EXPECT_EQ(v, getpid());
    EXPECT_EQ(Zdx::IdeGetAttrBySession(peer, HDC_SESSION_ATTR_STATUS, &v), 0);
    EXPECT_EQ(v, HDC_SESSION_STATUS_CONNECT);
    EXPECT_EQ(Zdx::IdeGetAttrBySession(peer, 99, &v), -1);
    EXPECT_EQ(Zdx::IdeGetDevIdBySession(peer, nullptr), -1);
    EXPECT_EQ(Zdx::IdeGetDevIdBySession(nullptr, &v), -1);
    Zdx::HdcSessionClose(session_);
    session_ = nullptr;
    // The accepted end is still open and can be asked; only its status has changed, because the
    // other end closed.
    EXPECT_EQ(Zdx::IdeGetAttrBySession(peer, HDC_SESSION_ATTR_STATUS, &v), 0);
    EXPECT_EQ(v, HDC_SESSION_STATUS_CLOSE);
    Zdx::HdcSessionClose(peer);
    Zdx::HdcServerDestroy(server);
    EXPECT_TRUE(Logged("devId is nullptr"));
}

// A session connected with a host pid reaches only the server that process
// created; the peer sees the connecting process.
TEST_F(HdcSessionTest, ConnectByHostPidReachesThatProcess)
{
    // The 13 has to be the service type the client below is created with, or the connect would
    // look for a server that the echo does not offer.
    Peer echo({Program("zdx_hdc_echo"), "13", "0"});
    client_ = Zdx::HdcClientCreate(HDC_SERVICE_TYPE_DUMP);
    ASSERT_NE(client_, nullptr);
    ASSERT_TRUE(zdxtest::Eventually(
        [&] { return Zdx::HalHdcSessionConnect(0, 0, echo.Pid(), client_, &session_) == 0; }));
    HDC_SESSION other = nullptr;
    // This process has created no server, so its own pid finds none, although the echo is
    // listening for the same service on the same device.
    EXPECT_EQ(Zdx::HalHdcSessionConnect(0, 0, getpid(), client_, &other), -1);
    EXPECT_EQ(Zdx::HalHdcSessionConnect(0, 0, -1, client_, &other), -1);
    EXPECT_TRUE(Logged("host_pid is invalid"));
    int pid = 0;
    EXPECT_EQ(Zdx::IdeGetPidBySession(session_, &pid), 0);
    // Seen from the connecting end, the attribute names the server's process.
    EXPECT_EQ(pid, echo.Pid());
    char text[] = "ping";
    ASSERT_EQ(Zdx::HdcWrite(session_, text, 4), 0);
    void *buf = nullptr;
    int len = 0;
    ASSERT_EQ(Zdx::HdcRead(session_, &buf, &len), 0);
    EXPECT_EQ(len, 4);
    Zdx::IdeXfree(buf);
}

TEST_F(HdcSessionTest, ConnectFailuresAndMissingDevices)
{
    client_ = Zdx::HdcClientCreate(kService);
    ASSERT_NE(client_, nullptr);
    EXPECT_EQ(Zdx::HdcSessionConnect(0, 0, client_, &session_), -1);  // nobody listens
    EXPECT_EQ(Zdx::HdcSessionConnect(0, 7, client_, &session_), -1);  // no such device
    EXPECT_EQ(Zdx::HdcSessionConnect(-1, 0, client_, &session_), -1);
    EXPECT_EQ(Zdx::HdcSessionConnect(0, -1, client_, &session_), -1);
    EXPECT_EQ(Zdx::HdcSessionConnect(0, 0, nullptr, &session_), -1);
    EXPECT_EQ(Zdx::HdcServerCreate(7, kService), nullptr);
    EXPECT_TRUE(Logged("Hdc session connect exception, ret: 29"));
    EXPECT_TRUE(Logged("peer_node is invalid"));
    EXPECT_TRUE(Logged("logDevId 7 create HDC failed, error: 2"));
    // Null is treated differently by the two calls: a null client counts as destroyed, a null
    // session is an error. That is why the fixture's destructor tests only session_ before
    // releasing it.
    EXPECT_EQ(Zdx::HdcClientDestroy(nullptr), 0);
    EXPECT_EQ(Zdx::HdcSessionClose(nullptr), -1);
}

TEST_F(HdcSessionTest, NotReadyDeviceAndBusyServerDestroy)
{
    WriteMachine("not_ready = 1");
    // not_ready = 1 spoils a single attempt, so the second create succeeds without the settings
    // being written again.
    EXPECT_EQ(Zdx::HdcServerCreate(0, kService), nullptr);
    EXPECT_TRUE(Logged("logDevId 0 HDC not ready"));
    HDC_SERVER server = Zdx::HdcServerCreate(0, kService);  // ready on the next attempt
    ASSERT_NE(server, nullptr);
    {
        // Makes the driver's destroy call report 23, which counts as busy. The call is tried up to
        // 30 times before the result is -1.
        testsupport::ScopedEnv busy("ZENTRA_SIM_FORCE", "drvHdcServerDestroy=23");
        // A scale of 0 takes out the pauses between the tries, which would otherwise slow the test
        // down.
        testsupport::ScopedEnv quick("ZENTRA_SLEEP_SCALE", "0");
        EXPECT_EQ(Zdx::HdcServerDestroy(server), -1);
        EXPECT_TRUE(Logged("hdc server destroy error : 23, times 30"));
    }
    {
        testsupport::ScopedEnv other("ZENTRA_SIM_FORCE", "drvHdcServerDestroy=7");
        EXPECT_EQ(Zdx::HdcServerDestroy(server), 0);  // only "busy" is tried again
    }
    EXPECT_EQ(Zdx::HdcServerDestroy(server), 0);
    EXPECT_EQ(Zdx::HdcServerDestroy(nullptr), -1);
}

// Lines carry the module, level and the "[file:line][tid:n] " lead.
TEST_F(HdcSessionTest, LogLinesNameModuleFileAndThread)
{
    HDC_SERVER server = Zdx::HdcServerCreate(0, kService);
    ASSERT_NE(server, nullptr);
    Zdx::HdcServerDestroy(server);
    Zdx::HdcSessionClose(nullptr);
    std::string log = Log();
    // Module and level are the first two numbers of a line, so these searches expect module
    // 16777217 at level 1 and, further down, module 1 at level 3.
    EXPECT_NE(log.find("16777217 1 [hdc_session.cpp:"), std::string::npos) << log;
    EXPECT_NE(log.find("] logDevId 0 create HDC server successfully"), std::string::npos) << log;
    EXPECT_NE(log.find("1 3 [hdc_session.cpp:"), std::string::npos) << log;
    // The null session was closed on this thread, so its line must carry this thread's own id.
    EXPECT_NE(log.find("][tid:" + std::to_string(gettid()) + "] session is nullptr"), std::string::npos) << log;
}

}  // namespace
