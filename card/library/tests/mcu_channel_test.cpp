/*
 * Checks how MCU requests leave the library and how replies and failures come back, over the
 * driver pass-through and over SMBus. A test sets the simulated machine or edits g_board_details,
 * calls a vcmi function, then reads the evidence from two logs: driver calls in /sim/calls and bus
 * transfers in /sim/bus. Both logs grow across calls, so a test that counts frames twice deletes
 * them in between. Tests that load a machine with a different card reset and initialise the
 * library again before they edit the board details, except where the old details are wanted.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "mcu_fixture.h"

namespace {

using card_test::McuLibTest;
using testsupport::ScopedEnv;

// Byte i is 0xa0 + i, so a byte in a logged frame tells its offset: the last of 41 bytes is 0xa0 +
// 40 = 0xc8.
std::vector<unsigned char> Bytes(size_t n)
{
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<unsigned char>(0xa0 + i);
    }
    return v;
}

// A dynamic query of opcode 77 into a 256-byte buffer.
int QueryObject(std::vector<unsigned char> &out, unsigned int *len)
{
    out.assign(256, 0);
    struct vcmi_mcu_get_req req{};
    req.opcode = 77;
    struct vcmi_mcu_get_rsp rsp{};
    rsp.data = out.data();
    rsp.total_len = static_cast<unsigned int>(out.size());
    // The length is copied out whatever the result; as rsp starts zeroed, a call that never sets
    // it yields 0.
    int ret = vcmi_mcu_get_info_dynamic(0, &req, &rsp);
    *len = rsp.data_len;
    return ret;
}

// ---- both transports ------------------------------------------------------------------

class McuTransportTest : public McuLibTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        // The base SetUp comes first because it initialises the library; UseSmbus then clears
        // mcu_via_npu in the board details that are in use.
        McuLibTest::SetUp();
        if (GetParam()) {
            UseSmbus();
        }
    }

    bool Smbus() const { return GetParam(); }

    // "flag opcode offset length" of every request frame the MCU received.
    std::vector<std::string> Frames() const
    {
        // Both branches yield the same four numbers, which lets one expectation serve either
        // transport.
        if (Smbus()) {
            return SmbusFrames();
        }
        std::vector<std::string> out;
        for (const std::string &l : Passthru()) {
            int logic, kind, flag, sub, opcode, offset, length;
            // A line counts only when all seven numbers parse; the trailing result is ignored.
            // "vsmi_passthru_mcu 1 0 128 0 15 0 2 => 0" becomes "128 15 0 2", dropping logic, kind
            // and sub.
            if (std::sscanf(l.c_str(), "vsmi_passthru_mcu %d %d %d %d %d %d %d", &logic, &kind, &flag, &sub, &opcode,
                            &offset, &length) == 7) {
                out.push_back(std::to_string(flag) + " " + std::to_string(opcode) + " " + std::to_string(offset) +
                              " " + std::to_string(length));
            }
        }
        return out;
    }
};

// Bool() runs each test with false and then true; the lambda turns that into a readable suffix in
// the test name.
INSTANTIATE_TEST_SUITE_P(Transports, McuTransportTest, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Smbus" : "Passthrough"; });

TEST_P(McuTransportTest, SettingsGoOutInFramesOfTwentyBytes)
{
    auto data = Bytes(41);
    ASSERT_EQ(vcmi_mcu_set_info_dynamic(0, 1560, 41, data.data()), VCMI_OK);
    // 41 bytes split as 20 + 20 + 1. Flag 128 marks the last frame and the earlier ones carry 0.
    EXPECT_EQ(Frames(), (std::vector<std::string>{"0 1560 0 20", "0 1560 20 20", "128 1560 40 1"}));
    if (Smbus()) {
        auto log = BusLog();
        ASSERT_EQ(log.size(), 3u) << "a setting is the write alone on finch";
        // Twelve header bytes and one data byte make 13. Little-endian, 18 06 is opcode 0x0618 =
        // 1560, 28 00 is offset 40 and 01 00 00 00 is length 1; c8 is byte 40 of the data.
        EXPECT_EQ(log[2], "i2c-9 0x64 block-write 0x20 13: 80 00 18 06 28 00 00 00 01 00 00 00 c8");
    } else {
        auto calls = Passthru();
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[0].rfind("vsmi_passthru_mcu 0 0 ", 0), 0u) << "device 0 of a finch card, kind 0";
    }

    // Only one of the logs belongs to the transport under test. The result of remove is ignored,
    // so a log that does not exist does no harm.
    std::remove(root.Path("/sim/calls").c_str());
    std::remove(root.Path("/sim/bus").c_str());
    ASSERT_EQ(vcmi_mcu_set_info_dynamic(0, 1560, 40, data.data()), VCMI_OK);
    // An exact multiple of 20 ends with a full frame that carries the last flag; no empty frame
    // follows it.
    EXPECT_EQ(Frames(), (std::vector<std::string>{"0 1560 0 20", "128 1560 20 20"}));

    std::remove(root.Path("/sim/calls").c_str());
    std::remove(root.Path("/sim/bus").c_str());
    EXPECT_EQ(vcmi_mcu_set_info_dynamic(0, 1560, 0, data.data()), VCMI_OK);
    EXPECT_TRUE(Frames().empty()) << "nothing to send";
}

TEST_P(McuTransportTest, ObjectOf256BytesRoundTrips)
{
    std::vector<unsigned char> out;
    unsigned int len = 0;
    ASSERT_EQ(QueryObject(out, &len), VCMI_OK);
    ASSERT_EQ(len, 256u);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(out[static_cast<size_t>(i)], i) << "byte " << i;
    }
    auto frames = Frames();
    // The reply is fetched piece by piece: 17 frames cover 255 bytes, and an 18th is needed for
    // the last one.
    ASSERT_EQ(frames.size(), 18u) << "15 bytes a frame on finch: ceil(256 / 15)";
    EXPECT_EQ(frames[1], "128 77 15 15");
    // The final request still asks for 15 bytes at offset 255 although one is left, so the library
    // has to keep to the total length and not to the length it asked for.
    EXPECT_EQ(frames[17], "128 77 255 15");
}

TEST_P(McuTransportTest, TotalLengthBounds)
{
    std::vector<unsigned char> out;
    unsigned int len = 0;
    // The insert puts the key and an extra byte 7 before the 256 values, which makes a reply one
    // byte over the limit.
    UseMcu(card_test::Object256().insert(0, "reply.77 = 7 ") + "\n");
    EXPECT_EQ(QueryObject(out, &len), VCMI_ERR_INTERNAL) << "257 bytes";

    UseMcu("reply.77 = 1 2 3\n");
    std::remove(root.Path("/sim/calls").c_str());
    std::remove(root.Path("/sim/bus").c_str());
    ASSERT_EQ(QueryObject(out, &len), VCMI_OK);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(Frames().size(), 1u) << "the first frame held it all";

    // An empty reply is a success with length 0, not an error.
    UseMcu("reply.77 =\n");
    ASSERT_EQ(QueryObject(out, &len), VCMI_OK);
    EXPECT_EQ(len, 0u);
}

TEST_P(McuTransportTest, CallerBufferTooSmallIsAFailure)
{
    unsigned char small[100] = {0};
    struct vcmi_mcu_get_req req{};
    req.opcode = 77;
    struct vcmi_mcu_get_rsp rsp{};
    rsp.data = small;
    rsp.total_len = sizeof(small);
    // The object of 256 bytes is within the protocol's limit but not within these 100 bytes. The
    // code differs from the VCMI_ERR_INTERNAL of a reply that is itself too long.
    EXPECT_EQ(vcmi_mcu_get_info_dynamic(0, &req, &rsp), VCMI_ERR_SECURE_FUNC);
}

TEST_P(McuTransportTest, FixedWordIsLittleEndian)
{
    UseMcu("reply.200 = 0x34 0x12\nreply.201 = 1 2 3 4 5\n");
    unsigned int word = 0;
    ASSERT_EQ(vcmi_mcu_get_fix_word(0, 0, 200, 2, &word), VCMI_OK);
    // 0x34 | 0x12 << 8 = 0x1234: the first reply byte is the lowest.
    EXPECT_EQ(word, 0x1234u);
    EXPECT_EQ(vcmi_mcu_get_fix_word(0, 0, 201, 5, &word), VCMI_ERR_INTERNAL) << "more than four bytes";
}

// Error code 5 is a warning to the pass-through, a failed attempt on SMBus.
TEST_P(McuTransportTest, McuErrorCodeFive)
{
    // Opcode 15 is the board id query, so error.15 makes the MCU answer that query with the given
    // error code.
    UseMcu("board_id = 177\nerror.15 = 5\n");
    unsigned int id = 0;
    if (Smbus()) {
        EXPECT_EQ(vcmi_mcu_get_board_id(0, &id), VCMI_ERR_INTERNAL);
        // SmbusFrames counts request writes only, so the reads between them do not add to the ten.
        EXPECT_EQ(SmbusFrames().size(), 10u) << "ten attempts";
    } else {
        EXPECT_EQ(vcmi_mcu_get_board_id(0, &id), VCMI_OK);
        EXPECT_EQ(id, 177u);
        EXPECT_EQ(Passthru().size(), 1u);
    }
}

// ---- pass-through ----------------------------------------------------------------------

TEST_F(McuLibTest, PassthroughRetriesAndMapsDriverCodes)
{
    struct Case {
        const char *force;
        int result;
        size_t calls;
    };
    // Driver code 46 ends the call at once, as another try is not made for a missing permission.
    // The other two codes are tried ten times before they are mapped to the library's result.
    const Case cases[] = {
        {"vsmi_passthru_mcu=46", VCMI_ERR_NO_PERMISSION, 1},
        {"vsmi_passthru_mcu=17", VCMI_ERR_DRIVER_17, 10},
        {"vsmi_passthru_mcu=65534", VCMI_ERR_NOT_SUPPORT, 10},
    };
    for (const Case &c : cases) {
        ScopedEnv forced("ZENTRA_SIM_FORCE", std::string(c.force));
        // Each case counts its own calls, so the log of the case before must go.
        std::remove(root.Path("/sim/calls").c_str());
        unsigned int id = 0;
        EXPECT_EQ(vcmi_mcu_get_board_id(0, &id), c.result) << c.force;
        EXPECT_EQ(Passthru().size(), c.calls) << c.force;
    }
}

TEST_F(McuLibTest, PassthroughMcuErrorAfterTenCalls)
{
    // Two opcodes are set to fail in one machine: 15 with code 9, which is retried, and 144 with
    // code 1, which is not.
    UseMcu("board_id = 177\nerror.15 = 9\ntype_id = 3\nerror.144 = 1\n");
    unsigned int id = 0;
    EXPECT_EQ(vcmi_mcu_get_board_id(0, &id), VCMI_ERR_INTERNAL);
    EXPECT_EQ(Passthru().size(), 10u);
    bool logged = false;
    for (const std::string &l : LogLines("LOG_ERR")) {
        // The log prints opcodes in hex, so 15 shows as 0xf. One matching record among the ten
        // attempts is enough.
        logged = logged || l.find("opcode = 0xf, ms_rsp->opcode = 0xf, errorcode=9.") != std::string::npos;
    }
    EXPECT_TRUE(logged);

    // Opcode 144 passes error code 1 on to its caller.
    std::remove(root.Path("/sim/calls").c_str());
    unsigned short type = 0;
    EXPECT_EQ(vcmi_mcu_get_mcu_type_id(0, &type), VCMI_ERR_NOT_SUPPORT);
    EXPECT_EQ(Passthru().size(), 1u);
}

TEST_F(McuLibTest, SettingThatKeepsFailingIsRetriedAndReported)
{
    ScopedEnv forced("ZENTRA_SIM_FORCE", std::string("vsmi_passthru_mcu=7"));
    unsigned char byte = 1;
    EXPECT_EQ(vcmi_mcu_set_info_simple(0, 1286, 1, &byte), VCMI_ERR_INTERNAL);
    EXPECT_EQ(Passthru().size(), 100u) << "ten attempts of ten driver calls";
    unsigned char many[21] = {0};
    // Unlike vcmi_mcu_set_info_dynamic, the simple call does not split its data, so 21 bytes are
    // refused as a bad parameter.
    EXPECT_EQ(vcmi_mcu_set_info_simple(0, 1286, sizeof(many), many), VCMI_ERR_INVALID_PARA) << "one frame holds 20";
}

// Lark and wren cards reach their MCU through the chip with the better link.
TEST_F(McuLibTest, ConnectedChipChoice)
{
    struct Case {
        const char *slot1;
        const char *slot3;
        int result;
        int slot;
    };
    // The rows fix the rule. A first number of 1 makes a chip a candidate, and the lower second
    // number wins: 5 beats 9 from either slot. A tie goes to slot 3. With no candidate the call
    // fails, and a 2 in slot 1 fails it even though slot 3 reads "1 5". An unsupported heartbeat
    // merely leaves that chip out.
    const Case cases[] = {
        {"1 5", "0 0", VCMI_OK, 1},     {"0 0", "1 5", VCMI_OK, 3},       {"1 5", "1 9", VCMI_OK, 1},
        {"1 9", "1 5", VCMI_OK, 3},     {"1 5", "1 5", VCMI_OK, 3},       {"0 0", "0 0", VCMI_ERR_INTERNAL, 0},
        {"2 0", "1 5", VCMI_ERR_INTERNAL, 0}, {"unsupported", "1 5", VCMI_OK, 3},
    };
    for (const Case &c : cases) {
        UseMachine(std::string("[machine]\nplatform = ep\n[card 0]\nslot = 0\nboard_id = 151\npci_vendor = 0x1e2d\n"
                               "pci_device = 0xd500\n[chip 0]\ncard = 0\npci_address = 0000:81:00.0\nmcu_heartbeat = ") +
                   c.slot1 + "\n[chip 1]\ncard = 0\npci_address = 0000:82:00.0\nmcu_heartbeat = " + c.slot3 +
                   "\n[mcu 0]\n");
        // SetUp has already initialised the library for the finch card, so its state is dropped
        // before the new machine is read.
        VcmiResetStateForTests();
        ASSERT_EQ(vcmi_init(), VCMI_OK);
        // The slots are written after vcmi_init, into the details it has set up; before it they
        // would belong to the discarded state.
        g_board_details.cards[0].devices[0].chip_slot = 1;
        g_board_details.cards[0].devices[1].chip_slot = 3;
        unsigned int logicId = 99;
        int slot = 0;
        EXPECT_EQ(vcmi_get_mcu_connect_device_logic_id(&logicId, &slot, 0), c.result) << c.slot1 << " / " << c.slot3;
        // The outputs are compared on success only; a failing row's slot 0 is a placeholder.
        if (c.result == VCMI_OK) {
            EXPECT_EQ(slot, c.slot) << c.slot1 << " / " << c.slot3;
            // Slot 1 was given to device 0 and slot 3 to device 1, hence logic ids 0 and 1.
            EXPECT_EQ(logicId, c.slot == 1 ? 0u : 1u);
        }
    }
}

TEST_F(McuLibTest, LarkCardRelaysThroughTheConnectedChip)
{
    // The library is not initialised again here. The details from SetUp stay in force with these
    // overrides, while the simulator answers from the new machine.
    g_board_details.chip_kind = VCMI_CHIP_LARK;
    g_board_details.cards[0].devices[0].chip_slot = 1;
    g_board_details.cards[0].devices[1].chip_slot = 3;
    UseMachine(std::string("[machine]\nplatform = ep\n[card 0]\nslot = 0\nboard_id = 151\npci_vendor = 0x1e2d\n"
                           "pci_device = 0xd500\n[chip 0]\ncard = 0\npci_address = 0000:81:00.0\nmcu_heartbeat = 0 0\n"
                           "[chip 1]\ncard = 0\npci_address = 0000:82:00.0\nmcu_heartbeat = 1 4\n[mcu 0]\nboard_id = 5\n"));
    unsigned int id = 0;
    ASSERT_EQ(vcmi_mcu_get_board_id(0, &id), VCMI_OK);
    EXPECT_EQ(id, 5u);
    unsigned char byte = 1;
    ASSERT_EQ(vcmi_mcu_set_info_simple(0, 1286, 1, &byte), VCMI_OK);
    auto calls = Passthru();
    ASSERT_EQ(calls.size(), 2u);
    // Chip 0 reports "0 0" and chip 1 "1 4", so slot 3 is chosen and the first number, the logic
    // id, is 1. The rest is kind 0, flag 128, sub 0, opcode 15, offset 0, length 2.
    EXPECT_EQ(calls[0], "vsmi_passthru_mcu 1 0 128 0 15 0 2 => 0") << "through the connected chip, kind 0";
    EXPECT_EQ(calls[1], "vsmi_passthru_mcu 1 1 128 0 1286 0 1 => 0") << "a relayed setting is kind 1";
}

TEST_F(McuLibTest, VirtualNpuInAContainerReachesNoMcu)
{
    UseMachine(std::string("[machine]\nplatform = ep\ncontainer_flag = 1\n[card 0]\nslot = 0\nboard_id = 16\n"
                           "pci_vendor = 0x1e2d\npci_device = 0xd802\nchip_type = Borea\nchip_name = 630Xvir02\n"
                           "chip_ver = V1\ncomputing_power.1 = 8\n[chip 0]\ncard = 0\npci_address = 0000:81:00.0\n[mcu 0]\nboard_id = 5\n"));
    VcmiResetStateForTests();
    ASSERT_EQ(vcmi_init(), VCMI_OK);
    ASSERT_TRUE(vcmi_chip_is_egret());
    EXPECT_EQ(vcmi_check_vnpu_in_docker_or_virtual(0), 1);
    // Starting at 77 shows that the call really writes the 0. The machine's MCU would have said 5.
    unsigned int id = 77;
    EXPECT_EQ(vcmi_mcu_get_board_id(0, &id), VCMI_OK);
    EXPECT_EQ(id, 0u) << "an empty reply";
    EXPECT_FALSE(Called("vsmi_passthru_mcu"));
}

// ---- SMBus and its lock ----------------------------------------------------------------

TEST_F(McuLibTest, SmbusQueryFrameAndReply)
{
    UseSmbus();
    unsigned int id = 0;
    ASSERT_EQ(vcmi_mcu_get_board_id(0, &id), VCMI_OK);
    EXPECT_EQ(id, 177u);
    auto log = BusLog();
    ASSERT_EQ(log.size(), 2u);
    // Flag 0x80, opcode 0x000f, offset 0 and length 2: a query is a bare 12-byte header.
    EXPECT_EQ(log[0], "i2c-9 0x64 block-write 0x20 12: 80 00 0f 00 00 00 00 00 02 00 00 00");
    // 2 + 13 = 15 bytes are read. The count byte 0e says that 14 follow it, and the closing b1 00
    // is the board id, 0x00b1 = 177.
    EXPECT_EQ(log[1], "i2c-9 0x64 i2c-block-read 0x21 15: 0e 00 00 0f 00 02 00 00 00 02 00 00 00 b1 00")
        << "asked length + 13 bytes, the MCU's count byte first";
    EXPECT_FALSE(root.Exists("/run/mcu_lock_flag")) << "a pair card takes no lock";
}

TEST_F(McuLibTest, WrenSettingReadsTheMcuAnswerOnBusSix)
{
    UseMachine(card_test::McuMachine("bus = 6\nerror.1286 = 3\n"));
    UseSmbus();
    g_board_details.chip_kind = VCMI_CHIP_WREN;
    unsigned char byte = 1;
    EXPECT_EQ(vcmi_mcu_set_info_simple(0, 1286, 1, &byte), VCMI_ERR_INTERNAL) << "the MCU refused it every time";
    auto log = BusLog();
    // Each attempt is a write followed by a read, so 10 x 10 x 2 = 200 entries. On finch a setting
    // has no read.
    ASSERT_EQ(log.size(), 200u) << "ten outer attempts of ten writes and reads";
    // The 32 characters stop after the first digit of the read length, leaving the exact length
    // open.
    EXPECT_EQ(log[1].substr(0, 32), "i2c-6 0x64 i2c-block-read 0x21 1");
}

TEST_F(McuLibTest, LockHeldByAnotherProcessEndsTheQuery)
{
    UseSmbus();
    g_board_details.product_type = 15;  // a board whose MCU other processes share
    ASSERT_TRUE(vcmi_is_b750_r6_board());

    // The child reports on ready whether it got the lock, and then waits on release until the
    // parent has made its query.
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    std::string lockPath = root.Path("/run/mcu_lock_flag");
    // A second process is essential: fcntl record locks belong to a process, and one process never
    // conflicts with its own.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int fd = open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
        // Zeroed l_start and l_len with SEEK_SET cover the whole file, whatever its size.
        struct flock fl{};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        char c = fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(release[0], &c, 1);
        // _exit ends the child without running the test program's exit handlers or the fixture's
        // destructors, which would otherwise act on the parent's files. Ending also drops the
        // lock.
        _exit(0);
    }
    char c = 0;
    // This read blocks until the child has answered, so the query below cannot run before the lock
    // is taken.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');

    unsigned int id = 0;
    EXPECT_EQ(vcmi_mcu_get_board_id(0, &id), VCMI_ERR_INTERNAL);
    EXPECT_TRUE(BusLog().empty()) << "no frame goes out without the lock";

    (void)!write(release[1], "x", 1);
    int status = 0;
    // The lock goes when the child ends, so the second query has to wait for that.
    waitpid(child, &status, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) {
        close(fd);
    }
    ASSERT_EQ(vcmi_mcu_get_board_id(0, &id), VCMI_OK) << "the lock is free again";
    EXPECT_EQ(id, 177u);
    EXPECT_TRUE(root.Exists("/run/mcu_lock_flag"));
}

TEST_F(McuLibTest, HeldLockSpansFrames)
{
    g_board_details.product_type = 15;
    int fd = -1;
    ASSERT_EQ(vcmi_mcu_hold_lock(&fd, 50), VCMI_OK);
    ASSERT_GE(fd, 0);
    int inner = -1;
    EXPECT_EQ(vcmi_mcu_set_lock(&inner, 50), VCMI_OK);
    EXPECT_EQ(inner, -1) << "frames inside a held lock take none of their own";
    // Ending a hold takes two steps: this call hands back the descriptor, and
    // vcmi_mcu_release_held_lock then takes it. After both, a frame gets a descriptor of its own,
    // which goes to vcmi_mcu_set_unlock.
    ASSERT_EQ(vcmi_mcu_release_and_get_lock(&fd), VCMI_OK);
    ASSERT_GE(fd, 0);
    vcmi_mcu_release_held_lock(fd);
    EXPECT_EQ(vcmi_mcu_set_lock(&inner, 50), VCMI_OK);
    EXPECT_GE(inner, 0) << "released: a frame locks again";
    vcmi_mcu_set_unlock(inner);
}

TEST_F(McuLibTest, SmbusBusIndexAndMissingBus)
{
    EXPECT_EQ(vcmi_smbus_init(12), VCMI_ERR_INTERNAL);
    EXPECT_EQ(vcmi_smbus_init(-1), VCMI_ERR_INTERNAL);
    unsigned char data[4] = {0};
    // The fixture creates nodes for buses 0, 6, 8 and 9 only. Bus 3 therefore fails at opening,
    // while bus 9 opens and fails at the address.
    EXPECT_EQ(vcmi_smbus_write_block(3, 0x64, 0x20, 4, data), VCMI_ERR_OPEN_FILE) << "no /dev/i2c-3";
    EXPECT_EQ(vcmi_smbus_write_block(9, 0x65, 0x20, 4, data), VCMI_ERR_INTERNAL) << "nobody at 0x65";
}

// ---- version text -------------------------------------------------------------------------

TEST(McuVersionText, DottedDecimal)
{
    struct Case {
        std::vector<unsigned char> bytes;
        int count;
        int bufLen;
        int result;
        const char *text;
    };
    // A count of 0 still prints the first byte. "3.2.10" takes 7 bytes with its NUL, yet 7 is
    // refused and 8 accepted: the call needs one byte to spare. A length of 1 is turned down with
    // a different code.
    const Case cases[] = {
        {{3, 2, 10}, 3, 32, VCMI_OK, "3.2.10"},
        {{7}, 1, 32, VCMI_OK, "7"},
        {{7, 9}, 0, 32, VCMI_OK, "7"},
        {{3, 2, 10}, 3, 8, VCMI_OK, "3.2.10"},
        {{3, 2, 10}, 3, 7, VCMI_ERR_SECURE_FUNC, ""},
        {{3, 2, 10}, 3, 4, VCMI_ERR_SECURE_FUNC, ""},
        {{3, 2, 10}, 3, 1, VCMI_ERR_INTERNAL, ""},
    };
    for (const Case &c : cases) {
        char buf[32];
        // With every byte set to 'x', a text that lacks its NUL cannot pass the comparison.
        std::memset(buf, 'x', sizeof(buf));
        struct vcmi_mcu_version v{c.count, c.bytes.data()};
        EXPECT_EQ(vcmi_mcu_version_parse(buf, c.bufLen, &v), c.result) << c.count << "/" << c.bufLen;
        if (c.result == VCMI_OK) {
            EXPECT_STREQ(buf, c.text);
        }
    }
}

}  // namespace
