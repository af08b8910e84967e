// The shared helpers in-process: code map, strict numbers, paths, value
// ranges, classes and the command-line predicates. Anything that needs a
// host reads it from a temporary sysroot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "npu_common.h"
#include "npu_errcode.h"
#include "npu_options.h"
#include "npu_types.h"
#include "testsupport/run_program.h"
#include "testsupport/sysroot.h"
#include "vcmi.h"

namespace {

// Classes and header fields a test sets, restored afterwards.
class ClassesTest : public ::testing::Test {
protected:
    // The classes and g_board_details are process-wide, so without this a later test would start
    // with the board and chip of the last row. They go back to unknown and zero, not to the values
    // found before the test.
    void TearDown() override
    {
        npu_set_classes_for_tests(NPU_BOARD_UNKNOWN, NPU_CHIP_UNKNOWN);
        g_board_details.product_type = 0;
        g_board_details.board_id = 0;
    }
    testsupport::Sysroot root;
};

TEST(ErrcodeMap, LibraryCodesBecomeToolCodes)
{
    // The row count is pinned, so adding or dropping a mapping has to be matched here.
    EXPECT_EQ(npu_vcmi_errcode_table_rows, 22u);
    // Many codes only move by 1000, such as -8013 to -9013. -8017 becomes -9021, and -8018, -8019
    // and -8021 share -9005, as do codes outside the table. A code must be converted only once:
    // -8001 gives -9001, and converting that again gives -9005.
    struct {
        int library;
        int tool;
    } cases[] = {{0, 0},         {-8000, -9000}, {-8001, -9001}, {-8013, -9013}, {-8016, -9016},
                 {-8017, -9021}, {-8018, -9005}, {-8019, -9005}, {-8020, -9020}, {-8021, -9005},
                 {-8022, -9022}, {-8255, -9255}, {1, -9005},     {-9001, -9005}};
    for (auto c : cases) {
        EXPECT_EQ(npu_convert_vcmi_errcode(c.library), c.tool) << c.library;
    }
}

TEST(StrictNumbers, DigitsOnly)
{
    // Leading zeros are accepted, but signs, blanks, hex prefixes and the empty text are not.
    // 4294967295 is the last value that fits; one more is refused and does not wrap to 0.
    struct {
        const char *text;
        bool ok;
        uint64_t value;
    } cases[] = {
        {"007", true, 7},   {"0", true, 0},         {"000", true, 0},        {"4294967295", true, 4294967295u},
        {"", false, 0},     {"-1", false, 0},       {"1a", false, 0},        {" 1", false, 0},
        {"+1", false, 0},   {"0x1", false, 0},      {"4294967296", false, 0}, {"99999999999999999999", false, 0},
    };
    for (auto c : cases) {
        // A start value that no row parses to shows whether a failed call wrote to the result.
        uint32_t v = 12345;
        int ret = npu_parse_u32(&v, c.text);
        EXPECT_EQ(ret, c.ok ? NPU_OK : NPU_ERR_PARAM) << c.text;
        EXPECT_EQ(v, c.ok ? static_cast<uint32_t>(c.value) : 12345u) << "untouched on failure: " << c.text;
    }
    uint64_t v = 0;
    EXPECT_EQ(npu_parse_u64(&v, "18446744073709551615"), NPU_OK);
    EXPECT_EQ(v, ~0ULL);
    EXPECT_EQ(npu_parse_u64(&v, "18446744073709551616"), NPU_ERR_PARAM);
    // 2 to the power 32, refused by the 32-bit parser above, is an ordinary value here; the 64-bit
    // one refuses only from 2 to the power 64 on.
    EXPECT_EQ(npu_parse_u64(&v, "4294967296"), NPU_OK);
    EXPECT_EQ(v, 4294967296ULL);
}

TEST(Paths, CharacterCheckAndRealPath)
{
    EXPECT_EQ(npu_check_path_chars("/usr/local/a_b-c.d/9"), NPU_OK);
    // The character check alone accepts an empty path, as it holds no forbidden character.
    EXPECT_EQ(npu_check_path_chars(""), NPU_OK);
    for (const char *bad : {"a b", "a;b", "$HOME", "a\nb", "a*"}) {
        EXPECT_EQ(npu_check_path_chars(bad), -9000) << bad;
    }
    char out[NPU_REAL_PATH_LEN];
    EXPECT_EQ(npu_get_real_path("/tmp/../tmp", out, sizeof(out)), NPU_OK);
    EXPECT_STREQ(out, "/tmp");
    // out itself is large enough; the call goes by the size it is told and refuses before
    // resolving anything.
    EXPECT_EQ(npu_get_real_path("/tmp", out, NPU_PATH_MAX_CHARS - 1), NPU_ERR_PARAM) << "buffer too small";
    // The plain form needs the file to exist. The next call takes the same path and succeeds, so
    // it is the one for files still to be created.
    EXPECT_EQ(npu_get_real_path("/tmp/no-such-file-here", out, sizeof(out)), NPU_ERR_PARAM);
    EXPECT_EQ(npu_get_real_path_allow_missing("/tmp/no-such-file-here", out, sizeof(out)), NPU_OK);
    EXPECT_EQ(npu_get_real_path(std::string(NPU_PATH_MAX_CHARS + 1, 'a').c_str(), out, sizeof(out)), NPU_ERR_PARAM);
}

TEST(Texts, HealthAndUnits)
{
    char text[16];
    // The valid states run from 0 to 4, and 4 is a real state with the text UNKNOWN. Numbers
    // outside the range are errors and do not become UNKNOWN.
    EXPECT_EQ(npu_common_get_health_state_str(4, text, sizeof(text)), NPU_OK);
    EXPECT_STREQ(text, "UNKNOWN");
    EXPECT_EQ(npu_common_get_health_state_str(0, text, sizeof(text)), NPU_OK);
    EXPECT_STREQ(text, "OK");
    EXPECT_EQ(npu_common_get_health_state_str(5, text, sizeof(text)), NPU_ERR_PARAM);
    EXPECT_EQ(npu_common_get_health_state_str(-1, text, sizeof(text)), NPU_ERR_PARAM);
    // The text needs 9 bytes with its terminator and is told it has 4. The result is a copy error,
    // not a shortened word.
    EXPECT_EQ(npu_common_get_health_state_str(3, text, 4), NPU_ERR_COPY) << "\"Critical\" does not fit";

    uint64_t out = 0;
    // Unit 2 divides by 2 to the power 30 and unit 3 by 2 to the power 40, so each step is a
    // factor of 1024. Unit 4 is past the last one.
    EXPECT_EQ(npu_convert_unit(3ULL << 30, 2, &out), NPU_OK);
    EXPECT_EQ(out, 3u);
    EXPECT_EQ(npu_convert_unit(5ULL << 40, 3, &out), NPU_OK);
    EXPECT_EQ(out, 5u);
    EXPECT_EQ(npu_convert_unit(1, 4, &out), NPU_ERR_PARAM);
}

TEST_F(ClassesTest, SetValueRangesByType)
{
    // Rows come mostly in pairs on both sides of a limit. Type 32 depends on more than the value:
    // a lark takes 3, a wren takes 3 on board 1200 but not even 2 on board 1100, and a finch
    // refuses 0. Types 33 and 119 accept 4 but not a smaller number, so their values are no range
    // from zero.
    struct {
        int type;
        int chip;
        int boardId;
        uint32_t value;
        bool ok;
    } cases[] = {
        {7, NPU_CHIP_FINCH, 0, 1, true},           {7, NPU_CHIP_FINCH, 0, 2, false},
        {-1, NPU_CHIP_FINCH, 0, 0, true},          {32, NPU_CHIP_LARK, 0, 3, true},
        {32, NPU_CHIP_LARK, 0, 4, false},          {32, NPU_CHIP_WREN, 1200, 3, true},
        {32, NPU_CHIP_WREN, 1100, 2, false},       {32, NPU_CHIP_WREN, 1100, 1, true},
        {32, NPU_CHIP_FINCH, 0, 0, false},         {62, NPU_CHIP_FINCH, 0, 3, true},
        {62, NPU_CHIP_FINCH, 0, 4, false},         {33, NPU_CHIP_FINCH, 0, 4, true},
        {33, NPU_CHIP_FINCH, 0, 3, false},         {107, NPU_CHIP_WREN, 0, 100, true},
        {107, NPU_CHIP_WREN, 0, 101, false},       {112, NPU_CHIP_WREN, 0, 199, false},
        {112, NPU_CHIP_WREN, 0, 604800000, true},  {112, NPU_CHIP_WREN, 0, 604800001, false},
        {119, NPU_CHIP_WREN, 0, 4, true},          {119, NPU_CHIP_WREN, 0, 2, false},
    };
    for (auto c : cases) {
        // The board class is the same for each row; chip and board id are what the check is tried
        // with.
        npu_set_classes_for_tests(NPU_BOARD_SOC, c.chip);
        g_board_details.board_id = c.boardId;
        EXPECT_EQ(npu_check_set_value(c.type, c.value), c.ok ? NPU_OK : NPU_ERR_PARAM)
            << "type " << c.type << " value " << c.value;
    }
}

TEST_F(ClassesTest, SetValueTextLength)
{
    npu_cmd_context ctx{};
    ctx.type_id = 7;
    // The length of the text is limited apart from the value, and by type: one character here,
    // three for type 107 and ten for type 112.
    EXPECT_EQ(npu_set_value(&ctx, "10"), NPU_ERR_PARAM) << "one digit unless the type says more";
    EXPECT_EQ(npu_set_value(&ctx, "1"), NPU_OK);
    EXPECT_EQ(ctx.set_value, 1);
    ctx.type_id = 107;
    EXPECT_EQ(npu_set_value(&ctx, "100"), NPU_OK);
    // "0100" would parse to 100, which the line above accepts, so it is the fourth character that
    // is refused.
    EXPECT_EQ(npu_set_value(&ctx, "0100"), NPU_ERR_PARAM);
    ctx.type_id = 112;
    // 604800000 has nine digits, so one leading zero still fits in ten characters and a second
    // does not.
    EXPECT_EQ(npu_set_value(&ctx, "0604800000"), NPU_OK);
    EXPECT_EQ(npu_set_value(&ctx, "00604800000"), NPU_ERR_PARAM);
}

TEST(ValueChecks, AddressesAndMasks)
{
    const uint32_t ip[][4] = {{192, 168, 1, 1}, {0, 0, 0, 0}, {255, 255, 255, 255}, {1, 256, 0, 1}};
    // These checks answer 1 or 0 and not NPU_OK, so a caller must not compare them with the status
    // codes. All zeros, all ones and a part above 255 are refused as an address.
    const int ipOk[] = {1, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(npu_check_ip_address(ip[i], 4), ipOk[i]) << i;
    }
    // A mask must be ones followed by zeros across all four parts. 254 is 11111110 and passes; 253
    // is 11111101 and has a hole, as has 255.255.0.255. All zeros is accepted here, unlike for an
    // address.
    const uint32_t mask[][4] = {{255, 255, 255, 0}, {0, 0, 0, 0}, {255, 255, 0, 255}, {255, 254, 0, 0},
                                {255, 253, 0, 0},   {256, 0, 0, 0}};
    const int maskOk[] = {1, 1, 0, 1, 0, 0};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(npu_check_netmask(mask[i], 4), maskOk[i]) << i;
    }
}

TEST(ValueChecks, CpuNumbersAndWatchLetters)
{
    EXPECT_EQ(npu_check_cpu_num_format("1:2:3"), NPU_OK);
    // Each colon needs digits on both sides, so an empty part at the start, middle or end fails,
    // as do letters and blanks.
    for (const char *bad : {":1:2", "1:2:", "1::2", "1:a:2", "", "1 :2"}) {
        EXPECT_EQ(npu_check_cpu_num_format(bad), NPU_ERR_PARAM) << bad;
    }
    npu_cmd_context ctx{};
    ASSERT_EQ(set_cpu_num_param(&ctx, "6:2:0"), NPU_OK);
    // The numbers are stored as byte values, not as digits, so the 0 in third place would end a C
    // string. vnpu_arg must not be read as text after this call.
    EXPECT_EQ(ctx.vnpu_arg[0], 6);
    EXPECT_EQ(ctx.vnpu_arg[1], 2);
    EXPECT_EQ(ctx.vnpu_arg[2], 0);
    // Plain char may be signed, in which case 0xFF would compare as -1; hence the cast.
    EXPECT_EQ(static_cast<unsigned char>(ctx.vnpu_arg[NPU_TEXT_LEN - 1]), 0xFF);

    ASSERT_EQ(npu_parse_watch_items(&ctx, "tb"), NPU_OK);
    // Two letters switch on two slots, and the others must read -1 and not 0.
    const int expected[NPU_WATCH_ITEM_NUM] = {-1, 1, -1, -1, -1, -1, 1};
    for (int i = 0; i < NPU_WATCH_ITEM_NUM; ++i) {
        EXPECT_EQ(ctx.watch_items[i], expected[i]) << i;
    }
    // One unknown letter refuses the whole text.
    EXPECT_EQ(npu_parse_watch_items(&ctx, "pz"), NPU_ERR_PARAM);
}

TEST_F(ClassesTest, ProductMaskBitOfEverySystem)
{
    // The bit depends on board and chip together: an egret is bit 11 on a card and 10 on a server.
    // For a wren on a SoC board the product type decides as well, 16 giving bit 12 and 17 giving
    // 13. An unknown board has no bit, whatever the chip.
    struct {
        int board;
        int chip;
        int productType;
        int bit;
    } cases[] = {
        {NPU_BOARD_MODEL, NPU_CHIP_LARK, 0, 0},   {NPU_BOARD_SOC, NPU_CHIP_FINCH, 0, 8},
        {NPU_BOARD_SOC, NPU_CHIP_WREN, 16, 12},   {NPU_BOARD_SOC, NPU_CHIP_WREN, 17, 13},
        {NPU_BOARD_SOC, NPU_CHIP_LARK, 0, 1},     {NPU_BOARD_CFG, NPU_CHIP_LARK, 0, 2},
        {NPU_BOARD_GLINT, NPU_CHIP_LARK, 0, 3},   {NPU_BOARD_CARD, NPU_CHIP_FINCH, 0, 6},
        {NPU_BOARD_CARD, NPU_CHIP_HERON, 0, 7},   {NPU_BOARD_CARD, NPU_CHIP_EGRET, 0, 11},
        {NPU_BOARD_CARD, NPU_CHIP_CRANE, 0, 15},  {NPU_BOARD_CARD, NPU_CHIP_LARK, 0, 4},
        {NPU_BOARD_SERVER, NPU_CHIP_EGRET, 0, 10}, {NPU_BOARD_SERVER, NPU_CHIP_CRANE, 0, 14},
        {NPU_BOARD_SERVER, NPU_CHIP_HERON, 0, 5}, {NPU_BOARD_UNKNOWN, NPU_CHIP_FINCH, 0, -1},
    };
    for (auto c : cases) {
        npu_set_classes_for_tests(c.board, c.chip);
        g_board_details.product_type = c.productType;
        EXPECT_EQ(npu_product_mask_bit(), c.bit) << "board " << c.board << " chip " << c.chip;
    }
}

TEST_F(ClassesTest, UnknownBoardKeepsOnlyTypesOfEverySystem)
{
    npu_set_classes_for_tests(NPU_BOARD_UNKNOWN, NPU_CHIP_UNKNOWN);
    // An unknown board has mask bit -1, so no single product bit can match and only rows marked
    // for all products remain. The loop reads the live table, so new types are covered without a
    // change here.
    for (size_t i = 0; i < npu_info_type_count; ++i) {
        const npu_type_row &row = npu_info_types[i];
        EXPECT_EQ(npu_check_type_product(&row), row.product_mask == NPU_PRODUCT_ALL ? 1 : 0) << row.name;
    }
}

TEST_F(ClassesTest, BoardClassFromTheConfigurationFile)
{
    // A missing file, an empty file and a file without a usable line give a file error, while a
    // board name the tool does not know gives an internal one. In the last row the key first
    // appears in the middle of a line, and the proper line after it does not rescue the result.
    struct {
        const char *content;  // null: no file
        int ret;
        int board;
    } cases[] = {
        {nullptr, NPU_ERR_FILE, NPU_BOARD_UNKNOWN},
        {"", NPU_ERR_FILE, NPU_BOARD_UNKNOWN},
        {"board_type=A300I\n", NPU_OK, NPU_BOARD_CFG},
        {"x=1\nboard_type=glint2\n", NPU_OK, NPU_BOARD_GLINT},
        {"board_type=B750_R6x\n", NPU_ERR_INTERNAL, NPU_BOARD_UNKNOWN},
        {"note board_type=A300I\nboard_type=A300I\n", NPU_ERR_FILE, NPU_BOARD_UNKNOWN},
    };
    for (auto c : cases) {
        // Starting each row from unknown keeps a failing row from showing the class a former row
        // has set.
        npu_set_classes_for_tests(NPU_BOARD_UNKNOWN, NPU_CHIP_UNKNOWN);
        if (c.content == nullptr) {
            root.Remove("/run/board_cfg.ini");
        } else {
            root.WriteFile("/run/board_cfg.ini", c.content);
        }
        EXPECT_EQ(npu_get_board_type_by_config(), c.ret) << (c.content ? c.content : "(none)");
        EXPECT_EQ(npu_get_board_class(), c.board) << (c.content ? c.content : "(none)");
        // A board recognised from this file also sets the chip class to lark; a failure has to
        // leave both unknown.
        EXPECT_EQ(npu_get_chip_type_class(), c.ret == NPU_OK ? NPU_CHIP_LARK : NPU_CHIP_UNKNOWN);
    }
}

TEST_F(ClassesTest, SetLinesExemptFromTheEnvironmentGate)
{
    // A cgroup file without a container path makes the sysroot look like a plain host, which the
    // sys-log row depends on.
    root.WriteFile("/proc/self/cgroup", "0::/init.scope\n");
    // An exempt type loses its exemption when a second -t follows, so reset cannot carry
    // ecc-enable past the gate. Asking for help is exempt on the egret and for product type 17,
    // but not on a finch with product type 0.
    struct {
        int chip;
        int productType;
        std::vector<const char *> argv;
        int exempt;
    } cases[] = {
        {NPU_CHIP_FINCH, 0, {"set", "-t", "reset", "-i", "0"}, 1},
        {NPU_CHIP_FINCH, 0, {"set", "-t", "ecc-enable", "-i", "0"}, 0},
        {NPU_CHIP_FINCH, 0, {"set", "-t", "reset", "-t", "ecc-enable"}, 0},
        {NPU_CHIP_FINCH, 0, {"set", "-h"}, 0},
        {NPU_CHIP_EGRET, 0, {"set", "-h"}, 1},
        {NPU_CHIP_FINCH, 17, {"set", "--help"}, 1},
        {NPU_CHIP_EGRET, 0, {"set", "-t", "reset-vnpu", "-i", "3"}, 1},
        {NPU_CHIP_EGRET, 0, {"set", "-t", "ecc-enable", "-i", "0"}, 0},
        {NPU_CHIP_FINCH, 0, {"set", "-t", "sys-log-enable", "-d", "1"}, 1},
    };
    for (auto &c : cases) {
        npu_set_classes_for_tests(NPU_BOARD_CARD, c.chip);
        g_board_details.product_type = c.productType;
        std::vector<char *> argv;
        for (const char *a : c.argv) {
            // The predicate takes argv as main gets it, without const. The strings are literals,
            // so it may read them but must not write to them.
            argv.push_back(const_cast<char *>(a));
        }
        EXPECT_EQ(npu_set_skips_env_check(static_cast<int>(argv.size()), argv.data()), c.exempt)
            << c.argv[1] << " " << (c.argv.size() > 2 ? c.argv[2] : "");
    }
    // A syslog type inside a container is not exempt.
    root.WriteFile("/.dockerenv", "");
    const char *line[] = {"set", "-t", "sys-log-enable"};
    // This type gave 1 in the last row above; only the container marker file has changed.
    EXPECT_EQ(npu_set_skips_env_check(3, const_cast<char **>(line)), 0);
}

TEST(Predicates, InfoVnpuOnlyAsATypeValue)
{
    auto check = [](std::vector<const char *> args) {
        return type_is_info_vnpu(static_cast<int>(args.size()), const_cast<char **>(args.data()));
    };
    EXPECT_EQ(check({"info", "-t", "info-vnpu", "-i", "0"}), 1);
    EXPECT_EQ(check({"info", "-i", "0", "-t", "info-vnpu"}), 1);
    // Options are read in pairs after the command: -i takes "-t" as its value, which leaves
    // info-vnpu where an option name belongs.
    EXPECT_EQ(check({"info", "-i", "-t", "info-vnpu"}), 0) << "-t sits at a value position";
    EXPECT_EQ(check({"info", "-t"}), 0);
    // Bad arguments give an error code and not 0, so a caller has to compare with 1 and not test
    // for nonzero.
    EXPECT_EQ(type_is_info_vnpu(1, nullptr), NPU_ERR_PARAM);
}

TEST(OptionMatrix, OnlyCreateVnpuTakesAVgroup)
{
    // The matrix has to be filled before the first query.
    npu_init_type_option_matrix();
    // Starting at -1 checks that a negative id gets a plain 0 as its answer.
    for (int id = -1; id <= 200; ++id) {
        EXPECT_EQ(npu_type_allows_vgroup(id), id == 37 ? 1 : 0) << id;
    }
}

TEST(InstallPath, FromTheInstallInformationFile)
{
    testsupport::Sysroot root;
    char out[NPU_REAL_PATH_LEN];
    // A missing file and an empty value share one error code, while a file without the line gives
    // -1.
    EXPECT_EQ(npu_get_driver_install_path_ep(out, sizeof(out)), NPU_ERR_FILE) << "no file";
    root.WriteFile("/etc/zentra_install.info", "Version=1\n");
    EXPECT_EQ(npu_get_driver_install_path_ep(out, sizeof(out)), -1) << "no such line";
    root.WriteFile("/etc/zentra_install.info", "Driver_Install_Path_Param=\n");
    EXPECT_EQ(npu_get_driver_install_path_ep(out, sizeof(out)), NPU_ERR_FILE) << "empty value";

    const std::string install = root.Path("/opt/zentra");
    root.WriteFile("/etc/zentra_install.info", "Version=1\nDriver_Install_Path_Param=" + install + "\n");
    ASSERT_EQ(npu_get_driver_install_path_ep(out, sizeof(out)), NPU_OK);
    EXPECT_EQ(std::string(out), install);

    // The key-management script below the install root must exist.
    EXPECT_EQ(npu_get_key_manage_path(out, sizeof(out)), NPU_ERR_FILE);
    root.WriteFile("/opt/zentra/driver/script/zentra_driver_config.sh", "#!/bin/sh\n", 0755);
    ASSERT_EQ(npu_get_key_manage_path(out, sizeof(out)), NPU_OK);
    EXPECT_EQ(std::string(out), install + "/driver/script/zentra_driver_config.sh");

    char *value = get_param_value(root.Path("/etc/zentra_install.info").c_str(), "Version");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "1");
    // The value is a heap copy owned by the caller and has to be freed with free.
    std::free(value);
    // The key must match in full: "Vers" is only the beginning of "Version" and finds nothing.
    EXPECT_EQ(get_param_value(root.Path("/etc/zentra_install.info").c_str(), "Vers"), nullptr);
    root.WriteFile("/etc/last", "a=1\nkey=tail");
    value = get_param_value(root.Path("/etc/last").c_str(), "key");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "tail") << "a last line without a newline keeps its last character";
    std::free(value);
}

// Every type of a command is named in the command's usage text, so an
// operator can find it.
TEST(TypeTables, UsageListsEveryType)
{
    auto usageOf = [](const char *name) {
        std::string path = testsupport::SourcePath(std::string("card/cli/tests/golden/") + name);
        FILE *f = std::fopen(path.c_str(), "r");
        // A file that cannot be opened is reported but does not stop the test. The text stays
        // empty, and each type of that table is then reported as missing too.
        EXPECT_NE(f, nullptr) << path;
        std::string text;
        char buf[512];
        size_t n;
        while (f != nullptr && (n = std::fread(buf, 1, sizeof(buf), f)) > 0) {
            text.append(buf, n);
        }
        if (f != nullptr) {
            std::fclose(f);
        }
        return text;
    };
    struct {
        const npu_type_row *rows;
        size_t count;
        const char *usage;
    } tables[] = {{npu_info_types, npu_info_type_count, "info_usage.txt"},
                  {npu_set_types, npu_set_type_count, "set_usage.txt"},
                  {npu_clear_types, npu_clear_type_count, "clear_usage.txt"},
                  {npu_upgrade_types, npu_upgrade_type_count, "upgrade_usage.txt"}};
    for (auto &t : tables) {
        std::string usage = usageOf(t.usage);
        for (size_t i = 0; i < t.count; ++i) {
            std::string name = t.rows[i].name;
            // The name needs a blank before it and a separator after it. A plain search would find
            // reset inside reset-vnpu and miss that reset itself is not listed.
            bool listed = usage.find(" " + name + ",") != std::string::npos ||
                          usage.find(" " + name + ".") != std::string::npos ||
                          usage.find(" " + name + " ") != std::string::npos ||
                          usage.find(" " + name + "\n") != std::string::npos;
            EXPECT_TRUE(listed) << name << " in " << t.usage;
        }
        // The count leaves out a closing row with a null name, so a table can be walked by count
        // or up to that row. A new type has to go in before it.
        EXPECT_EQ(t.rows[t.count].name, nullptr) << t.usage;
    }
}

}  // namespace
