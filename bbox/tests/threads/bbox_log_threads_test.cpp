// The caller's thread and the dump thread log at once: each line keeps its
// own time stamp and stays whole.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>

#include "../bbox_log_fixture.h"

namespace {

TEST(BboxLogThreads, ConcurrentLinesKeepTheirOwnStamp)
{
    constexpr int kLines = 200;
    bbox_test::LogCapture log;
    auto writer = [](const char *who) {
        for (int i = 0; i < kLines; ++i) {
            BBOX_INF("%s line %d", who, i);
        }
    };
    std::thread dump(writer, "dump");
    writer("caller");
    dump.join();

    std::istringstream lines(log.Text());
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        // "YYYY-MM-DD hh:mm:ss.mmm [BBOX][INFO] <who> line <n>"
        ASSERT_GE(line.size(), 24u) << line;
        EXPECT_EQ(line[4], '-') << line;
        EXPECT_EQ(line[19], '.') << line;
        EXPECT_EQ(line.substr(23, 14), " [BBOX][INFO] ") << line;
    }
    EXPECT_EQ(count, 2 * kLines);
}

}  // namespace
