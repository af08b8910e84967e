// Threads and the thread pool: names the kernel shows, dispatch by hash and
// in turn, draining on stop, back-pressure of a full worker queue and the
// pool's life cycle.
#include "thread_pool.h"

#include <dirent.h>
#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "prof_config.h"
#include "prof_log_fixture.h"
#include "testsupport/wait.h"

namespace {

using analysis::vtvp::common::thread::ID_MOD;
using analysis::vtvp::common::thread::ROUND_ROBIN;
using analysis::vtvp::common::thread::Task;
using analysis::vtvp::common::thread::Thread;
using analysis::vtvp::common::thread::ThreadPool;
namespace config = analysis::vtvp::common::config;

// Checks Thread and ThreadPool through tasks that note which thread ran them and through the names
// and log lines the threads leave behind. RecordingTask writes into a Journal shared by the
// workers; tests read it without the lock, but only after Stop has joined those workers. GateTask
// pins a worker, so a test decides exactly what is queued when a pool fills up or stops. Waiting
// goes by log lines, thread names or flags where possible, with short sleeps only to give
// something time to happen.
std::string CurrentThreadName()
{
    // The kernel writes at most 16 bytes, terminator included, so the zeroed buffer leaves one
    // spare.
    char name[17] = {};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    return name;
}

// Names of this process's threads, as the kernel shows them.
std::vector<std::string> TaskNames()
{
    std::vector<std::string> names;
    DIR *dir = opendir("/proc/self/task");
    if (dir == nullptr) {
        return names;
    }
    while (dirent *e = readdir(dir)) {
        // Skips the entries "." and ".."; the others are thread ids.
        if (e->d_name[0] == '.') {
            continue;
        }
        // A thread may end between the listing and this open. The name then stays empty and
        // matches no worker.
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(in, name);
        names.push_back(name);
    }
    closedir(dir);
    return names;
}

// Compares whole names. The kernel keeps 15 characters, so a longer name would match nothing;
// "VIRU_SndPool_0" has 14.
size_t CountNamed(const std::string &name)
{
    size_t n = 0;
    for (const auto &t : TaskNames()) {
        n += (t == name) ? 1 : 0;
    }
    return n;
}

// Records which worker ran it, in order.
struct Journal {
    // Guards runs while several workers append to it.
    std::mutex mtx;
    // Task id and the name of the thread that ran it, in order of execution.
    std::vector<std::pair<int, std::string>> runs;
};

// Holds the journal by reference, so the journal must outlive the pool. The tests declare it
// before the pool, which makes it the last of the two to be destroyed.
class RecordingTask : public Task {
public:
    RecordingTask(Journal &journal, int id, uint32_t hash) : journal_(journal), id_(id), hash_(hash) {}
    int Execute() override
    {
        std::lock_guard<std::mutex> hold(journal_.mtx);
        journal_.runs.emplace_back(id_, CurrentThreadName());
        return 0;
    }
    // An ID_MOD pool picks the worker from this value: hash 7 with two workers gives 7 % 2 = 1.
    uint32_t HashId() override { return hash_; }

private:
    Journal &journal_;
    int id_;
    uint32_t hash_;
};

// Holds its worker until released.
class GateTask : public Task {
public:
    int Execute() override
    {
        // A promise can be set once only, so each gate object may be dispatched a single time.
        entered_.set_value();
        released_.get_future().wait();
        return 0;
    }
    uint32_t HashId() override { return 0; }
    void WaitEntered() { enteredFuture_.wait(); }
    void Release() { released_.set_value(); }

private:
    std::promise<void> entered_;
    // Initialised from entered_, which must therefore stay declared above it.
    std::future<void> enteredFuture_ = entered_.get_future();
    std::promise<void> released_;
};

class ThreadPoolTest : public devproftest::ProfLogTest {
protected:
    // A pool of one worker with room for one task: the worker held in a
    // gate, the queue filled with task 1. The gate is returned to release.
    std::shared_ptr<GateTask> HoldTheWorkerWithAFullQueue(ThreadPool &pool, Journal &journal)
    {
        pool.SetThreadPoolQueueSize(1);
        // EXPECT is used because ASSERT cannot return from a function with a result. Callers check
        // HasFailure afterwards instead.
        EXPECT_EQ(pool.Start(), 0);
        auto gate = std::make_shared<GateTask>();
        EXPECT_EQ(pool.Dispatch(gate), 0);
        // Without this wait the gate might still sit in the queue's single slot, and the next
        // Dispatch would block with nobody to release it.
        gate->WaitEntered();
        EXPECT_EQ(pool.Dispatch(std::make_shared<RecordingTask>(journal, 1, 0)), 0);
        return gate;
    }
};

TEST_F(ThreadPoolTest, WorkersCarryPrefixAndIndex)
{
    ThreadPool pool(ID_MOD, 2);
    pool.SetThreadPoolNamePrefix(config::VIRU_SENDER_POOL_NAME_PREFIX);
    ASSERT_EQ(pool.Start(), 0);
    // The start line is written by the new thread itself; wait for both.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return LogWith("begins to run").size() >= 2; }));
    EXPECT_EQ(CountNamed("VIRU_SndPool_0"), 1u);
    EXPECT_EQ(CountNamed("VIRU_SndPool_1"), 1u);
    auto started = LogWith("New thread VIRU_SndPool_0 begins to run");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].rfind("31 1 [thread.cpp:", 0), 0u) << started[0];
    EXPECT_NE(started[0].find("] (tid:"), std::string::npos);
    EXPECT_EQ(pool.Stop(), 0);
    // Stop has joined the workers, so their names are gone from the kernel's list.
    EXPECT_EQ(CountNamed("VIRU_SndPool_0"), 0u);
}

TEST_F(ThreadPoolTest, SameHashRunsOnOneWorkerInDispatchOrder)
{
    Journal journal;
    ThreadPool pool(ID_MOD, 2);
    pool.SetThreadPoolNamePrefix("VIRU_SndPool_");
    ASSERT_EQ(pool.Start(), 0);
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(pool.Dispatch(std::make_shared<RecordingTask>(journal, i, 7)), 0);
    }
    pool.Stop();
    ASSERT_EQ(journal.runs.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(journal.runs[i].first, i);
        // 7 % 2 = 1 puts all 50 tasks in the queue of worker 1, and a single queue served by a
        // single thread keeps their order.
        EXPECT_EQ(journal.runs[i].second, "VIRU_SndPool_1");
    }
}

TEST_F(ThreadPoolTest, RoundRobinTakesWorkersInTurn)
{
    Journal journal;
    ThreadPool pool(ROUND_ROBIN, 2);
    pool.SetThreadPoolNamePrefix("rr_");
    ASSERT_EQ(pool.Start(), 0);
    // The same hash everywhere: only the rotating counter picks the worker.
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(pool.Dispatch(std::make_shared<RecordingTask>(journal, i, 7)), 0);
    }
    pool.Stop();
    ASSERT_EQ(journal.runs.size(), 6u);
    for (const auto &[id, worker] : journal.runs) {
        // Workers run side by side, so the order of the journal is open; only the pairing is
        // fixed, even ids on worker 0 and odd ids on worker 1.
        EXPECT_EQ(worker, id % 2 == 0 ? "rr_0" : "rr_1") << "task " << id;
    }
}

TEST_F(ThreadPoolTest, StopRunsEveryQueuedTaskBeforeJoining)
{
    Journal journal;
    ThreadPool pool(ID_MOD, 1);
    // Room for the 200 tasks below. With less room, Dispatch would block while the gate is closed,
    // and the release comes only later.
    pool.SetThreadPoolQueueSize(1000);
    ASSERT_EQ(pool.Start(), 0);
    auto gate = std::make_shared<GateTask>();
    ASSERT_EQ(pool.Dispatch(gate), 0);
    gate->WaitEntered();
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(pool.Dispatch(std::make_shared<RecordingTask>(journal, i, 0)), 0);
    }
    // Stop waits for the gated worker, so the gate must be opened from another thread. The delay
    // lets Stop begin while the 200 tasks are still queued.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate->Release();
    });
    EXPECT_EQ(pool.Stop(), 0);
    releaser.join();
    EXPECT_EQ(journal.runs.size(), 200u);
}

TEST_F(ThreadPoolTest, FullWorkerQueueBlocksDispatchUntilTheWorkerTakesATask)
{
    Journal journal;
    ThreadPool pool(ID_MOD, 1);
    auto gate = HoldTheWorkerWithAFullQueue(pool, journal);
    ASSERT_FALSE(HasFailure());
    std::atomic<bool> returned{false};
    std::thread producer([&] {
        pool.Dispatch(std::make_shared<RecordingTask>(journal, 2, 0));
        returned = true;
    });
    // The producer meets the full queue, logs it and waits there for room.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !LogWith("QueueFull,QueueName: 0").empty(); }));
    // Gives a Dispatch that wrongly did not wait the time to return and set the flag.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned.load());
    // The worker can now finish the gate and take task 1, which frees the slot for task 2.
    gate->Release();
    producer.join();
    EXPECT_TRUE(returned.load());
    pool.Stop();
    // The gate writes no entry, so two runs are tasks 1 and 2.
    ASSERT_EQ(journal.runs.size(), 2u);
    EXPECT_EQ(journal.runs[0].first, 1);
    EXPECT_EQ(journal.runs[1].first, 2);
}

TEST_F(ThreadPoolTest, DispatchWaitingOnAFullQueueWhenThePoolStopsIsRefused)
{
    Journal journal;
    ThreadPool pool(ID_MOD, 1);
    auto gate = HoldTheWorkerWithAFullQueue(pool, journal);
    ASSERT_FALSE(HasFailure());
    // 1 stands for a Dispatch that has not returned yet; the outcomes tested here are 0 and -1.
    std::atomic<int> result{1};
    std::thread producer([&] { result = pool.Dispatch(std::make_shared<RecordingTask>(journal, 2, 0)); });
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !LogWith("QueueFull,QueueName: 0").empty(); }));
    // The stop releases the waiting push; the worker still holds the gate.
    std::thread stopper([&] { pool.Stop(); });
    EXPECT_TRUE(testsupport::WaitUntil([&] { return result.load() != 1; }));
    EXPECT_EQ(result.load(), -1) << "a dropped task is not reported as dispatched";
    // Opened only after the refusal was seen. This way the refusal comes from the stop and cannot
    // be confused with a slot becoming free.
    gate->Release();
    stopper.join();
    producer.join();
    // What was queued before the stop still ran; the refused task did not.
    ASSERT_EQ(journal.runs.size(), 1u);
    EXPECT_EQ(journal.runs[0].first, 1);
}

// A pool whose chosen workers' OS threads never start.
class PartlyFailingPool : public ThreadPool {
public:
    // The flags go by the order in which workers are made: {false, true} gives a real first worker
    // and a dead second one.
    PartlyFailingPool(uint32_t threads, std::vector<bool> fail) : ThreadPool(ID_MOD, threads), fail_(std::move(fail)) {}

protected:
    class DeadWorker : public InnnerThread {
    public:
        using InnnerThread::InnnerThread;
        // The base Start is not called, so no OS thread comes into being.
        int Start() override { return -1; }
    };
    std::shared_ptr<InnnerThread> MakeWorker(uint64_t capacity) override
    {
        // Workers made beyond the end of the list are real ones.
        bool fail = made_ < fail_.size() && fail_[made_];
        ++made_;
        if (fail) {
            return std::make_shared<DeadWorker>(capacity);
        }
        return ThreadPool::MakeWorker(capacity);
    }

private:
    std::vector<bool> fail_;
    size_t made_ = 0;
};

TEST_F(ThreadPoolTest, LifeCycle)
{
    Journal journal;
    // Makes a fresh task for each dispatch, with the same hash 7.
    auto task = [&] { return std::make_shared<RecordingTask>(journal, 0, 7); };

    ThreadPool none(ID_MOD, 0);
    EXPECT_EQ(none.Start(), -1);
    EXPECT_EQ(none.Dispatch(task()), -1);

    ThreadPool pool(ID_MOD, 2);
    pool.SetThreadPoolNamePrefix("lc_");
    EXPECT_EQ(pool.Dispatch(task()), -1) << "before Start";
    EXPECT_EQ(pool.Stop(), 0) << "Stop of a pool never started";
    ASSERT_EQ(pool.Start(), 0);
    // A null task is refused even by a running pool.
    EXPECT_EQ(pool.Dispatch(nullptr), -1);
    // A second Start adds a second set of workers; Stop ends them all.
    ASSERT_EQ(pool.Start(), 0);
    // Each worker names itself once it runs; wait for the second set.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return CountNamed("lc_0") >= 2; }));
    EXPECT_EQ(CountNamed("lc_0"), 2u);
    EXPECT_EQ(pool.Stop(), 0);
    EXPECT_EQ(CountNamed("lc_0") + CountNamed("lc_1"), 0u);
    EXPECT_EQ(pool.Dispatch(task()), -1) << "after Stop";
    // Each dispatch to this pool was refused, so nothing may have run.
    EXPECT_TRUE(journal.runs.empty());

    // Worker 1 never starts: every task goes to the one that did.
    PartlyFailingPool partly(2, {false, true});
    partly.SetThreadPoolNamePrefix("pf_");
    ASSERT_EQ(partly.Start(), 0);
    // Among two workers hash 7 would pick index 1, the dead one; the task must still be accepted
    // and run on pf_0.
    EXPECT_EQ(partly.Dispatch(task()), 0);
    partly.Stop();
    ASSERT_EQ(journal.runs.size(), 1u);
    EXPECT_EQ(journal.runs[0].second, "pf_0");

    PartlyFailingPool dead(2, {true, true});
    // Start succeeds even when no worker came up; the failure appears at the first Dispatch.
    EXPECT_EQ(dead.Start(), 0);
    EXPECT_EQ(dead.Dispatch(task()), -1);
}

class SpinThread : public Thread {
public:
    // Run uses the members of this class, so the thread has to end here, before they are
    // destroyed.
    ~SpinThread() override { Stop(); }
    void Run(const error_message::Context &) override
    {
        // Written before ran_ is set, so a test that has seen ran_ true may rely on the name being
        // complete.
        name_ = CurrentThreadName();
        ran_ = true;
        // Stop can only finish once this loop has noticed the quit flag, at the latest about a
        // millisecond after a check.
        while (!IsQuit()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::string name_;
    std::atomic<bool> ran_{false};
};

TEST_F(ThreadPoolTest, ThreadNamesAndStops)
{
    // A thread never started counts as quit, and stopping it succeeds.
    SpinThread never;
    EXPECT_EQ(never.Stop(), 0);
    EXPECT_TRUE(never.IsQuit());

    SpinThread named;
    named.SetThreadName(config::VIRU_UPLOADER_DUMPER_THREAD_NAME);
    ASSERT_EQ(named.Start(), 0);
    EXPECT_EQ(named.Start(), 0) << "second Start does nothing";
    EXPECT_FALSE(named.IsQuit());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return named.ran_.load(); }));
    EXPECT_EQ(named.Stop(), 0);
    // The configured name is longer than the kernel's 15 characters and arrives cut.
    EXPECT_EQ(named.name_, "VIRU_UploaderDu");
    EXPECT_EQ(named.name_.size(), 15u);

    SpinThread unnamed;
    ASSERT_EQ(unnamed.Start(), 0);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return unnamed.ran_.load(); }));
    unnamed.Stop();
    EXPECT_EQ(unnamed.name_, "");
    EXPECT_EQ(LogWith("New thread  begins to run").size(), 1u);
    // Started again after a stop: a new OS thread.
    ASSERT_EQ(named.Start(), 0);
    // Start has to clear the quit flag left by the earlier stop, or Run would return at once.
    EXPECT_FALSE(named.IsQuit());
    EXPECT_EQ(named.Stop(), 0);
}

}  // namespace
