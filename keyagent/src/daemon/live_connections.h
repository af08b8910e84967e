// The accepted connections a service holds, so a stop can end them before
// the plug-in is unloaded. One mutex orders a shutdown against the close of
// a socket, so a stop never shuts down a reused descriptor number.
#pragma once

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>

namespace keyagent {

class LiveConnections {
public:
    // False when `cap` connections are already held.
    bool TryAdd(int fd, size_t cap)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (fds_.size() >= cap) {
            return false;
        }
        fds_.insert(fd);
        return true;
    }
    // Notified under the lock: once a stop has seen the set empty, no
    // connection thread touches this object again.
    void CloseAndRemove(int fd)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fds_.erase(fd);
        close(fd);
        changed_.notify_all();
    }
    // Waits until no other connection is served; false once `stopping`
    // answers true (checked whenever the set changes or ShutAll runs).
    template <class Stopping>
    bool BeginServing(Stopping stopping)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !serving_ || stopping(); });
        if (stopping()) {
            return false;
        }
        serving_ = true;
        return true;
    }
    void EndServing()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        serving_ = false;
        changed_.notify_all();
    }
    // Ends every connection held (and the waits for a turn) without waiting.
    void ShutAll()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : fds_) {
            shutdown(fd, SHUT_RDWR);
        }
        changed_.notify_all();
    }
    // True when every connection was closed within `bound`.
    bool WaitAllEnded(std::chrono::milliseconds bound)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, bound, [this] { return fds_.empty(); });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<int> fds_;     // guarded by mutex_
    bool serving_ = false;  // guarded by mutex_
};

// Starts `thread` detached over a connection's state, which the thread owns
// once this returns 0. Otherwise the error (ENOMEM when there is no state)
// and the state stays with the caller.
template <class T>
int StartConnectionThread(std::unique_ptr<T> &state, void *(*thread)(void *))
{
    if (state == nullptr) {
        return ENOMEM;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid{};
    int err = pthread_create(&tid, &attr, thread, state.get());
    pthread_attr_destroy(&attr);
    if (err == 0) {
        (void)state.release();  // the connection thread owns it now
    }
    return err;
}

}  // namespace keyagent
