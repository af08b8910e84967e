// A host for kynpureport runs: a host tree (sysroot) with or without the
// container marker, a simulated machine of four devices (logical ids 0..3)
// and the real binary run against them.
#ifndef LOGREPORT_TESTS_KYN_FIXTURE_H
#define LOGREPORT_TESTS_KYN_FIXTURE_H

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/run_program.h"
#include "testsupport/sysroot.h"

namespace kyn_test {

inline std::string Machine(int chips)
{
    std::string text = "[machine]\nplatform = ep\n\n[card 0]\nslot = 0\n";
    for (int i = 0; i < chips; ++i) {
        text += "\n[chip " + std::to_string(i) + "]\ncard = 0\n";
    }
    return text;
}

inline const std::string kFourDevices = Machine(4);

inline std::string Golden(const std::string &name)
{
    std::ifstream in(std::string(LOGREPORT_GOLDEN_DIR) + "/" + name);
    EXPECT_TRUE(in.good()) << "golden file " << name;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// "a b c" as {"a", "b", "c"}.
inline std::vector<std::string> Words(const std::string &line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;) {
        out.push_back(w);
    }
    return out;
}

class Host {
public:
    explicit Host(const std::string &machine = kFourDevices) { root.WriteFile("/sim/test.machine", machine); }

    void Container() const { root.WriteFile("/.dockerenv", ""); }

    std::string MachinePath() const { return root.Path("/sim/test.machine"); }

    testsupport::ProgramResult Run(const std::vector<std::string> &args) const
    {
        std::vector<std::string> argv{testsupport::BuiltProgram("kynpureport")};
        argv.insert(argv.end(), args.begin(), args.end());
        testsupport::ProgramOptions opts;
        opts.env = {"ZENTRA_SYSROOT=" + root.Root(), "ZENTRA_SIM_MACHINE=" + MachinePath(), "ZENTRA_SIM_FORCE=",
                    "ZENTRA_SIM_CALL_LOG="};
        return testsupport::RunProgram(argv, opts);
    }

    std::string Syslog() const { return root.Exists("/var/log/syslog") ? root.ReadFile("/var/log/syslog") : ""; }

    testsupport::Sysroot root;
};

}  // namespace kyn_test

#endif
