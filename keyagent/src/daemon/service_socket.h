// What the agent's listening service threads (CFS, vault server) share: a
// listening socket withdrawn from the agent state and closed when the
// thread leaves, returned or cancelled, and an accept that is the thread's
// only cancellation point besides its waits.
#ifndef KEYAGENT_DAEMON_SERVICE_SOCKET_H
#define KEYAGENT_DAEMON_SERVICE_SOCKET_H

#include <pthread.h>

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

inline int AcceptCancellable(int listenFd, int *connFd)
{
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    int ret = AcceptSession(listenFd, connFd);
    int err = errno;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    errno = err;
    return ret;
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
