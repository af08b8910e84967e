/*
 * Runs the registered handlers over and over on one thread that the jobs share. ProfTimer owns the
 * thread and the map from tag to handler; each pass calls Execute on them, and the handlers decide
 * for themselves whether a sample is due. TimerManager counts the users, creating the timer for
 * the first and stopping it after the last. Locks are taken in one order, the manager's mutex
 * before the timer's.
 */
#include "prof_timer.h"

#include <exception>

#include "prof_log.h"
#include "utils.h"

namespace Analysis::Vtvp::JobWrapper {

using analysis::vtvp::common::utils::Utils;
using Analysis::Vtvp::KyprofErrMgr::KyprofErrorManager;

namespace {
constexpr char PROF_TIMER_THREAD_NAME[] = "VIRU_ProfTimer";
}  // namespace

ProfTimer::ProfTimer(std::shared_ptr<TimerParam> param) : param_(std::move(param)) {}

// The thread uses this object's members, so it has to be joined before they go. After an earlier
// Stop this does nothing.
ProfTimer::~ProfTimer()
{
    (void)Stop();
}

int ProfTimer::Start()
{
    PROF_LOGI("Start ProfTimer begin");
    int ret = 0;
    {
        std::lock_guard<std::mutex> hold(mtx_);
        if (isStarted_.load()) {
            PROF_LOGE("ProfTimer is running");
            ret = -1;
        } else {
            // Set before the thread starts, because Run tests the flag after its first pass and
            // would end at once if it were still false.
            isStarted_.store(true);
            SetThreadName(PROF_TIMER_THREAD_NAME);
            if (Thread::Start() != 0) {
                // A timer without its thread would take handlers it never runs.
                isStarted_.store(false);
                PROF_LOGE("Start ProfTimer thread failed");
                ret = -1;
            } else {
                PROF_LOGI("Start ProfTimer succ");
            }
        }
    }
    PROF_LOGI("Start ProfTimer end");
    return ret;
}

int ProfTimer::Stop()
{
    PROF_LOGI("Stop ProfTimer begin");
    // The exchange lets just one caller do the shutdown; a second or early Stop finds false and
    // returns 0.
    if (isStarted_.exchange(false)) {
        // Joined without the mutex: the last pass takes it.
        (void)Thread::Stop();
        std::lock_guard<std::mutex> hold(mtx_);
        // The thread has ended by now, so no Execute can be running while the handlers send their
        // last data.
        for (auto &entry : handlerMap_) {
            (void)entry.second->Uinit();
        }
        handlerMap_.clear();
        PROF_LOGI("Stop ProfTimer succ");
    }
    PROF_LOGI("Stop ProfTimer end");
    return 0;
}

void ProfTimer::Run(const error_message::Context &context)
{
    KyprofErrorManager::instance()->SetErrorContext(context);
    const uint64_t pause = param_ != nullptr ? param_->interval : 0;
    // The flag is tested after the pass, so the handlers registered by then run at least once.
    do {
        (void)Handler();
        Utils::UsleepInterupt(pause);
    } while (isStarted_.load());
}

// Holds the mutex for the whole pass, so adding or removing a handler waits until it ends. A
// handler must not call back into these methods from Execute, or it would block on the mutex its
// own thread holds.
uint32_t ProfTimer::Handler()
{
    std::lock_guard<std::mutex> hold(mtx_);
    for (auto &entry : handlerMap_) {
        (void)entry.second->Execute();
    }
    return static_cast<uint32_t>(handlerMap_.size());
}

int ProfTimer::RegisterTimerHandler(TimerHandlerTag tag, std::shared_ptr<TimerHandler> handler)
{
    PROF_LOGI("ProfTimer RegisterTimerHandler tag %u", static_cast<uint32_t>(tag));
    std::lock_guard<std::mutex> hold(mtx_);
    handlerMap_[tag] = std::move(handler);
    return 0;
}

// Once this returns, the timer no longer runs the handler and its Uinit is done. An unknown tag is
// no error.
int ProfTimer::RemoveTimerHandler(TimerHandlerTag tag)
{
    PROF_LOGI("ProfTimer RemoveTimerHandler tag %u begin", static_cast<uint32_t>(tag));
    {
        std::lock_guard<std::mutex> hold(mtx_);
        auto it = handlerMap_.find(tag);
        if (it != handlerMap_.end()) {
            (void)it->second->Uinit();
            handlerMap_.erase(it);
        }
    }
    PROF_LOGI("ProfTimer RemoveTimerHandler tag %u succ", static_cast<uint32_t>(tag));
    return 0;
}

TimerManager::~TimerManager()
{
    timer_.reset();
    count_ = 0;
}

// Each successful call needs one StopProfTimer. The count becomes 1 only when the thread is
// running, so after a failed start it is still 0 and the next caller tries again with a new timer.
void TimerManager::StartProfTimer()
{
    constexpr uint64_t PROF_TIMER_INTERVAL_US = 1000;
    std::lock_guard<std::mutex> hold(mtx_);
    if (count_ != 0) {
        ++count_;
        return;
    }
    try {
        auto param = std::make_shared<TimerParam>(PROF_TIMER_INTERVAL_US);
        timer_ = std::make_shared<ProfTimer>(param);
    } catch (const std::exception &e) {
        PROF_LOGE("make shared failed, message: %s", e.what());
        return;
    }
    if (timer_->Start() != 0) {
        PROF_LOGE("StartProfTimer failed");
        return;
    }
    PROF_LOGI("StartProfTimer end");
    count_ = 1;
}

// With two users the first call takes the count from 2 to 1 and the timer goes on; the second
// reaches 0 and stops it. The manager's mutex is held while the thread is joined, so a handler's
// Execute must not call TimerManager: each would wait for the other.
void TimerManager::StopProfTimer()
{
    std::lock_guard<std::mutex> hold(mtx_);
    // A stop without a matching start must not take the count below zero:
    // a later first user would then be counted without a timer being made.
    if (count_ <= 0) {
        return;
    }
    --count_;
    if (timer_ != nullptr && count_ == 0) {
        PROF_LOGI("StopProfTimer begin");
        if (timer_->Stop() != 0) {
            PROF_LOGE("StopProfTimer failed");
        }
        PROF_LOGI("StopProfTimer end");
    }
}

// Without a timer the handler is dropped silently, so StartProfTimer has to come first.
void TimerManager::RegisterProfTimerHandler(TimerHandlerTag tag, std::shared_ptr<TimerHandler> handler)
{
    std::lock_guard<std::mutex> hold(mtx_);
    if (timer_ != nullptr && handler != nullptr) {
        (void)timer_->RegisterTimerHandler(tag, std::move(handler));
    }
}

void TimerManager::RemoveProfTimerHandler(TimerHandlerTag tag)
{
    std::lock_guard<std::mutex> hold(mtx_);
    if (timer_ != nullptr) {
        (void)timer_->RemoveTimerHandler(tag);
    }
}

}  // namespace Analysis::Vtvp::JobWrapper
