// The profiling timer: handler passes in tag order, registration and removal,
// its own thread, and the manager that shares one timer among its users.
#include "prof_timer.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "prof_log_fixture.h"
#include "fresh_process.h"

namespace {

using namespace Analysis::Vtvp::JobWrapper;

// Remembers the order of every handler's calls and the thread they ran on.
struct CallBook {
    // Guards calls and threadName: the timer's thread adds entries while the test's thread counts
    // them.
    std::mutex mtx;
    std::condition_variable cond;
    std::vector<std::string> calls;
    std::string threadName;

    void Add(const std::string &call)
    {
        std::lock_guard<std::mutex> hold(mtx);
        calls.push_back(call);
        // Only a pass notes its thread. Uinit can run on the thread that removes the handler, and
        // must not overwrite the name.
        if (call.rfind("exec", 0) == 0) {
            char name[32] = {};
            (void)pthread_getname_np(pthread_self(), name, sizeof(name));
            threadName = name;
        }
        cond.notify_all();
    }
    int Count(const std::string &call)
    {
        std::lock_guard<std::mutex> hold(mtx);
        return static_cast<int>(std::count(calls.begin(), calls.end(), call));
    }
    // Waits (bounded) until `call` happened at least n times.
    bool Await(const std::string &call, int n)
    {
        // wait_for gives the lock back while it sleeps, so Add can get in, and it tests the count
        // under the lock. After 20 seconds it returns false instead of hanging.
        std::unique_lock<std::mutex> hold(mtx);
        return cond.wait_for(hold, std::chrono::seconds(20),
                             [&] { return std::count(calls.begin(), calls.end(), call) >= n; });
    }
    std::vector<std::string> Taken()
    {
        // Hands out a copy made under the lock, so the caller can go through it while more calls
        // are added.
        std::lock_guard<std::mutex> hold(mtx);
        return calls;
    }
};

class BookHandler : public TimerHandler {
public:
    BookHandler(TimerHandlerTag tag, CallBook &book, std::string name)
        : TimerHandler(tag), book_(book), name_(std::move(name))
    {
    }
    int Execute() override { return book_.Add("exec " + name_), 0; }
    int Init() override { return 0; }
    int Uinit() override { return book_.Add("uinit " + name_), 0; }

private:
    // A reference, so the book has to outlive any timer that holds the handler. In the fixture
    // book_ is a member, while the ProfTimer objects are locals of the test body and go first.
    CallBook &book_;
    std::string name_;
};

class ProfTimerTest : public devproftest::ProfLogTest {
protected:
    std::shared_ptr<BookHandler> Handler(TimerHandlerTag tag, const std::string &name)
    {
        return std::make_shared<BookHandler>(tag, book_, name);
    }
    CallBook book_;
};

// Calling Handler directly makes one pass on the test's own thread and returns how many handlers
// ran. No Start is needed, so the number of passes is fixed.
TEST_F(ProfTimerTest, PassRunsHandlersInTagOrderAndRegistrationReplacesWithoutUinit)
{
    ProfTimer timer(std::make_shared<TimerParam>(1000));
    EXPECT_EQ(timer.Handler(), 0u);
    EXPECT_EQ(timer.RegisterTimerHandler(PROF_ALL_PID, Handler(PROF_ALL_PID, "pids")), 0);
    EXPECT_EQ(timer.RegisterTimerHandler(PROF_SYS_STAT, Handler(PROF_SYS_STAT, "stat")), 0);
    EXPECT_EQ(timer.RegisterTimerHandler(PROF_SYS_MEM, Handler(PROF_SYS_MEM, "mem-old")), 0);
    // Takes the place of mem-old under the same tag, so three handlers remain out of four
    // registrations. The old one is let go without its Uinit, which the last check pins at 0.
    EXPECT_EQ(timer.RegisterTimerHandler(PROF_SYS_MEM, Handler(PROF_SYS_MEM, "mem")), 0);
    EXPECT_EQ(timer.Handler(), 3u);
    EXPECT_EQ(book_.Taken(), (std::vector<std::string>{"exec stat", "exec mem", "exec pids"}));
    EXPECT_EQ(LogWith("ProfTimer RegisterTimerHandler tag 1").size(), 2u);

    EXPECT_EQ(timer.RemoveTimerHandler(PROF_HOST_SYS_NETWORK), 0);  // absent: harmless
    EXPECT_EQ(LogWith("ProfTimer RemoveTimerHandler tag 8 begin").size(), 1u);
    EXPECT_EQ(LogWith("ProfTimer RemoveTimerHandler tag 8 succ").size(), 1u);
    // Unlike replacing, removing calls the handler's Uinit.
    EXPECT_EQ(timer.RemoveTimerHandler(PROF_SYS_MEM), 0);
    EXPECT_EQ(timer.Handler(), 2u);
    const auto calls = book_.Taken();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "uinit mem"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "uinit mem-old"), 0);
}

TEST_F(ProfTimerTest, ThreadRunsPassesUntilStopThenReleasesHandlers)
{
    ProfTimer timer(std::make_shared<TimerParam>(1000));
    EXPECT_EQ(timer.Stop(), 0);  // never started: only the begin and end lines
    EXPECT_EQ(LogWith("Stop ProfTimer begin").size(), 1u);
    EXPECT_EQ(LogWith("Stop ProfTimer end").size(), 1u);
    EXPECT_TRUE(LogWith("Stop ProfTimer succ").empty());

    timer.RegisterTimerHandler(PROF_SYS_STAT, Handler(PROF_SYS_STAT, "stat"));
    ASSERT_EQ(timer.Start(), 0);
    EXPECT_EQ(timer.Start(), -1);
    EXPECT_EQ(LogWith("ProfTimer is running").size(), 1u);
    ASSERT_TRUE(book_.Await("exec stat", 3));
    EXPECT_EQ(book_.threadName, "VIRU_ProfTimer");

    EXPECT_EQ(timer.Stop(), 0);
    EXPECT_EQ(book_.Count("uinit stat"), 1);
    EXPECT_EQ(LogWith("Stop ProfTimer succ").size(), 1u);
    // Counted after Stop has returned, so any later pass would raise it.
    const int passes = book_.Count("exec stat");
    EXPECT_EQ(timer.Handler(), 0u);  // a stopped timer holds no handlers
    EXPECT_EQ(book_.Count("exec stat"), passes);
}

// The manager is a single shared instance that keeps track of its users, so the expected numbers
// need one that no other test has touched.
DEVPROF_FRESH_TEST_F(ProfTimerTest, ManagerSharesOneTimerAmongUsers)
{
    auto *mgr = TimerManager::instance();
    // Before any start, and with an empty handler: nothing happens.
    mgr->RegisterProfTimerHandler(PROF_SYS_STAT, Handler(PROF_SYS_STAT, "early"));
    mgr->RemoveProfTimerHandler(PROF_SYS_STAT);
    EXPECT_TRUE(LogWith("RegisterTimerHandler").empty());
    EXPECT_TRUE(LogWith("RemoveTimerHandler").empty());

    // Two starts make two users of one timer: "Start ProfTimer succ" comes once, and it takes two
    // stops to end it.
    mgr->StartProfTimer();
    mgr->StartProfTimer();
    EXPECT_EQ(LogWith("Start ProfTimer succ").size(), 1u);
    // An empty handler is turned away before it reaches the timer, which would have logged the
    // registration.
    mgr->RegisterProfTimerHandler(PROF_SYS_MEM, nullptr);
    EXPECT_TRUE(LogWith("RegisterTimerHandler").empty());
    mgr->RegisterProfTimerHandler(PROF_SYS_STAT, Handler(PROF_SYS_STAT, "stat"));
    mgr->RegisterProfTimerHandler(PROF_ALL_PID, Handler(PROF_ALL_PID, "pids"));
    // PROF_ALL_PID runs after PROF_SYS_STAT in a pass, so once "exec pids" is seen, stat has run
    // as well.
    ASSERT_TRUE(book_.Await("exec pids", 1));

    mgr->StopProfTimer();  // one user left: still running
    const int before = book_.Count("exec stat");
    ASSERT_TRUE(book_.Await("exec stat", before + 2));
    EXPECT_EQ(book_.Count("uinit stat"), 0);

    mgr->StopProfTimer();  // the last user: stopped, every handler released
    EXPECT_EQ(book_.Count("uinit stat"), 1);
    EXPECT_EQ(book_.Count("uinit pids"), 1);
    EXPECT_EQ(LogWith("StopProfTimer end").size(), 1u);

    // A stop without a start changes nothing; the next start makes a fresh,
    // empty timer that runs what is registered next.
    mgr->StopProfTimer();
    // Three stops so far, yet one line: only the stop that ended the timer logged it.
    EXPECT_EQ(LogWith("StopProfTimer begin").size(), 1u);
    mgr->StartProfTimer();
    EXPECT_EQ(LogWith("Start ProfTimer succ").size(), 2u);
    mgr->RegisterProfTimerHandler(PROF_SYS_MEM, Handler(PROF_SYS_MEM, "mem"));
    ASSERT_TRUE(book_.Await("exec mem", 1));
    // The handler offered before the first start was dropped, not kept for a later timer.
    EXPECT_EQ(book_.Count("exec early"), 0);
    mgr->RemoveProfTimerHandler(PROF_SYS_MEM);
    EXPECT_EQ(book_.Count("uinit mem"), 1);
    mgr->StopProfTimer();
    EXPECT_EQ(LogWith("StopProfTimer end").size(), 2u);
}

}  // namespace
