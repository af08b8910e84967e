/*
 * Tests gets_s from both sides of its argument check. Valid calls run in a child process, because
 * gets_s reads the process's own standard input: the text goes in through a pipe and the printed
 * results come back as one string to compare. Calls with bad arguments run directly in the test,
 * since they return before reading.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "boundsafe.h"
#include "testsupport/run_program.h"

namespace {

std::string GetsLines(const std::string &size, const std::string &input)
{
    testsupport::ProgramOptions opts;
    opts.stdinText = input;
    auto r = testsupport::RunProgram({testsupport::BuiltProgram("bounds_gets_lines"), size}, opts);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return r.out;
}

TEST(GetsS, ReadsLinesThroughAPipe)
{
    struct Case {
        const char *size;
        const char *input;
        const char *expected;
    } cases[] = {
        {"16", "ab\r\ncd\n", "[ab]\n[cd]\n(null)\n"},
        {"16", "last line without newline", "[last line witho]\n[ut newline]\n(null)\n"},
        {"4", "abcdefg\n", "[abc]\n[def]\n[g]\n(null)\n"},  // the rest stays for the next call
        {"16", "x\r\r\n\n", "[x]\n[]\n(null)\n"},
        {"16", "", "(null)\n"},
        {"0", "ab\n", "(null)\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(GetsLines(c.size, c.input), c.expected) << "size " << c.size << " input " << c.input;
    }
}

// A size past the limit, or no buffer, is refused before standard input is
// read or the buffer written.
TEST(GetsS, RefusesABadDestinationBeforeReading)
{
    char buf[8];
    // The fill shows up a refused call that still stores a terminator at buf[0].
    std::memset(buf, 'x', sizeof buf);
    for (size_t size : {static_cast<size_t>(0), static_cast<size_t>(2147483648u), static_cast<size_t>(-1)}) {
        EXPECT_EQ(gets_s(buf, size), nullptr) << size;
        EXPECT_EQ(buf[0], 'x') << size;
    }
    EXPECT_EQ(gets_s(nullptr, sizeof buf), nullptr);
}

}  // namespace
