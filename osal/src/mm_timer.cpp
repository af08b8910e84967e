// Timers of the OS layer: the system's timers on the monotonic clock, each
// expiry running the work item on a thread the system library starts.
#include <signal.h>
#include <time.h>

#include <cerrno>

#include "portos.h"

namespace {

// The value the system hands the notification thread when it is not used to
// pick a signal; kept for callers that look at it.
constexpr int kTimerSignalNumber = 10;

void mmTimerCallBack(union sigval value)
{
    auto *block = static_cast<mmUserBlock_t *>(value.sival_ptr);
    block->procFunc(block->pulArg);
}

timespec FromMillis(uint32_t ms)
{
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ms / 1000U);
    ts.tv_nsec = static_cast<long>(ms % 1000U) * 1000000L;
    return ts;
}

}  // namespace

extern "C" {

int32_t mmCreateAndSetTimer(mmTimer *timerHandle, mmUserBlock_t *timerBlock, uint32_t milliSecond,
                            uint32_t period)
{
    if (timerHandle == nullptr || timerBlock == nullptr || timerBlock->procFunc == nullptr) {
        return MM_INVALID_PARAM;
    }
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD;
    event.sigev_signo = kTimerSignalNumber;
    event.sigev_value.sival_ptr = timerBlock;
    event.sigev_notify_function = mmTimerCallBack;
    event.sigev_notify_attributes = nullptr;

    timer_t timer;
    if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) {
        return MM_FAILED;
    }
    itimerspec spec{};
    spec.it_value = FromMillis(milliSecond);
    spec.it_interval = FromMillis(period);
    if (timer_settime(timer, 0, &spec, nullptr) != 0) {
        int saved = errno;
        (void)timer_delete(timer);
        errno = saved;
        return MM_FAILED;
    }
    *timerHandle = timer;
    return MM_OK;
}

int32_t mmDeleteTimer(mmTimer timerHandle)
{
    return timer_delete(timerHandle) == 0 ? MM_OK : MM_FAILED;
}

}  // extern "C"
