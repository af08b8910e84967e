// What the agent's listening service threads (CFS, vault server) share: a
// listening socket withdrawn from the agent state and closed when the
// thread leaves, and an accept that a stop ends.
#ifndef KEYAGENT_DAEMON_SERVICE_SOCKET_H
#define KEYAGENT_DAEMON_SERVICE_SOCKET_H

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <csignal>

#include "keyagent/ka_log.h"
#include "keyagent/ka_monitor.h"
#include "keyvault/kv_session.h"

namespace keyagent {

class ServiceListenSocket {
public:
    // slot: where the agent state publishes the socket.
    explicit ServiceListenSocket(int **slot) : slot_(slot) {}
    ~ServiceListenSocket()
    {
        *slot_ = nullptr;
        CloseFdAndReset(&fd_);
    }
    ServiceListenSocket(const ServiceListenSocket &) = delete;
    ServiceListenSocket &operator=(const ServiceListenSocket &) = delete;

    int *Fd() { return &fd_; }
    void Publish() { *slot_ = &fd_; }

private:
    int **slot_;
    int fd_ = -1;
};

enum class AcceptResult { kAccepted, kFailed, kStopped };

// Waits for a peer until a stop is asked. The listening socket does not
// block, so a peer that gives up between the wait and the accept cannot
// hold the thread past a stop. kFailed leaves errno set.
inline AcceptResult AcceptUnlessStopped(int listenFd, int *connFd)
{
    int flags = fcntl(listenFd, F_GETFL);
    if (flags < 0 || ((flags & O_NONBLOCK) == 0 && fcntl(listenFd, F_SETFL, flags | O_NONBLOCK) != 0)) {
        return AcceptResult::kFailed;
    }
    int waited = WaitForFdOrStop(listenFd, POLLIN, -1);
    if (waited == KA_WAIT_STOPPED) {
        return AcceptResult::kStopped;
    }
    if (waited != KA_WAIT_READY) {
        return AcceptResult::kFailed;
    }
    return AcceptSession(listenFd, connFd) == 0 ? AcceptResult::kAccepted : AcceptResult::kFailed;
}

// Pause after an accept that failed for want of descriptors or memory, so
// the service waits for some to be freed instead of spinning.
constexpr unsigned long long kAcceptRetryUs = 200 * 1000;

// After a failed accept (errno as AcceptUnlessStopped left it): true when
// the service goes on accepting. A failure for want of descriptors or
// memory, or because the peer gave up, is passing; only a broken listening
// socket ends the service (the thread monitor starts it again), or a stop
// asked during the pause.
inline bool AcceptFailureIsPassing(int err)
{
    if (err == EBADF || err == EINVAL || err == ENOTSOCK || err == EOPNOTSUPP || err == EFAULT) {
        return false;
    }
    if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
        return !WaitForStopUs(kAcceptRetryUs);
    }
    return true;
}

// A new connection's peer must send its first byte within this time, with
// TLS or without. Its thread waits for that byte before it builds anything
// for the peer, so a silent peer costs only a thread and a descriptor, and
// one shut down to make room for another ends at once.
constexpr int kFirstByteWaitMs = 3000;

// True when a byte of the peer waits to be read; false after
// kFirstByteWaitMs of silence, when the connection ended first (the peer
// left, or it was shut down to make room) or when a stop is asked.
inline bool FirstByteArrives(int fd)
{
    int waited = WaitForFdOrStop(fd, POLLIN, kFirstByteWaitMs);
    if (waited == KA_WAIT_TIMEOUT) {
        SecLogMsg(KA_LOG_WARN, "The peer sent nothing within %d seconds, the connection will be closed.",
                  kFirstByteWaitMs / 1000);
    }
    char byte = 0;
    return waited == KA_WAIT_READY && recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
}

// The lines a service start writes.
struct ServiceStartTexts {
    const char *begin;
    const char *noMemory;
    const char *noThread;
    const char *started;
};

// Starts a registered service thread with the agent state as argument;
// writes to a closed peer then fail instead of ending the process.
inline int StartServiceThread(KeyagentState *state, const char *name, KaThreadStart start,
                              const ServiceStartTexts &texts)
{
    LogMsg(KA_LOG_INFO, "%s", texts.begin);
    signal(SIGPIPE, SIG_IGN);
    int ret = StartRegisteredThread(&state->threadList, name, start, state, nullptr);
    if (ret == KA_ERR_ALLOC) {
        LogMsg(KA_LOG_ERROR, "%s", texts.noMemory);
        return KA_ERR_ALLOC;
    }
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "%s", texts.noThread);
        return 1;
    }
    LogMsg(KA_LOG_INFO, "%s", texts.started);
    return 0;
}

}  // namespace keyagent

#endif
