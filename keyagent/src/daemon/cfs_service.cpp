// The CFS service: accepts the crypto file system's connections at a
// bounded rate and up to a bounded number at a time, and hands each one to
// its own thread, which wraps it in TLS when configured and runs the
// scenario plug-in's ProcCfsMsg on it. The accepting thread itself never
// waits on a peer.
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>

#include "daemon.h"
#include "live_connections.h"
#include "keyagent/ka_log.h"
#include "keyagent/ka_monitor.h"
#include "keyvault/kv_session.h"
#include "keyvault/kv_tls.h"
#include "service_socket.h"

namespace keyagent {
namespace {

constexpr const char *kLoopbackOnly = "127.0.0.1";
constexpr auto kConnectionStopWait = std::chrono::seconds(5);
// Peers served at once; each holds a thread and a descriptor, so a local
// peer opening connections it never uses cannot exhaust either. At the cap
// a new one takes the place of the oldest one silent for a while, or waits
// for a place (live_connections.h).
constexpr size_t kMaxCfsConnections = 64;
// A peer must send within this time, with TLS or without.
constexpr int kRecvTimeoutSec = 3;

// One accepted connection on its way to its thread. Owned by the thread
// once it runs, so nothing is shared between the two threads.
struct CfsConnection {
    KeyagentState *state;
    int fd;
    uint8_t useTls;
    SSL *ssl;
    SSL_CTX *ctx;
};

// The connections being served. Never destroyed: a connection thread may
// still be ending when the process exits.
LiveConnections &g_live = *new LiveConnections;

bool SetRecvTimeout(int fd)
{
    struct timeval tv {};
    tv.tv_sec = kRecvTimeoutSec;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0) {
        SecLogMsg(KA_LOG_ERROR, "Failed to set the timeout interval for receiving messages, errno = %d.", errno);
        return false;
    }
    return true;
}

// The handshake runs here, not on the accepting thread, so a slow or
// silent peer holds only its own connection (and for a bounded time).
bool OpenConnection(CfsConnection *c)
{
    if (!FirstByteArrives(c->fd)) {
        return false;
    }
    if (c->useTls != 1) {
        return SetRecvTimeout(c->fd);
    }
    if (TlsAccept(&c->state->cfsSection, c->fd, &c->ssl, &c->ctx) != 0) {
        LogMsg(KA_LOG_ERROR, "Failed to init tls server.");
        return false;
    }
    return true;
}

void *ProcessCfsConnection(void *arg)
{
    std::unique_ptr<CfsConnection> c(static_cast<CfsConnection *>(arg));
    int fd = c->fd;
    if (OpenConnection(c.get()) && g_live.MarkOpened(fd)) {
        PeerConn conn{&c->fd, c->useTls, c->ssl, c->ctx};
        ProcCfsMsgFn proc = c->state->procCfsMsg;
        uint32_t ret = proc == nullptr ? static_cast<uint32_t>(KA_ERR_PARAM) : proc(c->state, &conn);
        if (ret != 0) {
            LogMsg(KA_LOG_ERROR, "Process cfs message failed, result: %d.", static_cast<int>(ret));
        }
    }
    CloseTlsServer(&c->ssl, &c->ctx);
    g_live.CloseAndRemove(fd);
    return nullptr;
}

// The connection is already counted among the live ones.
void HandOff(KeyagentState *state, int fd)
{
    std::unique_ptr<CfsConnection> c(new (std::nothrow)
                                         CfsConnection{state, fd, state->cfsSection.tlsConnection, nullptr, nullptr});
    int err = StartConnectionThread(c, ProcessCfsConnection);
    if (err == 0) {
        return;
    }
    LogMsg(KA_LOG_ERROR, "Failed to create cfs msg process thread (err=%d)", err);
    g_live.CloseAndRemove(fd);
}

void ServeCfs(KeyagentState *state, int listenFd)
{
    int64_t capacity = state->acceptCfsFrequency;
    int64_t tokens = capacity;
    int64_t intervalMs = 1000 / capacity;
    int64_t lastMs = 0;
    keyvault::TokenClockNow(&lastMs);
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
        if (IsClientTokenReserved(&lastMs, intervalMs, &tokens, capacity)) {
            SecLogMsg(KA_LOG_WARN, "Crypto_fs request too frequently and will be closed.");
            CloseFdAndReset(&connFd);
            if (WaitForStopUs(static_cast<unsigned long long>(intervalMs) * 1000)) {
                return;
            }
            continue;
        }
        tokens -= 1;
        AddResult added = TryAddAtCap(g_live, connFd, kMaxCfsConnections, "Crypto_fs");
        if (added == AddResult::kStopped) {
            CloseFdAndReset(&connFd);
            return;
        }
        if (added == AddResult::kRefused) {
            CloseFdAndReset(&connFd);
            if (WaitForStopUs(static_cast<unsigned long long>(intervalMs) * 1000)) {
                return;
            }
            continue;
        }
        HandOff(state, connFd);
    }
}

void *CfsServiceThread(void *argBlock)
{
    auto *block = static_cast<ThreadArgBlock *>(argBlock);
    RegisteredThreadExit onEnd(block);
    auto *state = static_cast<KeyagentState *>(block->arg);
    ServiceListenSocket listen(&state->cfsListenFd);
    // Without TLS the peer is neither authenticated nor its traffic
    // protected, so such a service is offered on the loopback address only.
    if (state->cfsSection.tlsConnection != 1 && strcmp(state->cfsSection.ip, kLoopbackOnly) != 0) {
        LogMsg(KA_LOG_ERROR, "TLSConnection is off, the service of processing cfs msg listens on %s only.",
               kLoopbackOnly);
        LogMsg(KA_LOG_ERROR, "The service of processing cfs msg init failed.");
        return nullptr;
    }
    if (InitSession(state->cfsSection.ip, state->cfsSection.port, listen.Fd(), true) != 0) {
        LogMsg(KA_LOG_ERROR, "The service of processing cfs msg init failed.");
        return nullptr;
    }
    listen.Publish();
    ServeCfs(state, *listen.Fd());
    return nullptr;
}

}  // namespace

int StartCfsService(KeyagentState *state)
{
    return StartServiceThread(state, "CfsService", CfsServiceThread,
                              {"Begin to start the service of processing cfs msg.\n", "Calloc failed for thread status.",
                               "Create the service of processing cfs msg thread failed\n",
                               "Start the service of processing cfs msg successfully.\n"});
}

bool EndCfsConnections()
{
    g_live.ShutAll();
    return g_live.WaitAllEnded(kConnectionStopWait);
}

}  // namespace keyagent
