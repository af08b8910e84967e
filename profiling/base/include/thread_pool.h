// A fixed set of workers, each with its own bounded queue of tasks. A task
// goes to one worker, by its HashId or to each worker in turn; tasks already
// queued when the pool stops are executed before the workers end.
#ifndef DEVPROF_THREAD_POOL_H
#define DEVPROF_THREAD_POOL_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bound_queue.h"
#include "thread.h"

namespace analysis::vtvp::common::thread {

enum LOAD_BALANCE_METHOD {
    ROUND_ROBIN = 0,
    ID_MOD = 1,  // by Task::HashId
};

class ThreadPool {
public:
    class InnnerThread : public Thread {
    public:
        explicit InnnerThread(uint64_t queueCapacity);
        ~InnnerThread() override;

        int Start() override;
        int Stop() override;
        void Run(const error_message::Context &context) override;
        std::shared_ptr<queue::BoundQueue<std::shared_ptr<Task>>> GetQueue() { return queue_; }

    private:
        std::atomic<bool> started_{false};
        std::shared_ptr<queue::BoundQueue<std::shared_ptr<Task>>> queue_;
        uint64_t queueCapacity_;
    };

    ThreadPool(LOAD_BALANCE_METHOD method, uint32_t threadNum);
    virtual ~ThreadPool();
    ThreadPool(const ThreadPool &) = delete;
    ThreadPool &operator=(const ThreadPool &) = delete;

    void SetThreadPoolNamePrefix(const std::string &prefix) { threadNamePrefix_ = prefix; }
    void SetThreadPoolQueueSize(uint64_t capacity) { queueCapacity_ = capacity; }
    // -1 for 0 threads or a worker that could not be made; a worker whose OS
    // thread did not start is left out.
    int Start();
    int Stop();
    // -1 for a null task, a pool not started or no worker running; blocks
    // while the chosen worker's queue is full, and -1 when the pool stops
    // meanwhile (the task is dropped, not run).
    int Dispatch(std::shared_ptr<Task> task);

protected:
    // Where workers come from; tests give workers that fail to start.
    virtual std::shared_ptr<InnnerThread> MakeWorker(uint64_t queueCapacity);

private:
    uint32_t threadNum_;
    std::atomic<uint32_t> dispatchCounter_{0};
    LOAD_BALANCE_METHOD method_;
    std::atomic<bool> isStarted_{false};
    // Written by Start and Stop only, which never run beside Dispatch.
    std::vector<std::shared_ptr<InnnerThread>> threads_;
    std::string threadNamePrefix_;
    uint64_t queueCapacity_;
};

}  // namespace analysis::vtvp::common::thread

#endif
