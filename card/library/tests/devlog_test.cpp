// Device-log collectors: the argument vector and folder a collector gets,
// pruning of old dump folders, and stopping collectors by their exact
// command line.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "npu_machine.h"
#include "testsupport/proc_stat.h"
#include "testsupport/run_program.h"
#include "testsupport/wait.h"

namespace {

using card_test::NpuMachineTest;
using testsupport::ScopedEnv;

class DevlogTest : public NpuMachineTest {
protected:
    void SetUp() override
    {
        NpuMachineTest::SetUp();
        Start(card_test::Finch());
        // The folder has to exist before AwaitNew first lists it, since directory_iterator throws
        // on a missing one.
        root.WriteFile("/fake/.keep", "");
        std::string program = root.Path(VCMI_LOG_REPORT_PROGRAM);
        std::filesystem::create_directories(std::filesystem::path(program).parent_path());
        std::filesystem::copy_file(testsupport::BuiltProgram("vcmi_fake_log_report"), program);
        chmod(program.c_str(), 0755);
    }

    void TearDown() override
    {
        // A collector leads its own group, with the child it started.
        for (pid_t pid : started) {
            (void)kill(-pid, SIGKILL);
        }
        NpuMachineTest::TearDown();
    }

    // The record of the collector that starts next: its process id, working
    // folder and arguments. The library finds it in this machine's process
    // list by its program, which lies in this test's host tree.
    struct Record {
        pid_t pid = 0;
        std::string cwd;
        std::vector<std::string> args;
    };

    // Polls /fake up to 500 times with 10 ms between looks, so it gives up after about five
    // seconds. Directory order is unspecified, so a test that starts several collectors must await
    // each one before starting the next, or it can't tell which pid belongs to which start. On a
    // timeout it records a non-fatal failure and returns a Record with pid 0, and the caller runs
    // on.
    Record AwaitNew()
    {
        for (int i = 0; i < 500; ++i) {
            for (const auto &e : std::filesystem::directory_iterator(root.Path("/fake"))) {
                std::string name = e.path().filename();
                // Skips ".keep", on which std::stoi would throw, and the "<pid>.child" files,
                // which std::stoi would read as the parent's pid.
                if (name.find('.') != std::string::npos) {
                    continue;
                }
                pid_t pid = std::stoi(name);
                if (seen.count(pid) != 0) {
                    continue;
                }
                seen.insert(pid);
                started.push_back(pid);
                Record r;
                r.pid = pid;
                auto lines = root.ReadLines("/fake/" + name);
                // The first line is the working folder and the rest are arguments, one a line. An
                // empty file leaves both fields empty, as begin() + 1 isn't valid on an empty
                // vector.
                if (!lines.empty()) {
                    r.cwd = lines[0];
                    r.args.assign(lines.begin() + 1, lines.end());
                }
                return r;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "no collector started";
        return {};
    }

    static bool Running(pid_t pid)
    {
        return testsupport::ProcRuns(pid);
    }

    // Waits instead of looking once, because a signalled process takes a moment to end.
    static bool Stops(pid_t pid)
    {
        return testsupport::WaitUntil([&] { return !Running(pid); });
    }

    // Pids AwaitNew has already handed out, so that each is returned once.
    std::set<pid_t> seen;
    std::vector<pid_t> started;
    // The base class, and with it root, is constructed before this member, so root.Path can be
    // used in the initializer.
    ScopedEnv fakeDir{"ZENTRA_FAKE_REPORT_DIR", root.Path("/fake")};
};

// Builds four fixed words, then a name and value pair for each option: option i has its name at
// index 4 + 2i and its value at 5 + 2i. Both come from the library's own table, so comparing with
// this proves order and completeness, while LevelTable pins some of the values themselves.
std::vector<std::string> ExpectedArgs(const std::string &logicId, int level)
{
    std::vector<std::string> args{"report", "--permanent", "-d", logicId};
    for (int i = 0; i < VCMI_DEVLOG_OPTIONS; ++i) {
        args.emplace_back(vcmi_devlog_option_name(i));
        args.push_back(std::to_string(vcmi_devlog_option_value(level, i)));
    }
    return args;
}

TEST_F(DevlogTest, LevelTable)
{
    // Index 5 is the value of option 0, and back() on the next line is the value of the last
    // option.
    EXPECT_EQ(ExpectedArgs("1", 1)[5], "2");
    EXPECT_EQ(ExpectedArgs("1", 3).back(), "10");
    EXPECT_EQ(vcmi_devlog_option_value(2, 9), 500) << "--bbox_num";
    EXPECT_STREQ(vcmi_devlog_option_name(10), "--fault_event_num");
    // Option indexes run from 0 to 10, and the first one past the end gives a null name. An
    // unknown level gives -1.
    EXPECT_EQ(vcmi_devlog_option_name(11), nullptr);
    EXPECT_EQ(vcmi_devlog_option_value(4, 0), -1);
}

// The operator's folder is a path, never shell text.
TEST_F(DevlogTest, CollectorGetsItsArgumentsAndFolder)
{
    // Were this text run by a shell, the part after the semicolon would create a file named
    // "pwned".
    std::string dir = root.Path("/logs/it's a \"dir\"; touch pwned");
    std::filesystem::create_directories(dir);
    ASSERT_EQ(vcmi_set_npu_syslog_dump(3, 7, 2, dir.c_str()), VCMI_OK);
    Record r = AwaitNew();
    // The card number 3 picks the subfolder and the logic id 7 goes after "-d". The test makes
    // only dir, so card-id-3 has to come from the call.
    EXPECT_EQ(r.cwd, dir + "/card-id-3");
    EXPECT_EQ(r.args, ExpectedArgs("7", 2));
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    // A missing operator's folder is an error and isn't created on the way.
    EXPECT_EQ(vcmi_set_npu_syslog_dump(3, 7, 2, root.Path("/missing").c_str()), VCMI_ERR_INTERNAL);
    EXPECT_EQ(vcmi_set_npu_syslog_dump(3, 7, 4, dir.c_str()), VCMI_ERR_INVALID_PARA);
}

TEST_F(DevlogTest, PruningKeepsTheNewestTwo)
{
    const std::string card = "/logs/card-id-0/";
    // Zero-padded names sort as text in date order. They are written out of order here, so keeping
    // the last two written would fail; the February and March folders must stay.
    for (const char *name : {"2024-01-01-00-00-01", "2024-03-01-00-00-00", "2023-12-31-23-59-59",
                             "2024-02-01-00-00-00", "2024-01-15-10-20-30"}) {
        root.WriteFile(card + name + "/slog/a.log", "x");
    }
    root.WriteFile(card + "2024_01_01_00_00_00/keep", "near miss");
    root.WriteFile(card + "2020-01-01-00-00-00", "a plain file");
    root.WriteFile("/outside/2019-01-01-00-00-00/precious", "never followed");
    // This link bears the oldest date, so it would be the first to go if links counted as dump
    // folders.
    std::filesystem::create_directory_symlink(root.Path("/outside/2019-01-01-00-00-00"),
                                              root.Path(card + "2019-01-01-00-00-00"));
    // Links inside a dump folder that is pruned go as names.
    std::filesystem::create_directory_symlink(root.Path("/outside/2019-01-01-00-00-00"),
                                              root.Path(card + "2023-12-31-23-59-59/slog/folder"));
    std::filesystem::create_symlink(root.Path("/outside/2019-01-01-00-00-00/precious"),
                                    root.Path(card + "2023-12-31-23-59-59/file"));
    ASSERT_EQ(vcmi_delete_extra_dev_syslog(root.Path(card).c_str()), VCMI_OK);
    std::set<std::string> left;
    for (const auto &e : std::filesystem::directory_iterator(root.Path(card))) {
        left.insert(e.path().filename());
    }
    EXPECT_EQ(left, (std::set<std::string>{"2024-02-01-00-00-00", "2024-03-01-00-00-00", "2024_01_01_00_00_00",
                                           "2020-01-01-00-00-00", "2019-01-01-00-00-00"}));
    EXPECT_TRUE(root.Exists("/outside/2019-01-01-00-00-00/precious"));
    EXPECT_EQ(vcmi_delete_extra_dev_syslog(root.Path("/logs/card-id-9").c_str()), VCMI_OK) << "not made yet";
}

// A link on the way to the operator's folder (not only at its last name),
// or a path ending in "." after one, is refused: nothing in the folder the
// link names is pruned and no collector starts there.
TEST_F(DevlogTest, LinkOnTheWayToTheLogFolderIsRefused)
{
    // Five dumps are more than the two that pruning keeps, so a prune that got through the link
    // would visibly remove three.
    const char *const dumps[] = {"2024-01-01-00-00-01", "2024-02-01-00-00-00", "2024-03-01-00-00-00",
                                 "2024-04-01-00-00-00", "2024-05-01-00-00-00"};
    for (const char *dump : dumps) {
        root.WriteFile(std::string("/outside/sub/card-id-0/") + dump + "/slog/a.log", "x");
    }
    root.WriteFile("/logs/.keep", "");
    std::filesystem::create_directory_symlink(root.Path("/outside"), root.Path("/logs/way"));
    std::filesystem::create_directory_symlink(root.Path("/outside/sub"), root.Path("/logs/last"));
    struct Row {
        const char *folder;  // the operator's folder
    };
    // Folded as text, the last row is /logs/way/sub, but the kernel takes ".." from the folder the
    // link names, so the two readings differ.
    const Row rows[] = {{"/logs/way/sub"}, {"/logs/way/sub/"}, {"/logs/last/."}, {"/logs/last/./"},
                        {"/logs/way/../way/sub"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.folder);
        const std::string dir = root.Path(row.folder);
        EXPECT_EQ(vcmi_set_npu_syslog_dump(0, 1, 1, dir.c_str()), VCMI_ERR_OPEN_FILE);
        EXPECT_EQ(vcmi_delete_extra_dev_syslog((dir + "/card-id-0").c_str()), VCMI_ERR_OPEN_FILE);
        for (const char *dump : dumps) {
            EXPECT_TRUE(root.Exists(std::string("/outside/sub/card-id-0/") + dump + "/slog/a.log")) << dump;
        }
        EXPECT_FALSE(root.Exists("/outside/sub/card-id-0/collector.args"));
    }
}

TEST_F(DevlogTest, StoppingACardLeavesOtherChipsRunning)
{
    std::string dir = root.Path("/logs");
    std::filesystem::create_directories(dir);
    // The card's chips have logic ids 0 and 1; 10 belongs to no chip here.
    pid_t pids[3];
    // "1" is a prefix of "10", so a collector matched by only the start of its command line would
    // stop the wrong one.
    unsigned int ids[3] = {1, 10, 0};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(vcmi_set_npu_syslog_dump(0, ids[i], 1, dir.c_str()), VCMI_OK);
        pids[i] = AwaitNew().pid;
    }
    // What each collector started stops with it.
    auto child = [&](pid_t pid) {
        return static_cast<pid_t>(std::stoi(root.ReadFile("/fake/" + std::to_string(pid) + ".child")));
    };
    vcmi_npu_kyn_env_clean(0);
    EXPECT_TRUE(Stops(pids[0]));
    EXPECT_TRUE(Stops(child(pids[0])));
    EXPECT_TRUE(Stops(pids[2]));
    EXPECT_TRUE(Stops(child(pids[2])));
    // Checked after the waits above, when the stop call has already taken effect on the others.
    EXPECT_TRUE(Running(pids[1])) << "chip 1 is not chip 10";
    EXPECT_TRUE(Running(child(pids[1])));
    // With -1 the collector for logic id 10 stops as well, though no chip here has that id.
    vcmi_npu_kyn_env_clean(-1);
    EXPECT_TRUE(Stops(pids[1]));
    EXPECT_TRUE(Stops(child(pids[1])));
}

TEST_F(DevlogTest, ClearingStopsEachChipsCollectorAndResetsTheFile)
{
    std::string dir = root.Path("/logs");
    std::filesystem::create_directories(dir);
    ASSERT_EQ(vcmi_set_npu_syslog_dump(0, 1, 1, dir.c_str()), VCMI_OK);
    pid_t pid = AwaitNew().pid;
    // The whole file is compared below, so any of this text left behind would fail the test.
    root.WriteFile("/etc/npu_dev_syslog.cfg", "garbage\n");
    EXPECT_EQ(vcmi_clear_npu_syslog_cfg(), VCMI_OK);
    EXPECT_TRUE(Stops(pid));
    EXPECT_EQ(root.ReadFile("/etc/npu_dev_syslog.cfg"), "syslog_persistence_config_mode:disable\n");
    EXPECT_EQ(vcmi_set_syslog_persistence_cfg("x", 0), VCMI_ERR_INVALID_PARA);
    EXPECT_EQ(vcmi_set_syslog_persistence_mode(1), VCMI_OK);
    EXPECT_EQ(root.ReadFile("/etc/npu_dev_syslog.cfg"), "syslog_persistence_config_mode:enable\n");
}

}  // namespace
