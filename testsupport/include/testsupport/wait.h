// The one way a test waits for what another thread or process does: it
// looks again and again until the thing holds or a deadline passes, never
// sleeps a fixed time and then looks once. Deadlines are generous: they must
// hold on a loaded two-processor machine, and a passing test waits only as
// long as the thing takes.
#ifndef TESTSUPPORT_WAIT_H
#define TESTSUPPORT_WAIT_H

#include <chrono>
#include <thread>

namespace testsupport {

// The deadline of a wait that names none.
constexpr std::chrono::milliseconds kWaitDeadline{20000};

// True as soon as done() holds, false when it did not within limit (done is
// asked once more at the deadline).
template <typename Done>
bool WaitUntil(Done &&done, std::chrono::milliseconds limit = kWaitDeadline)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return done();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace testsupport

#endif
