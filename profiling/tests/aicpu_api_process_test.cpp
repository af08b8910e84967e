// The exported AI-CPU entry points end to end: a device process loads the
// shared library by name and reports either to a host process serving the
// profiling service, or, with no host process to reach, through the driver's
// sample channel, played by the driver stand-in.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "hash_data.h"
#include "host_receiver_fixture.h"
#include "report_records.h"

namespace {

using testsupport::BuiltLibrary;
using testsupport::BuiltProgram;
using testsupport::RunProgram;

const char *const kAicpuExports[] = {"ZdprofAicpuStartRegister", "ZdprofReportData", "ZdprofReportAdditionalInfo",
                                     "ZdprofCheckFeatureIsOn",   "ZdprofGetHashId",  "ZdprofAicpuStop"};

class AicpuApiProcessTest : public devproftest::HostReceiverTest {
protected:
    testsupport::ProgramResult RunDevice(std::vector<std::string> calls)
    {
        calls.insert(calls.begin(), {BuiltProgram("prof_aicpu_api_device"), BuiltLibrary("libzentra_devprof.so")});
        return RunProgram(calls);
    }

    std::vector<std::string> CallLog(const std::string &function) const
    {
        std::vector<std::string> hits;
        for (const auto &line : tree_.ReadLines("/calls.log")) {
            if (line.rfind(function + " ", 0) == 0) {
                hits.push_back(line);
            }
        }
        return hits;
    }

    testsupport::ScopedEnv callLog_{"ZENTRA_SIM_CALL_LOG", tree_.Path("/calls.log")};
};

TEST_F(AicpuApiProcessTest, EntryPointsAreExportedUnderPlainNames)
{
    const auto names = testsupport::DefinedDynamicSymbols(BuiltLibrary("libzentra_devprof.so"));
    ASSERT_FALSE(names.empty());
    for (const char *name : kAicpuExports) {
        EXPECT_TRUE(names.count(name)) << "missing export " << name;
    }
}

TEST_F(AicpuApiProcessTest, HostRoadWhenTheHostProcessAnswers)
{
    const int pid = StartReceiver();
    ASSERT_GT(pid, 0);
    auto run = RunDevice({"register:0:" + std::to_string(pid) + ":143:0x10003", "report:t1:100:300",
                          "additional:5", "feature:1", "feature:0x100", "stop"});
    JoinReceiver(pid);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    // The start callback is not called on this road; additional records are
    // taken into their ring, which nothing forwards here.
    EXPECT_EQ(run.out,
              "register 0 callbacks=0\nreport refused=0\nadditional refused=0\nfeature 1\nfeature 0\nstop 0\n");
    EXPECT_FALSE(LogWith("Report data from hdc").empty());
    EXPECT_TRUE(CallLog("halProfSampleRegister").empty());

    std::string expected;
    for (int i = 0; i < 300; ++i) {
        expected.append(100, static_cast<char>(i % 251));
    }
    EXPECT_EQ(tree_.ReadFile("/host/DATA_PREPROCESS.t1.bin"), expected);
    EXPECT_EQ(ReceiverLines().back(), "closed");
}

TEST_F(AicpuApiProcessTest, DriverRoadWhenNoHostProcessAnswers)
{
    struct Case {
        unsigned channel;
        const char *group;
    };
    for (const Case &c : {Case{143, "prof_aicpu_grp"}, Case{144, "prof_cus_grp"}}) {
        SCOPED_TRACE(c.channel);
        const std::string ch = std::to_string(c.channel);
        const std::string report = "/reported" + ch + ".bin";
        tree_.WriteFile("/machine" + ch, "[machine]\nprof_report_file = " + tree_.Path(report) + "\nesched_grp." +
                                             c.group + " = " + ch + "\n[chip 0]\n");
        testsupport::ScopedEnv machine("ZENTRA_SIM_MACHINE", tree_.Path("/machine" + ch));
        auto run = RunDevice({"register:0:1:" + ch + ":0x10003", "feature:1", "drvstart:0:" + ch, "additional:300",
                              "drvstop:0:" + ch, "feature:1", "hash:kernel_name", "stop"});
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        const uint64_t hash = analysis::vtvp::transport::HashData::instance()->DoubleHash("kernel_name");
        EXPECT_EQ(run.out, "register 0 callbacks=1\nfeature 1\ndrvstart 0\nadditional refused=0\ndrvstop 0\n"
                           "feature 0\nhash " + std::to_string(hash) + "\nstop 0\n");
        const auto events = CallLog("halEschedSubmitEvent");
        ASSERT_FALSE(events.empty());
        EXPECT_NE(events.back().find("pid=1 grp=" + ch + " event=48"), std::string::npos) << events.back();

        // Every record reached the channel whole, in report order.
        const std::string bytes = tree_.ReadFile(report);
        ASSERT_EQ(bytes.size(), 300u * sizeof(KyprofAdditionalInfo));
        for (uint32_t i = 0; i < 300; ++i) {
            KyprofAdditionalInfo r;
            std::memcpy(&r, bytes.data() + i * sizeof(r), sizeof(r));
            ASSERT_EQ(r.type, i);
            ASSERT_EQ(r.level, 1);
            ASSERT_EQ(r.payload[0], i % 251);
            ASSERT_EQ(r.payload[247], i % 251);
        }
    }
    EXPECT_EQ(LogWith("Report data from drv").size(), 2u);
}

TEST_F(AicpuApiProcessTest, NeitherRoadMeansRegistrationFails)
{
    tree_.WriteFile("/machine", "[machine]\n[chip 0]\n");
    testsupport::ScopedEnv machine("ZENTRA_SIM_MACHINE", tree_.Path("/machine"));
    auto run = RunDevice({"register:0:1:145:0x10003", "register:0:1:143:0x10003", "feature:1"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    // Channel 145 is refused; on 143 the driver registers but the event group
    // is unknown, so the announcement fails.
    EXPECT_EQ(run.out, "register -1 callbacks=0\nregister -1 callbacks=0\nfeature 1\n");
    EXPECT_FALSE(LogWith("Get channel id 145 is invalid, expect 143 or 144").empty());
    EXPECT_FALSE(LogWith("query grp id by name 'prof_aicpu_grp' failed").empty());
}

// A call's numbers are decimal, or hexadecimal after 0x: a leading 0 marks
// no octal, so the channel below is 145 written each way, never 101.
TEST_F(AicpuApiProcessTest, CallNumbersAreDecimalOrHexadecimal)
{
    tree_.WriteFile("/machine", "[machine]\n[chip 0]\n");
    testsupport::ScopedEnv machine("ZENTRA_SIM_MACHINE", tree_.Path("/machine"));
    for (const char *channel : {"145", "0145", "000145", "0x91", "0X91"}) {
        ClearLog();
        auto run = RunDevice({std::string("register:0:1:") + channel + ":0x10003"});
        EXPECT_EQ(run.exitStatus, 0) << channel << "\n" << run.err;
        EXPECT_EQ(run.out, "register -1 callbacks=0\n") << channel;
        EXPECT_FALSE(LogWith("Get channel id 145 is invalid, expect 143 or 144").empty()) << channel;
    }
}

}  // namespace
