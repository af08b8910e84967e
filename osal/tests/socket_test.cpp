/*
 * Exercises the socket and gather-write calls of portos.h over stream pairs, loopback TCP,
 * abstract Unix datagrams and pipes. The expected results follow one scheme: a bad argument gives
 * MM_INVALID_PARAM, a refusal by the system gives MM_FAILED with the reason in mmGetErrorCode, and
 * a transfer gives its byte count. The two fixtures open fresh descriptors for each test and close
 * them afterwards, while the tests without a fixture close their own sockets. Both ends of a
 * connection are driven from a single thread, so the order of calls is chosen to keep a blocking
 * call from waiting for something that has not been sent.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "portos.h"

namespace {

// A connected pair of stream sockets, closed at the end of the test.
class SocketPair : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
    void TearDown() override
    {
        for (int &fd : fds_) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    // Marks the slot -1 after closing, so TearDown does not close the same number again when it
    // may already belong to another descriptor.
    void CloseEnd(int i)
    {
        ASSERT_EQ(mmCloseSocket(fds_[i]), MM_OK);
        fds_[i] = -1;
    }
    // A value of -1 means there is nothing to close, which also covers a socketpair call that
    // failed in SetUp.
    int fds_[2] = {-1, -1};
};

TEST_F(SocketPair, SendAndReceiveBothWays)
{
    const char ping[] = "ping";
    const char pong[] = "pong!";
    char buf[16] = {};
    // sizeof counts the terminator, so 5 bytes travel here and 6 for "pong!". That is why the
    // buffer can be compared as a C string on both receives.
    EXPECT_EQ(mmSocketSend(fds_[0], ping, sizeof ping, 0), static_cast<ssize_t>(sizeof ping));
    EXPECT_EQ(mmSocketRecv(fds_[1], buf, sizeof buf, 0), static_cast<ssize_t>(sizeof ping));
    EXPECT_STREQ(buf, ping);
    EXPECT_EQ(mmSocketSend(fds_[1], pong, sizeof pong, 0), static_cast<ssize_t>(sizeof pong));
    EXPECT_EQ(mmSocketRecv(fds_[0], buf, sizeof buf, 0), static_cast<ssize_t>(sizeof pong));
    EXPECT_STREQ(buf, pong);
}

TEST_F(SocketPair, ReceiveTakesAtMostTheBufferLength)
{
    const char text[] = "abcdefgh";
    char buf[4] = {};
    ASSERT_EQ(mmSocketSend(fds_[0], text, 8, 0), 8);
    // The buffer has four bytes but only three are offered, which leaves the last one as a guard.
    // The other five bytes sent stay queued in the stream.
    EXPECT_EQ(mmSocketRecv(fds_[1], buf, 3, 0), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    EXPECT_EQ(buf[3], '\0') << "nothing written past the given length";
}

TEST_F(SocketPair, PeerClosedGivesZeroOnReceiveAndFailureOnSend)
{
    char buf[8];
    CloseEnd(1);
    // A closed peer with nothing left in the queue is the end of the stream, reported as 0 and not
    // as a failure.
    EXPECT_EQ(mmSocketRecv(fds_[0], buf, sizeof buf, 0), 0);
    // Without MSG_NOSIGNAL, writing to a closed peer raises SIGPIPE, whose default action would
    // kill the test program before EPIPE could be checked.
    EXPECT_EQ(mmSocketSend(fds_[0], "x", 1, MSG_NOSIGNAL), MM_FAILED);
    EXPECT_EQ(mmGetErrorCode(), EPIPE);
}

TEST_F(SocketPair, NothingToReceiveWithoutWaitingIsAFailure)
{
    char buf[8];
    // The socket itself is blocking, so without MSG_DONTWAIT this receive would wait forever.
    EXPECT_EQ(mmSocketRecv(fds_[0], buf, sizeof buf, MSG_DONTWAIT), MM_FAILED);
    EXPECT_EQ(mmGetErrorCode(), EAGAIN);
}

TEST_F(SocketPair, SendAndReceiveArgumentChecks)
{
    char buf[8] = {};
    // Each call has exactly one bad argument, so a wrong result points at one check. Zero and
    // negative lengths are both refused, as are negative flags.
    EXPECT_EQ(mmSocketSend(-1, buf, 1, 0), MM_INVALID_PARAM);
    EXPECT_EQ(mmSocketSend(fds_[0], nullptr, 1, 0), MM_INVALID_PARAM);
    EXPECT_EQ(mmSocketSend(fds_[0], buf, 0, 0), MM_INVALID_PARAM);
    EXPECT_EQ(mmSocketSend(fds_[0], buf, -1, 0), MM_INVALID_PARAM);
    EXPECT_EQ(mmSocketSend(fds_[0], buf, 1, -1), MM_INVALID_PARAM);
    EXPECT_EQ(mmSocketRecv(-1, buf, 1, 0), MM_INVALID_PARAM);
    EXPECT_EQ(mmSocketRecv(fds_[0], nullptr, 1, 0), MM_INVALID_PARAM);
    EXPECT_EQ(mmSocketRecv(fds_[0], buf, 0, 0), MM_INVALID_PARAM);
    EXPECT_EQ(mmSocketRecv(fds_[0], buf, 1, -1), MM_INVALID_PARAM);
    // Nothing was sent by the refused calls.
    EXPECT_EQ(mmSocketRecv(fds_[1], buf, sizeof buf, MSG_DONTWAIT), MM_FAILED);
}

TEST(SocketTcp, LoopbackRoundTrip)
{
    mmSockHandle server = mmSocket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ASSERT_EQ(mmInetAton("127.0.0.1", &addr.sin_addr), MM_OK);
    addr.sin_port = 0;
    ASSERT_EQ(mmBind(server, reinterpret_cast<mmSockAddr *>(&addr), sizeof addr), MM_OK);
    ASSERT_EQ(mmListen(server, 4), MM_OK);
    socklen_t len = sizeof addr;
    // Binding to port 0 lets the system pick a free port. getsockname writes the chosen one back
    // into addr, which both clients then connect to.
    ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr *>(&addr), &len), 0);

    mmSockHandle client = mmSocket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(client, 0);
    // Connecting before accepting works on one thread because the kernel completes the handshake
    // for a listening socket and queues the connection until mmAccept takes it.
    ASSERT_EQ(mmConnect(client, reinterpret_cast<mmSockAddr *>(&addr), sizeof addr), MM_OK);
    sockaddr_in peer{};
    mmSocklen_t peerLen = sizeof peer;
    mmSockHandle conn = mmAccept(server, reinterpret_cast<mmSockAddr *>(&peer), &peerLen);
    ASSERT_GE(conn, 0);
    EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

    std::vector<char> payload(64 * 1024);
    for (size_t i = 0; i < payload.size(); ++i) {
        // Gives the bytes 0, 7, 14 and so on, a pattern that repeats only after 256 bytes, so data
        // shifted by less than that shows up in the comparison.
        payload[i] = static_cast<char>(i * 7);
    }
    size_t sent = 0;
    std::vector<char> got;
    char buf[4096];
    // Interleaved so neither side's buffer has to hold the whole payload.
    while (got.size() < payload.size()) {
        if (sent < payload.size()) {
            // Each round sends at most 8192 bytes and receives at most 4096. After eight full
            // sends all 65536 bytes are out while at most 32768 have been read, and the later
            // rounds only receive.
            ssize_t n = mmSocketSend(client, payload.data() + sent,
                                     static_cast<int32_t>(std::min<size_t>(8192, payload.size() - sent)), 0);
            ASSERT_GT(n, 0);
            // A stream send may take fewer bytes than offered, so the position moves by the
            // returned count and not by the chunk size.
            sent += static_cast<size_t>(n);
        }
        ssize_t n = mmSocketRecv(conn, buf, sizeof buf, 0);
        ASSERT_GT(n, 0);
        got.insert(got.end(), buf, buf + n);
    }
    EXPECT_EQ(got, payload);

    ASSERT_EQ(mmSocketSend(conn, "bye", 3, 0), 3);
    ASSERT_EQ(mmSocketRecv(client, buf, sizeof buf, 0), 3);
    EXPECT_EQ(std::string(buf, 3), "bye");

    // Accept with no address wanted.
    mmSockHandle client2 = mmSocket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(mmConnect(client2, reinterpret_cast<mmSockAddr *>(&addr), sizeof addr), MM_OK);
    mmSockHandle conn2 = mmAccept(server, nullptr, nullptr);
    EXPECT_GE(conn2, 0);

    EXPECT_EQ(mmCloseSocket(conn2), MM_OK);
    EXPECT_EQ(mmCloseSocket(client2), MM_OK);
    EXPECT_EQ(mmCloseSocket(conn), MM_OK);
    EXPECT_EQ(mmCloseSocket(client), MM_OK);
    EXPECT_EQ(mmCloseSocket(server), MM_OK);
    // The second close can only fail because no descriptor was opened in between; otherwise the
    // number might have been reused and the wrong one closed.
    EXPECT_EQ(mmCloseSocket(server), MM_FAILED) << "closed twice";
}

TEST(SocketTcp, FailuresOfTheSystemAreMinusOne)
{
    // An unknown address family is left to the system to refuse, hence MM_FAILED and not
    // MM_INVALID_PARAM.
    EXPECT_EQ(mmSocket(-1, SOCK_STREAM, 0), MM_FAILED);
    mmSockHandle s = mmSocket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    // Nobody listens on port 1 of the loopback address.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(1);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(mmConnect(s, reinterpret_cast<mmSockAddr *>(&addr), sizeof addr), MM_FAILED);
    EXPECT_EQ(mmGetErrorCode(), ECONNREFUSED);
    // Null address pointers are allowed here, so the failure comes from the system: mmListen was
    // never called on this socket.
    EXPECT_EQ(mmAccept(s, nullptr, nullptr), MM_FAILED) << "not listening";
    EXPECT_EQ(mmCloseSocket(s), MM_OK);
}

TEST(SocketArguments, RefusedBeforeAnyCall)
{
    sockaddr_in addr{};
    auto *sa = reinterpret_cast<mmSockAddr *>(&addr);
    mmSocklen_t len = sizeof addr;
    char buf[4];
    // A real socket is needed so that the calls below fail on their one bad argument and not on
    // the handle.
    mmSockHandle s = mmSocket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    EXPECT_EQ(mmBind(-1, sa, len), MM_INVALID_PARAM);
    EXPECT_EQ(mmBind(s, nullptr, len), MM_INVALID_PARAM);
    EXPECT_EQ(mmBind(s, sa, 0), MM_INVALID_PARAM);
    EXPECT_EQ(mmConnect(-1, sa, len), MM_INVALID_PARAM);
    EXPECT_EQ(mmConnect(s, nullptr, len), MM_INVALID_PARAM);
    EXPECT_EQ(mmConnect(s, sa, 0), MM_INVALID_PARAM);
    EXPECT_EQ(mmListen(-1, 1), MM_INVALID_PARAM);
    // The backlog must be positive, although the system's own listen accepts zero.
    EXPECT_EQ(mmListen(s, 0), MM_INVALID_PARAM);
    EXPECT_EQ(mmAccept(-1, nullptr, nullptr), MM_INVALID_PARAM);
    EXPECT_EQ(mmSocketSendTo(-1, buf, 1, 0, sa, len), MM_INVALID_PARAM);
    EXPECT_EQ(mmSocketSendTo(s, nullptr, 1, 0, sa, len), MM_INVALID_PARAM);
    EXPECT_EQ(mmSocketSendTo(s, buf, 0, 0, sa, len), MM_INVALID_PARAM);
    EXPECT_EQ(mmSocketSendTo(s, buf, 1, 0, nullptr, len), MM_INVALID_PARAM);
    EXPECT_EQ(mmSocketSendTo(s, buf, 1, 0, sa, 0), MM_INVALID_PARAM);
    // Nothing is ever sent to this blocking socket, so a call that slipped past its argument check
    // could hang here. Unlike mmAccept, mmSocketRecvFrom insists on both the address and its
    // length.
    EXPECT_EQ(mmSocketRecvFrom(-1, buf, 1, 0, sa, &len), MM_INVALID_PARAM);
    EXPECT_EQ(mmSocketRecvFrom(s, nullptr, 1, 0, sa, &len), MM_INVALID_PARAM);
    EXPECT_EQ(mmSocketRecvFrom(s, buf, 0, 0, sa, &len), MM_INVALID_PARAM);
    EXPECT_EQ(mmSocketRecvFrom(s, buf, -4, 0, sa, &len), MM_INVALID_PARAM);
    EXPECT_EQ(mmSocketRecvFrom(s, buf, 1, 0, nullptr, &len), MM_INVALID_PARAM);
    EXPECT_EQ(mmSocketRecvFrom(s, buf, 1, 0, sa, nullptr), MM_INVALID_PARAM);
    EXPECT_EQ(mmCloseSocket(-1), MM_INVALID_PARAM);
    EXPECT_EQ(mmCloseSocket(s), MM_OK);
}

TEST(SocketAddress, InetAton)
{
    mmInAddr a{};
    EXPECT_EQ(mmInetAton("192.0.2.17", &a), MM_OK);
    EXPECT_EQ(a.s_addr, htonl(0xC0000211));
    // Malformed text, such as a part above 255, is MM_FAILED; MM_INVALID_PARAM is kept for null
    // pointers.
    EXPECT_EQ(mmInetAton("256.1.1.1", &a), MM_FAILED);
    EXPECT_EQ(mmInetAton("not an address", &a), MM_FAILED);
    EXPECT_EQ(mmInetAton(nullptr, &a), MM_INVALID_PARAM);
    EXPECT_EQ(mmInetAton("127.0.0.1", nullptr), MM_INVALID_PARAM);
    EXPECT_EQ(mmSAStartup(), MM_OK);
    EXPECT_EQ(mmSACleanup(), MM_OK);
}

// Unix datagram sockets in the abstract namespace: no file left behind.
sockaddr_un AbstractAddress(const std::string &name, socklen_t *len)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The name starts at the second byte, because the leading zero byte is what marks an abstract
    // address. The length counts the header, that zero byte and the name exactly: every counted
    // byte is part of an abstract name, so passing the full struct size would name a different
    // socket. The name has to fit in sun_path after the first byte.
    std::memcpy(a.sun_path + 1, name.data(), name.size());
    *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return a;
}

TEST(SocketUnixDatagram, SendToAndReceiveFromNameTheSender)
{
    // Abstract names are shared between processes, so the process id keeps two concurrent runs
    // from binding the same one.
    std::string tag = std::to_string(getpid());
    socklen_t serverLen = 0, clientLen = 0;
    sockaddr_un serverAddr = AbstractAddress("osal-dgram-server-" + tag, &serverLen);
    sockaddr_un clientAddr = AbstractAddress("osal-dgram-client-" + tag, &clientLen);

    mmSockHandle server = mmSocket(AF_UNIX, SOCK_DGRAM, 0);
    mmSockHandle client = mmSocket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(server, 0);
    ASSERT_GE(client, 0);
    ASSERT_EQ(mmBind(server, reinterpret_cast<mmSockAddr *>(&serverAddr), serverLen), MM_OK);
    // The client is bound too, since an unbound datagram socket would give the server no address
    // to answer to.
    ASSERT_EQ(mmBind(client, reinterpret_cast<mmSockAddr *>(&clientAddr), clientLen), MM_OK);

    const char msg[] = "datagram";
    EXPECT_EQ(mmSocketSendTo(client, msg, sizeof msg, 0, reinterpret_cast<mmSockAddr *>(&serverAddr),
                             static_cast<int32_t>(serverLen)),
              static_cast<ssize_t>(sizeof msg));
    char buf[32] = {};
    sockaddr_un from{};
    // Holds the room available before the call and the sender's actual length after it.
    mmSocklen_t fromLen = sizeof from;
    EXPECT_EQ(mmSocketRecvFrom(server, buf, sizeof buf, 0, reinterpret_cast<mmSockAddr *>(&from), &fromLen),
              static_cast<ssize_t>(sizeof msg));
    EXPECT_STREQ(buf, msg);
    ASSERT_EQ(fromLen, clientLen);
    EXPECT_EQ(std::memcmp(&from, &clientAddr, clientLen), 0);

    // The answer goes back to the address the datagram came from; a short
    // buffer keeps the head of the datagram.
    EXPECT_EQ(mmSocketSendTo(server, "reply", 5, 0, reinterpret_cast<mmSockAddr *>(&from),
                             static_cast<int32_t>(fromLen)),
              5);
    // The previous receive left the client's address length here, so the full capacity has to be
    // restored before reuse.
    fromLen = sizeof from;
    // Three of the five bytes of "reply" are kept. For a datagram the rest is dropped, not left
    // for the next receive as in a stream.
    EXPECT_EQ(mmSocketRecvFrom(client, buf, 3, 0, reinterpret_cast<mmSockAddr *>(&from), &fromLen), 3);
    EXPECT_EQ(std::string(buf, 3), "rep");

    EXPECT_EQ(mmCloseSocket(server), MM_OK);
    // An abstract name disappears when its socket is closed, so the same address that worked above
    // now fails.
    EXPECT_EQ(mmSocketSendTo(client, msg, sizeof msg, 0, reinterpret_cast<mmSockAddr *>(&serverAddr),
                             static_cast<int32_t>(serverLen)),
              MM_FAILED)
        << "nobody bound to the address any more";
    EXPECT_EQ(mmCloseSocket(client), MM_OK);
}

// Gives each test a pipe, with fds_[0] as the read end and fds_[1] as the write end. The tests
// write first and read afterwards on one thread, which works only while the data fits in the
// pipe's buffer.
class Writev : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(pipe(fds_), 0); }
    void TearDown() override
    {
        close(fds_[0]);
        close(fds_[1]);
    }
    // Loops because one read may return less than asked, and gives back a shorter string on end of
    // file or error. The write end is still open, so asking for more bytes than were written would
    // block.
    std::string ReadAll(size_t n)
    {
        std::string s(n, '\0');
        size_t got = 0;
        while (got < n) {
            ssize_t r = read(fds_[0], s.data() + got, n - got);
            if (r <= 0) {
                break;
            }
            got += static_cast<size_t>(r);
        }
        s.resize(got);
        return s;
    }
    int fds_[2];
};

TEST_F(Writev, SegmentsAreWrittenInOrder)
{
    char a[] = "head-", b[] = "", c[] = "tail";
    // The empty middle segment must add nothing and not stop the write: 5 + 0 + 4 = 9 bytes. The
    // lengths leave out the terminators.
    mmIoSegment segs[] = {{a, 5}, {b, 0}, {c, 4}};
    EXPECT_EQ(mmWritev(fds_[1], segs, 3), 9);
    EXPECT_EQ(ReadAll(9), "head-tail");
}

TEST_F(Writev, SegmentCountLimits)
{
    std::vector<std::string> texts;
    for (int i = 0; i < MM_MAX_IO_SEGMENTS + 1; ++i) {
        texts.push_back(std::string(1, static_cast<char>('A' + i % 26)) + std::to_string(i));
    }
    std::vector<mmIoSegment> segs;
    std::string expected;
    for (auto &t : texts) {
        // The segments point into the strings, so texts must not grow or change from here on;
        // moving a short string would move its characters as well.
        segs.push_back({t.data(), static_cast<uint32_t>(t.size())});
    }
    for (int i = 0; i < MM_MAX_IO_SEGMENTS; ++i) {
        expected += texts[static_cast<size_t>(i)];
    }
    // The segments really exist, so only the count is at fault. The literals also pin the limit:
    // expected joins MM_MAX_IO_SEGMENTS texts, so the sizes below agree only if that is 32, giving
    // 10 texts of 2 bytes and 22 of 3, or 86 bytes.
    EXPECT_EQ(mmWritev(fds_[1], segs.data(), 33), MM_INVALID_PARAM);
    EXPECT_EQ(mmWritev(fds_[1], segs.data(), -1), MM_INVALID_PARAM);
    // A count of zero is accepted and writes nothing, unlike the zero lengths refused by the
    // socket calls.
    EXPECT_EQ(mmWritev(fds_[1], segs.data(), 0), 0);
    EXPECT_EQ(mmWritev(fds_[1], segs.data(), 32), static_cast<ssize_t>(expected.size()));
    EXPECT_EQ(ReadAll(expected.size()), expected);
}

TEST_F(Writev, ArgumentChecksAndSystemFailure)
{
    char a[] = "x";
    mmIoSegment seg{a, 1};
    EXPECT_EQ(mmWritev(-1, &seg, 1), MM_INVALID_PARAM);
    EXPECT_EQ(mmWritev(fds_[1], nullptr, 1), MM_INVALID_PARAM);
    // The read end is a valid descriptor and passes the argument check; it is the system that
    // refuses it.
    EXPECT_EQ(mmWritev(fds_[0], &seg, 1), MM_FAILED) << "the read end can not be written";
    EXPECT_EQ(mmGetErrorCode(), EBADF);
}

}  // namespace
