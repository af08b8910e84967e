// Chip resets and the IPMI requests of the out-band reset: the permission
// ladder, the requests on the wire of the simulated BMC, bounded retries,
// and the link-disable bit of pre-reset and rescan.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "npu_machine.h"

namespace {

using card_test::CardDescription;
using card_test::NpuMachineTest;
using testsupport::ScopedEnv;

// Drives the reset, pre-reset and rescan calls against a simulated driver and BMC. Results are
// judged by the return code and by three records under the test's root: the log files, the driver
// calls and the request lines in /sim/ipmi. StartCard comes first in every test, since it stores
// the description that WriteBmc and Redescribe reuse when a test changes the machine under the
// running library. Tests also write the globals g_board_details and g_vcmiEnv directly to pose as
// another chip, board or environment.
class ResetTest : public NpuMachineTest {
protected:
    // Starts the library on the card first and adds the BMC section afterwards. It can be called
    // again within a test, because the stored description and BMC keys are replaced as a whole.
    void StartCard(CardDescription d = card_test::Finch(), const std::string &bmc = "")
    {
        desc = d;
        bmcKeys = bmc;
        // Appended, so that keys the caller already gave for chip 0 stay in force.
        desc.chip0Keys += "boot_status = 0\n";
        Start(desc);
        WriteBmc();
        // One of the node paths that the IPMI code tries; without a node each request would end at
        // opening the device.
        root.WriteFile("/dev/ipmi0", "");
    }

    // Writes the whole machine again, card and BMC together. With empty keys it does nothing, so
    // clearing bmcKeys does not take an earlier BMC section away.
    void WriteBmc()
    {
        if (!bmcKeys.empty()) {
            UseMachine(card_test::CardMachine(desc) + "\n[bmc]\n" + bmcKeys);
        }
    }

    std::vector<std::string> Requests() const
    {
        // The file appears with the first request, so a missing file means that nothing was sent.
        return root.Exists("/sim/ipmi") ? root.ReadLines("/sim/ipmi") : std::vector<std::string>{};
    }

    // Matches by the function name alone, whatever the device and the result were.
    bool DriverResetCalled() const { return Called("vsmi_hot_reset_soc_v2"); }

    CardDescription desc;
    std::string bmcKeys;
    // The path comes from the inherited root, which exists before the members of this class are
    // set up.
    ScopedEnv ipmiLog{"ZENTRA_SIM_IPMI_LOG", root.Path("/sim/ipmi")};
    ScopedEnv sleepScale{"ZENTRA_SLEEP_SCALE", std::string("0")};
};

struct LadderCase {
    const char *name;
    // The three flags stand for not being root, running in a virtual machine and running in a
    // container, in that order.
    VcmiEnvCache env;
    // Extra machine keys for what the driver itself reports, which can differ from the flags in
    // env.
    const char *machineKeys;
    int chipKind;
    // Channel 0 is the out-band reset through the BMC, channel 1 the in-band reset through the
    // driver.
    int card, device, channel;
    int code;
    const char *level;
    const char *line;
};

// Rows differ from a passing one in few values, so each shows one rule. A container with channel 0
// is refused, for example, while the same container with channel 1 resets a Finch; an Egret or a
// Crane is refused there once the machine also has container_flag = 1.
const LadderCase kLadder[] = {
    {"a user", {1, 0, 0}, "", VCMI_CHIP_FINCH, 0, 0, 1, VCMI_ERR_NO_PERMISSION, "LOG_OP",
     "Operation not permitted, only root user can call this api."},
    {"out-band in a container", {0, 0, 1}, "", VCMI_CHIP_FINCH, 0, 0, 0, VCMI_ERR_NO_PERMISSION, "LOG_OP",
     "Operation not permitted, only inband mode is supported on virtual machine or container."},
    {"out-band in a vm", {0, 1, 0}, "host_flag = 0\n", VCMI_CHIP_FINCH, 0, 0, 0, VCMI_ERR_NO_PERMISSION, "LOG_OP",
     "Operation not permitted, only inband mode is supported on virtual machine or container."},
    {"wren in a container", {0, 0, 1}, "", VCMI_CHIP_WREN, 0, 0, 1, VCMI_ERR_NO_PERMISSION, "LOG_OP",
     "Operation not permitted, this device can't call this api on virtual machine or container."},
    {"egret in a container the driver reports (flag 3)", {0, 0, 1}, "container_flag = 1\n", VCMI_CHIP_EGRET, 0, 0, 1,
     VCMI_ERR_NO_PERMISSION, "LOG_OP", "Operation not permitted, only privileged containers are supported."},
    {"crane in a container of a vm (flag 6)", {0, 0, 1}, "container_flag = 1\nhost_flag = 0\n", VCMI_CHIP_CRANE, 0, 0,
     1, VCMI_ERR_NO_PERMISSION, "LOG_OP", "Operation not permitted, only privileged containers are supported."},
    {"card 255 out-band", {0, 0, 0}, "", VCMI_CHIP_FINCH, 255, 0, 0, VCMI_ERR_INVALID_PARA, "LOG_ERR",
     "This card_id is not supported in this scenario."},
    {"device 1 of a pair card", {0, 0, 0}, "", VCMI_CHIP_FINCH, 0, 1, 1, VCMI_ERR_NOT_SUPPORT, "LOG_OP",
     "device_id 1 is not support."},
    {"channel 2", {0, 0, 0}, "", VCMI_CHIP_FINCH, 0, 0, 2, VCMI_ERR_NOT_SUPPORT, "LOG_ERR", "channel_type 2 is error."},
    {"in-band on a physical machine", {0, 0, 0}, "", VCMI_CHIP_FINCH, 0, 0, 1, VCMI_OK, "LOG_OP",
     "reset success. card_id=0, device_id=0, channel_type=1"},
    {"in-band in a privileged container", {0, 0, 1}, "", VCMI_CHIP_FINCH, 0, 0, 1, VCMI_OK, "LOG_OP",
     "Resetting npu successfully by inband. card_id=0, device_id=0."},
    {"in-band in a vm", {0, 1, 0}, "host_flag = 0\n", VCMI_CHIP_HERON, 0, 0, 1, VCMI_OK, "LOG_OP",
     "reset success. card_id=0, device_id=0, channel_type=1"},
};

TEST_F(ResetTest, PermissionLadder)
{
    StartCard();
    // A copy of the table right after the start. The rows change the global table, and restoring
    // it is cheaper than a new start.
    const vcmi_board_details started = g_board_details;
    for (const LadderCase &c : kLadder) {
        SCOPED_TRACE(c.name);
        desc.machineKeys = c.machineKeys;
        Redescribe(desc);
        // The restore has to come before the chip kind is set, or it would overwrite it.
        g_board_details = started;
        g_board_details.chip_kind = c.chipKind;
        g_vcmiEnv = c.env;
        // Calls, requests and logs are cleared for each row, so that the checks below see this
        // row's traces and not those of an earlier one.
        root.Remove("/sim/calls");
        root.Remove("/sim/ipmi");
        root.Remove("/var/log");
        EXPECT_EQ(vcmi_set_device_reset(c.card, c.device, c.channel), c.code);
        EXPECT_TRUE(AnyLineHas(c.level, c.line)) << LogText(c.level);
        EXPECT_EQ(DriverResetCalled(), c.code == VCMI_OK);
        // Holds for the passing rows too, because they are all in-band; the out-band rows are
        // refused before a request is sent.
        EXPECT_TRUE(Requests().empty());
    }
    // The cache is global and outlives this test, so it goes back to root on a physical machine.
    g_vcmiEnv = VcmiEnvCache{0, 0, 0};
}

TEST_F(ResetTest, CraneResetsEveryChipFromCard255)
{
    StartCard();
    g_board_details.chip_kind = VCMI_CHIP_CRANE;
    EXPECT_EQ(vcmi_set_device_reset(255, 0, 1), VCMI_OK);
    // 4294967295 is device id -1 as an unsigned 32-bit number and addresses all chips. The list is
    // compared as a whole, so a single driver call must do it, not one per chip.
    EXPECT_EQ(Calls(), std::vector<std::string>{"vsmi_hot_reset_soc_v2 4294967295 0 => 0"});
    EXPECT_TRUE(AnyLineHas("LOG_OP", "Reset all device. device_id is -1."));
    g_board_details.chip_kind = VCMI_CHIP_FINCH;
    EXPECT_EQ(vcmi_set_device_reset(255, 0, 1), VCMI_ERR_INVALID_PARA) << "the device type of card 255";
}

TEST_F(ResetTest, EgretChipWithAnInterconnectResetsAll)
{
    CardDescription d = card_test::Egret();
    // The link and the boot status are given for the card; StartCard adds the boot status of chip
    // 0 on top.
    d.cardKeys = "qccs_up = 0 1\nboot_status = 0\n";
    StartCard(d);
    // The kind comes from the start here and is not set by hand, so the reset below runs on what
    // was detected.
    ASSERT_EQ(g_board_details.chip_kind, VCMI_CHIP_EGRET);
    EXPECT_EQ(vcmi_set_npu_device_reset_inband(0, 0), VCMI_OK);
    // Device 0 was asked for, but the driver gets the id for all chips, since chips joined by the
    // link are reset together.
    EXPECT_TRUE(Called("vsmi_hot_reset_soc_v2 4294967295 0"));
}

TEST_F(ResetTest, RequestsOnTheWire)
{
    // The BMC keys count registers in decimal: 258 is the 0x102 read below.
    StartCard(card_test::Finch(), "reset_state = 0\ncpld.258 = 0x5a\n");
    ASSERT_EQ(vcmi_ipmi_reset_npu(3, 1), VCMI_OK);
    // Starts at a value other than the expected 0, so the check also proves that the call wrote
    // it.
    unsigned char state = 9;
    ASSERT_EQ(vcmi_ipmi_get_npu_reset_state(3, 1, &state), VCMI_OK);
    EXPECT_EQ(state, 0);
    unsigned char cpld = 0;
    ASSERT_EQ(vcmi_ipmi_get_cpld_value(0x102, &cpld), VCMI_OK);
    EXPECT_EQ(cpld, 0x5a);
    auto requests = Requests();
    // Has to hold before the lines are indexed.
    ASSERT_EQ(requests.size(), 3u);
    // Head and payload are searched separately, because the message id between them is not fixed
    // by the test. Reset and state query share the command 0x93 and differ in the fourth payload
    // byte, 53 against 54; the register read uses 0x92.
    EXPECT_NE(requests[0].find("netfn 0x30 cmd 0x93 settime msgid "), std::string::npos);
    EXPECT_NE(requests[0].find(": a0 b2 00 53 00 00 00 00 03 02 01"), std::string::npos) << requests[0];
    EXPECT_NE(requests[1].find("netfn 0x30 cmd 0x93 send msgid "), std::string::npos);
    EXPECT_NE(requests[1].find(": a0 b2 00 54 00 00 00 00 03 02 01"), std::string::npos) << requests[1];
    EXPECT_NE(requests[2].find("netfn 0x30 cmd 0x92 send msgid "), std::string::npos);
    EXPECT_NE(requests[2].find(": a0 b2 00 22 01 01 00 00 02 01 01 00"), std::string::npos) << requests[2];
}

struct NodeCase {
    const char *name;
    const char *nodes;      // created, blank separated; a trailing '!' makes it unreadable
    int code;
};

// The search goes on past a path that does not exist but stops at one that exists and can not be
// opened: with /dev/ipmi/0 locked, the usable /dev/ipmi0 is not tried.
const NodeCase kNodes[] = {
    {"only the third path", "/dev/ipmi0", VCMI_OK},
    {"the first path", "/dev/ipmi/0 /dev/ipmi0", VCMI_OK},
    {"the first path unreadable", "/dev/ipmi/0! /dev/ipmi0", VCMI_ERR_NO_PERMISSION},
    {"the fourth path", "/dev/ipmidev/0", VCMI_OK},
    {"none", "", VCMI_ERR_OPEN_FILE},
};

TEST_F(ResetTest, DeviceNodeOrder)
{
    StartCard();
    for (const NodeCase &c : kNodes) {
        SCOPED_TRACE(c.name);
        // Takes away the node that StartCard made, so that just the nodes of the case exist.
        root.Remove("/dev");
        std::string nodes(c.nodes);
        size_t start = 0;
        // Cuts the list at its blanks. For "/dev/ipmi/0! /dev/ipmi0" the first blank is at 12, so
        // the first node is "/dev/ipmi/0!" and the next search starts at 13. An empty list skips
        // the loop and leaves no node at all.
        while (start < nodes.size()) {
            size_t end = nodes.find(' ', start);
            std::string node = nodes.substr(start, end == std::string::npos ? std::string::npos : end - start);
            start = end == std::string::npos ? nodes.size() : end + 1;
            // Needs a node that is not empty, which holds as long as the names in the table are
            // parted by single blanks.
            bool locked = node.back() == '!';
            if (locked) {
                node.pop_back();
            }
            root.WriteFile(node, "", locked ? 0 : 0600);
        }
        int fd = -1;
        EXPECT_EQ(vcmi_open_ipmi(&fd), c.code);
        if (fd >= 0) {
            close(fd);
        }
        // The reset hands on the error of the open call, so a caller can tell a locked node from a
        // missing one.
        EXPECT_EQ(vcmi_ipmi_reset_npu(0, 0), c.code);
    }
}

TEST_F(ResetTest, AnswerFaults)
{
    StartCard(card_test::Finch(), "completion = 0xc1\n");
    EXPECT_EQ(vcmi_ipmi_reset_npu(0, 0), VCMI_ERR_KEY_NOT_FOUND);
    EXPECT_TRUE(LastLineHas("LOG_ERR", "wrong complete code[0xc1]."));

    // An answer without its state byte is no "reset done".
    bmcKeys = "answer_length = 4\n";
    WriteBmc();
    unsigned char state = 7;
    EXPECT_EQ(vcmi_ipmi_get_npu_reset_state(0, 0, &state), VCMI_ERR_KEY_NOT_FOUND);
    // The output keeps its old value on a short answer; a 0 here would read as a finished reset.
    EXPECT_EQ(state, 7);

    // The exchange now breaks at its three stages in turn, the address, the sending and the
    // receiving. New keys take effect with WriteBmc, and each assignment drops the fault set
    // before.
    bmcKeys = "fail = address\n";
    WriteBmc();
    EXPECT_EQ(vcmi_ipmi_reset_npu(0, 0), VCMI_ERR_DRIVER_17);
    bmcKeys = "fail = send\n";
    WriteBmc();
    EXPECT_EQ(vcmi_ipmi_reset_npu(0, 0), VCMI_ERR_DRIVER_27);
    EXPECT_TRUE(LastLineHas("LOG_ERR", "reset slot 0 chip 0 failed. ret is -8010"));
    bmcKeys = "fail = receive\n";
    WriteBmc();
    EXPECT_EQ(vcmi_ipmi_reset_npu(0, 0), VCMI_ERR_KEY_NOT_FOUND);
}

TEST_F(ResetTest, OutbandResetGivesUpAfterFiveAttempts)
{
    // The BMC answers every state query with 1, which counts as not reset yet.
    StartCard(card_test::Finch(), "reset_state = 1\n");
    EXPECT_EQ(vcmi_set_device_reset(0, 0, 0), VCMI_ERR_INTERNAL);
    EXPECT_EQ(Requests().size(), 10u) << "a reset and a state query per attempt";
    std::string info = LogText("LOG_INFO");
    size_t retries = 0;
    // Searching again from one past the last hit finds the next line and ends when there is none.
    for (size_t at = info.find("ipmi reset retry."); at != std::string::npos; at = info.find("ipmi reset retry.", at + 1)) {
        ++retries;
    }
    // As many as the attempts, so the line is also written after the last one, when no further
    // attempt follows.
    EXPECT_EQ(retries, 5u);
    // Both return codes are 0: the requests themselves worked, and the reset failed because the
    // state stayed at 1.
    EXPECT_TRUE(AnyLineHas("LOG_ERR", "ipmi reset failed. card_id=0, device_id=0, set_ret=0, get_ret=0, reset_state=1"));
    EXPECT_TRUE(LastLineHas("LOG_OP", "reset failed. card_id=0, device_id=0, channel_type=0, err=-8005"));
}

TEST_F(ResetTest, OutbandResetConfirmedOnTheThirdAttempt)
{
    // The states are handed out one per query, so the third one reports 0. Three attempts with two
    // requests each make six.
    StartCard(card_test::Finch(), "reset_state = 1 1 0\n");
    EXPECT_EQ(vcmi_set_device_reset(0, 0, 0), VCMI_OK);
    EXPECT_EQ(Requests().size(), 6u);
    EXPECT_TRUE(AnyLineHas("LOG_INFO", "call vcmi_reset_device OK.card=0 chip=0."));
}

TEST_F(ResetTest, OutbandChipNumbers)
{
    StartCard();
    struct Row {
        int boardId;
        int slot;
        int device;
        int chip;
    };
    // On board 200 the chip number runs against the slot: slot 0 gives 3 and slot 3 gives 0. The
    // rows for boards 1 and 5 fit 3 - slot as well (3 - 1 = 2, 3 - 2 = 1). Boards 3 and 2 do not:
    // slot 7 gives 0 and slot 3 gives 1.
    const Row rows[] = {{200, 0, 1, 3}, {200, 3, 1, 0}, {1, 1, 0, 2}, {5, 2, 1, 1}, {3, 7, 1, 0}, {2, 3, 1, 1}};
    for (const Row &r : rows) {
        // Labels a failure with both numbers in one, for example 20003 for board 200 and slot 3.
        SCOPED_TRACE(r.boardId * 100 + r.slot);
        g_board_details.board_id = r.boardId;
        g_board_details.cards[0].devices[r.device].chip_slot = r.slot;
        int chip = -1;
        EXPECT_EQ(vcmi_get_npu_device_outband_id(0, r.device, &chip), VCMI_OK);
        EXPECT_EQ(chip, r.chip);
    }
    // The board id is still 2 from the last row; a slot of 16 is refused there instead of being
    // turned into a chip number.
    g_board_details.cards[0].devices[1].chip_slot = 16;
    int chip = -1;
    EXPECT_EQ(vcmi_get_npu_device_outband_id(0, 1, &chip), VCMI_ERR_INTERNAL);
}

// Pre-reset sets and rescan clears only the link-disable bit of the parent
// port's link control.
TEST_F(ResetTest, PreResetAndRescanChangeOnlyTheLinkDisableBit)
{
    StartCard();
    std::string port = g_board_details.cards[0].devices[0].parent_port;
    unsigned int bus = 0, dev = 0, fn = 0;
    // The port comes from the table that the start built. It is taken apart because the simulated
    // config file has another layout, with the bus as the folder and device and function as the
    // file name.
    ASSERT_EQ(std::sscanf(port.c_str(), "0000:%x:%x.%x", &bus, &dev, &fn), 3) << port;
    char node[64];
    std::snprintf(node, sizeof(node), "/proc/bus/pci/0000:%02x/%02x.%x", bus, dev, fn);
    std::string space(256, '\0');
    // Other bits are set beforehand so that a careless write would show. Link disable is bit 4,
    // value 0x10: setting it turns 0x43 into 0x53, and clearing it must bring back exactly 0x43.
    space[0x50] = 0x43;
    root.WriteFile(node, space);
    ASSERT_EQ(vcmi_set_device_pre_reset(0, 0), VCMI_OK);
    EXPECT_EQ(static_cast<unsigned char>(root.ReadFile(node)[0x50]), 0x53);
    EXPECT_TRUE(LastLineHas("LOG_OP", "set pre reset success. card_id=0, device_id=0"));
    EXPECT_TRUE(Called("vsmi_pre_reset_soc_v2 0 0"));
    // Works on the file as pre-reset left it; run first, it would find the bit already clear and
    // prove nothing.
    ASSERT_EQ(vcmi_set_device_rescan(0, 0), VCMI_OK);
    EXPECT_EQ(static_cast<unsigned char>(root.ReadFile(node)[0x50]), 0x43);
    EXPECT_TRUE(Called("vsmi_rescan_soc 0"));
    EXPECT_EQ(vcmi_set_device_rescan(0, 1), VCMI_ERR_NOT_SUPPORT) << "device 1 of a pair card";

    // A card with vNPUs is not reset.
    desc.chip0Keys += "device_info.52.1 = 1\n";
    // The running library meets the changed machine without a new start, so the refusal comes from
    // a check made at the time of the call.
    Redescribe(desc);
    EXPECT_EQ(vcmi_set_device_pre_reset(0, 0), VCMI_ERR_NO_PERMISSION);
    EXPECT_TRUE(LastLineHas("LOG_OP", "card_id 0 is in vnpu mode can not reset."));
    g_board_details.board_type = VCMI_INIT_MODE_SERVER;
    EXPECT_EQ(vcmi_set_npu_device_pre_reset(0, 0), VCMI_ERR_NOT_SUPPORT);
}

TEST_F(ResetTest, BootStatus)
{
    StartCard();
    unsigned int status = 9;
    // Reads the boot_status = 0 that StartCard put into the description; the 9 above shows that
    // the value was really written.
    EXPECT_EQ(vcmi_get_device_boot_status(0, 0, &status), VCMI_OK);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(vcmi_get_device_boot_status(0, 0, nullptr), VCMI_ERR_INVALID_PARA);
    EXPECT_EQ(vcmi_get_device_boot_status(0, 2, &status), VCMI_ERR_NOT_SUPPORT);
}

// The older names: the reset without a channel is the out-band one, which a
// container may not ask for; the older in-band reset keeps a pair card's
// second chip out.
TEST_F(ResetTest, OlderResetEntryPoints)
{
    StartCard();
    g_vcmiEnv = VcmiEnvCache{0, 0, 1};
    // Drops the lines of the start, so the message looked for below stems from the refused call.
    root.Remove("/var/log");
    EXPECT_EQ(vcmi_set_device_reset_v1(0, 0), VCMI_ERR_NO_PERMISSION);
    EXPECT_TRUE(AnyLineHas("LOG_OP",
                           "Operation not permitted, only inband mode is supported on virtual machine or container."));
    EXPECT_EQ(vcmi_reset_device_inband(0, 0), VCMI_ERR_NO_PERMISSION) << "root on a physical machine only";
    g_vcmiEnv = VcmiEnvCache{0, 0, 0};
    // Covers both refused calls above, since the record of driver calls was not cleared between
    // them.
    EXPECT_FALSE(DriverResetCalled());

    // The refusal of device 1 below depends on this, so the test stops here if the card is taken
    // for another kind.
    ASSERT_EQ(vcmi_is_pair_card(), 1);
    EXPECT_EQ(vcmi_reset_device_inband(0, 1), VCMI_ERR_NOT_SUPPORT);
    EXPECT_FALSE(DriverResetCalled()) << "device 1 of a pair card is never reset";
    EXPECT_EQ(vcmi_reset_device_inband(0, 0), VCMI_OK);
    EXPECT_TRUE(Called("vsmi_hot_reset_soc_v2 0 0"));
    EXPECT_TRUE(LastLineHas("LOG_OP", "reset device inband success. card_id=0, device_id=0"));

    // The first card's reset is already on record in this test, so the last check also relies on
    // the new start beginning with an empty list of calls.
    StartCard(card_test::Egret());
    EXPECT_EQ(vcmi_reset_device_inband(0, 0), VCMI_ERR_NOT_SUPPORT);
    EXPECT_FALSE(DriverResetCalled());
}

// Both cards of the pair family carry a second chip that is reset only with
// the first: neither the reset nor the older in-band reset reaches the
// driver for it.
TEST_F(ResetTest, PairFamilyKeepsDeviceOneOut)
{
    struct PairCase {
        const char *name;
        CardDescription card;
    };
    const PairCase cases[] = {{"Pair", card_test::Finch()}, {"PairB", card_test::FinchPairB()}};
    for (const PairCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new start for each card; the check for no driver reset would otherwise see the reset
        // that ends the previous case.
        StartCard(c.card);
        ASSERT_EQ(vcmi_is_pair_card_family(), 1);
        EXPECT_EQ(vcmi_reset_device_inband(0, 1), VCMI_ERR_NOT_SUPPORT);
        EXPECT_EQ(vcmi_set_device_reset(0, 1, 1), VCMI_ERR_NOT_SUPPORT);
        EXPECT_TRUE(AnyLineHas("LOG_OP", "device_id 1 is not support.")) << LogText("LOG_OP");
        // Has to come before device 0 is reset, because the record can not tell the refused calls
        // from that one by name.
        EXPECT_FALSE(DriverResetCalled());
        EXPECT_EQ(vcmi_set_device_reset(0, 0, 1), VCMI_OK) << "the first chip is reset as usual";
        EXPECT_TRUE(DriverResetCalled());
    }
}

TEST_F(ResetTest, OlderAliasesReachTheirTargets)
{
    StartCard();
    int cards[4] = {};
    int count = 0;
    int older[4] = {};
    int olderCount = 0;
    ASSERT_EQ(vcmi_get_card_list(&count, cards, 4), VCMI_OK);
    ASSERT_EQ(vcmi_get_card_num_list(&olderCount, older, 4), VCMI_OK);
    EXPECT_EQ(olderCount, count);
    EXPECT_EQ(older[0], cards[0]);
    unsigned int now = 0;
    unsigned int olderNow = 0;
    // Compares return codes, whatever they are on this machine; the two times are not compared, as
    // the clock may move between the calls.
    EXPECT_EQ(vcmi_get_device_system_time_v1(0, 0, &olderNow), vcmi_get_device_system_time(0, 0, &now));
    EXPECT_EQ(vcmi_get_device_system_time_v1(0, 0, nullptr), VCMI_ERR_INVALID_PARA);
    vsmi_die_id die{};
    // The two older names differ in the die they ask for: ndie stands for type 0 of the newer
    // call, die for type 1.
    EXPECT_EQ(vcmi_get_device_ndie(0, 0, &die), vcmi_get_device_die_v2(0, 0, 0, &die));
    EXPECT_EQ(vcmi_get_device_die(0, 0, &die), vcmi_get_device_die_v2(0, 0, 1, &die));
    // A null buffer is refused even though a length of 4 comes with it.
    EXPECT_EQ(vcmi_set_customized_info_api(0, nullptr, 4), VCMI_ERR_INVALID_PARA);
}

}  // namespace
