// Crash-capture preparation inside a process that carries the library.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "trace_monitor.h"
#include "trace_signal.h"
#include "testsupport/wait.h"

namespace {

// Checks the signal table, the dumper callback and the module table that crash capture relies on,
// all inside the test process. The first two tests are plain calls, while the last needs the
// running stack monitor: it asks for a refresh, waits for the done status and only then reads the
// shared table.
TEST(CrashPrep, TheThirteenCapturedSignals)
{
    const int want[kTraceSignalNum] = {SIGINT,  SIGTERM, SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,    SIGBUS,
                                       SIGFPE,  SIGSEGV, SIGXCPU, SIGXFSZ, SIGSYS,  SIGRTMIN + 1};
    for (uint32_t i = 0; i < kTraceSignalNum; i++) {
        EXPECT_EQ(TraceSignalAt(i), want[i]) << i;
    }
    EXPECT_EQ(TraceSignalAt(kTraceSignalNum), -1);
    // glibc keeps the first two real-time signals for itself, so SIGRTMIN is 34 and the last entry
    // is 35.
    EXPECT_EQ(TraceSignalAt(12), 35);
}

TEST(CrashPrep, DumperCallbackNeedsBothParts)
{
    auto fn = [](void *, uint64_t) -> TraStatus { return 0; };
    int arg = 0;
    EXPECT_EQ(TraceDumperSetCallback(nullptr, &arg), -2);
    EXPECT_EQ(TraceDumperSetCallback(fn, nullptr), -2);
    EXPECT_EQ(TraceDumperSetCallback(fn, &arg), 0);
}

TEST(CrashPrep, ARefreshRecordsTheLoadedModules)
{
    ASSERT_TRUE(StacktraceMonitorRunning());
    StacktraceMonitorStartUpdate();
    (void)testsupport::WaitUntil([] { return StacktraceMonitorUpdateStatus() == kUpdateDone; });
    // The result of the wait is dropped, so this assertion is what stops the test on a refresh
    // that never finished.
    ASSERT_EQ(StacktraceMonitorUpdateStatus(), kUpdateDone);
    const ShareLibInfo *table = StacktraceMonitorTable();
    ASSERT_GT(table->shareLibNum, 2u);
    ASSERT_LE(table->shareLibNum, kShareLibMax);
    bool sawLibc = false;
    for (uint32_t i = 0; i < table->shareLibNum; i++) {
        const TraceUnwindMapInfo &m = table->unwindMapInfo[i];
        if (std::string(m.objName).find("libc.so") != std::string::npos) {
            sawLibc = true;
            EXPECT_GT(m.codeListNum, 0u);
            EXPECT_NE(m.unwindSegStart, 0u);
            // One count stands for 8 bytes: a size of 4096 gives 512.
            EXPECT_EQ(m.count, m.size / 8);
        }
    }
    EXPECT_TRUE(sawLibc);
    EXPECT_STREQ(table->unwindMapInfo[0].objName, program_invocation_short_name);
}

}  // namespace
