// The tool's common layer: number parsing, directory removal, the device-id
// queries over the driver library and the module and level tables.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "kyn_device.h"
#include "kyn_fixture.h"
#include "kyn_level_table.h"
#include "kyn_utils.h"
#include "testsupport/sysroot.h"
#include "tool_wrappers.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ScopedEnv;
using testsupport::Sysroot;

// Text with a trailing letter, empty text and values outside the type give -1, while a leading
// blank or plus sign is accepted. A minus sign is refused for the unsigned parser, so "-1" cannot
// wrap round to a large value.
TEST(KynNumbers, StrictDecimalParsing)
{
    struct Row {
        const char *text;
        int32_t rc;
        uint32_t value;
    };
    // 4294967296 is one above the 32-bit maximum, and the row of twenty nines does not even fit in
    // 64 bits, so overflow of a wider intermediate type must be caught as well.
    const Row unsignedRows[] = {
        {"", -1, 0},          {"12a", -1, 0},     {"-1", -1, 0},         {"4294967296", -1, 0},
        {"4294967295", 0, 4294967295u}, {"0", 0, 0}, {" 42", 0, 42},   {"+7", 0, 7},
        {"99999999999999999999", -1, 0},
    };
    for (const Row &row : unsignedRows) {
        uint32_t v = 0;
        EXPECT_EQ(LogStrToUint(row.text, &v), row.rc) << "'" << row.text << "'";
        // The output is compared only on success; what a failed parse leaves in it is not part of
        // the rule.
        if (row.rc == 0) {
            EXPECT_EQ(v, row.value) << row.text;
        }
    }
    struct IntRow {
        const char *text;
        int32_t rc;
        int64_t value;
    };
    // The signed range is lopsided: -9223372036854775808 is accepted, but the same digits without
    // the sign are one too many.
    const IntRow signedRows[] = {
        {"", -1, 0}, {"12a", -1, 0}, {"9223372036854775808", -1, 0}, {"-9223372036854775808", 0, INT64_MIN},
        {"-5", 0, -5}, {"63", 0, 63},
    };
    for (const IntRow &row : signedRows) {
        int64_t v = 0;
        EXPECT_EQ(LogStrToInt(row.text, &v), row.rc) << "'" << row.text << "'";
        if (row.rc == 0) {
            EXPECT_EQ(v, row.value) << row.text;
        }
    }
    EXPECT_EQ(LogStrToUint(nullptr, nullptr), -1);
}

TEST(KynText, UpperCaseStopsAtLengthOrEnd)
{
    // This has to be a writable array, because the conversion happens in place.
    char text[] = "fmk:debug";
    KynToUpper(text, 3);
    EXPECT_STREQ(text, "FMK:debug");
    // The length is only an upper bound. 100 is far beyond the nine characters here, so the
    // conversion must stop at the terminator.
    KynToUpper(text, 100);
    EXPECT_STREQ(text, "FMK:DEBUG");
    EXPECT_EQ(LogStrlen("abc"), 3u);
}

class KynRemoveDirTest : public ::testing::Test {
protected:
    std::string Dir(const std::string &rel) const { return root_.Root() + "/" + rel; }
    void File(const std::string &rel) const { root_.WriteFile("/" + rel, "x"); }

    Sysroot root_;
};

TEST_F(KynRemoveDirTest, RemovesATreeOfSevenLevels)
{
    std::string deep = "top";
    // The loop adds d1 to d6, and "top" itself counts as a level, which makes seven folders.
    for (int i = 1; i < 7; ++i) {
        deep += "/d" + std::to_string(i);
    }
    fs::create_directories(Dir(deep));
    File(deep + "/leaf");
    File("top/f");
    EXPECT_EQ(KynRemoveDir(Dir("top").c_str(), 0), 0);
    EXPECT_FALSE(fs::exists(Dir("top")));
}

TEST_F(KynRemoveDirTest, LeavesTheEighthLevelAndFails)
{
    std::string deep = "top";
    // One turn more than in the seven-level test: top plus d1 to d7 is eight folders.
    for (int i = 1; i < 8; ++i) {
        deep += "/d" + std::to_string(i);
    }
    fs::create_directories(Dir(deep));
    File(deep + "/leaf");
    // This file lies within the reachable levels, so it goes although the call as a whole fails. A
    // result of -1 therefore does not mean that the tree is unchanged.
    File("top/d1/f");
    EXPECT_EQ(KynRemoveDir(Dir("top").c_str(), 0), -1);
    EXPECT_TRUE(fs::exists(Dir(deep + "/leaf")));
    EXPECT_FALSE(fs::exists(Dir("top/d1/f")));
}

TEST_F(KynRemoveDirTest, UnlinksALinkedFolderWithoutFollowingIt)
{
    fs::create_directories(Dir("outside"));
    File("outside/keep");
    fs::create_directories(Dir("top"));
    // Following this link would delete outside/keep; only the link entry itself may go.
    fs::create_directory_symlink(Dir("outside"), Dir("top/link"));
    EXPECT_EQ(KynRemoveDir(Dir("top").c_str(), 0), 0);
    EXPECT_FALSE(fs::exists(Dir("top")));
    EXPECT_TRUE(fs::exists(Dir("outside/keep")));

    // A link given as the folder itself is refused; its target stays whole.
    fs::create_directory_symlink(Dir("outside"), Dir("aged"));
    EXPECT_EQ(KynRemoveDir(Dir("aged").c_str(), 0), -1);
    EXPECT_TRUE(fs::exists(Dir("outside/keep")));
}

TEST_F(KynRemoveDirTest, RefusesAMissingFolderAndTheLevelLimit)
{
    EXPECT_EQ(KynRemoveDir(Dir("missing").c_str(), 0), -1);
    fs::create_directories(Dir("top"));
    // The second argument is the level the walk starts from. Levels 0 to 6 are worked on and 7 is
    // refused, which matches the seven folders removed when starting from 0.
    EXPECT_EQ(KynRemoveDir(Dir("top").c_str(), 7), -1);
    EXPECT_TRUE(fs::exists(Dir("top")));
}

TEST(KynDockerEnv, FollowsTheMarkerFileOfTheHostTree)
{
    Sysroot root;
    EXPECT_FALSE(KynIsDockerEnv());
    // The marker is empty: its presence alone decides the answer.
    root.WriteFile("/.dockerenv", "");
    EXPECT_TRUE(KynIsDockerEnv());
}

TEST(KynTimeText, CompactLocalTime)
{
    // Fourteen digits and the terminator fill 15 bytes exactly; with 14 the call fails instead of
    // cutting the text short.
    char buf[15];
    ASSERT_EQ(KynGetTimeStr(buf, sizeof(buf)), 0);
    EXPECT_EQ(std::string(buf).size(), 14u);
    EXPECT_EQ(std::string(buf).find_first_not_of("0123456789"), std::string::npos);
    char small[14];
    EXPECT_EQ(KynGetTimeStr(small, sizeof(small)), -1);
}

// Device ids as the driver library reports them for a machine description.
class KynDevices : public ::testing::Test {
protected:
    void Describe(const std::string &machine) { root_.WriteFile("/sim/test.machine", machine); }

    Sysroot root_;
    // Declared after root_ because its initial value is a path inside that tree; members are built
    // in declaration order.
    ScopedEnv machine_{"ZENTRA_SIM_MACHINE", root_.Path("/sim/test.machine")};
    ScopedEnv force_{"ZENTRA_SIM_FORCE", std::nullopt};
};

TEST_F(KynDevices, ChecksIdsAgainstTheDriversList)
{
    Describe(kyn_test::kFourDevices);
    uint32_t num = 0;
    uint32_t ids[64] = {0};
    ASSERT_EQ(KynGetDevIDs(&num, ids, 64), 0);
    EXPECT_EQ(num, 4u);
    // Four devices have the ids 0 to 3, so 3 is the last one accepted and 4 the first refused.
    EXPECT_EQ(KynCheckDeviceId(3), 0);
    EXPECT_EQ(KynCheckDeviceId(4), -1);
}

TEST_F(KynDevices, RefusesCountsAndIdsOutsideTheRange)
{
    Describe(kyn_test::Machine(65));
    uint32_t num = 0;
    uint32_t ids[64] = {0};
    EXPECT_EQ(KynGetDevIDs(&num, ids, 64), -1);

    // Two chips fit the count limit, so here it is id 64, just past the highest id 63, that causes
    // the failure.
    Describe("[chip 0]\n[chip 64]\n");
    EXPECT_EQ(KynGetDevIDs(&num, ids, 64), -1);

    // A machine without chips is an error, not a successful empty list.
    Describe("[machine]\n");
    EXPECT_EQ(KynGetDevIDs(&num, ids, 64), -1);

    Describe(kyn_test::kFourDevices);
    // The four-device description succeeds in the test above, so this failure can only come from
    // the forced driver result.
    ScopedEnv failing("ZENTRA_SIM_FORCE", "drvGetDevNum=7");
    EXPECT_EQ(KynGetDevIDs(&num, ids, 64), -1);
}

TEST_F(KynDevices, MasterIdOfALogicalDevice)
{
    // Chip 0 names no master and is reported with its own physical id, 5. Chip 1 names 5
    // explicitly, chip 2 names an id out of range, and chip 3 does not exist.
    Describe("[chip 0]\nphy_id = 5\n[chip 1]\nphy_id = 6\nmaster_id = 5\n[chip 2]\nmaster_id = 64\n");
    uint32_t phy = 0;
    int64_t master = -1;
    ASSERT_EQ(KynGetDevMasterId(0, &phy, &master), 0);
    EXPECT_EQ(phy, 5u);
    EXPECT_EQ(master, 5);
    ASSERT_EQ(KynGetDevMasterId(1, &phy, &master), 0);
    EXPECT_EQ(phy, 6u);
    EXPECT_EQ(master, 5);
    EXPECT_EQ(KynGetDevMasterId(2, &phy, &master), -1);
    EXPECT_EQ(KynGetDevMasterId(3, &phy, &master), -1);
}

TEST(KynLevelTables, ModulesAndLevels)
{
    ASSERT_EQ(std::size(g_moduleInfo), KYN_MODULE_ROWS);
    // The last row is left out: it ends the table with a null name and id -1. In the others the id
    // equals the row index, so a new module must keep that order.
    for (size_t i = 0; i + 1 < KYN_MODULE_ROWS; ++i) {
        EXPECT_EQ(g_moduleInfo[i].moduleId, static_cast<int32_t>(i));
        EXPECT_NE(g_moduleInfo[i].moduleName, nullptr);
        EXPECT_EQ(g_moduleInfo[i].groupId, -1);
        // The flag must be set exactly when the row's single level is -1; changing one without the
        // other breaks the table.
        EXPECT_EQ(g_moduleInfo[i].multiFlag, g_moduleInfo[i].moduleLevel == -1) << i;
    }
    EXPECT_EQ(g_moduleInfo[KYN_MODULE_ROWS - 1].moduleName, nullptr);
    EXPECT_EQ(g_moduleInfo[KYN_MODULE_ROWS - 1].moduleId, -1);
    int multi = 0;
    for (const ModuleInfo &m : g_moduleInfo) {
        multi += m.multiFlag ? 1 : 0;
    }
    EXPECT_EQ(multi, 10);

    ASSERT_NE(GetModuleInfoByName("FMK"), nullptr);
    EXPECT_EQ(GetModuleInfoByName("FMK")->moduleId, 4);
    // Names match by exact case, so lower-case input has to be converted before the lookup.
    EXPECT_EQ(GetModuleInfoByName("fmk"), nullptr);
    ASSERT_NE(GetModuleInfoByName("46"), nullptr);
    EXPECT_EQ(GetModuleInfoByName("46")->moduleId, 46);
    EXPECT_EQ(GetModuleInfoByName("ZDETECT")->moduleId, 75);
    EXPECT_EQ(GetModuleInfoByName(nullptr), nullptr);

    ASSERT_EQ(std::size(g_levelName), KYN_LEVEL_ROWS);
    // 0 is a valid level, so callers must compare with -1 to detect an unknown name.
    EXPECT_EQ(GetLevelIdByName("DEBUG"), 0);
    EXPECT_EQ(GetLevelIdByName("NULL"), 4);
    EXPECT_EQ(GetLevelIdByName("EVENT"), 16);
    EXPECT_EQ(GetLevelIdByName("info"), -1);
    EXPECT_EQ(GetLevelIdByName(""), -1);
}

TEST(ToolWrappers, RefuseBadArgumentsBeforeAnyCall)
{
    char buf[16];
    EXPECT_EQ(ToolOpenWithMode(nullptr, O_RDONLY, 0600), TOOL_INVALID_PARAM);
    EXPECT_EQ(ToolOpenWithMode("/x", -1, 0600), TOOL_INVALID_PARAM);
    // O_APPEND alone carries no write access mode, and the wrapper refuses the combination.
    EXPECT_EQ(ToolOpenWithMode("/x", O_APPEND, 0600), TOOL_INVALID_PARAM);
    EXPECT_EQ(ToolOpenWithMode("/x", O_WRONLY, 0044), TOOL_INVALID_PARAM);
    EXPECT_EQ(ToolClose(-1), TOOL_INVALID_PARAM);
    EXPECT_EQ(ToolWrite(1, nullptr, 1), TOOL_INVALID_PARAM);
    EXPECT_EQ(ToolChmod("", 0600), TOOL_INVALID_PARAM);
    // Path and buffer are both present, so the refusal comes from the length, which must stay
    // below the limit.
    EXPECT_EQ(ToolRealPath("/", buf, TOOL_MAX_REALPATH_LEN), TOOL_INVALID_PARAM);
    EXPECT_EQ(ToolFChownPath(0), TOOL_INVALID_PARAM);
    EXPECT_EQ(ToolGetTimeOfDay(nullptr, nullptr), TOOL_INVALID_PARAM);
}

TEST(ToolWrappers, RealPathNeverWritesPastTheGivenLength)
{
    Sysroot root;
    root.WriteFile("/some/where/file", "");
    std::string real = fs::canonical(root.Path("/some/where/file")).string();
    // The filler shows any stray write. For a 20-character path, length 20 has no room for the
    // terminator and must leave all 28 bytes untouched, while 21 just fits.
    std::string buf(real.size() + 8, '#');
    EXPECT_EQ(ToolRealPath(root.Path("/some/where/file").c_str(), buf.data(), static_cast<uint32_t>(real.size())), -1);
    EXPECT_EQ(buf, std::string(real.size() + 8, '#'));
    ASSERT_EQ(ToolRealPath(root.Path("/some/where/file").c_str(), buf.data(),
                           static_cast<uint32_t>(real.size() + 1)), 0);
    EXPECT_STREQ(buf.c_str(), real.c_str());
}

TEST(ToolWrappers, UserAndGroupFromThePasswordDatabase)
{
    Sysroot root;
    // The user and group ids differ, so swapped fields would show, and the root line comes first,
    // so taking the first entry would fail.
    root.WriteFile("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\nu:x:1000:1001:user:/home/u:/bin/sh\n");
    ScopedEnv uid("ZENTRA_SIM_UID", "1000");
    uint32_t u = 0;
    uint32_t g = 0;
    ASSERT_EQ(ToolGetUserGroupId(&u, &g), 0);
    EXPECT_EQ(u, 1000u);
    EXPECT_EQ(g, 1001u);
    // No line has the id 4242, and an unknown user is a failure.
    ScopedEnv nobody("ZENTRA_SIM_UID", "4242");
    EXPECT_EQ(ToolGetUserGroupId(&u, &g), -1);
}

}  // namespace
