/*
 * Checks how the library splits, verifies and retries EEPROM transfers on a simulated I2C bus. A
 * test makes one library call and compares the bus log with the expected list of messages, so the
 * order and size of the transfers are tested as well as the data. The log grows with every call,
 * which is why tests that compare it more than once remove it in between. Further tests cover
 * range limits, descriptor leaks, the port expander and the choice of bus for the board id.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "card_fixture.h"

namespace {

using card_test::CardLibTest;
using testsupport::ScopedEnv;

// Address 0x51 cannot be written, which the read-back test needs. Address 0x20 answers with
// different bytes on bus 0 and bus 8, so a read from the wrong bus is noticed.
const char kBoardMachine[] = R"([machine]
platform = ep

[i2c 0]
eeprom.0x50 = 65536
eeprom.0x51 = 256
eeprom.0x51.readonly = 1
expander.0x20 = 0xce 0x1b

[i2c 8]
eeprom.0x20 = 256
eeprom.0x20.data = 0x11 0x22
)";

// The count includes "." and ".." and the descriptor of opendir itself. These are the same on
// every call, so compare two results and don't use one alone.
int OpenDescriptors()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (d != nullptr && readdir(d) != nullptr) {
        ++n;
    }
    if (d != nullptr) {
        closedir(d);
    }
    return n;
}

class I2cEepromTest : public CardLibTest {
protected:
    void SetUp() override
    {
        CardLibTest::SetUp();
        UseMachine(kBoardMachine);
        root.WriteFile("/dev/i2c-0", "");
        root.WriteFile("/dev/i2c-8", "");
    }

    // The bus log holds one transfer per line, "i2c-<bus> 0x<addr> <kind>
    // <count>: <bytes>": each line after the address starts as expected.
    void ExpectTransfers(const std::vector<std::string> &starts) const
    {
        auto lines = root.ReadLines("/sim/bus");
        // Stops here on a different count, because the loop below indexes both lists with the same
        // i.
        ASSERT_EQ(lines.size(), starts.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            // Cuts the line after its second blank: "i2c-0 0x50 write 8: 00 0a" becomes "write 8:
            // 00 0a". Only the beginning is compared, so an expected text may leave out the later
            // bytes.
            std::string rest = lines[i].substr(lines[i].find(' ', lines[i].find(' ') + 1) + 1);
            EXPECT_EQ(rest.substr(0, starts[i].size()), starts[i]) << "transfer " << i << ": " << lines[i];
        }
    }

    static std::vector<unsigned char> Pattern(size_t n)
    {
        std::vector<unsigned char> v(n);
        for (size_t i = 0; i < n; ++i) {
            // Byte i has the value 0x30 + i, so a logged byte tells its place in the data: 36 is
            // byte 6.
            v[i] = static_cast<unsigned char>(0x30 + i);
        }
        return v;
    }

    ScopedEnv sleepScale{"ZENTRA_SLEEP_SCALE", std::string("0")};
    ScopedEnv busLog{"ZENTRA_SIM_I2C_LOG", root.Path("/sim/bus")};
};

// Writes never cross a 16-byte page: each piece is one write message with
// the offset high byte first, then read back.
TEST_F(I2cEepromTest, WritesGoInPagePieces)
{
    auto data = Pattern(20);
    // From offset 10 there are 6 bytes left in the page, sent as 6 + 2 address bytes = 8. The
    // other 14 go to offset 16 in a message of 16.
    ASSERT_EQ(vcmi_i2c_set_data("/dev/i2c-0", 0x50, 10, data.data(), 20), VCMI_OK);
    ExpectTransfers({"write 8: 00 0a 30 31 32 33 34 35", "write 2: 00 0a", "read 6: 30 31 32 33 34 35",
                     "write 16: 00 10 36 37", "write 2: 00 10", "read 14: 36 37"});

    std::remove(root.Path("/sim/bus").c_str());
    // Starting on a page border, 20 bytes split into 16 and 4. The second piece goes to 0x20 and
    // begins with byte 16, which is 0x40.
    ASSERT_EQ(vcmi_i2c_set_data("/dev/i2c-0", 0x50, 16, data.data(), 20), VCMI_OK);
    ExpectTransfers({"write 18: 00 10 30", "write 2: 00 10", "read 16: 30", "write 6: 00 20 40 41 42 43",
                     "write 2: 00 20", "read 4: 40 41 42 43"});

    std::vector<unsigned char> back(30, 0);
    ASSERT_EQ(vcmi_i2c_get_data("/dev/i2c-0", 0x50, 10, back.data(), 30), VCMI_OK);
    // The two writes cover offsets 10 to 35, that is 26 of the 30 bytes read; the rest still holds
    // the erased value 0xff.
    std::vector<unsigned char> expected(30, 0xff);  // the last 4 never written
    for (size_t i = 0; i < 26; ++i) {
        // The first write up to 16, then the second from 16.
        expected[i] = i < 6 ? data[i] : data[i - 6];
    }
    EXPECT_EQ(back, expected);
}

TEST_F(I2cEepromTest, PieceSizes)
{
    struct Case {
        unsigned long offset;
        unsigned int len;
        std::vector<std::string> writes;  // "<offset high> <offset low>" and the message size
    };
    // From 0x1ff8 the 42 bytes split into 8 + 16 + 16 + 2, and the last piece starts with byte 40,
    // which is 0x30 + 40 = 0x58. The carry into the high offset byte, 1f to 20, is covered too.
    const Case cases[] = {
        {12, 10, {"write 6: 00 0c", "write 8: 00 10"}},
        {0, 16, {"write 18: 00 00"}},
        {0x1ff8, 42, {"write 10: 1f f8", "write 18: 20 00", "write 18: 20 10", "write 4: 20 20 58"}},
        {5, 1, {"write 3: 00 05 30"}},
    };
    for (const Case &c : cases) {
        std::remove(root.Path("/sim/bus").c_str());
        auto data = Pattern(c.len);
        ASSERT_EQ(vcmi_i2c_set_data("/dev/i2c-0", 0x50, c.offset, data.data(), c.len), VCMI_OK) << c.offset;
        std::vector<std::string> starts;
        for (const std::string &w : c.writes) {
            // Each piece is read back from its own offset.
            starts.push_back(w);
            // Takes the five characters after the colon, the two offset bytes, so "write 6: 00 0c"
            // is followed by "write 2: 00 0c".
            starts.push_back("write 2: " + w.substr(w.find(':') + 2, 5));
            starts.push_back("read ");
        }
        ExpectTransfers(starts);
    }
}

TEST_F(I2cEepromTest, ReadsGoInChunksOf64)
{
    std::vector<unsigned char> out(130, 0);
    // 130 bytes are read as 64 + 64 + 2. Each chunk sends its own address, 0x40 further on:
    // 0x1234, 0x1274, 0x12b4.
    ASSERT_EQ(vcmi_i2c_get_data("/dev/i2c-0", 0x50, 0x1234, out.data(), 130), VCMI_OK);
    ExpectTransfers({"write 2: 12 34", "read 64: ff", "write 2: 12 74", "read 64: ff", "write 2: 12 b4",
                     "read 2: ff ff"});
    EXPECT_EQ(vcmi_i2c_get_data("/dev/i2c-0", 0x50, 0, out.data(), 0), VCMI_OK) << "nothing to read";
}

TEST_F(I2cEepromTest, RangeLimits)
{
    std::vector<unsigned char> out(10, 0);
    // 65530 + 10 = 65540 is beyond the 65536 bytes of the device; 65524 + 10 = 65534 still fits.
    EXPECT_EQ(vcmi_i2c_get_data("/dev/i2c-0", 0x50, 65530, out.data(), 10), VCMI_ERR_INVALID_PARA);
    EXPECT_EQ(vcmi_i2c_get_data("/dev/i2c-0", 0x50, 65524, out.data(), 10), VCMI_OK);
    EXPECT_EQ(vcmi_i2c_set_data("/dev/i2c-0", 0x50, 65530, out.data(), 10), VCMI_ERR_INVALID_PARA)
        << "a write would wrap to the start";
    EXPECT_EQ(vcmi_i2c_get_data("/dev/i2c-0", 0x50, 0, nullptr, 10), VCMI_ERR_INVALID_PARA);
    EXPECT_EQ(vcmi_i2c_set_data("/dev/i2c-0", 0x50, 0, nullptr, 10), VCMI_ERR_INVALID_PARA);
    EXPECT_EQ(vcmi_i2c_get_data(nullptr, 0x50, 0, out.data(), 10), VCMI_ERR_INVALID_PARA);
    EXPECT_EQ(vcmi_i2c_get_data("/dev/i2c-5", 0x50, 0, out.data(), 10), VCMI_ERR_INVALID_PARA) << "no such node";
}

TEST_F(I2cEepromTest, WriteThatDoesNotReadBackIsTriedThreeTimes)
{
    auto data = Pattern(4);
    // The device accepts the message but keeps its old content, so only the read-back shows the
    // failure. The whole sequence of write, address and read is repeated, giving 3 x 3 log lines.
    EXPECT_EQ(vcmi_i2c_set_data("/dev/i2c-0", 0x51, 0, data.data(), 4), VCMI_ERR_INTERNAL);
    ExpectTransfers({"write 6: 00 00 30 31 32 33", "write 2: 00 00", "read 4: ff", "write 6:", "write 2:", "read 4:",
                     "write 6:", "write 2:", "read 4:"});
    auto err = LogLines("LOG_ERR");
    ASSERT_FALSE(err.empty());
    EXPECT_NE(err.back().find("call vcmi_i2c_eep_write failed!. -8005"), std::string::npos);
    // Searches all lines, since the one with the data need not be the last.
    bool hex = false;
    for (const std::string &l : err) {
        hex = hex || l.find("offset=0x0, in_len=0x4, in_buffer=30313233") != std::string::npos;
    }
    EXPECT_TRUE(hex) << "the data is logged as hex text";
}

TEST_F(I2cEepromTest, FailedTransfersAreRetried)
{
    std::vector<unsigned char> out(4, 0);
    EXPECT_EQ(vcmi_i2c_get_data("/dev/i2c-0", 0x57, 0, out.data(), 4), VCMI_ERR_INTERNAL) << "nobody at 0x57";
    // The address message is refused, so no read follows it, and the attempt is made three times.
    ExpectTransfers({"write 2: nack", "write 2: nack", "write 2: nack"});
}

TEST_F(I2cEepromTest, DescriptorIsClosedAfterEveryOperation)
{
    // The calls below leave by different ways: success, no answer, null buffer, failed read-back,
    // missing expander and failed bus set-up. None of them may leave a descriptor open.
    int before = OpenDescriptors();
    std::vector<unsigned char> out(4, 0);
    EXPECT_EQ(vcmi_i2c_get_data("/dev/i2c-0", 0x50, 0, out.data(), 4), VCMI_OK);
    EXPECT_EQ(vcmi_i2c_get_data("/dev/i2c-0", 0x57, 0, out.data(), 4), VCMI_ERR_INTERNAL);
    EXPECT_EQ(vcmi_i2c_get_data("/dev/i2c-0", 0x50, 0, nullptr, 4), VCMI_ERR_INVALID_PARA);
    auto data = Pattern(4);
    EXPECT_EQ(vcmi_i2c_set_data("/dev/i2c-0", 0x51, 0, data.data(), 4), VCMI_ERR_INTERNAL);
    EXPECT_EQ(vcmi_i2c_get_data_9555("/dev/i2c-0", 0x21, 0, out.data(), 2), VCMI_ERR_DRIVER_17);
    root.WriteFile("/dev/i2c-4", "");  // a plain file: the bus set-up fails after the open
    EXPECT_EQ(vcmi_i2c_get_data("/dev/i2c-4", 0x50, 0, out.data(), 4), VCMI_ERR_DRIVER_17);
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(I2cEepromTest, ExpanderAndBoardIdArea)
{
    unsigned char ports[2] = {0, 0};
    // On success this call returns the number of bytes read, not VCMI_OK.
    ASSERT_EQ(vcmi_i2c_get_data_9555("/dev/i2c-0", 0x20, 0, ports, 2), 2);
    EXPECT_EQ(ports[0], 0xce);
    EXPECT_EQ(ports[1], 0x1b);

    g_board_details.chip_kind = VCMI_CHIP_WREN;
    unsigned char id[2] = {0, 0};
    ASSERT_EQ(vcmi_i2c_read_board_id(0x20, id, 2), VCMI_OK);
    EXPECT_EQ(id[0], 0x11) << "wren keeps it on bus 8";
    EXPECT_EQ(id[1], 0x22);
    // The chip kind selects the bus. This read does not check the bytes, so the last line of the
    // bus log has to show that bus 0 was used.
    g_board_details.chip_kind = VCMI_CHIP_LARK;
    ASSERT_EQ(vcmi_i2c_read_board_id(0x50, id, 2), VCMI_OK);
    EXPECT_EQ(root.ReadLines("/sim/bus").back().substr(0, 5), "i2c-0");
}

}  // namespace
