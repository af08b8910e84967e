// The simulated MCU and I2C buses, through the interfaces the system uses:
// open and ioctl on <sysroot>/dev/i2c-<n> (the interposer is linked into
// this program ahead of the C library) and the driver's pass-through.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "drvvsmi_host.h"
#include "sim/mcu.h"
#include "testsupport/sysroot.h"

using testsupport::ScopedEnv;
using testsupport::Sysroot;

namespace {

// The MCU answers with its own board_id of 171, not the card's 151, and card 1 serves as the card
// without an MCU. reply.77 lists 25 bytes, more than the 20 the tests ask for in one frame.
const char kMachine[] = R"([machine]
platform = ep

[card 0]
slot = 0
board_id = 151
pci_vendor = 0x1e2d
pci_device = 0xd500

[card 1]
slot = 1

[chip 0]
card = 0
pci_address = 0000:81:00.0
mcu_heartbeat = 1 300

[chip 1]
card = 1
pci_address = 0000:82:00.0

[mcu 0]
temperature = -10
board_id = 171
errorcodes = 7502 0x1d9a
elabel.35 = SN0001
reply.77 = 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25
error.11 = 5

[i2c 0]
eeprom.0x50 = 256
eeprom.0x50.data = 0xaa 0xbb
eeprom.0x51 = 64
eeprom.0x51.readonly = 1
expander.0x20 = 0xce 0x1b
)";

// Gives each test its own tree with the machine file in it and the environment pointing there.
// root_ has to stay ahead of the ScopedEnv members, which build their paths from it during
// construction.
class I2cSimTest : public ::testing::Test {
protected:
    void SetUp() override { root_.WriteFile("/sim/test.machine", kMachine); }

    void TearDown() override
    {
        for (int fd : fds_) {
            close(fd);
        }
    }

    // Successful opens are remembered for TearDown, so a test that closes a descriptor itself must
    // also take it out of fds_.
    int OpenBus(int bus)
    {
        int fd = open(root_.Path("/dev/i2c-" + std::to_string(bus)).c_str(), O_RDWR);
        if (fd >= 0) {
            fds_.push_back(fd);
        }
        return fd;
    }

    std::vector<std::string> BusLog() const { return root_.ReadLines("/sim/bus"); }

    Sysroot root_;
    ScopedEnv machine_{"ZENTRA_SIM_MACHINE", root_.Path("/sim/test.machine")};
    ScopedEnv busLog_{"ZENTRA_SIM_I2C_LOG", root_.Path("/sim/bus")};
    ScopedEnv calls_{"ZENTRA_SIM_CALL_LOG", root_.Path("/sim/calls")};
    ScopedEnv force_{"ZENTRA_SIM_FORCE", std::nullopt};
    std::vector<int> fds_;
};

// Sends the messages as one combined transfer. The ioctl returns how many were carried out, or a
// negative value with errno set. The vector is taken by value because the kernel's structure wants
// a pointer to non-const messages.
int Rdwr(int fd, std::vector<struct i2c_msg> msgs)
{
    struct i2c_rdwr_ioctl_data data{msgs.data(), static_cast<__u32>(msgs.size())};
    return ioctl(fd, I2C_RDWR, &data);
}

// The message only points into buf, so buf must outlive the transfer. For a read, the size of buf
// decides how many bytes are asked for.
struct i2c_msg Msg(__u16 addr, bool read, std::vector<unsigned char> &buf)
{
    return i2c_msg{addr, static_cast<__u16>(read ? I2C_M_RD : 0), static_cast<__u16>(buf.size()), buf.data()};
}

TEST_F(I2cSimTest, OnlyDescribedBusesOpen)
{
    EXPECT_GE(OpenBus(0), 0);
    EXPECT_GE(OpenBus(9), 0) << "the MCU's bus";
    errno = 0;
    EXPECT_LT(OpenBus(3), 0);
    EXPECT_EQ(errno, ENOENT) << "no such bus and no such file";

    // A plain file at the path of an undescribed bus is only a file.
    root_.WriteFile("/dev/i2c-3", "");
    int fd = OpenBus(3);
    ASSERT_GE(fd, 0);
    EXPECT_LT(ioctl(fd, I2C_SLAVE, 0x50), 0);
    EXPECT_EQ(errno, ENOTTY);
}

TEST_F(I2cSimTest, EepromWritesWrapInsideThePageAndReadsFollowThePointer)
{
    int fd = OpenBus(0);
    ASSERT_GE(fd, 0);
    // 20 bytes at offset 10 in one message: bytes past 15 wrap to 0.
    std::vector<unsigned char> write = {0x00, 0x0a};
    // The first 6 bytes, 0x10 to 0x15, fill offsets 10 to 15. The other 14, 0x16 to 0x23, go to
    // offsets 0 to 13 and overwrite what had landed at 10 to 13, so only 0x14 and 0x15 survive
    // from the first stretch.
    for (int i = 0; i < 20; ++i) {
        write.push_back(static_cast<unsigned char>(0x10 + i));
    }
    ASSERT_EQ(Rdwr(fd, {Msg(0x50, false, write)}), 1);

    std::vector<unsigned char> address = {0x00, 0x00};
    // Two bytes more than the 16-byte page, which shows the start of the next one, still at 0xff.
    std::vector<unsigned char> page(18);
    // A write of just the two offset bytes, high byte first, moves the pointer without storing
    // anything; the read in the same transfer goes on from there.
    ASSERT_EQ(Rdwr(fd, {Msg(0x50, false, address), Msg(0x50, true, page)}), 2);
    EXPECT_EQ(page, (std::vector<unsigned char>{0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f, 0x20,
                                                0x21, 0x22, 0x23, 0x14, 0x15, 0xff, 0xff}))
        << "the pointer wrapped twice inside the page; the next page is untouched";

    auto log = BusLog();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "i2c-0 0x50 write 22: 00 0a 10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f 20 21 22 23");
    EXPECT_EQ(log[1], "i2c-0 0x50 write 2: 00 00");
    EXPECT_EQ(log[2].substr(0, 25), "i2c-0 0x50 read 18: 16 17");
}

TEST_F(I2cSimTest, DescribedContentReadOnlyPartsAndMissingDevices)
{
    int fd = OpenBus(0);
    ASSERT_GE(fd, 0);
    std::vector<unsigned char> address = {0x00, 0x00};
    std::vector<unsigned char> two(2);
    ASSERT_EQ(Rdwr(fd, {Msg(0x50, false, address), Msg(0x50, true, two)}), 2);
    EXPECT_EQ(two, (std::vector<unsigned char>{0xaa, 0xbb}));

    std::vector<unsigned char> write = {0x00, 0x00, 0x01};
    ASSERT_EQ(Rdwr(fd, {Msg(0x51, false, write)}), 1) << "a write-protected part acknowledges";
    ASSERT_EQ(Rdwr(fd, {Msg(0x51, false, address), Msg(0x51, true, two)}), 2);
    // No content is described for the part at 0x51, so 0xff is what it held before, and the 0x01
    // was dropped.
    EXPECT_EQ(two[0], 0xff) << "and keeps its content";

    errno = 0;
    EXPECT_LT(Rdwr(fd, {Msg(0x52, false, address)}), 0);
    EXPECT_EQ(errno, ENXIO);
    EXPECT_EQ(BusLog().back(), "i2c-0 0x52 write 2: nack");
}

TEST_F(I2cSimTest, ExpanderInputPorts)
{
    int fd = OpenBus(0);
    ASSERT_GE(fd, 0);
    std::vector<unsigned char> reg = {0};
    std::vector<unsigned char> ports(3);
    ASSERT_EQ(Rdwr(fd, {Msg(0x20, false, reg), Msg(0x20, true, ports)}), 2);
    EXPECT_EQ(ports, (std::vector<unsigned char>{0xce, 0x1b, 0xce})) << "the pointer toggles within the pair";
}

// The MCU on SMBus: a block write of command 0x20 carries the request frame;
// an I2C block read of command 0x21 returns a count byte, then the response.
TEST_F(I2cSimTest, McuAnswersOverSmbus)
{
    int fd = OpenBus(9);
    ASSERT_GE(fd, 0);
    // SMBus calls carry no device address of their own, so the descriptor has to be bound to one
    // first.
    ASSERT_EQ(ioctl(fd, I2C_SLAVE, 0x64), 0);
    union i2c_smbus_data data{};
    // Bytes 2 and 3 hold the command, 4 to 7 the offset and 8 to 11 the length, lowest byte first.
    // The leading 0x80 marks a query; a setting has 0x00 there.
    unsigned char frame[12] = {0x80, 0, 3, 0, 0, 0, 0, 0, 2, 0, 0, 0};  // temperature, 2 bytes
    data.block[0] = sizeof(frame);
    std::memcpy(data.block + 1, frame, sizeof(frame));
    struct i2c_smbus_ioctl_data write{I2C_SMBUS_WRITE, 0x20, I2C_SMBUS_BLOCK_DATA, &data};
    ASSERT_EQ(ioctl(fd, I2C_SMBUS, &write), 0);

    union i2c_smbus_data reply{};
    // For an I2C block read the caller gives the length in block[0]: here one count byte and 14
    // bytes of response.
    reply.block[0] = 15;
    struct i2c_smbus_ioctl_data read{I2C_SMBUS_READ, 0x21, I2C_SMBUS_I2C_BLOCK_DATA, &reply};
    ASSERT_EQ(ioctl(fd, I2C_SMBUS, &read), 0);
    // After the count of 14 come the error code (2 bytes), the command (2), the total length (4)
    // and this frame's length (4), then the data: f6 ff is 0xfff6, the described -10 as a signed
    // 16-bit number.
    const unsigned char expected[] = {14, 0, 0, 3, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0xf6, 0xff};
    EXPECT_EQ(std::memcmp(reply.block + 1, expected, sizeof(expected)), 0);

    auto log = BusLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "i2c-9 0x64 block-write 0x20 12: 80 00 03 00 00 00 00 00 02 00 00 00");
    EXPECT_EQ(log[1], "i2c-9 0x64 i2c-block-read 0x21 15: 0e 00 00 03 00 02 00 00 00 02 00 00 00 f6 ff");

    reply.block[0] = 34;
    EXPECT_LT(ioctl(fd, I2C_SMBUS, &read), 0) << "33 bytes at most";
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(I2cSimTest, ClosedDescriptorIsForgotten)
{
    int fd = OpenBus(0);
    ASSERT_GE(fd, 0);
    close(fd);
    fds_.clear();
    // open returns the lowest free number, so this file takes the one just closed and would meet
    // any bus state still kept for it. fds_ was emptied above so that TearDown does not close that
    // number a second time.
    int other = open(root_.Path("/sim/test.machine").c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    EXPECT_LT(ioctl(other, I2C_SLAVE, 0x50), 0) << "a reused number is an ordinary file again";
    EXPECT_EQ(errno, ENOTTY);
    close(other);
}

// One request and its expected answer: total is the length of the whole object, data only the part
// cut out by the frame's offset and length.
struct McuCase {
    const char *name;
    std::vector<unsigned char> frame;
    unsigned short error;
    unsigned int total;
    std::vector<unsigned char> data;
};

// The MCU model itself: objects by name, offsets into an object, settings,
// forced error codes and frames it does not understand.
TEST(McuModel, AnswersFrames)
{
    std::string err;
    auto m = zsim::Machine::Parse(kMachine, "t", &err);
    ASSERT_TRUE(m) << err;
    const zsim::Section *mcu = zsim::McuOfCard(*m, 0);
    ASSERT_NE(mcu, nullptr);
    // Command 77 has 25 bytes: offset 20 leaves the last five, while offset 30 gives no data, no
    // error and still a total of 25. Error codes are 16-bit, low byte first, so 7502 (0x1d4e)
    // becomes 4e 1d. The setting of wrong length claims 3 bytes and carries one, which gives error
    // 2, as does a frame shorter than its header.
    const McuCase cases[] = {
        {"board id", {0x80, 0, 15, 0, 0, 0, 0, 0, 2, 0, 0, 0}, 0, 2, {171, 0}},
        {"second frame", {0x80, 0, 77, 0, 20, 0, 0, 0, 20, 0, 0, 0}, 0, 25, {21, 22, 23, 24, 25}},
        {"past the end", {0x80, 0, 77, 0, 30, 0, 0, 0, 20, 0, 0, 0}, 0, 25, {}},
        {"error codes", {0x80, 0, 2, 0, 0, 0, 0, 0, 20, 0, 0, 0}, 0, 4, {0x4e, 0x1d, 0x9a, 0x1d}},
        {"label item", {0x80, 35, 21, 0, 0, 0, 0, 0, 20, 0, 0, 0}, 0, 6, {'S', 'N', '0', '0', '0', '1'}},
        {"unknown label item", {0x80, 36, 21, 0, 0, 0, 0, 0, 20, 0, 0, 0}, 1, 0, {}},
        {"forced error code", {0x80, 0, 11, 0, 0, 0, 0, 0, 2, 0, 0, 0}, 5, 0, {}},
        {"setting frame", {0x00, 0, 0x18, 0x06, 0, 0, 0, 0, 2, 0, 0, 0, 'h', 'i'}, 0, 0, {}},
        {"setting of wrong length", {0x00, 0, 0x18, 0x06, 0, 0, 0, 0, 3, 0, 0, 0, 'h'}, 2, 0, {}},
        {"short frame", {0x80, 0, 3}, 2, 0, {}},
    };
    for (const McuCase &c : cases) {
        zsim::McuResponse r = zsim::McuAnswer(*mcu, c.frame.data(), c.frame.size());
        EXPECT_EQ(r.error, c.error) << c.name;
        EXPECT_EQ(r.total, c.total) << c.name;
        EXPECT_EQ(r.data, c.data) << c.name;
    }
}

TEST_F(I2cSimTest, PassthroughReachesTheMcuOfTheChipsCard)
{
    struct vsmi_passthru_mcu_info info;
    std::memset(&info, 0, sizeof(info));
    const unsigned char frame[] = {0x80, 0, 15, 0, 0, 0, 0, 0, 2, 0, 0, 0};
    std::memcpy(info.req_data, frame, sizeof(frame));
    info.req_len = sizeof(frame);
    ASSERT_EQ(vsmi_passthru_mcu(0, &info), 0);
    EXPECT_EQ(info.rsp_errcode, 0);
    EXPECT_EQ(info.rsp_opcode, 15);
    EXPECT_EQ(info.rsp_total_len, 2u);
    ASSERT_EQ(info.rsp_data_len, 2u);
    EXPECT_EQ(info.rsp_data[0], 171);

    EXPECT_EQ(vsmi_passthru_mcu(1, &info), VSMI_ERR_NOT_SUPPORTED) << "card 1 has no MCU";
    info.req_len = 11;
    EXPECT_EQ(vsmi_passthru_mcu(0, &info), 22) << "shorter than a header";
    // The log shows the request's fields in decimal, 0x80 as 128. A request too short to be taken
    // apart has -1 in their place, and the unsupported code appears as 65534.
    EXPECT_EQ(root_.ReadLines("/sim/calls"),
              (std::vector<std::string>{"vsmi_passthru_mcu 0 0 128 0 15 0 2 => 0",
                                        "vsmi_passthru_mcu 1 0 128 0 15 0 2 => 65534",
                                        "vsmi_passthru_mcu 0 -1 -1 -1 -1 -1 -1 => 22"}));

    // Both start at values the description does not hold, so the checks prove that the call wrote
    // them from mcu_heartbeat = 1 300.
    unsigned char status = 9;
    unsigned int value = 0;
    EXPECT_EQ(vsmi_get_robin2mcu_heartbeat_status(0, &status, &value), 0);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(value, 300u);
    EXPECT_EQ(vsmi_get_robin2mcu_heartbeat_status(1, &status, &value), VSMI_ERR_NOT_SUPPORTED);
}

TEST(McuModel, SectionsNeedNumericIds)
{
    std::string err;
    EXPECT_FALSE(zsim::Machine::Parse("[mcu a]\n", "t", &err));
    EXPECT_NE(err.find("needs a number"), std::string::npos) << err;
    EXPECT_FALSE(zsim::Machine::Parse("[i2c x]\n", "t", &err));
}

}  // namespace
