// The device helpers in-process over a started card library: the boot wait,
// the actions that run outside programs (network tool, log-configuration
// script) and write the robind file, and the support checks. Outside
// programs are fakes in a temporary host tree that record their calls.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "npu_chip_info.h"
#include "npu_common.h"
#include "npu_device_metrics.h"
#include "npu_errcode.h"
#include "npuctl_fixture.h"
#include "testsupport/sysroot.h"
#include "vcmi.h"

// Drives the device helpers against a simulated machine described by a text file in a temporary
// host tree, which environment variables point the library at. The fixture builds the tree, starts
// the library and settles the board and chip classes; a test then calls a helper and judges it by
// its return code, the error log and the recorded calls. Library state and the class pair outlive
// a single test, so the fixture resets both. Failures are forced through a scoped variable that
// takes effect on the calls made after it is set.
void VcmiResetStateForTests();

namespace {

// Two cards of two finch chips: logic ids 0 and 1 on card 0, 2 and 3 on
// card 1. Chip 1 never finishes booting.
const char kMachine[] = R"([machine]
platform = ep

[card 0]
slot = 0
board_id = 151
pci_vendor = 0x1e2d
pci_device = 0xd500
boot_status = 16

[card 1]
slot = 1
board_id = 151
pci_vendor = 0x1e2d
pci_device = 0xd500
boot_status = 16

[chip 0]
card = 0
pci_address = 0000:81:00.0

[chip 1]
card = 0
pci_address = 0000:82:00.0
boot_status = 3

[chip 2]
card = 1
pci_address = 0000:c1:00.0

[chip 3]
card = 1
pci_address = 0000:c2:00.0

[mcu 0]
board_id = 177
pcb_id = 2
bom_id = 1

[mcu 1]
board_id = 177
pcb_id = 2
bom_id = 1
)";

// A path inside the temporary tree, not on the real host. The fake's call record sits beside it
// with ".calls" appended, and its answers with ".calls.in".
constexpr char kTool[] = "/usr/bin/qccn_tool";

// The members are built before SetUp and destroyed after TearDown, so the environment already
// points into the tree when the library starts and still does when its state is reset.
class MetricsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // State left by an earlier test would describe a tree that is gone, so it is dropped
        // before anything is set up.
        VcmiResetStateForTests();
        // Together with the cgroup line this describes a plain host with a root account. The
        // container test changes that by adding one marker file.
        root.WriteFile("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n");
        root.WriteFile("/proc/self/cgroup", "0::/init.scope\n");
        npuctl_test::DescribeHost(root, kMachine);
        // A failed assertion here keeps the test body from running, so the bodies can rely on a
        // started library and finch chips.
        ASSERT_EQ(vcmi_init(), 0);
        ASSERT_EQ(npu_get_board_type_by_board_id(), 0);
        ASSERT_EQ(npu_get_chip_type_class(), NPU_CHIP_FINCH);
    }

    void TearDown() override
    {
        VcmiResetStateForTests();
        // The classes are set back separately because several tests override them and would
        // otherwise hand their last choice to the next test.
        npu_set_classes_for_tests(NPU_BOARD_UNKNOWN, NPU_CHIP_UNKNOWN);
    }

    // An absent log reads as empty, so a test can expect "" to prove nothing was logged. The text
    // covers the whole test so far, and a search may also match a line from an earlier call.
    std::string ErrLog() const
    {
        const std::string path = "/var/log/cardtools_LOG_ERR.log";
        return root.Exists(path) ? root.ReadFile(path) : std::string();
    }

    // A network tool that fails the runs whose number (1, 2, ...) is listed.
    void ToolFailingRuns(const std::string &runs) const
    {
        // The run number is the count of lines in the call record, which already includes the
        // current run. Standard input is noted in a second file, with "-" when there is no line to
        // read. With "1 2 4", run 3 matches nothing and exits 0; an empty list makes every run
        // succeed.
        root.FakeScript(kTool, "n=$(wc -l < \"$CALLS\")\nread answer || answer=-\necho \"$answer\" >> \"$CALLS.in\"\n"
                               "for f in " + runs + "; do [ \"$n\" = \"$f\" ] && exit 1; done\nexit 0\n");
    }

    // Must stay the first member: the initialisers below call root.Path(), and members are built
    // in declaration order.
    testsupport::Sysroot root;
    testsupport::ScopedEnv machine{"ZENTRA_SIM_MACHINE", root.Path("/sim/test.machine")};
    // No value means no forced failure, whatever the calling shell had set.
    testsupport::ScopedEnv force{"ZENTRA_SIM_FORCE", std::nullopt};
    testsupport::ScopedEnv callLog{"ZENTRA_SIM_CALL_LOG", root.Path("/sim/calls")};
    testsupport::ScopedEnv uid{"ZENTRA_SIM_UID", std::string("0")};
    // Scales the waits to nothing, so the fifty-query boot wait costs no real time.
    testsupport::ScopedEnv sleep{"ZENTRA_SLEEP_SCALE", std::string("0")};
};

// Counts the lines that begin with the function name and a space. The space keeps a longer name
// with the same beginning from being counted, and rfind from position 0 tests the start of the
// line alone.
size_t CallsOf(const std::vector<std::string> &lines, const std::string &function)
{
    size_t n = 0;
    for (const std::string &l : lines) {
        n += l.rfind(function + " ", 0) == 0 ? 1 : 0;
    }
    return n;
}

TEST_F(MetricsTest, BootWaitEndsAtBootedOrAfterFiftyQueries)
{
    EXPECT_EQ(get_chip_boot_status(0, 0), NPU_OK);
    EXPECT_EQ(CallsOf(root.ReadLines("/sim/calls"), "vsmi_get_device_boot_status"), 1u);
    root.Remove("/sim/calls");

    // Chip 1 answers 3 where the booted chips answer 16, so the wait runs to its limit.
    EXPECT_EQ(get_chip_boot_status(0, 1), NPU_ERR_INTERNAL);
    EXPECT_EQ(CallsOf(root.ReadLines("/sim/calls"), "vsmi_get_device_boot_status"), 50u);
    EXPECT_NE(ErrLog().find("device1 reboot time out, boot status is 3"), std::string::npos);

    // A failing query counts as not booted yet; the MCU has no boot status.
    root.Remove("/sim/calls");
    testsupport::ScopedEnv failing("ZENTRA_SIM_FORCE", std::string("vsmi_get_device_boot_status=5"));
    // This chip is described as booted, so the forced error is the sole cause of the failure. The
    // full fifty queries show that an error does not cut the wait short.
    EXPECT_EQ(get_chip_boot_status(1, 0), NPU_ERR_INTERNAL);
    EXPECT_EQ(CallsOf(root.ReadLines("/sim/calls"), "vsmi_get_device_boot_status"), 50u);
    // A card here has chips 0 and 1, so device 2 is its MCU. It is refused as unsupported even
    // though the forced failure is still active.
    EXPECT_EQ(get_chip_boot_status(1, 2), NPU_ERR_NOT_SUPPORT);
}

TEST_F(MetricsTest, CloseNetworkTakesEveryLinkOfTheCardDown)
{
    ToolFailingRuns("");
    // The tool is given machine-wide logic ids, not positions on the card: card 1 becomes devices
    // 2 and 3.
    EXPECT_EQ(npu_close_nic_network(1), NPU_OK);
    EXPECT_EQ(root.Calls(kTool), (std::vector<std::string>{"-i 2 -link -s down", "-i 3 -link -s down"}));
    // The tool's confirmation question is answered.
    EXPECT_EQ(root.ReadLines(std::string(kTool) + ".calls.in"), (std::vector<std::string>{"y", "y"}));
}

TEST_F(MetricsTest, CloseNetworkStopsAtTheFirstFailure)
{
    ToolFailingRuns("1");
    EXPECT_EQ(npu_close_nic_network(0), NPU_ERR_INTERNAL);
    // One run means the failed link was not retried and the card's second chip was left alone.
    EXPECT_EQ(root.Calls(kTool).size(), 1u);
    EXPECT_NE(ErrLog().find("failed to shutdown device 0.1."), std::string::npos);
}

TEST_F(MetricsTest, NetworkActionsNeedTheTool)
{
    // No fake was placed in this tree, so the tool's path does not exist.
    EXPECT_EQ(npu_close_nic_network(0), NPU_ERR_INTERNAL);
    EXPECT_EQ(npu_recover_nic_network(0), NPU_ERR_INTERNAL);
    EXPECT_NE(ErrLog().find("Failed to disable NIC, qccn_tool maybe not exit!"), std::string::npos);
}

// The card has three retries in all, shared by its chips.
TEST_F(MetricsTest, RecoverNetworkSharesThreeRetriesAcrossTheCard)
{
    // With "1 2 4", chip 0 fails twice and passes on run 3, then chip 1 fails once and passes on
    // run 5, using all three retries. Adding 5 to the list leaves no retry for chip 1. With "1 2 3
    // 4", chip 0 uses up the first try and all retries, so chip 1 is not reached and the count is
    // 4.
    struct Case {
        const char *failingRuns;
        int result;
        size_t runs;
    } cases[] = {
        {"", NPU_OK, 2},
        {"1 2 4", NPU_OK, 5},      // chip 0 twice, chip 1 once
        {"1 2 4 5", NPU_ERR_INTERNAL, 5},
        {"1 2 3 4", NPU_ERR_INTERNAL, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.failingRuns);
        // The script numbers its runs by this file, so it has to go before each case for the
        // numbering to restart at 1.
        root.Remove(std::string(kTool) + ".calls");
        ToolFailingRuns(c.failingRuns);
        EXPECT_EQ(npu_recover_nic_network(0), c.result);
        std::vector<std::string> calls = root.Calls(kTool);
        EXPECT_EQ(calls.size(), c.runs);
        EXPECT_EQ(calls.front(), "-i 0 -cfg recovery");
    }
}

TEST_F(MetricsTest, LogConfigurationRecoverRunsTheDriverScript)
{
    const std::string script = "/opt/drv/driver/script/kyn_config_recover.sh";
    EXPECT_EQ(npu_kyn_log_cfg_recover(1), NPU_ERR_INTERNAL);  // no install information
    root.WriteFile("/etc/zentra_install.info", "Driver_Install_Path_Param=/opt/drv\n");
    // The script exits with 3, yet the call below still succeeds.
    root.FakeProgram(script, "", 3);
    // The script's own status is not examined.
    EXPECT_EQ(npu_kyn_log_cfg_recover(1), NPU_OK);
    EXPECT_EQ(root.Calls(script), (std::vector<std::string>{"1 1"}));
}

TEST_F(MetricsTest, RobindConfigurationIsOneLine)
{
    EXPECT_EQ(update_robind_conf("npu_num", 4), NPU_ERR_FILE);  // no directory
    // Creates the directory too. The old content is longer than the new line, so leftovers would
    // show if the file were overwritten without being cut.
    root.WriteFile("/home/data/iqz/robind.ini", "old=1\nmore=2\n");
    EXPECT_EQ(update_robind_conf("npu_num", 4), NPU_OK);
    EXPECT_EQ(root.ReadFile("/home/data/iqz/robind.ini"), "npu_num=4");
    struct stat st;
    ASSERT_EQ(stat(root.Path("/home/data/iqz/robind.ini").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // A link in its place is not followed.
    root.WriteFile("/etc/other", "keep");
    root.Remove("/home/data/iqz/robind.ini");
    // The target exists inside the tree, so the refusal comes from the link itself and not from a
    // dangling path.
    ASSERT_EQ(symlink(root.Path("/etc/other").c_str(), root.Path("/home/data/iqz/robind.ini").c_str()), 0);
    EXPECT_EQ(update_robind_conf("npu_num", 5), NPU_ERR_FILE);
    EXPECT_EQ(root.ReadFile("/etc/other"), "keep");
}

TEST_F(MetricsTest, SupportRulesByClass)
{
    npu_cmd_context ctx = {};
    struct Case {
        int board;
        int chip;
        const char *type;
        int clear;
    } cases[] = {
        {NPU_BOARD_CARD, NPU_CHIP_LARK, "errcount-clear", NPU_OK},
        {NPU_BOARD_CARD, NPU_CHIP_LARK, "clear-pcie-err", NPU_ERR_NOT_SUPPORT},
        {NPU_BOARD_CARD, NPU_CHIP_FINCH, "clear-pcie-err", NPU_OK},
        {NPU_BOARD_SOC, NPU_CHIP_FINCH, "clear-pcie-err", NPU_ERR_NOT_SUPPORT},
        {NPU_BOARD_CARD, NPU_CHIP_EGRET, "errcount-clear", NPU_ERR_NOT_SUPPORT},
    };
    for (const Case &c : cases) {
        // Replaces the classes found in SetUp, so one machine serves every combination in the
        // table.
        npu_set_classes_for_tests(c.board, c.chip);
        std::snprintf(ctx.type_name, sizeof(ctx.type_name), "%s", c.type);
        // Captures just this call: a refusal is told to the user on standard output, naming the
        // type from the context, while support is silent.
        testing::internal::CaptureStdout();
        EXPECT_EQ(npu_check_err_count_clear_support(&ctx), c.clear) << c.chip << " " << c.type;
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, c.clear == NPU_OK ? "" : "This device does not support setting " + std::string(c.type) + ".\n");
    }
    // The machine's cards have an MCU.
    struct {
        int chip;
        int result;
    } customized[] = {{NPU_CHIP_FINCH, NPU_OK},           {NPU_CHIP_LARK, NPU_ERR_NOT_SUPPORT},
                      {NPU_CHIP_EGRET, NPU_ERR_NOT_SUPPORT}, {NPU_CHIP_WREN, NPU_ERR_INTERNAL},
                      {NPU_CHIP_CRANE, NPU_ERR_INTERNAL},   {NPU_CHIP_UNKNOWN, NPU_ERR_INTERNAL}};
    // Refusals come in two kinds: lark and egret are known not to support this, while wren, crane
    // and an unknown class end as an internal error.
    for (auto c : customized) {
        npu_set_classes_for_tests(NPU_BOARD_CARD, c.chip);
        EXPECT_EQ(npu_check_customized_info_support(&ctx), c.result) << c.chip;
    }
}

TEST_F(MetricsTest, WorkModeCheckOnlyOffCards)
{
    npu_cmd_context ctx = {};
    EXPECT_EQ(check_vnpu_workmode(&ctx), NPU_OK);  // a card board never asks
}

TEST_F(MetricsTest, SyslogPersistenceIsRefusedInAContainer)
{
    npu_cmd_context ctx = {};
    ctx.set_value = 1;
    // The simulated user is root, so the refusal below is due to this container marker and not to
    // missing privilege.
    root.WriteFile("/.dockerenv", "");
    EXPECT_EQ(set_card_syslog_enable(&ctx), VCMI_ERR_NO_PERMISSION);
    EXPECT_NE(ErrLog().find("Operation not permitted, not in docker can not call this api."), std::string::npos);
}

TEST_F(MetricsTest, LabelNumbers)
{
    // Sized to the limit of 64, so valid indexes run from 0 to 63 and 64 is the first one refused.
    std::vector<npu_card_pn_sn> records(NPU_PN_SN_MAX_CARDS);
    EXPECT_EQ(npu_get_elabel_pn_sn_items_info(NPU_PN_SN_MAX_CARDS, records.data()), NPU_ERR_PARAM);
    EXPECT_EQ(npu_get_elabel_pn_sn_items_info(-1, records.data()), NPU_ERR_PARAM);
    EXPECT_NE(ErrLog().find("card index invalid .64"), std::string::npos);
    // A label that cannot be read shows NA; the view goes on.
    records[1].card_id = 1;
    testsupport::ScopedEnv failing("ZENTRA_SIM_FORCE", std::string("vsmi_passthru_mcu=7"));
    EXPECT_EQ(npu_get_elabel_pn_sn_items_info(1, records.data()), NPU_OK);
    EXPECT_STREQ(records[1].pn, "NA");
    EXPECT_STREQ(records[1].sn, "NA");
}

// Each getter has its own answer for "not supported": the machine answers
// no utilisation, temperature or power at all.
TEST_F(MetricsTest, GettersMapNotSupportedByMetric)
{
    // An arbitrary mark: it still reads 77 after the first call, so that getter reports success
    // without touching the caller's value.
    uint32_t usage = 77;
    EXPECT_EQ(npu_get_ai_cpu_usage(0, 0, &usage), NPU_OK);
    EXPECT_EQ(usage, 77u);
    EXPECT_EQ(npu_get_ai_core_usage(0, 0, &usage), NPU_OK);
    EXPECT_EQ(npu_get_ctrl_cpu_usage(0, 0, &usage), NPU_ERR_NOT_SUPPORT);
    EXPECT_EQ(npu_get_hbm_usage(0, 0, &usage), NPU_ERR_NOT_SUPPORT);
    EXPECT_EQ(npu_get_ddr_bandwidth_usage(0, 0, &usage), NPU_ERR_NOT_SUPPORT);
    EXPECT_EQ(usage, 0xFFFFFFFFu) << "preset to -1";
    int temperature = 5;
    EXPECT_EQ(npu_get_device_temperature(0, 0, &temperature), NPU_OK);
    int power = 0;
    EXPECT_EQ(npu_get_device_power_info(0, 0, &power), NPU_ERR_NOT_SUPPORT) << "finch chips";
    EXPECT_EQ(ErrLog(), "");

    // A driver failure is a failed query, logged with the library call.
    testsupport::ScopedEnv failing("ZENTRA_SIM_FORCE", std::string("vsmi_get_device_utilization_rate=7"));
    EXPECT_EQ(npu_get_ai_cpu_usage(0, 0, &usage), NPU_ERR_QUERY);
    EXPECT_NE(ErrLog().find("vcmi_get_device_utilization_rate failed"), std::string::npos);

    // Egret and crane chips are never asked for DDR usage.
    root.Remove("/sim/calls");
    npu_set_classes_for_tests(NPU_BOARD_CARD, NPU_CHIP_EGRET);
    EXPECT_EQ(npu_get_ddr_usage(0, 0, &usage), NPU_ERR_NOT_SUPPORT);
    EXPECT_EQ(CallsOf(root.ReadLines("/sim/calls"), "vsmi_get_device_utilization_rate"), 0u);
    // The forced driver failure is still in place, so success here means the answer did not depend
    // on that query.
    EXPECT_EQ(npu_get_vector_core_usage(0, 0, &usage), NPU_OK) << "only finch has vector cores";
}

// One device's entry of the card summary: every part is tried, a missing
// one only leaves its field; the result is the power query's.
TEST_F(MetricsTest, CommonInfoOfAChip)
{
    std::string machine = kMachine;
    // The length 16 is that of the text "boot_status = 16" itself. Its first occurrence is in the
    // section of card 0, so the added readings belong to that card.
    machine.replace(machine.find("boot_status = 16"), 16,
                    "boot_status = 16\ntemperature = 47\naicore = 1000 800\nutilization.2 = 33\nutilization.1 = 21");
    machine += "temperature = 39\npower = 298\n";  // the last section: the MCU of card 1
    // The library was started before this rewrite, so the test depends on later queries reading
    // the description again.
    root.WriteFile("/sim/test.machine", machine);
    npu_chip_common_info chip = {};
    // The error does not void the entry: the fields checked next are filled although the call
    // reports the missing power reading.
    EXPECT_EQ(npu_get_chip_common_info(0, 0, &chip), NPU_ERR_NOT_SUPPORT) << "finch chips report no power";
    EXPECT_EQ(chip.temperature, 47u);
    EXPECT_EQ(chip.aicore_usage, 33u);
    EXPECT_EQ(chip.aicore.freq, 1000u);
    EXPECT_EQ(chip.aicore.cur_freq, 800u);
    npu_chip_common_info mcu = {};
    // Device 2 of card 1 is the MCU, which does have a power reading, so the same call succeeds.
    EXPECT_EQ(npu_get_chip_common_info(1, 2, &mcu), NPU_OK);
    EXPECT_EQ(mcu.temperature, 39u);
    EXPECT_EQ(mcu.power, 298u);
}

TEST_F(MetricsTest, CardsOfOneProductAreNotMixed)
{
    npu_cmd_context ctx = {};
    // Starts at a value that is neither answer, so the 0 below must have been written by the
    // check.
    int mixed = -1;
    EXPECT_EQ(check_is_mixed_env(&ctx, &mixed), NPU_OK);
    EXPECT_EQ(mixed, 0);
}

}  // namespace
