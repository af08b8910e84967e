// End to end on the simulated machine: a device process runs the DDR job
// through the shared library, its channel's bytes travel through the reader,
// the uploader and an HDC session, and the host process records them.
#include <string>

#include "host_receiver_fixture.h"

namespace {

using testsupport::BuiltProgram;
using testsupport::RunProgram;

class HwmemProcessTest : public devproftest::HostReceiverTest {};

TEST_F(HwmemProcessTest, DdrChannelBytesReachTheHost)
{
    const size_t size = 5 * 0x100000 + 17;
    tree_.WriteFile("/device.machine", "[chip 0]\nprof_channels = 7\nprof_channel_stream.7 = " + std::to_string(size) +
                                           "\nprof_channel_read_max.7 = 1000003\n");
    const int pid = StartReceiver();
    ASSERT_GT(pid, 0);
    testsupport::ProgramOptions opts;
    opts.env = {"ZENTRA_SIM_MACHINE=" + tree_.Path("/device.machine"), "ZENTRA_SIM_CALL_LOG=" + tree_.Path("/calls.log")};
    auto run = RunProgram({BuiltProgram("prof_hwmem_device"), std::to_string(pid)}, opts);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out, "init 0\nprocess 0\nleft 0\nuninit 0\n");
    JoinReceiver(pid);
    EXPECT_EQ(receiverResult_.exitStatus, 0) << receiverResult_.err;

    // The DDR record: period 20 (the default interval), master id -1, codes 0 and 1.
    bool started = false;
    for (const auto &line : tree_.ReadLines("/calls.log")) {
        started = started ||
                  line == "prof_drv_start 0 7 kind=1 period=20 realtime=1 cfg=14000000ffffffff020000000000000001000000 => 0";
    }
    EXPECT_TRUE(started);

    std::string expected(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        expected[i] = static_cast<char>((i ^ (i >> 8) ^ (i >> 16) ^ 7U) & 0xffU);
    }
    // The file's tag travels in the job context of each chunk.
    EXPECT_TRUE(tree_.ReadFile("/host/ddr.data.0..bin") == expected);
    std::vector<std::string> chunks;
    for (const auto &line : ReceiverLines()) {
        if (line.rfind("chunk ", 0) == 0) {
            chunks.push_back(line.substr(0, line.find(" last=")));
            EXPECT_NE(line.find(R"("tag":"null")"), std::string::npos) << line;
            EXPECT_NE(line.find(R"("job_id":"job1")"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(chunks, (std::vector<std::string>{"chunk file=ddr.data.0 tag= suffix= size=4194304",
                                                "chunk file=ddr.data.0 tag= suffix= size=1048593"}));
}

}  // namespace
