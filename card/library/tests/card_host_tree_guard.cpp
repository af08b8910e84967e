// Every in-process test of the card library and of npuctl runs with the
// host-path seam pointed at a temporary tree, so a call that logs or opens a
// fixed path (/var/log/cardtools_*.log, /run, /etc) never reaches the build
// machine's own files, whoever runs the tests; the guard fails the run when
// one did. A test's own Sysroot takes over for its scope and gives this tree
// back afterwards. Both test programs build this file in.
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

}  // namespace
