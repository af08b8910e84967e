/*
 * Checks which names the built libportos.so offers to programs that link against it. The library's
 * dynamic symbols are read once, and three loops then test that one set. The first wants each
 * listed function to be present, the second wants certain helpers to be absent, and the third
 * allows no name outside the mm prefix. The checks do not stop at a failure, so one run reports
 * all the names that are wrong.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "testsupport/run_program.h"

namespace {

using testsupport::DefinedDynamicSymbols;

TEST(PortosExports, ThreadSyncSocketPollAndTimerFunctions)
{
    auto names = DefinedDynamicSymbols(testsupport::BuiltLibrary("libportos.so"));
    const char *const wanted[] = {
        "mmGetErrorCode", "mmGetPid", "mmGetTid", "mmGetPidHandle",
        "mmCreateTask", "mmCreateTaskWithDetach", "mmCreateTaskWithAttr", "mmCreateTaskWithThreadAttr",
        "mmJoinTask", "mmGetThreadPrio", "mmSetThreadPrio", "mmGetProcessPrio", "mmSetProcessPrio",
        "mmSetThreadName", "mmGetThreadName", "mmSetCurrentThreadName", "mmGetCurrentThreadName",
        "mmMutexInit", "mmMutexLock", "mmMutexTryLock", "mmMutexUnLock", "mmMutexDestroy",
        "mmCondLockInit", "mmCondLock", "mmCondUnLock", "mmCondLockDestroy",
        "mmRWLockInit", "mmRWLockRDLock", "mmRWLockTryRDLock", "mmRWLockWRLock", "mmRWLockTryWRLock",
        "mmRDLockUnLock", "mmWRLockUnLock", "mmRWLockDestroy",
        "mmCondInit", "mmCondWait", "mmCondTimedWait", "mmCondNotify", "mmCondNotifyAll", "mmCondDestroy",
        "mmTlsCreate", "mmTlsSet", "mmTlsGet", "mmTlsDelete",
        "mmSemInit", "mmSemWait", "mmSemPost", "mmSemDestroy", "mmSemTimedWait",
        "mmSocket", "mmBind", "mmConnect", "mmListen", "mmAccept", "mmSocketSend", "mmSocketSendTo",
        "mmSocketRecv", "mmSocketRecvFrom", "mmCloseSocket", "mmInetAton", "mmSAStartup", "mmSACleanup",
        "mmWritev", "mmPoll", "mmCreateCompletionPort", "mmCloseCompletionPort",
        "mmCreateAndSetTimer", "mmDeleteTimer",
    };
    for (const char *n : wanted) {
        EXPECT_TRUE(names.count(n)) << "missing export " << n;
    }
    // Internal helpers stay inside the library.
    for (const char *n : {"CheckPollParam", "LocalGetData", "mmTimerCallBack", "LocalSetThreadAttr",
                          "LocalSetSchedAttr"}) {
        // The prefix loop below would let mmTimerCallBack through, so such a helper has to be
        // listed here by name.
        EXPECT_FALSE(names.count(n)) << "internal name exported: " << n;
    }
    for (const auto &n : names) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; other names give npos.
        EXPECT_EQ(n.rfind("mm", 0), 0u) << "export outside the mm interface: " << n;
    }
}

}  // namespace
