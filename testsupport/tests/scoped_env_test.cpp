// Changing the environment while other threads read it: a logger or a worker
// a test left running calls getenv while the test points a setting elsewhere.
#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/sysroot.h"

namespace {

// Names new to the environment make the C library grow (and free) its
// array on every change: readers in other threads must never see freed
// memory, and each change must leave the rest of the environment as it was.
TEST(ScopedEnv, ReadersInOtherThreadsNeverSeeFreedMemory)
{
    testsupport::ScopedEnv kept("ZENTRA_ENV_KEPT", "kept");
    std::atomic<bool> stop{false};
    std::atomic<long> looks{0};
    std::atomic<long> wrong{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            while (!stop) {
                const char *v = std::getenv("ZENTRA_ENV_KEPT");
                if (v == nullptr || std::string(v) != "kept") {
                    ++wrong;
                }
                (void)std::getenv("ZENTRA_ENV_NO_SUCH_NAME");
                ++looks;
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        testsupport::ScopedEnv added("ZENTRA_ENV_PROBE_" + std::to_string(i % 50), std::to_string(i));
        testsupport::ScopedEnv removed("ZENTRA_ENV_KEPT_TOO", std::nullopt);
        EXPECT_EQ(std::string(std::getenv(("ZENTRA_ENV_PROBE_" + std::to_string(i % 50)).c_str())),
                  std::to_string(i));
    }
    stop = true;
    for (auto &t : readers) {
        t.join();
    }
    EXPECT_GT(looks.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(std::getenv("ZENTRA_ENV_PROBE_7"), nullptr);
}

// Nested and out-of-order ends: each restores its own name only.
TEST(ScopedEnv, EachEndRestoresItsOwnName)
{
    auto outer = std::make_unique<testsupport::ScopedEnv>("ZENTRA_ENV_A", "1");
    {
        testsupport::ScopedEnv inner("ZENTRA_ENV_A", "2");
        testsupport::ScopedEnv other("ZENTRA_ENV_B", "3");
        EXPECT_STREQ(std::getenv("ZENTRA_ENV_A"), "2");
        EXPECT_STREQ(std::getenv("ZENTRA_ENV_B"), "3");
    }
    EXPECT_STREQ(std::getenv("ZENTRA_ENV_A"), "1");
    EXPECT_EQ(std::getenv("ZENTRA_ENV_B"), nullptr);
    auto gone = std::make_unique<testsupport::ScopedEnv>("ZENTRA_ENV_A", std::nullopt);
    EXPECT_EQ(std::getenv("ZENTRA_ENV_A"), nullptr);
    outer.reset();  // ends first: back to no ZENTRA_ENV_A
    gone.reset();   // then back to "1", what it found
    EXPECT_STREQ(std::getenv("ZENTRA_ENV_A"), "1");
}

}  // namespace
