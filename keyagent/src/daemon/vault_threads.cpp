// The tee scenario's vault side: the agent holds one TLS connection with
// the key vault, as a client ("KeyVaultProc") or as a server accepting the
// vault ("KeyVaultService"), and hands it to the plug-in's ProcRegisterMsg.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "daemon.h"
#include "live_connections.h"
#include "keyagent/ka_log.h"
#include "keyagent/ka_monitor.h"
#include "keyagent/ka_peer.h"
#include "keyvault/kv_session.h"
#include "keyvault/kv_tls.h"
#include "service_socket.h"

namespace keyagent {
namespace {

constexpr uint32_t kMsgBufSize = 0x200000;
constexpr unsigned long long kConnectRetryUs = 5ULL * 1000 * 1000;
constexpr int kTlsInit = 99;
constexpr int kSocketOption = 35;
// Accepted connections of the server whose handshake runs or that wait for
// their turn; each holds a thread and a descriptor. At the cap a new one
// takes the place of the oldest one silent for a while (live_connections.h).
constexpr size_t kMaxVaultPeers = 16;
constexpr auto kConnectionStopWait = std::chrono::seconds(5);

// What ProcRegisterMsg receives: the vault's TLS session, then four zero
// members that belong to the plug-in.
struct VaultConnection {
    SSL *ssl;
    uint64_t reserved[4];
};

// The two message buffers of one role, kept for the whole run.
struct MsgBuffers {
    unsigned char one[kMsgBufSize];
    unsigned char two[kMsgBufSize];
};

MsgBuffers g_clientBuffers;
MsgBuffers g_serverBuffers;

// Guards the vault socket published in the agent state against a stop
// shutting it down while its thread closes it.
std::mutex g_publishMutex;

// The server's accepted connections. Each shakes hands on its own thread,
// so a local peer that connects and stays silent holds only that thread
// (for the handshake deadline at most, or until a new connection needs its
// place once it has been silent for a while), never the accept of the vault.
// One connection at a time is served; the next waits for its turn.
// Never destroyed: a connection thread may still be ending when the
// process exits.
LiveConnections &g_vaultPeers = *new LiveConnections;

// Publishes the socket unless a stop was asked. A stop asks before it
// shuts the published socket down, both under this lock, so a socket is
// either published in time to be shut down or never used.
bool PublishUnlessStopping(KeyagentState *state, int *fd)
{
    std::lock_guard<std::mutex> lock(g_publishMutex);
    if (ThreadStopAsked()) {
        return false;
    }
    state->vaultConnFd = fd;
    return true;
}

// Closes what a vault connection holds and withdraws it from the state.
void CloseConnection(KeyagentState *state, int *fd, SSL **ssl, SSL_CTX **ctx)
{
    std::lock_guard<std::mutex> lock(g_publishMutex);
    if (state->vaultConnFd == fd) {
        state->vaultConnFd = nullptr;
    }
    if (ssl != nullptr && state->vaultClientSsl == *ssl) {
        state->vaultClientSsl = nullptr;
    }
    if (ctx != nullptr && state->vaultClientCtx == *ctx) {
        state->vaultClientCtx = nullptr;
    }
    CloseTlsServer(ssl, ctx);
    CloseFdAndReset(fd);
}

void HandToPlugin(KeyagentState *state, SSL *ssl, MsgBuffers *buffers)
{
    if (SendMachineInfo2KeyVault(ssl, true) != 0 || state->procRegisterMsg == nullptr) {
        return;
    }
    memset(buffers, 0, sizeof(*buffers));
    MsgBuf one{buffers->one, kMsgBufSize, 0};
    MsgBuf two{buffers->two, kMsgBufSize, 0};
    VaultConnection conn{ssl, {0, 0, 0, 0}};
    state->procRegisterMsg(state, &conn, &one, &two);
}

bool SetKeepAlive(int fd, const KeyagentState *state)
{
    int on = 1;
    // The configuration check keeps the product within an int; a state
    // filled otherwise is refused here rather than overflowed.
    int64_t userTimeoutMs64 = static_cast<int64_t>(state->tcpUserTimeOut) * 1000;
    if (state->tcpUserTimeOut <= 0 || userTimeoutMs64 > INT32_MAX) {
        LogMsg(KA_LOG_ERROR, "TcpUserTimeOut %d is out of range.", state->tcpUserTimeOut);
        return false;
    }
    int userTimeoutMs = static_cast<int>(userTimeoutMs64);
    struct Option {
        int level;
        int name;
        const int *value;
        const char *failure;
    };
    const Option options[] = {
        {SOL_SOCKET, SO_KEEPALIVE, &on, "Failed to set socket SO_KEEPALIVE."},
        {IPPROTO_TCP, TCP_KEEPIDLE, &state->tcpKeepIdle, "Failed to set socket TCP_KEEPIDLE."},
        {IPPROTO_TCP, TCP_KEEPCNT, &state->tcpKeepCnt, "Failed to set socket TCP_KEEPCNT."},
        {IPPROTO_TCP, TCP_KEEPINTVL, &state->tcpKeepIntvl, "Failed to set socket TCP_KEEPINTVL."},
        {IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, "Failed to set socket TCP_USER_TIMEOUT."},
    };
    for (const Option &o : options) {
        if (setsockopt(fd, o.level, o.name, o.value, sizeof(int)) != 0) {
            LogMsg(KA_LOG_ERROR, "%s", o.failure);
            return false;
        }
    }
    return true;
}

// The vault's address, checked before any socket exists.
int VaultAddress(const TlsSectionConf *conf, struct sockaddr_in *addr)
{
    long port = strtol(conf->port, nullptr, 10);
    if (!IsStringAValidNum(conf->port, strlen(conf->port), 5) || port < 1024 || port > 65535) {
        LogMsg(KA_LOG_ERROR, "Invalid KeyVaultServer port.");
        return KA_ERR_SOCKET;
    }
    *addr = {};
    addr->sin_family = AF_INET;
    addr->sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, conf->ip, &addr->sin_addr) != 1) {
        LogMsg(KA_LOG_ERROR, "Get socket failed when connect to KeyVault.");
        return KA_ERR_SOCKET;
    }
    return 0;
}

int ClientContext(const TlsSectionConf *conf, SSL_CTX **ctx)
{
    if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1) {
        LogMsg(KA_LOG_ERROR, "Begin ssl client: init ssl failed!");
        return kTlsInit;
    }
    *ctx = SSL_CTX_new(TLS_client_method());
    if (*ctx == nullptr) {
        LogMsg(KA_LOG_ERROR, "Failed to init sslCtx.");
        return kTlsInit;
    }
    int ret = SetTlsVersionAndCipherList(conf->tlsVersion, conf->sslCipherSuites, *ctx);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Set TlsVersion And CipherList failed, ret = %d.", ret);
        return ret;
    }
    ret = SetSslCertVerify(conf->certDir.tlsCertPath, conf->certDir.tlsBackupCertPath, conf->caPath, *ctx);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Set ssl client cert verify failed.");
    }
    return ret;
}

enum class ConnectResult { kConnected, kFailed, kStopped };

// Connects fd to the vault; the wait for the peer ends when a stop is
// asked. The socket blocks again afterwards, as the TLS layer expects.
ConnectResult ConnectUnlessStopped(int fd, const struct sockaddr_in &addr, int *err)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        *err = errno;
        return ConnectResult::kFailed;
    }
    ConnectResult result = ConnectResult::kConnected;
    *err = 0;
    if (connect(fd, reinterpret_cast<const struct sockaddr *>(&addr), sizeof(addr)) != 0) {
        *err = errno;
        result = ConnectResult::kFailed;
    }
    while (result == ConnectResult::kFailed && *err == EINPROGRESS) {
        int waited = WaitForFdOrStop(fd, POLLOUT, -1);
        if (waited == KA_WAIT_STOPPED) {
            result = ConnectResult::kStopped;
        } else if (waited == KA_WAIT_FAILED) {
            *err = errno == EINTR ? EINPROGRESS : errno;
        } else {
            socklen_t len = sizeof(*err);
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, err, &len) != 0) {
                *err = errno;
            }
            result = *err == 0 ? ConnectResult::kConnected : ConnectResult::kFailed;
        }
    }
    if (fcntl(fd, F_SETFL, flags) != 0 && result == ConnectResult::kConnected) {
        *err = errno;
        result = ConnectResult::kFailed;
    }
    return result;
}

void RunVaultClient(KeyagentState *state, int *fd, SSL **ssl, SSL_CTX **ctx)
{
    const TlsSectionConf *conf = &state->clientSection;
    int ret = ClientContext(conf, ctx);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Cert to KeyVault failed, ret = %d.", ret);
        return;
    }
    struct sockaddr_in addr {};
    if ((ret = VaultAddress(conf, &addr)) == 0) {
        *fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (*fd < 0) {
            LogMsg(KA_LOG_ERROR, "Create socket failed when connect to KeyVault.");
            ret = KA_ERR_SOCKET;
        } else if (!SetKeepAlive(*fd, state)) {
            ret = kSocketOption;
        }
    }
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Connect to KeyVault failed, ret = %d.", ret);
        return;
    }
    if (!PublishUnlessStopping(state, fd)) {
        return;
    }
    state->vaultClientCtx = *ctx;
    for (;;) {
        int err = 0;
        ConnectResult connected = ConnectUnlessStopped(*fd, addr, &err);
        if (connected == ConnectResult::kStopped) {
            return;
        }
        if (connected == ConnectResult::kConnected) {
            break;
        }
        LogMsg(KA_LOG_ERROR, "Connect to KeyVault socket failed, errno = %d.", err);
        if (WaitForStopUs(kConnectRetryUs)) {
            return;
        }
    }
    if ((ret = SslConnectToKeyVault(*fd, *ctx, ssl)) != 0) {
        LogMsg(KA_LOG_ERROR, "Ssl connect to KeyVault failed, ret = %d.", ret);
        return;
    }
    LogMsg(KA_LOG_INFO, "Ssl connect to KeyVault successfully.");
    state->vaultClientSsl = *ssl;
    HandToPlugin(state, *ssl, &g_clientBuffers);
}

// Closes the client's connection when its thread ends.
class ClientConnection {
public:
    explicit ClientConnection(KeyagentState *state) : state_(state) {}
    ~ClientConnection()
    {
        CloseConnection(state_, &fd_, &ssl_, &ctx_);
        ERR_clear_error();
    }
    ClientConnection(const ClientConnection &) = delete;
    ClientConnection &operator=(const ClientConnection &) = delete;
    void Run() { RunVaultClient(state_, &fd_, &ssl_, &ctx_); }

private:
    KeyagentState *state_;
    int fd_ = -1;
    SSL *ssl_ = nullptr;
    SSL_CTX *ctx_ = nullptr;
};

void *KeyVaultClientThread(void *argBlock)
{
    auto *block = static_cast<ThreadArgBlock *>(argBlock);
    RegisteredThreadExit onEnd(block);
    ClientConnection connection(static_cast<KeyagentState *>(block->arg));
    connection.Run();
    return nullptr;
}

// One accepted connection on its own thread: handshake, then, in its turn,
// the identity and the plug-in.
struct VaultPeer {
    KeyagentState *state;
    int fd;
};

void *VaultPeerThread(void *arg)
{
    std::unique_ptr<VaultPeer> peer(static_cast<VaultPeer *>(arg));
    KeyagentState *state = peer->state;
    const int fd = peer->fd;
    SSL *ssl = nullptr;
    SSL_CTX *ctx = nullptr;
    bool shaken = false;
    if (FirstByteArrives(fd)) {
        shaken = TlsAccept(&state->clientSection, peer->fd, &ssl, &ctx) == 0;
        if (!shaken) {
            LogMsg(KA_LOG_ERROR, "Failed to init tls server.");
        }
    }
    if (shaken && g_vaultPeers.MarkOpened(fd) && g_vaultPeers.BeginServing(ThreadStopAsked)) {
        if (PublishUnlessStopping(state, &peer->fd)) {
            HandToPlugin(state, ssl, &g_serverBuffers);
        }
        {
            std::lock_guard<std::mutex> lock(g_publishMutex);
            if (state->vaultConnFd == &peer->fd) {
                state->vaultConnFd = nullptr;
            }
        }
        CloseTlsServer(&ssl, &ctx);
        g_vaultPeers.EndServing();
    }
    CloseTlsServer(&ssl, &ctx);
    ERR_clear_error();
    g_vaultPeers.CloseAndRemove(fd);
    return nullptr;
}

// The connection is already counted among the held ones.
void HandOffVaultPeer(KeyagentState *state, int fd)
{
    std::unique_ptr<VaultPeer> peer(new (std::nothrow) VaultPeer{state, fd});
    int err = StartConnectionThread(peer, VaultPeerThread);
    if (err == 0) {
        return;
    }
    LogMsg(KA_LOG_ERROR, "Failed to create KeyVault msg process thread (err=%d)", err);
    g_vaultPeers.CloseAndRemove(fd);
}

void ServeVault(KeyagentState *state, int listenFd)
{
    for (;;) {
        int connFd = -1;
        AcceptResult accepted = AcceptUnlessStopped(listenFd, &connFd);
        if (accepted == AcceptResult::kStopped) {
            return;
        }
        if (accepted == AcceptResult::kFailed) {
            if (!AcceptFailureIsPassing(errno)) {
                return;
            }
            continue;
        }
        AddResult added = TryAddAtCap(g_vaultPeers, connFd, kMaxVaultPeers, "KeyVault");
        if (added == AddResult::kRefused || added == AddResult::kStopped) {
            CloseFdAndReset(&connFd);
            if (added == AddResult::kStopped) {
                return;
            }
            continue;
        }
        HandOffVaultPeer(state, connFd);
    }
}

void *KeyVaultServerThread(void *argBlock)
{
    auto *block = static_cast<ThreadArgBlock *>(argBlock);
    RegisteredThreadExit onEnd(block);
    auto *state = static_cast<KeyagentState *>(block->arg);
    ServiceListenSocket listen(&state->vaultListenFd);
    if (InitSession(state->clientSection.ip, state->clientSection.port, listen.Fd(), false) != 0) {
        LogMsg(KA_LOG_ERROR, "The service of processing KeyVault msg init failed.");
        return nullptr;
    }
    listen.Publish();
    ServeVault(state, *listen.Fd());
    return nullptr;
}

}  // namespace

int StartVaultClient(KeyagentState *state)
{
    return StartServiceThread(state, "KeyVaultProc", KeyVaultClientThread,
                              {"Begin to start KeyVault tee server.", "Calloc failed.", "Create KeyVault service failed",
                               "Start KeyVault server success."});
}

int StartVaultServer(KeyagentState *state)
{
    return StartServiceThread(state, "KeyVaultService", KeyVaultServerThread,
                              {"Begin to start the service of processing KeyVault msg.\n",
                               "Calloc failed for thread status.",
                               "Create the service of processing KeyVault msg thread failed\n",
                               "Start the service of processing KeyVault msg successfully.\n"});
}

void EndVaultConnection(KeyagentState *state)
{
    {
        std::lock_guard<std::mutex> lock(g_publishMutex);
        if (state->vaultConnFd != nullptr && *state->vaultConnFd >= 0) {
            shutdown(*state->vaultConnFd, SHUT_RDWR);
        }
    }
    g_vaultPeers.ShutAll();
}

bool VaultConnectionsEnded()
{
    return g_vaultPeers.WaitAllEnded(kConnectionStopWait);
}

}  // namespace keyagent
