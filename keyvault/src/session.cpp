// Sockets, sessions and the accept rate limiter.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "keyagent/ka_conf.h"
#include "keyagent/ka_log.h"
#include "keyagent/ka_peer.h"
#include "keyvault/kv_session.h"

namespace keyvault {
namespace {

// Opens IPv4 listening sockets, accepts connections, restricts TLS contexts to version 1.3 and
// limits how often clients are served. The rate limiter keeps its state in the caller's variables
// and takes the time from a replaceable clock. The close helpers reset what they are given, so
// repeating them does no harm.
constexpr int kTlsInit = 99;
constexpr int kMinProto = 100;
constexpr int kBacklog = 10;

bool MonotonicMs(int64_t *nowMs)
{
    struct timespec ts {};
    // The monotonic clock is unaffected by changes to the system time, which would otherwise grant
    // or withhold tokens.
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
        return false;
    }
    *nowMs = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    return true;
}

// Read without a lock, so replace it only while no other thread is using the token bucket.
MsClock g_clock = MonotonicMs;

bool ParsePort(const char *text, uint16_t *port)
{
    if (text == nullptr || !IsStringAValidNum(text, strlen(text), 5)) {
        return false;
    }
    long value = strtol(text, nullptr, 10);
    // The upper bound is the largest uint16_t, so the cast below cannot cut the value.
    if (value < 1024 || value > 65535) {
        return false;
    }
    *port = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

// Passing null restores the monotonic clock, so g_clock is never null and can be called unchecked.
void SetTokenClock(MsClock clock)
{
    g_clock = clock == nullptr ? MonotonicMs : clock;
}

bool TokenClockNow(int64_t *nowMs)
{
    return nowMs != nullptr && g_clock(nowMs);
}

}  // namespace keyvault

extern "C" {

// Hands back the code from CipherSuitesCheck unchanged, unlike SetTlsConf, which reports
// KA_ERR_PARAM for any failure. It sets the lowest version but no highest one.
int SetTlsVersionAndCipherList(const char *tlsVersion, const char *cipherSuites, SSL_CTX *ctx)
{
    int ret = CipherSuitesCheck(tlsVersion, cipherSuites);
    if (ret != 0) {
        return ret;
    }
    // SSL_CTX_set_ciphersuites configures TLS 1.3 suites only; the minimum version set next keeps
    // older protocols, which ignore this list, out of use.
    if (ctx == nullptr || SSL_CTX_set_ciphersuites(ctx, cipherSuites) != 1) {
        LogMsg(KA_LOG_ERROR, "Failed to set tls cipher list.");
        return keyvault::kTlsInit;
    }
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) != 1) {
        return keyvault::kMinProto;
    }
    return 0;
}

int SetTlsConf(SSL_CTX *ctx, const char *tlsVersion, const char *cipherSuites)
{
    if (ctx == nullptr) {
        LogMsg(KA_LOG_ERROR, "Ssl ctx is null when set sslCert verify");
        return KA_ERR_PARAM;
    }
    if (CipherSuitesCheck(tlsVersion, cipherSuites) != 0) {
        return KA_ERR_PARAM;
    }
    if (SSL_CTX_set_ciphersuites(ctx, cipherSuites) != 1) {
        LogMsg(KA_LOG_ERROR, "Failed to set tls cipher list.");
        return KA_ERR_PARAM;
    }
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) != 1) {
        LogMsg(KA_LOG_ERROR, "Set min proto version of server failed when init.");
        return KA_ERR_PARAM;
    }
    if (SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1) {
        LogMsg(KA_LOG_ERROR, "Set max proto version of server failed when init.");
        return KA_ERR_PARAM;
    }
    return 0;
}

// The reset to -1 makes a second call do nothing, so a descriptor number reused elsewhere is not
// closed by mistake.
void CloseFdAndReset(int *fd)
{
    if (fd != nullptr && *fd > 0) {
        close(*fd);
    }
    if (fd != nullptr) {
        *fd = -1;
    }
}

// Does not close the socket; that is left to the owner of the descriptor, after this call, since
// SSL_shutdown may still write to it.
void CloseTlsServer(SSL **ssl, SSL_CTX **ctx)
{
    if (ssl != nullptr && *ssl != nullptr) {
        SSL_shutdown(*ssl);
        SSL_free(*ssl);
        *ssl = nullptr;
    }
    if (ctx != nullptr && *ctx != nullptr) {
        SSL_CTX_free(*ctx);
        *ctx = nullptr;
    }
}

bool IsClientTokenReserved(int64_t *lastRefillMs, int64_t intervalMs, int64_t *tokens, int64_t maxTokens)
{
    int64_t now = 0;
    // Without a usable time or state the client is refused rather than let through.
    if (lastRefillMs == nullptr || tokens == nullptr || !keyvault::g_clock(&now)) {
        return true;
    }
    // If the clock went backwards, the refill time restarts from now and this one request is
    // refused.
    if (now < *lastRefillMs) {
        *lastRefillMs = now;
        return true;
    }
    int64_t elapsed = now - *lastRefillMs;
    // Counts whole intervals. With a last refill at 1000, an interval of 100 and now at 1350, k is
    // 3: 2 tokens become 5 and the refill time moves to 1300, so the remaining 50 ms count towards
    // the next token. A zero interval adds nothing and avoids the division.
    int64_t k = (intervalMs != 0 && elapsed > intervalMs) ? elapsed / intervalMs : 0;
    // When the sum reaches maxTokens the bucket is capped and time restarts from now: 9 tokens
    // plus 3 with a limit of 10 gives 10, and the surplus is lost.
    if (*tokens + k < maxTokens) {
        *tokens += k;
        *lastRefillMs += k * intervalMs;
    } else {
        *tokens = maxTokens;
        *lastRefillMs = now;
    }
    return *tokens == 0;
}

int InitSession(const char *ip, const char *port, int *listenFd, bool checkCfsAddress)
{
    struct sockaddr_in addr {};
    addr.sin_family = AF_INET;
    uint16_t portNum = 0;
    const char *problem = nullptr;
    // The order matters: the null tests protect inet_pton, and the CFS address check sees only
    // text that parsed as IPv4. ParsePort handles a null port itself.
    if (listenFd == nullptr || ip == nullptr || inet_pton(AF_INET, ip, &addr.sin_addr) != 1) {
        problem = "Inet_pton ip failed.";
    } else if (checkCfsAddress && !CheckCfsAvailableIpAddr(ip)) {
        problem = "Cfs ip is not available.";
    } else if (!keyvault::ParsePort(port, &portNum)) {
        problem = "Invalid cfg port.";
    }
    if (problem != nullptr) {
        LogMsg(KA_LOG_ERROR, "%s", problem);
        LogMsg(KA_LOG_ERROR, "Get ip and port failed.");
        return KA_ERR_SOCKET;
    }
    addr.sin_port = htons(portNum);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        LogMsg(KA_LOG_ERROR, "Init server socket failed due to %d.", errno);
        return KA_ERR_SOCKET;
    }
    int on = 1;
    const char *failure = nullptr;
    // Must come before bind() to take effect; it lets a restarted process bind while old
    // connections linger in TIME_WAIT.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
        failure = "Set reuse addr failed due to %d.";
    } else if (bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) != 0) {
        failure = "Bind socket failed due to %d.";
    } else if (listen(fd, keyvault::kBacklog) != 0) {
        failure = "Listen socket failed due to %d.";
    }
    if (failure != nullptr) {
        // failure is a format with one %d. It is logged before close(), which could change errno.
        // *listenFd is written only on success, and the caller then owns the socket.
        LogMsg(KA_LOG_ERROR, failure, errno);
        close(fd);
        return KA_ERR_SOCKET;
    }
    *listenFd = fd;
    LogMsg(KA_LOG_INFO, "Listen connection %d succeed.", fd);
    return 0;
}

int AcceptSession(int listenFd, int *fd)
{
    // An accepted socket does not inherit close-on-exec from the listener, so it is requested
    // here.
    int conn = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0 || fd == nullptr) {
        // The caller tells a passing failure from a broken socket by errno.
        int err = conn < 0 ? errno : EINVAL;
        SecLogMsg(KA_LOG_ERROR, "Accept connection failed errno = %d.", err);
        // Reached when a connection was accepted but fd is null: nobody could receive the socket,
        // so it is closed and EINVAL is reported.
        if (conn >= 0) {
            close(conn);
        }
        // Set again because logging and close() may have overwritten it.
        errno = err;
        return KA_ERR_ACCEPT;
    }
    *fd = conn;
    SecLogMsg(KA_LOG_INFO, "Accept connection %d.", conn);
    return 0;
}

}  // extern "C"
