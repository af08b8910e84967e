/*
 * Checks the locks, condition variables, thread-local keys and semaphores of portos.h, using real
 * threads where exclusion or waking has to be seen. OnOtherThread runs a probe on a second thread
 * and joins it before returning, so results captured by reference can be read afterwards without a
 * lock. Timed waits have a tight lower bound and a loose upper one, because a busy machine may
 * wake a thread late but a wait must not end early. The fixtures make a fresh condition or
 * semaphore for each test.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>

#include "portos.h"
#include "wait_until.h"

namespace {

using osaltest::Clock;
using osaltest::MillisSince;

// Runs fn on a thread of the layer and joins it.
template <typename Fn>
void OnOtherThread(Fn fn)
{
    // The lambda captures nothing, so it converts to a plain function pointer, and fn travels
    // through the void pointer. Both block and fn live on this stack, which is why the thread must
    // be joined before the function returns.
    mmUserBlock_t block{[](void *arg) -> void * {
                            (*static_cast<Fn *>(arg))();
                            return nullptr;
                        },
                        &fn};
    mmThread t{};
    ASSERT_EQ(mmCreateTask(&t, &block), MM_OK);
    ASSERT_EQ(mmJoinTask(&t), MM_OK);
}

TEST(SyncArguments, NullPointersAreRefused)
{
    EXPECT_EQ(mmMutexInit(nullptr), MM_INVALID_PARAM);
    EXPECT_EQ(mmMutexLock(nullptr), MM_INVALID_PARAM);
    EXPECT_EQ(mmMutexTryLock(nullptr), MM_INVALID_PARAM);
    EXPECT_EQ(mmMutexUnLock(nullptr), MM_INVALID_PARAM);
    EXPECT_EQ(mmMutexDestroy(nullptr), MM_INVALID_PARAM);
    EXPECT_EQ(mmCondLockInit(nullptr), MM_INVALID_PARAM);
    EXPECT_EQ(mmCondLock(nullptr), MM_INVALID_PARAM);
    EXPECT_EQ(mmCondUnLock(nullptr), MM_INVALID_PARAM);
    EXPECT_EQ(mmCondLockDestroy(nullptr), MM_INVALID_PARAM);
    EXPECT_EQ(mmRWLockInit(nullptr), MM_INVALID_PARAM);
    EXPECT_EQ(mmRWLockRDLock(nullptr), MM_INVALID_PARAM);
    EXPECT_EQ(mmRWLockTryRDLock(nullptr), MM_INVALID_PARAM);
    EXPECT_EQ(mmRWLockWRLock(nullptr), MM_INVALID_PARAM);
    EXPECT_EQ(mmRWLockTryWRLock(nullptr), MM_INVALID_PARAM);
    EXPECT_EQ(mmRDLockUnLock(nullptr), MM_INVALID_PARAM);
    EXPECT_EQ(mmWRLockUnLock(nullptr), MM_INVALID_PARAM);
    EXPECT_EQ(mmRWLockDestroy(nullptr), MM_INVALID_PARAM);

    // Both objects are left uninitialised on purpose: the calls below must refuse the null partner
    // before touching them.
    mmCond cond;
    mmMutexFC lock;
    EXPECT_EQ(mmCondInit(nullptr), MM_INVALID_PARAM);
    EXPECT_EQ(mmCondWait(nullptr, &lock), MM_INVALID_PARAM);
    EXPECT_EQ(mmCondWait(&cond, nullptr), MM_INVALID_PARAM);
    EXPECT_EQ(mmCondTimedWait(nullptr, &lock, 1), MM_INVALID_PARAM);
    EXPECT_EQ(mmCondTimedWait(&cond, nullptr, 1), MM_INVALID_PARAM);
    EXPECT_EQ(mmCondNotify(nullptr), MM_INVALID_PARAM);
    EXPECT_EQ(mmCondNotifyAll(nullptr), MM_INVALID_PARAM);
    EXPECT_EQ(mmCondDestroy(nullptr), MM_INVALID_PARAM);

    EXPECT_EQ(mmTlsCreate(nullptr, nullptr), MM_INVALID_PARAM);
    EXPECT_EQ(mmSemInit(nullptr, 0), MM_INVALID_PARAM);
    EXPECT_EQ(mmSemWait(nullptr), MM_INVALID_PARAM);
    EXPECT_EQ(mmSemPost(nullptr), MM_INVALID_PARAM);
    EXPECT_EQ(mmSemDestroy(nullptr), MM_INVALID_PARAM);
    EXPECT_EQ(mmSemTimedWait(nullptr, 1), MM_INVALID_PARAM);
}

TEST(Mutex, TryLockOnAHeldMutexFails)
{
    mmMutex_t m;
    ASSERT_EQ(mmMutexInit(&m), MM_OK);
    ASSERT_EQ(mmMutexLock(&m), MM_OK);
    // Starts at a value that is neither expected result, so a probe that never ran can't pass.
    int fromOther = 99;
    // The try comes from another thread because a recursive mutex would let its owner in again,
    // which would say nothing about exclusion.
    OnOtherThread([&] { fromOther = mmMutexTryLock(&m); });
    EXPECT_EQ(fromOther, MM_FAILED);
    ASSERT_EQ(mmMutexUnLock(&m), MM_OK);
    OnOtherThread([&] {
        fromOther = mmMutexTryLock(&m);
        // A mutex has to be released by the thread that took it, and it must be free before it is
        // destroyed.
        if (fromOther == MM_OK) {
            mmMutexUnLock(&m);
        }
    });
    EXPECT_EQ(fromOther, MM_OK);
    EXPECT_EQ(mmMutexDestroy(&m), MM_OK);
}

TEST(RWLock, ReadersShareWritersExclude)
{
    mmRWLock_t l;
    ASSERT_EQ(mmRWLockInit(&l), MM_OK);
    ASSERT_EQ(mmRWLockRDLock(&l), MM_OK);
    int tryRead = 99, tryWrite = 99;
    OnOtherThread([&] {
        tryRead = mmRWLockTryRDLock(&l);
        // The probe drops its own read lock first, so the failed write attempt below is due to the
        // reader on the main thread alone.
        if (tryRead == MM_OK) {
            mmRDLockUnLock(&l);
        }
        tryWrite = mmRWLockTryWRLock(&l);
    });
    EXPECT_EQ(tryRead, MM_OK);
    EXPECT_EQ(tryWrite, MM_FAILED);
    ASSERT_EQ(mmRDLockUnLock(&l), MM_OK);

    ASSERT_EQ(mmRWLockWRLock(&l), MM_OK);
    OnOtherThread([&] { tryRead = mmRWLockTryRDLock(&l); });
    EXPECT_EQ(tryRead, MM_FAILED);
    // Either unlock name releases a write lock.
    ASSERT_EQ(mmRDLockUnLock(&l), MM_OK);
    OnOtherThread([&] {
        tryWrite = mmRWLockTryWRLock(&l);
        if (tryWrite == MM_OK) {
            mmWRLockUnLock(&l);
        }
    });
    EXPECT_EQ(tryWrite, MM_OK);
    EXPECT_EQ(mmRWLockDestroy(&l), MM_OK);
}

class CondWait : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mmCondInit(&cond_), MM_OK);
        ASSERT_EQ(mmCondLockInit(&lock_), MM_OK);
    }
    void TearDown() override
    {
        EXPECT_EQ(mmCondDestroy(&cond_), MM_OK);
        EXPECT_EQ(mmCondLockDestroy(&lock_), MM_OK);
    }
    // One timed wait under the lock: its result and how long it took.
    int TimedWait(uint32_t ms, long long *elapsedMs)
    {
        EXPECT_EQ(mmCondLock(&lock_), MM_OK);
        // The clock starts only once the lock is held, so time spent getting the lock does not
        // count as waiting.
        auto start = Clock::now();
        int rc = mmCondTimedWait(&cond_, &lock_, ms);
        *elapsedMs = MillisSince(start);
        EXPECT_EQ(mmCondUnLock(&lock_), MM_OK);
        return rc;
    }

public:
    // Public because the thread functions reach these through a CondWait pointer, which protected
    // access from the derived test classes would not allow.
    mmCond cond_;
    mmMutexFC lock_;
};

TEST_F(CondWait, ZeroMillisecondsTimesOutAtOnce)
{
    long long elapsed = 0;
    EXPECT_EQ(TimedWait(0, &elapsed), MM_TIMEOUT);
    EXPECT_LT(elapsed, 2000);
}

TEST_F(CondWait, FiftyMillisecondsTimesOutNoEarlier)
{
    long long elapsed = 0;
    EXPECT_EQ(TimedWait(50, &elapsed), MM_TIMEOUT);
    EXPECT_GE(elapsed, 49);
    EXPECT_LT(elapsed, 10000);
}

TEST_F(CondWait, DeadlineCarriesNanosecondsIntoSeconds)
{
    // 999 ms added to a clock whose nanoseconds are past 1 ms overflows the
    // nanosecond field; without the carry the platform refuses the deadline.
    timespec now{};
    // Waits for a moment inside the second that forces the carry: 5 ms + 999 ms = 1004 ms, so one
    // second is carried and 4,000,000 ns remain. The upper limit of 800 ms leaves 200 ms to
    // compute the deadline before the clock itself rolls into the next second.
    ASSERT_TRUE(osaltest::WaitUntil([&] {
        clock_gettime(CLOCK_MONOTONIC, &now);
        return now.tv_nsec >= 5000000L && now.tv_nsec <= 800000000L;
    }));
    long long elapsed = 0;
    EXPECT_EQ(TimedWait(999, &elapsed), MM_TIMEOUT);
    EXPECT_GE(elapsed, 998);
    EXPECT_LT(elapsed, 15000);
}

TEST_F(CondWait, NotifyWakesTheWaiter)
{
    bool ready = false;
    struct Ctx {
        CondWait *self;
        bool *ready;
    } ctx{this, &ready};
    mmUserBlock_t block{[](void *arg) -> void * {
                            auto *c = static_cast<Ctx *>(arg);
                            osaltest::SleepMs(30);
                            // The flag is changed under the same lock the waiter holds while
                            // testing it, so the notification can't fall between that test and the
                            // wait.
                            mmCondLock(&c->self->lock_);
                            *c->ready = true;
                            mmCondNotify(&c->self->cond_);
                            mmCondUnLock(&c->self->lock_);
                            return nullptr;
                        },
                        &ctx};
    mmThread t{};
    // Taken before the thread exists, so the thread cannot set the flag until the wait below has
    // released the lock. The sleep in the thread only makes a real wait likely; the result does
    // not depend on it.
    ASSERT_EQ(mmCondLock(&lock_), MM_OK);
    ASSERT_EQ(mmCreateTask(&t, &block), MM_OK);
    auto start = Clock::now();
    int rc = MM_OK;
    // A condition wait may return without a notification, so the flag decides. A timeout changes
    // rc and ends the loop.
    while (!ready && rc == MM_OK) {
        rc = mmCondTimedWait(&cond_, &lock_, 20000);
    }
    long long elapsed = MillisSince(start);
    ASSERT_EQ(mmCondUnLock(&lock_), MM_OK);
    ASSERT_EQ(mmJoinTask(&t), MM_OK);
    EXPECT_EQ(rc, MM_OK);
    EXPECT_TRUE(ready);
    EXPECT_LT(elapsed, 20000);
}

TEST_F(CondWait, NotifyAllWakesEveryWaiter)
{
    constexpr int kWaiters = 3;
    std::atomic<int> waiting{0}, woken{0};
    bool go = false;
    struct Ctx {
        CondWait *self;
        std::atomic<int> *waiting, *woken;
        bool *go;
    } ctx{this, &waiting, &woken, &go};
    mmUserBlock_t block{[](void *arg) -> void * {
                            auto *c = static_cast<Ctx *>(arg);
                            mmCondLock(&c->self->lock_);
                            // Counted while holding the lock, which is given up only inside
                            // mmCondWait. Once the main thread has seen all three and then gets
                            // the lock, all three are therefore really waiting.
                            c->waiting->fetch_add(1);
                            while (!*c->go) {
                                mmCondWait(&c->self->cond_, &c->self->lock_);
                            }
                            c->woken->fetch_add(1);
                            mmCondUnLock(&c->self->lock_);
                            return nullptr;
                        },
                        &ctx};
    mmThread t[kWaiters];
    for (auto &th : t) {
        ASSERT_EQ(mmCreateTask(&th, &block), MM_OK);
    }
    ASSERT_TRUE(osaltest::WaitUntil([&] { return waiting.load() == kWaiters; }));
    ASSERT_EQ(mmCondLock(&lock_), MM_OK);
    // go is a plain bool guarded by lock_. The woken threads need that lock to leave their wait,
    // so they go on one at a time after it is released below.
    go = true;
    ASSERT_EQ(mmCondNotifyAll(&cond_), MM_OK);
    ASSERT_EQ(mmCondUnLock(&lock_), MM_OK);
    for (auto &th : t) {
        ASSERT_EQ(mmJoinTask(&th), MM_OK);
    }
    EXPECT_EQ(woken.load(), kWaiters);
}

// Global because the key's destructor is a plain function pointer and can't capture a local
// counter.
std::atomic<int> g_tlsFreed{0};

TEST(Tls, ValuesArePerThreadAndNullIsRefused)
{
    mmThreadKey key;
    ASSERT_EQ(mmTlsCreate(&key, [](void *) { g_tlsFreed.fetch_add(1); }), MM_OK);
    int mine = 1, theirs = 2;
    EXPECT_EQ(mmTlsGet(key), nullptr);
    EXPECT_EQ(mmTlsSet(key, nullptr), MM_INVALID_PARAM);
    ASSERT_EQ(mmTlsSet(key, &mine), MM_OK);

    // Both start at the opposite of what is expected, so a thread that did not run fails the
    // checks.
    void *seenBefore = &mine, *seenAfter = nullptr;
    g_tlsFreed.store(0);
    OnOtherThread([&] {
        seenBefore = mmTlsGet(key);
        mmTlsSet(key, &theirs);
        seenAfter = mmTlsGet(key);
    });
    EXPECT_EQ(seenBefore, nullptr);
    EXPECT_EQ(seenAfter, &theirs);
    // Joining in OnOtherThread makes sure the thread's destructors have finished before the count
    // is read. The main thread's own value is still set and must not be counted.
    EXPECT_EQ(g_tlsFreed.load(), 1) << "the destructor runs when the setting thread ends";
    EXPECT_EQ(mmTlsGet(key), &mine);
    EXPECT_EQ(mmTlsDelete(key), MM_OK);
}

class Semaphore : public ::testing::Test {
protected:
    // The count starts at zero, so a wait succeeds only after a post made by the test itself.
    void SetUp() override { ASSERT_EQ(mmSemInit(&sem_, 0), MM_OK); }
    void TearDown() override { EXPECT_EQ(mmSemDestroy(&sem_), MM_OK); }
    mmSem_t sem_;
};

TEST_F(Semaphore, TimedWaitRunsOutWithoutTakingIt)
{
    EXPECT_EQ(mmSemTimedWait(&sem_, -1), MM_INVALID_PARAM);
    auto start = Clock::now();
    EXPECT_EQ(mmSemTimedWait(&sem_, 0), MM_TIMEOUT);
    // Only this wait takes time, as the one before has a timeout of zero; together they must last
    // about 60 ms.
    EXPECT_EQ(mmSemTimedWait(&sem_, 60), MM_TIMEOUT);
    long long elapsed = MillisSince(start);
    EXPECT_GE(elapsed, 59);
    EXPECT_LT(elapsed, 10000);
}

TEST_F(Semaphore, TimedWaitTakesAnAvailableCountAtOnce)
{
    ASSERT_EQ(mmSemPost(&sem_), MM_OK);
    // A zero timeout still takes a count that is there: the post made it 1, this wait brings it to
    // 0 and the next one runs out.
    EXPECT_EQ(mmSemTimedWait(&sem_, 0), MM_OK);
    EXPECT_EQ(mmSemTimedWait(&sem_, 0), MM_TIMEOUT) << "the count was taken once";
}

TEST_F(Semaphore, PostFromAnotherThreadWakesTheWaiter)
{
    mmUserBlock_t block{[](void *arg) -> void * {
                            osaltest::SleepMs(40);
                            mmSemPost(static_cast<mmSem_t *>(arg));
                            return nullptr;
                        },
                        &sem_};
    mmThread t{};
    ASSERT_EQ(mmCreateTask(&t, &block), MM_OK);
    auto start = Clock::now();
    EXPECT_EQ(mmSemTimedWait(&sem_, 20000), MM_OK);
    EXPECT_LT(MillisSince(start), 20000);
    ASSERT_EQ(mmJoinTask(&t), MM_OK);

    // The same block serves again. The first wait used up its post, so the count is back at zero
    // and mmSemWait has to block until this second thread posts.
    ASSERT_EQ(mmCreateTask(&t, &block), MM_OK);
    EXPECT_EQ(mmSemWait(&sem_), MM_OK);
    // Joining first ensures the posting thread is done with the semaphore before TearDown destroys
    // it.
    ASSERT_EQ(mmJoinTask(&t), MM_OK);
}

}  // namespace
