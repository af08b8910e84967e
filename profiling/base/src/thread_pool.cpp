/*
 * Spreads tasks over worker threads that each own a bounded queue. Start builds the workers and
 * keeps those that started. Dispatch picks one by the task's HashId or by a running counter and
 * pushes the task onto its queue, from which that worker's Run takes and executes it. Stop refuses
 * new tasks first, then ends the workers one after another and empties the list.
 */
#include "thread_pool.h"

#include <exception>

#include "prof_config.h"
#include "prof_log.h"

namespace analysis::vtvp::common::thread {

using Analysis::Vtvp::KyprofErrMgr::KyprofErrorManager;
using TaskQueue = queue::BoundQueue<std::shared_ptr<Task>>;

ThreadPool::InnnerThread::InnnerThread(uint64_t queueCapacity) : queueCapacity_(queueCapacity) {}

ThreadPool::InnnerThread::~InnnerThread()
{
    (void)InnnerThread::Stop();
    // Released after Stop has joined the thread, because Run uses queue_ until it returns.
    queue_.reset();
}

int ThreadPool::InnnerThread::Start()
{
    try {
        queue_ = std::make_shared<TaskQueue>(queueCapacity_);
    } catch (const std::exception &e) {
        PROF_LOGE("make shared failed, message: %s", e.what());
        return -1;
    }
    queue_->SetQueueName(GetThreadName());
    // The queue must exist by now: Run reads it as soon as the thread begins.
    if (Thread::Start() != 0) {
        return -1;
    }
    started_.store(true);
    return 0;
}

int ThreadPool::InnnerThread::Stop()
{
    if (!started_.load()) {
        return 0;
    }
    started_.store(false);
    // Thread::Stop joins, so the queue is told to quit first; otherwise the join could wait on a
    // worker blocked in Pop.
    queue_->Quit();
    return Thread::Stop();
}

void ThreadPool::InnnerThread::Run(const error_message::Context &context)
{
    KyprofErrorManager::instance()->SetErrorContext(context);
    for (;;) {
        std::shared_ptr<Task> task;
        // The quit flag is looked at only when TryPop finds nothing, so a stop does not cut off
        // tasks it can still take. If Pop leaves task null, the check below skips it and the loop
        // comes round to IsQuit again.
        if (!queue_->TryPop(task)) {
            if (IsQuit()) {
                break;
            }
            (void)queue_->Pop(task);
        }
        if (task != nullptr) {
            (void)task->Execute();
        }
    }
}

ThreadPool::ThreadPool(LOAD_BALANCE_METHOD method, uint32_t threadNum)
    : threadNum_(threadNum), method_(method), queueCapacity_(config::THREAD_QUEUE_SIZE_DEFAULT)
{
}

ThreadPool::~ThreadPool()
{
    (void)Stop();
}

std::shared_ptr<ThreadPool::InnnerThread> ThreadPool::MakeWorker(uint64_t queueCapacity)
{
    return std::make_shared<InnnerThread>(queueCapacity);
}

int ThreadPool::Start()
{
    if (threadNum_ == 0) {
        return -1;
    }
    for (uint32_t i = 0; i < threadNum_; ++i) {
        std::shared_ptr<InnnerThread> worker;
        try {
            worker = MakeWorker(queueCapacity_);
        } catch (const std::exception &e) {
            PROF_LOGE("make shared failed, message: %s", e.what());
            return -1;
        }
        // Named before Start, which passes the name on to the queue and the system thread.
        worker->SetThreadName(threadNamePrefix_ + std::to_string(i));
        // A worker that fails to start is left out and the loop goes on, so the pool can run with
        // fewer threads than threadNum_.
        if (worker->Start() == 0) {
            threads_.push_back(worker);
        }
    }
    isStarted_.store(true);
    return 0;
}

int ThreadPool::Stop()
{
    isStarted_.store(false);
    for (auto &worker : threads_) {
        if (worker->Stop() != 0) {
            PROF_LOGE("Failed to stop thread: %s", worker->GetThreadName().c_str());
        }
    }
    threads_.clear();
    return 0;
}

int ThreadPool::Dispatch(std::shared_ptr<Task> task)
{
    if (task == nullptr || !isStarted_.load()) {
        return -1;
    }
    // Only workers that started are in the list, so the index always names a
    // running one; with every worker started this is modulo the thread count.
    const size_t running = threads_.size();
    if (running == 0) {
        return -1;
    }
    // With ID_MOD and 3 running workers, HashId 7 maps to index 7 % 3 = 1 each time, so tasks with
    // equal ids share one queue and one thread. Otherwise the counter moves on by one per
    // dispatch, and so to the next worker.
    const uint32_t key = (method_ == ID_MOD) ? task->HashId() : dispatchCounter_.fetch_add(1);
    auto queue = threads_[key % running]->GetQueue();
    // A push still waiting on a full queue when the pool stops is refused:
    // the task never runs, and the caller must hear so.
    return queue->Push(task) ? 0 : -1;
}

}  // namespace analysis::vtvp::common::thread
