// A lock-free ring of fixed slots: any number of producers, one consumer.
// A producer reserves a slot by compare-exchange, copies its record in and
// publishes it with a release store of the slot's ready flag; the consumer
// takes slots in order once their flag reads ready (acquire). A full ring
// refuses at once; at most capacity - 1 records are held.
#ifndef DEVPROF_RING_BUFFER_H
#define DEVPROF_RING_BUFFER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "prof_log.h"

namespace analysis::vtvp::common::queue {

template <typename T>
class RingBuffer {
public:
    RingBuffer(const T &defaultRecord, size_t retryBound) : defaultRecord_(defaultRecord), retryBound_(retryBound) {}
    virtual ~RingBuffer() { UnInit(); }
    RingBuffer(const RingBuffer &) = delete;
    RingBuffer &operator=(const RingBuffer &) = delete;

    // `capacity` is a power of two. Not to be called while producers run.
    void Init(size_t capacity, const std::string &name)
    {
        initialised_.store(false, std::memory_order_release);
        capacity_ = capacity;
        name_ = name;
        mask_ = capacity - 1;
        slots_.reset(new Slot[capacity]);
        for (size_t i = 0; i < capacity; ++i) {
            slots_[i].record = defaultRecord_;
            slots_[i].ready.store(0, std::memory_order_relaxed);
        }
        readIndex_.store(0);
        seenReadIndex_.store(0);
        reserveIndex_.store(0);
        stopped_.store(false, std::memory_order_release);
        initialised_.store(true, std::memory_order_release);
        PROF_LOGI("Init ring buffer[%s] size: %zu", name_.c_str(), capacity_);
    }

    void UnInit()
    {
        if (!initialised_.load(std::memory_order_acquire)) {
            return;
        }
        PROF_LOGI("UnInit ring buffer[%s] size: %zu", name_.c_str(), capacity_);
        initialised_.store(false, std::memory_order_release);
        stopped_.store(true, std::memory_order_release);
        slots_.reset();
    }

    bool TryPush(const T &record)
    {
        return TryPushWith([&record](T &slot) { slot = record; });
    }

    // Reserves a slot, lets `fill` write the record straight into it and
    // publishes it: a producer that builds its record in place copies it
    // once, and only the bytes it fills.
    template <typename Fill>
    bool TryPushWith(Fill &&fill)
    {
        for (size_t attempt = 0;;) {
            if (!initialised_.load(std::memory_order_acquire) || stopped_.load(std::memory_order_acquire)) {
                PROF_LOGI("Ring buffer is not initialized.");
                return false;
            }
            if (++attempt >= retryBound_) {
                PROF_LOGW("QueueName: %s, QueueCapacity:%lu, QueueSize:%lu", name_.c_str(),
                          static_cast<unsigned long>(capacity_), static_cast<unsigned long>(GetUsedSize()));
                return false;
            }
            // The read index first: a stale one only makes the ring look
            // fuller. Full is measured by distance, not by slot position, so
            // a producer that read an old index can not reserve past it.
            //
            // Producers first try the read index some producer saw last: the
            // consumer rewrites the real one on every record, and reading it
            // each time would cost every push a cache miss. Only a ring that
            // looks full by the seen index makes a producer read (and
            // publish) the real one.
            uint64_t r = seenReadIndex_.load(std::memory_order_acquire);
            uint64_t w = reserveIndex_.load(std::memory_order_acquire);
            if (w - r >= mask_) {
                r = readIndex_.load(std::memory_order_acquire);
                seenReadIndex_.store(r, std::memory_order_release);
                w = reserveIndex_.load(std::memory_order_acquire);
            }
            if (w - r >= mask_) {
                PROF_LOGW("IsFull, QueueName:%s, QueueCapacity:%lu, Read:%lu, Write:%lld, Used:%lu", name_.c_str(),
                          static_cast<unsigned long>(capacity_), static_cast<unsigned long>(r),
                          static_cast<long long>(w), static_cast<unsigned long>(GetUsedSize()));
                return false;
            }
            if (!reserveIndex_.compare_exchange_strong(w, w + 1, std::memory_order_acq_rel)) {
                continue;  // another producer took that slot
            }
            Slot &slot = slots_[w & mask_];
            fill(slot.record);
            slot.ready.store(1, std::memory_order_release);
            return true;
        }
    }

    // The consumer's side: one thread only.
    bool TryPop(T &record)
    {
        return TryPopWith([&record](const T &slot) { record = slot; });
    }

    // Hands the oldest record to `take` where it lies and frees its slot
    // afterwards; the consumer copies only what it keeps.
    template <typename Take>
    bool TryPopWith(Take &&take)
    {
        return PopReady([&take](const T &slot) {
            take(slot);
            return false;
        }) == 1;
    }

    // Hands over, oldest first, the run of published records that starts at
    // the read position: `take` sees each where it lies and answers whether
    // it wants the next one. The run ends at the first slot not yet
    // published (empty, or reserved and still being written). Freed slots
    // are handed back to the producers every kReleaseStep records rather
    // than one by one, so a long run costs few writes of the shared read
    // index and producers still see room long before the run ends.
    // Answers how many records were taken.
    template <typename Take>
    size_t PopReady(Take &&take)
    {
        if (!initialised_.load(std::memory_order_acquire)) {
            return 0;
        }
        const uint64_t first = readIndex_.load(std::memory_order_relaxed);
        uint64_t r = first;
        for (bool more = true; more;) {
            Slot &slot = slots_[r & mask_];
            // The slot's ready flag alone says whether the next record is
            // there: producers share no counter beyond the reservation index.
            if (slot.ready.load(std::memory_order_acquire) != 1) {
                break;
            }
            more = take(static_cast<const T &>(slot.record));
            slot.ready.store(0, std::memory_order_relaxed);
            ++r;
            if (((r - first) % kReleaseStep) == 0) {
                readIndex_.store(r, std::memory_order_release);
            }
        }
        if (r != first) {
            readIndex_.store(r, std::memory_order_release);
        }
        return static_cast<size_t>(r - first);
    }

    // The consumer's view of the next slot: true when a producer has
    // reserved it but not yet published it. Such a slot holds back every
    // record behind it, so the consumer waits for it briefly rather than
    // treating the ring as empty.
    bool NextIsBeingWritten() const
    {
        if (!initialised_.load(std::memory_order_acquire)) {
            return false;
        }
        const uint64_t r = readIndex_.load(std::memory_order_relaxed);
        if (reserveIndex_.load(std::memory_order_acquire) == r) {
            return false;
        }
        return slots_[r & mask_].ready.load(std::memory_order_acquire) != 1;
    }

    // The consumer's view of the next slot: true once its record is
    // published. Reads the slot's flag and nothing producers write to
    // reserve.
    bool NextIsPublished() const
    {
        if (!initialised_.load(std::memory_order_acquire)) {
            return false;
        }
        const uint64_t r = readIndex_.load(std::memory_order_relaxed);
        return slots_[r & mask_].ready.load(std::memory_order_acquire) == 1;
    }

    size_t GetUsedSize() const
    {
        // The read index first: it never passes the reservation index. A
        // reserved slot still being written counts as used.
        const uint64_t r = readIndex_.load(std::memory_order_acquire);
        const uint64_t w = reserveIndex_.load(std::memory_order_acquire);
        return static_cast<size_t>(w - r);
    }

    size_t GetCapacity() const { return capacity_; }
    bool IsInitialised() const { return initialised_.load(std::memory_order_acquire); }

private:
    static constexpr uint64_t kReleaseStep = 64;

    size_t capacity_ = 0;
    T defaultRecord_;
    size_t retryBound_;
    size_t mask_ = 0;
    // Each index on a cache line of its own: producers and the consumer
    // write different ones, and sharing a line would make every push wait
    // for the consumer's line and the other way round.
    alignas(64) std::atomic<uint64_t> readIndex_{0};
    alignas(64) std::atomic<uint64_t> reserveIndex_{0};
    alignas(64) std::atomic<bool> stopped_{false};
    std::atomic<bool> initialised_{false};
    std::string name_ = "RingBuffer";
    // The last read index a producer fetched; see TryPushWith.
    alignas(64) std::atomic<uint64_t> seenReadIndex_{0};
    // A slot's ready flag shares the cache line its record starts on, so
    // publishing and taking a record touches no line of other slots.
    struct alignas(64) Slot {
        std::atomic<uint64_t> ready{0};
        T record;
    };
    std::unique_ptr<Slot[]> slots_;
};

}  // namespace analysis::vtvp::common::queue

#endif
