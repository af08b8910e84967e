/*
 * Pins down how a machine description is read: which texts are refused and with what message,
 * where a chip's value comes from, and how numbers are written. A text goes through Parse into a
 * Machine, or into a null pointer and an error with file name and line; the tests then ask the
 * Machine for values, ids and forced results. The number readers are called directly, without a
 * description.
 */
#include <gtest/gtest.h>

#include <string>

#include "sim/machine.h"

namespace {

// Callers that expect success leave error out and check the pointer; the message then goes to a
// local and is lost.
std::shared_ptr<const zsim::Machine> Parse(const std::string &text, std::string *error = nullptr)
{
    std::string ignored;
    return zsim::Machine::Parse(text, "m.machine", error != nullptr ? error : &ignored);
}

TEST(MachineDescription, BadTextIsRefusedWithFileAndLine)
{
    struct Case {
        const char *text;
        const char *error;
    } cases[] = {
        {"key = 1\n", "m.machine:1: key \"key\" before any [section]"},
        {"[machine]\nnot a pair\n", "m.machine:2: expected \"key = value\" or a [section]"},
        {"[machine\n", "m.machine:1: section header without ']'"},
        {"[chip x]\n", "m.machine:1: [chip] needs a number from 0 up as its id"},
        {"[card -1]\n", "m.machine:1: [card] needs a number from 0 up as its id"},
        {"[chip 0]\n[chip 0]\n", "m.machine:2: section [chip 0] given twice"},
        {"[machine]\na = 1\na = 2\n", "m.machine:3: key \"a\" given twice in [machine]"},
        {"[machine]\n = 1\n", "m.machine:2: bad key \"\""},
        {"[force]\nvsmi_x = seven\n", "m.machine:2: forced result of \"vsmi_x\" is not a number"},
        {"# c\n\n[chip 0]\ncard = 3\n", "m.machine:3: [chip 0] names card 3, which has no [card] section"},
        {"[a b c]\n", "m.machine:1: bad section header [a b c]"},
    };
    for (const Case &c : cases) {
        std::string error;
        EXPECT_EQ(Parse(c.text, &error), nullptr) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST(MachineDescription, ChipKeysFallBackToTheCardThenTheMachine)
{
    auto m = Parse(R"(# comment line
[machine]
platform = ep   # trailing comment
temperature = 30
[card 1]
temperature = 40
board_id = 151
[chip 7]
card = 1
temperature = 50
phy_id = 0x10
name = a#b
[chip 2]
[mcu 0]
future_key = kept
)");
    ASSERT_NE(m, nullptr);
    // Ascending, though chip 7 is described first.
    EXPECT_EQ(m->ChipIds(), (std::vector<int>{2, 7}));
    EXPECT_EQ(*m->ChipValue(7, "temperature"), "50");
    EXPECT_EQ(*m->ChipValue(7, "board_id"), "151");
    EXPECT_EQ(*m->ChipValue(2, "temperature"), "30");
    EXPECT_EQ(*m->ChipValue(7, "platform"), "ep");
    EXPECT_EQ(*m->ChipValue(7, "name"), "a#b") << "'#' inside a value is not a comment";
    // Chip 2 names no card, so card 1's board_id does not reach it.
    EXPECT_EQ(m->ChipValue(2, "board_id"), nullptr);
    // A chip without a section gets nothing, not even the 30 of [machine].
    EXPECT_EQ(m->ChipValue(3, "temperature"), nullptr);
    EXPECT_EQ(*m->PhyIdOf(7), 16);
    EXPECT_EQ(*m->PhyIdOf(2), 2) << "the physical id defaults to the logic id";
    EXPECT_EQ(m->LogicIdOfPhy(16), 7);
    // Chip 7 has phy_id 16, so its logic id is no physical id here.
    EXPECT_FALSE(m->LogicIdOfPhy(7).has_value());
    ASSERT_NE(m->Find("mcu", "0"), nullptr) << "sections of later kinds are kept";
    EXPECT_EQ(*m->Find("mcu", "0")->Get("future_key"), "kept");
}

TEST(MachineDescription, ForcedResultsPreferTheChipSpecificLine)
{
    auto m = Parse("[force]\nvsmi_a = 7\nvsmi_a@3 = 65534\nvsmi_b@1 = -1\n");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Forced("vsmi_a", 3), 65534);
    EXPECT_EQ(m->Forced("vsmi_a", 0), 7);
    // An id of -1 matches no @ line and gets the general one.
    EXPECT_EQ(m->Forced("vsmi_a", -1), 7);
    EXPECT_EQ(m->Forced("vsmi_b", 1), -1);
    EXPECT_FALSE(m->Forced("vsmi_b", 2).has_value());
    EXPECT_FALSE(m->Forced("vsmi_c", 1).has_value());
}

TEST(MachineDescription, NumbersAndLists)
{
    EXPECT_EQ(zsim::ParseInt("42"), 42);
    EXPECT_EQ(zsim::ParseInt(" -7 "), -7);
    EXPECT_EQ(zsim::ParseInt("0x1e2d"), 0x1e2d);
    EXPECT_EQ(zsim::ParseInt("010"), 10) << "no octal";
    // Hexadecimal takes all 64 bits, so sixteen F digits wrap to -1 instead of being refused as
    // too large.
    EXPECT_EQ(zsim::ParseInt("0xFFFFFFFFFFFFFFFF"), -1);
    EXPECT_FALSE(zsim::ParseInt("").has_value());
    EXPECT_FALSE(zsim::ParseInt("12a").has_value());
    EXPECT_FALSE(zsim::ParseInt("-").has_value());
    EXPECT_EQ(*zsim::ParseIntList("1 0x2,3"), (std::vector<long long>{1, 2, 3}));
    // An empty list is valid, unlike an empty number, but one bad item refuses the whole list.
    EXPECT_TRUE(zsim::ParseIntList("")->empty());
    EXPECT_FALSE(zsim::ParseIntList("1 two").has_value());
}

}  // namespace
