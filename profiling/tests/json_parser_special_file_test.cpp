// A switch file that is not a regular file (an endless device, a FIFO with
// no writer, a folder) is refused at once and configures nothing.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "json_parser.h"
#include "prof_log_fixture.h"

namespace {

using Kyprofiler::Parser::JsonParser;

class JsonParserSpecialFileTest : public devproftest::ProfLogTest {
protected:
    void TearDown() override { parser_.UnInit(); }
    JsonParser &parser_ = *JsonParser::instance();
};

TEST_F(JsonParserSpecialFileTest, NonRegularSwitchFilesAreRefusedAtOnce)
{
    const std::string fifo = tree_.Path("/etc/prof.fifo");
    tree_.WriteFile("/etc/.keep", "");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = tree_.Path("/etc");
    for (const std::string &path : {std::string("/dev/zero"), fifo, folder}) {
        ClearLog();
        parser_.UnInit();
        // Should the load ever wait on the FIFO, a writer comes after 10 s
        // so the test fails instead of hanging.
        std::atomic<bool> done{false};
        std::thread watchdog([&] {
            for (int i = 0; i < 1000 && !done; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (!done) {
                const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    close(fd);
                }
            }
        });
        const auto start = std::chrono::steady_clock::now();
        parser_.Init(path);
        const auto took = std::chrono::steady_clock::now() - start;
        done = true;
        watchdog.join();
        EXPECT_LT(took, std::chrono::seconds(5)) << path;
        EXPECT_EQ(LogWith("Json file path cannot open, path: ").size(), 1u) << path;
        EXPECT_EQ(parser_.GetJsonChannelPeroid(7), 0u) << path;
        EXPECT_EQ(parser_.GetJsonModuleProfSwitch(7), 1) << path;
    }
}

}  // namespace
