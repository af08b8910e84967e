// The public device queries on a simulated finch pair card: chips 0 and 1,
// the MCU as device 2 and, where a case adds it, a CPU as device 3.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "mcu_fixture.h"

namespace {

using card_test::McuLibTest;
using testsupport::ScopedEnv;

constexpr int kMcu = 2;
// Id 3 stands for a CPU only after AddCpu has written it into card 0 of the board table.
constexpr int kCpu = 3;

// How a member reports a device type none of its back-ends serves.
enum class Unserved { Error, NotSupport, Info, Silent };

using Call = std::function<int(int card, int device, bool nullOutput)>;

// A member whose only argument after the pair is its output record.
template <typename T, typename Fn>
Call Out(Fn fn)
{
    // Each call gets its own zeroed record, so nothing carries over between calls and the caller
    // sees only the return code. The conditional has type T* even when it yields nullptr; the row
    // lambdas need that, because their `auto *o` cannot be deduced from a bare nullptr.
    return [fn](int card, int device, bool null) {
        T out{};
        return fn(card, device, null ? nullptr : &out);
    };
}

// One row describes one public query, and the MemberRows cases read their expectations from it.
// Rows are filled by position, so a new field belongs at the end with a default, or every row has
// to change.
struct Member {
    const char *name;
    Call call;
    const char *nullMessage;  // null: refused without a line
    Unserved unserved;
    // Several rows may name the same function: vsmi_get_board_info stands behind board_info,
    // board_id and product_type. The NPU case looks for this name among the recorded driver calls.
    const char *npuDriver;    // the driver function of the NPU back-end; null: not served
    // False here or in `cpu` means that the query must return VCMI_ERR_NOT_SUPPORT for that device
    // type, with the line chosen by `unserved`.
    bool mcu;
    bool cpu;
    // Text that follows the type lookup's failure line. Only hbm_info sets it, as its message ends
    // in a newline of its own.
    const char *typeTail = "";
    // On this card the member refuses every device after the type lookup,
    // with this line at LOG_ERR (empty: none).
    const char *refusedHere = nullptr;
};

// Arguments other than card, device and output are fixed inside each lambda, so a row's outcome
// depends on those three alone. A fixed value must stay within the range its query accepts (see
// kRanges), or the argument check would answer before the device type is looked at.
const Member kMembers[] = {
    {"chip_info_v2", Out<vcmi_chip_info_v2>([](int c, int d, auto *o) { return vcmi_get_device_chip_info_v2(c, d, o); }),
     "chip_info is invalid.", Unserved::Error, "vsmi_get_chip_info", true, true},
    {"pcie_info", Out<vsmi_pcie_info>([](int c, int d, auto *o) { return vcmi_get_device_pcie_info(c, d, o); }),
     "pcie_info is invalid.", Unserved::Error, "vsmi_get_pcie_info", false, false},
    {"pcie_info_v2",
     Out<vsmi_pcie_info_v2>([](int c, int d, auto *o) { return vcmi_get_device_pcie_info_v2(c, d, o); }),
     "pcie_info is invalid.", Unserved::Error, "vsmi_get_pcie_info_v2", false, false},
    {"board_info", Out<vcmi_board_info>([](int c, int d, auto *o) { return vcmi_get_device_board_info(c, d, o); }),
     "board_info is invalid.", Unserved::Error, "vsmi_get_board_info", true, true},
    {"elabel_info",
     Out<vcmi_elabel_info_v2>([](int c, int d, auto *o) { return vcmi_get_device_elabel_info(c, d, o); }),
     "elabel_info is invalid.", Unserved::Error, "vsmi_dft_get_elable", true, true},
    {"power_info", Out<int>([](int c, int d, auto *o) { return vcmi_get_device_power_info(c, d, o); }),
     "power is invalid.", Unserved::NotSupport, "vsmi_get_device_power_info", true, false},
    {"pcie_error_cnt",
     Out<vsmi_pcie_err_rate>([](int c, int d, auto *o) { return vcmi_get_device_pcie_error_cnt(c, d, o); }),
     "pcie_err_code_info is invalid.", Unserved::Error, "vsmi_get_pcie_error_rate", false, false},
    {"die_v2", Out<vsmi_die_id>([](int c, int d, auto *o) { return vcmi_get_device_die_v2(c, d, 1, o); }),
     "die_id is NULL", Unserved::Error, "vsmi_get_device_die", false, true},
    {"health", Out<unsigned int>([](int c, int d, auto *o) { return vcmi_get_device_health(c, d, o); }),
     "health is invalid.", Unserved::Error, "vsmi_get_device_health", true, true},
    {"errorcode_v2",
     [](int c, int d, bool null) {
         // The null flag takes away the count only. The list stays valid with room for eight
         // codes, although the expected message names both.
         int count = 0;
         unsigned int list[8] = {0};
         return vcmi_get_device_errorcode_v2(c, d, null ? nullptr : &count, list, 8);
     },
     "error_count or error_code_list is invalid.", Unserved::Error, "vsmi_get_device_errorcode", true, true},
    {"errorcode_string",
     [](int c, int d, bool null) {
         // The size is printed in the refusal, so the array length and the "buff_size 64" in the
         // expected message must change together.
         unsigned char text[64] = {0};
         return vcmi_get_device_errorcode_string(c, d, 0x80e01801, null ? nullptr : text, sizeof(text));
     },
     "error_info or buff_size 64 is invalid.", Unserved::Error, "vsmi_query_errorstring", true, false},
    {"flash_count", Out<unsigned int>([](int c, int d, auto *o) { return vcmi_get_device_flash_count(c, d, o); }),
     "flash_count is invalid.", Unserved::NotSupport, "vsmi_get_device_flash_count", false, false},
    {"flash_info_v2",
     Out<vsmi_flash_info>([](int c, int d, auto *o) { return vcmi_get_device_flash_info_v2(c, d, 0, o); }),
     "flash_info is invalid.", Unserved::Error, "vsmi_get_device_flash_info", false, false},
    {"aicore_info", Out<vsmi_aicore_info>([](int c, int d, auto *o) { return vcmi_get_device_aicore_info(c, d, o); }),
     "aicore_info is invalid.", Unserved::Error, "vsmi_get_aicore_info", false, false},
    {"aicpu_info", Out<vsmi_aicpu_info>([](int c, int d, auto *o) { return vcmi_get_device_aicpu_info(c, d, o); }),
     "aicpu_info is invalid.", Unserved::Error, "vsmi_get_aicpu_info", false, false},
    {"system_time", Out<unsigned int>([](int c, int d, auto *o) { return vcmi_get_device_system_time(c, d, o); }),
     "time is invalid.", Unserved::Error, "vsmi_get_system_time", false, false},
    {"temperature", Out<int>([](int c, int d, auto *o) { return vcmi_get_device_temperature(c, d, o); }),
     "temperature is invalid.", Unserved::NotSupport, "vsmi_get_device_temperature", true, false},
    {"voltage", Out<unsigned int>([](int c, int d, auto *o) { return vcmi_get_device_voltage(c, d, o); }), nullptr,
     Unserved::NotSupport, "vsmi_get_device_voltage", true, false},
    {"ecc_info", Out<vcmi_ecc_info>([](int c, int d, auto *o) { return vcmi_get_device_ecc_info(c, d, 0, o); }),
     "device_ecc_info is invalid.", Unserved::NotSupport, "vsmi_get_ecc_info", false, false},
    {"frequency", Out<unsigned int>([](int c, int d, auto *o) { return vcmi_get_device_frequency(c, d, 6, o); }),
     "frequency is NULL", Unserved::NotSupport, "vsmi_get_device_frequency", false, true},
    {"hbm_info", Out<vsmi_hbm_info>([](int c, int d, auto *o) { return vcmi_get_device_hbm_info(c, d, o); }),
     "hbm_info is invalid.", Unserved::NotSupport, "vsmi_get_hbm_info", false, false, "\n"},
    {"memory_info_v2",
     Out<vcmi_memory_info_v2>([](int c, int d, auto *o) { return vcmi_get_device_memory_info_v2(c, d, o); }),
     "memory_info is invalid.", Unserved::NotSupport, "vsmi_get_memory_info_v2", false, true},
    {"memory_info_v3",
     Out<vcmi_memory_info_v3>([](int c, int d, auto *o) { return vcmi_get_device_memory_info_v3(c, d, o); }),
     "memory_info is invalid.", Unserved::NotSupport, "vsmi_get_memory_info_v2", false, true},
    {"utilization_rate",
     Out<unsigned int>([](int c, int d, auto *o) { return vcmi_get_device_utilization_rate(c, d, 2, o); }),
     "utilization_rate is invalid.", Unserved::NotSupport, "vsmi_get_device_utilization_rate", false, false},
    {"sensor_info",
     Out<vsmi_sensor_reply>([](int c, int d, auto *o) { return vcmi_get_device_sensor_info(c, d, 11, o); }),
     "sensor_info is NULL", Unserved::NotSupport, "vsmi_get_soc_sensor_info", false, false},
    {"board_id", Out<unsigned int>([](int c, int d, auto *o) { return vcmi_get_device_board_id(c, d, o); }),
     "board_id is invalid.", Unserved::NotSupport, "vsmi_get_board_info", true, true},
    {"component_count",
     Out<unsigned int>([](int c, int d, auto *o) { return vcmi_get_device_component_count(c, d, o); }),
     "component_count is invalid.", Unserved::NotSupport, "vsmi_get_component_count", false, false},
    {"component_list",
     [](int c, int d, bool null) {
         // The 4 passed below is the length of this table; a larger count would let the query
         // write past its end.
         unsigned int table[4] = {0};
         return vcmi_get_device_component_list(c, d, null ? nullptr : table, 4);
     },
     "component_table is invalid.", Unserved::NotSupport, "vsmi_get_component_list", false, false},
    {"component_static_version",
     [](int c, int d, bool null) {
         // 64 is the smallest size this query takes. The version_size row in kRanges shows that 63
         // is refused, so a shorter buffer would turn the dispatch cases of this row into length
         // errors.
         unsigned char text[64] = {0};
         return vcmi_get_device_component_static_version(c, d, 0, null ? nullptr : text, sizeof(text));
     },
     "version_str is invalid.", Unserved::NotSupport, "vsmi_upgrade_get_component_static_version", false, false},
    {"cgroup_info", Out<vsmi_cgroup_info>([](int c, int d, auto *o) { return vcmi_get_device_cgroup_info(c, d, o); }),
     "cg_info is NULL", Unserved::NotSupport, "vsmi_get_device_cgroup_info", false, false},
    {"llc_perf_para",
     Out<vsmi_llc_perf_para>([](int c, int d, auto *o) { return vcmi_get_device_llc_perf_para(c, d, o); }),
     "perf_para is NULL", Unserved::NotSupport, "vsmi_get_llc_perf_para", false, false},
    {"mac_count", Out<int>([](int c, int d, auto *o) { return vcmi_get_device_mac_count(c, d, o); }),
     "count is NULL", Unserved::NotSupport, "vsmi_get_mac_count", false, false},
    {"network_health",
     Out<unsigned int>([](int c, int d, auto *o) { return vcmi_get_device_network_health(c, d, o); }),
     "result is NULL", Unserved::NotSupport, "vsmi_get_network_health", false, false},
    {"fan_count", Out<int>([](int c, int d, auto *o) { return vcmi_get_device_fan_count(c, d, o); }),
     "count is NULL", Unserved::NotSupport, "vsmi_get_fan_count", false, false},
    {"fan_speed", Out<int>([](int c, int d, auto *o) { return vcmi_get_device_fan_speed(c, d, 0, o); }),
     "speed is NULL", Unserved::NotSupport, "vsmi_get_fan_speed", false, false},
    {"boot_area", Out<unsigned int>([](int c, int d, auto *o) { return vcmi_get_device_boot_area(c, d, o); }),
     "status is NULL", Unserved::Info, nullptr, true, false, "", ""},
    {"ssh_enable", Out<int>([](int c, int d, auto *o) { return vcmi_get_device_ssh_enable(c, d, o); }),
     "enable_flag is NULL", Unserved::Info, "vsmi_get_user_config", false, false},
    {"pixa_ratio_info",
     Out<vcmi_pixa_ratio_info>([](int c, int d, auto *o) { return vcmi_get_device_pixa_ratio_info(c, d, o); }),
     "usage is NULL", Unserved::Info, "vsmi_get_device_info", false, false},
    {"aicpu_count_info",
     Out<unsigned char>([](int c, int d, auto *o) { return vcmi_get_device_aicpu_count_info(c, d, o); }),
     "count_info is NULL", Unserved::Error, "vsmi_get_user_config", false, false, "",
     "This device does not support vcmi_get_device_aicpu_count_info."},
    {"resource_info",
     [](int c, int d, bool null) {
         // The array is left uninitialised because only the return code is looked at. The count
         // pointer is valid in both variants, so the null case is about the array alone.
         vcmi_proc_mem_info procs[VCMI_MAX_PROC_NUM];
         int n = 0;
         return vcmi_get_device_resource_info(c, d, null ? nullptr : procs, &n);
     },
     "proc_info or proc_num is null.", Unserved::Error, "vsmi_get_resource_info", false, false},
    {"product_type",
     [](int c, int d, bool null) {
         // As with the error text, the 64 appears in the expected message and has to match this
         // array.
         char text[64] = {0};
         return vcmi_get_product_type(c, d, null ? nullptr : text, sizeof(text));
     },
     "vcmi_get_product_type product_type_str is null or buf size 64 is invaild", Unserved::Silent,
     "vsmi_get_board_info", false, false},
    {"device_info",
     [](int c, int d, bool null) {
         unsigned int value = 0;
         // The size goes in as the room in `value`, in bytes. It and main_cmd 0 are valid, so a
         // null buffer is the single reason for the refusal, and the message prints main_cmd=0.
         unsigned int size = sizeof(value);
         return vcmi_get_device_info(c, d, 0, 1, null ? nullptr : &value, &size);
     },
     "input para buf is NULL or para size is NULL or para main_cmd is invalid.main_cmd=0.", Unserved::NotSupport,
     "vsmi_get_device_info", false, false},
};

// GoogleTest finds this through the namespace of Member and prints the row's name in failure
// output. Without it a row would be shown as raw bytes.
void PrintTo(const Member &m, std::ostream *os)
{
    *os << m.name;
}

// Silent also maps to LOG_ERR, but ExpectDispatch does not ask for its level, because that kind
// has no line to look for.
std::string UnservedLevel(Unserved u)
{
    return u == Unserved::Info ? "LOG_INFO" : "LOG_ERR";
}

// For type 1, Error gives "device_type 1 is error." while Info puts the number behind the
// sentence: "device_type is not support.1." The odd wording is what the library logs, so it must
// be kept to the letter.
std::string UnservedLine(Unserved u, int type)
{
    std::string t = std::to_string(type);
    switch (u) {
        case Unserved::Error:
            return "device_type " + t + " is error.";
        case Unserved::NotSupport:
            return "device_type " + t + " is not support.";
        case Unserved::Info:
            return "device_type is not support." + t + ".";
        case Unserved::Silent:
            // Leaves the switch for the empty result, which ExpectDispatch takes to mean that no
            // line is expected.
            break;
    }
    return "";
}

class QueryFixture : public McuLibTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first and Forget second, so that log lines and driver calls made
        // while setting up do not count in checks such as `Calls().empty()`.
        McuLibTest::SetUp();
        Forget();
    }

    // Used to prove that a line is absent. Looking at one level only would miss the same text
    // logged at another.
    bool LoggedAnywhere(const std::string &text) const
    {
        return Logged("LOG_ERR", text) || Logged("LOG_INFO", text) || Logged("LOG_OP", text);
    }

    // Writes straight into the library's global board table, so it has to run after set-up and
    // before the query that looks the device type up.
    static void AddCpu() { g_board_details.cards[0].cpu_id = kCpu; }
};

// Holds the shared check for one row of kMembers against one device type. The NPU, MCU, CPU and
// no-device cases differ in the device they pass and in whether the row expects it to be served;
// the null and out-of-range cases make their own checks.
class MemberRows : public QueryFixture, public ::testing::WithParamInterface<Member> {
protected:
    // The result for a device of `type` as the row says.
    void ExpectDispatch(int device, int type, bool served, const char *driver = nullptr) const
    {
        const Member &m = GetParam();
        // The output is valid here, so a refusal can only come from the device or from a
        // restriction of the member.
        int ret = m.call(0, device, false);
        std::string line = UnservedLine(m.unserved, type);
        // Tested ahead of `served` because it overrides it. The aicpu_count_info row names a
        // driver function for the NPU, yet on this card the query is refused before that function
        // is asked.
        if (m.refusedHere != nullptr) {
            EXPECT_EQ(ret, VCMI_ERR_NOT_SUPPORT);
            if (*m.refusedHere != '\0') {
                EXPECT_TRUE(Logged("LOG_ERR", m.refusedHere)) << LogText("LOG_ERR");
            }
            // The type line must be missing: the member itself refused, not the choice of back-end
            // by device type.
            EXPECT_TRUE(line.empty() || !LoggedAnywhere(line));
            EXPECT_TRUE(Calls().empty()) << "no back-end";
            return;
        }
        if (!served) {
            EXPECT_EQ(ret, VCMI_ERR_NOT_SUPPORT);
            // A silent refusal is checked by an empty LOG_ERR log, which works only because
            // nothing else has been logged there since set-up.
            if (line.empty()) {
                EXPECT_EQ(LogText("LOG_ERR"), "") << "refused without a line";
            } else {
                EXPECT_TRUE(Logged(UnservedLevel(m.unserved), line)) << LogText(UnservedLevel(m.unserved));
            }
            EXPECT_TRUE(Calls().empty()) << "no back-end";
            return;
        }
        // The return code is deliberately left alone. Served means that a back-end was chosen,
        // whatever it then answers, so the proof is the missing refusal line and, for an NPU chip,
        // the recorded driver call. The MCU and CPU cases pass no driver name and rest on the
        // missing line.
        EXPECT_TRUE(line.empty() || !LoggedAnywhere(line)) << "served: " << LogText("LOG_ERR");
        if (driver != nullptr) {
            EXPECT_TRUE(Called(driver)) << "the NPU back-end asks " << driver;
        }
    }
};

// The row name becomes the last part of the test name, as in Members/MemberRows.Mcu/temperature.
// Names must therefore be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Members, MemberRows, ::testing::ValuesIn(kMembers),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(MemberRows, NullOutputIsRefusedBeforeTheDeviceType)
{
    const Member &m = GetParam();
    EXPECT_EQ(m.call(0, 0, true), VCMI_ERR_INVALID_PARA);
    // Device 9 does not exist, but that also gives VCMI_ERR_INVALID_PARA. The code alone does not
    // show which check refused; the log check below does.
    EXPECT_EQ(m.call(0, 9, true), VCMI_ERR_INVALID_PARA) << "the device is not looked at";
    if (m.nullMessage != nullptr) {
        auto lines = LogLines("LOG_ERR");
        // Two calls must leave exactly two lines. A third would mean that the type lookup had run
        // as well. ASSERT is needed because lines[1] is read next.
        ASSERT_EQ(lines.size(), 2u);
        // The "]:" in front and the carriage return behind pin the whole message, so a longer text
        // that merely contains the expected one does not pass.
        EXPECT_NE(lines[1].find(std::string("]:") + m.nullMessage + "\r"), std::string::npos) << lines[1];
        // The line also carries the source file and the function name. The check stops at the
        // prefix that every row's function shares.
        EXPECT_NE(lines[1].find(std::string("[device_query.cpp,vcmi_get_")), std::string::npos) << lines[1];
    } else {
        EXPECT_EQ(LogText("LOG_ERR"), "");
    }
    EXPECT_TRUE(Calls().empty());
}

TEST_P(MemberRows, DeviceOutOfRangeIsTheTypeLookupsCode)
{
    const Member &m = GetParam();
    // The lookup's code is handed on unchanged: -8001 in the line is the VCMI_ERR_INVALID_PARA
    // returned. This holds for the rows with `refusedHere` too, so their refusal comes after the
    // type lookup.
    EXPECT_EQ(m.call(0, 9, false), VCMI_ERR_INVALID_PARA);
    EXPECT_TRUE(Logged("LOG_ERR", std::string("vcmi_get_device_type failed. err is -8001.") + m.typeTail))
        << LogText("LOG_ERR");
    EXPECT_EQ(m.call(5, 0, false), VCMI_ERR_INVALID_PARA) << "no card 5";
    EXPECT_TRUE(Calls().empty());
}

TEST_P(MemberRows, NpuChip)
{
    // Chip 1 is used rather than chip 0, so that a logic id that was never filled in and stayed
    // zero would be noticed.
    ExpectDispatch(1, VCMI_DEVICE_TYPE_NPU, GetParam().npuDriver != nullptr, GetParam().npuDriver);
    // Rows that do not reach the driver leave the call list empty, and there would be no first
    // call to examine.
    if (GetParam().npuDriver != nullptr && GetParam().refusedHere == nullptr) {
        EXPECT_NE(Calls().front().find(" 1 "), std::string::npos) << "device 1 is logic id 1: " << Calls().front();
    }
}

TEST_P(MemberRows, Mcu)
{
    ExpectDispatch(kMcu, VCMI_DEVICE_TYPE_MCU, GetParam().mcu);
}

TEST_P(MemberRows, Cpu)
{
    AddCpu();
    ExpectDispatch(kCpu, VCMI_DEVICE_TYPE_CPU, GetParam().cpu);
}

// Before vcmi_init, with an empty table, every device is of type 255.
TEST_P(MemberRows, NoDevice)
{
    // The reset empties the table, so the board type, chip kind and product type are written again
    // afterwards. Some members test these before the device type, and a wrong kind could then
    // answer in place of the type lookup. With type 255 an Error row expects "device_type 255 is
    // error."
    VcmiResetStateForTests();
    g_board_details.board_type = VCMI_INIT_MODE_CARD;
    g_board_details.chip_kind = VCMI_CHIP_FINCH;
    g_board_details.product_type = 6;
    ExpectDispatch(0, VCMI_DEVICE_TYPE_NONE, false);
}

// Kinds and lengths out of range are refused before the device type; the
// edge of the range goes on to the driver.
struct RangeRow {
    const char *name;
    // True passes the last accepted value, false the first one beyond it. The message contains the
    // refused value where the library prints it, so the two must be changed together.
    std::function<int(bool inRange)> call;
    const char *message;  // of the value out of range
    const char *driver;  // asked for the value at the edge of the range
};

void PrintTo(const RangeRow &r, std::ostream *os)
{
    *os << r.name;
}

const RangeRow kRanges[] = {
    {"ecc_kind",
     [](bool ok) {
         // Kind 5 passes the range check and 6 does not. As the chip has no such kind, this row
         // can only show that the range message stays away, hence no driver name.
         vcmi_ecc_info e{};
         return vcmi_get_device_ecc_info(0, 0, ok ? 5 : 6, &e);
     },
     "input type is invalid, input_type=6", nullptr},  // finch chips have no ECC kind 5
    {"clock_kind",
     [](bool ok) {
         unsigned int f = 0;
         return vcmi_get_device_frequency(0, 0, ok ? 12 : 13, &f);
     },
     "input_type is invalid. input_type=13", "vsmi_get_device_frequency"},
    {"sensor_id",
     [](bool ok) {
         // The last id accepted is 254; 255 is refused before the driver is asked.
         vsmi_sensor_reply r{};
         return vcmi_get_device_sensor_info(0, 0, ok ? 254 : 255, &r);
     },
     "sensor_id is invalid. sensor_id=255", "vsmi_get_soc_sensor_info"},
    {"die_type",
     [](bool ok) {
         // The accepted kinds are 0 and 1. This row takes 0 because it leads to another driver
         // function than the kind 1 used in kMembers: vsmi_get_device_ndie instead of
         // vsmi_get_device_die.
         vsmi_die_id d{};
         return vcmi_get_device_die_v2(0, 0, ok ? 0 : 2, &d);
     },
     "input_type is invalid.", "vsmi_get_device_ndie"},
    {"error_text_size",
     [](bool ok) {
         // The buffer really has 48 bytes in both variants and only the size handed over shrinks,
         // so the refusal rests on the number and not on the memory.
         unsigned char t[48] = {0};
         return vcmi_get_device_errorcode_string(0, 0, 1, t, ok ? 48 : 47);
     },
     "error_info or buff_size 47 is invalid.", "vsmi_query_errorstring"},
    {"version_size",
     [](bool ok) {
         unsigned char t[64] = {0};
         return vcmi_get_device_component_static_version(0, 0, 1, t, ok ? 64 : 63);
     },
     "len 63 is invalid.", "vsmi_upgrade_get_component_static_version"},
    {"component_count",
     [](bool ok) {
         // Here the low end is the edge: a count of 0 is refused, and 1 is the smallest that
         // reaches the driver, matching the single slot of the table.
         unsigned int t[1] = {0};
         return vcmi_get_device_component_list(0, 0, t, ok ? 1 : 0);
     },
     "component_count 0 is invalid.", "vsmi_get_component_list"},
    {"fan_id",
     [](bool ok) {
         // Fan ids are checked at the low end, where 0 is accepted and -1 is not.
         int s = 0;
         return vcmi_get_device_fan_speed(0, 0, ok ? 0 : -1, &s);
     },
     "fan_id -1 is invalid.", "vsmi_get_fan_speed"},
    {"product_text_size",
     [](bool ok) {
         char t[32] = {0};
         return vcmi_get_product_type(0, 0, t, ok ? 32 : 31);
     },
     "vcmi_get_product_type product_type_str is null or buf size 31 is invaild", "vsmi_get_board_info"},
};

// Needs no members of its own; each row carries its complete call, always for card 0 and device 0.
class RangeRows : public QueryFixture, public ::testing::WithParamInterface<RangeRow> {};

INSTANTIATE_TEST_SUITE_P(Arguments, RangeRows, ::testing::ValuesIn(kRanges),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(RangeRows, OutOfRangeIsRefusedAndTheEdgeIsServed)
{
    EXPECT_EQ(GetParam().call(false), VCMI_ERR_INVALID_PARA);
    EXPECT_TRUE(Logged("LOG_ERR", GetParam().message)) << LogText("LOG_ERR");
    EXPECT_TRUE(Calls().empty());
    // Without this the refusal logged by the first call would still be found by the EXPECT_FALSE
    // below. The result of the second call is dropped, since the driver may answer with an error;
    // what counts is that it was asked.
    Forget();
    (void)GetParam().call(true);
    EXPECT_FALSE(Logged("LOG_ERR", GetParam().message));
    if (GetParam().driver != nullptr) {
        EXPECT_TRUE(Called(GetParam().driver));
    }
}

// ---- rows with their own steps ------------------------------------------------

TEST_F(QueryFixture, BoardInfoSlotIsTheDeviceIdOfTheMcuAndTheDriversOfAChip)
{
    std::string machine = card_test::McuMachine(card_test::kMcuKeys);
    // The 8 is the length of "slot = 0". If the text is not found, find returns npos and replace
    // throws, so a changed machine description fails the test instead of going through unedited.
    machine.replace(machine.find("slot = 0"), 8, "slot = 7");
    UseMachine(machine);
    vcmi_board_info board{};
    ASSERT_EQ(vcmi_get_device_board_info(0, kMcu, &board), VCMI_OK);
    EXPECT_EQ(board.board_id, 177u);
    EXPECT_EQ(board.pcb_id, 2u);
    EXPECT_EQ(board.bom_id, 1u);
    // The MCU is device 2 and reports that id as its slot, although the machine says 7.
    EXPECT_EQ(board.slot_id, 2u);
    ASSERT_EQ(vcmi_get_device_board_info(0, 1, &board), VCMI_OK);
    EXPECT_EQ(board.board_id, 151u);
    EXPECT_EQ(board.slot_id, 7u) << "the driver's slot";

    unsigned int id = 0;
    ASSERT_EQ(vcmi_get_board_id(0, kMcu, &id), VCMI_OK);
    EXPECT_EQ(id, 177u);
    // Forces the driver function to return 7 from here on. The board id query is built on the
    // board info query: it logs that one's -8005 and returns it as VCMI_ERR_INTERNAL.
    ScopedEnv forced("ZENTRA_SIM_FORCE", std::string("vsmi_get_board_info=7"));
    EXPECT_EQ(vcmi_get_board_id(0, 0, &id), VCMI_ERR_INTERNAL);
    EXPECT_TRUE(Logged("LOG_ERR", "vcmi_get_device_board_info failed. err is -8005.")) << LogText("LOG_ERR");
}

TEST_F(QueryFixture, ErrorCodeListMustHoldEveryCode)
{
    std::string machine = card_test::McuMachine(card_test::kMcuKeys);
    // Replacing "[chip 1]" by a text that ends in the same header slips the key in just before it,
    // at the end of chip 0's section.
    machine.replace(machine.find("[chip 1]"), 8, "errorcodes = 0x11 0x22 0x33\n[chip 1]");
    UseMachine(machine);
    // 77 is a marker that no call here would write, so finding it again proves that the count was
    // left untouched.
    int count = 77;
    unsigned int list[3] = {0};
    // Three codes do not fit into two slots, and the query refuses as a whole rather than filling
    // the list with the first two.
    EXPECT_EQ(vcmi_get_device_errorcode_v2(0, 0, &count, list, 2), VCMI_ERR_INVALID_PARA);
    EXPECT_EQ(count, 77) << "not written";
    EXPECT_TRUE(Logged("LOG_ERR", "list_len 2 is smaller than err_code_count 3.")) << LogText("LOG_ERR");
    ASSERT_EQ(vcmi_get_device_errorcode_v2(0, 0, &count, list, 3), VCMI_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(std::vector<unsigned int>(list, list + 3), (std::vector<unsigned int>{0x11, 0x22, 0x33}));

    // Every back-end failure reads as -8005, "not supported" included.
    for (const char *forced : {"vsmi_get_device_errorcode=7", "vsmi_get_device_errorcode=65534"}) {
        // Scoped to one round of the loop, so the two forced codes do not overlap.
        ScopedEnv force("ZENTRA_SIM_FORCE", std::string(forced));
        count = 77;
        EXPECT_EQ(vcmi_get_device_errorcode_v2(0, 0, &count, list, 3), VCMI_ERR_INTERNAL) << forced;
        EXPECT_EQ(count, 77);
    }
    // The log keeps what the return value drops: the driver's 65534 is logged as -8255 but
    // returned as -8005.
    EXPECT_TRUE(Logged("LOG_ERR", "get device error code failed. err is -8255.")) << LogText("LOG_ERR");
}

TEST_F(QueryFixture, ChipAndBoardRestrictions)
{
    unsigned int value = 0;
    // Only the library's table is changed; the simulated machine stays as it was. The cases here
    // therefore test the library's own restrictions, not answers of the driver.
    g_board_details.chip_kind = VCMI_CHIP_EGRET;
    EXPECT_EQ(vcmi_get_device_frequency(0, 0, VCMI_FREQUENCY_DDR, &value), VCMI_ERR_NOT_SUPPORT);
    EXPECT_TRUE(Logged("LOG_ERR", "This device does not support DDR."));
    // Must be checked before the next query, which does reach this driver function.
    EXPECT_FALSE(Called("vsmi_get_device_frequency"));
    (void)vcmi_get_device_frequency(0, 0, 6, &value);
    EXPECT_TRUE(Called("vsmi_get_device_frequency")) << "the HBM clock is served";

    vsmi_pcie_err_rate rate{};
    EXPECT_EQ(vcmi_get_device_pcie_error_cnt(0, 0, &rate), VCMI_ERR_NOT_SUPPORT);
    EXPECT_TRUE(Logged("LOG_ERR", "This device does not support."));

    // The egret refusals above have logged lines, while the checks below demand an empty LOG_ERR.
    Forget();
    g_board_details.chip_kind = VCMI_CHIP_HERON;
    int power = 0;
    EXPECT_EQ(vcmi_get_device_power_info(0, kMcu, &power), VCMI_ERR_NOT_SUPPORT);
    EXPECT_EQ(LogText("LOG_ERR"), "") << "no line for the heron MCU";
    // The query was turned down before any request was passed on to the MCU.
    EXPECT_TRUE(Passthru().empty());

    g_board_details.chip_kind = VCMI_CHIP_CRANE;
    g_board_details.board_type = VCMI_INIT_MODE_SERVER;
    g_board_details.sub_board_type = 3;
    EXPECT_EQ(vcmi_get_device_voltage(0, kMcu, &value), VCMI_ERR_NOT_SUPPORT);
    // There was no Forget since the heron step, so this covers both refusals.
    EXPECT_EQ(LogText("LOG_ERR"), "");
    EXPECT_TRUE(Passthru().empty());

    // Process resources are not asked on SoC boards.
    g_board_details.board_type = VCMI_INIT_MODE_SOC;
    // Puts back the value set for the server case, so that the board type alone decides the SoC
    // case.
    g_board_details.sub_board_type = 0;
    vcmi_proc_mem_info procs[VCMI_MAX_PROC_NUM];
    int n = 0;
    EXPECT_EQ(vcmi_get_device_resource_info(0, 0, procs, &n), VCMI_ERR_NOT_SUPPORT);
    EXPECT_EQ(LogText("LOG_ERR"), "");
}

TEST_F(QueryFixture, EgretR6BoardRefusesMacCountAndNetworkHealth)
{
    g_board_details.chip_kind = VCMI_CHIP_EGRET;
    // Board id 40 together with the egret kind brings about both refusals below.
    g_board_details.board_id = 40;
    int count = 0;
    EXPECT_EQ(vcmi_get_device_mac_count(0, 0, &count), VCMI_ERR_NOT_SUPPORT);
    EXPECT_TRUE(Logged("LOG_ERR", "This device does not support get device mac count."));
    unsigned int health = 0;
    // Device 9 would give VCMI_ERR_INVALID_PARA from the type lookup. VCMI_ERR_NOT_SUPPORT shows
    // that the board is tested first.
    EXPECT_EQ(vcmi_get_device_network_health(0, 9, &health), VCMI_ERR_NOT_SUPPORT) << "before the type lookup";
    EXPECT_TRUE(Logged("LOG_OP", "This device does not support get device network health."));

    g_vcmiEnv.nonroot = 1;
    // A null output would give VCMI_ERR_INVALID_PARA, so this code shows that the permission is
    // tested even before the arguments.
    EXPECT_EQ(vcmi_get_device_mac_count(0, 0, nullptr), VCMI_ERR_NO_PERMISSION) << "the permission comes first";
    EXPECT_TRUE(Logged("LOG_OP", "Operation not permitted, only root user on physical machine can call this api."));
    EXPECT_TRUE(Calls().empty());
}

TEST_F(QueryFixture, ProductNameOfThePairCard)
{
    char text[32] = {0};
    ASSERT_EQ(vcmi_get_product_type(0, 0, text, sizeof(text)), VCMI_OK);
    EXPECT_STREQ(text, "Borea 630N Pair") << "board 151 with MCU board 177";
    EXPECT_EQ(vcmi_get_product_type(0, kMcu, text, sizeof(text)), VCMI_ERR_NOT_SUPPORT);
    g_board_details.chip_kind = VCMI_CHIP_HERON;
    // The same chip was served a moment ago; only the chip kind has changed.
    EXPECT_EQ(vcmi_get_product_type(0, 0, text, sizeof(text)), VCMI_ERR_NOT_SUPPORT);
    EXPECT_EQ(LogText("LOG_ERR"), "");
}

TEST_F(QueryFixture, RawChipRecordOfTheDriver)
{
    std::string machine = card_test::McuMachine(card_test::kMcuKeys);
    // These keys land ahead of the "[chip 0]" header and so outside the chip sections. The test
    // then reads them back through chip 1 as well as chip 0.
    machine.replace(machine.find("[chip 0]"), 8, "chip_type = Borea\nchip_name = 630N\nchip_ver = V1\ncomputing_power.1 = 8\n[chip 0]");
    UseMachine(machine);
    EXPECT_EQ(vcmi_get_chip_info(0, 0, nullptr), VCMI_ERR_INVALID_PARA);
    EXPECT_TRUE(Calls().empty()) << "a null record never reaches the driver";
    vsmi_chip_info chip{};
    ASSERT_EQ(vcmi_get_chip_info(0, 1, &chip), VCMI_OK);
    EXPECT_STREQ(reinterpret_cast<char *>(chip.chip_name), "630N");
    // This query does not choose by device type. It needs a logic id, which the MCU does not have,
    // so the failed id lookup is what gets logged.
    EXPECT_EQ(vcmi_get_chip_info(0, kMcu, &chip), VCMI_ERR_NOT_SUPPORT);
    EXPECT_TRUE(Logged("LOG_ERR", "call vcmi_get_device_logic_id failed. err is -8255."));

    vcmi_chip_info v1{};
    ASSERT_EQ(vcmi_get_device_chip_info(0, 0, &v1), VCMI_OK);
    EXPECT_STREQ(v1.chip_type, "Borea");
    EXPECT_STREQ(v1.chip_ver, "V1");
    vcmi_chip_info_v2 mcu{};
    ASSERT_EQ(vcmi_get_device_chip_info_v2(0, kMcu, &mcu), VCMI_OK);
    // The MCU's name does not come from the chip_name key, which says 630N.
    EXPECT_STREQ(mcu.chip_name, "MCU");
}

TEST_F(QueryFixture, CardBoardInformation)
{
    vcmi_board_info board{};
    EXPECT_EQ(vcmi_get_card_board_info(-1, &board), VCMI_ERR_INVALID_PARA);
    EXPECT_TRUE(Logged("LOG_ERR", "intput para card_id is invalid, card_id=-1."));
    EXPECT_EQ(vcmi_get_card_board_info(0, nullptr), VCMI_ERR_INVALID_PARA);
    EXPECT_TRUE(Logged("LOG_ERR", "intput para board_info is NULL."));

    // The position is asked from the library instead of being assumed, and the expected board id
    // follows it: 177 if the MCU holds the card's board id, 151 if a chip does.
    int pos = -1;
    ASSERT_EQ(vcmi_get_board_id_pos_in_card(0, &pos), VCMI_OK);
    // A marker showing that the card query writes the slot itself. It must become 0, whereas the
    // device query for the MCU reports 2.
    board.slot_id = 99;
    ASSERT_EQ(vcmi_get_card_board_info(0, &board), VCMI_OK);
    EXPECT_EQ(board.board_id, pos == kMcu ? 177u : 151u);
    EXPECT_EQ(board.slot_id, 0u);

    // Position 7 names no device, so the inner device query fails with -8001 and the card query
    // passes that on.
    g_board_details.cards[0].board_id_pos = 7;
    EXPECT_EQ(vcmi_get_card_board_info(0, &board), VCMI_ERR_INVALID_PARA);
    EXPECT_TRUE(Logged("LOG_ERR", "vcmi_get_device_board_info failed. err is -8001"));
}

TEST_F(QueryFixture, CardLabel)
{
    UseMcu("elabel.35 = SN0001\nelabel.33 = Zentra\nelabel.34 = Borea 630N Pair\nelabel.36 = 630N\n");
    vcmi_elabel_info_v2 label;
    // Filling the record with 'z' makes every byte that a query leaves alone visible afterwards.
    std::memset(&label, 'z', sizeof(label));
    g_board_details.cards[0].elabel_pos = kMcu;
    ASSERT_EQ(vcmi_get_card_elabel_v2(0, &label), VCMI_OK);
    EXPECT_STREQ(label.serial_number, "SN0001");
    EXPECT_STREQ(label.model, "630N");
    EXPECT_EQ(label.reserve[0], 'z') << "no back-end writes it";

    // A card without a label device answers "NA".
    std::memset(&label, 'z', sizeof(label));
    // With -1 there is no device to ask. The call still succeeds and fills the four fields checked
    // below, yet it logs the missing position at LOG_ERR with err = 0, since the position lookup
    // itself did not fail.
    g_board_details.cards[0].elabel_pos = -1;
    ASSERT_EQ(vcmi_get_card_elabel_v2(0, &label), VCMI_OK);
    for (const char *field : {label.serial_number, label.manufacturer, label.product_name, label.model}) {
        EXPECT_STREQ(field, "NA");
    }
    EXPECT_TRUE(Logged("LOG_ERR", "vcmi_get_elabel_pos_in_card failed.card_id = 0, err = 0, elabel_id=-1"));
    EXPECT_EQ(vcmi_get_card_elabel_v2(-2, &label), VCMI_ERR_INVALID_PARA);
    EXPECT_TRUE(Logged("LOG_ERR", "card_id -2 is invalid."));
    EXPECT_EQ(vcmi_get_card_elabel_v2(0, nullptr), VCMI_ERR_INVALID_PARA);
    EXPECT_TRUE(Logged("LOG_ERR", "elabel_info is NULL"));
}

TEST_F(QueryFixture, GenericDeviceInformation)
{
    std::string machine = card_test::McuMachine(card_test::kMcuKeys);
    // The keys are device_info, main command, sub command: main 0 with sub 1 holds 42, and main 53
    // with sub 0 holds the switch read further down.
    machine.replace(machine.find("[chip 1]"), 8, "device_info.53.0 = 1\ndevice_info.0.1 = 42\n[chip 1]");
    UseMachine(machine);
    unsigned int value = 0;
    unsigned int size = sizeof(value);
    ASSERT_EQ(vcmi_get_device_info(0, 0, 0, 1, &value, &size), VCMI_OK);
    EXPECT_EQ(value, 42u);

    EXPECT_EQ(vcmi_get_device_info(0, 0, 99, 0, &value, &size), VCMI_ERR_INVALID_PARA);
    EXPECT_TRUE(Logged("LOG_ERR", "input main_cmd is invalid. main_cmd=99"));
    EXPECT_EQ(vcmi_get_device_info(0, kMcu, 0, 1, &value, &size), VCMI_ERR_NOT_SUPPORT);
    EXPECT_TRUE(Logged("LOG_ERR", "device_type 1 is not support."));

    // The key switch is read on the products that have one, from the first
    // chip whatever the ids.
    g_board_details.product_type = 7;
    EXPECT_EQ(vcmi_get_device_info(0, 1, 53, 0, &value, &size), VCMI_ERR_NOT_SUPPORT);
    EXPECT_TRUE(Logged("LOG_OP", "This device does not support getting pkcs-enable status."));
    g_board_details.product_type = 5;
    Forget();
    // The size is passed by pointer, so it is set again in case an earlier call changed it.
    size = sizeof(value);
    ASSERT_EQ(vcmi_get_device_info(1, 1, 53, 0, &value, &size), VCMI_OK);
    EXPECT_EQ(value, 1u);
    // Card 1, device 1 was asked, but the single recorded call carries logic id 0, then main
    // command 53 and sub command 0, and ends in the driver's result 0.
    EXPECT_EQ(Calls(), std::vector<std::string>{"vsmi_get_device_info 0 53 0 => 0"});

    // Main command 51 is turned away for callers that are not root, with an ordinary LOG_ERR line.
    g_vcmiEnv.nonroot = 1;
    EXPECT_EQ(vcmi_get_device_info(0, 0, 51, 0, &value, &size), VCMI_ERR_NO_PERMISSION);
    EXPECT_TRUE(Logged("LOG_ERR", "Device info isn't supported to query."));
}

// On crane main boards 24 and 25 the board sensor of a chip is read through
// the card of its partner chip: cards 0-3 pair with 4-7.
class CraneSensorTest : public card_test::CardLibTest {
protected:
    void SetUp() override
    {
        CardLibTest::SetUp();
        std::string machine = "[machine]\nplatform = ep\nmainboard_id = 24\n[card 0]\nslot = 0\n";
        for (int logic = 0; logic < 32; ++logic) {
            // Each chip reports its own logic id as the value of sensors 11 and 12, so a reading
            // tells which chip was really asked.
            machine += "[chip " + std::to_string(logic) + "]\ncard = 0\nsoc_sensor.12 = " + std::to_string(logic) +
                       "\nsoc_sensor.11 = " + std::to_string(logic) + "\n";
        }
        UseMachine(machine);
        // The table is filled by hand with eight cards of four chips, though the machine lists all
        // 32 chips under card 0. Logic ids are card * 4 + device: device 3 of card 5 is 23.
        vcmi_board_details &t = g_board_details;
        t.board_type = VCMI_INIT_MODE_SERVER;
        t.sub_board_type = 3;
        t.chip_kind = VCMI_CHIP_CRANE;
        t.card_count = 8;
        t.device_count = 32;
        for (int c = 0; c < 8; ++c) {
            t.cards[c].card_id = c;
            t.cards[c].chip_count = 4;
            // With -1 for the MCU and the CPU, each card has chips only.
            t.cards[c].mcu_id = -1;
            t.cards[c].cpu_id = -1;
            for (int d = 0; d < 4; ++d) {
                t.cards[c].devices[d].logic_id = static_cast<unsigned int>(c * 4 + d);
            }
        }
        // Comes last, when the table the queries rely on is complete.
        vcmi_set_init_flag();
    }

    // Folds the reading and the error code into one number. This works because the readings are 0
    // to 31 and the error codes are negative.
    int Read(int card, int device, unsigned int sensor) const
    {
        vsmi_sensor_reply reply{};
        int ret = vcmi_get_device_sensor_info(card, device, sensor, &reply);
        return ret == VCMI_OK ? reply.iint : ret;
    }
};

TEST_F(CraneSensorTest, BoardSensorOfMainBoards24And25IsReadThroughThePartnerCard)
{
    // The expected values are logic ids. Odd device 3 of card 1 moves four cards up and reads 23;
    // even device 2 of card 5 moves four cards down and reads 6. Even device 2 of card 1 stays on
    // its own card and also reads 6.
    EXPECT_EQ(Read(1, 3, 12), 5 * 4 + 3) << "card 1, odd device: card 5";
    EXPECT_EQ(Read(5, 2, 12), 1 * 4 + 2) << "card 5, even device: card 1";
    EXPECT_EQ(Read(1, 2, 12), 1 * 4 + 2) << "card 1, even device stays";
    EXPECT_EQ(Read(1, 3, 11), 1 * 4 + 3) << "other sensors never move";

    std::string machine = root.ReadFile("/sim/test.machine");
    // The 17 is the length of the text replaced. Main board 26 has no pairing, so the same query
    // now reads 7 from card 1 itself.
    machine.replace(machine.find("mainboard_id = 24"), 17, "mainboard_id = 26");
    UseMachine(machine);
    EXPECT_EQ(Read(1, 3, 12), 1 * 4 + 3) << "main board 26";

    ScopedEnv forced("ZENTRA_SIM_FORCE", std::string("vsmi_get_mainboard_id=7"));
    // If the main board id cannot be read, the query fails rather than fall back to the chip's own
    // card. It returns VCMI_ERR_INVALID_PARA, while the log names the driver side's -8005.
    EXPECT_EQ(Read(1, 3, 12), VCMI_ERR_INVALID_PARA);
    auto lines = LogLines("LOG_ERR");
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("]:Failed to query main board id of card. err is -8005\r"), std::string::npos);
}

}  // namespace
