/*
 * Tests the listening side of the session code: the accept limiter, opening and accepting sockets,
 * and the TLS settings of a context. The limiter runs on an injected clock, so its test moves time
 * by changing g_nowMs instead of sleeping. The socket tests make real loopback calls within one
 * thread, and refusals are checked by their exact return codes.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "cert_dir_fixture.h"
#include "keyvault/kv_session.h"

namespace {

int64_t g_nowMs = 0;

bool FakeClock(int64_t *now)
{
    *now = g_nowMs;
    return true;
}

// Installs FakeClock for one scope and passes nullptr on leaving it, even when an ASSERT returns
// early, so later tests do not run on g_nowMs.
struct ClockGuard {
    ClockGuard() { keyvault::SetTokenClock(FakeClock); }
    ~ClockGuard() { keyvault::SetTokenClock(nullptr); }
};

TEST(AcceptLimiter, TokenBucketOnAnInjectedClock)
{
    ClockGuard guard;
    g_nowMs = 100000;
    int64_t last = g_nowMs;
    int64_t tokens = 32;
    const int64_t interval = 31;
    int taken = 0;
    // True means refused. The caller takes the token itself after a false, so 32 passes empty the
    // bucket; the ASSERT ends the loop if no refusal comes.
    while (!IsClientTokenReserved(&last, interval, &tokens, 32)) {
        --tokens;
        ++taken;
        ASSERT_LE(taken, 32);
    }
    EXPECT_EQ(taken, 32);
    // Within one interval nothing comes back.
    g_nowMs += 31;
    EXPECT_TRUE(IsClientTokenReserved(&last, interval, &tokens, 32));
    // Two intervals later two tokens are back.
    g_nowMs += 32;
    // 63 ms have passed since the start, and 63 / 31 gives 2. Had the refused call at 31 ms moved
    // last, only 32 / 31 = 1 would be back.
    EXPECT_FALSE(IsClientTokenReserved(&last, interval, &tokens, 32));
    EXPECT_EQ(tokens, 2);
    // A long pause refills to the maximum, never beyond.
    g_nowMs += 100000;
    EXPECT_FALSE(IsClientTokenReserved(&last, interval, &tokens, 32));
    EXPECT_EQ(tokens, 32);
    // A clock set back refuses and restarts from now.
    g_nowMs -= 5000;
    EXPECT_TRUE(IsClientTokenReserved(&last, interval, &tokens, 32));
    EXPECT_EQ(last, g_nowMs);
}

TEST(Sessions, ListenAddressRules)
{
    struct Case {
        const char *ip;
        const char *port;
        bool cfs;
        int expected;
    };
    const Case cases[] = {
        {"127.0.0.1", "1023", false, 31}, {"127.0.0.1", "65536", false, 31}, {"127.0.0.1", "01024", false, 31},
        {"10.0.0.1", "2000", true, 31},   {"not-an-ip", "2000", false, 31},  {"127.0.0.1", "", false, 31},
    };
    for (const Case &c : cases) {
        int fd = -1;
        EXPECT_EQ(InitSession(c.ip, c.port, &fd, c.cfs), c.expected) << c.ip << ":" << c.port;
        EXPECT_EQ(fd, -1);
    }
}

TEST(Sessions, ListenAndAccept)
{
    std::string port = std::to_string(kvtest::FreeLoopbackPort());
    int listenFd = -1;
    ASSERT_EQ(InitSession("127.0.0.1", port.c_str(), &listenFd, true), 0);
    int client = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes the connection in the listen backlog, so connect returns before
    // AcceptSession is called and no second thread is needed.
    ASSERT_EQ(connect(client, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)), 0);
    int conn = -1;
    ASSERT_EQ(AcceptSession(listenFd, &conn), 0);
    EXPECT_GT(conn, 0);
    CloseFdAndReset(&conn);
    EXPECT_EQ(conn, -1);
    close(client);
    int bad = -1;
    EXPECT_EQ(AcceptSession(-1, &bad), 36);
    CloseFdAndReset(&listenFd);
}

TEST(Sessions, ContextSettings)
{
    SSL_CTX *client = SSL_CTX_new(TLS_client_method());
    EXPECT_EQ(SetTlsVersionAndCipherList("TLSv1.3", "TLS_AES_128_CCM_SHA256", client), 111);
    EXPECT_EQ(SetTlsVersionAndCipherList("TLSv1.3", "TLS_AES_256_GCM_SHA384", client), 0);
    EXPECT_EQ(SSL_CTX_get_min_proto_version(client), TLS1_3_VERSION);
    SSL_CTX *server = SSL_CTX_new(TLS_server_method());
    EXPECT_EQ(SetTlsConf(server, "TLSv1.2", "TLS_AES_256_GCM_SHA384"), 111);
    EXPECT_EQ(SetTlsConf(server, "TLSv1.3", "TLS_AES_256_GCM_SHA384"), 0);
    EXPECT_EQ(SSL_CTX_get_max_proto_version(server), TLS1_3_VERSION);
    EXPECT_EQ(SetTlsConf(nullptr, "TLSv1.3", "TLS_AES_256_GCM_SHA384"), 111);
    SSL *none = nullptr;
    // A null SSL is accepted here; client is reset to null, which leaves only server to free.
    CloseTlsServer(&none, &client);
    EXPECT_EQ(client, nullptr);
    SSL_CTX_free(server);
}

}  // namespace
