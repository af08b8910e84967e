// A lock-free ring of fixed slots: any number of producers, one consumer.
// A producer reserves a position by compare-exchange of the reservation
// index, copies its record into the slot block that position's cell points
// to and publishes it with a release store of the block's ready word; the
// consumer takes records in position order once their word reads published
// (acquire). A full ring refuses at once; at most capacity - 1 positions are
// in use.
//
// A producer taken off its processor between reserving and publishing must
// not hold up everybody else: its block is the only one it touches. The
// consumer, after waiting a while at such a position, sets the block aside
// and puts a spare block in its cell, so the position is passed and the
// cell is free for the next lap. A block set aside is taken as soon as its
// record is published. Each producer has at most one record in flight, so
// everything taken past a stalled position belongs to other producers, and
// each producer's records still come out in its order.
//
// Half full is where producers change their ways. Below it, a producer that
// reserved position w asks for the lines of the block kPrefetchAhead
// positions on, for writing: the consumer's core read them a lap ago, and
// taking them over is otherwise paid at the locked reservation of the next
// record, one record at a time. At or above it (by the real read index) the
// consumer is not keeping up, most often because it waits for a processor
// the producers keep busy: a producer then gives its processor away once
// after publishing. Nothing is retried, and a push into a full ring is
// still refused at once.
#ifndef DEVPROF_RING_BUFFER_H
#define DEVPROF_RING_BUFFER_H

#include <sched.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "prof_log.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace analysis::vtvp::common::queue {

template <typename T>
class RingBuffer {
public:
    // Where a test may hold a producer: just after it reserved its position,
    // and after it filled its block but before publishing it.
    enum class PushStep { kReserved, kFilled };
    using PushHook = void (*)(PushStep step, uint64_t position);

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
        halfFull_ = capacity / 2;
        prefetchBelow_ = CanPrefetchForWrite() ? halfFull_ : 0;
        blocks_.reset(new Block[capacity + kSpareBlocks]);
        cells_.reset(new std::atomic<Block *>[capacity]);
        for (size_t i = 0; i < capacity + kSpareBlocks; ++i) {
            blocks_[i].record = defaultRecord_;
            blocks_[i].ready.store(kNothingPublished, std::memory_order_relaxed);
        }
        for (size_t i = 0; i < capacity; ++i) {
            cells_[i].store(&blocks_[i], std::memory_order_relaxed);
        }
        spareCount_ = 0;
        for (size_t i = 0; i < kSpareBlocks; ++i) {
            spares_[spareCount_++] = &blocks_[capacity + i];
        }
        asideCount_ = 0;
        asideShown_.store(0, std::memory_order_relaxed);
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
        cells_.reset();
        blocks_.reset();
        spareCount_ = 0;
        asideCount_ = 0;
        asideShown_.store(0, std::memory_order_relaxed);
    }

    // For tests only: called by every producer at the steps of PushStep.
    void SetPushHook(PushHook hook) { pushHook_.store(hook, std::memory_order_release); }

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
            // consumer rewrites the real one often, and reading it each time
            // would cost every push a cache miss. Only a ring that looks full
            // by the seen index makes a producer read (and publish) the real
            // one.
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
            // The block is looked up before the reservation: the cell of
            // position w was last changed before the consumer passed the
            // previous lap (which the read index above showed), and changes
            // next only once w is reserved. So the block read here is the
            // one the consumer takes position w from, or sets aside.
            Block *block = cells_[w & mask_].load(std::memory_order_acquire);
            if (!reserveIndex_.compare_exchange_strong(w, w + 1, std::memory_order_acq_rel)) {
                continue;  // another producer took that position
            }
            if (w - r < prefetchBelow_) {
                // Only a hint: a cell changed meanwhile costs a wasted fetch.
                PrefetchForWrite(cells_[(w + kPrefetchAhead) & mask_].load(std::memory_order_relaxed));
            }
            PushHook hook = pushHook_.load(std::memory_order_relaxed);
            if (hook != nullptr) {
                hook(PushStep::kReserved, w);
            }
            fill(block->record);
            if (hook != nullptr) {
                hook(PushStep::kFilled, w);
            }
            block->ready.store(Published(w), std::memory_order_release);
            if (w - r >= halfFull_) {
                YieldIfBehind(w + 1);
            }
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

    // Hands over the published records, oldest position first: those set
    // aside earlier whose producers have published since, then the run that
    // starts at the read position. `take` sees each where it lies and
    // answers whether it wants the next one. The run ends at the first
    // position not yet published (empty, or reserved and still being
    // written). Freed positions are handed back to the producers every
    // kReleaseStep records rather than one by one, so a long run costs few
    // writes of the shared read index and producers still see room long
    // before the run ends. Answers how many records were taken.
    template <typename Take>
    size_t PopReady(Take &&take)
    {
        if (!initialised_.load(std::memory_order_acquire)) {
            return 0;
        }
        size_t taken = 0;
        bool more = true;
        if (asideCount_ != 0) {
            taken += TakeSetAside(take, more);
        }
        const uint64_t first = readIndex_.load(std::memory_order_relaxed);
        uint64_t r = first;
        while (more) {
            Block *block = cells_[r & mask_].load(std::memory_order_relaxed);
            if (block->ready.load(std::memory_order_acquire) != Published(r)) {
                break;
            }
            // A record set aside earlier by this record's producer was
            // published before this one: it goes first.
            if (asideCount_ != 0) {
                taken += TakeSetAside(take, more);
                if (!more) {
                    break;
                }
            }
            more = take(static_cast<const T &>(block->record));
            ++r;
            if (((r - first) % kReleaseStep) == 0) {
                readIndex_.store(r, std::memory_order_release);
            }
        }
        if (r != first) {
            readIndex_.store(r, std::memory_order_release);
        }
        return taken + static_cast<size_t>(r - first);
    }

    // The consumer's view of the next position: true when a producer has
    // reserved it but not yet published it. Such a position holds back every
    // record behind it, so the consumer waits for it briefly rather than
    // treating the ring as empty, and then passes it (PassNext).
    bool NextIsBeingWritten() const
    {
        if (!initialised_.load(std::memory_order_acquire)) {
            return false;
        }
        const uint64_t r = readIndex_.load(std::memory_order_relaxed);
        if (reserveIndex_.load(std::memory_order_acquire) == r) {
            return false;
        }
        return cells_[r & mask_].load(std::memory_order_relaxed)->ready.load(std::memory_order_acquire) !=
               Published(r);
    }

    // The consumer's view: true once the next position's record, or one set
    // aside, is published.
    bool NextIsPublished() const
    {
        if (!initialised_.load(std::memory_order_acquire)) {
            return false;
        }
        const uint64_t r = readIndex_.load(std::memory_order_relaxed);
        if (cells_[r & mask_].load(std::memory_order_relaxed)->ready.load(std::memory_order_acquire) ==
            Published(r)) {
            return true;
        }
        for (size_t i = 0; i < asideCount_; ++i) {
            if (aside_[i].block->ready.load(std::memory_order_acquire) == Published(aside_[i].position)) {
                return true;
            }
        }
        return false;
    }

    // Records set aside and not yet taken (consumer's view).
    size_t SetAsideCount() const { return asideCount_; }

    // The consumer passes the next position, reserved but not published:
    // its block is set aside, its cell gets a spare block. Answers false
    // when there is nothing to pass (not reserved, or published meanwhile)
    // or no spare block is left (then the consumer can only wait).
    bool PassNext()
    {
        if (!NextIsBeingWritten() || spareCount_ == 0) {
            return false;
        }
        const uint64_t r = readIndex_.load(std::memory_order_relaxed);
        std::atomic<Block *> &cell = cells_[r & mask_];
        Block *block = cell.load(std::memory_order_relaxed);
        // A spare's ready word names a position long passed, never r + capacity.
        cell.store(spares_[--spareCount_], std::memory_order_release);
        aside_[asideCount_++] = Aside{block, r};
        asideShown_.store(asideCount_, std::memory_order_release);
        readIndex_.store(r + 1, std::memory_order_release);
        return true;
    }

    size_t GetUsedSize() const
    {
        // The read index first: it never passes the reservation index. A
        // reserved slot still being written counts as used, and so does a
        // record set aside.
        const uint64_t r = readIndex_.load(std::memory_order_acquire);
        const uint64_t w = reserveIndex_.load(std::memory_order_acquire);
        return static_cast<size_t>(w - r) + asideShown_.load(std::memory_order_acquire);
    }

    size_t GetCapacity() const { return capacity_; }
    bool IsInitialised() const { return initialised_.load(std::memory_order_acquire); }

private:
    static constexpr uint64_t kReleaseStep = 64;
    // How far ahead a producer fetches, and how many lines of that block:
    // the ready word, the header and the first bytes of a record.
    static constexpr uint64_t kPrefetchAhead = 16;
    static constexpr int kPrefetchLines = 3;

    static bool CanPrefetchForWrite()
    {
#if defined(__x86_64__)
        unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
        return __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) != 0 && (ecx & (1u << 8)) != 0;
#elif defined(__aarch64__)
        return true;
#else
        return false;
#endif
    }

    static void PrefetchForWrite(const void *block)
    {
        const char *line = static_cast<const char *>(block);
        for (int i = 0; i < kPrefetchLines; ++i, line += 64) {
#if defined(__x86_64__)
            asm volatile("prefetchw %0" ::"m"(*line));
#else
            __builtin_prefetch(line, 1, 3);
#endif
        }
    }

    // The read index a producer saw may be old; only the real one decides.
    void YieldIfBehind(uint64_t written)
    {
        const uint64_t r = readIndex_.load(std::memory_order_acquire);
        seenReadIndex_.store(r, std::memory_order_release);
        if (written - r >= halfFull_) {
            sched_yield();
        }
    }

    // Blocks beyond the capacity, to stand in for blocks set aside: more
    // than the producers that can be stalled at once in any real process;
    // when they run out the consumer waits as it would without them.
    static constexpr size_t kSpareBlocks = 64;

    // A block's ready word: one past the position whose record it last
    // published. It names the position, so a block needs no reset between
    // laps and a set-aside block can not be mistaken for a later lap's.
    static constexpr uint64_t kNothingPublished = 0;
    static constexpr uint64_t Published(uint64_t position) { return position + 1; }

    // Takes the set-aside records that are published, oldest position
    // first. Their states are read newest first: a producer publishes in
    // its own order, so once a later record of it reads published, its
    // earlier ones read published too and none is overtaken.
    template <typename Take>
    size_t TakeSetAside(Take &take, bool &more)
    {
        bool ready[kSpareBlocks];
        for (size_t i = asideCount_; i-- > 0;) {
            ready[i] = aside_[i].block->ready.load(std::memory_order_acquire) == Published(aside_[i].position);
        }
        size_t taken = 0;
        size_t kept = 0;
        for (size_t i = 0; i < asideCount_; ++i) {
            if (ready[i] && more) {
                more = take(static_cast<const T &>(aside_[i].block->record));
                spares_[spareCount_++] = aside_[i].block;
                ++taken;
            } else {
                aside_[kept++] = aside_[i];
            }
        }
        asideCount_ = kept;
        asideShown_.store(kept, std::memory_order_release);
        return taken;
    }

    struct alignas(64) Block {
        std::atomic<uint64_t> ready{kNothingPublished};
        T record;
    };
    struct Aside {
        Block *block = nullptr;
        uint64_t position = 0;
    };

    size_t capacity_ = 0;
    T defaultRecord_;
    size_t retryBound_;
    size_t mask_ = 0;
    uint64_t halfFull_ = ~0ull;  // see the head of this file
    uint64_t prefetchBelow_ = 0;
    // Each index on a cache line of its own: producers and the consumer
    // write different ones, and sharing a line would make every push wait
    // for the consumer's line and the other way round.
    alignas(64) std::atomic<uint64_t> readIndex_{0};
    alignas(64) std::atomic<uint64_t> reserveIndex_{0};
    alignas(64) std::atomic<bool> stopped_{false};
    std::atomic<bool> initialised_{false};
    std::atomic<PushHook> pushHook_{nullptr};
    std::string name_ = "RingBuffer";
    // The last read index a producer fetched; see TryPushWith.
    alignas(64) std::atomic<uint64_t> seenReadIndex_{0};
    // The consumer's own: spare blocks and the blocks set aside, in
    // position order; the count of the latter is shown to GetUsedSize.
    alignas(64) size_t spareCount_ = 0;
    size_t asideCount_ = 0;
    Block *spares_[kSpareBlocks] = {};
    Aside aside_[kSpareBlocks] = {};
    std::atomic<size_t> asideShown_{0};
    // Blocks are cache-line aligned, so publishing and taking a record
    // touches no line of other blocks; cells say which block each position
    // of a lap maps to and change only when the consumer sets one aside.
    std::unique_ptr<Block[]> blocks_;
    std::unique_ptr<std::atomic<Block *>[]> cells_;
};

}  // namespace analysis::vtvp::common::queue

#endif
