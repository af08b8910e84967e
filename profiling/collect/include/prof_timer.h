// The one process-wide thread that drives the periodic /proc samplers.
// Handlers register under a tag; the "VIRU_ProfTimer" thread runs every
// registered handler about once a millisecond and each handler decides by its
// own interval whether a sample is due. Jobs reach the timer only through
// TimerManager, which makes it for the first user and stops it after the last.
//
// Lock order: TimerManager's mutex before the timer's mutex, never the reverse.
#ifndef DEVPROF_PROF_TIMER_H
#define DEVPROF_PROF_TIMER_H

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "singleton.h"
#include "thread.h"

namespace Analysis::Vtvp::JobWrapper {

enum TimerHandlerTag : uint32_t {
    PROF_SYS_STAT = 0,
    PROF_SYS_MEM = 1,
    PROF_ALL_PID = 2,
    // 3..8 select data module 5 for a handler's chunks; 5, 6 and 7 choose
    // which per-process samplers an all-process sampler attaches. No job of
    // this library registers them.
    PROF_HOST_PROC_CPU = 3,
    PROF_HOST_PROC_MEM = 4,
    PROF_HOST_ALL_PID = 5,
    PROF_HOST_ALL_PID_CPU = 6,
    PROF_HOST_ALL_PID_MEM = 7,
    PROF_HOST_SYS_NETWORK = 8,
};

struct TimerParam {
    explicit TimerParam(uint64_t intervalUs) : interval(intervalUs) {}
    uint64_t interval;  // pause between two handler passes, microseconds
};

struct TimerAttr {
    TimerAttr(TimerHandlerTag tagIn, int devIdIn, unsigned int bufSizeIn, unsigned long intervalNs)
        : tag(tagIn), devId(devIdIn), bufSize(bufSizeIn), sampleIntervalNs(intervalNs)
    {
    }
    TimerHandlerTag tag;
    int32_t devId;
    uint32_t bufSize;
    uint64_t sampleIntervalNs;
    std::string srcFileName;  // the /proc file read; empty for handlers that open their own
    std::string dstFileName;  // output name without the "data/" folder
    uint32_t pid = 0;         // the process of a per-process handler
};

class TimerHandler {
public:
    explicit TimerHandler(TimerHandlerTag tag) : tag_(tag) {}
    virtual ~TimerHandler() = default;
    TimerHandler(const TimerHandler &) = delete;
    TimerHandler &operator=(const TimerHandler &) = delete;

    virtual int Execute() = 0;
    virtual int Init() = 0;
    virtual int Uinit() = 0;
    TimerHandlerTag GetTag() const { return tag_; }

private:
    TimerHandlerTag tag_;
};

class ProfTimer : public analysis::vtvp::common::thread::Thread {
public:
    explicit ProfTimer(std::shared_ptr<TimerParam> param);
    ~ProfTimer() override;

    // 0, or -1 when already running or the thread could not be made.
    int Start() override;
    // Joins the thread and releases (Uinit) every handler; 0.
    int Stop() override;
    void Run(const error_message::Context &context) override;

    // One pass over the handlers in tag order; the number registered.
    uint32_t Handler();
    // Replaces a handler under the same tag without its Uinit; 0.
    int RegisterTimerHandler(TimerHandlerTag tag, std::shared_ptr<TimerHandler> handler);
    // Uinit and forget the handler of the tag, if any; 0.
    int RemoveTimerHandler(TimerHandlerTag tag);

private:
    // Written by the controlling thread, read by the timer thread after each sleep.
    std::atomic<bool> isStarted_{false};
    std::shared_ptr<TimerParam> param_;
    std::mutex mtx_;  // guards handlerMap_ and serialises passes with (un)registration
    std::map<TimerHandlerTag, std::shared_ptr<TimerHandler>> handlerMap_;
};

class TimerManager : public analysis::vtvp::common::singleton::Singleton<TimerManager> {
public:
    ~TimerManager() override;

    void StartProfTimer();
    void StopProfTimer();
    void RegisterProfTimerHandler(TimerHandlerTag tag, std::shared_ptr<TimerHandler> handler);
    void RemoveProfTimerHandler(TimerHandlerTag tag);

private:
    int32_t count_ = 0;  // users; guarded by mtx_
    std::mutex mtx_;
    std::shared_ptr<ProfTimer> timer_;
};

}  // namespace Analysis::Vtvp::JobWrapper

#endif
