// The dump log: thresholds, the two destinations and the line shapes.
#include <gtest/gtest.h>

#include <string>

#include "bbox_log_fixture.h"
#include "bbox_os.h"
#include "testsupport/sysroot.h"

namespace {

// Checks which messages reach the dump log and what their lines look like. LogCapture sends the
// log to a file in a temporary tree and restores the configuration when it is destroyed, so it
// must live while messages are written. The system log test sets the configuration itself and
// reads the tree's syslog file instead.
TEST(BboxLog, ThresholdsChooseTheClasses)
{
    struct Row {
        uint32_t level;
        bool error;
        bool warning;
        bool info;
    };
    // Errors need level 3, warnings 4 and infos 6; level 5 adds nothing to 4, and 0 silences all
    // three.
    const Row rows[] = {
        {0, false, false, false}, {3, true, false, false}, {4, true, true, false},
        {5, true, true, false},   {6, true, true, true},   {7, true, true, true},
    };
    for (const Row &row : rows) {
        bbox_test::LogCapture log(row.level);
        BBOX_ERR("an error %d", 1);
        BBOX_WAR("a warning");
        BBOX_INF("an info");
        EXPECT_EQ(log.Has(" [BBOX][ERROR] an error 1\n"), row.error) << row.level;
        EXPECT_EQ(log.Has(" [BBOX][WARNING] a warning\n"), row.warning) << row.level;
        EXPECT_EQ(log.Has(" [BBOX][INFO] an info\n"), row.info) << row.level;
    }
}

TEST(BboxLog, StreamLinesStartWithTheLocalTime)
{
    bbox_test::LogCapture log;
    BBOX_ERR("x");
    std::string line = log.Text();
    ASSERT_GE(line.size(), 24u);
    // "YYYY-MM-DD hh:mm:ss.mmm "
    EXPECT_EQ(line[4], '-');
    EXPECT_EQ(line[10], ' ');
    EXPECT_EQ(line[19], '.');
    EXPECT_EQ(line.substr(23, 16), " [BBOX][ERROR] x");
    EXPECT_EQ(log.root.Path("/dump.log").empty(), false);
}

TEST(BboxLog, SystemLogFormNamesThreadSourceAndLine)
{
    testsupport::Sysroot root;
    BboxDumpLogSetLogConfig(0, BBOX_LOG_INFO);
    // Closing an invalid descriptor is a simple way to make bbox_os.cpp log an error.
    EXPECT_EQ(BboxClose(-1), -1);
    std::string text = root.ReadFile("/var/log/syslog");
    EXPECT_EQ(text.rfind("3 ", 0), 0u) << text;
    EXPECT_NE(text.find(": [tid:"), std::string::npos) << text;
    EXPECT_NE(text.find("] bbox_os.cpp:"), std::string::npos) << text;
    EXPECT_NE(text.find(": fd is less than 0.\n"), std::string::npos) << text;
}

TEST(BboxLog, StreamFallsBackToStandardOutput)
{
    // Closes any stream left open, so that the fallback is what gets tested.
    BboxDumpLogCloseStream();
    EXPECT_EQ(BboxDumpLogGetStream(), stdout);
    bbox_test::LogCapture log;
    EXPECT_NE(BboxDumpLogGetStream(), stdout);
}

}  // namespace
