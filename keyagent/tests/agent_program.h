// Runs the real agent program on a temporary installation as the agent's
// unprivileged user: signed configurations, runs and their logs.
#ifndef KEYAGENT_TESTS_AGENT_PROGRAM_H
#define KEYAGENT_TESTS_AGENT_PROGRAM_H

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent_fixture.h"
#include "testsupport/run_program.h"

namespace katest {

class AgentProgram {
public:
    explicit AgentProgram(AgentTree &agent)
        : agent_(agent),
          program_(testsupport::BuiltProgram("keyagent")),
          env_({"HOME=" + agent.Path("home"), "ZENTRA_SYSROOT=" + agent.Tree().Root(), "ZENTRA_SLEEP_SCALE=0.05"})
    {
    }

    const std::string &Program() const { return program_; }
    std::vector<std::string> &Env() { return env_; }

    // Writes the configuration, signs it with the key store as the agent's
    // user and hands the tree over.
    std::string WriteSigned(const std::string &text, const std::string &rel = "conf.ini")
    {
        std::string conf = agent_.Tree().Write(rel, text);
        agent_.GiveToAgentUser();
        testsupport::ProgramOptions opts;
        opts.env = env_;
        testsupport::ProgramResult r = testsupport::RunProgram(
            AsAgentUser({testsupport::BuiltProgram("keyagent_conf_signer"), conf, agent_.KsfPath()}), opts);
        if (r.exitStatus != 0) {
            ADD_FAILURE() << "signing failed: " << r.err;
        }
        return conf;
    }

    testsupport::ProgramResult Run(const std::vector<std::string> &args, bool asAgent = true) const
    {
        std::vector<std::string> argv = {program_};
        argv.insert(argv.end(), args.begin(), args.end());
        testsupport::ProgramOptions opts;
        opts.env = env_;
        return testsupport::RunProgram(asAgent ? AsAgentUser(argv) : argv, opts);
    }

    std::string RunLog() const { return TestTree::Read(agent_.Path("logs/keyagent_run.log")); }
    std::string OpLog() const { return TestTree::Read(agent_.Path("logs/keyagent_operation.log")); }

private:
    AgentTree &agent_;
    std::string program_;
    std::vector<std::string> env_;
};

}  // namespace katest

#endif
