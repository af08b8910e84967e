// Every option rule, one table: rule, input, chip set-up, verdict, the text
// as the rule left it, and the log line it wrote.
#include "param_validation.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform.h"
#include "platform/driver_fixture.h"
#include "utils.h"

namespace {

using Analysis::Vtvp::Common::Platform::Platform;
using analysis::vtvp::common::utils::Utils;
using analysis::vtvp::common::validation::ParamValidation;

// Chip set-ups: no description, or a described chip of a type. A described
// chip supports every switch of the feature table except where a row says.
enum class Chip { None, Type0, Type1, Type12, Type15, NoFeatures };

// Runs the option rules against a table of inputs, then checks limits, process lookup and platform
// queries on their own. Each row passes through an adapter that gives differently shaped rule
// methods one signature, and the main test sets up the row's chip, clears the log, runs the rule
// and compares verdict, text and log. The validator and the platform are shared instances, so the
// chip set-up and log of one row would carry into the next without those two steps.
struct ChipSetup {
    int type;
    std::set<Vtvp::Collect::Platform::PlatformFeature> features;
};

// Turns a table chip into a type number and feature set. NoFeatures falls through to type 1 with
// an empty set, so its rows differ from Type1 rows only in what the chip supports. Chip::None
// would come out as type 1 too, but SetUpChip handles it before calling this.
ChipSetup Describe(Chip chip)
{
    ChipSetup d;
    d.type = chip == Chip::Type0 ? 0 : chip == Chip::Type12 ? 12 : chip == Chip::Type15 ? 15 : 1;
    if (chip != Chip::NoFeatures) {
        // Inserts every number from 1 to 99 rather than named features, so the set does not follow
        // the enum's list; a feature numbered 100 or more would not be included.
        for (uint32_t f = 1; f < 100; ++f) {
            d.features.insert(static_cast<Vtvp::Collect::Platform::PlatformFeature>(f));
        }
    }
    return d;
}

// Splits at commas. The l2 row with empty input expects "eventSize: 0", so empty text has to yield
// no pieces rather than one empty piece.
std::vector<std::string> List(const std::string &text)
{
    return Utils::Split(text, false, "", ",");
}

// std::stoi throws on a piece that is not a number, so rows using this must hold integers; "0,-1"
// becomes {0, -1}.
std::vector<int> Ints(const std::string &text)
{
    std::vector<int> out;
    for (const auto &p : List(text)) {
        out.push_back(std::stoi(p));
    }
    return out;
}

// A rule applied to an input: its verdict (true / 0 = accepted), with the
// input as the rule left it.
using Rule = std::function<bool(ParamValidation &, std::string &)>;

// One table line. For rewritten, {} means that the text is not compared, while "" demands that the
// rule left it empty; the two are easy to confuse when adding a row.
struct Row {
    const char *rule;
    Rule run;
    std::string input;
    Chip chip;
    bool accepted;
    std::optional<std::string> rewritten;  // nullopt: not looked at
    std::string line;                      // a logged line must contain this ("" : nothing logged at all)
};

// Wraps a const method taking the whole text. The method sees a const reference, so the row's text
// comes back as it went in.
Rule Str(bool (ParamValidation::*f)(const std::string &) const)
{
    return [f](ParamValidation &v, std::string &in) { return (v.*f)(in); };
}
// Splits the text on each run, so the rule works on a temporary list and the row's text is not
// touched.
Rule Vec(bool (ParamValidation::*f)(const std::vector<std::string> &) const)
{
    return [f](ParamValidation &v, std::string &in) { return (v.*f)(List(in)); };
}
// Wraps a rule that takes the option name first and its value second. Only the pointer to the name
// is captured, so it must outlive the rule; the string literals in the table do.
Rule Named(bool (ParamValidation::*f)(const std::string &, const std::string &) const, const char *name)
{
    return [f, name](ParamValidation &v, std::string &in) { return (v.*f)(name, in); };
}
// Passes the text itself, which the rule may rewrite: with base 10, "12" becomes "0xc", and with
// base 16, "  0x1f  " loses its blanks. The same "12" is refused with base 16.
Rule Hex(int base)
{
    return [base](ParamValidation &v, std::string &in) { return v.CheckHexOrDec(in, base); };
}
// This rule answers 0 for success, so the result is compared with 0 to fit the table's
// true-means-accepted form. It also rewrites the text in place.
Rule Custom()
{
    return [](ParamValidation &v, std::string &in) { return v.CustomHexCharConfig(in, ",") == 0; };
}
// The rule takes a number, so the text is converted first. std::stoul throws on text without
// leading digits, which would end the test before the rule ran, so freq rows need numeric input.
Rule Freq(const char *name)
{
    return [name](ParamValidation &v, std::string &in) {
        return v.CheckFreqIsValid(name, static_cast<uint32_t>(std::stoul(in)));
    };
}
// Fixes the argument name as "arg", which the expected log lines repeat. The text goes in
// unconverted, which is how the leading zero of "0100" can be refused although its value, 100, is
// within 1-100.
Rule Range(uint32_t min, uint32_t max)
{
    return [min, max](ParamValidation &v, std::string &in) { return v.CheckArgRange("arg", in, min, max); };
}

// One character over the limit of 70 quoted in the expected log line.
const std::string k71(71, 'a');

// Builds the table afresh on each call. Many rows come in pairs on either side of a limit: on
// Type1, 0x50e (1294) passes and 0x50f fails, while Type12 and Type15 accept up to 0x715 (1813).
// Eight events pass and nine fail, device 63 passes and 64 fails. 2147483648 is one more than a
// 32-bit int can hold, so it is reported as not valid rather than over the limit.
std::vector<Row> Rows()
{
    using V = ParamValidation;
    // The custom rows show the rewriting step by step. "0x11,18" becomes "0x11,0x12", because
    // decimal 18 is 0x12. "0x11,0X12" fails at its second event and leaves "0x11,", so a refused
    // text can be half rewritten and should not be used afterwards. Too many events leave it
    // empty. An empty line field does not mean acceptance: several refusals, such as the negative
    // core number, are expected to write nothing.
    return {
        {"tag", Str(&V::CheckDataTagIsValid), "ts_track_1", Chip::None, true, {}, ""},
        {"tag", Str(&V::CheckDataTagIsValid), "", Chip::None, false, {}, "tag is empty"},
        {"tag", Str(&V::CheckDataTagIsValid), "a.b", Chip::None, false, {}, "tag is invalid.a.b"},
        {"app", Str(&V::CheckAppNameIsValid), "my-app_1.bin", Chip::None, true, {}, ""},
        {"app", Str(&V::CheckAppNameIsValid), "a/b", Chip::None, false, {}, "appName is invalid.a/b"},
        {"custom", Custom(), "0x11,18", Chip::None, true, "0x11,0x12", "eventSize: 2"},
        {"custom", Custom(), "0x11,0X12", Chip::None, false, "0x11,",
         "0x0X12 is invalid, hexadecimal or decimal parameters are allowed."},
        {"custom", Custom(), "1,2,3,4,5,6,7,8,9", Chip::None, false, "", "ai core events size(9) is invalid"},
        {"custom", Custom(), "", Chip::None, false, "", "Custom PMU event is empty."},
        {"hex16", Hex(16), "12", Chip::None, false, "12", ""},
        {"hex10", Hex(10), "12", Chip::None, true, "0xc", ""},
        {"hex16", Hex(16), "  0x1f  ", Chip::None, true, "0x1f", ""},
        {"hex10", Hex(10), "99999999999", Chip::None, false, {}, "Failed to transfer events(99999999999) to integer."},
        {"metrics", Str(&V::CheckAicoreMetricsIsValid), "Custom:0x1F,0x20", Chip::None, true, {}, "eventSize: 2"},
        {"metrics", Str(&V::CheckAicoreMetricsIsValid), k71, Chip::None, false, {},
         "The parameter length exceeds the specified value of 70."},
        {"metrics", Str(&V::CheckAicoreMetricsIsValid), "PipeUtilization", Chip::Type1, true, {}, ""},
        {"metrics", Str(&V::CheckAicoreMetricsIsValid), "NoSuchMetric", Chip::Type1, false, {},
         "The aic_metrics[NoSuchMetric] of input config is invalid"},
        {"metrics", Str(&V::CheckAicoreMetricsIsValid), "", Chip::None, true, {}, "aicoreMetrics is empty"},
        {"l2", Vec(&V::CheckL2CacheEventsValid), "0x0", Chip::None, false, {},
         "Npu event out of range, which should be in 1-255(0x1-0xff)"},
        {"l2", Vec(&V::CheckL2CacheEventsValid), "0x100", Chip::None, false, {}, "Npu event out of range"},
        {"l2", Vec(&V::CheckL2CacheEventsValid), "ff", Chip::None, false, {},
         "[ff] is invalid, hexadecimal parameters are allowed."},
        {"l2", Vec(&V::CheckL2CacheEventsValid), "0xFF", Chip::None, true, {}, "eventSize: 1"},
        {"l2", Vec(&V::CheckL2CacheEventsValid), "", Chip::None, true, {}, "eventSize: 0"},
        {"aicore", Vec(&V::CheckAiCoreEventsIsValid), "0x50e", Chip::Type1, true, {}, ""},
        {"aicore", Vec(&V::CheckAiCoreEventsIsValid), "0x50f", Chip::Type1, false, {},
         "ai core event[0x50f] out of range1-1294(0x1-0x50e). please check ai core pmu event."},
        {"aicore", Vec(&V::CheckAiCoreEventsIsValid), "0x715", Chip::Type12, true, {}, ""},
        {"aicore", Vec(&V::CheckAivEventsIsValid), "0x715", Chip::Type15, true, {}, ""},
        {"aicore", Vec(&V::CheckAiCoreEventsIsValid), "0x716", Chip::Type15, false, {}, "out of range1-1813(0x1-0x715)"},
        {"aicore", Vec(&V::CheckAiCoreEventsIsValid), "0", Chip::None, false, {}, "ai core event[0x0] out of range"},
        {"aicore", Vec(&V::CheckAiCoreEventsIsValid), "1,2,3,4,5,6,7,8,9", Chip::None, false, {},
         "ai core events size(9) is bigger than 8"},
        {"ctrlcpu", Vec(&V::CheckCtrlCpuEventIsValid), "0x11,0X1b", Chip::None, true, {}, "eventSize: 2"},
        {"ctrlcpu", Vec(&V::CheckCtrlCpuEventIsValid), "0x11,1b", Chip::None, false, {}, "eventSize: 2"},
        {"tscpu", Vec(&V::CheckTsCpuEventIsValid), "1,2,3,4,5,6,7,8,9", Chip::None, false, {},
         "check event monitor size(9) is bigger than 8"},
        {"llc", Str(&V::CheckLlcEventsIsValid), "hisi_l3c/read,a b", Chip::None, true, {}, "llc events is "},
        {"llc", Str(&V::CheckLlcEventsIsValid), "a;b", Chip::None, false, {}, "llc events is invalid.a;b"},
        {"ddr", Vec(&V::CheckDdrEventsIsValid), "read,master_id", Chip::None, true, {}, "eventSize: 2"},
        {"ddr", Vec(&V::CheckDdrEventsIsValid), "read,write", Chip::None, true, {}, "eventSize: 2"},
        {"hbm", Vec(&V::CheckHbmEventsIsValid), "read,other", Chip::None, false, {}, "eventSize: 2"},
        {"eventsSize", [](V &v, std::string &in) { return v.CheckEventsSize(in) == 0; }, "1,2,3,4,5,6,7,8", Chip::None,
         true, {}, ""},
        {"eventsSize", [](V &v, std::string &in) { return v.CheckEventsSize(in) == 0; }, "1,2,3,4,5,6,7,8,9",
         Chip::None, false, {}, "events Size is incorrect. 1,2,3,4,5,6,7,8,9"},
        {"eventsSize", [](V &v, std::string &in) { return v.CheckEventsSize(in) == 0; }, "", Chip::None, true, {},
         "events is empty"},
        {"cores", [](V &v, std::string &in) { return v.CheckAiCoreEventCoresIsValid(Ints(in)); }, "0,1,49", Chip::None,
         true, {}, ""},
        {"cores", [](V &v, std::string &in) { return v.CheckAivEventCoresIsValid(Ints(in)); }, "0,-1", Chip::None,
         false, {}, ""},
        {"switch", Named(&V::CheckParamEmptyInvalid, "task_trace"), "on", Chip::Type1, true, {}, ""},
        {"switch", Named(&V::CheckParamEmptyInvalid, "task_trace"), "yes", Chip::Type1, false, {},
         "Argument task_trace: invalid value: yes. Please input 'on' or 'off'."},
        {"switch", Named(&V::CheckParamEmptyInvalid, "no_switch"), "on", Chip::Type1, false, {},
         "Argument [no_switch] is not supported."},
        {"switch", Named(&V::CheckParamEmptyInvalid, "no_switch"), "on", Chip::None, true, {}, ""},
        {"switch", Named(&V::CheckParamEmptyInvalid, "task_trace"), "", Chip::Type1, true, {},
         "Argument task_trace is empty."},
        {"level", Named(&V::CheckParamL0L1Invalid, "task_trace"), "on", Chip::Type1, true, {}, ""},
        {"level", Named(&V::CheckParamL0L1Invalid, "task_trace"), "l3", Chip::Type1, false, {},
         "Argument task_trace: invalid value: l3. Please input 'on', 'off', 'l0', 'l1' or 'l2'."},
        {"level", Named(&V::CheckParamL0L1Invalid, "fwk_schedule"), "on", Chip::Type1, false, {},
         "Argument fwk_schedule: invalid value: on. Please input 'l0', 'l1' or 'off'."},
        {"level", Named(&V::CheckParamL0L1Invalid, "fwk_schedule"), "l1", Chip::NoFeatures, false, {},
         "Argument [fwk_schedule] is not supported."},
        {"level", Named(&V::CheckParamL0L1Invalid, "aicpu"), "on", Chip::Type1, false, {},
         "Please input 'l0', 'l1' or 'off'."},
        {"memflow", Named(&V::CheckMemServiceflowValid, "sys_mem_serviceflow"), "x", Chip::NoFeatures, false, {},
         "Argument sys_mem_serviceflow is not supported"},
        {"memflow", Named(&V::CheckMemServiceflowValid, "sys_mem_serviceflow"), "", Chip::Type1, false, {},
         "Argument sys_mem_serviceflow is empty."},
        {"llcConfig", Str(&V::CheckLlcConfigValid), "read", Chip::Type0, false, {},
         "larkcore llc is supported only in the kyprof command line tool"},
        {"llcConfig", Str(&V::CheckLlcConfigValid), "read", Chip::None, false, {}, "larkcore llc"},
        {"llcConfig", Str(&V::CheckLlcConfigValid), "write", Chip::Type1, true, {}, ""},
        {"llcConfig", Str(&V::CheckLlcConfigValid), "both", Chip::Type1, false, {},
         "Argument llc config: invalid value: both. Please input in the range of 'read|write'"},
        {"hostSys", Str(&V::CheckHostSysOptionsIsValid), "osrt", Chip::None, true, {}, "hostSysOptions is osrt"},
        {"hostSys", Str(&V::CheckHostSysOptionsIsValid), "", Chip::None, false, {}, "hostSysOptions is empty"},
        {"hostSys", Str(&V::CheckHostSysOptionsIsValid), "gpu", Chip::None, false, {}, "hostSysOptions[gpu] is invalid"},
        {"hostUsage", Str(&V::CheckHostSysUsageOptionsIsValid), "disk", Chip::None, false, {},
         "hostSysUsageOptions[disk] is invalid."},
        {"stars", Str(&V::ProfStarsAcsqParamIsValid), "dsa,ctrl_task", Chip::None, true, {}, ""},
        {"stars", Str(&V::ProfStarsAcsqParamIsValid), "dsa,gpu", Chip::None, false, {}, "Invalid stars acsq params."},
        {"mode", Str(&V::CheckParamsModeRegexMatch), "system-wide", Chip::None, true, {}, ""},
        {"mode", Str(&V::CheckParamsModeRegexMatch), "other", Chip::None, false, {}, ""},
        {"range", Range(1, 100), "0100", Chip::None, false, {},
         "Argument arg: invalid value: 0100. Please input an integer value in 1-100."},
        {"range", Range(1, 100), "100", Chip::None, true, {}, ""},
        {"range", Range(1, 100), "", Chip::None, false, {}, "invalid value: ."},
        {"freq", Freq("sys_lp_freq"), "10000", Chip::Type1, true, {}, ""},
        {"freq", Freq("sys_lp_freq"), "10001", Chip::Type1, false, {},
         "Argument sys_lp_freq: invalid value: 10001. Please input an integer value in 1-10000."},
        {"freq", Freq("host_sys_usage_freq"), "0", Chip::Type1, false, {}, "Please input an integer value in 1-50."},
        {"freq", Freq("sys_lp_freq"), "1", Chip::NoFeatures, false, {}, "Argument [sys_lp_freq] is not supported."},
        {"freq", Freq("task_trace"), "1", Chip::Type1, false, {}, ""},
        {"devId", Str(&V::CheckDeviceIdIsValid), "0", Chip::None, true, {}, ""},
        {"devId", Str(&V::CheckDeviceIdIsValid), "63", Chip::None, true, {}, ""},
        {"devId", Str(&V::CheckDeviceIdIsValid), "64", Chip::None, false, {}, "devId(64) is over limited."},
        {"devId", Str(&V::CheckDeviceIdIsValid), "-1", Chip::None, false, {}, "devId(-1) is not valid."},
        {"devId", Str(&V::CheckDeviceIdIsValid), "1a", Chip::None, false, {}, "devId(1a) is not valid."},
        {"devId", Str(&V::CheckDeviceIdIsValid), "2147483648", Chip::None, false, {}, "devId(2147483648) is not valid."},
        {"devices", [](V &v, std::string &in) { return v.CheckParamsDevices("", in, ""); }, "all", Chip::None, true, {},
         ""},
        {"devices", [](V &v, std::string &in) { return v.CheckParamsDevices("", in, "cpu"); }, "", Chip::None, true, {},
         ""},
        {"devices", [](V &v, std::string &in) { return v.CheckParamsDevices("", in, ""); }, "", Chip::None, false, {},
         ""},
        {"devices", [](V &v, std::string &in) { return v.CheckParamsDevices("app", in, ""); }, "", Chip::None, true, {},
         ""},
        {"jobId", Str(&V::CheckParamsJobIdRegexMatch), "job-1", Chip::None, true, {}, ""},
        {"jobId", Str(&V::CheckParamsJobIdRegexMatch), std::string(513, 'a'), Chip::None, false, {}, ""},
        {"switchText", Str(&V::IsValidSwitch), "", Chip::None, true, {}, ""},
        {"switchText", Str(&V::IsValidSwitch), "On", Chip::None, false, {}, ""},
    };
}

class ParamValidationTest : public devproftest::DriverTest {
protected:
    // Puts the platform into the state a row asks for, replacing whatever the row before left
    // behind.
    void SetUpChip(Chip chip)
    {
        if (chip == Chip::None) {
            // None has to remove the chip actively, as an earlier row may have described one. The
            // verdict can depend on it: "no_switch" is accepted without a chip and refused on
            // Type1.
            ForgetChips();
        } else {
            const ChipSetup d = Describe(chip);
            DescribeChip(d.type, d.features);
        }
    }
};

// Runs the rows in order against one validator. The checks are EXPECT rather than ASSERT, so a
// failing row is reported with its label and the rest still run.
TEST_F(ParamValidationTest, EveryRuleByTable)
{
    auto &v = *ParamValidation::instance();
    for (const auto &row : Rows()) {
        SetUpChip(row.chip);
        // Comes after the chip set-up, so lines written during that step are not taken for the
        // rule's own.
        ClearLog();
        // A copy, since the rule may rewrite it; the label keeps quoting the original input.
        std::string text = row.input;
        // Cut to 40 characters so that the 513-character job id does not flood a failure message.
        const std::string label = std::string(row.rule) + " '" + row.input.substr(0, 40) + "'";
        EXPECT_EQ(row.run(v, text), row.accepted) << label;
        if (row.rewritten) {
            EXPECT_EQ(text, *row.rewritten) << label;
        }
        // Silence is judged only by lines that mention param_validation.cpp, so output from other
        // sources does not fail a row.
        if (row.line.empty()) {
            EXPECT_TRUE(LogWith("param_validation.cpp").empty()) << label << ": " << LogLines().size();
        } else {
            // One matching line is enough; the rule may write others beside it.
            EXPECT_FALSE(LogWith(row.line).empty()) << label << " wanted: " << row.line;
        }
    }
}

// Checking goes on past the first bad piece. Of "0,64,x", 0 is within range and adds no line,
// while 64 (the highest is 63) and x get one each, so two lines begin with "device:" and the list
// as a whole is refused.
TEST_F(ParamValidationTest, DeviceListsLogEachBadPiece)
{
    EXPECT_FALSE(ParamValidation::instance()->CheckParamsDevices("", "0,64,x", ""));
    EXPECT_EQ(LogWith("device:").size(), 2u);
    EXPECT_EQ(LogWith("device:64 is not valid!").size(), 1u);
    EXPECT_EQ(LogWith("device:x is not valid!").size(), 1u);
}

// Tests both ends of each accepted range, since an off-by-one error shows only there. Intervals
// run from 1 to 1296000000, and the instruction profiling frequency from 300 to 30000. The sleep
// period ends at 2592000 s, which is 30 days of 86400 s.
TEST_F(ParamValidationTest, IntervalsPeriodsAndFrequencies)
{
    auto &v = *ParamValidation::instance();
    EXPECT_FALSE(v.IsValidInterval(0, "cpu"));
    EXPECT_EQ(LogWith("invalid cpu interval: 0").size(), 1u);
    EXPECT_FALSE(v.IsValidInterval(1296000001, "cpu"));
    EXPECT_TRUE(v.IsValidInterval(1, "cpu"));
    EXPECT_TRUE(v.IsValidInterval(1296000000, "cpu"));
    EXPECT_TRUE(v.IsValidSleepPeriod(2592000));
    EXPECT_FALSE(v.IsValidSleepPeriod(2592001));
    EXPECT_EQ(LogWith("Invalid --sys-period: 2592001 s").size(), 1u);
    EXPECT_FALSE(v.CheckInstrProfilingFreqValid(299));
    EXPECT_EQ(LogWith("instr_profiling_freq 299 cycle is invalid (300~30000).").size(), 1u);
    EXPECT_FALSE(v.CheckInstrProfilingFreqValid(30001));
    EXPECT_TRUE(v.CheckInstrProfilingFreqValid(300));
    EXPECT_TRUE(v.CheckInstrProfilingFreqValid(30000));
    // 50 entries are allowed and 51 are not; this limits how many core ids are listed, not their
    // values.
    EXPECT_TRUE(v.CheckCoreIdSizeIsValid(50));
    EXPECT_FALSE(v.CheckCoreIdSizeIsValid(51));
    EXPECT_TRUE(v.CheckPmuEventSizeIsValid(8));
}

TEST_F(ParamValidationTest, HostPidIsLookedUpInProc)
{
    // Creating this file in the fixture's tree is what makes process 4242 exist for the rule. 4243
    // has no such entry and is refused.
    tree_.WriteFile("/proc/4242/status", "Name: app\n");
    auto &v = *ParamValidation::instance();
    EXPECT_TRUE(v.CheckHostSysPidIsValid(4242));
    EXPECT_FALSE(v.CheckHostSysPidIsValid(4243));
    // A negative id is refused and logged with the option's name.
    EXPECT_FALSE(v.CheckHostSysPidIsValid(-1));
    EXPECT_EQ(LogWith("Invalid --host-sys-pid: -1").size(), 1u);
}

// Compares the platform's answers without a chip and with one. Without a chip it falls back to
// permissive defaults: eight monitors and support for any name, even one that is in no table.
TEST_F(ParamValidationTest, PlatformWithoutAndWithAChip)
{
    auto &p = *Platform::instance();
    ForgetChips();
    EXPECT_EQ(p.GetMaxMonitorNumber(), 8);
    // Type0 chips also have the number 0, so the type alone cannot tell a missing chip from that
    // one. The llcConfig rows expect the same refusal for both.
    EXPECT_EQ(p.GetPlatformType(), 0);
    EXPECT_TRUE(p.CheckIfSupport("anything"));
    EXPECT_EQ(p.PmuToFeature("L2Cache"), 0u);
    // Describes a chip with just two features and, as the last argument, four monitors, which
    // replaces the default of eight below.
    DescribeChip(12, {Vtvp::Collect::Platform::PLATFORM_SYS_INTERCONNECTION_54,
                      Vtvp::Collect::Platform::PLATFORM_METRIC_L2_CACHE}, 4);
    EXPECT_EQ(p.GetPlatformType(), 12);
    EXPECT_EQ(p.GetMaxMonitorNumber(), 4);
    EXPECT_TRUE(p.CheckIfSupport("sys_interconnection_freq"));
    EXPECT_FALSE(p.CheckIfSupport("pixa_freq"));
    // Once a chip is described, an unknown name is refused, the opposite of the answer for
    // "anything" above.
    EXPECT_FALSE(p.CheckIfSupport("not_in_table"));
    EXPECT_EQ(p.PmuToFeature("L2Cache"), 8u);
    // 0 stands for "no feature": an unknown metric gets it, and so did L2Cache while no chip was
    // described.
    EXPECT_EQ(p.PmuToFeature("Unknown"), 0u);
    // Pins the sizes of both lookup tables, so adding or dropping an entry must be matched here.
    EXPECT_EQ(Vtvp::Collect::Platform::PLATFORM_FEATURE_MAP.size(), 25u);
    EXPECT_EQ(Vtvp::Collect::Platform::METRIC_FEATURE_MAP.size(), 11u);
}

}  // namespace
