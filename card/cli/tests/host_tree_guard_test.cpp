// Every in-process test of the tool runs with the host-path seam pointed at
// a temporary tree, so a library call that logs or opens a fixed path
// (/var/log/cardtools_*.log, /run, /etc) never reaches the build machine's
// own files, whoever runs the tests. A test's own Sysroot takes over for its
// scope and gives this tree back afterwards.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "testsupport/sysroot.h"
#include "vcmi.h"

namespace {

class HostTreeEnvironment : public ::testing::Environment {
public:
    void SetUp() override { root_ = std::make_unique<testsupport::Sysroot>(); }
    void TearDown() override { root_.reset(); }

    const testsupport::Sysroot &Root() const { return *root_; }

private:
    std::unique_ptr<testsupport::Sysroot> root_;
};

HostTreeEnvironment *const g_hostTree =
    static_cast<HostTreeEnvironment *>(::testing::AddGlobalTestEnvironment(new HostTreeEnvironment));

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
