// How long a full report ring holds a reporter: a waiting push gives up after
// about 2 ms, a trying push at once; the AI-CPU entry point that pushes into
// the full "AicpuBuffer" is held no longer. A loaded machine may take the
// processor away from any one push for longer than that, so the bounds are
// asserted on the shortest of many pushes; only the waiting push's own
// lower bound holds for each.
#include <chrono>
#include <cstring>
#include <algorithm>
#include <functional>

#include "devprof_drv_aicpu.h"
#include "fresh_process.h"
#include "platform/driver_fixture.h"
#include "report_buffer.h"
#include "zdprof_aicpu_api.h"
#include "zentra_hal_sim.h"

namespace {

using analysis::vtvp::common::queue::REPORT_BUFFER_FULL;
using analysis::vtvp::common::queue::REPORT_BUFFER_FULL_WAIT;
using analysis::vtvp::common::queue::REPORT_BUFFER_PUSHED;
using analysis::vtvp::common::queue::ReportBuffer;
using Clock = std::chrono::steady_clock;

// Far above the 2 ms a refusal takes, far below the 130 ms it took with a
// sleep call per try (which every push would take, the shortest too).
constexpr auto kRefusalBound = std::chrono::milliseconds(50);

// The shortest of `times` runs of `call`, each checked against its expected
// answer.
Clock::duration Shortest(int times, const std::function<bool()> &call)
{
    Clock::duration shortest = Clock::duration::max();
    for (int i = 0; i < times; ++i) {
        const auto begin = Clock::now();
        EXPECT_TRUE(call()) << "run " << i;
        shortest = std::min(shortest, Clock::now() - begin);
    }
    return shortest;
}

class FullRingTest : public devproftest::DriverTest {};

TEST_F(FullRingTest, WaitingAndTryingPushesGiveUpSoon)
{
    ReportBuffer<uint64_t> ring(0, 2048);
    ring.Init(4, "AicpuBuffer");
    for (uint64_t i = 0; i < 3; ++i) {
        ASSERT_EQ(ring.Push(0, i), REPORT_BUFFER_PUSHED);
    }
    // A waiting push tries again until its 2 ms are spent (its 2047 tries
    // pause 1 us each at least), however fast the machine.
    const auto waiting = Shortest(20, [&] { return ring.Push(0, 9) == REPORT_BUFFER_FULL; });
    EXPECT_GE(waiting, REPORT_BUFFER_FULL_WAIT);
    EXPECT_LT(waiting, kRefusalBound);
    // A trying push does not wait at all.
    EXPECT_LT(Shortest(20, [&] { return ring.TryPush(0, 9) == REPORT_BUFFER_FULL; }), REPORT_BUFFER_FULL_WAIT);
    // Nothing queued was overwritten.
    for (uint64_t i = 0; i < 3; ++i) {
        uint32_t flag = 0;
        uint64_t out = 99;
        ASSERT_TRUE(ring.TryPop(flag, out));
        EXPECT_EQ(out, i);
    }
}

// The AI-CPU road is process-wide (its ring and driver registration stay for
// the process): the test runs in a process of its own.
DEVPROF_FRESH_TEST_F(FullRingTest, FullAicpuRingRefusesAReportSoon)
{
    UseMachine("[machine]\nesched_grp.prof_aicpu_grp = 21\n[chip 0]\n");
    AicpuStartPara para{0, 4321, 143, 0x10003};
    ASSERT_EQ(ZdprofAicpuStartRegister(nullptr, &para), 0);
    // The driver has not started the channel: nothing drains the ring.
    KyprofAdditionalInfo info{};
    info.level = 1;
    for (uint32_t i = 0; i < 16383; ++i) {
        info.type = i;
        ASSERT_EQ(ZdprofReportAdditionalInfo(i, &info, sizeof(info)), 0);
    }
    EXPECT_LT(Shortest(20, [&] { return ZdprofReportAdditionalInfo(1, &info, sizeof(info)) != 0; }), kRefusalBound);
    EXPECT_EQ(LogWith("Cycle overflow, QueueName: AicpuBuffer, QueueCapacity: 16384").size(), 20u);
    // The driver starts and stops the channel: the ring drains.
    ASSERT_EQ(zsim_prof_sample_start(0, 143), 0);
    ASSERT_EQ(zsim_prof_sample_stop(0, 143), 0);
    EXPECT_EQ(DevprofDrvAicpu::instance()->Buffer().GetUsedSize(), 0u);
}

}  // namespace
