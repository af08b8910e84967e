/*
 * Runs an object's Run on one joinable system thread. Start passes the object to ThrProcess, which
 * names the new thread and calls Run with the error context taken from the starting thread.
 * Stopping is cooperative: Stop sets quit_ and joins, StopNoWait only sets the flag, and Run has
 * to notice it and return.
 */
#include "thread.h"

#include "prof_log.h"
#include "prof_osal.h"

namespace analysis::vtvp::common::thread {

using Analysis::Vtvp::KyprofErrMgr::KyprofErrorManager;

// Sixteen NULs: a thread never named gets an empty OS name.
Thread::Thread() : threadName_(16, '\0') {}

Thread::~Thread()
{
    // A derived part is already destroyed here, so a class whose Run uses its own members must
    // stop in its own destructor, as InnnerThread does.
    if (Thread::Stop() != 0) {
        PROF_LOGW("Failed to stop thread.");
    }
}

int Thread::Start()
{
    if (isStarted_.load()) {
        return 0;
    }
    mmUserBlock_t block{};
    block.procFunc = ThrProcess;
    block.pulArg = this;
    // The stack size is recorded but stackFlag stays 0: the thread gets the
    // system's default stack, joinable, with inherited scheduling.
    mmThreadAttr attr{};
    attr.stackSize = THREAD_STACK_SIZE;
    quit_.store(false);
    // Set before the thread exists, because ThrProcess reads context_ without a lock.
    context_ = KyprofErrorManager::instance()->GetErrorManagerContext();
    if (OsalCreateTaskWithThreadAttr(&tid_, &block, &attr) != 0) {
        tid_ = mmThread{};
        hasThread_ = false;
        return -1;
    }
    hasThread_ = true;
    isStarted_.store(true);
    return 0;
}

int Thread::Stop()
{
    quit_.store(true);
    if (isStarted_.load()) {
        isStarted_.store(false);
        return Join();
    }
    return 0;
}

void Thread::StopNoWait()
{
    quit_.store(true);
}

int Thread::Join()
{
    // The join depends on hasThread_, since Stop clears isStarted_ before it calls here. A
    // repeated join returns 0.
    if (!hasThread_) {
        return 0;
    }
    if (OsalJoinTask(&tid_) != 0) {
        return -1;
    }
    isStarted_.store(false);
    hasThread_ = false;
    tid_ = mmThread{};
    return 0;
}

void *Thread::ThrProcess(void *arg)
{
    if (arg == nullptr) {
        return nullptr;
    }
    auto *self = static_cast<Thread *>(arg);
    (void)OsalSetCurrentThreadName(self->threadName_.c_str());
    PROF_LOGI("New thread %s begins to run", self->threadName_.c_str());
    self->Run(self->context_);
    return nullptr;
}

}  // namespace analysis::vtvp::common::thread
