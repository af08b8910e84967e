// Tests of process-wide state (the string dictionary, the platform facade)
// that must see that state as a new process has it, whether the binary runs
// one test or all of them: the body runs in a child that re-runs the test
// in a process of its own, and the child's verdict is the test's.
#ifndef DEVPROF_TESTS_FRESH_PROCESS_H
#define DEVPROF_TESTS_FRESH_PROCESS_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "testsupport/sysroot.h"

namespace devproftest {

// `tree` is the child's temporary tree, removed as the child ends (it ends
// without running the test's tear-down).
template <typename Body>
void InFreshProcess(const testsupport::Sysroot &tree, Body &&body)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            body();
            const int verdict = ::testing::Test::HasFailure() ? 1 : 0;
            std::error_code ec;
            std::filesystem::remove_all(tree.Root(), ec);
            std::fflush(nullptr);
            _exit(verdict);
        },
        ::testing::ExitedWithCode(0), "")
        << "the body failed in its own process (its failures are printed above)";
}

}  // namespace devproftest

#endif
