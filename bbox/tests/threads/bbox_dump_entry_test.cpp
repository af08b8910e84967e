// The dump's door: refused starts, the mode the options give, one dump
// thread at a time named "bbox_dump", the working directory moved to the
// caller's report directory, and the wait for the thread.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bbox_dump.h"
#include "../bbox_dump_machine.h"
#include "../bbox_log_fixture.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ScopedEnv;

// The dump thread's fetch of a running device: records its thread's name and
// waits until the test lets it go on.
struct Gate {
    std::mutex lock;
    std::condition_variable cv;
    // Both the test and the dump thread use open and threads, so they are touched under lock while
    // that thread runs.
    bool open = false;
    std::vector<std::string> threads;
};
// The fetch hook is a plain function without a context argument, so it finds the gate here. The
// pointer must be set before the dump starts and stay valid until its thread has ended.
Gate *g_gate = nullptr;

int32_t GatedFetch(uint16_t, const char *, const char *)
{
    // Linux limits a thread name to 16 bytes with its terminator.
    char name[16] = {0};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    std::unique_lock<std::mutex> lock(g_gate->lock);
    g_gate->threads.push_back(name);
    g_gate->cv.notify_all();
    // Waiting releases the lock, which lets the test read the names and open the gate. Once open
    // is set, a later fetch passes straight through.
    g_gate->cv.wait(lock, [] { return g_gate->open; });
    return 0;
}

class BboxDumpEntry : public ::testing::Test {
protected:
    BboxDumpEntry() : machine(root)
    {
        // A start moves the working directory of the whole process, so the old one is kept for the
        // destructor.
        char cwd[4096];
        EXPECT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        cwd_ = cwd;
        // The report directory must exist before a start, which fails on a missing one.
        fs::create_directories(root.Path("/report"));
    }
    ~BboxDumpEntry() override
    {
        // The order matters: the thread is stopped before its hook is taken away, and the process
        // leaves the report directory before root, a member, is destroyed after this body.
        BboxStopDump();
        BboxSetDevFileFetch(nullptr);
        EXPECT_EQ(chdir(cwd_.c_str()), 0);
    }

    // The dump log keeps going to the test's stream.
    static BboxDumpOpt Opt(uint32_t level = BBOX_LOG_INFO) { return BboxDumpOpt{false, false, false, false, 1, level}; }

    // root comes first because the members below take their paths from it, and members are built
    // in the order of declaration.
    testsupport::Sysroot root;
    bbox_test::DumpMachine machine;
    ScopedEnv sysroot{"ZENTRA_SYSROOT", root.Root()};
    ScopedEnv machineEnv{"ZENTRA_SIM_MACHINE", root.Path("/sim/test.machine")};
    ScopedEnv forceEnv{"ZENTRA_SIM_FORCE", std::nullopt};
    bbox_test::LogCapture log;

private:
    std::string cwd_;
};

TEST_F(BboxDumpEntry, RefusedStarts)
{
    const std::string report = root.Path("/report");
    const BboxDumpOpt opt = Opt();
    struct Row {
        int32_t devId;
        const char *path;
        int32_t pSize;
        const BboxDumpOpt *opt;
        const char *message;
    };
    // Device ids run from -1 to 63. The rows with -1, 0 and 63 get past that check and fail on a
    // later parameter.
    const Row rows[] = {
        {-2, report.c_str(), 5, &opt, "Invalid parameter [devId](invalid device id -2)."},
        {64, report.c_str(), 5, &opt, "Invalid parameter [devId](invalid device id 64)."},
        {-1, nullptr, 5, &opt, "Invalid ptr parameter [path](NULL)."},
        {-1, report.c_str(), 0, &opt, "Invalid parameter [pSize](0)."},
        {63, report.c_str(), -3, &opt, "Invalid parameter [pSize](-3)."},
        {0, report.c_str(), 5, nullptr, "Invalid ptr parameter [opt](NULL)."},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(BboxStartDump(row.devId, row.path, row.pSize, row.opt), -1) << row.message;
        EXPECT_TRUE(log.Has(std::string("[BBOX][ERROR] ") + row.message)) << row.message;
    }
    EXPECT_FALSE(fs::exists(report + "/vosk_logs"));
    // A missing report directory fails after the options set the log level.
    const std::string missing = root.Path("/nowhere");
    BboxDumpOpt warnings = Opt(BBOX_LOG_WARNING);
    EXPECT_EQ(BboxStartDump(-1, missing.c_str(), 1, &warnings), -1);
    EXPECT_EQ(BboxPrintGetLogLevel(), BBOX_LOG_WARNING);
    // The 2 in the message is ENOENT, the error chdir gives for a missing directory.
    EXPECT_TRUE(log.Has("[BBOX][ERROR] [chdir]" + missing + ":(2)"));
}

TEST_F(BboxDumpEntry, ModeFromTheOptions)
{
    struct Row {
        bool all, force, vmcore, hbl;
        BBOX_DUMP_MODE mode;
    };
    // The rows fix the precedence: hbl wins over every other option, and vmcore wins over force
    // when both are set.
    const Row rows[] = {
        {false, false, false, false, BBOX_DUMP_MODE_NONE}, {true, false, false, false, BBOX_DUMP_MODE_ALL},
        {false, true, false, false, BBOX_DUMP_MODE_FORCE}, {false, true, true, false, BBOX_DUMP_MODE_VMCORE},
        {true, false, false, true, BBOX_DUMP_MODE_HBL},    {true, true, true, true, BBOX_DUMP_MODE_HBL},
    };
    for (const Row &row : rows) {
        BboxDumpOpt opt{row.all, row.force, row.vmcore, row.hbl, 1, 6};
        EXPECT_EQ(BboxDumpModeOf(opt), row.mode);
    }
}

TEST_F(BboxDumpEntry, OneThreadDumpsIntoTheReportDirectory)
{
    machine.Describe(bbox_test::Chip(0, bbox_test::kRunning));
    Gate gate;
    g_gate = &gate;
    BboxSetDevFileFetch(GatedFetch);
    const std::string report = root.Path("/report");
    BboxDumpOpt opt = Opt();
    ASSERT_EQ(BboxStartDump(-1, report.c_str(), 1, &opt), 0);
    {
        std::unique_lock<std::mutex> lock(gate.lock);
        // The predicate also covers a thread that reached the gate before this wait began. The
        // limit of 20 seconds turns a thread that never arrives into a failure, not a hang.
        ASSERT_TRUE(gate.cv.wait_for(lock, std::chrono::seconds(20), [&] { return !gate.threads.empty(); }));
    }
    // The working directory moved; a second start while the thread runs
    // starts nothing.
    EXPECT_EQ(fs::current_path(), fs::path(report));
    EXPECT_TRUE(fs::is_directory(report + "/vosk_logs"));
    // The second start asks for another device and mode. It still answers 0, but the single start
    // message and the absent device-0 folder below show that it had no effect.
    opt.force = true;
    EXPECT_EQ(BboxStartDump(0, report.c_str(), 1, &opt), 0);
    {
        std::lock_guard<std::mutex> lock(gate.lock);
        // Setting open under the lock keeps the wake-up from falling between the thread's check
        // and its sleep.
        gate.open = true;
    }
    gate.cv.notify_all();
    // Stopping waits for the thread, so the names, files and log can be read below without the
    // lock.
    BboxStopDump();
    EXPECT_EQ(gate.threads, std::vector<std::string>{"bbox_dump"});
    EXPECT_TRUE(fs::exists(report + "/vosk_logs/device_info.txt"));
    std::string text = log.Text();
    size_t starts = 0;
    // The step past each hit keeps find from returning the same one again.
    for (size_t at = 0; (at = text.find("start bbox dump thread.", at)) != std::string::npos; ++at) {
        ++starts;
    }
    EXPECT_EQ(starts, 1U);
    EXPECT_TRUE(log.Has("[BBOX][INFO] dir changed to: " + report));
    EXPECT_TRUE(log.Has("[BBOX][INFO] create sub-dir: vosk_logs"));
    // A running device in the plain mode: its own files and nothing else.
    EXPECT_FALSE(fs::exists(report + "/vosk_logs/device-0"));
    // gate is a local variable, so the pointer to it is dropped before it goes out of scope.
    g_gate = nullptr;
}

TEST_F(BboxDumpEntry, StopWithoutAStart)
{
    BboxStopDump();
    EXPECT_TRUE(log.Has("[BBOX][INFO] bbox dump thread stopped."));
    // With no thread started there is nothing to join, yet the stop message is still logged.
    EXPECT_FALSE(log.Has("thread_join"));
}

TEST_F(BboxDumpEntry, DumpRootThatIsALinkIsRefused)
{
    machine.Describe(bbox_test::Chip(0, bbox_test::kBootFailed));
    fs::create_directories(root.Path("/elsewhere"));
    // The link takes the name of the dump folder, so a start that followed it would write into
    // /elsewhere.
    fs::create_directory_symlink(root.Path("/elsewhere"), root.Path("/report/vosk_logs"));
    const std::string report = root.Path("/report");
    BboxDumpOpt opt = Opt();
    EXPECT_EQ(BboxStartDump(-1, report.c_str(), 1, &opt), -1);
    EXPECT_TRUE(log.Has("add sub-dir vosk_logs failed in " + report));
    BboxStopDump();
    // Checked after the stop, when no dump thread could still be writing: nothing went through the
    // link.
    EXPECT_TRUE(fs::is_empty(root.Path("/elsewhere")));
}

}  // namespace
