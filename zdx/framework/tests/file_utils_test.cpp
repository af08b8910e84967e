/*
 * Checks the path, directory and text helpers of FileUtils and StringUtils through their return
 * codes, their output strings and the files they leave on disk. Tests that touch the disk run on
 * the FileUtilsTest fixture and build their paths under root_, and some also look for a log line
 * with Logged. The purely textual ones are plain TESTs without a fixture. Slurp reads written
 * files back through the standard library, so contents are compared independently of the code
 * under test. Error codes are pinned as literal numbers, so changing one in the library breaks
 * these tests.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "zdx_file_utils.h"
#include "zdx_fixture.h"

namespace {

using Zdx::FileUtils;
using Zdx::StringUtils;

// A file that cannot be opened gives an empty string, just like an empty file, so a missing file
// shows up as a content mismatch.
std::string Slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class FileUtilsTest : public zdxtest::ZdxTest {};

// The name as other tools compute it: the standard library's string hash
// (values computed independently of the C++ library).
TEST(PathHash, MatchesTheStandardStringHash)
{
    EXPECT_EQ(FileUtils::PathHashText(""), "6142509188972423790");
    EXPECT_EQ(FileUtils::PathHashText("abc"), "3663726644998027833");
    EXPECT_EQ(FileUtils::PathHashText("/tmp/dump/" + std::string(300, 'a')), "6147241001843482253");
}

TEST_F(FileUtilsTest, TooLongNameIsWrittenUnderItsHashWithAMappingLine)
{
    std::string dir = root_.Path("/dump");
    ASSERT_EQ(FileUtils::CreateDir(dir), 0);
    // A single name of 300 bytes is over the 255 that common Linux filesystems allow, so the file
    // cannot be created under its own name.
    std::string name(300, 'n');
    std::string path = dir + "/" + name;
    ASSERT_EQ(FileUtils::WriteFile(path, "abc", 3, -1), 0);
    ASSERT_EQ(FileUtils::WriteFile(path, "def", 3, 0), 0);  // appends whatever the offset
    std::string hash = FileUtils::PathHashText(path);
    EXPECT_EQ(Slurp(dir + "/" + hash), "abcdef");
    // The hash is taken of the whole path, but the mapping line keeps only the name. Each write
    // adds a line, so two writes to one path leave two equal lines.
    EXPECT_EQ(Slurp(dir + "/mapping.csv"), hash + "," + name + "\n" + hash + "," + name + "\n");
    EXPECT_TRUE(Logged("too long rename as"));
    struct stat st;
    ASSERT_EQ(stat((dir + "/" + hash).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FileUtilsTest, WriteFileRefusesBadInputAndLinks)
{
    EXPECT_EQ(FileUtils::WriteFile("", "x", 1, -1), 5);
    EXPECT_EQ(FileUtils::WriteFile(root_.Path("/f"), nullptr, 1, -1), 5);
    EXPECT_EQ(FileUtils::WriteFile(root_.Path("/no/such/dir/f"), "x", 1, -1), 4);
    std::string target = root_.Path("/target");
    std::ofstream(target) << "keep";
    ASSERT_EQ(symlink(target.c_str(), root_.Path("/link").c_str()), 0);
    // The link itself is refused; the next check shows that the write did not go through it to the
    // target.
    EXPECT_EQ(FileUtils::WriteFile(root_.Path("/link"), "x", 1, -1), 4);
    EXPECT_EQ(Slurp(target), "keep");
}

TEST_F(FileUtilsTest, CreateDirMakesEveryLevelPrivate)
{
    std::string deep = root_.Path("/x/y");
    ASSERT_EQ(FileUtils::CreateDir(deep), 0);
    struct stat st;
    ASSERT_EQ(stat(deep.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The intermediate level gets the same owner-only mode as the last one, though only the deep
    // path was asked for.
    ASSERT_EQ(stat(root_.Path("/x").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A directory that already exists counts as success, so callers may repeat the call.
    EXPECT_EQ(FileUtils::CreateDir(deep), 0);
    EXPECT_EQ(FileUtils::CreateDir(""), 4);
    EXPECT_EQ(FileUtils::CreateDir("zdx-relative-top/b/c"), 1);
}

TEST(FileUtils, PathPieces)
{
    EXPECT_EQ(FileUtils::GetFileDir("/abc"), "/");
    EXPECT_EQ(FileUtils::GetFileDir("abc"), "");
    EXPECT_EQ(FileUtils::GetFileDir("/a/b/c"), "/a/b");
    std::string name;
    EXPECT_EQ(FileUtils::GetFileName("/abc/", name), 4);
    EXPECT_EQ(FileUtils::GetFileName("abc", name), 0);
    EXPECT_EQ(name, "abc");
    EXPECT_EQ(FileUtils::GetFileName("/a/b.bin", name), 0);
    EXPECT_EQ(name, "b.bin");
    EXPECT_TRUE(FileUtils::IsAbsolutePath("/a"));
    EXPECT_FALSE(FileUtils::IsAbsolutePath("a"));
    EXPECT_FALSE(FileUtils::IsAbsolutePath(""));
    std::string text = "aXbXXc";
    // The replacement contains the searched text, so the search has to go on behind what it
    // inserted or it would never end. The string is changed in place: the next call starts from
    // the result, and an empty search text leaves it as it is.
    EXPECT_EQ(FileUtils::ReplaceAll(text, "X", "XY"), "aXYbXYXYc");
    EXPECT_EQ(FileUtils::ReplaceAll(text, "", "Z"), "aXYbXYXYc");
}

TEST(FileUtils, CrossPathsAndCharacters)
{
    struct Case {
        std::string path;
        bool ok;
    };
    // Two dots inside a name, as in "a..b", are fine; as a whole path component they are not. The
    // 4097 letters fail on length alone.
    for (const Case &c : {Case{"a..b", true}, Case{"a/../b", false}, Case{"../b", false}, Case{"", false},
                          Case{"a/\\.\\.b", false}, Case{std::string(4097, 'a'), false}, Case{"/x/y", true}}) {
        EXPECT_EQ(FileUtils::CheckNonCrossPath(c.path), c.ok) << c.path;
    }
    EXPECT_TRUE(FileUtils::IsValidDirChar("/a-b_c/{x}:1.bin"));
    EXPECT_FALSE(FileUtils::IsValidDirChar("/a b"));
    EXPECT_FALSE(FileUtils::IsValidDirChar("/a\nb"));
    EXPECT_FALSE(FileUtils::IsValidDirChar(""));
}

TEST(StringUtils, DigitsAndIpv4Text)
{
    EXPECT_TRUE(StringUtils::IsIntDigital("0123"));
    EXPECT_FALSE(StringUtils::IsIntDigital(""));
    EXPECT_FALSE(StringUtils::IsIntDigital("12a"));
    EXPECT_FALSE(StringUtils::IsIntDigital("-1"));
    for (const char *ok : {"10.1.2.3", "1.2.3.255", "0.0.0.0"}) {
        EXPECT_TRUE(StringUtils::IpValid(ok)) << ok;
    }
    for (const char *bad : {"1.2.3.256", "1.2.3", "1.2.3.4.5", "1.2.3.x", "", "256.1.1.1", "a.1.1.1", "1.2.3."}) {
        EXPECT_FALSE(StringUtils::IpValid(bad)) << bad;
    }
}

TEST(StringUtils, PrivateInfoText)
{
    std::string id, pid;
    // The id is the part between the two semicolons and the pid is what follows the second; "h:1"
    // is not handed back.
    ASSERT_TRUE(StringUtils::ParsePrivInfo("h:1;0;12345", id, pid));
    EXPECT_EQ(id, "0");
    EXPECT_EQ(pid, "12345");
    EXPECT_FALSE(StringUtils::ParsePrivInfo("a;b", id, pid));
    EXPECT_FALSE(StringUtils::ParsePrivInfo("x;1;2;3", id, pid));  // host pid "2;3"
    EXPECT_FALSE(StringUtils::ParsePrivInfo("x;a;2", id, pid));
    EXPECT_FALSE(StringUtils::ParsePrivInfo("nothing", id, pid));
}

TEST_F(FileUtilsTest, DiskFullAndRealPaths)
{
    EXPECT_FALSE(FileUtils::IsDiskFull("", 1));
    EXPECT_TRUE(FileUtils::IsDiskFull(root_.Path("/none/such"), 1));
    EXPECT_FALSE(FileUtils::IsDiskFull(root_.Root(), 1));
    // No filesystem has room for the largest 64-bit count, so this gives "full" on any machine.
    EXPECT_TRUE(FileUtils::IsDiskFull(root_.Root(), ~0ull));
    std::string out;
    EXPECT_EQ(FileUtils::FilePathIsReal(root_.Root(), out), 0);
    EXPECT_EQ(FileUtils::FilePathIsReal("", out), -1);
    // The file need not exist, only its directory: the same name below a missing directory fails
    // further down.
    EXPECT_EQ(FileUtils::FileNameIsReal(root_.Root() + "/new.bin", out), 0);
    EXPECT_EQ(out, root_.Root() + "/new.bin");
    EXPECT_EQ(FileUtils::FileNameIsReal(root_.Root() + "/missing/new.bin", out), -1);
    EXPECT_TRUE(Logged("is not exist"));
}

}  // namespace
