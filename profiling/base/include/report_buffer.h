// A fixed ring of records between any number of reporting threads and the one
// thread that hands them to a driver sample channel. Producers reserve a slot
// by compare-exchange and publish it with a release store of its ready byte;
// they never lock or allocate, and give up after a bounded number of tries
// so a full ring never holds a reporter for long.
#ifndef DEVPROF_REPORT_BUFFER_H
#define DEVPROF_REPORT_BUFFER_H

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "prof_log.h"

namespace analysis::vtvp::common::queue {

inline constexpr char REPORT_RINGBUFFER_NAME[] = "ReportBuffer";
inline constexpr size_t REPORT_BUFFER_CAPACITY = 16384;
inline constexpr size_t REPORT_BUFFER_RETRY_BOUND = 2048;

// Push answers.
inline constexpr uint32_t REPORT_BUFFER_PUSHED = 0;
inline constexpr uint32_t REPORT_BUFFER_NOT_READY = 6;  // before Init or after UnInit
inline constexpr uint32_t REPORT_BUFFER_FULL = 7;       // still full after every try: dropped

// How long a waiting push holds its caller on a full ring, in all: about the
// retry bound's worth of 1 us pauses. The first half of it spins, the rest
// gives the processor away between tries, so a drain thread sharing the core
// gets to run.
inline constexpr std::chrono::microseconds REPORT_BUFFER_FULL_WAIT{2000};

// Waits between the tries of one push on a full ring. A sleep call cannot
// pause for 1 us (the kernel's timer slack makes it 50 us and more), so the
// pauses spin on the processor's pause instruction against the clock.
class FullRingWait {
public:
    // Pauses about 1 us (past the first half of the wait, after giving the
    // processor away); false once the whole wait is spent.
    bool Pause()
    {
        const auto now = Clock::now();
        if (!started_) {
            started_ = true;
            spinUntil_ = now + REPORT_BUFFER_FULL_WAIT / 2;
            deadline_ = now + REPORT_BUFFER_FULL_WAIT;
        }
        if (now >= deadline_) {
            return false;
        }
        if (now >= spinUntil_) {
            (void)sched_yield();
        }
        const auto until = now + std::chrono::microseconds(1);
        while (Clock::now() < until) {
            for (int i = 0; i < SPINS_PER_CLOCK_READ; ++i) {
                CpuRelax();
            }
        }
        return true;
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr int SPINS_PER_CLOCK_READ = 8;

    static void CpuRelax()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
        asm volatile("yield" ::: "memory");
#else
        std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
    }

    bool started_ = false;
    Clock::time_point spinUntil_{};
    Clock::time_point deadline_{};
};

template <typename T>
class ReportBuffer {
public:
    struct ReportDataChunk {
        T record{};
        uint8_t flag = 0;
        std::atomic<uint8_t> ready{0};
    };

    ReportBuffer(const T &defaultRecord, size_t retryBound) : defaultRecord_(defaultRecord), retryBound_(retryBound) {}
    virtual ~ReportBuffer() { UnInit(); }
    ReportBuffer(const ReportBuffer &) = delete;
    ReportBuffer &operator=(const ReportBuffer &) = delete;

    // A capacity that is not a power of two of at least 2 is refused: the
    // slot of an index is taken with a mask.
    void Init(size_t capacity, const std::string &name)
    {
        if (initialised_.load(std::memory_order_acquire)) {
            PROF_LOGW("Repeat init report buffer capacity: %zu, buffer name: %s", capacity, name.c_str());
            return;
        }
        if (capacity < 2 || (capacity & (capacity - 1)) != 0) {
            PROF_LOGE("Report buffer capacity %zu is not a power of two, buffer name: %s", capacity, name.c_str());
            return;
        }
        capacity_ = capacity;
        name_ = name;
        PROF_EVENT("Init report buffer capacity: %zu, buffer name: %s", capacity_, name_.c_str());
        mask_ = capacity_ - 1;
        slots_.reset(new (std::nothrow) ReportDataChunk[capacity_]);
        if (slots_ == nullptr) {
            PROF_LOGE("Failed to init report buffer");
            capacity_ = 0;
            return;
        }
        stopped_.store(false, std::memory_order_release);
        initialised_.store(true, std::memory_order_release);
    }

    // Waits about 1 us between tries while the ring is full, at most
    // REPORT_BUFFER_FULL_WAIT in all.
    uint32_t Push(uint32_t flag, const T &record) { return PushWith(flag, record, true); }
    // The same without waiting.
    uint32_t TryPush(uint32_t flag, const T &record) { return PushWith(flag, record, false); }

    bool TryPop(uint32_t &flag, T &record)
    {
        if (!initialised_.load(std::memory_order_acquire)) {
            return false;
        }
        const uint64_t r = readIndex_.load(std::memory_order_relaxed);
        const uint64_t c = writeCount_.load(std::memory_order_acquire);
        if (((r ^ c) & mask_) == 0) {
            return false;
        }
        ReportDataChunk &slot = slots_[r & mask_];
        if (slot.ready.load(std::memory_order_acquire) != 1) {
            return false;  // reserved, still being written
        }
        record = slot.record;
        flag = slot.flag;
        slot.ready.store(0, std::memory_order_release);
        readIndex_.store(r + 1, std::memory_order_release);
        return true;
    }

    size_t GetUsedSize() const
    {
        return static_cast<size_t>(writeCount_.load(std::memory_order_acquire) -
                                   readIndex_.load(std::memory_order_acquire));
    }

    // Only once no push or pop is in progress: the owner stops its consumer
    // first.
    void UnInit()
    {
        if (!initialised_.load(std::memory_order_acquire)) {
            return;
        }
        initialised_.store(false, std::memory_order_release);
        stopped_.store(true, std::memory_order_release);
        slots_.reset();
        PROF_EVENT("total_size_report [%s] read count: %zu, write count: %zu", name_.c_str(),
                   static_cast<size_t>(readIndex_.load()), static_cast<size_t>(writeCount_.load()));
        readIndex_.store(0);
        writeCount_.store(0);
        reserveIndex_.store(0);
    }

    void Print() const
    {
        if (initialised_.load(std::memory_order_acquire)) {
            PROF_EVENT("print_report_count [%s] read count: %zu, write count: %zu", name_.c_str(),
                       static_cast<size_t>(readIndex_.load()), static_cast<size_t>(writeCount_.load()));
        }
    }

    size_t Capacity() const { return capacity_; }
    const std::string &Name() const { return name_; }

private:
    uint32_t PushWith(uint32_t flag, const T &record, bool pause)
    {
        if (!initialised_.load(std::memory_order_acquire) || stopped_.load(std::memory_order_acquire)) {
            PROF_LOGW("Ring buffer %s is not initialized.", name_.c_str());
            return REPORT_BUFFER_NOT_READY;
        }
        FullRingWait wait;
        for (size_t attempt = 1; attempt < retryBound_; ++attempt) {
            uint64_t w = reserveIndex_.load(std::memory_order_relaxed);
            const uint64_t r = readIndex_.load(std::memory_order_acquire);
            if ((((w + 1) ^ r) & mask_) == 0) {
                if (pause && !wait.Pause()) {
                    break;
                }
                continue;
            }
            if (!reserveIndex_.compare_exchange_weak(w, w + 1, std::memory_order_acq_rel,
                                                     std::memory_order_relaxed)) {
                continue;
            }
            ReportDataChunk &slot = slots_[w & mask_];
            slot.record = record;
            slot.flag = static_cast<uint8_t>(flag & 0xFFu);
            writeCount_.fetch_add(1, std::memory_order_acq_rel);
            slot.ready.store(1, std::memory_order_release);
            return REPORT_BUFFER_PUSHED;
        }
        PROF_LOGW("Cycle overflow, QueueName: %s, QueueCapacity: %u", name_.c_str(),
                  static_cast<unsigned>(capacity_));
        return REPORT_BUFFER_FULL;
    }

    size_t capacity_ = 0;
    T defaultRecord_;
    size_t retryBound_;
    size_t mask_ = 0;
    std::atomic<uint64_t> readIndex_{0};
    std::atomic<uint64_t> writeCount_{0};
    std::atomic<uint64_t> reserveIndex_{0};
    std::atomic<bool> stopped_{false};
    std::atomic<bool> initialised_{false};
    std::string name_ = REPORT_RINGBUFFER_NAME;
    std::unique_ptr<ReportDataChunk[]> slots_;
};

}  // namespace analysis::vtvp::common::queue

#endif
