// Every test of the library runs with the host-path seam pointed at a
// temporary tree, so a call that logs or opens a fixed path
// (/var/log/cardtools_*.log, /run, /etc) never reaches the build machine's
// own files, whoever runs the tests; the guard fails the run when one did.
// A test's own Sysroot takes over for its scope and gives this tree back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "card_host_tree_guard.h"
#include "vcmi.h"

namespace {

const testsupport::HostTreeGuard *const g_hostTree = testsupport::InstallHostTreeGuard(cardtest::CardHostWatches());

TEST(HostTreeGuard, LibraryLogLinesStayInTheTestTree)
{
    const char *sysroot = std::getenv("ZENTRA_SYSROOT");
    ASSERT_NE(sysroot, nullptr);
    EXPECT_EQ(std::string(sysroot), g_hostTree->Root().Root());
    vcmi_log_write(VCMI_LOG_LEVEL_ERR, "guard line\r\n");
    const bool inTree = g_hostTree->Root().Exists("/var/log/cardtools_LOG_ERR.log") ||
                        g_hostTree->Root().Exists("/root/var/log/cardtools_LOG_ERR.log");
    EXPECT_TRUE(inTree || getuid() != 0);
}

// The guard's own judgement: a change to a watched entry, a new one and a
// removed one are each reported once; an unwatched neighbour is not.
TEST(HostTreeGuard, SeesChangedNewAndRemovedEntries)
{
    testsupport::Sysroot scratch;
    const std::string dir = scratch.Path("/var/log");
    scratch.WriteFile("/var/log/cardtools_LOG_ERR.log", "a\n");
    scratch.WriteFile("/var/log/cardtools_LOG_OP.log", "b\n");
    scratch.WriteFile("/var/log/other.log", "c\n");
    scratch.WriteFile("/etc/vnpu.cfg", "d\n");
    const std::vector<testsupport::HostWatch> watched = {{dir + "/cardtools_", true},
                                                         {scratch.Path("/etc/vnpu.cfg")},
                                                         {scratch.Path("/etc/npu_dev_syslog.cfg")}};
    const auto before = testsupport::HostTreeLook(watched);
    EXPECT_TRUE(testsupport::HostTreeChanges(before, testsupport::HostTreeLook(watched)).empty());

    scratch.WriteFile("/var/log/cardtools_LOG_ERR.log", "a\nmore\n");
    scratch.Remove("/var/log/cardtools_LOG_OP.log");
    scratch.WriteFile("/etc/npu_dev_syslog.cfg", "new\n");
    scratch.WriteFile("/var/log/other.log", "changed\n");
    EXPECT_EQ(testsupport::HostTreeChanges(before, testsupport::HostTreeLook(watched)),
              (std::vector<std::string>{scratch.Path("/etc/npu_dev_syslog.cfg"), dir + "/cardtools_LOG_ERR.log",
                                        dir + "/cardtools_LOG_OP.log"}));
}

}  // namespace
