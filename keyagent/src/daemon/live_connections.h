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
    kAddedInPlaceOfOldest,  // the cap was reached: a silent one was shut down for it
    kRefused,               // every connection held is past its opening: the new one must be closed
    kStopped,               // a stop was asked while it waited for a place: the new one must be closed
};

// How long a connection may hold its place without sending a byte before,
// at the cap, it counts as silent and a new one may take its place. A peer
// that talks sends its first byte right after its connect, well within this
// on a loaded machine too; the longer first-byte wait of a connection
// (kFirstByteWaitMs) still holds whenever a place is free.
constexpr std::chrono::milliseconds kSilentAfter{1000};
// How often a wait for a place looks whether a stop was asked.
constexpr std::chrono::milliseconds kStopLookInterval{50};

// At the cap a new connection takes the place of one whose peer has sent
// nothing for kSilentAfter (the oldest such), not the other way round: peers
// that connect and stay silent cannot hold every place and keep out the one
// that talks. A connection younger than that, or whose peer sent something
// and is shaking hands, keeps its place, so a peer slow to send its first
// byte, or slow in its handshake, never loses its turn to silent ones that
// reopen whatever is dropped. While no place can be had the new connection
// waits for one (and the peers after it in the listening socket's queue, in
// their order); it is refused only when every connection held is past its
// opening, as those may be held for as long as they are served.
class LiveConnections {
public:
    using Clock = std::chrono::steady_clock;

    // Waits for a place for fd (at most until the younger silent connections
    // count as silent or those in their handshake end, which their own
    // deadlines bound); `stopping` is asked whenever the set changes and
    // every kStopLookInterval.
    template <class Stopping>
    AddResult TryAdd(int fd, size_t cap, Stopping stopping)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (stopping()) {
                return AddResult::kStopped;
            }
            const Clock::time_point now = Clock::now();
            Clock::time_point wake = now + kStopLookInterval;
            size_t held = 0;
            bool inOpening = false;
            for (const auto &entry : fds_) {
                held += entry.second.dropped ? 0 : 1;
                inOpening = inOpening || (!entry.second.dropped && !entry.second.opened);
            }
            // Connections shut down but not yet closed by their thread still
            // hold a descriptor each; they are bounded as well, and end soon.
            if (fds_.size() < 2 * cap) {
                if (held < cap) {
                    Add(fd, now);
                    return AddResult::kAdded;
                }
                if (!inOpening) {
                    return AddResult::kRefused;
                }
                Entry *victim = OldestSilent(now, &wake);
                if (victim != nullptr) {
                    shutdown(victim->fd, SHUT_RDWR);
                    victim->dropped = true;
                    changed_.notify_all();
                    Add(fd, now);
                    return AddResult::kAddedInPlaceOfOldest;
                }
            }
            changed_.wait_until(lock, wake);
        }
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
        changed_.notify_all();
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
        uint64_t seq;               // order of acceptance
        Clock::time_point held;     // when it took its place
        bool opened;                // handshake done
        bool dropped;               // shut down to make room, its thread not yet ended
    };

    void Add(int fd, Clock::time_point now) { fds_[fd] = Entry{fd, ++lastSeq_, now, false, false}; }

    // The oldest connection whose peer has sent nothing for kSilentAfter;
    // otherwise null, with `wake` brought forward to when the next one that
    // has sent nothing yet would count as silent. Called with mutex_ held, so
    // no descriptor looked at is closed meanwhile.
    Entry *OldestSilent(Clock::time_point now, Clock::time_point *wake)
    {
        Entry *silent = nullptr;
        for (auto &item : fds_) {
            Entry &e = item.second;
            if (e.dropped || e.opened || (silent != nullptr && e.seq > silent->seq) || !PeerSentNothing(e.fd)) {
                continue;
            }
            if (now - e.held >= kSilentAfter) {
                silent = &e;
            } else if (e.held + kSilentAfter < *wake) {
                *wake = e.held + kSilentAfter;
            }
        }
        return silent;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int, Entry> fds_;  // guarded by mutex_
    uint64_t lastSeq_ = 0;      // guarded by mutex_
    bool serving_ = false;      // guarded by mutex_
};

// TryAdd at a service's cap until the agent's stop, with the security log's
// line when the cap replaced or refused a connection; `peers` names them
// ("Crypto_fs", "KeyVault"). The caller closes a refused or stopped one.
AddResult TryAddAtCap(LiveConnections &live, int fd, size_t cap, const char *peers);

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
