// The operator's yes/no prompt through a real standard input.
#include <gtest/gtest.h>

#include <string>

#include "npuctl_fixture.h"

namespace npuctl_test {
namespace {

TEST(ConfirmPrompt, OnlyASingleLetterAnswers)
{
    const std::string retry = "Error! Please input 'y' or 'n'!\n";
    struct {
        const char *input;
        std::string out;
        int code;
    } cases[] = {
        {"y\n", "", 0},
        {"Y", "", 0},
        {"  n  \n", "", -9016},
        {"N\n", "", -9016},
        {"yes\nY\n", retry, 0},
        {"yy no n\n", retry + retry, -9016},
        {"", "", -9005},
        {"maybe\n", retry, -9005},
    };
    for (const auto &c : cases) {
        testsupport::ProgramOptions opts;
        opts.stdinText = c.input;
        auto r = testsupport::RunProgram({testsupport::BuiltProgram("npuctl_prompt")}, opts);
        EXPECT_EQ(r.out, c.out) << c.input;
        EXPECT_EQ(r.exitStatus, ExitOf(c.code)) << c.input;
    }
}

// A long word is read in pieces of at most 63 characters, none of which is
// an answer; what follows it still is.
TEST(ConfirmPrompt, LongWordsAreRefusedNotOverrun)
{
    testsupport::ProgramOptions opts;
    opts.stdinText = std::string(200, 'y') + " y\n";
    auto r = testsupport::RunProgram({testsupport::BuiltProgram("npuctl_prompt")}, opts);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_NE(r.out.find("Error! Please input 'y' or 'n'!"), std::string::npos);
}

}  // namespace
}  // namespace npuctl_test
