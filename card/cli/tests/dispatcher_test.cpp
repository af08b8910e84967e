// The dispatcher through the real binary: usage, version, unknown command
// words, a card library that does not start, and the export list.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "npuctl_fixture.h"

namespace npuctl_test {
namespace {

TEST(Dispatcher, WithoutCommandPrintsUsageAndFailsAsParameterError)
{
    Host host;
    auto r = host.Run({});
    EXPECT_EQ(r.out, Golden("usage.txt"));
    EXPECT_EQ(r.exitStatus, 215);  // -9001
}

TEST(Dispatcher, OnlyAnExactCommandWordMatches)
{
    Host host;
    for (const char *word : {"inf", "infox", "INFO", "-help", "set-", ""}) {
        auto r = host.Run({word});
        EXPECT_EQ(r.out, "Command or option is not found.\n" + Golden("usage.txt")) << word;
        EXPECT_EQ(r.exitStatus, 211) << word;  // -9005
    }
}

TEST(Dispatcher, HelpAndVersion)
{
    Host host;
    for (const char *word : {"-h", "--help"}) {
        auto r = host.Run({word});
        EXPECT_EQ(r.out, Golden("usage.txt")) << word;
        EXPECT_EQ(r.exitStatus, 0) << word;
    }
    auto r = host.Run({"-v"});
    EXPECT_EQ(r.out, "npuctl version: 7.2.rc4.b101\n");
    EXPECT_EQ(r.exitStatus, 0);
}

// Help and version too come only after the card library has started; its
// code (not a tool code) is the result.
TEST(Dispatcher, LibraryStartFailureEndsEveryCommand)
{
    struct Case {
        const char *force;
        std::string message;
        int library_code;
    } cases[] = {
        {"vsmi_get_device_count=87", "vcmi model initialized failed, because the device is used. ret is -8020\n",
         -8020},
        {"vsmi_get_device_count=7", "vcmi module initialize failed. ret is -8005\n", -8005},
    };
    for (const Case &c : cases) {
        Host host;
        host.force = c.force;
        for (const char *word : {"-v", "-h", "info"}) {
            auto r = host.Run({word});
            EXPECT_EQ(r.out, c.message) << c.force << " " << word;
            EXPECT_EQ(r.exitStatus, ExitOf(c.library_code)) << c.force << " " << word;
        }
    }
}

// npuctl carries its own copy of the bounds-checked functions and exports
// exactly those, nothing else of its code.
TEST(Dispatcher, ExportsTheThirtyBoundsCheckedFunctions)
{
    const std::set<std::string> bounds = {
        "memcpy_s", "memmove_s", "memset_s", "memcpy_sOptAsm", "memcpy_sOptTc", "memset_sOptAsm",
        "memset_sOptTc", "strcpy_s", "strncpy_s", "strcat_s", "strncat_s", "strtok_s", "gets_s",
        "strcpy_error", "strncpy_error", "sprintf_s", "vsprintf_s", "snprintf_s", "vsnprintf_s",
        "snprintf_truncated_s", "vsnprintf_truncated_s", "SecVsnprintfImpl", "sscanf_s", "vsscanf_s",
        "scanf_s", "vscanf_s", "fscanf_s", "vfscanf_s", "SecInputS", "SecClearDestBuf",
    };
    ASSERT_EQ(bounds.size(), 30u);
    // Exactly these: no copy of a C++ library function either (the clang
    // sanitizer build's own additions aside).
    EXPECT_EQ(testsupport::WithoutSanitizerBuildExports(
                  testsupport::DefinedDynamicSymbols(testsupport::BuiltProgram("npuctl"))),
              bounds);
}

}  // namespace
}  // namespace npuctl_test
