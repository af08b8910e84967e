/*
 * Checks helpers shared by the library: the 16-bit checksum, two ways of running a program, path
 * resolving, file length and the default label text. The checksum and program tests call plain
 * functions, while the others use CardLibTest for a file tree under `root` and for the log lines.
 * The checksum is compared with one worked out bit by bit, so a slip in its table cannot pass
 * unseen. The rest go through good and bad input and check the code returned or, where nothing is
 * returned, the log.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "card_fixture.h"

namespace {

using card_test::CardLibTest;

// Bit by bit, as the polynomial says: the reference for the table.
unsigned short BitwiseCrc(const unsigned char *data, size_t len)
{
    unsigned int crc = 0;
    for (size_t i = 0; i < len; ++i) {
        // Each byte enters at the top of the 16 bits, so "A" (0x41) begins as 0x4100 and ends as
        // 0x58E5.
        crc ^= static_cast<unsigned int>(data[i]) << 8;
        for (int b = 0; b < 8; ++b) {
            // The variable is wider than 16 bits, so bits shifted out remain above bit 15. They do
            // no harm: only bit 15 is tested, and the final cast drops them.
            crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1);
        }
    }
    return static_cast<unsigned short>(crc);
}

TEST(Crc16, KnownValuesAndEmptyInput)
{
    const struct {
        const char *text;
        unsigned short crc;
    } cases[] = {
        {"123456789", 0x31C3},
        {"A", 0x58E5},
        {"NA", BitwiseCrc(reinterpret_cast<const unsigned char *>("NA"), 2)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(vcmi_crc16(reinterpret_cast<const unsigned char *>(c.text), std::strlen(c.text)), c.crc) << c.text;
    }
    const unsigned char one = 0x31;
    // No input leaves the start value 0, and a null pointer gives the same whatever the length.
    EXPECT_EQ(vcmi_crc16(&one, 0), 0);
    EXPECT_EQ(vcmi_crc16(nullptr, 9), 0);
}

TEST(Crc16, TableMatchesThePolynomialForEveryByteAndLongInput)
{
    // From a start value of 0 a single byte picks one table entry, so 256 bytes cover the whole
    // table.
    for (int b = 0; b < 256; ++b) {
        unsigned char byte = static_cast<unsigned char>(b);
        ASSERT_EQ(vcmi_crc16(&byte, 1), BitwiseCrc(&byte, 1)) << "byte " << b;
    }
    unsigned char label[1024];
    for (size_t i = 0; i < sizeof(label); ++i) {
        // 37 is odd, so the low byte takes all 256 values before it repeats, four times in 1024
        // bytes.
        label[i] = static_cast<unsigned char>(i * 37 + 11);
    }
    EXPECT_EQ(vcmi_crc16(label, sizeof(label)), BitwiseCrc(label, sizeof(label)));
}

TEST(ExecuteProgram, OnlyAZeroExitIsSuccess)
{
    const struct {
        const char *path;
        std::vector<const char *> args;
        int expected;
    } cases[] = {
        {"/bin/sh", {"sh", "-c", "exit 0"}, VCMI_OK},
        {"/bin/sh", {"sh", "-c", "exit 1"}, VCMI_ERR_INTERNAL},
        {"/bin/sh", {"sh", "-c", "kill -9 $$"}, VCMI_ERR_INTERNAL},
        {"/nonexistent/tool", {"tool"}, VCMI_ERR_INTERNAL},
        // no PATH search: a bare name is not found
        {"sh", {"sh", "-c", "exit 0"}, VCMI_ERR_INTERNAL},
    };
    for (const auto &c : cases) {
        std::vector<char *> argv;
        for (const char *a : c.args) {
            argv.push_back(const_cast<char *>(a));
        }
        // The exec calls find the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        EXPECT_EQ(vcmi_execute_program(c.path, argv.data()), c.expected) << c.path << " " << c.args.back();
    }
    char *none[] = {nullptr};
    EXPECT_EQ(vcmi_execute_program(nullptr, none), VCMI_ERR_INVALID_PARA);
    EXPECT_EQ(vcmi_execute_program("/bin/true", nullptr), VCMI_ERR_INVALID_PARA);
}

TEST(RunSilent, ExitStatusOrMinusOne)
{
    char sh[] = "sh", c[] = "-c", exit3[] = "echo noise; exit 3", kill[] = "kill -9 $$";
    char *exits[] = {sh, c, exit3, nullptr};
    EXPECT_EQ(vcmi_run_silent(exits), 3);
    char *killed[] = {sh, c, kill, nullptr};
    EXPECT_EQ(vcmi_run_silent(killed), -1);
    char missing[] = "no-such-program-anywhere";
    char *notFound[] = {missing, nullptr};
    // A program that cannot be started gives 1, just like one that runs and exits with 1; only an
    // end by signal or a null argument gives -1.
    EXPECT_EQ(vcmi_run_silent(notFound), 1);
    EXPECT_EQ(vcmi_run_silent(nullptr), -1);
}

TEST_F(CardLibTest, RealPathRules)
{
    root.WriteFile("/data/file", "x");
    const std::string dir = root.Path("/data");
    char out[VCMI_REALPATH_LEN];

    EXPECT_EQ(vcmi_file_realpath_disallow_nonexist((dir + "/./file").c_str(), out, sizeof(out)), VCMI_OK);
    EXPECT_EQ(std::string(out), dir + "/file");
    EXPECT_EQ(vcmi_file_realpath_disallow_nonexist((dir + "/new").c_str(), out, sizeof(out)), VCMI_ERR_INVALID_PARA);
    // The missing leaf is kept by name while the part before it is resolved, so "/../data/new"
    // becomes "/new" below the same directory.
    EXPECT_EQ(vcmi_file_realpath_allow_nonexist((dir + "/../data/new").c_str(), out, sizeof(out)), VCMI_OK);
    EXPECT_EQ(std::string(out), dir + "/new");
    EXPECT_EQ(vcmi_file_realpath_allow_nonexist((dir + "/missing/new").c_str(), out, sizeof(out)),
              VCMI_ERR_INVALID_PARA)
        << "only the last component may be missing";
    EXPECT_EQ(vcmi_file_realpath_allow_nonexist((dir + "/file/x").c_str(), out, sizeof(out)), VCMI_ERR_INVALID_PARA)
        << "ENOTDIR is not a missing leaf";

    std::string tooLong = "/" + std::string(4096, 'a');  // 4097 characters
    EXPECT_EQ(vcmi_file_realpath_disallow_nonexist(tooLong.c_str(), out, sizeof(out)), VCMI_ERR_INVALID_PARA);
    EXPECT_EQ(vcmi_file_realpath_allow_nonexist(tooLong.c_str(), out, sizeof(out)), VCMI_ERR_INVALID_PARA);
    EXPECT_EQ(vcmi_file_realpath_allow_nonexist(nullptr, out, sizeof(out)), VCMI_ERR_INVALID_PARA);
    // The result "/" would fit in 16 bytes. It is the size of the buffer that is refused, not the
    // length of the result.
    EXPECT_EQ(vcmi_file_realpath_allow_nonexist("/", out, 16), VCMI_ERR_INVALID_PARA) << "short output buffer";
}

TEST_F(CardLibTest, FileLengthAndIllegalPath)
{
    root.WriteFile("/data/image", std::string(1234, 'z'));
    unsigned int length = 0;
    EXPECT_EQ(vcmi_get_file_length(root.Path("/data/image").c_str(), &length), VCMI_OK);
    EXPECT_EQ(length, 1234u);

    testing::internal::CaptureStdout();
    EXPECT_EQ(vcmi_get_file_length(root.Path("/data/none").c_str(), &length), VCMI_ERR_INVALID_PARA);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\tMessage                        : Upgrade file path is illegal.\n");
    auto err = LogLines("LOG_ERR");
    ASSERT_EQ(err.size(), 1u);
    EXPECT_NE(err[0].find("call vcmi_file_realpath_disallow_nonexist failed. ret is -8001."), std::string::npos);
}

TEST_F(CardLibTest, DefaultLabelText)
{
    char buf[8] = "xxxxxxx";
    vcmi_set_default_elabel_str(buf, sizeof(buf));
    EXPECT_STREQ(buf, "NA");
    // "NA" and its end need 3 bytes. The function returns nothing, so the log is the only sign of
    // the failure.
    char small[2];
    vcmi_set_default_elabel_str(small, sizeof(small));
    auto err = LogLines("LOG_ERR");
    ASSERT_EQ(err.size(), 1u);
    EXPECT_NE(err[0].find("call strncpy_s copy default elable str failed. err is "), std::string::npos);
}

}  // namespace
