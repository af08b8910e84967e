// The base of every long-running worker of the profiling library: starts an
// OS thread through the exported OS calls, names it, hands it a copy of the
// creator's error context and runs the subclass's Run until it returns.
//
// A subclass stops its thread in its own destructor: the base destructor
// runs after the subclass's members are gone.
#ifndef DEVPROF_THREAD_H
#define DEVPROF_THREAD_H

#include <atomic>
#include <cstdint>
#include <string>

#include "error_manager.h"
#include "mm_thread.h"

namespace analysis::vtvp::common::thread {

class Thread {
public:
    Thread();
    virtual ~Thread();
    Thread(const Thread &) = delete;
    Thread &operator=(const Thread &) = delete;

    // 0, also when already started; -1 when the OS thread could not be made.
    virtual int Start();
    // Sets the quit flag and joins a started thread: 0, or -1 when the join failed.
    virtual int Stop();
    // Sets the quit flag only; the owner joins later with Stop.
    virtual void StopNoWait();
    virtual void Run(const error_message::Context &context) = 0;

    int Join();
    bool IsQuit() const { return quit_.load(); }
    void SetThreadName(const std::string &name) { threadName_ = name; }
    const std::string &GetThreadName() const { return threadName_; }

    static void *ThrProcess(void *arg);

    static constexpr uint32_t THREAD_STACK_SIZE = 0x20000;

private:
    mmThread tid_{};
    bool hasThread_ = false;
    std::atomic<bool> quit_{false};
    std::atomic<bool> isStarted_{false};
    std::string threadName_;
    error_message::Context context_;
};

// A unit of pooled work. Tasks of one HashId run on one worker, in order.
class Task {
public:
    virtual ~Task() = default;
    virtual int Execute() = 0;
    virtual uint32_t HashId() = 0;
};

}  // namespace analysis::vtvp::common::thread

#endif
