// Folder removal named through a link: whatever trailing slashes the name
// carries, the link's target keeps its files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "prof_log_fixture.h"
#include "utils.h"

namespace {

using analysis::vtvp::common::utils::Utils;
namespace fs = std::filesystem;

class UtilsRemoveLinkTest : public devproftest::ProfLogTest {};

TEST_F(UtilsRemoveLinkTest, LinkNamedWithTrailingSlashesIsNeverFollowed)
{
    const std::string target = tree_.Path("/target");
    fs::create_directories(target + "/sub");
    tree_.WriteFile("/target/precious", "x");
    tree_.WriteFile("/target/sub/deeper", "y");
    const std::string link = tree_.Path("/lnk");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // A trailing slash makes the system resolve the link, so even lstat on "lnk/" describes the
    // target folder. A link check on the name as given would therefore miss the first two
    // spellings.
    for (const std::string &name : {link + "/", link + "//", link}) {
        for (bool whole : {false, true}) {
            Utils::RemoveDir(name, whole);
            EXPECT_TRUE(fs::exists(target + "/precious")) << name << " whole=" << whole;
            EXPECT_TRUE(fs::exists(target + "/sub/deeper")) << name << " whole=" << whole;
        }
    }
    // The same link serves all six calls. Had one of them removed it, the later ones would have
    // tested nothing, so it must still be there.
    EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(UtilsRemoveLinkTest, RealFolderNamedWithTrailingSlashIsStillRemoved)
{
    const std::string dir = tree_.Path("/work");
    fs::create_directories(dir + "/sub");
    tree_.WriteFile("/work/file", "x");
    // Turning away every name with a trailing slash would satisfy the link test, so a real folder
    // must still be emptied here and removed below.
    Utils::RemoveDir(dir + "/", false);
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_TRUE(fs::is_empty(dir));
    Utils::RemoveDir(dir + "//", true);
    EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
