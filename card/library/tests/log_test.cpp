/*
 * Checks the library's log: the form of a line, the directory and file it goes to, rotation,
 * cutting of long messages and writing from several threads. The tests log through the level
 * macros or call the functions beneath them directly, then read the files back under the fixture's
 * root. User, remote address and board type come from environment variables and a board file, so
 * these are set before a line is logged. Files outlive a single line, so the loops that look at
 * files remove them before each case.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "card_fixture.h"

namespace {

using card_test::CardLibTest;
using testsupport::ScopedEnv;

// Keeps the permission bits together with the set-id and sticky bits. A missing file gives 0,
// which fails a comparison with a mode such as 0640 instead of passing unnoticed.
mode_t ModeOf(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST_F(CardLibTest, LineFormatNamesTimeThreadUserRemoteAndSite)
{
    VCMI_LOG_ERR("value is %d.", 42);
    auto lines = LogLines("LOG_ERR");
    ASSERT_EQ(lines.size(), 1u);
    // The function is TestBody because gtest puts the body of a test into a method of that name.
    // The line number is matched as any digits, so edits above it do no harm, and the \r before
    // the line end is part of the format.
    EXPECT_TRUE(card_test::MatchesEre(lines[0], card_test::LogLead("root", "127\\.0\\.0\\.1") +
                                                     "\\[log_test\\.cpp,TestBody,[0-9]+\\]:value is 42\\.\r$"))
        << lines[0];
    EXPECT_EQ(ModeOf(root.Path("/var/log/cardtools_LOG_ERR.log")), 0640u);

    VCMI_LOG_OP("audit");
    VCMI_LOG_INFO("note");
    EXPECT_EQ(LogLines("LOG_OP").size(), 1u);
    EXPECT_EQ(LogLines("LOG_INFO").size(), 1u);
    EXPECT_EQ(LogLines("LOG_ERR").size(), 1u) << "one file per level";
}

TEST_F(CardLibTest, RemoteAddressField)
{
    // REMOTEHOST wins whenever it is set, even when empty: then the field is empty and SSH_CLIENT
    // is not read. From SSH_CLIENT the text before the first space counts, and without a space the
    // field stays empty. 24 characters there give "Error IP", while a REMOTEHOST of 29 characters
    // is passed over.
    const struct {
        const char *remoteHost;
        const char *sshClient;
        const char *field;
    } cases[] = {
        {"10.0.0.7", nullptr, "10.0.0.7"},
        {"fe80::1", nullptr, "fe80::1"},
        {"build-host", nullptr, "Invalid IP"},
        {"", "192.168.1.2 50000 22", ""},
        {nullptr, "192.168.1.2 50000 22", "192.168.1.2"},
        {nullptr, "host.name 50000 22", "Invalid IP"},
        {nullptr, "1111:2222:3333:4444:5555 1 2", "Error IP"},
        {nullptr, "192.168.1.2", ""},
        {nullptr, nullptr, "127.0.0.1"},
        // a REMOTEHOST too long for the field falls back to SSH_CLIENT
        {"1111:2222:3333:4444:5555:6666", "10.1.1.1 1 2", "10.1.1.1"},
    };
    for (const auto &c : cases) {
        // Unset and empty are different cases here, so a null pointer becomes nullopt and not an
        // empty string.
        ScopedEnv host("REMOTEHOST", c.remoteHost ? std::optional<std::string>(c.remoteHost) : std::nullopt);
        ScopedEnv ssh("SSH_CLIENT", c.sshClient ? std::optional<std::string>(c.sshClient) : std::nullopt);
        // The old content shows that the function really writes an empty field, rather than
        // leaving the buffer alone.
        char ip[VCMI_REMOTE_IP_LEN] = "stale";
        vcmi_get_remote_ip(ip, sizeof(ip));
        EXPECT_STREQ(ip, c.field) << (c.remoteHost ? c.remoteHost : "-") << " / " << (c.sshClient ? c.sshClient : "-");
    }
    ScopedEnv host("REMOTEHOST", std::string("10.0.0.7"));
    VCMI_LOG_INFO("x");
    auto lines = LogLines("LOG_INFO");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("][root][10.0.0.7][log_test.cpp,"), std::string::npos) << lines[0];
}

TEST_F(CardLibTest, LogDirectoryByUserAndBoard)
{
    // The user and the board decide different things. For root the board type picks both directory
    // and backup prefix; uid 1000 keeps its home directory and takes just the prefix from the
    // board, as the row with glint shows. A commented-out setting does not count, and the live
    // file is called cardtools_ in every row.
    struct Case {
        const char *uid;
        const char *boardCfg;  // nullptr: no file
        const char *dir;
        const char *backupPrefix;
    } cases[] = {
        {"0", nullptr, "/var/log", "cardtools_"},
        {"0", "board_type=glint\n", "/home/log/plog", "iqz_"},
        {"0", "x=1\nboard_type=qzo2\n", "/home/log/plog", "iqz_"},
        {"0", "board_type=station\n", "/var/log", "cardtools_"},
        {"0", "# board_type=glint\n", "/var/log", "cardtools_"},
        {"1000", nullptr, "/home/u/var/log", "cardtools_"},
        {"1000", "board_type=glint\n", "/home/u/var/log", "iqz_"},
        {"4242", nullptr, "/var/log", "cardtools_"},  // no password entry
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("uid ") + c.uid + " cfg " + (c.boardCfg ? c.boardCfg : "-"));
        // Logs and board file of the previous case would otherwise decide this one, above all in
        // rows that have no board file.
        root.Remove("/home");
        root.Remove("/var");
        root.Remove("/run/board_cfg.ini");
        if (c.boardCfg != nullptr) {
            root.WriteFile("/run/board_cfg.ini", c.boardCfg);
        }
        ScopedEnv user("ZENTRA_SIM_UID", std::string(c.uid));
        char dir[VCMI_LOG_DIR_MAX];
        ASSERT_EQ(vcmi_get_log_dir(dir, sizeof(dir)), 0);
        EXPECT_STREQ(dir, c.dir);

        VCMI_LOG_ERR("first");
        std::string live = std::string(c.dir) + "/cardtools_LOG_ERR.log";
        ASSERT_TRUE(root.Exists(live));
        if (std::string(c.uid) == "1000") {
            EXPECT_EQ(ModeOf(root.Path(c.dir)), 0750u) << "a user's log directory is closed to others";
        }
        // Force a rotation to see the backup's name.
        root.WriteFile(live, std::string(VCMI_LOG_ROTATE_SIZE, 'o'));
        // The live file already has the full rotation size, so any message at all pushes it over
        // the limit.
        VCMI_LOG_ERR("second");
        EXPECT_TRUE(root.Exists(std::string(c.dir) + "/" + c.backupPrefix + "LOG_ERR.log.bak"));
    }
}

// A file rotates when its size plus the message would pass the limit. The message has 24 bytes, so
// a file of 4194280 bytes still takes it and one of 4194281 does not. The lead that is written
// before the message is not counted, so a file may end up slightly above 4 MiB.
TEST_F(CardLibTest, RotationAtFourMebibytes)
{
    const std::string live = root.Path("/logs/live.log");
    const std::string backup = root.Path("/logs/live.log.bak");
    const std::string message = "[f,g,1]:sixteen chars.\r\n";
    const long long limit = VCMI_LOG_ROTATE_SIZE;
    const long long len = static_cast<long long>(message.size());
    const struct {
        long long before;  // size of the live file before the line
        bool rotates;
    } cases[] = {
        {0, false},
        {limit - len - 1, false},
        {limit - len, false},  // exactly 4 MiB of message and file: still fits
        {limit - len + 1, true},
        {limit, true},
        {limit + 100, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("file of " + std::to_string(c.before) + " bytes");
        root.Remove("/logs");
        root.WriteFile("/logs/live.log", std::string(static_cast<size_t>(c.before), '~'));
        root.WriteFile("/logs/live.log.bak", "old backup");
        vcmi_log_record(live.c_str(), backup.c_str(), message.c_str());
        std::string after = root.ReadFile("/logs/live.log");
        // Must hold before the subtraction in the next check, which would wrap around on a shorter
        // file. It also shows that a lead was written, even into an empty file.
        ASSERT_TRUE(after.size() > message.size());
        EXPECT_EQ(after.substr(after.size() - message.size()), message);
        if (c.rotates) {
            // The filler character does not occur in a log line, so a single one left would mean
            // that the old content is still there.
            EXPECT_EQ(after.find('~'), std::string::npos) << "the line starts a fresh file";
            EXPECT_EQ(root.ReadFile("/logs/live.log.bak").size(), static_cast<size_t>(c.before))
                << "the full file became the backup, the old backup is gone";
            EXPECT_EQ(ModeOf(backup), 0440u);
        } else {
            EXPECT_EQ(after.substr(0, static_cast<size_t>(c.before)), std::string(static_cast<size_t>(c.before), '~'));
            EXPECT_EQ(root.ReadFile("/logs/live.log.bak"), "old backup");
        }
        EXPECT_EQ(ModeOf(live), 0640u);
    }
}

TEST_F(CardLibTest, LongMessagesAreCutAndFailuresStaySilent)
{
    std::string longText(5000, 'x');
    vcmi_log_write(VCMI_LOG_LEVEL_INFO, "%s", longText.c_str());
    auto lines = LogLines("LOG_INFO");
    ASSERT_EQ(lines.size(), 1u);
    // Counting from the first x leaves out the lead. Of the 5000 characters 4095 remain, and the
    // rest is dropped without an error.
    EXPECT_EQ(lines[0].size() - lines[0].find('x'), 4095u) << "the message keeps 4095 characters";

    // A null format or a null level is accepted quietly and adds no line.
    vcmi_log_write(VCMI_LOG_LEVEL_INFO, nullptr);
    vcmi_log_write(nullptr, "x");
    EXPECT_EQ(LogLines("LOG_INFO").size(), 1u);

    // A log directory that can not be made: the line disappears, nothing fails.
    root.Remove("/var");
    root.WriteFile("/var", "a file where the directory should be");
    VCMI_LOG_ERR("lost");
    EXPECT_FALSE(root.Exists("/var/log"));
}

TEST_F(CardLibTest, MkdirRecursiveMakesEveryMissingParent)
{
    std::string deep = root.Path("/a/b/c");
    EXPECT_EQ(vcmi_mkdir_recursive(deep.c_str()), 0);
    EXPECT_TRUE(root.Exists("/a/b/c"));
    EXPECT_EQ(vcmi_mkdir_recursive(deep.c_str()), 0) << "existing directories are fine";
    // A regular file cannot serve as a parent, and this has to be reported, unlike a directory
    // that already exists.
    root.WriteFile("/f", "");
    EXPECT_NE(vcmi_mkdir_recursive(root.Path("/f/g").c_str()), 0);
}

// The directory is looked after for each line and not just at the first one, so logging recovers
// when someone clears it while the program runs. The single line found afterwards is the new one,
// as the old file went with the directory.
TEST_F(CardLibTest, FolderRemovedBetweenLinesIsMadeAgain)
{
    VCMI_LOG_INFO("before");
    ASSERT_EQ(LogLines("LOG_INFO").size(), 1u);
    root.Remove("/var");
    VCMI_LOG_INFO("after");
    auto lines = LogLines("LOG_INFO");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("after"), std::string::npos);
    EXPECT_EQ(ModeOf(root.Path("/var/log/cardtools_LOG_INFO.log")), 0640u);
}

// Four threads write 20 lines each into one file, 80 in all. Their text comes to about 24 KB, far
// below the rotation size, so no line can move to a backup and be missed in the count.
TEST_F(CardLibTest, ParallelWritersKeepLinesWhole)
{
    constexpr int kThreads = 4;
    constexpr int kLines = 20;
    const std::string text(300, 'w');
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&text] {
            for (int i = 0; i < kLines; ++i) {
                VCMI_LOG_INFO("%s", text.c_str());
            }
        });
    }
    for (auto &w : writers) {
        w.join();
    }
    auto lines = LogLines("LOG_INFO");
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    for (const auto &line : lines) {
        // The pattern covers the line from the lead to the closing \r with exactly 300 letters, so
        // text of two threads mixed into one line would not match. The function is operator()
        // because the macro runs inside a lambda.
        ASSERT_TRUE(card_test::MatchesEre(line, card_test::LogLead("root", "127\\.0\\.0\\.1") +
                                                    "\\[log_test\\.cpp,operator\\(\\),[0-9]+\\]:w{300}\r$"))
            << line;
    }
}

}  // namespace
