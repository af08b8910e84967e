// Tests of process-wide state (the string dictionary, the platform facade,
// the collector's routes and timers, the driver stand-in's streams) that
// must see that state as a new process has it, whether the binary runs one
// test or all of them: the body runs in a child that re-runs the test in a
// process of its own, and the child's verdict is the test's.
#ifndef DEVPROF_TESTS_FRESH_PROCESS_H
#define DEVPROF_TESTS_FRESH_PROCESS_H

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "testsupport/sysroot.h"

namespace devproftest {

// The child ends without the test's tear-down, so it removes its temporary
// tree (null: none) itself.
template <typename Body>
void InFreshProcessWithTree(const testsupport::Sysroot *tree, Body &&body)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child ends with the threads its body left for the tear-down it
    // never runs: under ThreadSanitizer that is no leak worth a failure.
    const char *tsan = std::getenv("TSAN_OPTIONS");
    const testsupport::ScopedEnv childTsan(
        "TSAN_OPTIONS", std::string(tsan != nullptr ? tsan : "") + " report_thread_leaks=0");
    EXPECT_EXIT(
        {
            // The parent shows only the child's standard error: every
            // failure of the body (on any of its threads) is written there.
            ::testing::TestPartResultArray failures;
            {
                const ::testing::ScopedFakeTestPartResultReporter catcher(
                    ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &failures);
                body();
            }
            int verdict = 0;
            for (int i = 0; i < failures.size(); ++i) {
                const ::testing::TestPartResult &r = failures.GetTestPartResult(i);
                if (r.failed()) {
                    verdict = 1;
                    std::fprintf(stderr, "%s:%d: Failure\n%s\n", r.file_name() != nullptr ? r.file_name() : "?",
                                 r.line_number(), r.message());
                }
            }
            if (tree != nullptr) {
                std::error_code ec;
                std::filesystem::remove_all(tree->Root(), ec);
            }
            std::fflush(nullptr);
            _exit(verdict);
        },
        ::testing::ExitedWithCode(0), "")
        << "the body failed in its own process (its failures are the actual message above)";
}

template <typename Body>
void InFreshProcess(const testsupport::Sysroot &tree, Body &&body)
{
    InFreshProcessWithTree(&tree, std::forward<Body>(body));
}

template <typename Body>
void InFreshProcess(Body &&body)
{
    InFreshProcessWithTree(nullptr, std::forward<Body>(body));
}

}  // namespace devproftest

// Like TEST, for a test whose whole body runs by InFreshProcess.
#define DEVPROF_FRESH_TEST(suite, name)                                                      \
    static void suite##_##name##_FreshBody();                                                \
    TEST(suite, name) { devproftest::InFreshProcess([] { suite##_##name##_FreshBody(); }); } \
    static void suite##_##name##_FreshBody()

// Like TEST_F, for a test whose whole body runs by InFreshProcess; the
// fixture gives its temporary tree as tree_.
#define DEVPROF_FRESH_TEST_F(fixture, name)                                                         \
    class fixture##_##name##_Fresh : public fixture {                                               \
    protected:                                                                                      \
        void FreshBody();                                                                           \
    };                                                                                              \
    GTEST_TEST_(fixture, name, fixture##_##name##_Fresh, ::testing::internal::GetTypeId<fixture>()) \
    {                                                                                               \
        devproftest::InFreshProcess(tree_, [this] { FreshBody(); });                                \
    }                                                                                               \
    void fixture##_##name##_Fresh::FreshBody()

#endif
