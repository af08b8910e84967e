// Log lines carry the thread id of the thread that wrote them, also in a
// process forked from a thread that had logged before.
#include "prof_log.h"

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "prof_log_fixture.h"

namespace {

long Tid()
{
    return static_cast<long>(syscall(SYS_gettid));
}

std::string Prefixed(long tid, const std::string &text)
{
    return "(tid:" + std::to_string(tid) + ") " + text;
}

class ProfLogTidTest : public devproftest::ProfLogTest {};

TEST_F(ProfLogTidTest, EachLineNamesItsOwnThread)
{
    PROF_LOGI("from the test thread");
    long other = 0;
    std::thread t([&other] {
        other = Tid();
        PROF_LOGI("from another thread");
    });
    t.join();
    PROF_LOGI("from the test thread again");
    EXPECT_EQ(LogWith(Prefixed(Tid(), "from the test thread")).size(), 2u);
    EXPECT_EQ(LogWith(Prefixed(other, "from another thread")).size(), 1u);
}

TEST_F(ProfLogTidTest, ForkedChildNamesItself)
{
    PROF_LOGI("parent before fork");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        PROF_LOGI("child after fork");
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(LogWith(Prefixed(static_cast<long>(child), "child after fork")).size(), 1u);
}

}  // namespace
