// The blocking first-in first-out queue with a fixed capacity that hands work
// between the profiling library's threads. A full queue makes the producer
// wait (PushUntil: at most until a given time); Quit releases every waiter
// for good. Every 500 pushes the queue logs
// its fill level, so a queue running near capacity shows in the log.
#ifndef DEVPROF_BOUND_QUEUE_H
#define DEVPROF_BOUND_QUEUE_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <queue>
#include <string>
#include <vector>

#include "prof_log.h"

namespace analysis::vtvp::common::queue {

template <typename T>
class QueueBase {
public:
    explicit QueueBase(uint64_t capacity) : capacity_(capacity) {}
    virtual ~QueueBase() = default;

    bool IsQueueEmpty() const { return queue_.empty(); }

    bool IsQueueFull() const
    {
        if (queue_.size() != capacity_) {
            return false;
        }
        // The capacity in both numeric fields is what this line has always shown.
        PROF_LOGW("IsFULL, QueueName: %s, QueueCapacity:%zu, QueueSize:%zu", queueName_.c_str(),
                  static_cast<size_t>(capacity_), static_cast<size_t>(capacity_));
        return true;
    }

protected:
    uint64_t capacity_;
    std::queue<T> queue_;
    std::string queueName_;
};

template <typename T>
class BoundQueue : public QueueBase<T> {
public:
    explicit BoundQueue(uint64_t capacity) : QueueBase<T>(capacity)
    {
        static const std::string BOUND_QUEUE_NAME = "BoundQueue";
        this->queueName_ = BOUND_QUEUE_NAME;
    }
    ~BoundQueue() override = default;

    void SetQueueName(const std::string &name)
    {
        std::lock_guard<std::mutex> hold(mtx_);
        if (!name.empty()) {
            this->queueName_ = name;
        }
    }

    bool Push(const T &item)
    {
        std::unique_lock<std::mutex> hold(mtx_);
        NotePush();
        notFull_.wait(hold, [this] { return !this->IsQueueFull() || quit_; });
        if (quit_) {
            return false;
        }
        this->queue_.push(item);
        notEmpty_.notify_all();
        return true;
    }

    enum class Timed { QUEUED, TIMED_OUT, QUIT };
    // As Push, but a full queue is waited for only until `until`.
    Timed PushUntil(const T &item, std::chrono::steady_clock::time_point until)
    {
        std::unique_lock<std::mutex> hold(mtx_);
        NotePush();
        if (!notFull_.wait_until(hold, until, [this] { return this->queue_.size() < this->capacity_ || quit_; })) {
            return Timed::TIMED_OUT;
        }
        if (quit_) {
            return Timed::QUIT;
        }
        this->queue_.push(item);
        notEmpty_.notify_all();
        return Timed::QUEUED;
    }

    bool TryPop(T &item)
    {
        std::lock_guard<std::mutex> hold(mtx_);
        return TakeFront(item);
    }

    bool Pop(T &item)
    {
        std::unique_lock<std::mutex> hold(mtx_);
        notEmpty_.wait(hold, [this] { return !this->queue_.empty() || quit_; });
        return TakeFront(item);
    }

    bool TryBatchPop(int n, std::vector<T> &items)
    {
        std::lock_guard<std::mutex> hold(mtx_);
        if (this->queue_.empty()) {
            return false;
        }
        for (int i = 0; i < n && !this->queue_.empty(); ++i) {
            items.push_back(std::move(this->queue_.front()));
            this->queue_.pop();
        }
        notFull_.notify_all();
        return true;
    }

    uint64_t size()
    {
        std::lock_guard<std::mutex> hold(mtx_);
        return this->queue_.size();
    }

    void Quit()
    {
        std::lock_guard<std::mutex> hold(mtx_);
        if (!quit_) {
            quit_ = true;
            notEmpty_.notify_all();
            notFull_.notify_all();
        }
    }

private:
    static constexpr uint64_t kFillLinePeriod = 500;

    static double Percent(uint64_t count, uint64_t cap)
    {
        return static_cast<double>(count) / static_cast<double>(cap) * 100.0;
    }

    // Called with mtx_ held: counts a push, logs the fill level every
    // kFillLinePeriod pushes and a full queue each time one meets it.
    void NotePush()
    {
        ++pushCount_;
        const uint64_t count = this->queue_.size();
        if (count > hisMaxCount_) {
            hisMaxCount_ = count;
        }
        const uint64_t cap = this->capacity_;
        if (pushCount_ % kFillLinePeriod == 0) {
            pushCount_ = 0;
            if (cap != 0 && log::ProfLogEnabled(DLOG_INFO)) {
                PROF_LOGI("QueueName: %s, QueueCapacity:%zu, QueueSize:%zu, HisMaxCut:%zu, Percent:%-7.4f%%",
                          this->queueName_.c_str(), static_cast<size_t>(cap), static_cast<size_t>(count),
                          static_cast<size_t>(hisMaxCount_), Percent(count, cap));
            }
        }
        if (this->IsQueueFull() && cap != 0 && log::ProfLogEnabled(DLOG_WARN)) {
            PROF_LOGW("QueueFull,QueueName: %s, QueueCapacity:%zu, QueueSize:%zu, Percent:%-7.4f%%",
                      this->queueName_.c_str(), static_cast<size_t>(cap), static_cast<size_t>(count),
                      Percent(count, cap));
        }
    }

    // Called with mtx_ held.
    bool TakeFront(T &item)
    {
        if (this->queue_.empty()) {
            return false;
        }
        item = std::move(this->queue_.front());
        this->queue_.pop();
        notFull_.notify_all();
        return true;
    }

    // mtx_ guards the items, the name, the quit flag and the counters.
    bool quit_ = false;
    uint64_t pushCount_ = 0;
    uint64_t hisMaxCount_ = 0;
    std::mutex mtx_;
    std::condition_variable notEmpty_;
    std::condition_variable notFull_;
};

}  // namespace analysis::vtvp::common::queue

#endif
