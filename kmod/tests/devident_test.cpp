// The built module as modinfo shows it (it is never loaded here): its name,
// licence, description and one PCI alias per table row.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/run_program.h"

namespace {

std::vector<std::string> Field(const std::string &ko, const std::string &name)
{
    auto r = testsupport::RunProgram({"/usr/sbin/modinfo", "-F", name, ko});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    std::vector<std::string> values;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        values.push_back(line);
    }
    return values;
}

TEST(Devident, ModuleInformation)
{
    const std::string ko = testsupport::BuiltLibrary("devident.ko");
    EXPECT_EQ(Field(ko, "name"), std::vector<std::string>{"devident"});
    EXPECT_EQ(Field(ko, "license"), std::vector<std::string>{"GPL"});
    EXPECT_EQ(Field(ko, "description"), std::vector<std::string>{"VANTREL driver"});
    EXPECT_EQ(Field(ko, "depends"), std::vector<std::string>{""});

    std::vector<std::string> aliases = Field(ko, "alias");
    std::sort(aliases.begin(), aliases.end());
    // The ids the build was configured with (kmod/CMakeLists.txt defaults).
    std::vector<std::string> expected;
    for (const char *device : {"D100", "D105", "D107", "D500", "D501", "D801", "D802", "D803", "D804"}) {
        expected.push_back(std::string("pci:v00001E2Dd0000") + device + "sv*sd*bc*sc*i*");
    }
    expected.push_back("pci:v00001E2Ed0000D500sv*sd*bc*sc*i*");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(aliases, expected);
}

}  // namespace
