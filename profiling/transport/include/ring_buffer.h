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
        slots_.reset(new T[capacity]);
        ready_.reset(new std::atomic<uint64_t>[capacity]);
        for (size_t i = 0; i < capacity; ++i) {
            slots_[i] = defaultRecord_;
            ready_[i].store(0, std::memory_order_relaxed);
        }
        readIndex_.store(0);
        writeCount_.store(0);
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
        ready_.reset();
    }

    bool TryPush(const T &record)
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
            const uint64_t r = readIndex_.load(std::memory_order_acquire);
            uint64_t w = reserveIndex_.load(std::memory_order_acquire);
            if (w - r >= mask_) {
                PROF_LOGW("IsFull, QueueName:%s, QueueCapacity:%lu, Read:%lu, Write:%lld, Used:%lu", name_.c_str(),
                          static_cast<unsigned long>(capacity_), static_cast<unsigned long>(r),
                          static_cast<long long>(w), static_cast<unsigned long>(GetUsedSize()));
                return false;
            }
            if (!reserveIndex_.compare_exchange_strong(w, w + 1, std::memory_order_acq_rel)) {
                continue;  // another producer took that slot
            }
            slots_[w & mask_] = record;
            writeCount_.fetch_add(1, std::memory_order_acq_rel);
            ready_[w & mask_].store(1, std::memory_order_release);
            return true;
        }
    }

    // The consumer's side: one thread only.
    bool TryPop(T &record)
    {
        if (!initialised_.load(std::memory_order_acquire)) {
            return false;
        }
        const uint64_t r = readIndex_.load(std::memory_order_relaxed);
        const uint64_t c = writeCount_.load(std::memory_order_acquire);
        if (r == c) {
            return false;
        }
        if (ready_[r & mask_].load(std::memory_order_acquire) != 1) {
            return false;  // reserved, still being written
        }
        record = slots_[r & mask_];
        ready_[r & mask_].store(0, std::memory_order_relaxed);
        readIndex_.store(r + 1, std::memory_order_release);
        return true;
    }

    size_t GetUsedSize() const
    {
        // The read index first: it never passes the write count.
        const uint64_t r = readIndex_.load(std::memory_order_acquire);
        const uint64_t c = writeCount_.load(std::memory_order_acquire);
        return static_cast<size_t>(c - r);
    }

    size_t GetCapacity() const { return capacity_; }
    bool IsInitialised() const { return initialised_.load(std::memory_order_acquire); }

private:
    size_t capacity_ = 0;
    T defaultRecord_;
    size_t retryBound_;
    size_t mask_ = 0;
    // Each index on a cache line of its own: producers and the consumer
    // write different ones, and sharing a line would make every push wait
    // for the consumer's line and the other way round.
    alignas(64) std::atomic<uint64_t> readIndex_{0};
    alignas(64) std::atomic<uint64_t> writeCount_{0};
    alignas(64) std::atomic<uint64_t> reserveIndex_{0};
    alignas(64) std::atomic<bool> stopped_{false};
    std::atomic<bool> initialised_{false};
    std::string name_ = "RingBuffer";
    std::unique_ptr<T[]> slots_;
    std::unique_ptr<std::atomic<uint64_t>[]> ready_;
};

}  // namespace analysis::vtvp::common::queue

#endif
