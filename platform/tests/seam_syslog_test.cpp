// The system log through the seam: with a host tree, lines land in its
// /var/log/syslog instead of the host's log.
#include <gtest/gtest.h>

#include <syslog.h>
#include <unistd.h>

#include <string>

#include "seam/syslog.h"
#include "testsupport/sysroot.h"

namespace {

TEST(SeamSyslog, LinesGoToTheTreesLogWithPriorityAndIdent)
{
    testsupport::Sysroot root;
    zentra_openlog("tooltest", LOG_PID, LOG_USER);
    zentra_syslog(LOG_ERR, "first %d", 1);
    zentra_syslog(LOG_INFO | LOG_USER, "second");
    std::string pid = std::to_string(getpid());
    EXPECT_EQ(root.ReadFile("/var/log/syslog"),
              "3 tooltest[" + pid + "]: first 1\n6 tooltest[" + pid + "]: second\n");
}

}  // namespace
