// End to end over the simulated host-device channel: a device process
// exchanges texts for ids and uploads the dictionaries and a control file
// through uploaders; a host process records what arrives.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "host_receiver_fixture.h"

namespace {

using testsupport::BuiltProgram;
using testsupport::RunProgram;

class UploaderProcessTest : public devproftest::HostReceiverTest {
protected:
    // id -> text, from a dictionary file as the host received it.
    static std::map<std::string, std::string> Dictionary(const std::string &bytes)
    {
        std::map<std::string, std::string> out;
        std::istringstream in(bytes);
        for (std::string line; std::getline(in, line);) {
            const auto colon = line.find(':');
            out[line.substr(0, colon)] = line.substr(colon + 1);
        }
        return out;
    }
};

TEST_F(UploaderProcessTest, DictionariesAndControlFileReachTheHost)
{
    const int pid = StartReceiver();
    ASSERT_GT(pid, 0);
    auto run = RunProgram({BuiltProgram("prof_dictionary_device"), std::to_string(pid), "MatMul", "Conv2D:a",
                           "MatMul", "m:kernel_x", "m:kernel_a"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.out.find("create 0 0"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("ctrl 0"), std::string::npos) << run.out;
    JoinReceiver(pid);
    EXPECT_EQ(receiverResult_.exitStatus, 0) << receiverResult_.err;

    // The ids the device printed are the ones the host can resolve.
    std::map<std::string, std::string> global;
    std::map<std::string, std::string> module;
    std::istringstream printed(run.out);
    for (std::string line; std::getline(printed, line);) {
        const auto space = line.find(' ');
        const std::string id = line.substr(0, space);
        const std::string text = line.substr(space + 1);
        if (id == "create" || id == "ctrl") {
            continue;
        }
        if (text.rfind("m:", 0) == 0) {
            module[id] = text.substr(2);
        } else {
            global[id] = text;
        }
    }
    EXPECT_EQ(global.size(), 2u);  // MatMul asked twice, one id
    EXPECT_EQ(Dictionary(tree_.ReadFile("/host/unaging.additional..bin")), global);
    EXPECT_EQ(Dictionary(tree_.ReadFile("/host/Kyprof..bin")), module);
    EXPECT_EQ(tree_.ReadFile("/host/ctrl..bin"), "ctrl text");

    const auto lines = ReceiverLines();
    int hashChunks = 0;
    for (const auto &line : lines) {
        if (line.find("module=5") != std::string::npos) {
            ++hashChunks;
            EXPECT_NE(line.find("last=1"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(hashChunks, 2) << testing::PrintToString(lines);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "closed");
}

}  // namespace
