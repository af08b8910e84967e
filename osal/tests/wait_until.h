// Timing helpers for the OS layer's tests. Bounds are generous: the tests run
// on slow shared machines, so they check order and limits, never exact times.
#ifndef OSAL_TESTS_WAIT_UNTIL_H
#define OSAL_TESTS_WAIT_UNTIL_H

#include <chrono>
#include <thread>

#include "testsupport/wait.h"

namespace osaltest {

using Clock = std::chrono::steady_clock;

inline long long MillisSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// True as soon as pred holds, false when limitMs passed without it.
template <typename Pred>
bool WaitUntil(Pred pred, long long limitMs = 10000)
{
    return testsupport::WaitUntil(pred, std::chrono::milliseconds(limitMs));
}

inline void SleepMs(long long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace osaltest

#endif
