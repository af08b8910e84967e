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
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace keyagent {

// True when the peer of an accepted TCP socket has not sent a byte yet
// (what it sent counts even when nobody read it).
bool PeerSentNothing(int fd);

// What TryAdd did with a new connection.
enum class AddResult {
    kAdded,
    kAddedInPlaceOfOldest,  // the cap was reached: one in its opening was shut down for it
    kRefused,               // every connection held is past its opening: the new one must be closed
};

// At the cap a new connection takes the place of one still in its opening
// (its handshake, or not a byte sent yet), not the other way round: peers
// that connect and stay silent cannot hold every slot and keep out the one
// that talks. The one shut down is the oldest that has sent nothing, else
// the oldest still shaking hands; so a peer reopening what was dropped only
// ever drops its own silent connections while the one shaking hands goes on.
class LiveConnections {
public:
    AddResult TryAdd(int fd, size_t cap)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t held = 0;
        for (const auto &entry : fds_) {
            held += entry.second.dropped ? 0 : 1;
        }
        // Connections shut down but not yet closed by their thread still hold
        // a descriptor each; they are bounded as well.
        if (fds_.size() >= 2 * cap) {
            return AddResult::kRefused;
        }
        AddResult result = AddResult::kAdded;
        if (held >= cap) {
            Entry *victim = OldestInOpening();
            if (victim == nullptr) {
                return AddResult::kRefused;
            }
            shutdown(victim->fd, SHUT_RDWR);
            victim->dropped = true;
            changed_.notify_all();
            result = AddResult::kAddedInPlaceOfOldest;
        }
        fds_[fd] = Entry{fd, ++lastSeq_, false, false};
        return result;
    }
    // The connection's opening is over (handshake done); false when it was
    // shut down meanwhile to make room, and the connection must end.
    bool MarkOpened(int fd)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = fds_.find(fd);
        if (it == fds_.end() || it->second.dropped) {
            return false;
        }
        it->second.opened = true;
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
        for (const auto &entry : fds_) {
            shutdown(entry.first, SHUT_RDWR);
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
    struct Entry {
        int fd;
        uint64_t seq;  // order of acceptance
        bool opened;   // handshake done
        bool dropped;  // shut down to make room, its thread not yet ended
    };

    // Called with mutex_ held, so no descriptor looked at is closed meanwhile.
    Entry *OldestInOpening()
    {
        Entry *silent = nullptr;
        Entry *shaking = nullptr;
        for (auto &item : fds_) {
            Entry &e = item.second;
            if (e.dropped) {
                continue;
            }
            if ((silent == nullptr || e.seq < silent->seq) && PeerSentNothing(e.fd)) {
                silent = &e;
            } else if (!e.opened && (shaking == nullptr || e.seq < shaking->seq)) {
                shaking = &e;
            }
        }
        return silent != nullptr ? silent : shaking;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int, Entry> fds_;  // guarded by mutex_
    uint64_t lastSeq_ = 0;      // guarded by mutex_
    bool serving_ = false;      // guarded by mutex_
};

// Starts `thread` detached over a connection's state, which the thread owns
// once this returns 0. Otherwise the error (ENOMEM when there is no state)
// and the state stays with the caller.
// TryAdd at a service's cap, with the security log's line when the cap
// replaced or refused a connection; `peers` names them ("Crypto_fs",
// "KeyVault"). The caller closes a refused one.
AddResult TryAddAtCap(LiveConnections &live, int fd, size_t cap, const char *peers);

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
