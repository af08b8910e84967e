/*
 * These tests drive the layer's thread calls (creation, joining, detaching, attributes,
 * priorities, ids and names) and check the results against what pthread and Linux report. Creation
 * tests run Observe on the new thread, which fills a Seen in the test's own frame. The test reads
 * it after a join or, for a detached thread, once ran is 1. Park and NameSelf keep their threads
 * alive until a go flag is set, so that the test can act on a running thread. Cases that need
 * privileges skip themselves when the user or the machine does not grant them.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "portos.h"
#include "testsupport/run_program.h"
#include "wait_until.h"

namespace {

// What a started thread saw of itself.
struct Seen {
    // Observe sets this last. A test that has seen 1 may therefore read the plain fields below
    // without a join.
    std::atomic<int> ran{0};
    // The -1 here and in the next fields marks a value that was never written, since 0 is a real
    // answer: SCHED_OTHER and PTHREAD_CREATE_JOINABLE are both 0 on Linux.
    int policy = -1;
    int priority = -1;
    size_t stackSize = 0;
    int detachState = -1;
    pid_t tid = 0;
};

void *Observe(void *arg)
{
    auto *seen = static_cast<Seen *>(arg);
    sched_param param{};
    pthread_getschedparam(pthread_self(), &seen->policy, &param);
    seen->priority = param.sched_priority;
    pthread_attr_t attr;
    // This GNU call reads the attributes of the running thread, not those asked for at creation.
    // If it fails, stackSize stays 0 and detachState stays -1, so the detach checks fail instead
    // of passing by chance.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &seen->stackSize);
        pthread_attr_getdetachstate(&attr, &seen->detachState);
        pthread_attr_destroy(&attr);
    }
    seen->tid = mmGetTid();
    // The last access to seen: a test waiting for a detached thread may return, and end the life
    // of seen, as soon as it sees this store.
    seen->ran.store(1);
    return nullptr;
}

TEST(ThreadCreate, NullArgumentsAreRefused)
{
    Seen seen;
    mmUserBlock_t good{Observe, &seen};
    mmUserBlock_t noFunc{nullptr, &seen};
    mmThreadAttr attr{};
    mmThread t{};
    EXPECT_EQ(mmCreateTask(nullptr, &good), MM_INVALID_PARAM);
    EXPECT_EQ(mmCreateTask(&t, nullptr), MM_INVALID_PARAM);
    EXPECT_EQ(mmCreateTask(&t, &noFunc), MM_INVALID_PARAM);
    EXPECT_EQ(mmCreateTaskWithDetach(&t, &noFunc), MM_INVALID_PARAM);
    EXPECT_EQ(mmCreateTaskWithAttr(&t, &noFunc), MM_INVALID_PARAM);
    EXPECT_EQ(mmCreateTaskWithThreadAttr(&t, &good, nullptr), MM_INVALID_PARAM);
    EXPECT_EQ(mmCreateTaskWithThreadAttr(&t, &noFunc, &attr), MM_INVALID_PARAM);
    EXPECT_EQ(mmJoinTask(nullptr), MM_INVALID_PARAM);
    // A thread started despite the refusal would need a moment to run. Without the pause, the
    // check below could pass before it had its turn.
    osaltest::SleepMs(20);
    EXPECT_EQ(seen.ran.load(), 0);
}

TEST(ThreadCreate, BlockMayBeFreedOnceCreated)
{
    Seen seen;
    mmThread t{};
    {
        auto *block = new mmUserBlock_t{Observe, &seen};
        ASSERT_EQ(mmCreateTask(&t, block), MM_OK);
        // The new thread may not have run yet, so creation must have taken what it needs from the
        // block before it returned. The Seen that the block points to must still live until the
        // join.
        delete block;
    }
    ASSERT_EQ(mmJoinTask(&t), MM_OK);
    EXPECT_EQ(seen.ran.load(), 1);
    EXPECT_EQ(seen.detachState, PTHREAD_CREATE_JOINABLE);
}

TEST(ThreadCreate, DetachedThreadRunsAndCanNotBeJoined)
{
    Seen seen;
    mmUserBlock_t block{Observe, &seen};
    mmThread t{};
    ASSERT_EQ(mmCreateTaskWithDetach(&t, &block), MM_OK);
    // A detached thread leaves nothing to join, so polling ran takes the place of the join.
    ASSERT_TRUE(osaltest::WaitUntil([&] { return seen.ran.load() == 1; }));
    EXPECT_EQ(seen.detachState, PTHREAD_CREATE_DETACHED);
}

// One row of the attribute table: the record, the expected result and, for
// threads that start, what the thread must see of itself.
struct AttrCase {
    const char *name;
    mmThreadAttr attr;
    int expected;
    // Marks rows that are skipped without root, or when creation fails with EPERM, as it can for
    // root in a restricted container.
    bool needsRealtime = false;
    int policy = SCHED_OTHER;
    int priority = 0;
    // A lower bound, because the system may give a larger stack than asked. With 0 the check holds
    // for any size.
    size_t minStack = 0;
    bool detached = false;
};

// The attr values go by position: detach flag, priority flag and value, policy flag and value,
// stack flag and size. So {0, 1, 5, 1, 2, 0, 0} asks for priority 5 under policy 2, round robin,
// with the default stack. The smallest stack accepted is 0x20000, 128 KiB, and the first row asks
// for one byte less. The row with flags of 2 carries values that would be refused if they were
// used, which shows that only a flag of 1 turns its value on.
const AttrCase kAttrCases[] = {
    // Refused by the layer's own checks: no thread.
    {"stack below the minimum", {0, 0, 0, 0, 0, 1, 0x1FFFF}, MM_INVALID_PARAM},
    {"priority 0", {0, 1, 0, 0, 0, 0, 0}, MM_INVALID_PARAM},
    {"priority 100", {0, 1, 100, 0, 0, 0, 0}, MM_INVALID_PARAM},
    {"policy 3", {0, 0, 0, 1, 3, 0, 0}, MM_INVALID_PARAM},
    {"policy -1", {0, 0, 0, 1, -1, 0, 0}, MM_INVALID_PARAM},
    {"valid policy, priority out of range", {0, 1, 100, 1, 2, 0, 0}, MM_INVALID_PARAM},
    // A real-time priority under the normal policy: the system refuses it.
    {"priority without a real-time policy", {0, 1, 10, 0, 0, 0, 0}, MM_FAILED},
    // Started and joined.
    {"every flag 0", {0, 0, 0, 0, 0, 0, 0}, MM_OK},
    {"flags other than 1 are ignored", {0, 2, 500, 2, 9, 2, 1}, MM_OK},
    {"stack at the minimum", {0, 0, 0, 0, 0, 1, 0x20000}, MM_OK, false, SCHED_OTHER, 0, 0x20000},
    {"stack of 4 MiB", {0, 0, 0, 0, 0, 1, 0x400000}, MM_OK, false, SCHED_OTHER, 0, 0x400000},
    {"explicit normal policy", {0, 0, 0, 1, 0, 0, 0}, MM_OK},
    {"detached", {1, 0, 0, 0, 0, 0, 0}, MM_OK, false, SCHED_OTHER, 0, 0, true},
    {"round robin at 5", {0, 1, 5, 1, 2, 0, 0}, MM_OK, true, SCHED_RR, 5},
    {"first-in-first-out at 99", {0, 1, 99, 1, 1, 0, 0}, MM_OK, true, SCHED_FIFO, 99},
    {"round robin at 1 with stack, detached", {1, 1, 1, 1, 2, 1, 0x40000}, MM_OK, true, SCHED_RR, 1,
     0x40000, true},
};

// GoogleTest finds this overload by argument type and prints the row's name in messages instead of
// its raw bytes.
void PrintTo(const AttrCase &c, std::ostream *os) { *os << c.name; }

class ThreadAttrTable : public ::testing::TestWithParam<AttrCase> {};

TEST_P(ThreadAttrTable, CreatesOrRefuses)
{
    const AttrCase &c = GetParam();
    if (c.needsRealtime && getuid() != 0) {
        GTEST_SKIP() << "real-time policies need the superuser";
    }
    Seen seen;
    mmUserBlock_t block{Observe, &seen};
    mmThread t{};
    int rc = mmCreateTaskWithThreadAttr(&t, &block, &c.attr);
    // The error code is read straight after the failed call, before another call can change it.
    // Any other failure goes on to the assertion below.
    if (c.needsRealtime && rc == MM_FAILED && mmGetErrorCode() == EPERM) {
        GTEST_SKIP() << "this machine grants no real-time scheduling";
    }
    ASSERT_EQ(rc, c.expected);
    if (rc != MM_OK) {
        osaltest::SleepMs(20);
        EXPECT_EQ(seen.ran.load(), 0) << "a refused thread ran";
        return;
    }
    if (c.detached) {
        ASSERT_TRUE(osaltest::WaitUntil([&] { return seen.ran.load() == 1; }));
        EXPECT_EQ(seen.detachState, PTHREAD_CREATE_DETACHED);
    } else {
        ASSERT_EQ(mmJoinTask(&t), MM_OK);
        EXPECT_EQ(seen.detachState, PTHREAD_CREATE_JOINABLE);
    }
    EXPECT_EQ(seen.ran.load(), 1);
    EXPECT_EQ(seen.policy, c.policy);
    EXPECT_EQ(seen.priority, c.priority);
    EXPECT_GE(seen.stackSize, c.minStack);
}

INSTANTIATE_TEST_SUITE_P(Rows, ThreadAttrTable, ::testing::ValuesIn(kAttrCases),
                         [](const ::testing::TestParamInfo<AttrCase> &info) {
                             std::string n;
                             for (const char *p = info.param.name; *p; ++p) {
                                 // GoogleTest accepts only letters, digits and underscores in
                                 // these names, so "policy -1" becomes policy__1. Names must also
                                 // be unique, so two rows may not differ in punctuation alone. The
                                 // cast is needed because isalnum is undefined for negative char
                                 // values.
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return n;
                         });

// Keeps a thread alive until the flag is non-zero. The flag belongs to the test and must outlive
// the thread, so the test sets it and joins before returning.
void *Park(void *arg)
{
    auto *go = static_cast<std::atomic<int> *>(arg);
    while (go->load() == 0) {
        osaltest::SleepMs(1);
    }
    return nullptr;
}

TEST(ThreadPriority, RealtimeCreationAndPrioritySetterAsRoot)
{
    if (getuid() != 0) {
        GTEST_SKIP() << "needs the superuser";
    }
    Seen seen;
    mmUserBlock_t block{Observe, &seen};
    mmThread t{};
    int rc = mmCreateTaskWithAttr(&t, &block);
    if (rc == MM_FAILED && mmGetErrorCode() == EPERM) {
        GTEST_SKIP() << "this machine grants no real-time scheduling";
    }
    ASSERT_EQ(rc, MM_OK);
    ASSERT_EQ(mmJoinTask(&t), MM_OK);
    // The block carries no scheduling values, so round robin at priority 1 is what
    // mmCreateTaskWithAttr itself chooses.
    EXPECT_EQ(seen.policy, SCHED_RR);
    EXPECT_EQ(seen.priority, 1);

    std::atomic<int> go{0};
    mmUserBlock_t parkBlock{Park, &go};
    ASSERT_EQ(mmCreateTask(&t, &parkBlock), MM_OK);
    // The checks up to the join are EXPECTs on purpose: an early return would destroy go while
    // Park still polls it. A plain thread starts at 0, the only priority the normal policy allows,
    // so reading back 10 means that the setter also moved it to a real-time policy.
    EXPECT_EQ(mmGetThreadPrio(&t), 0);
    EXPECT_EQ(mmSetThreadPrio(&t, 10), MM_OK);
    EXPECT_EQ(mmGetThreadPrio(&t), 10);
    go.store(1);
    ASSERT_EQ(mmJoinTask(&t), MM_OK);
}

TEST(ThreadPriority, ArgumentChecks)
{
    mmThread self = pthread_self();
    EXPECT_EQ(mmGetThreadPrio(nullptr), MM_INVALID_PARAM);
    EXPECT_EQ(mmSetThreadPrio(nullptr, 10), MM_INVALID_PARAM);
    EXPECT_EQ(mmSetThreadPrio(&self, 0), MM_INVALID_PARAM);
    EXPECT_EQ(mmSetThreadPrio(&self, 100), MM_INVALID_PARAM);
    // Still 0 after the two refused calls: 0 and 100 lie just outside the accepted 1 to 99.
    EXPECT_EQ(mmGetThreadPrio(&self), 0);

    // Failure needs a value of its own here, because -1 is a valid nice value. Pid 0 means the
    // calling process, and -21 and 20 lie just outside the nice range of -20 to 19.
    EXPECT_EQ(mmGetProcessPrio(-1), MM_PROCESS_PRIO_ERROR);
    EXPECT_EQ(mmGetProcessPrio(0), getpriority(PRIO_PROCESS, 0));
    EXPECT_EQ(mmSetProcessPrio(-1, 0), MM_INVALID_PARAM);
    EXPECT_EQ(mmSetProcessPrio(0, -21), MM_INVALID_PARAM);
    EXPECT_EQ(mmSetProcessPrio(0, 20), MM_INVALID_PARAM);
}

TEST(ThreadPriority, NiceValueMinusOneIsNotAFailure)
{
    // A child at nice -1 (root only) tells a real -1 from the failure value.
    if (getuid() != 0) {
        GTEST_SKIP() << "needs the superuser";
    }
    // The nice value is changed in a child, so the test process keeps its own. The child leaves
    // through _exit, which skips the exit handlers and buffered output inherited from the parent.
    // Its status is 0 when -1 was read back, 1 when it was not, and 2 when the system refused the
    // change.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setpriority(PRIO_PROCESS, 0, -1) != 0) {
            _exit(2);
        }
        _exit(mmGetProcessPrio(0) == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) {
        GTEST_SKIP() << "this machine refuses negative nice values";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Splits each line at its first '=', so "processPrio=19" gives the key processPrio and the value
// 19. Lines without '=' are skipped, and a repeated key keeps its last value.
std::map<std::string, std::string> ParseReport(const std::string &out)
{
    std::map<std::string, std::string> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos) {
            lines[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return lines;
}

// The privileged calls as an ordinary user. The suite itself usually runs as
// the superuser, so the helper program is started under another user id.
TEST(ThreadPriority, OrdinaryUserIsRefused)
{
    std::string helper = testsupport::BuiltProgram("osal_prio_as_user");
    std::vector<std::string> argv;
    if (getuid() == 0) {
        const std::vector<std::string> asNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                                   "--clear-groups"};
        auto probe = asNobody;
        // Runs test -x as the other user first, since a folder on the path may be closed to that
        // user even though root can enter it. That case is a skip, not a failure.
        probe.insert(probe.end(), {"/usr/bin/test", "-x", helper});
        if (access("/usr/bin/setpriv", X_OK) != 0 || testsupport::RunProgram(probe).exitStatus != 0) {
            GTEST_SKIP() << "the build folder is out of reach of another user";
        }
        argv = asNobody;
    }
    argv.push_back(helper);
    auto r = testsupport::RunProgram(argv);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    auto report = ParseReport(r.out);
    // Each call is reported as its result, a space and the error code. A missing key yields an
    // empty string, so a line the helper never printed fails the comparison.
    EXPECT_EQ(report["createTaskWithAttr"], "-1 " + std::to_string(EPERM));
    EXPECT_EQ(report["ran"], "0");
    EXPECT_EQ(report["setThreadPrio"], "-1 " + std::to_string(EPERM));
    // Linux answers EACCES, not EPERM, when an ordinary user tries to lower a nice value. Raising
    // it is allowed, up to 19.
    EXPECT_EQ(report["setProcessPrioDown"], "-1 " + std::to_string(EACCES));
    EXPECT_EQ(report["setProcessPrioUp"], "0 0");
    EXPECT_EQ(report["processPrio"], "19");
}

TEST(ThreadIds, TidIsPerThreadAndMainThreadsIsThePid)
{
    EXPECT_EQ(mmGetPid(), getpid());
    pid_t pid = 0;
    EXPECT_EQ(mmGetPidHandle(nullptr), MM_INVALID_PARAM);
    EXPECT_EQ(mmGetPidHandle(&pid), MM_OK);
    EXPECT_EQ(pid, getpid());
    EXPECT_EQ(mmGetTid(), static_cast<pid_t>(syscall(SYS_gettid)));

    Seen seen;
    mmUserBlock_t block{Observe, &seen};
    mmThread t{};
    ASSERT_EQ(mmCreateTask(&t, &block), MM_OK);
    ASSERT_EQ(mmJoinTask(&t), MM_OK);
    EXPECT_GT(seen.tid, 0);
    EXPECT_NE(seen.tid, mmGetTid());
}

struct NameProbe {
    std::atomic<int> go{0};
    std::atomic<int> named{0};  // the thread has set and read its own name
    char seenName[MM_THREAD_NAME_SIZE] = {};
    // Starts at a value the test does not expect, so a thread that never made the call is noticed.
    int setRc = 99;
    const char *name = nullptr;
};

void *NameSelf(void *arg)
{
    auto *p = static_cast<NameProbe *>(arg);
    p->setRc = mmSetCurrentThreadName(p->name);
    mmGetCurrentThreadName(p->seenName, sizeof p->seenName);
    // Set after seenName is filled and before the wait, so the test knows that the thread will not
    // rename itself again.
    p->named.store(1);
    while (p->go.load() == 0) {
        osaltest::SleepMs(1);
    }
    return nullptr;
}

TEST(ThreadNames, CurrentThreadNameKeepsFifteenCharacters)
{
    NameProbe p;
    p.name = "NPU_collector_thread_0";
    // Set before the thread starts, so NameSelf returns without waiting and the join can follow at
    // once.
    p.go.store(1);
    mmUserBlock_t block{NameSelf, &p};
    mmThread t{};
    ASSERT_EQ(mmCreateTask(&t, &block), MM_OK);
    ASSERT_EQ(mmJoinTask(&t), MM_OK);
    EXPECT_EQ(p.setRc, MM_OK);
    // Linux keeps 16 bytes for a thread name, terminator included. The 22 characters given are
    // therefore cut to the first 15, and the call still succeeds.
    EXPECT_STREQ(p.seenName, "NPU_collector_t");
}

TEST(ThreadNames, OtherThreadNameFifteenFitsSixteenIsRefused)
{
    NameProbe p;
    p.name = "start";
    mmUserBlock_t block{NameSelf, &p};
    mmThread t{};
    ASSERT_EQ(mmCreateTask(&t, &block), MM_OK);
    char buf[MM_THREAD_NAME_SIZE] = {};
    // Rename it only once it has named itself, or its own "start" may land last.
    while (p.named.load() == 0) {
        osaltest::SleepMs(1);
    }

    EXPECT_EQ(mmSetThreadName(&t, "exactly15chars_"), MM_OK);
    EXPECT_EQ(mmGetThreadName(&t, buf, sizeof buf), MM_OK);
    EXPECT_STREQ(buf, "exactly15chars_");
    // Unlike the call for the current thread, this one does not shorten: 16 characters plus the
    // terminator need 17 bytes. The name read back below shows that the refusal left the old one
    // in place.
    EXPECT_EQ(mmSetThreadName(&t, "sixteen_chars_16"), MM_FAILED);
    EXPECT_EQ(mmGetErrorCode(), ERANGE);
    EXPECT_EQ(mmGetThreadName(&t, buf, sizeof buf), MM_OK);
    EXPECT_STREQ(buf, "exactly15chars_");

    // The thread is released only now, because its name can be set and read only while it is
    // alive.
    p.go.store(1);
    ASSERT_EQ(mmJoinTask(&t), MM_OK);
}

TEST(ThreadNames, ArgumentChecks)
{
    mmThread self = pthread_self();
    char buf[MM_THREAD_NAME_SIZE];
    EXPECT_EQ(mmSetThreadName(nullptr, "x"), MM_INVALID_PARAM);
    EXPECT_EQ(mmSetThreadName(&self, nullptr), MM_INVALID_PARAM);
    // The size of the buffer is what counts, not the length of the current name: 15 is refused
    // even if the name would fit.
    EXPECT_EQ(mmGetThreadName(&self, buf, 15), MM_INVALID_PARAM);
    EXPECT_EQ(mmGetThreadName(&self, nullptr, 16), MM_INVALID_PARAM);
    EXPECT_EQ(mmGetThreadName(nullptr, buf, 16), MM_INVALID_PARAM);
    EXPECT_EQ(mmSetCurrentThreadName(nullptr), MM_INVALID_PARAM);
    EXPECT_EQ(mmGetCurrentThreadName(buf, 15), MM_INVALID_PARAM);
    EXPECT_EQ(mmGetCurrentThreadName(nullptr, 16), MM_INVALID_PARAM);
}

}  // namespace
