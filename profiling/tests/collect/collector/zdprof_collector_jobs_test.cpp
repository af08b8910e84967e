// The collector with the library's own jobs: what they collect reaches
// channel 145 through the collector route instead of an uploader.
#include "zdprof_collector.h"

#include "collect/collector/collector_fixture.h"
#include "collect/perf/collect_script_fixture.h"
#include "platform.h"

namespace {

using namespace Analysis::Vtvp::JobWrapper;
using devproftest::StartCollector;

// Runs the control-CPU job inside the test process against a simulated card and a fake collection
// script. Two slices are written by hand while the script's record call runs. After a direct stop
// call, the text read back from the report file must equal both slices in order, and the uploader
// must have received nothing.
class ZdprofCollectorJobsTest : public devproftest::CollectScriptTest {
protected:
    ZdprofCollectorJobsTest()
    {
        UseMachine("[machine]\nplatform = rc\nprof_report_file = " + tree_.Path("/reported.bin") +
                   "\nesched_grp.prof_zdprof_grp = 12\n[chip 0]\n");
    }


    bool Recording() const { return tree_.Exists(std::string(kFake) + "/record.pid"); }
};

TEST_F(ZdprofCollectorJobsTest, ControlCpuSlicesReachTheChannel)
{
    ASSERT_EQ(StartCollector({"dev_id:0", "host_pid:9", "cpu_profiling:on", "aiCtrlCpuProfiling:on",
                     "ai_ctrl_cpu_profiling_events:0x11,0x8"}),
              0);
    ASSERT_EQ(ProfStartZdprof(nullptr), 0);
    EXPECT_FALSE(LogWith("Zdprof collector start collect ctrl cpu job.").empty());
    ASSERT_TRUE(WaitFor([&] { return Recording(); }));
    ASSERT_EQ(CallsOf("--record").size(), 1u);

    tree_.WriteFile("/var/log/npu/profiling/0/ai_ctrl_cpu.data.0.0", "slice-a\n");
    tree_.WriteFile("/var/log/npu/profiling/0/ai_ctrl_cpu.data.0.1", "slice-b\n");
    // Both slices exist by now, yet the wait ends at one conversion call. The stop that follows
    // must deliver whatever is still unconverted, or the joined text below would lack a slice.
    ASSERT_TRUE(WaitFor([&] { return CallsOf("--script").size() == 1; }));

    prof_sample_stop_para stop{0, 145};
    ASSERT_EQ(ProfStopZdprof(&stop), 0);
    // Checked without waiting, so the stop has to end the recording before it returns.
    EXPECT_FALSE(Recording());
    EXPECT_EQ(CallsOf("--kill").size(), 1u);
    EXPECT_EQ(GetIsExit(), 1);

    size_t torn = 0;
    std::string text;
    for (const auto &r : devproftest::ReadChannel145(tree_.Path("/reported.bin"), &torn)) {
        EXPECT_EQ(r.fileName.rfind("data/ai_ctrl_cpu.data", 0), 0u) << r.fileName;
        text += r.data;
    }
    EXPECT_EQ(torn, 0u);
    EXPECT_EQ(text, "slice-a\nslice-b\n");
    EXPECT_TRUE(Delivered().empty());  // nothing went to the uploader
}

}  // namespace
