// kynpureport's command line through the real binary: what each argument
// vector prints on standard output and the exit status.
#include <gtest/gtest.h>

#include "kyn_fixture.h"

namespace {

using kyn_test::Golden;
using kyn_test::Host;
using kyn_test::Words;

// An exit status keeps only the low 8 bits, so a result of -1 from main is seen as 255.
constexpr int kFailed = 255;
// Accepted commands that reach a device which does not answer (no device end
// runs in these tests) or a part this build does not have.
const std::string kProcessFailed = "ERROR: Process failed, check syslog for more information.\n";

// One run of the binary: the arguments as one text that Words splits, the complete standard output
// and the exit status.
struct Row {
    std::string args;
    std::string out;
    int status;
};

// Runs the rows in order on one host. The output must match to the last character, and EXPECT lets
// later rows run after a mismatch; the arguments are printed to show which row failed.
void RunRows(const Host &host, const std::vector<Row> &rows)
{
    for (const Row &row : rows) {
        auto r = host.Run(Words(row.args));
        EXPECT_EQ(r.out, row.out) << row.args;
        EXPECT_EQ(r.exitStatus, row.status) << row.args;
    }
}

// Asking for the version or help ends with 255 just as a mistake does, so scripts can't tell them
// apart by status. A wrong or incomplete command prints its error line first and the matching help
// text after it.
TEST(KynCommandLine, VersionAndHelpTextsEndTheRunWithFailure)
{
    Host host;
    RunRows(host, {
        {"version", "kynpureport version: 1.2.1\n", kFailed},
        {"help", Golden("help.txt"), kFailed},
        {"bogus", "ERROR: Invalid subcommand: bogus.\n" + Golden("help.txt"), kFailed},
        {"config --help", Golden("config_help.txt"), kFailed},
        {"config", "ERROR: Invalid command.\n" + Golden("config_help.txt"), kFailed},
        {"report --help", Golden("report_help.txt"), kFailed},
    });
}

TEST(KynCommandLine, ConfigOptionsAreRefusedWithTheirMessage)
{
    Host host;
    // The rows pin limits and order as well as wording. 131073 is one above the range, and -1 is
    // taken as the value of --icachecheck rather than as an option. "01" is refused although it
    // equals 1, so the switch values are compared as text. Options that depend on --set, --log or
    // a switch must come after it. Module and level names appear in upper case in the messages,
    // whatever was typed. The row with "--event on" expects no standard output at all, only the
    // failing status.
    RunRows(host, {
        {"config --set --get", "ERROR: Only one option(--set or --get) is supported at a time.\n", kFailed},
        {"config --get --get", "ERROR: Only one option(--set or --get) is supported at a time.\n", kFailed},
        {"config --set --icachecheck 131073",
         "ERROR: Input --icachecheck 131073 invalid, please input in range [0-131072].\n", kFailed},
        {"config --set --icachecheck -1", "ERROR: Input --icachecheck -1 invalid, please input in range [0-131072].\n",
         kFailed},
        {"config --icachecheck 1 --set",
         "ERROR: Please use with '--set' and only one command is supported at a time.\n", kFailed},
        {"config --set --icachecheck 1 --singlecommit 1",
         "ERROR: Please use with '--set' and only one command is supported at a time.\n", kFailed},
        {"config --set --accelerator_recover 2",
         "ERROR: Input --accelerator_recover 2 invalid, please input 0 or 1.\n", kFailed},
        {"config --set --singlecommit 01", "ERROR: Input --singlecommit 01 invalid, please input 0 or 1.\n", kFailed},
        {"config --set --aiv_switch x", "ERROR: Input --aiv_switch x invalid, please input 0 or 1.\n", kFailed},
        {"config --set --aic_switch 0 --coreid 1,,2", "ERROR: Input --coreid 1,,2 is invalid.\n", kFailed},
        {"config --set --aic_switch 0 --coreid 1,", "ERROR: Input --coreid 1, is invalid.\n", kFailed},
        {"config --set --aic_switch 0 --coreid 1,2,3,4,5", "ERROR: Input core id count more than 4.\n", kFailed},
        {"config --set --aic_switch 0 --coreid 3,1,3", "ERROR: Duplicate input core id '3'.\n", kFailed},
        {"config --set --aic_switch 0 --coreid 1,255", "ERROR: Input --coreid 1,255 is invalid, invalid item:255.\n",
         kFailed},
        {"config --set --aic_switch 0 --coreid 0xFFFF",
         "ERROR: The core id '0xFFFF' can only be used with '--aic_switch 1' or '--aiv_switch 1'.\n", kFailed},
        {"config --set --coreid 1", "ERROR: Input '--aic_switch' or '--aiv_switch' first to use '--coreid'.\n",
         kFailed},
        {"config --set --aic_switch 1", "ERROR: Option '--aic_switch' or '--aiv_switch' must use with '--coreid'\n",
         kFailed},
        {"config --set --log",
         "ERROR: Option '--log' must used with one of '--global', '--event' and '--module'\n", kFailed},
        {"config --set --global info", "ERROR: Must input '--log' before --global, --module or --event.\n", kFailed},
        {"config --set --log --global info --event enable", "ERROR: Only one command is supported at a time.\n",
         kFailed},
        {"config --set --log --global event",
         "ERROR: Level 'EVENT' is invalid, You can execute 'config --help' for example value.\n", kFailed},
        {"config --set --log --module xyz:info", "ERROR: Module name 'XYZ' does not exist.\n", kFailed},
        {"config --set --log --module fmk",
         "ERROR: Module level info format error, please input 'module:level' format.\n", kFailed},
        {"config --set --log --event on", "", kFailed},
        {"config --set --log --global " + std::string(64, 'a'),
         "ERROR: Input level '" + std::string(64, 'a') + "' is invalid.\n", kFailed},
        {"config --set --singlecommit 1 --log", "ERROR: Only one command is supported at a time.\n", kFailed},
    });
}

// Three checks are told apart: the text must be a whole number (1x), it must lie in 0-63 (64 and
// -1), and the id must be one the driver reports (9 is in range but unknown). Device 3 passes them
// all and fails only later, when the device is contacted.
TEST(KynCommandLine, DeviceIdMustBeALogicalIdTheDriverReports)
{
    Host host;
    RunRows(host, {
        {"config --get -d 9", "ERROR: Input device id 9 invalid.\n", kFailed},
        {"config --get -d 64", "ERROR: Input device id 64, out of range 0-63.\n", kFailed},
        {"config --get -d -1", "ERROR: Input device id -1, out of range 0-63.\n", kFailed},
        {"config --get -d 1x", "ERROR: Invalid device id 1x.\n", kFailed},
        {"config --get -d 1 -d 2", "ERROR: Input device id repeatedly.\n", kFailed},
        {"config --get -d 3", kProcessFailed, kFailed},
    });
}

// Covers the order and pairing rules of the report options, then one accepted run. Permanent
// settings need --permanent first, and the one-time export options -a, -f and -t exclude both it
// and one another.
TEST(KynCommandLine, ReportOptionsAreRefusedWithTheirMessage)
{
    Host host;
    // Message texts are matched with their odd spacing, such as the blank before the comma after
    // --sys_log_num and the blank that follows each leftover argument. --log_level takes lower
    // case only: INFO is refused, while info gets as far as the duplicate check. The last row
    // prints nothing on standard output.
    RunRows(host, {
        {"report -d 0", "ERROR: -d,--device can only be used together with --permanent.\n", kFailed},
        {"report --sys_log_num 5", "ERROR: Must input --permanent before input --sys_log_num.\n", kFailed},
        {"report --permanent --bbox_num 0",
         "ERROR: Invalid value '0' for --bbox_num, please input in range [1-10000].\n", kFailed},
        {"report --permanent --sys_log_num 10x",
         "ERROR: Invalid value '10x' for --sys_log_num , please input a number in range[1-1000].\n", kFailed},
        {"report --permanent --fw_log_size 3 --fw_log_size 4", "ERROR: Repeatedly input --fw_log_size.\n", kFailed},
        {"report --permanent --permanent", "ERROR: Input --permanent repeatedly.\n", kFailed},
        {"report -a --permanent", "ERROR: -a,-f,-t cannot be used together with --permanent.\n", kFailed},
        {"report --permanent -f", "ERROR: -a,-f,-t cannot be used together with --permanent.\n", kFailed},
        {"report -a -t 1", "ERROR: -a,-f,-t only support one option at a time.\n", kFailed},
        {"report -t 6", "ERROR: Input type 6 invalid, please input {0|1|2|3|4|5}\n", kFailed},
        {"report --log_level INFO",
         "ERROR: Input --log_level INFO is invalid, please input error, warning, info or debug.\n", kFailed},
        {"report --log_level info --log_level info", "ERROR: Duplicate input --log_level.\n", kFailed},
        {"report --print 2", "ERROR: Input --print 2 is invalid, please input 0 or 1.\n", kFailed},
        {"report --print 1 --print 1", "ERROR: Duplicate input --print.\n", kFailed},
        {"report --all extra", "ERROR: invalid option: extra \n", kFailed},
        {"report --all extra more", "ERROR: invalid option: extra more \n", kFailed},
        {"report --nope", "", kFailed},
    });
    // Accepted: an export of type 5, whose one label the device end answers
    // with an empty list.
    ASSERT_TRUE(host.StartDevices());
    // The refusals above needed no device end, so it is started only for this run.
    auto r = host.Run(Words("report -t 5 --print 0 --log_level debug"));
    EXPECT_EQ(r.exitStatus, 0);
    // " Export finished.\n" is 18 characters long, so this compares the very end of the output and
    // leaves the text before it unchecked.
    EXPECT_EQ(r.out.substr(r.out.size() - 18), " Export finished.\n") << r.out;
}

// The flag and the surroundings must agree: --docker is refused outside a container and required
// inside one.
TEST(KynCommandLine, ContainerRunsNeedTheDockerFlag)
{
    Host outside;
    RunRows(outside, {
        {"config --get --docker", "ERROR: --docker only used in docker env.\n", kFailed},
        {"report --docker", "ERROR: --docker only used in docker env.\n", kFailed},
    });
    // A second host plays the container, so the first one stays an ordinary machine for its rows.
    Host inside;
    inside.Container();
    // With the flag given, the usual checks still follow: device 9 is refused as before, and the
    // plain get goes on until it fails at the device, as none is running yet.
    RunRows(inside, {
        {"config --get", "ERROR: kynpureport in docker should be used with --docker.\n", kFailed},
        {"report", "ERROR: kynpureport in docker should be used with --docker.\n", kFailed},
        {"config --get -d 9 --docker", "ERROR: Input device id 9 invalid.\n", kFailed},
        {"config --get --docker", kProcessFailed, kFailed},
    });
    // From here on a device end answers, which lets the export finish with status 0; the rows
    // above relied on its absence.
    ASSERT_TRUE(inside.StartDevices());
    auto r = inside.Run(Words("report --docker -t 3"));
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_NE(r.out.find(" Export finished.\n"), std::string::npos) << r.out;
}

// Runs the same export three times: printing at the default level, printing errors only, and with
// the log going to the system log.
TEST(KynCommandLine, ToolLogGoesToTheSystemLogUnlessPrintIsOne)
{
    // Type 4 asks the devices for nothing; its black-box dump logs in the
    // tool's print mode and at the tool's level.
    const std::string vmcore = "this chip not support export vmcore.";
    Host host;
    auto r = host.Run(Words("report --print 1 -t 4"));
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_NE(r.out.find(" [BBOX][WARNING] " + vmcore + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" [BBOX][INFO] bbox dump thread stopped.\n"), std::string::npos) << r.out;
    // Print mode replaces the system log rather than adding to it, so nothing may have arrived
    // there. This has to be checked before the third run, which does write to it.
    EXPECT_EQ(host.Syslog(), "");

    // At level error the warning and info lines checked above must vanish while error lines
    // remain, which shows that the level reaches the black-box dump.
    auto quiet = host.Run(Words("report --print 1 --log_level error -t 4"));
    EXPECT_NE(quiet.out.find("[BBOX][ERROR]"), std::string::npos);
    EXPECT_EQ(quiet.out.find("[BBOX][WARNING]"), std::string::npos);
    EXPECT_EQ(quiet.out.find("[BBOX][INFO]"), std::string::npos);

    r = host.Run(Words("report -t 4"));
    // Skips the first output line and expects the phrase 23 characters into the rest. A log line
    // printed in between would move it, so this also shows that the log stayed off standard
    // output.
    EXPECT_EQ(r.out.substr(r.out.find('\n') + 1).find(" Export finished.\n"), 23U) << r.out;
    std::string log = host.Syslog();
    // The parts of the log line are looked for one by one, because the text between them is not
    // fixed by this test.
    EXPECT_NE(log.find("4 kynpureport["), std::string::npos) << log;
    EXPECT_NE(log.find("] bbox_dump_flow.cpp:"), std::string::npos) << log;
    EXPECT_NE(log.find(": " + vmcore + "\n"), std::string::npos) << log;
}

}  // namespace
