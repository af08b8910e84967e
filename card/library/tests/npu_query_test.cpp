/*
 * Checks the library's chip queries against a simulated driver by looking at four things: the
 * returned code, the output value, the recorded driver calls and the error log. A query names a
 * chip by card and device, and the library turns that pair into the driver's logic id before it
 * calls the driver. Tests steer the outcome by forcing a driver return code through
 * ZENTRA_SIM_FORCE, by writing to the global g_board_details, or by swapping the machine
 * description. The log and the call record grow throughout a test, so checks look at the last
 * line, compare sizes, or clear the record first. A changed g_board_details likewise stays in
 * force for the later steps of the same test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <cstring>
#include <string>

#include "card_fixture.h"

namespace {

using card_test::CardLibTest;
using testsupport::ScopedEnv;

class NpuQueryTest : public CardLibTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first: vcmi_init and the root directory used below rely on what it
        // prepares.
        CardLibTest::SetUp();
        ASSERT_EQ(vcmi_init(), VCMI_OK);
        // Drops the calls recorded during the start, so that a test can compare Calls() with an
        // exact list of its own queries.
        root.Remove("/sim/calls");
    }
};

// Comparing the whole call list proves two things at once: the pair (0, 1) reached the driver as
// logic id 5, and finding that id added no recorded driver call.
TEST_F(NpuQueryTest, TemperatureIsTheDescribedValue)
{
    int t = 0;
    ASSERT_EQ(vcmi_get_npu_device_temperature(0, 1, &t), VCMI_OK);
    EXPECT_EQ(t, 45) << "card 0 device 1 is logic id 5";
    EXPECT_EQ(Calls(), std::vector<std::string>{"vsmi_get_device_temperature 5 => 0"});
    EXPECT_TRUE(LogLines("LOG_ERR").empty());
}

TEST_F(NpuQueryTest, NotSupportedIsNoFailure)
{
    // The driver's 65534 becomes VCMI_ERR_NOT_SUPPORT. The preset -1 must survive, which shows
    // that the output is left alone on this path.
    ScopedEnv forced("ZENTRA_SIM_FORCE", std::string("vsmi_get_device_temperature=65534"));
    int t = -1;
    EXPECT_EQ(vcmi_get_npu_device_temperature(1, 0, &t), VCMI_ERR_NOT_SUPPORT);
    EXPECT_EQ(t, -1);
    EXPECT_FALSE(root.Exists("/var/log/cardtools_LOG_ERR.log")) << "nothing logged";
}

TEST_F(NpuQueryTest, DriverFailureIsOneErrorLineNamingTheDriverFunction)
{
    // The suffix @1 ties the forced 7 to logic id 1, which is card 1 device 0. Device 1 of the
    // same card still gets its real answer, 43.
    ScopedEnv forced("ZENTRA_SIM_FORCE", std::string("vsmi_get_device_temperature@1=7"));
    int t = 0;
    EXPECT_EQ(vcmi_get_npu_device_temperature(1, 0, &t), VCMI_ERR_INTERNAL);
    auto lines = LogLines("LOG_ERR");
    ASSERT_EQ(lines.size(), 1u);
    // The source line number is matched as [0-9]+, so edits that move code in npu_query.cpp do not
    // break this test. The carriage return belongs to the record's \r\n ending and is still
    // present in the split line.
    EXPECT_TRUE(card_test::MatchesEre(lines[0], card_test::LogLead("root", "127\\.0\\.0\\.1") +
                                                     "\\[npu_query\\.cpp,vcmi_get_npu_device_temperature,[0-9]+\\]:"
                                                     "call vsmi_get_device_temperature failed\\. err is 7\\.\r$"))
        << lines[0];
    EXPECT_EQ(vcmi_get_npu_device_temperature(1, 1, &t), VCMI_OK) << "only logic id 1 was forced";
    EXPECT_EQ(t, 43);
}

TEST_F(NpuQueryTest, DeviceWithoutLogicIdMakesNoDriverCall)
{
    int t = 0;
    // The two refusals differ: the MCU is a real device without a logic id and gives
    // VCMI_ERR_NOT_SUPPORT, while a device or card number that does not exist gives
    // VCMI_ERR_INVALID_PARA.
    EXPECT_EQ(vcmi_get_npu_device_temperature(0, 2, &t), VCMI_ERR_NOT_SUPPORT) << "device 2 is the MCU";
    EXPECT_EQ(vcmi_get_npu_device_temperature(0, 3, &t), VCMI_ERR_INVALID_PARA);
    EXPECT_EQ(vcmi_get_npu_device_temperature(4, 0, &t), VCMI_ERR_INVALID_PARA);
    EXPECT_FALSE(Called("vsmi_get_device_temperature"));
    auto err = LogLines("LOG_ERR");
    // Three refused calls with two lines each make 6. This must stay an ASSERT, because err[1] is
    // read next and would be out of range in a shorter list.
    ASSERT_EQ(err.size(), 6u) << "the lookup's line and the member's line each time";
    EXPECT_NE(err[1].find("[npu_query.cpp,vcmi_get_npu_device_temperature,"), std::string::npos);
    // err[1] belongs to the first call, the one for the MCU; the number in it is the code that the
    // lookup returned.
    EXPECT_NE(err[1].find("]:call vcmi_get_device_logic_id failed. err is -8255.\r"), std::string::npos);

    unsigned int volts = 0;
    // The same failed lookup of device 3 comes back as VCMI_ERR_INVALID_PARA from the temperature
    // query, which passes the lookup's code on, but as VCMI_ERR_INTERNAL from the voltage query.
    EXPECT_EQ(vcmi_get_npu_device_voltage(0, 3, &volts), VCMI_ERR_INTERNAL) << "the voltage reports -8005";
}

// Each member names its own driver function in its failure line and hands
// the converted code back.
TEST_F(NpuQueryTest, EveryMemberNamesItsDriverFunction)
{
    // These outputs are captured by reference in the table below, so they must be declared before
    // it and outlive the loop that runs the calls.
    vsmi_pcie_info p1{};
    vsmi_pcie_info_v2 p2{};
    vsmi_board_info board{};
    vsmi_pcie_err_rate rate{};
    vsmi_die_id die{};
    vsmi_flash_info flash{};
    vsmi_aicore_info aicore{};
    vsmi_aicpu_info aicpu{};
    vsmi_cgroup_info cg{};
    vsmi_llc_perf_para llc{};
    vsmi_ip_addr ip{}, mask{};
    vsmi_sensor_reply sensor{};
    vsmi_event_filter filter{};
    vsmi_event event{};
    unsigned int u = 0, list[8] = {};
    int i = 0;
    unsigned char text[64] = {};
    char mac[32] = {};
    // Wrapping the calls in std::function gives queries with different signatures one type.
    // Nothing runs while the table is built; a call happens in the loop, after its driver function
    // has been forced. A new query needs just one more row.
    const struct {
        const char *driver;  // forced to 7 and named in the line
        std::function<int()> call;
    } members[] = {
        {"vsmi_get_pcie_info", [&] { return vcmi_get_npu_pcie_info(0, 0, &p1); }},
        {"vsmi_get_pcie_info_v2", [&] { return vcmi_get_npu_pcie_info_v2(0, 0, &p2); }},
        {"vsmi_get_board_info", [&] { return vcmi_get_npu_board_info(0, 0, &board); }},
        {"vsmi_get_device_power_info", [&] { return vcmi_get_npu_device_power_info(0, 0, &i); }},
        {"vsmi_get_pcie_error_rate", [&] { return vcmi_get_npu_device_pcie_error(0, 0, &rate); }},
        {"vsmi_get_device_die", [&] { return vcmi_get_npu_device_die(0, 0, VCMI_DIE_TYPE_VDIE, &die); }},
        {"vsmi_get_device_ndie", [&] { return vcmi_get_npu_device_die(0, 0, VCMI_DIE_TYPE_NDIE, &die); }},
        {"vsmi_get_device_health", [&] { return vcmi_get_npu_device_health(0, 0, &u); }},
        {"vsmi_get_device_errorcode", [&] { return vcmi_get_npu_device_errorcode(0, 0, &i, list); }},
        {"vsmi_query_errorstring", [&] { return vcmi_get_npu_device_errorcode_string(0, 0, 1, text, 64); }},
        {"vsmi_get_device_flash_count", [&] { return vcmi_get_npu_device_flash_count(0, 0, &u); }},
        {"vsmi_get_device_flash_info", [&] { return vcmi_get_npu_device_flash_info(0, 0, 0, &flash); }},
        {"vsmi_get_aicore_info", [&] { return vcmi_get_npu_aicore_info(0, 0, &aicore); }},
        {"vsmi_get_aicpu_info", [&] { return vcmi_get_npu_aicpu_info(0, 0, &aicpu); }},
        {"vsmi_get_device_boot_status", [&] { return vcmi_get_npu_device_boot_status(0, 0, &u); }},
        {"vsmi_get_system_time", [&] { return vcmi_get_npu_system_time(0, 0, &u); }},
        {"vsmi_get_device_temperature", [&] { return vcmi_get_npu_device_temperature(0, 0, &i); }},
        {"vsmi_get_device_voltage", [&] { return vcmi_get_npu_device_voltage(0, 0, &u); }},
        {"vsmi_get_device_frequency", [&] { return vcmi_get_npu_device_frequency(0, 0, 1, &u); }},
        {"vsmi_get_soc_sensor_info", [&] { return vcmi_get_npu_soc_sensor_info(0, 0, 3, &sensor); }},
        {"vsmi_get_component_count", [&] { return vcmi_get_npu_device_component_count(0, 0, &u); }},
        {"vsmi_upgrade_get_component_static_version",
         [&] { return vcmi_get_npu_device_component_static_version(0, 0, 0, text, 64); }},
        {"vsmi_get_device_cgroup_info", [&] { return vcmi_get_npu_device_cgroup_info(0, 0, &cg); }},
        {"vsmi_get_llc_perf_para", [&] { return vcmi_get_npu_device_llc_perf_para(0, 0, &llc); }},
        {"vsmi_get_mac_count", [&] { return vcmi_get_npu_device_mac_count(0, 0, &i); }},
        {"vsmi_get_mac_addr", [&] { return vcmi_get_npu_device_mac(0, 0, 0, mac, 32); }},
        {"vsmi_get_gateway_addr", [&] { return vcmi_get_npu_device_gateway(0, 0, 0, 0, &ip); }},
        {"vsmi_get_device_ip_address", [&] { return vcmi_get_npu_device_ip(0, 0, 0, 0, &ip, &mask); }},
        {"vsmi_get_network_health", [&] { return vcmi_get_npu_device_network_health(0, 0, &u); }},
        {"vsmi_get_fan_count", [&] { return vcmi_get_npu_device_fan_count(0, 0, &i); }},
        {"vsmi_get_fan_speed", [&] { return vcmi_get_npu_device_fan_speed(0, 0, 1, &i); }},
        {"vsmi_get_user_config", [&] { return vcmi_get_npu_device_user_config(0, 0, "x", 4, text); }},
        {"vsmi_get_device_info", [&] { return vcmi_get_npu_device_share_enable(0, 0, &i); }},
        {"vsmi_read_fault_event", [&] { return vcmi_get_npu_fault_event(0, 0, 10, &filter, &event); }},
    };
    for (const auto &m : members) {
        SCOPED_TRACE(m.driver);
        // Lives for one pass, so the forced code is gone before the next row is tried. Without an
        // @ suffix it is not tied to one logic id.
        ScopedEnv forced("ZENTRA_SIM_FORCE", std::string(m.driver) + "=7");
        // Earlier rows have already left their lines in the log, so the check is that this call
        // adds exactly one.
        size_t before = LogLines("LOG_ERR").size();
        EXPECT_EQ(m.call(), VCMI_ERR_INTERNAL);
        auto err = LogLines("LOG_ERR");
        // Stops the whole test on a mismatch, since back() on an empty list would be undefined.
        ASSERT_EQ(err.size(), before + 1);
        EXPECT_NE(err.back().find(std::string("]:call ") + m.driver + " failed. err is 7.\r"), std::string::npos)
            << err.back();
    }
}

// The blocks share one log and one call record, which is why messages are checked with back()
// straight after the call that writes them.
TEST_F(NpuQueryTest, MembersThatDifferFromTheCommonRoad)
{
    // The IP query's "no address" answer.
    vsmi_ip_addr ip{}, mask{};
    // Nothing is forced here: the driver itself answers 1, which this query turns into
    // VCMI_ERR_NO_IP instead of the general internal error.
    EXPECT_EQ(vcmi_get_npu_device_ip(0, 0, 0, 0, &ip, &mask), VCMI_ERR_NO_IP);
    EXPECT_NE(LogLines("LOG_ERR").back().find("]:call vsmi_get_device_ip_address failed. IP not exist. err is 1.\r"),
              std::string::npos);

    // A component list failure is reported under the count query's name.
    {
        // Just the list call is forced, so the count name in the line below cannot come from a
        // failing count call.
        ScopedEnv forced("ZENTRA_SIM_FORCE", std::string("vsmi_get_component_list=7"));
        unsigned int list[4];
        EXPECT_EQ(vcmi_get_npu_device_component_list(0, 0, list, 4), VCMI_ERR_INTERNAL);
        EXPECT_NE(LogLines("LOG_ERR").back().find("]:call vsmi_get_component_count failed. err is 7.\r"),
                  std::string::npos);
    }

    // The board id member's line carries no code.
    {
        ScopedEnv forced("ZENTRA_SIM_FORCE", std::string("vsmi_get_board_info=7"));
        unsigned int id = 0;
        EXPECT_EQ(vcmi_get_npu_device_board_id(0, 0, &id), VCMI_ERR_INTERNAL);
        EXPECT_NE(LogLines("LOG_ERR").back().find("]:call vsmi_get_board_info failed. err is %.\r"),
                  std::string::npos);
    }
    unsigned int boardId = 0;
    EXPECT_EQ(vcmi_get_npu_device_board_id(0, 0, &boardId), VCMI_OK);
    EXPECT_EQ(boardId, 151u);
    // Writing the global is enough, with no new start, because the queries look at the chip kind
    // when they are called. The driver still reports 151, and 151 >> 4 is 9, the low four bits (7)
    // being dropped.
    g_board_details.chip_kind = VCMI_CHIP_HERON;  // heron keeps the id in the upper bits
    EXPECT_EQ(vcmi_get_npu_device_board_id(0, 0, &boardId), VCMI_OK);
    EXPECT_EQ(boardId, 151u >> 4);
    vsmi_board_info board{};
    EXPECT_EQ(vcmi_get_npu_board_info(0, 0, &board), VCMI_OK);
    // The full board query applies the same conversion: 151 / 16 is also 9.
    EXPECT_EQ(board.board_id, 151u / 16);
    // Back to Finch, so that the die check for kind 2 below does not run as a Heron.
    g_board_details.chip_kind = VCMI_CHIP_FINCH;

    // Die kinds.
    vsmi_die_id die{};
    // 2 is neither of the two die kinds, and it is answered with VCMI_ERR_NOT_SUPPORT, not with an
    // invalid-parameter code.
    EXPECT_EQ(vcmi_get_npu_device_die(0, 0, 2, &die), VCMI_ERR_NOT_SUPPORT);
    EXPECT_NE(LogLines("LOG_ERR").back().find("]:input_type 2 is invalid.\r"), std::string::npos);
    // The die kind is valid here; it is the chip kind that makes the query refuse it, hence the
    // different message.
    g_board_details.chip_kind = VCMI_CHIP_EGRET;
    EXPECT_EQ(vcmi_get_npu_device_die(0, 0, VCMI_DIE_TYPE_NDIE, &die), VCMI_ERR_NOT_SUPPORT);
    EXPECT_NE(LogLines("LOG_ERR").back().find("]:This device does not support.\r"), std::string::npos);
    g_board_details.chip_kind = VCMI_CHIP_FINCH;
    // Both refusals come before the driver is asked. The record covers the test from its
    // beginning, so a successful die query added further up would make this fail.
    EXPECT_FALSE(Called("vsmi_get_device_die") || Called("vsmi_get_device_ndie"));

    // SSH state: "not supported" counts as off, not as a failure.
    int enabled = -1;
    // The preset -1 shows that the 0 is really written and not left over.
    EXPECT_EQ(vcmi_get_npu_device_ssh_enable(0, 0, &enabled), VCMI_OK);
    EXPECT_EQ(enabled, 0) << "card 0's chips do not describe the item";
    EXPECT_EQ(vcmi_get_npu_device_ssh_enable(1, 0, &enabled), VCMI_OK);
    EXPECT_EQ(enabled, 1);
    // Device 5 does not exist on the card. A failed lookup is a failure here, unlike an
    // unsupported item, and is reported as VCMI_ERR_INTERNAL.
    EXPECT_EQ(vcmi_get_npu_device_ssh_enable(0, 5, &enabled), VCMI_ERR_INTERNAL);
    unsigned int freq = 9;
    EXPECT_EQ(vcmi_get_npu_device_cpu_freq_info(0, 0, &freq), VCMI_OK);
    EXPECT_EQ(freq, 0u);

    // User configuration item "cpu_num_cfg" has a fixed size.
    unsigned char cfg[16];
    // The size argument is what gets checked: 8 is refused although cfg itself holds 16 bytes.
    EXPECT_EQ(vcmi_get_npu_device_user_config(0, 0, "cpu_num_cfg", 8, cfg), VCMI_ERR_INVALID_PARA);
    EXPECT_NE(LogLines("LOG_ERR").back().find("]:buf_size invalid, the value should be 16!\r"), std::string::npos);

    // Health reads 4 until the driver answers.
    unsigned int health = 0;
    // health starts at 0, so the 4 is written by the query even though it returns an error.
    // Callers therefore cannot take a changed value as a sign of success.
    EXPECT_EQ(vcmi_get_npu_device_health(0, 0, &health), VCMI_ERR_NOT_SUPPORT);
    EXPECT_EQ(health, 4u);

    // A failed fault-event read leaves a cleared event.
    vsmi_event_filter filter{};
    vsmi_event event;
    // Filled with a non-zero pattern so that the zero id and the empty name below prove the query
    // cleared the event.
    std::memset(&event, 0xab, sizeof(event));
    EXPECT_EQ(vcmi_get_npu_fault_event(0, 0, 0, &filter, &event), VCMI_ERR_ID_NOT_FOUND) << "no event arrived";
    EXPECT_EQ(event.event_t.dms_event.event_id, 0u);
    EXPECT_EQ(event.event_t.dms_event.event_name[0], '\0');

    // The power value is stored only on success.
    int power = 123;
    EXPECT_EQ(vcmi_get_npu_device_power_info(0, 0, &power), VCMI_ERR_NOT_SUPPORT);
    EXPECT_EQ(power, 123);

    // PCIe queries do not apply on SoC boards.
    g_board_details.board_type = VCMI_INIT_MODE_SOC;
    vsmi_pcie_info_v2 pcie{};
    EXPECT_EQ(vcmi_get_npu_pcie_info_v2(0, 0, &pcie), VCMI_ERR_NOT_SUPPORT);
    // The same query succeeds once the board type is set back, so the refusal came from the board
    // type alone.
    g_board_details.board_type = VCMI_INIT_MODE_CARD;
    EXPECT_EQ(vcmi_get_npu_pcie_info_v2(0, 0, &pcie), VCMI_OK);
    EXPECT_EQ(pcie.bdf_busid, 0xc1u);
}

TEST_F(NpuQueryTest, DeviceInfoCommandsAndWorkMode)
{
    unsigned char buf[4];
    unsigned int size = sizeof(buf);
    // Card 9 device 9 does not exist, and a lookup would have refused it. The error comes instead
    // from the driver's return code 2 for logic id 0.
    EXPECT_EQ(vcmi_get_npu_device_info(9, 9, 53, 0, buf, &size), VCMI_ERR_NO_DEVICE)
        << "command 53 goes to logic id 0 without a lookup";
    EXPECT_EQ(Calls().back(), "vsmi_get_device_info 0 53 0 => 2") << "there is no chip 0 in this machine";

    unsigned char mode = 9;
    EXPECT_EQ(vcmi_get_npu_work_mode(0, &mode), VCMI_ERR_NOT_SUPPORT) << "servers only";
    g_board_details.board_type = VCMI_INIT_MODE_SERVER;
    g_board_details.sub_board_type = 3;
    // Bad arguments are reported as such even though this machine does not describe a work mode;
    // with good arguments the answer is VCMI_ERR_NOT_SUPPORT.
    EXPECT_EQ(vcmi_get_npu_work_mode(-1, &mode), VCMI_ERR_INVALID_PARA);
    EXPECT_EQ(vcmi_get_npu_work_mode(0, nullptr), VCMI_ERR_INVALID_PARA);
    EXPECT_EQ(vcmi_get_npu_work_mode(0, &mode), VCMI_ERR_NOT_SUPPORT) << "not described";
    std::string withMode(card_test::kTwoCardMachine);
    // 13 is the length of "platform = ep", so the line is replaced by itself plus the new key,
    // which keeps the key in the same section. If the text were absent, replace would throw
    // std::out_of_range.
    withMode.replace(withMode.find("platform = ep"), 13, "platform = ep\nwork_mode = 3");
    UseMachine(withMode);
    // The new description takes effect without another vcmi_init.
    EXPECT_EQ(vcmi_get_npu_work_mode(0, &mode), VCMI_OK);
    EXPECT_EQ(mode, VCMI_NPU_WORK_MODE_SMP);
}

TEST_F(NpuQueryTest, DeviceListAndIdConversions)
{
    int list[8] = {};
    int count = -1;
    ASSERT_EQ(vcmi_get_npu_device_list(list, 8, &count), VCMI_OK);
    EXPECT_EQ(count, 4);
    // Logic ids have gaps: the fourth entry is 5, so an index into the list must not be used as a
    // logic id.
    EXPECT_EQ(list[3], 5);
    // A list that is too short is refused outright, not filled with the first two ids.
    EXPECT_EQ(vcmi_get_npu_device_list(list, 2, &count), VCMI_ERR_INTERNAL);
    EXPECT_NE(LogLines("LOG_ERR").back().find("]:vsmi_get_device_count count 4 list_size 2.\r"), std::string::npos);

    // An empty file is enough, as its presence is what counts. The list query then succeeds with
    // no chips.
    root.WriteFile("/run/robind_not_present", "");
    // The list queries above are in the record and would spoil the check for no driver call.
    root.Remove("/sim/calls");
    count = -1;
    ASSERT_EQ(vcmi_get_npu_device_list(list, 8, &count), VCMI_OK);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(Calls().empty()) << "no driver call";

    unsigned int id = 0;
    // The marker file is still there, yet the conversions work: it empties the list but does not
    // stop these queries. In this machine the physical id is ten times the logic id (3 and 30, 5
    // and 50), so 51 matches no chip.
    EXPECT_EQ(vcmi_get_device_phyid_from_logicid(3, &id), VCMI_OK);
    EXPECT_EQ(id, 30u);
    EXPECT_EQ(vcmi_get_device_logicid_from_phyid(50, &id), VCMI_OK);
    EXPECT_EQ(id, 5u);
    EXPECT_EQ(vcmi_get_device_logicid_from_phyid(51, &id), VCMI_ERR_NO_DEVICE);
    EXPECT_EQ(vcmi_get_device_phyid_from_logicid(3, nullptr), VCMI_ERR_INVALID_PARA);
    EXPECT_NE(LogLines("LOG_ERR").back().find("]:phy_id is NULL\r"), std::string::npos);
    EXPECT_EQ(vcmi_get_device_logicid_from_phyid(3, nullptr), VCMI_ERR_INVALID_PARA);
    EXPECT_NE(LogLines("LOG_ERR").back().find("]:logic_id is NULL\r"), std::string::npos);
}

// Built on CardLibTest directly, because NpuQueryTest would already have started the library in
// its set-up and required success. The marker file has to exist before vcmi_init.
TEST_F(CardLibTest, RobindNotPresentLeavesNoChipAndTheStartFails)
{
    // No chips: detection has no board to go by on this host.
    root.WriteFile("/run/robind_not_present", "");
    EXPECT_NE(vcmi_init(), VCMI_OK);
    // A failed start must leave the library marked as not initialised.
    EXPECT_EQ(vcmi_get_init_flag(), 0);
}

}  // namespace
