/*
 * Fills a table of signal actions without installing them, starts the stack monitor and stores the
 * dumper's callback. TraceSignalInit consults an environment variable first, and the value "none"
 * leaves the monitor unstarted. TraceSignalExit stops the monitor and then waits while the handle
 * flag is set by this same process.
 */
#include "trace_signal.h"

#include <atomic>
#include <cstring>

#include "seam/sleep.h"
#include "trace_log.h"
#include "trace_monitor.h"
#include "zdiag_utils.h"

namespace {

constexpr const char *kCoredumpEnv = "ZENTRA_COREDUMP_SIGNAL";
constexpr uint32_t kEnvBufSize = 256;
constexpr unsigned int kHandleWaitMs = 100;

struct TraceSigAction {
    bool registerFlag;
    int32_t signo;
    TraceSignalCallback callbackFunc;
    struct sigaction sigAct;
    struct sigaction oldSigAct;
};

struct TraceSigMgr {
    uint64_t timeStamp;
    std::atomic<bool> exitFlag;
    std::atomic<bool> handleFlag;
    // The process that last set handleFlag. A forked child inherits both fields, and comparing
    // this id keeps it from waiting for a handler that runs in its parent.
    int32_t handlePid;
    TraceSigAction sigAct[kTraceSignalNum];
};

struct TracerCallback {
    TracerCallbackFunc func;
    void *arg;
};

TraceSigMgr g_sigMgr{};
TracerCallback g_dumperCallback{};

// The handler the prepared actions name; this library never installs it.
void TraceCrashHandler(int signo, siginfo_t *info, void *context)
{
    (void)signo;
    (void)info;
    (void)context;
}

void PrepareActions()
{
    for (uint32_t i = 0; i < kTraceSignalNum; i++) {
        TraceSigAction &a = g_sigMgr.sigAct[i];
        (void)memset(&a.sigAct, 0, sizeof a.sigAct);
        (void)sigemptyset(&a.sigAct.sa_mask);
        // SA_SIGINFO selects the three-argument handler, which is why sa_sigaction is filled and
        // not sa_handler.
        a.sigAct.sa_flags = SA_SIGINFO;
        a.sigAct.sa_sigaction = TraceCrashHandler;
        a.signo = TraceSignalAt(i);
        a.registerFlag = false;
        a.callbackFunc = nullptr;
    }
}

// Arming the capture is prepared but not done: no action is installed.
TraStatus RegisterActions()
{
    return 0;
}

void UnregisterActions() {}

}  // namespace

int TraceSignalAt(uint32_t index)
{
    static const int kFixed[kTraceSignalNum - 1] = {SIGINT,  SIGTERM, SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,
                                                    SIGBUS,  SIGFPE,  SIGSEGV, SIGXCPU, SIGXFSZ, SIGSYS};
    if (index < kTraceSignalNum - 1) {
        return kFixed[index];
    }
    // The last row is computed at run time because SIGRTMIN need not be a compile-time constant.
    // Index 0 gives SIGINT, index 12 gives SIGRTMIN + 1, and 13 or more gives -1.
    return index == kTraceSignalNum - 1 ? SIGRTMIN + 1 : -1;
}

void TraceSignalSetHandleFlag(bool value)
{
    // The id is stored before the flag, so a thread that sees the flag set also sees the id that
    // belongs to it.
    g_sigMgr.handlePid = TraceGetPid();
    g_sigMgr.handleFlag.store(value);
}

TraStatus TraceSignalInit(void)
{
    PrepareActions();
    char value[kEnvBufSize] = {};
    if (TraceGetEnvString(kCoredumpEnv, value, sizeof value) == 0) {
        if (strcmp(value, "none") == 0) {
            TRACE_RUN_LOGI("get env %s = %s, close the signal capture function", kCoredumpEnv, value);
            // Counts as success, so TraceInit goes on. TraceSignalExit still works afterwards,
            // because StacktraceMonitorExit does nothing without a running monitor.
            return 0;
        }
        // Any value other than "none" is only warned about and then treated as if the variable
        // were unset.
        TRACE_LOGW("env %s is invalid, use default signal capture function.", kCoredumpEnv);
    }
    StacktraceMonitorInit();
    g_sigMgr.exitFlag.store(false);
    TraceSignalSetHandleFlag(false);
    TraStatus ret = RegisterActions();
    if (ret != 0) {
        TRACE_LOGE("trace register signal failed, ret=%d.", ret);
    }
    return ret;
}

void TraceSignalExit(void)
{
    g_sigMgr.exitFlag.store(true);
    UnregisterActions();
    StacktraceMonitorExit();
    // Rechecks every 100 ms and has no time limit, so whoever sets the flag must clear it or
    // unloading will hang.
    while (g_sigMgr.handleFlag.load() && g_sigMgr.handlePid == TraceGetPid()) {
        zentra_sleep_ms(kHandleWaitMs);
    }
}

TraStatus TraceDumperSetCallback(TracerCallbackFunc func, void *arg)
{
    // A null function or argument is refused with -2 and the earlier callback stays in place.
    if (func == nullptr || arg == nullptr) {
        TRACE_LOGE("set callback to dumper failed.");
        return -2;
    }
    g_dumperCallback = {func, arg};
    return 0;
}
