// The host-tree guard on a scratch tree of its own; the guard of the whole
// test program is installed by card_host_tree_guard.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/host_tree_guard.h"

namespace {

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
