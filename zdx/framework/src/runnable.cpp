// Thread helpers and the thread base of the server manager.
#include "seam/sleep.h"
#include "zdx_log.h"
#include "zdx_server_manager.h"

namespace Zdx {

namespace {

// The four helpers below all end here and differ only in detached; the default-attribute ones get
// the same ZDX_THREAD_STACK_SIZE.
int CreateWith(mmThread *tid, mmUserBlock_t *block, bool detached)
{
    mmThreadAttr attr{};
    attr.detachFlag = detached ? 1 : 0;
    attr.stackFlag = 1;
    attr.stackSize = ZDX_THREAD_STACK_SIZE;
    return mmCreateTaskWithThreadAttr(tid, block, &attr);
}

}  // namespace

int Thread::CreateTask(mmThread *tid, mmUserBlock_t *block)
{
    return CreateWith(tid, block, false);
}

int Thread::CreateTaskWithDefaultAttr(mmThread *tid, mmUserBlock_t *block)
{
    return CreateWith(tid, block, false);
}

int Thread::CreateDetachTask(mmThread *tid, mmUserBlock_t *block)
{
    return CreateWith(tid, block, true);
}

int Thread::CreateDetachTaskWithDefaultAttr(mmThread *tid, mmUserBlock_t *block)
{
    return CreateWith(tid, block, true);
}

Runnable::~Runnable()
{
    (void)Stop();
}

// Refuses a second start until Join has cleared started_. The lock is held throughout, and Process
// needs it in GetThreadName, so Run begins only after the state is set.
int Runnable::Start()
{
    std::lock_guard<std::mutex> g(lock_);
    if (started_) {
        return -1;
    }
    // Cleared before the thread exists, or a restart would still see the old request to stop.
    quit_ = false;
    mmUserBlock_t block{&Runnable::Process, this};
    if (Thread::CreateTaskWithDefaultAttr(&tid_, &block) != 0) {
        hasThread_ = false;
        return -1;
    }
    hasThread_ = true;
    started_ = true;
    return 0;
}

void *Runnable::Process(void *arg)
{
    auto *self = static_cast<Runnable *>(arg);
    (void)mmSetCurrentThreadName(self->GetThreadName().c_str());
    self->Run();
    return nullptr;
}

// Joins the thread itself unless its starter is joining it already.
int Runnable::Terminate()
{
    quit_ = true;
    return Join();
}

// Stays true after Run has returned, until Join has finished.
bool Runnable::Running() const
{
    std::lock_guard<std::mutex> g(lock_);
    return hasThread_;
}

int Runnable::Stop()
{
    quit_ = true;
    return Join();
}

// One caller joins; a second one waits for the first.
int Runnable::Join()
{
    std::unique_lock<std::mutex> g(lock_);
    if (!hasThread_) {
        return 0;
    }
    if (joining_) {
        // The second caller gets 0 whatever the join itself returned.
        joined_.wait(g, [this] { return !hasThread_; });
        return 0;
    }
    // Set before unlocking, so that a later caller waits instead of joining the same thread twice.
    joining_ = true;
    mmThread tid = tid_;
    // The thread may itself need lock_, as in GetThreadName; holding it during the join would
    // deadlock.
    g.unlock();
    int rc = mmJoinTask(&tid);
    g.lock();
    hasThread_ = false;
    started_ = false;
    joining_ = false;
    joined_.notify_all();
    return rc == 0 ? 0 : -1;
}

void Runnable::SetThreadName(const std::string &name)
{
    std::lock_guard<std::mutex> g(lock_);
    name_ = name;
}

std::string Runnable::GetThreadName() const
{
    std::lock_guard<std::mutex> g(lock_);
    return name_;
}

}  // namespace Zdx
