// End to end over the simulated host-device channel: a device process
// reports through the shared library's AI-CPU HDC route, a host process
// serves the profiling service and records what arrives.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "host_receiver_fixture.h"

namespace {

using testsupport::BuiltProgram;
using testsupport::RunProgram;

using AicpuReportProcessTest = devproftest::HostReceiverTest;

TEST_F(AicpuReportProcessTest, RecordsReachTheHostProcess)
{
    const int pid = StartReceiver();
    ASSERT_GT(pid, 0);
    const std::string name = "DATA_PREPROCESS-" + std::to_string(pid) + "-0";
    // Two tags from two threads; a record with an invalid tag is packed but
    // never sent.
    auto run = RunProgram({BuiltProgram("prof_aicpu_reporter"), name, "t1:100:300:0", "t2:320:200:1",
                           "bad-tag:10:3:0"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.out.find("init 0"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("refused 0"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("stop 0"), std::string::npos) << run.out;
    JoinReceiver(pid);
    EXPECT_EQ(receiverResult_.exitStatus, 0) << receiverResult_.err;

    // Every record arrived, in report order per tag.
    auto expected = [](size_t bytes, int count) {
        std::string all;
        for (int i = 0; i < count; ++i) {
            all.append(bytes, static_cast<char>(i % 251));
        }
        return all;
    };
    EXPECT_EQ(tree_.ReadFile("/host/DATA_PREPROCESS.t1.bin"), expected(100, 300));
    EXPECT_EQ(tree_.ReadFile("/host/DATA_PREPROCESS.t2.bin"), expected(320, 200));
    EXPECT_FALSE(tree_.Exists("/host/DATA_PREPROCESS.bad-tag.bin"));

    int lasts = 0;
    int datas = 0;
    for (const auto &line : ReceiverLines()) {
        if (line.rfind("chunk ", 0) != 0) {
            continue;
        }
        if (line.find(" last=1 ") != std::string::npos) {
            ++lasts;
            EXPECT_NE(line.find("chunk file=DATA_PREPROCESS tag= suffix= size=0 last=1 module=1 ctx="),
                      std::string::npos)
                << line;
            EXPECT_NE(line.find("\"dev_id\":\"64\""), std::string::npos) << line;
        } else {
            ++datas;
            EXPECT_NE(line.find("module=5 ctx="), std::string::npos) << line;
            EXPECT_NE(line.find("\"module\":\"DATA_PREPROCESS\""), std::string::npos) << line;
        }
    }
    EXPECT_EQ(lasts, 1);
    EXPECT_GE(datas, 2);
    EXPECT_EQ(ReceiverLines().back(), "closed");
}

TEST_F(AicpuReportProcessTest, NoHostProcessMeansNoDumper)
{
    // No receiver serves that process id: registration fails, reports are
    // refused, the stop is harmless.
    auto run = RunProgram({BuiltProgram("prof_aicpu_reporter"), "DATA_PREPROCESS-1-0", "t1:10:2"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.out.find("init -1"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("refused 2"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("stop 0"), std::string::npos) << run.out;
    EXPECT_FALSE(LogWith("RpcDumper dataHandle try connect failed").empty());
    EXPECT_FALSE(LogWith("Reporter Start failed").empty());
    EXPECT_FALSE(LogWith("Reporter is null.").empty());
}

}  // namespace
