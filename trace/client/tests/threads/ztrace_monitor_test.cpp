// The stack monitor thread across load, fork and unload, and module refreshes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/run_program.h"

namespace {

testsupport::ProgramResult RunMonitorProg(std::vector<std::string> env)
{
    env.push_back("ZENTRA_SLEEP_SCALE=0.2");
    testsupport::ProgramOptions opts;
    opts.env = std::move(env);
    return testsupport::RunProgram(
        {testsupport::BuiltProgram("ztrace_monitor_prog"), testsupport::BuiltLibrary("libztrace.so")}, opts);
}

// This toolchain's ThreadSanitizer can not run a thread that a forked child
// of a threaded process starts (its thread registry keeps the parent's
// threads): the child-side checks run in the other builds.
#if defined(__SANITIZE_THREAD__)
#define MONITOR_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MONITOR_TEST_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define MONITOR_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MONITOR_TEST_ASAN 1
#endif
#endif
#ifdef MONITOR_TEST_TSAN
constexpr bool kChildThreadsRun = false;
#else
constexpr bool kChildThreadsRun = true;
#endif

TEST(StackMonitor, OneThreadPerProcessGoneAtUnloadSignalsUntouched)
{
    if (!kChildThreadsRun) {
        GTEST_SKIP() << "a forked child's thread does not run under this ThreadSanitizer";
    }
    testsupport::ProgramResult r = RunMonitorProg({});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "before=0\nloaded=1\nsignals=same\nchild=1\nparent=1\nunloaded=0\n");
}

TEST(StackMonitor, NoneSwitchesThePreparationOff)
{
    testsupport::ProgramResult r = RunMonitorProg({"ZENTRA_COREDUMP_SIGNAL=none"});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "before=0\nloaded=0\nsignals=same\nchild=0\nparent=0\nunloaded=0\n");
}

TEST(StackMonitor, ForkingThreadsAndRefreshesEndClean)
{
#ifdef MONITOR_TEST_ASAN
    // AddressSanitizer's allocator is not fork-safe: a thread a child starts
    // can wait forever on an allocator lock another parent thread held at the
    // fork. The ThreadSanitizer build runs this case.
    GTEST_SKIP() << "runs in the ThreadSanitizer build";
#endif
    // Under ThreadSanitizer the parent's side is what is checked: forks and
    // refreshes meet at the fork lock without a report, and the parent's
    // monitor keeps running.
    testsupport::ProgramOptions opts;
    // Children of a threaded process start their own monitor thread.
    opts.env = {"ZENTRA_SLEEP_SCALE=0.05", "TSAN_OPTIONS=die_after_fork=0 halt_on_error=1"};
    // Without a third argument every child's monitor counts too.
    std::vector<std::string> argv = {testsupport::BuiltProgram("ztrace_fork_prog"), "4", "8"};
    if (!kChildThreadsRun) {
        argv.push_back("parent");
    }
    testsupport::ProgramResult r = testsupport::RunProgram(argv, opts);
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(kChildThreadsRun ? "failures=0 parent=1" : "parent=1"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("WARNING: ThreadSanitizer"), std::string::npos) << r.err;
}

}  // namespace
