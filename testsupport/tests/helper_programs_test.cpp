// Our own helper programs (stand-ins, demos, test writers and drivers) share
// one command-line contract: -h and --help print the usage on standard
// output and exit 0, never taken as a folder or file name; a bad command
// line exits 2 with the usage on standard error, and so does a number that
// is none (a word, digits with anything before or behind them, a value out
// of range) on the command line, in a command line it reads or a setting. Which programs are helpers
// the build says (<build>/helper-programs.txt: every program it makes that
// is no product, test, benchmark or fuzz target), so a new one is held to
// the contract as soon as it is built.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "testsupport/run_program.h"
#include "testsupport/sysroot.h"

namespace {

struct Helper {
    const char *program;
    // Arguments no reading of the command line accepts. A program with more
    // than one such case has a row for each.
    std::vector<std::string> bad;
    // For a program that reads commands on standard input or a setting: the
    // line, or the setting ("NAME=value"), it refuses as it refuses a bad
    // command line.
    std::string stdinText = "";
    std::vector<std::string> env = {};
};

// Programs whose job is to take any argument at all, so no command line is
// bad for them; they still answer -h and --help.
const std::set<std::string> kAnyArguments = {
    // The collector stand-in of the card library's tests: it records
    // whatever command line the library starts a collector with.
    "vcmi_fake_log_report",
};

// Products held to the same answers as the helpers.
const std::set<std::string> kProducts = {"bbox_parse"};

const Helper kHelpers[] = {
    {"zentra_sim_host", {"--no-such-option"}},
    {"zentra_sim_host", {"tree", "extra"}},
    {"zentra_sim_collector", {"--no-such-option"}},
    {"zentra_sim_collector", {"status", "-d", "0"}},
    // A setting it reads is held to the same check as an argument.
    {"zentra_sim_collector", {"report"}, "", {"ZENTRA_SIM_COLLECTOR_SECONDS=soon"}},
    {"zentra_sim_collector", {"report"}, "", {"ZENTRA_SIM_COLLECTOR_SECONDS=5s"}},
    {"zentra_sim_collector", {"report"}, "", {"ZENTRA_SIM_COLLECTOR_SECONDS=604801"}},
    {"zentra_sim_collector", {"report"}, "", {"ZENTRA_SIM_COLLECTOR_SECONDS=-1"}},
    {"zentra_sim_collector", {"report"}, "", {"ZENTRA_SIM_COLLECTOR_SECONDS= 5"}},
    {"bounds_demo", {"--no-such-option"}},
    {"bbox_parse", {"rdr", "image"}},
    {"bbox_parse", {"no-such-kind", "image", "out"}},
    {"kyn_device_sim", {"root", "extra"}},
    {"bbox_make_corpus", {"--samples"}},
    {"keyvault_demo", {"peers", "pki", "port", "2"}},
    {"keyvault_demo", {"peers", "pki", "2x", "2"}},
    {"keyvault_demo", {"peers", "pki", "65536", "2"}},
    {"keyvault_demo", {"peers", "pki", "+80", "2"}},
    {"vcmi_demo", {"extra"}},
    {"vcmi_mcu_demo", {"extra"}},
    {"vcmi_lock_taker", {"lock", "watched", "text", "many", "10", "mark"}},
    {"vcmi_lock_taker", {"lock", "watched", "text", "1", "10ms", "mark"}},
    {"vcmi_lock_taker", {"lock", "watched", "text", "60001", "10", "mark"}},
    {"npuctl_lock_try", {"folder"}},
    {"npuctl_lock_try", {"folder", "name", "many"}},
    {"npuctl_lock_try", {"folder", "name", "5x"}},
    {"npuctl_lock_try", {"folder", "name", "1000001"}},
    {"npuctl_lock_try", {"folder", "name", " 5"}},
    {"npuctl_prompt", {"extra"}},
    {"ztrace_host_client", {"extra"}},
    // A command line on standard input that it cannot read ends it the same
    // way: a wait that is no number is not taken as 0, nor "10x" as 10.
    {"ztrace_host_client", {}, "open 5 abc\n"},
    {"ztrace_host_client", {}, "open 5 100x\n"},
    {"ztrace_host_client", {}, "open 5 2147483648\n"},
    {"ztrace_host_client", {}, "open 5\n"},
    {"ztrace_host_client", {}, "hello five\n"},
    {"ztrace_host_client", {}, "hello 64\n"},
    {"ztrace_host_client", {}, "end 5 extra\n"},
    {"ztrace_host_client", {}, "short 5 +1\n"},
    {"ztrace_host_client", {}, "read 5s\n"},
    {"ztrace_host_client", {}, "read -1\n"},
    {"ztrace_host_client", {}, "pace 100 600001\n"},
    {"ztrace_host_client", {}, "drip 5 0\n"},
    {"ztrace_host_client", {}, "no-such-command\n"},
    {"ztrace_server_harness", {"lib.so", "not-a-device"}},
    {"ztrace_server_harness", {"lib.so", "5x"}},
    {"ztrace_server_harness", {"lib.so", "2147483648"}},
    {"ztrace_server_harness", {"lib.so", "-1"}},
    {"ztrace_server_harness", {"lib.so", "+5"}},
    {"ztrace_client_prog", {"save", "1", "x", "2"}},
    {"ztrace_client_prog", {"save", "1", "2", "3x"}},
    {"ztrace_client_prog", {"save", "1", "2", "2147483648"}},
    {"ztrace_client_prog", {"exit", " 1", "2"}},
    {"ztrace_monitor_prog", {"--no-such-option"}},
    {"ztrace_monitor_prog", {"library", "extra"}},
    {"ztrace_fork_prog", {"0"}},
    {"ztrace_fork_prog", {"four"}},
    {"ztrace_fork_prog", {"4x"}},
    {"ztrace_fork_prog", {"65"}},
    {"ztrace_fork_prog", {"4", "1001"}},
    {"cms_pki_helper", {"fakekey", "8", "out.der"}},
    {"cms_pki_helper", {"fakekey", "bits", "out.der"}},
    {"cms_pki_helper", {"fakekey", "2048x", "out.der"}},
    {"cms_pki_helper", {"fakekey", "16385", "out.der"}},
    {"cms_pki_helper", {"fakekey", " 2048", "out.der"}},
    {"osal_fifo_peer", {"other", "0", "a", "b"}},
    {"osal_fifo_peer", {"pipe", "block", "a", "b"}},
    {"osal_fifo_peer", {"pipe", "1x", "a", "b"}},
    {"osal_fifo_peer", {"pipe", "2147483648", "a", "b"}},
    {"osal_fifo_peer", {"pipe", "+1", "a", "b"}},
    {"osal_proc_child", {"exit"}},
    {"osal_proc_child", {"exit", "many"}},
    {"osal_proc_child", {"signal", "0"}},
    {"osal_proc_child", {"exit", "3x"}},
    {"osal_proc_child", {"exit", "256"}},
    {"osal_proc_child", {"exit", "-1"}},
    {"osal_proc_child", {"exit", "+3"}},
    {"osal_proc_child", {"signal", "65"}},
    {"osal_prio_as_user", {"extra"}},
    {"platform_fd_list", {"extra"}},
    {"keyagent_conf_signer", {"conf"}},
    {"keyagent_ksf_worker", {"main", "backup"}},
    {"keyagent_ksf_worker", {"main", "backup", "first", "2"}},
    {"keyagent_ksf_worker", {"main", "backup", "1", "2x"}},
    {"keyagent_ksf_worker", {"main", "backup", "1000001", "2"}},
    {"keyagent_log_probe", {"conf", "1"}},
    {"keyagent_log_probe", {"-", "1", "1", "text", "nosuchlog"}},
    {"keyagent_log_probe", {"-", "many", "1", "text"}},
    {"keyagent_log_probe", {"-", "1", "1x", "text"}},
    {"keyagent_log_probe", {"-", "99999999999", "1", "text"}},
    {"zdump_writer", {"local", "a.bin"}},
    {"zdump_writer", {"--no-such-option"}},
    {"zdump_writer", {"local", "a.bin=big"}},
    {"zdump_writer", {"local", "a.bin=8x"}},
    {"zdump_writer", {"local", "a.bin=67108865"}},
    {"zdump_writer", {"local", "a.bin=-1"}},
    {"zdump_writer", {"local", "a.bin= 8"}},
    {"zdump_receiver", {"device", "folder"}},
    {"zdump_receiver", {"0x", "folder"}},
    {"zdump_receiver", {"64", "folder"}},
    {"zdump_receiver", {"0", "folder", "busy:soon"}},
    {"zdump_receiver", {"0", "folder", "busy:5x"}},
    {"zdump_receiver", {"0", "folder", "refuse", "1001"}},
    {"zdx_test_daemon", {"7", "component"}},
    {"zdx_test_daemon", {"7x", "1=echo"}},
    {"zdx_test_daemon", {"1001", "1=echo"}},
    {"zdx_test_daemon", {"7", "-d", "64", "1=echo"}},
    {"zdx_test_daemon", {"7", "1x=echo"}},
    // A behaviour it does not know, or one without what it needs, is a slip:
    // served, it would answer nothing and look like a component that works.
    {"zdx_test_daemon", {"13", "1=nosuchbehaviour"}},
    {"zdx_test_daemon", {"13", "1=reply"}},
    {"zdx_test_daemon", {"13", "1="}},
    {"zdx_test_daemon", {"13", "1=hold:"}},
    {"zdx_hdc_echo", {"7"}},
    {"zdx_hdc_echo", {"seven", "0"}},
    {"zdx_hdc_echo", {"7x", "0"}},
    {"zdx_hdc_echo", {"7", "64"}},
    {"zdx_hdc_echo", {"7", "0", "1001"}},
    {"zdx_msg_peer", {"send-text"}},
    {"zdx_msg_peer", {"recv-files", "sock", "name", "folder", "many"}},
    {"zdx_msg_peer", {"recv-files", "sock", "name", "folder", "2x"}},
    {"zdx_msg_peer", {"recv-files", "sock", "name", "folder", "99999999999"}},
    {"devprof_load_probe", {"library"}},
    {"prof_aicpu_api_device", {"--library"}},
    // The bad call is refused before the library loads or any call runs.
    {"prof_aicpu_api_device", {"no-such-library.so", "stop", "nosuchcall:1"}},
    {"prof_aicpu_api_device", {"no-such-library.so", "report:t:8:3x"}},
    {"prof_aicpu_api_device", {"no-such-library.so", "additional:many"}},
    {"prof_aicpu_api_device", {"no-such-library.so", "register:1:2:3:4294967296"}},
    {"prof_aicpu_api_device", {"no-such-library.so", "report:t:67108865:1"}},
    {"prof_aicpu_api_device", {"no-such-library.so", "additional:0x"}},
    {"prof_aicpu_api_device", {"no-such-library.so", "feature:0x1g"}},
    {"prof_aicpu_api_device", {"no-such-library.so", "feature:18446744073709551616"}},
    {"prof_aicpu_reporter", {"module", "tag:many"}},
    {"prof_aicpu_reporter", {"module", "tag:8:3x"}},
    {"prof_aicpu_reporter", {"module", "tag:8x:3"}},
    {"prof_aicpu_reporter", {"module", "tag:-8:3"}},
    {"prof_aicpu_reporter", {"module", "tag:67108865:3"}},
    {"prof_aicpu_reporter", {"module", "tag:8:99999999999"}},
    {"prof_aicpu_reporter", {"module", "tag:8: 3"}},
    {"prof_aicpu_reporter", {"module", "tag:8:3:1001"}},
    {"prof_aicpu_reporter", {"module", "tag:8:3:1:2"}},
    {"prof_aicpu_reporter", {"--round-pause-ms=10ms", "module", "tag:8:3"}},
    {"prof_dictionary_device", {"pid"}},
    {"prof_dictionary_device", {"12x", "text"}},
    {"prof_dictionary_device", {"4194305", "text"}},
    {"prof_dictionary_device", {"0", "text"}},
    {"prof_host_receiver", {"device", "folder"}},
    {"prof_host_receiver", {"0x", "folder"}},
    {"prof_host_receiver", {"64", "folder"}},
    {"prof_host_receiver", {"0", "folder", "0"}},
    {"prof_host_receiver", {"0", "folder", "1001"}},
    {"prof_hwmem_device", {"0"}},
    {"prof_hwmem_device", {"pid"}},
    {"prof_hwmem_device", {"12x"}},
    {"prof_hwmem_device", {"4194305"}},
    {"zdprof_collector_device", {"--no-such-option"}},
    // An empty wait is not 0, and the fake job's two numbers are checked
    // whole.
    {"zdprof_collector_device", {"--wait-ms="}},
    {"zdprof_collector_device", {"--wait-ms=soon"}},
    {"zdprof_collector_device", {"--wait-ms=5x"}},
    {"zdprof_collector_device", {"--wait-ms=600001"}},
    {"zdprof_collector_device", {"--wait-ms= 5"}},
    {"zdprof_collector_device", {"--fake-job=kind,8"}},
    {"zdprof_collector_device", {"--fake-job=1,8x"}},
    {"zdprof_collector_device", {"--fake-job=1,1048577"}},
    {"zdprof_collector_device", {"--fake-job=99,8"}},
    {"zdprof_collector_device", {"--fake-job=1,-8"}},
    {"nanojson_check", {"--sorted"}},
    {"zdprof_channel_read", {"146", "file"}},
    {"zdprof_channel_read", {"143x", "file"}},
    // A size past its 256-byte buffer would let gets_s write beyond it.
    {"bounds_gets_lines", {"257"}},
    {"bounds_gets_lines", {"2147483648"}},
    {"bounds_gets_lines", {"sixteen"}},
    {"bounds_gets_lines", {"16x"}},
    {"bounds_gets_lines", {"+16"}},
    {"bounds_gets_lines", {"-q"}},
    {"bounds_gets_lines", {"16", "extra"}},
    {"bounds_scan_stdin", {"no-such-mode"}},
    {"bounds_scan_stdin", {"words", "extra"}},
};

// The helper programs of the build, one a line as the build wrote them.
std::vector<std::string> BuildHelpers()
{
    std::vector<std::string> names;
    std::ifstream in(testsupport::BuiltPath("helper-programs.txt"));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            names.push_back(line);
        }
    }
    return names;
}

// A row of a bad command line (a bad setting is no bad argument, so a
// program that takes any argument may have rows of those).
bool HasRow(const std::string &program)
{
    return std::any_of(std::begin(kHelpers), std::end(kHelpers),
                       [&program](const Helper &h) { return program == h.program && h.env.empty(); });
}

// Every helper the build makes is in the table, or said to take any
// argument; every row is of a helper the build makes, or of a product held
// to the same answers.
TEST(HelperPrograms, EveryHelperOfTheBuildIsCovered)
{
    const std::vector<std::string> helpers = BuildHelpers();
    // The list is the build's and not empty: the host tree writer is in it.
    ASSERT_NE(std::find(helpers.begin(), helpers.end(), "zentra_sim_host"), helpers.end())
        << testsupport::BuiltPath("helper-programs.txt");
    for (const std::string &program : helpers) {
        EXPECT_TRUE(HasRow(program) || kAnyArguments.count(program) == 1)
            << program << " is a helper program of the build without a bad command line in kHelpers"
            << " (or, when it takes any argument, a place in kAnyArguments)";
        EXPECT_FALSE(HasRow(program) && kAnyArguments.count(program) == 1)
            << program << " takes any argument, yet has a bad command line";
    }
    const std::set<std::string> built(helpers.begin(), helpers.end());
    for (const Helper &h : kHelpers) {
        EXPECT_TRUE(built.count(h.program) == 1 || kProducts.count(h.program) == 1)
            << h.program << " has a row but is no helper program of the build";
    }
}

// Anything that would wait on a device or a peer is stopped: a helper that
// took the option for a name would be running, not answering.
testsupport::ProgramOptions StoppedIn(const testsupport::Sysroot &root)
{
    testsupport::ProgramOptions opts;
    opts.workDir = root.Root();
    opts.stopWhenOutputHas = "never printed";
    opts.stopDeadlineMs = 20000;
    return opts;
}

TEST(HelperPrograms, Help)
{
    std::set<std::string> programs = kProducts;
    for (const std::string &program : BuildHelpers()) {
        programs.insert(program);
    }
    for (const std::string &name : programs) {
        testsupport::Sysroot root;
        const testsupport::ProgramOptions opts = StoppedIn(root);
        const std::string program = testsupport::BuiltProgram(name);
        for (const char *help : {"-h", "--help"}) {
            testsupport::ProgramResult r = testsupport::RunProgram({program, help}, opts);
            EXPECT_EQ(r.exitStatus, 0) << name << " " << help << "\n" << r.err;
            EXPECT_EQ(r.out.rfind("usage: " + name, 0), 0u) << name << " " << help << "\n" << r.out;
            EXPECT_FALSE(root.Exists(std::string("/") + help)) << name << " made a file or folder of " << help;
        }
    }
}

TEST(HelperPrograms, BadCommandLines)
{
    for (const Helper &h : kHelpers) {
        testsupport::Sysroot root;
        testsupport::ProgramOptions opts = StoppedIn(root);
        opts.stdinText = h.stdinText;
        opts.env = h.env;
        const std::string program = testsupport::BuiltProgram(h.program);
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), h.bad.begin(), h.bad.end());
        std::string row = h.program;
        for (const std::string &a : h.bad) {
            row += " '" + a + "'";
        }
        for (const std::string &e : h.env) {
            row += " with " + e;
        }
        if (!h.stdinText.empty()) {
            row += " reading " + h.stdinText;
        }
        testsupport::ProgramResult r = testsupport::RunProgram(argv, opts);
        EXPECT_EQ(r.exitStatus, 2) << row << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find(std::string("usage: ") + h.program), std::string::npos) << row << "\n" << r.err;
        EXPECT_EQ(r.out, "") << row;
    }
}

// What a program reading commands takes: a line of blanks alone (a CR left
// of a CR LF end among them) is skipped as an empty one, not refused; a
// number at its limit is one.
TEST(HelperPrograms, CommandLinesTheyRead)
{
    struct Row {
        const char *program;
        std::string stdinText;
        std::string out;  // what standard output starts with
    };
    const Row rows[] = {
        {"ztrace_host_client", "   \npid\n", "pid "},
        {"ztrace_host_client", "\t\npid\n", "pid "},
        {"ztrace_host_client", "\r\npid\r\n", "pid "},
        {"ztrace_host_client", "read 0\n", "no-link\n"},
        {"ztrace_host_client", "read 600000\n", "no-link\n"},
    };
    for (const Row &row : rows) {
        testsupport::Sysroot root;
        testsupport::ProgramOptions opts = StoppedIn(root);
        opts.stdinText = row.stdinText;
        testsupport::ProgramResult r = testsupport::RunProgram({testsupport::BuiltProgram(row.program)}, opts);
        EXPECT_EQ(r.exitStatus, 0) << row.program << " reading " << row.stdinText << "\n" << r.err;
        EXPECT_EQ(r.out.rfind(row.out, 0), 0u) << row.program << " reading " << row.stdinText << "\n" << r.out;
    }
}

// Programs that take no argument list of their own refuse a missing or an
// empty one alike.
TEST(HelperPrograms, MissingArguments)
{
    for (const char *program : {"zentra_sim_host", "zentra_sim_collector", "bbox_parse", "kyn_device_sim", "bbox_make_corpus", "keyvault_demo",
                                "vcmi_lock_taker", "ztrace_server_harness", "ztrace_monitor_prog", "cms_pki_helper",
                                "osal_proc_child", "keyagent_conf_signer", "zdump_writer", "zdump_receiver",
                                "zdx_test_daemon", "devprof_load_probe", "prof_host_receiver", "prof_hwmem_device",
                                "nanojson_check", "zdprof_channel_read"}) {
        testsupport::ProgramResult r = testsupport::RunProgram({testsupport::BuiltProgram(program)});
        EXPECT_EQ(r.exitStatus, 2) << program;
        EXPECT_NE(r.err.find("usage: "), std::string::npos) << program << "\n" << r.err;
    }
}

}  // namespace
