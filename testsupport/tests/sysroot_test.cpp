// The temporary host tree is named by an absolute path, also below a relative
// TMPDIR: the programs a test starts in it are given its paths from another
// working folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testsupport/run_program.h"
#include "testsupport/sysroot.h"

namespace {

TEST(Sysroot, AbsoluteBelowARelativeTmpdir)
{
    testsupport::Sysroot outer;
    const std::string relative = std::filesystem::relative(outer.Root()).string();
    ASSERT_FALSE(relative.empty());
    ASSERT_NE(relative[0], '/');
    testsupport::ScopedEnv tmpdir("TMPDIR", relative);
    testsupport::Sysroot inner;
    const std::filesystem::path root(inner.Root());
    ASSERT_TRUE(root.is_absolute()) << inner.Root();
    ASSERT_TRUE(std::filesystem::equivalent(root.parent_path(), outer.Root())) << inner.Root();
    inner.WriteFile("/etc/marker", "here\n");
    testsupport::ProgramOptions opts;
    opts.workDir = "/";
    testsupport::ProgramResult r = testsupport::RunProgram({"/bin/cat", inner.Path("/etc/marker")}, opts);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "here\n");
}

}  // namespace
