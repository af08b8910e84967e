/*
 * Prepares a scratch system tree with the simulated host program, runs the demo against it and
 * compares the whole of its output, so the host run has to succeed before the demo starts.
 */
#include <gtest/gtest.h>

#include <string>

#include "testsupport/run_program.h"
#include "testsupport/sysroot.h"

namespace {

// The demo program on the repository's default machine, found by the
// stand-ins without ZENTRA_SIM_MACHINE.
TEST(VcmiDemo, ListsTheDefaultMachine)
{
    testsupport::Sysroot root;
    root.WriteFile("/proc/self/cgroup", "0::/\n");
    testsupport::ProgramOptions host;
    host.env = {"ZENTRA_SIM_MACHINE="};
    // ASSERT ends the test when the host fails, so the demo is not run on a tree that was never
    // prepared.
    ASSERT_EQ(testsupport::RunProgram({testsupport::BuiltProgram("zentra_sim_host"), root.Root()}, host).exitStatus, 0);
    testsupport::ProgramOptions opts;
    opts.env = {"ZENTRA_SYSROOT=" + root.Root(), "ZENTRA_SIM_MACHINE=", "ZENTRA_SIM_FORCE="};
    auto r = testsupport::RunProgram({testsupport::BuiltProgram("vcmi_demo")}, opts);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // Logic ids run on across the cards: chip 0 of card 1 is logic id 2.
    EXPECT_EQ(r.out,
              "2 card(s)\n"
              "card 0  pcie 0000:80:00.0  chips 2  mcu 2  cpu -1\n"
              "  chip 0  logic id 0  phy id 0  temperature 46 C\n"
              "  chip 1  logic id 1  phy id 1  temperature 48 C\n"
              "card 1  pcie 0000:c0:00.0  chips 2  mcu 2  cpu -1\n"
              "  chip 0  logic id 2  phy id 2  temperature 51 C\n"
              "  chip 1  logic id 3  phy id 3  temperature 49 C\n");
    EXPECT_TRUE(root.Exists("/var/log/cardtools_LOG_INFO.log")) << "logs stay in the host tree";
}

}  // namespace
