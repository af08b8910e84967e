// The simulated device logging library: line format, level filter and whole
// lines from many threads.
#include "ylog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/sysroot.h"

namespace {

// Line ends are dropped, and a file that cannot be opened gives an empty list.
std::vector<std::string> Lines(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class YlogTest : public ::testing::Test {
protected:
    // Points the library at a file in this test's tree and unsets the level, so each test starts
    // from the default filter.
    void SetUp() override
    {
        path_ = tree_.Path("/ylog.txt");
        log_.emplace("ZENTRA_SIM_YLOG", path_);
        level_.emplace("ZENTRA_SIM_YLOG_LEVEL", std::nullopt);
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp, while the tree still exists.
        level_.reset();
        log_.reset();
    }
    // Sets the wanted level for the rest of the test.
    void Level(const char *level)
    {
        // Ends the old override before the next begins, so the two never overlap.
        level_.reset();
        level_.emplace("ZENTRA_SIM_YLOG_LEVEL", level);
    }
    testsupport::Sysroot tree_;
    std::string path_;
    std::optional<testsupport::ScopedEnv> log_;
    std::optional<testsupport::ScopedEnv> level_;
};

TEST_F(YlogTest, LineHoldsModuleLevelAndOneLineEnd)
{
    // This text brings its own line end and the next one has none, yet both must give exactly one
    // line. The module is printed in decimal: 0x1000001 becomes 16777217.
    DlogRecord(31, DLOG_ERROR, "[%s:%d] (tid:%ld) %s\n", "a.cpp", 7, 99L, "text");
    DlogRecord(0x1000001, DLOG_INFO, "second");
    DlogFlush();
    EXPECT_EQ(Lines(path_), (std::vector<std::string>{"31 3 [a.cpp:7] (tid:99) text", "16777217 1 second"}));
}

TEST_F(YlogTest, LevelFilterFromEnvironment)
{
    EXPECT_EQ(CheckLogLevel(1, DLOG_DEBUG), 0);
    EXPECT_EQ(CheckLogLevel(1, DLOG_INFO), 1);
    Level("0");
    EXPECT_EQ(CheckLogLevel(1, DLOG_DEBUG), 1);
    // A level above the known ones still lets errors through.
    Level("9");
    EXPECT_EQ(CheckLogLevel(1, DLOG_WARN), 0);
    EXPECT_EQ(CheckLogLevel(1, DLOG_ERROR), 1);
}

TEST_F(YlogTest, LongTextIsCutNotSplit)
{
    std::string big(10000, 'x');
    DlogRecord(1, DLOG_ERROR, "%s", big.c_str());
    auto lines = Lines(path_);
    ASSERT_EQ(lines.size(), 1u);
    // 4095 characters of the text remain, not counting the "1 3 " in front, and the other 5905 are
    // dropped.
    EXPECT_EQ(lines[0], "1 3 " + std::string(4095, 'x'));
}

TEST_F(YlogTest, ThreadsWriteWholeLines)
{
    constexpr int kThreads = 8;
    constexpr int kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Captures t by value, since the loop changes it while the threads run.
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                DlogRecord(t, DLOG_ERROR, "thread %d line %d %s", t, i, "................................");
            }
        });
    }
    for (auto &th : threads) {
        th.join();
    }
    auto lines = Lines(path_);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    for (const auto &line : lines) {
        // A space and 32 dots make 33 characters, so a cut line or one with another thread's text
        // after the dots has a different length.
        EXPECT_EQ(line.size() - line.find(" ........"), 33u) << line;
    }
}

}  // namespace
